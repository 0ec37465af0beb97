/* Objects this connection publishes, and the calls that other clients make
 * on them. */
#include "ubus_internal.h"
#include <host_generation.h>

#include <string.h>

namespace {

struct ubus_object *find_object(struct ubus_context *ctx, uint32_t id) {
    struct ubus_ctx_state *st = ubus_ctx_state_of(ctx);
    if (!st)
        return nullptr;
    struct ubus_obj_link *link;
    list_for_each_entry(link, &st->objects, list) {
        if (link->obj->id == id)
            return link->obj;
    }
    return nullptr;
}

int send_status(struct ubus_context *ctx, struct ubus_request_data *req, int ret) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_STATUS, ret);
    blob_put_int32(b, UBUS_ATTR_OBJID, req->object);
    return ubus_send_msg(ctx, req->seq, b->head, UBUS_MSG_STATUS, req->peer);
}

const struct ubus_method *find_method(const struct ubus_object *obj, const char *name) {
    for (int i = 0; i < obj->n_methods; i++) {
        const struct ubus_method *m = &obj->methods[i];
        if (!m->name || strcmp(m->name, name) == 0)
            return m;
    }
    return nullptr;
}

/* Each method becomes a table named after it whose members name the
 * arguments and hold their type codes. */
bool push_signature(struct blob_buf *b, const struct ubus_object_type *type) {
    void *sig = blob_nest_start(b, UBUS_ATTR_SIGNATURE);
    if (!sig)
        return false;
    for (int i = 0; i < type->n_methods; i++) {
        const struct ubus_method *m = &type->methods[i];
        if (!m->name)
            continue;
        void *table = blobmsg_open_table(b, m->name);
        if (!table)
            return false;
        for (int j = 0; j < m->n_policy; j++) {
            if (m->policy[j].name)
                blobmsg_add_u32(b, m->policy[j].name, static_cast<uint32_t>(m->policy[j].type));
        }
        blobmsg_close_table(b, table);
    }
    blob_nest_end(b, sig);
    return true;
}

/* The object an add or remove answer is about, with the answer's attributes
 * in attr; nullptr when the answer names no object id. */
struct ubus_obj_link *link_of(struct ubus_ctx_state *st, const struct ubus_object *obj) {
    struct ubus_obj_link *link;
    list_for_each_entry(link, &st->objects, list) {
        if (link->obj == obj)
            return link;
    }
    return nullptr;
}

struct ubus_object *answered_object(struct ubus_request *req, struct blob_attr *msg,
                                    struct blob_attr **attr) {
    ubus_parse_attrs(msg, attr);
    if (!attr[UBUS_ATTR_OBJID])
        return nullptr;
    return static_cast<struct ubus_object *>(req->priv);
}

void add_object_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
    (void)type;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    struct ubus_object *obj = answered_object(req, msg, attr);
    if (!obj)
        return;
    obj->id = blob_get_u32(attr[UBUS_ATTR_OBJID]);
    if (attr[UBUS_ATTR_OBJTYPE] && obj->type)
        obj->type->id = blob_get_u32(attr[UBUS_ATTR_OBJTYPE]);
    struct ubus_ctx_state *st = ubus_ctx_state_of(req->ctx);
    if (st && link_of(st, obj) == nullptr) {
        /* Without room to note it the object stays unreachable from here,
         * as if the daemon's answer had been lost. */
        struct ubus_obj_link *link = static_cast<struct ubus_obj_link *>(malloc(sizeof(*link)));
        if (link) {
            link->obj = obj;
            list_add_tail(&link->list, &st->objects);
        }
    }
}

void remove_object_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
    (void)type;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    struct ubus_object *obj = answered_object(req, msg, attr);
    if (!obj)
        return;
    struct ubus_ctx_state *st = ubus_ctx_state_of(req->ctx);
    if (struct ubus_obj_link *link = st ? link_of(st, obj) : nullptr) {
        list_del(&link->list);
        free(link);
    }
    obj->id = 0;
    if (attr[UBUS_ATTR_OBJTYPE] && obj->type)
        obj->type->id = 0;
}

