#include "harness.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace bus_test {

const char *const ubusd_bin = UBUSD_BIN;
const char *const ubus_bin = UBUS_BIN;
const char *const owner_bin = OWNER_BIN;

namespace {

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

} // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/bus-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

Child::Child(const std::vector<std::string> &argv, const std::string &cwd) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        /* Children must see the stop signals at their default disposition. */
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

void Child::pump(int timeout_ms) {
    struct pollfd pfd[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(pfd, 2, timeout_ms) <= 0)
        return;
    char buf[4096];
    for (int i = 0; i < 2; i++) {
        int &fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }
}

bool Child::read_line(std::string &line, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t nl = out_.find('\n', line_pos_);
        if (nl != std::string::npos) {
            line = out_.substr(line_pos_, nl - line_pos_);
            line_pos_ = nl + 1;
            return true;
        }
        long long left = deadline - now_ms();
        if (left <= 0 || (out_fd_ < 0 && err_fd_ < 0))
            return false;
        if (out_fd_ < 0)
            return false;
        pump(static_cast<int>(left));
    }
}

int Child::wait(int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    while (!reaped_) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        long long left = deadline - now_ms();
        if (left <= 0)
            return -1;
        if (out_fd_ >= 0 || err_fd_ >= 0)
            pump(left < 20 ? static_cast<int>(left) : 20);
        else
            usleep(5000);
    }
    while (out_fd_ >= 0 || err_fd_ >= 0)
        pump(1000);
    return status_;
}

void Child::signal(int sig) {
    if (!reaped_)
        kill(pid_, sig);
}

Result run(const std::vector<std::string> &argv, const std::string &cwd) {
    Child c(argv, cwd);
    int status = c.wait(60000);
    return {status, c.out(), c.err()};
}

bool wait_for_socket(const std::string &path, int timeout_ms) {
    long long deadline = now_ms() + timeout_ms;
    while (now_ms() < deadline) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sun;
        memset(&sun, 0, sizeof(sun));
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", path.c_str());
        bool ok = connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(10000);
    }
    return false;
}

Bus::Bus(const TempDir &dir) : socket_(dir.file("ubus.sock")) {
    daemon_ = new Child({ubusd_bin, "-s", socket_});
    if (!wait_for_socket(socket_))
        throw std::runtime_error("bus daemon did not start");
}

Bus::~Bus() {
    delete daemon_;
}

int Bus::stop() {
    daemon_->signal(SIGTERM);
    return daemon_->wait();
}

Result Bus::cli(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {ubus_bin, "-s", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

const Vector &vector(const std::string &name) {
    static std::map<std::string, Vector> vectors;
    if (vectors.empty()) {
        std::ifstream in(FIXTURES_DIR "/ubus-vectors.json");
        std::stringstream text;
        text << in.rdbuf();
        cJSON *root = cJSON_Parse(text.str().c_str());
        if (!root)
            throw std::runtime_error("cannot read ubus-vectors.json");
        const cJSON *item;
        cJSON_ArrayForEach(item, root) {
            Vector v;
            v.name = cJSON_GetObjectItem(item, "name")->valuestring;
            std::string hex = cJSON_GetObjectItem(item, "hex")->valuestring;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                v.bytes.push_back(
                    static_cast<unsigned char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
            if (const cJSON *arg = cJSON_GetObjectItem(item, "cli_argument"))
                v.cli_argument = arg->valuestring;
            vectors[v.name] = v;
        }
        cJSON_Delete(root);
    }
    auto it = vectors.find(name);
    if (it == vectors.end())
        throw std::runtime_error("no vector " + name);
    return it->second;
}

} // namespace bus_test
