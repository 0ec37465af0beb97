// Runs the daemon's outside programs and waits for each at most its deadline.
//
// Every command is started in a process group of its own, so that at the
// deadline the shell, its whole pipeline and whatever they started are killed
// together. While a command runs, SIGCHLD is held blocked: the loop's own
// handler would otherwise note it and its next turn would reap the child, so
// the runner takes the signal itself with sigtimedwait and never depends on
// it being delivered. SIGINT and SIGTERM are held the same way: one that
// arrives ends the command at once and is then raised again, so that the
// loop's handler sees it as it would have and ends the loop.
#include "command.h"

#include "platform.h"
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "stationd_defs.h"

namespace {

char shell_path[] = "/bin/sh";
char shell_name[] = "sh";
char shell_option[] = "-c";

// The signals held while a command runs, and what the mask was before.
struct held_signals {
    sigset_t set;
    sigset_t before;
    // Taken by the wait, to be raised again before the mask is put back.
    bool child_signal_taken;
    int ending_signal;
};

// SIGINT and SIGTERM end the daemon unless it was started with them ignored
// (a background job of a script starts with SIGINT ignored); an ignored one
// is left out, so that it cannot cut a command short either.
void hold_signals(held_signals *held) {
    sigemptyset(&held->set);
    sigaddset(&held->set, SIGCHLD);
    constexpr int ending_signals[] = {SIGINT, SIGTERM};
    for (const int signo : ending_signals) {
        struct sigaction current;
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&held->set, signo);
        }
    }
    held->child_signal_taken = false;
    held->ending_signal = 0;
    sigprocmask(SIG_BLOCK, &held->set, &held->before);
}

// What was taken is raised while still blocked, so it is pending and reaches
// the loop's handlers once the mask is put back, as after system(): the loop
// still reaps any other child and still ends on the signal.
void release_signals(const held_signals *held) {
    if (held->ending_signal != 0) {
        raise(held->ending_signal);
    }
    if (held->child_signal_taken) {
        raise(SIGCHLD);
    }
    sigprocmask(SIG_SETMASK, &held->before, nullptr);
}

// The child starts with every disposition at its default and nothing
// blocked, whatever the daemon holds or ignores, in a group of its own.
pid_t start(const char *file, char *const argv[], bool search_path) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return -1;
    }
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    pid_t pid = -1;
    const bool ready =
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawnattr_setpgroup(&attr, 0) == 0 &&
        posix_spawnattr_setsigmask(&attr, &unblocked) == 0 &&
        posix_spawnattr_setsigdefault(&attr, &defaults) == 0;
    if (ready) {
        const int failed = search_path ? posix_spawnp(&pid, file, nullptr, &attr, argv, environ)
                                       : posix_spawn(&pid, file, nullptr, &attr, argv, environ);
        if (failed != 0) {
            pid = -1;
        }
    }
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Whether the child has ended. It is left unreaped, so that its process
// group keeps its id until the group has been killed.
bool has_ended(pid_t pid) {
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid;
        }
        // No such child any more (SIGCHLD ignored reaps by itself): nothing
        // left to wait for.
        if (errno != EINTR) {
            return true;
        }
    }
}

enum class on_ending { stop_waiting, keep_waiting };

// Waits until the child has ended or the monotonic clock reaches until.
// Returns whether it ended. An ending signal that arrives is noted and, with
// stop_waiting, ends the wait at once.
bool wait_until_ended(pid_t pid, int64_t until, held_signals *held, on_ending ending) {
    for (;;) {
        if (has_ended(pid)) {
            return true;
        }
        if (ending == on_ending::stop_waiting && held->ending_signal != 0) {
            return false;
        }
        const int64_t left = until - monotonic_ms();
        if (left <= 0) {
            return false;
        }
        timespec timeout;
        timeout.tv_sec = static_cast<time_t>(left / 1000);
        timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000;
        const int signo = sigtimedwait(&held->set, nullptr, &timeout);
        if (signo == SIGCHLD) {
            held->child_signal_taken = true;
        } else if (signo > 0 && held->ending_signal == 0) {
            held->ending_signal = signo;
        }
    }
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return COMMAND_NOT_STARTED;
        }
    }
    return status;
}

// SIGTERM first, so that a script can still tidy up, to every process in
// the group, stopped ones woken to take it; then SIGKILL to what is left.
// The group is killed before the child is reaped, so its id cannot have
// gone to another process. A child that does not die even then (stuck in
// the kernel) is left to the loop, which reaps it once it ends.
void kill_group(pid_t pid, held_signals *held) {
    kill(-pid, SIGTERM);
    kill(-pid, SIGCONT);
    wait_until_ended(pid, monotonic_ms() + COMMAND_KILL_GRACE_MS, held, on_ending::keep_waiting);
    kill(-pid, SIGKILL);
    if (wait_until_ended(pid, monotonic_ms() + COMMAND_KILL_GRACE_MS, held,
                         on_ending::keep_waiting)) {
        reap(pid);
    }
}

int run(const char *file, char *const argv[], bool search_path, int deadline_ms) {
    held_signals held;
    hold_signals(&held);
    // Once the daemon has been told to end, the pass or query in progress
    // starts nothing more; checked with the signals held, so that one cannot
    // arrive between the check and the start.
    if (uloop_cancelled) {
        release_signals(&held);
        return COMMAND_NOT_STARTED;
    }
    const int64_t until = monotonic_ms() + deadline_ms;
    const pid_t pid = start(file, argv, search_path);
    if (pid < 0) {
        release_signals(&held);
        return COMMAND_NOT_STARTED;
    }
    int result;
    if (wait_until_ended(pid, until, &held, on_ending::stop_waiting)) {
        result = reap(pid);
    } else {
        kill_group(pid, &held);
        result = COMMAND_TIMED_OUT;
    }
    release_signals(&held);
    return result;
}

} // namespace

int run_shell_command(const char *text, int deadline_ms) {
    // The same words system() gives the shell.
    char *argv[] = {shell_name, shell_option, const_cast<char *>(text), nullptr};
    return run(shell_path, argv, false, deadline_ms);
}

int run_program(const char *file, char *const argv[], int deadline_ms) {
    return run(file, argv, true, deadline_ms);
}
