/* Connecting to the bus daemon, tearing the connection down, status texts. */
#include "ubus_internal.h"
#include <host_generation.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *DEFAULT_SOCKET = HOST_UBUS_SOCKET;

/* Ends the loop only while the socket is still being watched. On Linux the
 * loop has already dropped it when the daemon's side hung up, so losing the
 * bus does not by itself stop a program that uses this default. */
void default_connection_lost(struct ubus_context *ctx) {
    if (ctx->sock.registered)
        uloop_end();
}

/* The daemon speaks first: a HELLO carrying our client id. Read as the
 * router's library reads it: a plain blocking read of the header, then one of
 * the body, with no time limit; a read cut short (a signal without
 * SA_RESTART makes it fail with EINTR) fails the connect. */
bool read_hello(int fd, uint32_t *id) {
    uint8_t hdr[12];
    if (read(fd, hdr, sizeof(hdr)) != static_cast<ssize_t>(sizeof(hdr)))
        return false;
    uint32_t peer = static_cast<uint32_t>(hdr[4]) << 24 | static_cast<uint32_t>(hdr[5]) << 16 |
                    static_cast<uint32_t>(hdr[6]) << 8 | hdr[7];
    uint32_t len =
        (static_cast<uint32_t>(hdr[9]) << 16 | static_cast<uint32_t>(hdr[10]) << 8 | hdr[11]);
    if (hdr[0] != 0 || hdr[1] != UBUS_MSG_HELLO || len < 4 || ((len + 3) & ~3u) > UBUS_MAX_MSGLEN)
        return false;
    if (peer == 0 || peer == 1)
        return false;
    size_t rest = len - 4;
    if (rest > 0) {
        uint8_t *body = static_cast<uint8_t *>(malloc(rest));
        bool whole = body && read(fd, body, rest) == static_cast<ssize_t>(rest);
        free(body);
        if (!whole)
            return false;
    }
    *id = peer;
    return true;
}

int open_bus(const char *path, uint32_t *id) {
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(sun.sun_path))
        return -1;
    memcpy(sun.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) != 0 ||
        !read_hello(fd, id)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return fd;
}

struct ubus_ctx_state *states;

void release_state(const struct ubus_context *ctx) {
    for (struct ubus_ctx_state **at = &states; *at; at = &(*at)->next) {
        struct ubus_ctx_state *st = *at;
        if (st->ctx != ctx)
            continue;
        *at = st->next;
        free(st->rx_msg);
        struct ubus_obj_link *link, *next;
        list_for_each_entry_safe(link, next, &st->objects, list) free(link);
        free(st);
        return;
    }
}

} // namespace

struct ubus_ctx_state *ubus_ctx_state_of(const struct ubus_context *ctx) {
    for (struct ubus_ctx_state *st = states; st; st = st->next) {
        if (st->ctx == ctx)
            return st;
    }
    return nullptr;
}

bool ubus_ctx_state_attach(struct ubus_context *ctx) {
    release_state(ctx);
    struct ubus_ctx_state *st = static_cast<struct ubus_ctx_state *>(calloc(1, sizeof(*st)));
    if (!st)
        return false;
    st->ctx = ctx;
    INIT_LIST_HEAD(&st->objects);
    st->next = states;
    states = st;
    return true;
}

int ubus_connect_ctx(struct ubus_context *ctx, const char *path) {
    uloop_init();
    /* A context connected again without a shutdown starts afresh. */
    release_state(ctx);
    memset(ctx, 0, sizeof(*ctx));
    INIT_LIST_HEAD(&ctx->requests);
    INIT_LIST_HEAD(&ctx->pending);
    ctx->sock.fd = -1;
    ctx->sock.cb = ubus_handle_data;
    ctx->pending_timer.cb = ubus_process_pending_msg;
    ctx->connection_lost = default_connection_lost;
    int fd = open_bus(path ? path : DEFAULT_SOCKET, &ctx->local_id);
    if (fd < 0)
        return -1;
    if (!ubus_ctx_state_attach(ctx)) {
        close(fd);
        return -1;
    }
    ctx->sock.fd = fd;
    return 0;
}

struct ubus_context *ubus_connect(const char *path) {
    struct ubus_context *ctx = static_cast<struct ubus_context *>(calloc(1, sizeof(*ctx)));
    if (!ctx)
        return nullptr;
    if (ubus_connect_ctx(ctx, path) != 0) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

void ubus_shutdown(struct ubus_context *ctx) {
    if (!ctx)
        return;
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    if (ctx->sock.fd >= 0)
        close(ctx->sock.fd);
    ctx->sock.fd = -1;
    uloop_timeout_cancel(&ctx->pending_timer);
    struct ubus_rx_msg *msg, *next;
    list_for_each_entry_safe(msg, next, &ctx->pending, list) free(msg);
    INIT_LIST_HEAD(&ctx->pending);
    release_state(ctx);
}

void ubus_free(struct ubus_context *ctx) {
    if (!ctx)
        return;
    ubus_shutdown(ctx);
    free(ctx);
}

const char *ubus_strerror(int error) {
    static const char *const texts[] = {
        "Success",
        "Invalid command",
        "Invalid argument",
        "Method not found",
        "Not found",
        "No response",
        "Permission denied",
        "Request timed out",
        "Operation not supported",
        "Unknown error",
        "Connection failed",
#if HOST_GENERATION >= 2305
        "Out of memory",
        "Parsing message data failed",
        "System error",
#endif
    };
    static_assert(sizeof(texts) / sizeof(texts[0]) == __UBUS_STATUS_LAST, "one text per status");
    static char unknown[32];
    if (error >= 0 && error < __UBUS_STATUS_LAST)
        return texts[error];
    snprintf(unknown, sizeof(unknown), "Unknown error: %d", error);
    return unknown;
}
