/* Moving messages over the bus socket: framing, sending, receiving, and the
 * dispatch of what arrives, including the queue of calls and events that
 * arrive while a synchronous request waits. */
#include "ubus_internal.h"

#include <host_generation.h>

#include "../common/recv_no_fds.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr uint32_t HDR_LEN = sizeof(struct ubus_msghdr) + sizeof(struct blob_attr);

const struct blob_attr_info msg_policy[UBUS_ATTR_MAX] = {
    {BLOB_ATTR_LAST, 0, 0, nullptr},   {BLOB_ATTR_INT32, 0, 0, nullptr},
    {BLOB_ATTR_STRING, 0, 0, nullptr}, {BLOB_ATTR_INT32, 0, 0, nullptr},
    {BLOB_ATTR_STRING, 0, 0, nullptr}, {BLOB_ATTR_INT32, 0, 0, nullptr},
    {BLOB_ATTR_NESTED, 0, 0, nullptr}, {BLOB_ATTR_NESTED, 0, 0, nullptr},
    {BLOB_ATTR_INT32, 0, 0, nullptr},  {BLOB_ATTR_INT8, 0, 0, nullptr},
    {BLOB_ATTR_INT8, 0, 0, nullptr},   {BLOB_ATTR_NESTED, 0, 0, nullptr},
    {BLOB_ATTR_STRING, 0, 0, nullptr}, {BLOB_ATTR_STRING, 0, 0, nullptr},
};

uint32_t get_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

/* Where the library waits for the socket: with no limit from 18.06 on; the
 * oldest generation polls with a zero timeout, so a send on a full socket,
 * or a read of the rest of a message, spins until the bus daemon moves. */
#if HOST_GENERATION < 1806
constexpr int WAIT_TIMEOUT_MS = 0;
#else
constexpr int WAIT_TIMEOUT_MS = -1;
#endif

void wait_socket(int fd, short events) {
    struct pollfd pfd = {fd, events, 0};
    poll(&pfd, 1, WAIT_TIMEOUT_MS);
}

/* As the router's library sends: without MSG_NOSIGNAL (the loop ignores
 * SIGPIPE), waiting on EAGAIN, trying again on EINTR; any other error ends
 * the send, and the caller marks the connection at its end. */
bool write_all(int fd, struct iovec *iov, int iovcnt) {
    while (iovcnt > 0) {
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = iov;
        mh.msg_iovlen = static_cast<size_t>(iovcnt);
        ssize_t n = sendmsg(fd, &mh, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            wait_socket(fd, POLLOUT);
            continue;
        }
        size_t done = static_cast<size_t>(n);
        while (iovcnt > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            iov++;
            iovcnt--;
        }
        if (iovcnt > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

bool rx_reserve(struct ubus_ctx_state *st, uint32_t need) {
    if (st->rx_msg && st->rx_cap >= need)
        return true;
    void *grown = realloc(st->rx_msg, sizeof(struct ubus_rx_msg) + need);
    if (!grown)
        return false;
    st->rx_msg = grown;
    st->rx_cap = need;
    return true;
}

bool header_acceptable(const uint8_t *hdr) {
    uint32_t len = get_be32(hdr + 8) & BLOB_ATTR_LEN_MASK;
    return hdr[0] == 0 && len >= sizeof(struct blob_attr) && ((len + 3) & ~3u) <= UBUS_MAX_MSGLEN;
}

/* Reads len bytes into buf. Nothing at all there yet: returns 0 at once
 * (no message). Once part of it has come, the rest is waited for, as the
 * router's library does. -1: the stream has ended or failed. */
int recv_whole(int fd, uint8_t *buf, uint32_t len, bool started) {
    uint32_t got = 0;
    while (got < len) {
        ssize_t n = recv_no_fds(fd, buf + got, len - got);
        if (n == 0)
            return -1;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            if (!started && got == 0)
                return 0;
            wait_socket(fd, POLLIN);
            continue;
        }
        got += static_cast<uint32_t>(n);
    }
    return 1;
}

/* Returns the next whole message, handing it over to the caller, or NULL
 * when none has begun to arrive or the stream has ended (sock.eof set). */
struct ubus_rx_msg *recv_msg(struct ubus_context *ctx) {
    struct ubus_ctx_state *st = ubus_ctx_state_of(ctx);
    if (!st) {
        ctx->sock.eof = true;
        return nullptr;
    }
    uint8_t hdr[HDR_LEN];
    int r = recv_whole(ctx->sock.fd, hdr, HDR_LEN, false);
    if (r <= 0) {
        if (r < 0)
            ctx->sock.eof = true;
        return nullptr;
    }
    /* A version other than 0 or a size the bus would never send means the
     * stream is out of step; nothing after it can be trusted. */
    if (!header_acceptable(hdr)) {
        ctx->sock.eof = true;
        return nullptr;
    }
    uint32_t need = static_cast<uint32_t>(sizeof(struct ubus_msghdr)) +
                    (get_be32(hdr + 8) & BLOB_ATTR_LEN_MASK);
    if (!rx_reserve(st, need)) {
        ctx->sock.eof = true;
        return nullptr;
    }
    struct ubus_rx_msg *msg = static_cast<struct ubus_rx_msg *>(st->rx_msg);
    memcpy(msg->data, hdr, HDR_LEN);
    if (need > HDR_LEN && recv_whole(ctx->sock.fd, msg->data + HDR_LEN, need - HDR_LEN, true) < 0) {
        ctx->sock.eof = true;
        return nullptr;
    }
    msg->len = need;
    st->rx_msg = nullptr;
    st->rx_cap = 0;
    return msg;
}

void queue_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg) {
    list_add_tail(&msg->list, &ctx->pending);
    if (ctx->sock.registered)
        uloop_timeout_set(&ctx->pending_timer, 1);
}

void process_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg) {
    struct ubus_msghdr_view hdr;
    ubus_msg_header(msg, &hdr);
    switch (hdr.type) {
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
        ubus_process_req_msg(ctx, msg);
        free(msg);
        return;
    case UBUS_MSG_INVOKE:
        /* Calls and events wait until no synchronous request is in progress,
         * and keep their order behind those already waiting. */
        if (ctx->stack_depth || !list_empty(&ctx->pending)) {
            queue_msg(ctx, msg);
            if (!ctx->stack_depth)
                ubus_process_pending_msg(&ctx->pending_timer);
            return;
        }
        ubus_process_obj_msg(ctx, msg);
        free(msg);
        return;
    default:
        free(msg);
        return;
    }
}

} // namespace

