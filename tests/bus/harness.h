/* Helpers for the bus tests: a private directory, child processes with
 * captured output, a bus daemon of the test's own, and the captured wire
 * vectors. */
#ifndef BUS_HARNESS_H
#define BUS_HARNESS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace bus_test {

/* A fresh directory under /tmp, removed with everything in it. */
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/* A child process whose stdout and stderr go to pipes. */
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::string &cwd = "");
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    /* Waits up to timeout_ms for a line on stdout; false on time-out or EOF. */
    bool read_line(std::string &line, int timeout_ms = 5000);
    /* Waits for the child to exit, collecting the rest of its output. Returns
     * the exit status, 128+signal, or -1 when it did not end in time. */
    int wait(int timeout_ms = 10000);
    void signal(int sig);
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

  private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
    size_t line_pos_ = 0;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

/* Runs a program to completion. */
Result run(const std::vector<std::string> &argv, const std::string &cwd = "");

/* A bus daemon on a socket in its own directory. */
class Bus {
  public:
    explicit Bus(const TempDir &dir);
    ~Bus();
    const std::string &socket() const { return socket_; }
    /* Stops the daemon with SIGTERM; returns its exit status. */
    int stop();
    /* The CLI against this bus, with extra arguments in front of the command. */
    Result cli(const std::vector<std::string> &args) const;

  private:
    std::string socket_;
    Child *daemon_;
};

/* True once something accepts connections on the socket path. */
bool wait_for_socket(const std::string &path, int timeout_ms = 5000);

struct Vector {
    std::string name;
    std::vector<unsigned char> bytes;
    std::string cli_argument;
};

/* The captured messages of the fixture file, by name. */
const Vector &vector(const std::string &name);

extern const char *const ubusd_bin;
extern const char *const ubus_bin;
extern const char *const owner_bin;

} // namespace bus_test

#endif
