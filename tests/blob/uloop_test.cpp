#include "platform.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

// Ends a loop that would otherwise hang a broken build; never part of a result.
struct loop_guard {
    struct uloop_timeout t = {};
    static inline bool fired;
    loop_guard() {
        fired = false;
        t.cb = [](struct uloop_timeout *) {
            fired = true;
            uloop_end();
        };
        uloop_timeout_set(&t, 5000);
    }
    ~loop_guard() { uloop_timeout_cancel(&t); }
};

struct loop_session {
    loop_session() { EXPECT_EQ(uloop_init(), 0); }
    ~loop_session() { uloop_done(); }
};

// Runs fn in a forked child so that signal dispositions of the test process
// stay untouched; fn returns 0 on success or the number of the failed check.
// A call that blocks for good (a signal that never interrupts it) ends the
// child through the alarm.
int in_child(int (*fn)()) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(fn());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct timeval monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

void end_loop(struct uloop_timeout *) {
    uloop_end();
}

TEST(Uloop, TimerSetBeforeInitFires) {
    static bool fired;
    fired = false;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) {
        fired = true;
        uloop_end();
    };
    ASSERT_EQ(uloop_timeout_set(&t, 10), 0);
    EXPECT_TRUE(t.pending);
    loop_session s;
    loop_guard g;
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(loop_guard::fired);
}

TEST(Uloop, RearmInsideOwnCallbackRunsAgain) {
    static int runs;
    static bool pending_in_callback;
    runs = 0;
    pending_in_callback = false;
    loop_session s;
    loop_guard g;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *self) {
        pending_in_callback |= self->pending;
        if (++runs < 3)
            uloop_timeout_set(self, 1);
        else
            uloop_end();
    };
    uloop_timeout_set(&t, 1);
    uloop_run();
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(pending_in_callback);
    EXPECT_FALSE(t.pending);
}

TEST(Uloop, DueTimeoutsRunInDueOrderEqualTimesInInsertionOrder) {
    static std::vector<int> order;
    order.clear();
    struct tagged {
        struct uloop_timeout t;
        int tag;
    };
    tagged ts[4] = {};
    struct timeval due = monotonic_now();
    due.tv_sec -= 1;
    for (int i = 0; i < 4; i++) {
        ts[i].tag = i;
        ts[i].t.time = due;
        ts[i].t.cb = [](struct uloop_timeout *t) {
            order.push_back(container_of(t, struct tagged, t)->tag);
        };
    }
    ts[2].t.time.tv_usec = due.tv_usec >= 1000 ? due.tv_usec - 1000 : due.tv_usec;
    if (due.tv_usec < 1000)
        ts[2].t.time.tv_sec -= 1;
    for (tagged &t : ts)
        ASSERT_EQ(uloop_timeout_add(&t.t), 0);
    loop_session s;
    loop_guard g;
    struct uloop_timeout ender = {};
    ender.cb = end_loop;
    uloop_timeout_set(&ender, 10);
    uloop_run();
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 3}));
}

// The int form is deprecated where the 64-bit one exists; it is still
// provided and still tested.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Uloop, RemainingAndIdleTimeoutResults) {
    struct uloop_timeout t = {};
    EXPECT_EQ(uloop_timeout_remaining(&t), -1);
    EXPECT_EQ(uloop_timeout_cancel(&t), -1);
    ASSERT_EQ(uloop_timeout_set(&t, 5000), 0);
    int left = uloop_timeout_remaining(&t);
    EXPECT_GT(left, 4000);
    EXPECT_LE(left, 5000);
    EXPECT_EQ(uloop_timeout_add(&t), -1) << "already pending";
    ASSERT_EQ(uloop_timeout_set(&t, 100000), 0) << "setting a pending timeout moves it";
    EXPECT_GT(uloop_timeout_remaining(&t), 5000);
    EXPECT_EQ(uloop_timeout_cancel(&t), 0);
    EXPECT_FALSE(t.pending);
    EXPECT_EQ(uloop_timeout_cancel(&t), -1);
}

#pragma GCC diagnostic pop

TEST(Uloop, Remaining64GoesNegativeOnceATimeoutIsOverdue) {
    struct uloop_timeout t = {};
    EXPECT_EQ(uloop_timeout_remaining64(&t), -1);
    ASSERT_EQ(uloop_timeout_set(&t, 5000), 0);
    EXPECT_GT(uloop_timeout_remaining64(&t), 4000);
    // due in the past, as a timer is while a long callback runs
    ASSERT_EQ(uloop_timeout_set(&t, -50), 0);
    EXPECT_LE(uloop_timeout_remaining64(&t), -49);
    EXPECT_TRUE(t.pending);
    EXPECT_EQ(uloop_timeout_cancel(&t), 0);
}