struct blob_buf ubus_out_buf;

void ubus_msg_header(const struct ubus_rx_msg *msg, struct ubus_msghdr_view *hdr) {
    hdr->version = msg->data[0];
    hdr->type = msg->data[1];
    hdr->seq = static_cast<uint16_t>(msg->data[2] << 8 | msg->data[3]);
    hdr->peer = get_be32(msg->data + 4);
}

struct blob_attr *ubus_msg_container(struct ubus_rx_msg *msg) {
    return reinterpret_cast<struct blob_attr *>(msg->data + sizeof(struct ubus_msghdr));
}

void ubus_parse_attrs(struct blob_attr *container, struct blob_attr **attr) {
    blob_parse(container, attr, msg_policy, UBUS_ATTR_MAX);
}

void ubus_msg_attrs(struct ubus_rx_msg *msg, struct blob_attr **attr) {
    ubus_parse_attrs(ubus_msg_container(msg), attr);
}

int ubus_send_msg(struct ubus_context *ctx, uint16_t seq, struct blob_attr *body, int type,
                  uint32_t peer) {
    if (!body || blob_pad_len(body) > UBUS_MAX_MSGLEN)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (ctx->sock.fd < 0 || ctx->sock.eof)
        return UBUS_STATUS_CONNECTION_FAILED;
    struct ubus_msghdr hdr;
    hdr.version = 0;
    hdr.type = static_cast<uint8_t>(type);
    hdr.seq = cpu_to_be16(seq);
    hdr.peer = cpu_to_be32(peer);
    struct iovec iov[2] = {{&hdr, sizeof(hdr)}, {body, blob_pad_len(body)}};
    if (!write_all(ctx->sock.fd, iov, 2))
        return UBUS_STATUS_CONNECTION_FAILED;
    return UBUS_STATUS_OK;
}

void ubus_process_pending_msg(struct uloop_timeout *timeout) {
    struct ubus_context *ctx = container_of(timeout, struct ubus_context, pending_timer);
    while (!ctx->stack_depth && !list_empty(&ctx->pending)) {
        struct ubus_rx_msg *msg = list_first_entry(&ctx->pending, struct ubus_rx_msg, list);
        list_del(&msg->list);
        ubus_process_obj_msg(ctx, msg);
        free(msg);
    }
}

void ubus_handle_data(struct uloop_fd *u, unsigned int events) {
    (void)events;
    struct ubus_context *ctx = container_of(u, struct ubus_context, sock);
    struct ubus_ctx_state *st = ubus_ctx_state_of(ctx);
    if (st)
        st->cancel_poll = false;
    while (struct ubus_rx_msg *msg = recv_msg(ctx)) {
        process_msg(ctx, msg);
        /* The handler may have shut the connection down: the next read
         * then ends the stream. */
        st = ubus_ctx_state_of(ctx);
        if ((st && st->cancel_poll) || ctx->sock.eof)
            break;
    }
    if (u->eof && !(st && st->lost_notified)) {
        if (st)
            st->lost_notified = true;
        ubus_fail_requests(ctx, UBUS_STATUS_TIMEOUT);
        if (ctx->connection_lost)
            ctx->connection_lost(ctx);
    }
}

void ubus_poll_data(struct ubus_context *ctx, int timeout) {
    struct pollfd pfd = {ctx->sock.fd, POLLIN, 0};
    int n = poll(&pfd, 1, timeout);
    if (n <= 0)
        return;
    ubus_handle_data(&ctx->sock, ULOOP_READ);
}
