// Bounds on the bus library's waits. The library sends and reads inside its
// own calls and waits there without a limit (on a stopped bus daemon it
// waits for good, or, on the oldest libraries, spins), so the bound comes
// from outside: a timer signal, installed without SA_RESTART, whose handler
// ends the wait when a deadline passes. One deadline at a time; the loop is
// single-threaded.
#pragma once

#include "platform.h"

// What the timer's handler does once the deadline has passed.
enum class bus_overrun {
    // Only interrupt: the blocking call in progress fails with EINTR (the
    // connect's read of the bus daemon's hello), and again every
    // BUS_DEADLINE_REPEAT_MS should the first signal land between calls.
    interrupt,
    // Shut the connection's socket down: every send and read on it fails at
    // once, and the library reports the connection lost.
    shut_down,
    // End the process with status 0, as a lost bus ends it: the oldest
    // library's synchronous requests never give up on a socket at its end.
    exit_lost,
};

// Installs the timer's handler and ignores SIGPIPE (a send on a socket that
// the handler or the bus daemon has shut would otherwise kill the daemon
// before the loop ignores it). Start-up calls it once, before connecting.
void bus_deadline_install();

// Arms the deadline deadline_ms from now for the socket fd (-1 before there
// is one). Does nothing when a deadline is already armed: the outer one holds.
// Returns whether it armed one, to be passed to bus_deadline_disarm.
bool bus_deadline_arm(int fd, int deadline_ms, bus_overrun action);
void bus_deadline_disarm(bool armed);

// Whether a deadline has passed since start-up.
bool bus_deadline_overran();

// Waits, without spinning, until fd can take a message, at most deadline_ms
// (a deadline armed meanwhile ends the wait sooner). The oldest library
// polls a full socket with a zero timeout, so a send it starts on one spins
// until the bus daemon reads; a reply of the status method (far smaller
// than a socket's buffer) that starts on a writable socket goes at once.
void bus_wait_writable(int fd, int deadline_ms);

// The deadline is suspended while a handler of the daemon runs outside
// programs inside the library's callback (their own deadlines bound them),
// and armed afresh when it returns.
struct bus_deadline_suspended {
    bus_deadline_suspended();
    ~bus_deadline_suspended();
    bus_deadline_suspended(const bus_deadline_suspended &) = delete;
    bus_deadline_suspended &operator=(const bus_deadline_suspended &) = delete;
    int fd;
    int action;
};

// Replaces the connection's socket and pending-message callbacks with ones
// that arm the deadline around the library's own (shut_down on overrun).
void bus_deadline_wrap_callbacks(ubus_context *ctx);
