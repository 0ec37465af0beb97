/* Reading and writing the bus's attribute format. */
#include "ubusd.h"

#include <stdlib.h>
#include <string.h>

uint32_t ubusd_get_be32(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

void ubusd_put_be32(void *p, uint32_t v) {
    uint8_t *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

size_t ubusd_pad4(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

size_t ubusd_attr_len(const uint8_t *attr) {
    return ubusd_get_be32(attr) & 0xffffff;
}

static int attr_id(const uint8_t *attr) {
    return static_cast<int>((ubusd_get_be32(attr) >> 24) & 0x7f);
}

static bool attr_extended(const uint8_t *attr) {
    return (ubusd_get_be32(attr) & 0x80000000u) != 0;
}

const uint8_t *ubusd_attr_data(const uint8_t *a) {
    return a + 4;
}

size_t ubusd_attr_data_len(const uint8_t *a) {
    return ubusd_attr_len(a) - 4;
}

uint32_t ubusd_attr_u32(const uint8_t *attr) {
    return ubusd_get_be32(attr + 4);
}

const char *ubusd_attr_str(const uint8_t *attr) {
    return reinterpret_cast<const char *>(attr + 4);
}

enum attr_kind { KIND_NONE, KIND_INT8, KIND_INT32, KIND_STRING, KIND_NESTED };

static constexpr attr_kind msg_attr_kind[UBUS_ATTR_MAX] = {
    KIND_NONE,   KIND_INT32, KIND_STRING, KIND_INT32, KIND_STRING, KIND_INT32,  KIND_NESTED,
    KIND_NESTED, KIND_INT32, KIND_INT8,   KIND_INT8,  KIND_NESTED, KIND_STRING, KIND_STRING,
};

static bool kind_matches(attr_kind kind, const uint8_t *payload, size_t len) {
    switch (kind) {
    case KIND_INT8:
        return len == 1;
    case KIND_INT32:
        return len == 4;
    case KIND_STRING:
        return len >= 1 && payload[len - 1] == 0;
    case KIND_NESTED:
        return true;
    case KIND_NONE:
        break;
    }
    return false;
}

bool ubusd_parse_msg(struct ubusd_msg *msg, const uint8_t *raw, size_t len) {
    memset(msg, 0, sizeof(*msg));
    if (len < UBUSD_HDR_LEN)
        return false;
    msg->raw = raw;
    msg->len = len;
    msg->type = raw[1];
    msg->seq = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
    msg->peer = ubusd_get_be32(raw + 4);

    const uint8_t *pos = raw + UBUSD_HDR_LEN;
    size_t rem = len - UBUSD_HDR_LEN;
    while (rem >= 4) {
        size_t alen = ubusd_attr_len(pos);
        if (alen < 4 || ubusd_pad4(alen) > rem)
            break;
        int id = attr_id(pos);
        if (id < UBUS_ATTR_MAX && kind_matches(msg_attr_kind[id], pos + 4, alen - 4))
            msg->attr[id] = pos;
        pos += ubusd_pad4(alen);
        rem -= ubusd_pad4(alen);
    }
    return true;
}

/* The message under construction. Grows as needed; kept between messages. */
static uint8_t *out_buf;
static size_t out_cap;
static size_t out_len;
static bool out_overflow;

static uint8_t *reserve(size_t n) {
    if (out_overflow)
        return nullptr;
    if (out_len + n > UBUS_MAX_MSGLEN + UBUSD_HDR_LEN) {
        out_overflow = true;
        return nullptr;
    }
    if (out_len + n > out_cap) {
        size_t cap = out_cap ? out_cap : 4096;
        while (cap < out_len + n)
            cap *= 2;
        uint8_t *grown = static_cast<uint8_t *>(realloc(out_buf, cap));
        if (!grown) {
            out_overflow = true;
            return nullptr;
        }
        out_buf = grown;
        out_cap = cap;
    }
    uint8_t *p = out_buf + out_len;
    out_len += n;
    return p;
}

void ubusd_msg_start(uint8_t type, uint16_t seq, uint32_t peer) {
    out_len = 0;
    out_overflow = false;
    uint8_t *h = reserve(UBUSD_HDR_LEN);
    if (!h)
        return;
    h[0] = 0;
    h[1] = type;
    h[2] = static_cast<uint8_t>(seq >> 8);
    h[3] = static_cast<uint8_t>(seq);
    ubusd_put_be32(h + 4, peer);
    ubusd_put_be32(h + 8, 4);
}

void ubusd_msg_put_raw(int id, const void *payload, size_t len) {
    size_t padded = ubusd_pad4(4 + len);
    uint8_t *p = reserve(padded);
    if (!p)
        return;
    ubusd_put_be32(p, static_cast<uint32_t>(id & 0x7f) << 24 | static_cast<uint32_t>(4 + len));
    if (len)
        memcpy(p + 4, payload, len);
    memset(p + 4 + len, 0, padded - 4 - len);
}

void ubusd_msg_put_u32(int id, uint32_t v) {
    uint8_t be[4];
    ubusd_put_be32(be, v);
    ubusd_msg_put_raw(id, be, sizeof(be));
}

void ubusd_msg_put_string(int id, const char *s) {
    ubusd_msg_put_raw(id, s, strlen(s) + 1);
}

void ubusd_msg_put_attrs(const void *attrs, size_t len) {
    uint8_t *p = reserve(len);
    if (p && len)
        memcpy(p, attrs, len);
}

const uint8_t *ubusd_msg_finish(size_t *len) {
    if (out_overflow || out_len - 8 > UBUS_MAX_MSGLEN)
        return nullptr;
    ubusd_put_be32(out_buf + 8, static_cast<uint32_t>(out_len - 8));
    *len = out_len;
    return out_buf;
}

enum {
    BM_UNSPEC,
    BM_ARRAY,
    BM_TABLE,
    BM_STRING,
    BM_INT64,
    BM_INT32,
    BM_INT16,
    BM_INT8,
    BM_DOUBLE,
};

static size_t blobmsg_name_len(const uint8_t *attr) {
    return static_cast<size_t>(attr[4] << 8 | attr[5]);
}

bool ubusd_blobmsg_valid(const uint8_t *attr, size_t room, bool need_name) {
    if (room < 4)
        return false;
    size_t alen = ubusd_attr_len(attr);
    if (alen < 4 || alen > room || !attr_extended(attr))
        return false;
    size_t plen = alen - 4;
    if (plen < 2)
        return false;
    size_t nlen = blobmsg_name_len(attr);
    size_t hlen = ubusd_pad4(nlen + 3);
    if (hlen > plen || attr[6 + nlen] != 0)
        return false;
    if (need_name && nlen == 0)
        return false;
    const uint8_t *value = attr + 4 + hlen;
    size_t vlen = plen - hlen;
    switch (attr_id(attr)) {
    case BM_UNSPEC:
    case BM_ARRAY:
    case BM_TABLE:
        return true;
    case BM_STRING:
        return vlen >= 1 && value[vlen - 1] == 0;
    case BM_INT64:
        return vlen == 8;
    case BM_INT32:
        return vlen == 4;
    case BM_INT16:
        return vlen == 2;
    case BM_INT8:
        return vlen == 1;
    case BM_DOUBLE:
        return vlen >= 8;
    default:
        return false;
    }
}

const uint8_t *ubusd_blobmsg_value(const uint8_t *attr, size_t *len) {
    size_t hlen = ubusd_pad4(blobmsg_name_len(attr) + 3);
    *len = ubusd_attr_len(attr) - 4 - hlen;
    return attr + 4 + hlen;
}

int ubusd_blobmsg_parse(const struct ubusd_policy *policy, int n, const uint8_t **slots,
                        const uint8_t *run, size_t len) {
    for (int i = 0; i < n; i++)
        slots[i] = nullptr;
    if (len == 0)
        return -22;
    const uint8_t *pos = run;
    size_t rem = len;
    while (rem >= 4) {
        size_t alen = ubusd_attr_len(pos);
        if (alen < 4 || ubusd_pad4(alen) > rem)
            break;
        if (attr_extended(pos)) {
            if (!ubusd_blobmsg_valid(pos, rem, false))
                return -1;
            size_t nlen = blobmsg_name_len(pos);
            const char *name = reinterpret_cast<const char *>(pos + 6);
            int type = attr_id(pos);
            for (int i = 0; i < n; i++) {
                if (slots[i] || (policy[i].type != BM_UNSPEC && policy[i].type != type))
                    continue;
                if (strlen(policy[i].name) == nlen && memcmp(policy[i].name, name, nlen) == 0)
                    slots[i] = pos;
            }
        }
        pos += ubusd_pad4(alen);
        rem -= ubusd_pad4(alen);
    }
    return 0;
}
