// The event loop: epoll for descriptors, a sorted list for timeouts, and a
// self-pipe so that SIGINT/SIGTERM end a loop blocked in epoll_wait at once
// and SIGCHLD has it reap exited children.
extern "C" {
#include <host_generation.h>
#include <libubox/uloop.h>
}

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>

bool uloop_cancelled;
bool uloop_handle_sigchld = true;

namespace {

constexpr int kMaxEvents = 10;

struct ready_fd {
    struct uloop_fd *fd;
    unsigned int events;
};

int poll_fd = -1;
int waker_pipe[2] = {-1, -1};
struct uloop_fd waker;
LIST_HEAD(timeouts);
volatile sig_atomic_t end_signal;

// Events fetched by one epoll_wait, handed out one per loop turn. Deleting a
// descriptor clears its entry so a callback never runs on a record its owner
// has already taken out of the loop.
ready_fd ready[kMaxEvents];
int ready_next;
int ready_count;

// A disposition the loop took over, and what it was before.
struct saved_signal {
    int signo;
    bool installed;
    struct sigaction old;
};
saved_signal ending_signals[] = {{SIGINT, false, {}}, {SIGTERM, false, {}}};
saved_signal child_signal = {SIGCHLD, false, {}};
saved_signal pipe_signal = {SIGPIPE, false, {}};
volatile sig_atomic_t child_exited;
LIST_HEAD(processes);

int64_t to_us(const struct timeval &tv) {
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

struct timeval now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    struct timeval tv;
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = ts.tv_nsec / 1000;
    return tv;
}

// Milliseconds until a due time, rounded up so a wait never ends early.
int64_t ms_until(const struct timeval &due) {
    int64_t us = to_us(due) - to_us(now());
    return us <= 0 ? (us / 1000) : (us + 999) / 1000;
}

int clamp_int(int64_t v) {
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void wake_loop() {
    if (waker_pipe[1] >= 0) {
        char c = 0;
        ssize_t ignored = write(waker_pipe[1], &c, 1);
        (void)ignored;
    }
}

void on_ending_signal(int signo) {
    int saved = errno;
    end_signal = signo;
    uloop_cancelled = true;
    wake_loop();
    errno = saved;
}

// Only noted here; the loop reaps at its next turn, outside the handler.
void on_child_signal(int) {
    int saved = errno;
    child_exited = 1;
    wake_loop();
    errno = saved;
}

void drain_waker(struct uloop_fd *u, unsigned int) {
    char buf[16];
    while (read(u->fd, buf, sizeof(buf)) > 0) {
    }
}

// Only default dispositions are taken over: a handler of the program's own,
// or an ignore inherited from the parent, stays as it is. No SA_RESTART: a
// blocking call made inside a callback returns EINTR when one of these
// arrives, and the loop still sees the signal at once.
void take_signal(saved_signal &s, sighandler_t handler) {
    struct sigaction cur;
    if (s.installed || sigaction(s.signo, nullptr, &cur) != 0 || cur.sa_handler != SIG_DFL)
        return;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    s.old = cur;
    s.installed = sigaction(s.signo, &sa, nullptr) == 0;
}

// Puts back what was there, unless the program has set a disposition of its
// own since.
void give_back_signal(saved_signal &s, sighandler_t handler) {
    if (!s.installed)
        return;
    struct sigaction cur;
    if (sigaction(s.signo, nullptr, &cur) == 0 && cur.sa_handler == handler)
        sigaction(s.signo, &s.old, nullptr);
    s.installed = false;
}

void setup_signals(bool add) {
    for (saved_signal &s : ending_signals) {
        if (add)
            take_signal(s, on_ending_signal);
        else
            give_back_signal(s, on_ending_signal);
    }
    if (add && uloop_handle_sigchld)
        take_signal(child_signal, on_child_signal);
    else if (!add)
        give_back_signal(child_signal, on_child_signal);
    if (add)
        take_signal(pipe_signal, SIG_IGN);
    else
        give_back_signal(pipe_signal, SIG_IGN);
}

// Every exited child, registered or not; a registered one is taken off the
// list before its callback, which may add it (or another) again.
void reap_children() {
    child_exited = 0;
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        struct uloop_process *p, *tmp;
        list_for_each_entry_safe(p, tmp, &processes, list) {
            if (p->pid != pid)
                continue;
            uloop_process_delete(p);
            if (p->cb)
                p->cb(p, status);
            break;
        }
    }
}

void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void process_timeouts() {
    int64_t at = to_us(now());
    while (!list_empty(&timeouts)) {
        struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
        if (to_us(t->time) > at)
            break;
        // Off the list before the callback, so the callback may re-arm it.
        uloop_timeout_cancel(t);
        if (t->cb)
            t->cb(t);
    }
}

int fetch_events(int timeout) {
    struct epoll_event events[kMaxEvents];
    int n = epoll_wait(poll_fd, events, kMaxEvents, timeout);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; i++) {
        auto *u = static_cast<struct uloop_fd *>(events[i].data.ptr);
        uint32_t e = events[i].events;
        ready[i].fd = u;
        ready[i].events = 0;
        if (!u)
            continue;
        // Taken out before its callback runs: the callback sees registered
        // == false and error set, and decides whether to add it again.
        if (e & (EPOLLERR | EPOLLHUP)) {
            u->error = true;
            if (!(u->flags & ULOOP_ERROR_CB))
                uloop_fd_delete(u);
        }
        if (!(e & (EPOLLRDHUP | EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            ready[i].fd = nullptr;
            continue;
        }
        if (e & EPOLLRDHUP)
            u->eof = true;
        if (e & EPOLLIN)
            ready[i].events |= ULOOP_READ;
        if (e & EPOLLOUT)
            ready[i].events |= ULOOP_WRITE;
    }
    return n;
}

void run_events(int timeout) {
    if (ready_next >= ready_count) {
        ready_next = 0;
        ready_count = 0;
        int n = fetch_events(timeout);
        ready_count = n;
    }
    while (ready_next < ready_count) {
        ready_fd r = ready[ready_next++];
        if (!r.fd)
            continue;
        if (r.fd->cb)
            r.fd->cb(r.fd, r.events);
        return;
    }
}

} // namespace

extern "C" {

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags) {
    if (!(flags & ULOOP_EVENT_MASK))
        return uloop_fd_delete(sock);
    if (poll_fd < 0)
        return -1;
    if (!sock->registered && !(flags & ULOOP_BLOCKING)) {
        int fl = fcntl(sock->fd, F_GETFL, 0);
        if (fl >= 0)
            fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK);
    }
    struct epoll_event ev = {};
    if (flags & ULOOP_READ)
        ev.events |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE)
        ev.events |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER)
        ev.events |= EPOLLET;
    ev.data.ptr = sock;
    if (epoll_ctl(poll_fd, sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock->fd, &ev) < 0)
        return -1;
    sock->flags = static_cast<uint8_t>(flags);
    sock->registered = true;
    sock->eof = false;
    sock->error = false;
    return 0;
}

