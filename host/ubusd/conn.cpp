/* Client connections: accepting, framing incoming messages, and a bounded
 * output queue per client so that a slow reader never stalls anyone else. */
#include "ubusd.h"

#include "../common/recv_no_fds.h"

#include <host_generation.h>

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

struct ubusd_chunk {
    struct ubusd_chunk *next;
    size_t len;
    size_t off;
    uint8_t data[];
};

static LIST_HEAD(clients);
static LIST_HEAD(dead_clients);
static int epoll_fd = -1;

/* Messages handled per wake-up before the loop looks at other clients. */
constexpr int READ_BUDGET = 64;
constexpr size_t IN_KEEP = 4096;

static void peer_names(struct ubusd_client *cl) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(cl->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        cred.uid = getuid();
        cred.gid = getgid();
    }
    char buf[4096];
    struct passwd pw, *pwp = nullptr;
    if (getpwuid_r(cred.uid, &pw, buf, sizeof(buf), &pwp) == 0 && pwp)
        snprintf(cl->user, sizeof(cl->user), "%s", pwp->pw_name);
    else
        snprintf(cl->user, sizeof(cl->user), "%u", static_cast<unsigned>(cred.uid));
    struct group gr, *grp = nullptr;
    if (getgrgid_r(cred.gid, &gr, buf, sizeof(buf), &grp) == 0 && grp)
        snprintf(cl->group, sizeof(cl->group), "%s", grp->gr_name);
    else
        snprintf(cl->group, sizeof(cl->group), "%u", static_cast<unsigned>(cred.gid));
}

static void watch(struct ubusd_client *cl, bool want_write) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events =
        want_write ? static_cast<uint32_t>(EPOLLIN | EPOLLOUT) : static_cast<uint32_t>(EPOLLIN);
    ev.data.ptr = cl;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, cl->fd, &ev);
    cl->want_write = want_write;
}

void ubusd_conn_accept(int listen_fd, int efd) {
    epoll_fd = efd;
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        struct ubusd_client *cl =
            static_cast<struct ubusd_client *>(calloc(1, sizeof(struct ubusd_client)));
        if (!cl) {
            close(fd);
            continue;
        }
        cl->fd = fd;
        peer_names(cl);
        cl->id = ubusd_new_id(ubusd_client_id_taken);
        struct epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN;
        ev.data.ptr = cl;
        if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            free(cl);
            continue;
        }
        ubusd_client_index(cl);
        list_add_tail(&cl->list, &clients);
        ubusd_proto_hello(cl);
    }
}

void ubusd_drop(struct ubusd_client *cl) {
    if (cl->dead)
        return;
    cl->dead = true;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, cl->fd, nullptr);
    close(cl->fd);
    cl->fd = -1;
    list_del(&cl->list);
    list_add_tail(&cl->list, &dead_clients);
}

/* Clients are freed only here, after the loop has finished with every event
 * of its batch, so no pointer handed out by epoll outlives its record. */
void ubusd_reap(void) {
    while (!list_empty(&dead_clients)) {
        struct ubusd_client *cl = list_first_entry(&dead_clients, struct ubusd_client, list);
        list_del(&cl->list);
        ubusd_proto_client_gone(cl);
        ubusd_client_unindex(cl);
        while (cl->out_head) {
            struct ubusd_chunk *c = cl->out_head;
            cl->out_head = c->next;
            free(c);
        }
        free(cl->in);
        free(cl);
    }
}

static bool ensure_in(struct ubusd_client *cl, size_t need) {
    if (cl->in_cap >= need)
        return true;
    uint8_t *grown = static_cast<uint8_t *>(realloc(cl->in, need));
    if (!grown)
        return false;
    cl->in = grown;
    cl->in_cap = need;
    return true;
}

/* After a failed read or write: true to try again at once; otherwise the
 * client is dropped unless its socket is merely not ready. */
static bool retry_after_error(struct ubusd_client *cl) {
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        ubusd_drop(cl);
    return false;
}

