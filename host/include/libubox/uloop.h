/*
 * Single-threaded event loop: descriptors watched with epoll, timeouts kept
 * in due order on the monotonic clock, SIGINT/SIGTERM ending the loop, and
 * exited children reaped after SIGCHLD.
 */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <sys/time.h>
#include <sys/types.h>
#include <stdbool.h>
#include <stdint.h>
#include <signal.h>
#include "list.h"
/* clang-format on */
#include <host_generation.h>

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
#define ULOOP_BLOCKING (1 << 3)
#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)
/* Keep the descriptor registered on error/hang-up and let the callback decide. */
#define ULOOP_ERROR_CB (1 << 6)

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

struct uloop_timeout {
    struct list_head list;
    bool pending;
    uloop_timeout_handler cb;
    struct timeval time;
};

/* A child to be told about when it exits; ret is its waitpid status. */
struct uloop_process {
    struct list_head list;
    bool pending;
    uloop_process_handler cb;
    pid_t pid;
};

/* Set by uloop_end() and by the SIGINT/SIGTERM handlers; cleared by uloop_run(). */
extern bool uloop_cancelled;
/* While true (the default) uloop_init takes SIGCHLD, and the loop reaps every
 * exited child at its next turn, registered or not. */
extern bool uloop_handle_sigchld;

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

int uloop_timeout_add(struct uloop_timeout *timeout);
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* uloop_timeout_remaining64 arrived after 21.02; from then on the int form is
 * deprecated. */
#if HOST_GENERATION >= 2305
int uloop_timeout_remaining(struct uloop_timeout *timeout)
    __attribute__((deprecated("use uloop_timeout_remaining64")));
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);
#else
int uloop_timeout_remaining(struct uloop_timeout *timeout);
#endif
#if HOST_GENERATION >= 2305
int uloop_get_next_timeout(void);
#endif

int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

int uloop_init(void);
#if HOST_GENERATION >= 1806
/* Returns the number of the signal that ended the loop, or 0. */
int uloop_run_timeout(int timeout);
#else
/* 15.05 has no timeout form and tells nothing of what ended the loop. */
void uloop_run(void);
#endif
void uloop_done(void);

static inline void uloop_end(void) {
    uloop_cancelled = true;
}

#if HOST_GENERATION >= 1806
static inline int uloop_run(void) {
    return uloop_run_timeout(-1);
}
#endif

#endif