struct fd_record {
    struct uloop_fd u = {};
    int calls = 0;
    unsigned int events = 0;
    bool registered = true;
    bool error = false;
    bool eof = false;
};

void record_and_end(struct uloop_fd *u, unsigned int events) {
    auto *r = container_of(u, fd_record, u);
    r->calls++;
    r->events = events;
    r->registered = u->registered;
    r->error = u->error;
    r->eof = u->eof;
    char buf[16];
    // One read only: the descriptor may be in blocking mode.
    ssize_t n = read(u->fd, buf, sizeof(buf));
    (void)n;
    uloop_end();
}

TEST(Uloop, ReadableDescriptorGetsReadCallbackAndBlockingFlagIsHonoured) {
    struct flag_case {
        unsigned int flags;
        bool nonblocking;
    } cases[] = {{ULOOP_READ, true}, {ULOOP_READ | ULOOP_BLOCKING, false}};
    for (const flag_case &c : cases) {
        SCOPED_TRACE(c.flags);
        loop_session s;
        loop_guard g;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        fd_record r;
        r.u.fd = p[0];
        r.u.cb = record_and_end;
        ASSERT_EQ(uloop_fd_add(&r.u, c.flags), 0);
        EXPECT_TRUE(r.u.registered);
        EXPECT_EQ((fcntl(p[0], F_GETFL) & O_NONBLOCK) != 0, c.nonblocking);
        ASSERT_EQ(write(p[1], "x", 1), 1);
        uloop_run();
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.events, static_cast<unsigned int>(ULOOP_READ));
        EXPECT_TRUE(r.registered);
        uloop_fd_delete(&r.u);
        EXPECT_FALSE(r.u.registered);
        close(p[0]);
        close(p[1]);
    }
}

// The bus library's default connection-lost handler only ends the loop while
// the socket is registered; on a hang-up it must already be out of the loop.
TEST(Uloop, HangupRemovesDescriptorBeforeItsCallback) {
    loop_session s;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fd_record r;
    r.u.fd = sv[0];
    r.u.cb = record_and_end;
    ASSERT_EQ(uloop_fd_add(&r.u, ULOOP_READ | ULOOP_BLOCKING), 0);
    close(sv[1]);
    {
        loop_guard g;
        uloop_run();
    }
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.registered);
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(r.eof);
    EXPECT_FALSE(r.u.registered);

    // Out of the loop for good: another turn does not call it again.
    struct uloop_timeout ender = {};
    ender.cb = end_loop;
    uloop_timeout_set(&ender, 20);
    uloop_run();
    EXPECT_EQ(r.calls, 1);
    close(sv[0]);
}

TEST(Uloop, DescriptorDeletedByAnotherCallbackIsNotCalled) {
    static fd_record recs[2];
    static int calls;
    calls = 0;
    loop_session s;
    loop_guard g;
    int p[2][2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(pipe(p[i]), 0);
        recs[i] = fd_record();
        recs[i].u.fd = p[i][0];
        recs[i].u.cb = [](struct uloop_fd *u, unsigned int) {
            calls++;
            char c;
            while (read(u->fd, &c, 1) > 0) {
            }
            uloop_fd_delete(u == &recs[0].u ? &recs[1].u : &recs[0].u);
        };
        ASSERT_EQ(uloop_fd_add(&recs[i].u, ULOOP_READ), 0);
        ASSERT_EQ(write(p[i][1], "x", 1), 1);
    }
    struct uloop_timeout ender = {};
    ender.cb = end_loop;
    uloop_timeout_set(&ender, 30);
    uloop_run();
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < 2; i++) {
        uloop_fd_delete(&recs[i].u);
        close(p[i][0]);
        close(p[i][1]);
    }
}

TEST(Uloop, EndBeforeRunHasNoEffectAndEndMakesRunReturnZero) {
    static bool fired;
    fired = false;
    loop_session s;
    loop_guard g;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) {
        fired = true;
        uloop_end();
    };
    uloop_timeout_set(&t, 10);
    uloop_end();
    EXPECT_EQ(uloop_run(), 0);
    EXPECT_TRUE(fired);
}