static void handle_read(struct ubusd_client *cl) {
    int budget = READ_BUDGET;
    while (budget > 0 && !cl->dead) {
        size_t target = cl->in_need ? cl->in_need : UBUSD_HDR_LEN;
        if (!ensure_in(cl, target)) {
            ubusd_drop(cl);
            return;
        }
        ssize_t n = recv_no_fds(cl->fd, cl->in + cl->in_got, target - cl->in_got);
        if (n == 0) {
            ubusd_drop(cl);
            return;
        }
        if (n < 0) {
            if (retry_after_error(cl))
                continue;
            return;
        }
        cl->in_got += static_cast<size_t>(n);
        if (cl->in_got < target)
            continue;
        if (!cl->in_need) {
            /* A version other than 0 is out of step as much as a bad size;
             * relayed or echoed, it would also make the client library of
             * the receiver give up its connection. */
            size_t l = ubusd_attr_len(cl->in + 8);
            if (cl->in[0] != 0 || l < 4 || ubusd_pad4(l) > UBUS_MAX_MSGLEN) {
                ubusd_drop(cl);
                return;
            }
            cl->in_need = 8 + l;
            if (cl->in_need > cl->in_got)
                continue;
        }
        size_t len = cl->in_need;
        cl->in_need = 0;
        cl->in_got = 0;
        ubusd_proto_receive(cl, cl->in, len);
        if (cl->in_cap > IN_KEEP) {
            free(cl->in);
            cl->in = nullptr;
            cl->in_cap = 0;
        }
        budget--;
    }
}

static void handle_write(struct ubusd_client *cl) {
    while (cl->out_head) {
        struct ubusd_chunk *c = cl->out_head;
        ssize_t n = send(cl->fd, c->data + c->off, c->len - c->off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (retry_after_error(cl))
                continue;
            return;
        }
        c->off += static_cast<size_t>(n);
        cl->out_bytes -= static_cast<size_t>(n);
        if (c->off < c->len)
            return;
        cl->out_head = c->next;
        cl->out_count--;
        if (!cl->out_head)
            cl->out_tail = nullptr;
        free(c);
    }
    watch(cl, false);
}

void ubusd_conn_handle(struct ubusd_client *cl, uint32_t events) {
    if (cl->dead)
        return;
    if (events & EPOLLOUT)
        handle_write(cl);
    if (!cl->dead && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        handle_read(cl);
}

void ubusd_send(struct ubusd_client *cl, const uint8_t *data, size_t len) {
    if (cl->dead)
        return;
    size_t off = 0;
    if (!cl->out_head) {
        for (;;) {
            ssize_t n = send(cl->fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                off = static_cast<size_t>(n);
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ubusd_drop(cl);
                return;
            }
            break;
        }
        if (off == len)
            return;
    }
    size_t rest = len - off;
    /* The message partly written is always kept; behind others, one that does
     * not fit is dropped. */
#if HOST_GENERATION < 2102
    if (cl->out_head && cl->out_count >= UBUSD_CLIENT_BACKLOG)
        return;
#else
    if (cl->out_head && cl->out_bytes + rest > UBUSD_CLIENT_MAX_TXQ_LEN)
        return;
#endif
    struct ubusd_chunk *c = static_cast<struct ubusd_chunk *>(malloc(sizeof(*c) + rest));
    if (!c) {
        ubusd_drop(cl);
        return;
    }
    c->next = nullptr;
    c->len = rest;
    c->off = 0;
    memcpy(c->data, data + off, rest);
    if (cl->out_tail)
        cl->out_tail->next = c;
    else
        cl->out_head = c;
    cl->out_tail = c;
    cl->out_bytes += rest;
    cl->out_count++;
    if (!cl->want_write)
        watch(cl, true);
}

void ubusd_send_status(struct ubusd_client *cl, const struct ubusd_msg *req, int status) {
    ubusd_msg_start(UBUS_MSG_STATUS, req->seq, req->peer);
    ubusd_msg_put_u32(UBUS_ATTR_STATUS, static_cast<uint32_t>(status));
    size_t len;
    const uint8_t *m = ubusd_msg_finish(&len);
    if (m)
        ubusd_send(cl, m, len);
}
