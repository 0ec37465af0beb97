/* ubusd [-s SOCKET]: the bus daemon. */
#include "ubusd.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static volatile sig_atomic_t stop_requested;

static void on_stop_signal(int) {
    stop_requested = 1;
}

static void usage(const char *prog) {
    fprintf(stderr, "Usage: %s [-s <socket>]\n", prog);
}

/* Creates the directories leading to the socket so that a sandboxed bus can
 * start in an empty tree. */
static void make_parents(const char *path) {
    char dir[sizeof(sockaddr_un::sun_path)];
    snprintf(dir, sizeof(dir), "%s", path);
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(dir, 0755);
        *p = '/';
    }
}

static int open_listener(const char *path) {
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sun.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sun.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    make_parents(path);
    unlink(path);
    /* There is no access control, so only our own user may connect. */
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun));
    umask(old);
    if (rc != 0 || listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int main(int argc, char **argv) {
    const char *path = HOST_UBUS_SOCKET;
    int ch;
    while ((ch = getopt(argc, argv, "s:")) != -1) {
        switch (ch) {
        case 's':
            path = optarg;
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }

    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_set, run_mask;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_set, &run_mask);
    sigdelset(&run_mask, SIGINT);
    sigdelset(&run_mask, SIGTERM);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int listen_fd = open_listener(path);
    if (listen_fd < 0) {
        fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path, strerror(errno));
        return 1;
    }
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        fprintf(stderr, "ubusd: epoll: %s\n", strerror(errno));
        unlink(path);
        return 1;
    }
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);

    constexpr int MAX_EVENTS = 64;
    struct epoll_event events[MAX_EVENTS];
    while (!stop_requested) {
        /* Stop signals are let through only while waiting, so none is lost
         * between the check above and the wait. */
        int n = epoll_pwait(epoll_fd, events, MAX_EVENTS, -1, &run_mask);
        for (int i = 0; i < n; i++) {
            if (!events[i].data.ptr)
                ubusd_conn_accept(listen_fd, epoll_fd);
            else
                ubusd_conn_handle(static_cast<struct ubusd_client *>(events[i].data.ptr),
                                  events[i].events);
        }
        ubusd_reap();
    }
    unlink(path);
    close(listen_fd);
    close(epoll_fd);
    return 0;
}
