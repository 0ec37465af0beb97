/* What the daemon does with each message a client sends. */
#include "ubusd.h"

#include <stdlib.h>
#include <string.h>

static void send_built(struct ubusd_client *cl) {
    size_t len;
    const uint8_t *m = ubusd_msg_finish(&len);
    if (m)
        ubusd_send(cl, m, len);
}

void ubusd_proto_hello(struct ubusd_client *cl) {
    ubusd_msg_start(UBUS_MSG_HELLO, 0, cl->id);
    send_built(cl);
}

static void handle_ping(struct ubusd_client *cl, uint8_t *raw, const struct ubusd_msg *msg) {
    raw[1] = UBUS_MSG_DATA;
    ubusd_send(cl, raw, msg->len);
    ubusd_send_status(cl, msg, UBUS_STATUS_OK);
}

static int add_object(struct ubusd_client *cl, const struct ubusd_msg *msg) {
    const char *path =
        msg->attr[UBUS_ATTR_OBJPATH] ? ubusd_attr_str(msg->attr[UBUS_ATTR_OBJPATH]) : nullptr;
    if (path && ubusd_object_find_path(path))
        return UBUS_STATUS_INVALID_ARGUMENT;

    struct ubusd_type *type = nullptr;
    bool new_type = false;
    if (const uint8_t *sig = msg->attr[UBUS_ATTR_SIGNATURE]) {
        type = ubusd_type_new(ubusd_attr_data(sig), ubusd_attr_data_len(sig));
        new_type = type != nullptr;
    } else if (msg->attr[UBUS_ATTR_OBJTYPE]) {
        type = ubusd_type_find(ubusd_attr_u32(msg->attr[UBUS_ATTR_OBJTYPE]));
    }

    struct ubusd_object *obj = ubusd_object_new(cl, path, type);
    if (!obj) {
        if (new_type) {
            type->refs++;
            ubusd_type_put(type);
        }
        return HOST_UBUS_STATUS_NO_MEMORY;
    }
    if (path)
        ubusd_event_object(obj, true);

    ubusd_msg_start(UBUS_MSG_DATA, msg->seq, msg->peer);
    ubusd_msg_put_u32(UBUS_ATTR_OBJID, obj->id);
    if (new_type)
        ubusd_msg_put_u32(UBUS_ATTR_OBJTYPE, type->id);
    send_built(cl);
    return UBUS_STATUS_OK;
}

static int remove_object(struct ubusd_client *cl, const struct ubusd_msg *msg) {
    if (!msg->attr[UBUS_ATTR_OBJID])
        return UBUS_STATUS_INVALID_ARGUMENT;
    struct ubusd_object *obj = ubusd_object_find(ubusd_attr_u32(msg->attr[UBUS_ATTR_OBJID]));
    if (!obj)
        return UBUS_STATUS_NOT_FOUND;
    if (obj->owner != cl)
        return UBUS_STATUS_PERMISSION_DENIED;

    if (obj->path)
        ubusd_event_object(obj, false);
    uint32_t id = obj->id;
    uint32_t type_id = obj->type ? obj->type->id : 0;
    bool last_of_type = ubusd_object_free(obj);

    ubusd_msg_start(UBUS_MSG_DATA, msg->seq, msg->peer);
    ubusd_msg_put_u32(UBUS_ATTR_OBJID, id);
    if (last_of_type)
        ubusd_msg_put_u32(UBUS_ATTR_OBJTYPE, type_id);
    send_built(cl);
    return UBUS_STATUS_OK;
}

static int by_path(const void *a, const void *b) {
    const struct ubusd_object *oa = *static_cast<struct ubusd_object *const *>(a);
    const struct ubusd_object *ob = *static_cast<struct ubusd_object *const *>(b);
    return strcmp(oa->path, ob->path);
}

static int lookup(struct ubusd_client *cl, const struct ubusd_msg *msg) {
    const char *pattern = nullptr;
    size_t plen = 0;
    bool prefix = false;
    if (msg->attr[UBUS_ATTR_OBJPATH]) {
        pattern = ubusd_attr_str(msg->attr[UBUS_ATTR_OBJPATH]);
        plen = strlen(pattern);
        if (plen == 0)
            return UBUS_STATUS_INVALID_ARGUMENT;
        if (pattern[plen - 1] == '*') {
            prefix = true;
            plen--;
        }
    }

    size_t n = 0, cap = 0;
    struct ubusd_object **found = nullptr;
    struct ubusd_object *obj;
    list_for_each_entry(obj, &ubusd_objects, list) {
        if (!obj->path)
            continue;
        if (pattern &&
            (prefix ? strncmp(obj->path, pattern, plen) != 0 : strcmp(obj->path, pattern) != 0))
            continue;
        if (n == cap) {
            cap = cap ? cap * 2 : 16;
            void *grown = realloc(found, cap * sizeof(struct ubusd_object *));
            if (!grown) {
                free(found);
                return HOST_UBUS_STATUS_NO_MEMORY;
            }
            found = static_cast<struct ubusd_object **>(grown);
        }
        found[n++] = obj;
    }
    if (n > 1)
        qsort(found, n, sizeof(struct ubusd_object *), by_path);

    for (size_t i = 0; i < n; i++) {
        obj = found[i];
        if (!obj->type)
            continue;
        ubusd_msg_start(UBUS_MSG_DATA, msg->seq, msg->peer);
        ubusd_msg_put_string(UBUS_ATTR_OBJPATH, obj->path);
        ubusd_msg_put_u32(UBUS_ATTR_OBJID, obj->id);
        ubusd_msg_put_u32(UBUS_ATTR_OBJTYPE, obj->type->id);
        ubusd_msg_put_raw(UBUS_ATTR_SIGNATURE, obj->type->sig, obj->type->sig_len);
        send_built(cl);
    }
    free(found);
    if (pattern && n == 0)
        return UBUS_STATUS_NOT_FOUND;
    return UBUS_STATUS_OK;
}