int uloop_fd_delete(struct uloop_fd *sock) {
    for (int i = ready_next; i < ready_count; i++)
        if (ready[i].fd == sock)
            ready[i].fd = nullptr;
    if (!sock->registered)
        return 0;
    sock->registered = false;
    if (poll_fd < 0)
        return 0;
    // A descriptor the owner already closed has left the epoll set by itself.
    if (epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, nullptr) < 0 && errno != EBADF &&
        errno != ENOENT)
        return -1;
    return 0;
}

int uloop_timeout_add(struct uloop_timeout *timeout) {
    if (timeout->pending)
        return -1;
    struct list_head *before = &timeouts;
    struct uloop_timeout *tmp;
    list_for_each_entry(tmp, &timeouts, list) {
        if (to_us(tmp->time) > to_us(timeout->time)) {
            before = &tmp->list;
            break;
        }
    }
    list_add_tail(&timeout->list, before);
    timeout->pending = true;
    return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs) {
    if (timeout->pending)
        uloop_timeout_cancel(timeout);
    struct timeval t = now();
    int64_t us = to_us(t) + static_cast<int64_t>(msecs) * 1000;
    timeout->time.tv_sec = static_cast<time_t>(us / 1000000);
    timeout->time.tv_usec = static_cast<suseconds_t>(us % 1000000);
    if (timeout->time.tv_usec < 0) {
        timeout->time.tv_sec--;
        timeout->time.tv_usec += 1000000;
    }
    return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout) {
    if (!timeout->pending)
        return -1;
    list_del(&timeout->list);
    timeout->pending = false;
    return 0;
}

