#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void must(bool ok, const std::string &what) {
    if (!ok) {
        throw std::runtime_error("sandbox: " + what);
    }
}

void remove_tree(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string full = dir + "/" + name;
            struct stat st;
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                remove_tree(full);
            } else {
                unlink(full.c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

} // namespace

sandbox::sandbox() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stationd-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    must(mkdtemp(buf.data()) != nullptr, "mkdtemp");
    root_ = buf.data();

    char cwd[4096];
    must(getcwd(cwd, sizeof(cwd)) != nullptr, "getcwd");
    old_cwd_ = cwd;
    for (const char *dir :
         {"tmp", "sbin", "etc", "etc/config", "var", "var/run", "bin", "stations", "ubus-calls"}) {
        must(mkdir(path(dir).c_str(), 0755) == 0, std::string("mkdir ") + dir);
    }
    must(chdir(root_.c_str()) == 0, "chdir");

    const char *old_path = getenv("PATH");
    old_path_ = old_path != nullptr ? old_path : "/usr/bin:/bin";
    setenv("PATH", (path("bin") + ":" + old_path_).c_str(), 1);
}

sandbox::~sandbox() {
    setenv("PATH", old_path_.c_str(), 1);
    if (chdir(old_cwd_.c_str()) != 0) {
        // Nothing to go back to; the sandbox is removed all the same.
    }
    remove_tree(root_);
}

void sandbox::write(const std::string &relative, const std::string &content, int mode) const {
    const std::string full = path(relative);
    {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        must(static_cast<bool>(out), "open " + full);
        out << content;
    }
    chmod(full.c_str(), static_cast<mode_t>(mode));
}

void sandbox::remove(const std::string &relative) const {
    unlink(path(relative).c_str());
}

std::string sandbox::read(const std::string &relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> sandbox::read_lines(const std::string &relative) const {
    std::vector<std::string> lines;
    std::istringstream in(read(relative));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void sandbox::install_wifi_script() const {
    write("sbin/wifi", "#!/bin/sh\necho \"$*\" >> '" + path("wifi.log") + "'\n", 0755);
}

void sandbox::install_wlanconfig() const {
    write("bin/wlanconfig",
          "#!/bin/sh\n"
          "echo \"$1\" >> '" +
              path("wlanconfig.log") +
              "'\n"
              "list='" +
              path("stations") +
              "/'\"$1\"\n"
              "[ -f \"$list\" ] || exit 1\n"
              "echo 'ADDR               AID CHAN TXRATE RXRATE RSSI IDLE  TXSEQ  RXSEQ'\n"
              "cat \"$list\"\n",
          0755);
}

void sandbox::set_stations(const std::string &interface,
                           const std::vector<std::string> &addrs) const {
    std::string list;
    for (const std::string &addr : addrs) {
        list += addr + "    1   36  433M   433M   45    0      0   65535\n";
    }
    write("stations/" + interface, list);
}

void sandbox::install_bus_client() const {
    write("bin/ubus",
          "#!/bin/sh\n"
          "dir='" +
              path("ubus-calls") +
              "'\n"
              "n=0\n"
              "while [ -e \"$dir/$n\" ]; do n=$((n+1)); done\n"
              "printf '%s\\0' \"$@\" > \"$dir/$n\"\n",
          0755);
}

std::vector<std::vector<std::string>> sandbox::bus_calls() const {
    std::vector<std::vector<std::string>> calls;
    for (int n = 0;; ++n) {
        const std::string file = "ubus-calls/" + std::to_string(n);
        if (access(path(file).c_str(), F_OK) != 0) {
            break;
        }
        const std::string raw = read(file);
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(raw.substr(start, end - start));
        }
        calls.push_back(args);
    }
    return calls;
}

void sandbox::clear_bus_calls() const {
    for (int n = 0;; ++n) {
        const std::string file = path("ubus-calls/" + std::to_string(n));
        if (unlink(file.c_str()) != 0) {
            break;
        }
    }
}