static void append_attr(const uint8_t *attr) {
    ubusd_msg_put_attrs(attr, ubusd_pad4(ubusd_attr_len(attr)));
}

/* Returns a status to send back, or -1 when the call went on to its owner,
 * who answers the caller itself. */
static int invoke(struct ubusd_client *cl, const struct ubusd_msg *msg) {
    if (!msg->attr[UBUS_ATTR_OBJID] || !msg->attr[UBUS_ATTR_METHOD])
        return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t id = ubusd_attr_u32(msg->attr[UBUS_ATTR_OBJID]);
    const char *method = ubusd_attr_str(msg->attr[UBUS_ATTR_METHOD]);
    if (id == UBUS_SYSTEM_OBJECT_EVENT)
        return ubusd_event_invoke(cl, method, msg->attr[UBUS_ATTR_DATA]);
    struct ubusd_object *obj = ubusd_object_find(id);
    if (!obj)
        return UBUS_STATUS_NOT_FOUND;

    ubusd_msg_start(UBUS_MSG_INVOKE, msg->seq, cl->id);
    append_attr(msg->attr[UBUS_ATTR_OBJID]);
    append_attr(msg->attr[UBUS_ATTR_METHOD]);
    ubusd_msg_put_string(UBUS_ATTR_USER, cl->user);
    ubusd_msg_put_string(UBUS_ATTR_GROUP, cl->group);
    if (msg->attr[UBUS_ATTR_DATA])
        append_attr(msg->attr[UBUS_ATTR_DATA]);
    size_t len;
    const uint8_t *m = ubusd_msg_finish(&len);
    if (!m)
        return UBUS_STATUS_INVALID_ARGUMENT;
    ubusd_send(obj->owner, m, len);
    return -1;
}

/* An owner's DATA or STATUS for a call goes back to the caller named in its
 * peer field, re-addressed from the object; anything that does not check out
 * is dropped without an answer. */
static void relay_reply(const struct ubusd_client *cl, uint8_t *raw, const struct ubusd_msg *msg) {
    if (!msg->attr[UBUS_ATTR_OBJID])
        return;
    struct ubusd_object *obj = ubusd_object_find(ubusd_attr_u32(msg->attr[UBUS_ATTR_OBJID]));
    if (!obj || obj->owner != cl)
        return;
    if (msg->type == UBUS_MSG_STATUS && !msg->attr[UBUS_ATTR_STATUS])
        return;
    if (msg->type == UBUS_MSG_DATA && !msg->attr[UBUS_ATTR_DATA])
        return;
    struct ubusd_client *caller = ubusd_client_find(msg->peer);
    if (!caller)
        return;
    ubusd_put_be32(raw + 4, obj->id);
    ubusd_send(caller, raw, msg->len);
}

void ubusd_proto_receive(struct ubusd_client *cl, uint8_t *raw, size_t len) {
    struct ubusd_msg msg;
    if (!ubusd_parse_msg(&msg, raw, len))
        return;
    int status;
    switch (msg.type) {
    case UBUS_MSG_PING:
        handle_ping(cl, raw, &msg);
        return;
    case UBUS_MSG_STATUS:
    case UBUS_MSG_DATA:
        relay_reply(cl, raw, &msg);
        return;
    case UBUS_MSG_LOOKUP:
        status = lookup(cl, &msg);
        break;
    case UBUS_MSG_INVOKE:
        status = invoke(cl, &msg);
        break;
    case UBUS_MSG_ADD_OBJECT:
        status = add_object(cl, &msg);
        break;
    case UBUS_MSG_REMOVE_OBJECT:
        status = remove_object(cl, &msg);
        break;
    case UBUS_MSG_SUBSCRIBE:
    case UBUS_MSG_UNSUBSCRIBE:
    case UBUS_MSG_NOTIFY:
        status = UBUS_STATUS_NOT_SUPPORTED;
        break;
    default:
        status = UBUS_STATUS_INVALID_COMMAND;
        break;
    }
    if (status >= 0)
        ubusd_send_status(cl, &msg, status);
}

void ubusd_proto_client_gone(const struct ubusd_client *cl) {
    struct ubusd_object *obj, *next;
    list_for_each_entry_safe(obj, next, &ubusd_objects, list) {
        if (obj->owner != cl)
            continue;
        if (obj->path)
            ubusd_event_object(obj, false);
        ubusd_object_free(obj);
    }
}