bool handler_is(int signo, void (*handler)(int)) {
    struct sigaction sa;
    sigaction(signo, nullptr, &sa);
    return sa.sa_handler == handler;
}

int signal_to_send;

// In a child: the signal, raised from a timer and sent by another process
// while the loop waits, ends uloop_run with its number; uloop_done puts the
// default dispositions back.
int signal_ends_loop() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (uloop_init() != 0)
        return 1;
    if (!handler_is(SIGPIPE, SIG_IGN))
        return 2;
    loop_guard g;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) { raise(signal_to_send); };
    uloop_timeout_set(&t, 5);
    if (uloop_run() != signal_to_send || loop_guard::fired)
        return 3;

    pid_t parent = getpid();
    pid_t killer = fork();
    if (killer == 0) {
        usleep(50 * 1000);
        kill(parent, signal_to_send);
        _exit(0);
    }
    int rc = uloop_run();
    waitpid(killer, nullptr, 0);
    if (rc != signal_to_send || loop_guard::fired)
        return 4;
    uloop_done();
    if (!handler_is(SIGINT, SIG_DFL) || !handler_is(SIGTERM, SIG_DFL) ||
        !handler_is(SIGPIPE, SIG_DFL))
        return 5;
    return 0;
}

TEST(UloopSignals, InterruptAndTerminateEndRunWithTheSignalNumber) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        signal_to_send = sig;
        EXPECT_EQ(in_child(signal_ends_loop), 0);
    }
}

bool own_handler_called;
void own_handler(int) {
    own_handler_called = true;
}

// In a child: dispositions that are not the default are left alone, so the
// signal does not end the loop.
int foreign_disposition_kept() {
    void (*handler)(int) = signal_to_send == SIGINT ? SIG_IGN : own_handler;
    signal(signal_to_send, handler);
    own_handler_called = false;
    if (uloop_init() != 0)
        return 1;
    if (!handler_is(signal_to_send, handler))
        return 2;
    loop_guard g;
    struct uloop_timeout raiser = {}, ender = {};
    raiser.cb = [](struct uloop_timeout *) { raise(signal_to_send); };
    ender.cb = end_loop;
    uloop_timeout_set(&raiser, 5);
    uloop_timeout_set(&ender, 50);
    if (uloop_run() != 0 || loop_guard::fired)
        return 3;
    if (handler == own_handler && !own_handler_called)
        return 4;
    uloop_done();
    if (!handler_is(signal_to_send, handler))
        return 5;
    return 0;
}

TEST(UloopSignals, InheritedIgnoreAndOwnHandlerAreLeftAlone) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        signal_to_send = sig;
        EXPECT_EQ(in_child(foreign_disposition_kept), 0);
    }
}

bool takes_signal_without_restart(int signo) {
    struct sigaction sa;
    sigaction(signo, nullptr, &sa);
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN && (sa.sa_flags & SA_RESTART) == 0;
}

// In a child: which dispositions uloop_init takes over, with and without
// uloop_handle_sigchld, and that uloop_done gives every one of them back.
int dispositions_taken_and_given_back() {
    for (bool handle_sigchld : {true, false}) {
        for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE})
            signal(sig, SIG_DFL);
        uloop_handle_sigchld = handle_sigchld;
        if (uloop_init() != 0)
            return 1;
        if (!takes_signal_without_restart(SIGINT) || !takes_signal_without_restart(SIGTERM))
            return 2;
        if (takes_signal_without_restart(SIGCHLD) != handle_sigchld)
            return 3;
        if (!handle_sigchld && !handler_is(SIGCHLD, SIG_DFL))
            return 4;
        if (!handler_is(SIGPIPE, SIG_IGN))
            return 5;
        uloop_done();
        for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE})
            if (!handler_is(sig, SIG_DFL))
                return 6;
    }
    uloop_handle_sigchld = true;
    // An ignored SIGCHLD (children reaped by the kernel) stays ignored.
    signal(SIGCHLD, SIG_IGN);
    if (uloop_init() != 0)
        return 7;
    bool kept = handler_is(SIGCHLD, SIG_IGN);
    uloop_done();
    return kept && handler_is(SIGCHLD, SIG_IGN) ? 0 : 8;
}

TEST(UloopSignals, InitTakesDefaultDispositionsWithoutRestartAndDoneGivesThemBack) {
    EXPECT_EQ(in_child(dispositions_taken_and_given_back), 0);
}

// The pieces below run inside loop callbacks of a forked test child.
int pipe_fds[2];
pid_t registered_child, unregistered_child;
int read_rc, read_errno, registered_status, registered_calls;
bool unregistered_reaped_by_loop;

