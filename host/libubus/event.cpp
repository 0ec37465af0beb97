/* Event handlers and sending events through the bus's event object. */
#include "ubus_internal.h"

namespace {

/* Kept apart from the message buffer: ubus_invoke builds its message there
 * while copying from this one. */
struct blob_buf event_buf;

int event_cb(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
             const char *method, struct blob_attr *msg) {
    (void)req;
    struct ubus_event_handler *ev = container_of(obj, struct ubus_event_handler, obj);
    if (ev->cb)
        ev->cb(ctx, ev, method, msg);
    return 0;
}

/* No name: every event name the bus delivers reaches the callback. */
const struct ubus_method event_method = {nullptr, event_cb, 0, 0, nullptr, 0};

} // namespace

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern) {
    struct ubus_object *obj = &ev->obj;
    if (!obj->id) {
        obj->methods = &event_method;
        obj->n_methods = 1;
        if ((obj->name != nullptr) != (obj->type != nullptr))
            return UBUS_STATUS_INVALID_ARGUMENT;
        int ret = ubus_add_object(ctx, obj);
        if (ret)
            return ret;
    }
    blob_buf_init(&event_buf, 0);
    blobmsg_add_u32(&event_buf, "object", obj->id);
    if (pattern)
        blobmsg_add_string(&event_buf, "pattern", pattern);
    return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "register", event_buf.head, nullptr, nullptr,
                       0);
}

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data) {
    blob_buf_init(&event_buf, 0);
    blobmsg_add_string(&event_buf, "id", id);
    blobmsg_add_field(&event_buf, BLOBMSG_TYPE_TABLE, "data", data ? blob_data(data) : nullptr,
                      data ? static_cast<unsigned>(blob_len(data)) : 0);
    return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "send", event_buf.head, nullptr, nullptr, 0);
}