int uloop_timeout_remaining(struct uloop_timeout *timeout) {
    if (!timeout->pending)
        return -1;
    return clamp_int(ms_until(timeout->time));
}

#if HOST_GENERATION >= 2305
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout) {
    if (!timeout->pending)
        return -1;
    return ms_until(timeout->time);
}
#endif

namespace {

int next_timeout_ms() {
    if (list_empty(&timeouts))
        return -1;
    struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
    int64_t ms = ms_until(t->time);
    return ms < 0 ? 0 : clamp_int(ms);
}

} // namespace

#if HOST_GENERATION >= 2305
int uloop_get_next_timeout(void) {
    return next_timeout_ms();
}
#endif

int uloop_process_add(struct uloop_process *p) {
    if (p->pending)
        uloop_process_delete(p);
    list_add_tail(&p->list, &processes);
    p->pending = true;
    return 0;
}

int uloop_process_delete(struct uloop_process *p) {
    if (!p->pending)
        return -1;
    list_del(&p->list);
    p->pending = false;
    return 0;
}

int uloop_init(void) {
    if (poll_fd >= 0)
        return 0;
    poll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (poll_fd < 0)
        return -1;
    if (pipe2(waker_pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
        close_fd(poll_fd);
        return -1;
    }
    waker = {};
    waker.fd = waker_pipe[0];
    waker.cb = drain_waker;
    uloop_fd_add(&waker, ULOOP_READ);
#if HOST_GENERATION >= 1806
    setup_signals(true);
#endif
    return 0;
}

namespace {

int run_loop(int timeout) {
    struct timeval deadline = {};
    if (timeout >= 0) {
        int64_t us = to_us(now()) + static_cast<int64_t>(timeout) * 1000;
        deadline.tv_sec = static_cast<time_t>(us / 1000000);
        deadline.tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    end_signal = 0;
    uloop_cancelled = false;
    for (;;) {
        if (child_exited)
            reap_children();
        process_timeouts();
        if (uloop_cancelled)
            break;
        int wait = next_timeout_ms();
        if (timeout >= 0) {
            int64_t left = ms_until(deadline);
            if (left <= 0)
                break;
            if (wait < 0 || wait > left)
                wait = clamp_int(left);
        }
        if (poll_fd >= 0) {
            run_events(wait);
        } else {
            // Not initialised: no descriptors to watch, but timers still run.
            poll(nullptr, 0, wait);
        }
    }
    return end_signal;
}

} // namespace

#if HOST_GENERATION >= 1806
int uloop_run_timeout(int timeout) {
    return run_loop(timeout);
}
#else
/* 15.05 takes the signals only while the outermost uloop_run runs and gives
 * them back when it returns: before and after it, SIGINT and SIGTERM have
 * whatever disposition the program left. */
void uloop_run(void) {
    static int depth;
    if (depth++ == 0)
        setup_signals(true);
    run_loop(-1);
    if (--depth == 0)
        setup_signals(false);
}
#endif

void uloop_done(void) {
    setup_signals(false);
    if (waker.registered)
        uloop_fd_delete(&waker);
    close_fd(waker_pipe[0]);
    close_fd(waker_pipe[1]);
    close_fd(poll_fd);
    ready_next = ready_count = 0;
    while (!list_empty(&timeouts))
        uloop_timeout_cancel(list_first_entry(&timeouts, struct uloop_timeout, list));
    while (!list_empty(&processes))
        uloop_process_delete(list_first_entry(&processes, struct uloop_process, list));
    child_exited = 0;
}

} // extern "C"