pid_t child_exiting_with(int code, int delay_ms) {
    pid_t pid = fork();
    if (pid == 0) {
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        _exit(code);
    }
    return pid;
}

// In a child: a read blocked inside a callback returns EINTR when a child
// exits; at its next turn the loop reaps that child and every other one,
// calling back the registered one with its status.
int child_exit_interrupts_callback_and_is_reaped() {
    signal(SIGCHLD, SIG_DFL);
    if (pipe(pipe_fds) != 0 || uloop_init() != 0)
        return 1;
    loop_guard g;
    static struct uloop_process proc;
    proc = {};
    proc.cb = [](struct uloop_process *p, int status) {
        registered_calls++;
        registered_status = status;
        // The other child exited first; the loop's turn took it as well.
        unregistered_reaped_by_loop =
            waitpid(unregistered_child, nullptr, WNOHANG) == -1 && errno == ECHILD;
        (void)p;
        uloop_end();
    };
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) {
        unregistered_child = child_exiting_with(9, 0);
        // Until the first child has surely exited: nothing to read, the pipe
        // stays open, so only a signal ends this read.
        usleep(20 * 1000);
        registered_child = child_exiting_with(4, 50);
        proc.pid = registered_child;
        uloop_process_add(&proc);
        char c;
        read_rc = static_cast<int>(read(pipe_fds[0], &c, 1));
        read_errno = errno;
    };
    uloop_timeout_set(&t, 1);
    if (uloop_run() != 0 || loop_guard::fired)
        return 2;
    if (read_rc != -1 || read_errno != EINTR)
        return 3;
    if (registered_calls != 1 || !WIFEXITED(registered_status) ||
        WEXITSTATUS(registered_status) != 4)
        return 4;
    if (!unregistered_reaped_by_loop)
        return 5;
    uloop_done();
    return 0;
}

TEST(UloopSignals, ChildExitInterruptsBlockingCallAndLoopReapsEveryChild) {
    EXPECT_EQ(in_child(child_exit_interrupts_callback_and_is_reaped), 0);
}

int wait_status, wait_interruptions;

// In a child: SIGTERM from another process while a callback waits for its
// own child. The wait returns EINTR and is retried until the child is done;
// the status is the child's, and the loop ends with SIGTERM afterwards.
int terminate_during_child_wait() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    if (uloop_init() != 0)
        return 1;
    loop_guard g;
    wait_interruptions = 0;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) {
        pid_t self = getpid();
        pid_t worker = child_exiting_with(6, 300);
        pid_t killer = fork();
        if (killer == 0) {
            usleep(50 * 1000);
            kill(self, SIGTERM);
            _exit(0);
        }
        // Both children: whichever ends first interrupts the wait.
        for (pid_t pid : {worker, killer}) {
            int status = 0;
            pid_t rc;
            while ((rc = waitpid(pid, &status, 0)) == -1 && errno == EINTR)
                wait_interruptions++;
            if (pid == worker)
                wait_status = rc == worker ? status : -1;
        }
        // Nothing more to do here; the loop decides what comes next.
    };
    uloop_timeout_set(&t, 1);
    if (uloop_run() != SIGTERM || loop_guard::fired)
        return 2;
    if (wait_interruptions < 1)
        return 3;
    if (wait_status == -1 || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 6)
        return 4;
    uloop_done();
    return 0;
}

TEST(UloopSignals, TerminateDuringChildWaitInterruptsItAndEndsTheLoopAfterwards) {
    EXPECT_EQ(in_child(terminate_during_child_wait), 0);
}

// system() blocks SIGCHLD while it waits, so its own child's exit neither
// interrupts it nor is taken by the loop.
TEST(UloopSignals, SystemInsideTheLoopGetsItsStatusWithTheChildHandlerInstalled) {
    static int system_status;
    static bool handler_installed;
    system_status = -1;
    loop_session s;
    loop_guard g;
    struct uloop_timeout t = {};
    t.cb = [](struct uloop_timeout *) {
        handler_installed = takes_signal_without_restart(SIGCHLD);
        system_status = system("sleep 0.05; exit 3");
        uloop_end();
    };
    uloop_timeout_set(&t, 1);
    uloop_run();
    EXPECT_TRUE(handler_installed);
    ASSERT_TRUE(WIFEXITED(system_status));
    EXPECT_EQ(WEXITSTATUS(system_status), 3);
}

} // namespace
