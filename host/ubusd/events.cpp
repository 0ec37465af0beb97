/* The event object (id 1): pattern registration, sending, and delivery to
 * every matching handler object. */
#include "ubusd.h"

#include <stdlib.h>
#include <string.h>

enum { BM_TABLE = 2, BM_STRING = 3, BM_INT32 = 5 };

/* Sequence number of deliveries, counted across the whole daemon. */
static uint16_t delivery_seq;

static bool pattern_matches(const struct ubusd_pattern *p, const char *name) {
    if (p->prefix)
        return strncmp(name, p->text, p->len) == 0;
    return strcmp(name, p->text) == 0;
}

static bool object_wants(const struct ubusd_object *obj, const char *name) {
    for (const struct ubusd_pattern *p = obj->patterns; p; p = p->next) {
        if (pattern_matches(p, name))
            return true;
    }
    return false;
}

/* Every handler object receives an event once, however many of its patterns
 * match; the sender's own handlers are left out. */
static void deliver(const struct ubusd_client *sender, const char *name, const uint8_t *run,
                    size_t len) {
    struct ubusd_object *obj;
    list_for_each_entry(obj, &ubusd_objects, list) {
        if (obj->owner == sender || obj->owner->dead || !object_wants(obj, name))
            continue;
        ubusd_msg_start(UBUS_MSG_INVOKE, ++delivery_seq, 0);
        ubusd_msg_put_u32(UBUS_ATTR_OBJID, obj->id);
        ubusd_msg_put_string(UBUS_ATTR_METHOD, name);
        ubusd_msg_put_raw(UBUS_ATTR_DATA, run, len);
        size_t mlen;
        const uint8_t *m = ubusd_msg_finish(&mlen);
        if (m)
            ubusd_send(obj->owner, m, mlen);
    }
}

/* Both methods take two members, neither optional. */
static bool parse_both(const struct ubusd_policy policy[2], const uint8_t *data,
                       const uint8_t *slot[2]) {
    if (!data)
        return false;
    ubusd_blobmsg_parse(policy, 2, slot, ubusd_attr_data(data), ubusd_attr_data_len(data));
    return slot[0] && slot[1];
}

static int register_pattern(const struct ubusd_client *cl, const uint8_t *data) {
    static const struct ubusd_policy policy[] = {{"object", BM_INT32}, {"pattern", BM_STRING}};
    const uint8_t *slot[2];
    if (!parse_both(policy, data, slot))
        return UBUS_STATUS_INVALID_ARGUMENT;

    size_t vlen;
    uint32_t id = ubusd_get_be32(ubusd_blobmsg_value(slot[0], &vlen));
    if (id < UBUS_SYSTEM_OBJECT_MAX)
        return UBUS_STATUS_PERMISSION_DENIED;
    struct ubusd_object *obj = ubusd_object_find(id);
    if (!obj)
        return UBUS_STATUS_NOT_FOUND;
    if (obj->owner != cl)
        return UBUS_STATUS_PERMISSION_DENIED;

    const char *text = reinterpret_cast<const char *>(ubusd_blobmsg_value(slot[1], &vlen));
    size_t len = strlen(text);
    if (len == 0)
        return UBUS_STATUS_PERMISSION_DENIED;
    bool prefix = text[len - 1] == '*';
    if (prefix)
        len--;
    for (const struct ubusd_pattern *p = obj->patterns; p; p = p->next) {
        if (p->prefix == prefix && p->len == len && memcmp(p->text, text, len) == 0)
            return UBUS_STATUS_OK;
    }
    struct ubusd_pattern *p =
        static_cast<struct ubusd_pattern *>(malloc(sizeof(struct ubusd_pattern) + len + 1));
    if (!p)
        return HOST_UBUS_STATUS_NO_MEMORY;
    p->prefix = prefix;
    p->len = len;
    memcpy(p->text, text, len);
    p->text[len] = 0;
    p->next = obj->patterns;
    obj->patterns = p;
    return UBUS_STATUS_OK;
}

static int send_event(struct ubusd_client *cl, const uint8_t *data) {
    static const struct ubusd_policy policy[] = {{"id", BM_STRING}, {"data", BM_TABLE}};
    const uint8_t *slot[2];
    if (!parse_both(policy, data, slot))
        return UBUS_STATUS_INVALID_ARGUMENT;
    size_t len;
    const char *name = reinterpret_cast<const char *>(ubusd_blobmsg_value(slot[0], &len));
    if (strncmp(name, "ubus.", 5) == 0)
        return UBUS_STATUS_PERMISSION_DENIED;
    const uint8_t *run = ubusd_blobmsg_value(slot[1], &len);
    deliver(cl, name, run, len);
    return UBUS_STATUS_OK;
}

int ubusd_event_invoke(struct ubusd_client *cl, const char *method, const uint8_t *data) {
    if (strcmp(method, "register") == 0)
        return register_pattern(cl, data);
    if (strcmp(method, "send") == 0)
        return send_event(cl, data);
    return UBUS_STATUS_INVALID_COMMAND;
}

static uint8_t *put_blobmsg(uint8_t *p, int type, const char *name, const void *value,
                            size_t vlen) {
    size_t nlen = strlen(name);
    size_t hlen = ubusd_pad4(nlen + 3);
    size_t len = 4 + hlen + vlen;
    memset(p, 0, ubusd_pad4(len));
    ubusd_put_be32(p, 0x80000000u | static_cast<uint32_t>(type) << 24 | static_cast<uint32_t>(len));
    p[4] = static_cast<uint8_t>(nlen >> 8);
    p[5] = static_cast<uint8_t>(nlen);
    // The memset above left the name's terminator in place.
    memcpy(p + 6, name, nlen); // NOLINT(bugprone-not-null-terminated-result)
    memcpy(p + 4 + hlen, value, vlen);
    return p + ubusd_pad4(len);
}

void ubusd_event_object(struct ubusd_object *obj, bool added) {
    size_t plen = strlen(obj->path) + 1;
    uint8_t *run = static_cast<uint8_t *>(malloc(32 + ubusd_pad4(plen)));
    if (!run)
        return;
    uint8_t id[4];
    ubusd_put_be32(id, obj->id);
    uint8_t *end = put_blobmsg(run, BM_INT32, "id", id, sizeof(id));
    end = put_blobmsg(end, BM_STRING, "path", obj->path, plen);
    deliver(nullptr, added ? "ubus.object.add" : "ubus.object.remove", run,
            static_cast<size_t>(end - run));
    free(run);
}

void ubusd_event_forget(struct ubusd_object *obj) {
    while (obj->patterns) {
        struct ubusd_pattern *p = obj->patterns;
        obj->patterns = p->next;
        free(p);
    }
}
