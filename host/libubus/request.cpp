/* Requests to the bus or to other clients' objects, matched to their replies
 * by (seq, peer), and the lookups built on them. */
#include "ubus_internal.h"

#include <host_generation.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void set_req_status(struct ubus_request *req, int status) {
    if (!list_empty(&req->list))
        list_del_init(&req->list);
    req->status_msg = true;
    req->status_code = status;
}

void finish_request(struct ubus_request *req, int status) {
    set_req_status(req, status);
    if (req->complete_cb)
        req->complete_cb(req, status);
}

void sync_req_cb(struct ubus_request *req, int ret) {
    (void)ret;
    if (struct ubus_ctx_state *st = ubus_ctx_state_of(req->ctx))
        st->cancel_poll = true;
}

struct ubus_request *find_request(struct ubus_context *ctx, uint16_t seq, uint32_t peer) {
    struct ubus_request *req;
    list_for_each_entry(req, &ctx->requests, list) {
        if (req->seq == seq && req->peer == peer)
            return req;
    }
    return nullptr;
}

struct lookup_request {
    ubus_lookup_handler_t cb;
    void *priv;
};

void lookup_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
    (void)type;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    ubus_parse_attrs(msg, attr);
    if (!attr[UBUS_ATTR_OBJID])
        return;
    struct ubus_object_data obj;
    memset(&obj, 0, sizeof(obj));
    obj.id = blob_get_u32(attr[UBUS_ATTR_OBJID]);
    if (attr[UBUS_ATTR_OBJPATH])
        obj.path = blob_get_string(attr[UBUS_ATTR_OBJPATH]);
    if (attr[UBUS_ATTR_OBJTYPE])
        obj.type_id = blob_get_u32(attr[UBUS_ATTR_OBJTYPE]);
    obj.signature = attr[UBUS_ATTR_SIGNATURE];
    struct lookup_request *lr = static_cast<struct lookup_request *>(req->priv);
    lr->cb(req->ctx, &obj, lr->priv);
}

void lookup_id_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
    (void)type;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    ubus_parse_attrs(msg, attr);
    if (attr[UBUS_ATTR_OBJID])
        *static_cast<uint32_t *>(req->priv) = blob_get_u32(attr[UBUS_ATTR_OBJID]);
}

int start_lookup(struct ubus_context *ctx, struct ubus_request *req, const char *path) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    if (path)
        blob_put_string(b, UBUS_ATTR_OBJPATH, path);
    return ubus_start_request(ctx, req, b->head, UBUS_MSG_LOOKUP, 0);
}

} // namespace

int ubus_start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *body,
                       int type, uint32_t peer) {
    memset(req, 0, sizeof(*req));
    INIT_LIST_HEAD(&req->list);
    INIT_LIST_HEAD(&req->pending);
    req->ctx = ctx;
    req->peer = peer;
    req->seq = ++ctx->request_seq;
#if HOST_GENERATION >= 1806
    req->fd = -1;
#endif
    return ubus_send_msg(ctx, req->seq, body, type, peer);
}

void ubus_fail_requests(struct ubus_context *ctx, int status) {
    struct ubus_request *req, *next;
    list_for_each_entry_safe(req, next, &ctx->requests, list) finish_request(req, status);
}

void ubus_process_req_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg) {
    struct ubus_msghdr_view hdr;
    ubus_msg_header(msg, &hdr);
    struct ubus_request *req = find_request(ctx, hdr.seq, hdr.peer);
    if (!req)
        return;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    ubus_msg_attrs(msg, attr);
    if (hdr.type == UBUS_MSG_STATUS) {
        int status = attr[UBUS_ATTR_STATUS] ? static_cast<int>(blob_get_u32(attr[UBUS_ATTR_STATUS]))
                                            : UBUS_STATUS_INVALID_ARGUMENT;
        finish_request(req, status);
        return;
    }
    if (req->raw_data_cb)
        req->raw_data_cb(req, hdr.type, ubus_msg_container(msg));
    if (req->data_cb && attr[UBUS_ATTR_DATA])
        req->data_cb(req, hdr.type, attr[UBUS_ATTR_DATA]);
}

