// A private working directory per test. The test build puts every fixed path
// of the daemon under ".", so inside the sandbox ./tmp, ./sbin/wifi and
// ./etc/config belong to this test alone. Stand-in programs for the driver
// tools and the bus client go into ./bin, which is put in front of PATH.
#pragma once

#include <string>
#include <vector>

class sandbox {
  public:
    sandbox();
    ~sandbox();
    sandbox(const sandbox &) = delete;
    sandbox &operator=(const sandbox &) = delete;

    std::string path(const std::string &relative) const { return root_ + "/" + relative; }
    void write(const std::string &relative, const std::string &content, int mode = 0644) const;
    void remove(const std::string &relative) const;
    std::string read(const std::string &relative) const;
    std::vector<std::string> read_lines(const std::string &relative) const;

    // ./sbin/wifi, appending its arguments to wifi.log, one call a line.
    void install_wifi_script() const;
    std::vector<std::string> wifi_calls() const { return read_lines("wifi.log"); }
    void clear_wifi_calls() const { remove("wifi.log"); }

    // wlanconfig: "wlanconfig IFACE list" prints stations/IFACE when that file
    // exists (an interface that does not exist prints nothing and fails);
    // every call's interface is appended to wlanconfig.log.
    void install_wlanconfig() const;
    void set_stations(const std::string &interface, const std::vector<std::string> &addrs) const;
    std::vector<std::string> wlanconfig_calls() const { return read_lines("wlanconfig.log"); }
    void clear_wlanconfig_calls() const { remove("wlanconfig.log"); }

    // ubus: records the arguments of each call, exactly, in ubus-calls/N.
    void install_bus_client() const;
    std::vector<std::vector<std::string>> bus_calls() const;
    void clear_bus_calls() const;

  private:
    std::string root_;
    std::string old_cwd_;
    std::string old_path_;
};