/* Sends the message in b and waits for the daemon's answer, which cb
 * records in obj. */
int object_request(struct ubus_context *ctx, struct ubus_object *obj, struct blob_buf *b, int type,
                   ubus_data_handler_t cb) {
    struct ubus_request req;
    int ret = ubus_start_request(ctx, &req, b->head, type, 0);
    if (ret)
        return ret;
    req.raw_data_cb = cb;
    req.priv = obj;
    return ubus_complete_request(ctx, &req, 0);
}

} // namespace

void ubus_process_obj_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg) {
    struct ubus_msghdr_view hdr;
    ubus_msg_header(msg, &hdr);
    if (hdr.type != UBUS_MSG_INVOKE)
        return;
    struct blob_attr *attr[UBUS_ATTR_MAX];
    ubus_msg_attrs(msg, attr);

    struct ubus_request_data req;
    memset(&req, 0, sizeof(req));
    req.peer = hdr.peer;
    req.seq = hdr.seq;
    req.fd = -1;
#if HOST_GENERATION >= 1806
    req.req_fd = -1;
#endif
    if (attr[UBUS_ATTR_OBJID])
        req.object = blob_get_u32(attr[UBUS_ATTR_OBJID]);
    if (attr[UBUS_ATTR_USER])
        req.acl.user = blob_get_string(attr[UBUS_ATTR_USER]);
    if (attr[UBUS_ATTR_GROUP])
        req.acl.group = blob_get_string(attr[UBUS_ATTR_GROUP]);
    bool no_reply = attr[UBUS_ATTR_NO_REPLY] && blob_get_u8(attr[UBUS_ATTR_NO_REPLY]);

    int ret;
    struct ubus_object *obj = attr[UBUS_ATTR_OBJID] ? find_object(ctx, req.object) : nullptr;
    const struct ubus_method *method = nullptr;
    if (!obj) {
        ret = UBUS_STATUS_NOT_FOUND;
    } else if (!attr[UBUS_ATTR_METHOD] ||
               !(method = find_method(obj, blob_get_string(attr[UBUS_ATTR_METHOD])))) {
        ret = UBUS_STATUS_METHOD_NOT_FOUND;
    } else if (!attr[UBUS_ATTR_DATA]) {
        ret = UBUS_STATUS_INVALID_ARGUMENT;
    } else {
        req.acl.object = obj->name;
        ret = method->handler(ctx, obj, &req, blob_get_string(attr[UBUS_ATTR_METHOD]),
                              attr[UBUS_ATTR_DATA]);
        if (req.deferred)
            return;
    }
    if (!no_reply)
        send_status(ctx, &req, ret);
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req,
                    struct blob_attr *msg) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, req->object);
    if (msg)
        blob_put(b, UBUS_ATTR_DATA, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    else
        blob_put(b, UBUS_ATTR_DATA, nullptr, 0);
    return ubus_send_msg(ctx, req->seq, b->head, UBUS_MSG_DATA, req->peer);
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret) {
    send_status(ctx, req, ret);
}

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    if (obj->name && obj->type) {
        blob_put_string(b, UBUS_ATTR_OBJPATH, obj->name);
        if (obj->type->id)
            blob_put_int32(b, UBUS_ATTR_OBJTYPE, obj->type->id);
        else if (!push_signature(b, obj->type))
            return UBUS_STATUS_INVALID_ARGUMENT;
    }
    int ret = object_request(ctx, obj, b, UBUS_MSG_ADD_OBJECT, add_object_cb);
    if (ret)
        return ret;
    return obj->id ? UBUS_STATUS_OK : UBUS_STATUS_NO_DATA;
}

int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj) {
    struct blob_buf *b = &ubus_out_buf;
    blob_buf_init(b, 0);
    blob_put_int32(b, UBUS_ATTR_OBJID, obj->id);
    int ret = object_request(ctx, obj, b, UBUS_MSG_REMOVE_OBJECT, remove_object_cb);
    if (ret)
        return ret;
    return obj->id ? UBUS_STATUS_NO_DATA : UBUS_STATUS_OK;
}