void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req) {
    if (!list_empty(&req->list) || req->status_msg)
        return;
    list_add(&req->list, &ctx->requests);
}

void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req) {
    (void)ctx;
    if (!list_empty(&req->list))
        list_del_init(&req->list);
    req->cancelled = true;
}

int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout) {
    ubus_complete_handler_t complete_cb = req->complete_cb;
    int64_t deadline = timeout > 0 ? now_ms() + timeout : 0;
    int status = UBUS_STATUS_NO_DATA;

    ubus_complete_request_async(ctx, req);
    req->complete_cb = sync_req_cb;

    ctx->stack_depth++;
    while (!req->status_msg) {
        /* Without a time limit the oldest generation polls with a zero
         * timeout: it spins until the answer comes. */
        int wait = HOST_GENERATION < 1806 ? 0 : -1;
        if (deadline) {
            int64_t left = deadline - now_ms();
            if (left <= 0) {
                set_req_status(req, UBUS_STATUS_TIMEOUT);
                break;
            }
            wait = static_cast<int>(left);
        }
        ubus_poll_data(ctx, wait);
        /* The oldest generation does not look: on a connection at its end
         * it polls on, at full speed, for an answer that cannot come. */
        if (HOST_GENERATION >= 1806 && ctx->sock.eof && !req->status_msg) {
            set_req_status(req, UBUS_STATUS_CONNECTION_FAILED);
            break;
        }
    }
    ctx->stack_depth--;
    if (ctx->stack_depth) {
        if (struct ubus_ctx_state *st = ubus_ctx_state_of(ctx))
            st->cancel_poll = true;
    }

    if (req->status_msg)
        status = req->status_code;
    req->complete_cb = complete_cb;
    if (complete_cb)
        complete_cb(req, status);

    /* Calls that arrived meanwhile: through the loop when it watches the
     * socket, otherwise right now. */
    if (!ctx->stack_depth && !list_empty(&ctx->pending)) {
        if (ctx->sock.registered)
            uloop_timeout_set(&ctx->pending_timer, 1);
        else
            ubus_process_pending_msg(&ctx->pending_timer);
    }
    return status;
}

namespace {

int invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                 struct ubus_request *req) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, obj);
    blob_put_string(b, UBUS_ATTR_METHOD, method);
    if (msg)
        blob_put(b, UBUS_ATTR_DATA, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    else
        blob_put(b, UBUS_ATTR_DATA, nullptr, 0);
    return ubus_start_request(ctx, req, b->head, UBUS_MSG_INVOKE, obj);
}

int invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
           ubus_data_handler_t cb, void *priv, int timeout) {
    struct ubus_request req;
    int ret = invoke_async(ctx, obj, method, msg, &req);
    if (ret)
        return ret;
    req.data_cb = cb;
    req.priv = priv;
    return ubus_complete_request(ctx, &req, timeout);
}

} // namespace

#if HOST_GENERATION >= 1806
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd) {
    if (fd != -1)
        return UBUS_STATUS_NOT_SUPPORTED;
    return invoke_async(ctx, obj, method, msg, req);
}

int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd) {
    if (fd != -1)
        return UBUS_STATUS_NOT_SUPPORTED;
    return invoke(ctx, obj, method, msg, cb, priv, timeout);
}
#else
int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                      struct blob_attr *msg, struct ubus_request *req) {
    return invoke_async(ctx, obj, method, msg, req);
}

int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout) {
    return invoke(ctx, obj, method, msg, cb, priv, timeout);
}
#endif

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv) {
    struct ubus_request req;
    struct lookup_request lr = {cb, priv};
    int ret = start_lookup(ctx, &req, path);
    if (ret)
        return ret;
    req.raw_data_cb = lookup_cb;
    req.priv = &lr;
    return ubus_complete_request(ctx, &req, 0);
}

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id) {
    if (!path || !id)
        return UBUS_STATUS_INVALID_ARGUMENT;
    struct ubus_request req;
    int ret = start_lookup(ctx, &req, path);
    if (ret)
        return ret;
    req.raw_data_cb = lookup_id_cb;
    req.priv = id;
    return ubus_complete_request(ctx, &req, 0);
}
