// The timer signal that bounds the bus library's waits (bus_deadline.h).
#include "bus_deadline.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "stationd_defs.h"

namespace {

// What the handler reads: written only while the timer is stopped.
volatile sig_atomic_t watched_fd = -1;
volatile sig_atomic_t armed_action = -1;
volatile sig_atomic_t overran = 0;

void on_deadline(int) {
    const int saved = errno;
    const int action = armed_action;
    if (action >= 0) {
        overran = 1;
        if (action == static_cast<int>(bus_overrun::exit_lost)) {
            _exit(0);
        }
        if (action == static_cast<int>(bus_overrun::shut_down) && watched_fd >= 0) {
            // Not close: the descriptor stays the library's, and a number
            // freed here could be taken by the next open.
            shutdown(watched_fd, SHUT_RDWR);
        }
    }
    errno = saved;
}

void set_timer(int first_ms, int repeat_ms) {
    itimerval value;
    memset(&value, 0, sizeof(value));
    value.it_value.tv_sec = first_ms / 1000;
    value.it_value.tv_usec = static_cast<suseconds_t>(first_ms % 1000) * 1000;
    value.it_interval.tv_sec = repeat_ms / 1000;
    value.it_interval.tv_usec = static_cast<suseconds_t>(repeat_ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &value, nullptr);
}

uloop_fd_handler library_socket_cb;
uloop_timeout_handler library_pending_cb;

void socket_ready(uloop_fd *sock, unsigned int events) {
    const bool armed = bus_deadline_arm(sock->fd, BUS_STEP_DEADLINE_MS, bus_overrun::shut_down);
    library_socket_cb(sock, events);
    bus_deadline_disarm(armed);
}

ubus_context *wrapped_ctx;

void pending_due(uloop_timeout *timeout) {
    const bool armed =
        bus_deadline_arm(wrapped_ctx->sock.fd, BUS_STEP_DEADLINE_MS, bus_overrun::shut_down);
    library_pending_cb(timeout);
    bus_deadline_disarm(armed);
}

} // namespace

void bus_deadline_install() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = on_deadline;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the call the library is blocked in must fail.
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
}

bool bus_deadline_arm(int fd, int deadline_ms, bus_overrun action) {
    if (armed_action >= 0) {
        return false;
    }
    watched_fd = fd;
    armed_action = static_cast<int>(action);
    set_timer(deadline_ms, BUS_DEADLINE_REPEAT_MS);
    return true;
}

void bus_deadline_disarm(bool armed) {
    if (!armed) {
        return;
    }
    set_timer(0, 0);
    armed_action = -1;
    watched_fd = -1;
}

bool bus_deadline_overran() {
    return overran != 0;
}

void bus_wait_writable(int fd, int deadline_ms) {
    if (fd < 0) {
        return;
    }
    const int64_t until = monotonic_ms() + deadline_ms;
    for (;;) {
        pollfd pfd = {fd, POLLOUT, 0};
        const int64_t left = until - monotonic_ms();
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) != -1 || errno != EINTR) {
            return;
        }
    }
}

bus_deadline_suspended::bus_deadline_suspended() : fd(watched_fd), action(armed_action) {
    if (action >= 0) {
        bus_deadline_disarm(true);
    }
}

bus_deadline_suspended::~bus_deadline_suspended() {
    if (action >= 0) {
        bus_deadline_arm(fd, BUS_STEP_DEADLINE_MS, static_cast<bus_overrun>(action));
    }
}

void bus_deadline_wrap_callbacks(ubus_context *ctx) {
    wrapped_ctx = ctx;
    library_socket_cb = ctx->sock.cb;
    ctx->sock.cb = socket_ready;
    library_pending_cb = ctx->pending_timer.cb;
    ctx->pending_timer.cb = pending_due;
}
