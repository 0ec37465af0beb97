#include "shell_unavailable.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

// Exit codes of the child other than 0, where the code ran.
constexpr int CHILD_NO_NAMESPACE = 77;
constexpr int CHILD_SHELL_STARTS = 78;

bool write_all(int fd, const unsigned char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void run_child(const std::string &not_a_shell, int out_fd,
                            const std::function<void(void *)> &code, size_t size) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(not_a_shell.c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) != 0) {
        _exit(CHILD_NO_NAMESPACE);
    }
    // The C library reports this as the shell's exit status 127, not -1.
    const int status = std::system("exit 0");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 127) {
        _exit(CHILD_SHELL_STARTS);
    }
    std::vector<unsigned char> report(size);
    code(report.data());
    _exit(write_all(out_fd, report.data(), size) ? 0 : 1);
}

} // namespace

const char *shell_unavailable_skip_reason(shell_unavailable_run run) {
    switch (run) {
    case shell_unavailable_run::not_root:
        return "needs root, to bind a non-executable file over /bin/sh in a private mount "
               "namespace";
    case shell_unavailable_run::refused:
        return "a private mount namespace or the bind mount was refused here";
    default:
        return nullptr;
    }
}

const char *shell_unavailable_text(shell_unavailable_run run) {
    switch (run) {
    case shell_unavailable_run::done:
        return "ran";
    case shell_unavailable_run::shell_started:
        return "the shell still started";
    case shell_unavailable_run::child_failed:
        return "the child died or sent back no whole report";
    default:
        return shell_unavailable_skip_reason(run);
    }
}

shell_unavailable_run run_with_shell_unavailable(const sandbox &box,
                                                 const std::function<void(void *)> &code,
                                                 void *report, size_t size) {
    if (geteuid() != 0) {
        return shell_unavailable_run::not_root;
    }
    box.write("not-a-shell", "not a program\n", 0644);
    const std::string not_a_shell = box.path("not-a-shell");
    int fds[2];
    if (pipe(fds) != 0) {
        return shell_unavailable_run::child_failed;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return shell_unavailable_run::child_failed;
    }
    if (child == 0) {
        close(fds[0]);
        run_child(not_a_shell, fds[1], code, size);
    }
    close(fds[1]);
    std::vector<unsigned char> received;
    unsigned char chunk[256];
    for (;;) {
        const ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received.insert(received.end(), chunk, chunk + n);
    }
    close(fds[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status)) {
        return shell_unavailable_run::child_failed;
    }
    if (WEXITSTATUS(status) == CHILD_NO_NAMESPACE) {
        return shell_unavailable_run::refused;
    }
    if (WEXITSTATUS(status) == CHILD_SHELL_STARTS) {
        return shell_unavailable_run::shell_started;
    }
    if (WEXITSTATUS(status) != 0 || received.size() != size) {
        return shell_unavailable_run::child_failed;
    }
    std::copy(received.begin(), received.end(), static_cast<unsigned char *>(report));
    return shell_unavailable_run::done;
}
