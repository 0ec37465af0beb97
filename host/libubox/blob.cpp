// Building and reading plain blob attributes.
extern "C" {
#include <host_generation.h>
#include <libubox/blob.h>
}

#include "nest.h"

#include <errno.h>
#include <stdlib.h>

namespace {

constexpr size_t kHdr = sizeof(struct blob_attr);
constexpr int kInitialSize = 256;

constexpr size_t pad4(size_t n) {
    return (n + BLOB_ATTR_ALIGN - 1) & ~static_cast<size_t>(BLOB_ATTR_ALIGN - 1);
}

void set_header(struct blob_attr *attr, uint32_t host_value) {
    uint32_t be = cpu_to_be32(host_value);
    memcpy(&attr->id_len, &be, sizeof(be));
}

// Doubling keeps the number of reallocations logarithmic in the message size.
bool default_grow(struct blob_buf *buf, int minlen) {
    long want = buf->buflen + static_cast<long>(minlen);
    long next = buf->buflen > 0 ? static_cast<long>(buf->buflen) * 2 : kInitialSize;
    if (next < want)
        next = want;
    if (next > BLOB_ATTR_LEN_MASK)
        next = BLOB_ATTR_LEN_MASK;
    if (next < want)
        return false;
    void *p = realloc(buf->buf, static_cast<size_t>(next));
    if (!p)
        return false;
    buf->buf = p;
    buf->buflen = static_cast<int>(next);
    return true;
}

size_t head_offset(const struct blob_buf *buf) {
    return static_cast<size_t>(reinterpret_cast<const char *>(buf->head) -
                               static_cast<const char *>(buf->buf));
}

// Appends room for total bytes (already padded) after the last child of the
// open container, zeroed, and counts it in the container's length.
char *append_space(struct blob_buf *buf, size_t total) {
    if (!buf->head)
        return nullptr;
    size_t head_off = head_offset(buf);
    size_t head_len = blob_pad_len(buf->head);
    size_t off = head_off + head_len;
    if (head_len + total > BLOB_ATTR_LEN_MASK || off + total > BLOB_ATTR_LEN_MASK)
        return nullptr;
    if (off + total > static_cast<size_t>(buf->buflen) &&
        !blob_buf_grow(buf, static_cast<int>(off + total - static_cast<size_t>(buf->buflen))))
        return nullptr;
    char *p = static_cast<char *>(buf->buf) + off;
    memset(p, 0, total);
    blob_set_raw_len(buf->head, static_cast<unsigned int>(head_len + total));
    return p;
}

} // namespace

// The cookie is an opaque pointer by the nesting API; it carries the parent's
// offset, which stays valid when the buffer moves.
void *ubox_nest_into(struct blob_buf *buf, struct blob_attr *attr) {
    if (!attr)
        return nullptr;
    size_t parent = head_offset(buf);
    buf->head = attr;
    return reinterpret_cast<void *>( // NOLINT(performance-no-int-to-ptr)
        static_cast<uintptr_t>(parent + BLOB_COOKIE));
}

extern "C" {

void blob_set_raw_len(struct blob_attr *attr, unsigned int len) {
    uint32_t keep = ubox_attr_header(attr) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
    set_header(attr, keep | (len & BLOB_ATTR_LEN_MASK));
}

void blob_fill_pad(struct blob_attr *attr) {
    size_t raw = blob_raw_len(attr);
    memset(reinterpret_cast<char *>(attr) + raw, 0, blob_pad_len(attr) - raw);
}

bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2) {
    if (!a1 || !a2)
        return a1 == a2;
    if (blob_raw_len(a1) != blob_raw_len(a2))
        return false;
    return memcmp(a1, a2, blob_raw_len(a1)) == 0;
}

bool blob_buf_grow(struct blob_buf *buf, int required) {
    if (required <= 0)
        return true;
    if (static_cast<long>(buf->buflen) + required > BLOB_ATTR_LEN_MASK)
        return false;
    if (!buf->grow)
        buf->grow = default_grow;
    size_t off = buf->head ? head_offset(buf) : 0;
    bool had_head = buf->head != nullptr;
    if (!buf->grow(buf, required))
        return false;
    if (had_head)
        buf->head = reinterpret_cast<struct blob_attr *>(static_cast<char *>(buf->buf) + off);
    return true;
}

int blob_buf_init(struct blob_buf *buf, int id) {
    if (!buf->grow)
        buf->grow = default_grow;
    buf->head = nullptr;
    if ((!buf->buf || buf->buflen < static_cast<int>(kHdr)) && !blob_buf_grow(buf, kInitialSize))
        return -ENOMEM;
    buf->head = static_cast<struct blob_attr *>(buf->buf);
    set_header(buf->head,
               (static_cast<uint32_t>(id) << BLOB_ATTR_ID_SHIFT & BLOB_ATTR_ID_MASK) | kHdr);
    return 0;
}

void blob_buf_free(struct blob_buf *buf) {
    free(buf->buf);
    buf->buf = nullptr;
    buf->head = nullptr;
    buf->buflen = 0;
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload) {
    if (payload < 0 || static_cast<size_t>(payload) > BLOB_ATTR_LEN_MASK - kHdr)
        return nullptr;
    auto *attr = reinterpret_cast<struct blob_attr *>(
        append_space(buf, pad4(kHdr + static_cast<size_t>(payload))));
    if (!attr)
        return nullptr;
    set_header(attr, (static_cast<uint32_t>(id) << BLOB_ATTR_ID_SHIFT & BLOB_ATTR_ID_MASK) |
                         static_cast<uint32_t>(kHdr + static_cast<size_t>(payload)));
    return attr;
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len) {
    struct blob_attr *attr = blob_new(buf, id, static_cast<int>(len));
    if (attr && len)
        memcpy(attr->data, ptr, len);
    return attr;
}

struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len) {
    if (!len)
        return nullptr;
    char *p = append_space(buf, pad4(len));
    if (p)
        memcpy(p, ptr, len);
    return reinterpret_cast<struct blob_attr *>(p);
}

void *blob_nest_start(struct blob_buf *buf, int id) {
    if (!buf->head)
        return nullptr;
    return ubox_nest_into(buf, blob_new(buf, id, 0));
}

void blob_nest_end(struct blob_buf *buf, void *cookie) {
    if (!cookie || !buf->head)
        return;
    auto *parent = reinterpret_cast<struct blob_attr *>(
        static_cast<char *>(buf->buf) + (reinterpret_cast<uintptr_t>(cookie) - BLOB_COOKIE));
    struct blob_attr *child = buf->head;
    // The nested attribute is the parent's last child, so the parent ends where it ends.
    blob_set_raw_len(parent, static_cast<unsigned int>(reinterpret_cast<char *>(child) -
                                                       reinterpret_cast<char *>(parent)) +
                                 static_cast<unsigned int>(blob_pad_len(child)));
    buf->head = parent;
}

bool blob_check_type(const void *ptr, unsigned int len, int type) {
    const char *data = static_cast<const char *>(ptr);
    switch (type) {
    case BLOB_ATTR_INT8:
        return len == 1;
    case BLOB_ATTR_INT16:
        return len == 2;
    case BLOB_ATTR_INT32:
        return len == 4;
    case BLOB_ATTR_INT64:
        return len == 8;
#if HOST_GENERATION >= 1806
    case BLOB_ATTR_DOUBLE:
        return len >= 8;
#endif
    case BLOB_ATTR_STRING:
        return len >= 1 && data[len - 1] == '\0';
    default:
        return type >= 0 && type < BLOB_ATTR_LAST;
    }
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max) {
    if (max <= 0)
        return 0;
    memset(data, 0, static_cast<size_t>(max) * sizeof(struct blob_attr *));
    if (!attr)
        return 0;
    int found = 0;
    struct blob_attr *pos;
    size_t rem;
    // Over the run itself: blob_for_each_attr's form differs between generations.
    rem = blob_len(attr);
    // cppcheck-suppress cstyleCast ; the cast is in the C header's iteration macro
    __blob_for_each_attr(pos, blob_data(attr), rem) {
        unsigned int id = blob_id(pos);
        auto len = static_cast<unsigned int>(blob_len(pos));
        if (id >= static_cast<unsigned int>(max))
            continue;
        if (info) {
            const struct blob_attr_info *i = &info[id];
            if (i->type < BLOB_ATTR_LAST &&
                !blob_check_type(blob_data(pos), len, static_cast<int>(i->type)))
                continue;
            if (i->minlen && len < i->minlen)
                continue;
            if (i->maxlen && len > i->maxlen)
                continue;
            if (i->validate && !i->validate(i, pos))
                continue;
        }
        if (!data[id])
            found++;
        data[id] = pos;
    }
    return found;
}

#if HOST_GENERATION >= 2406
struct blob_attr *blob_memdup(const struct blob_attr *attr) {
#else
struct blob_attr *blob_memdup(struct blob_attr *attr) {
#endif
    size_t len = blob_pad_len(attr);
    auto *copy = static_cast<struct blob_attr *>(malloc(len));
    if (copy)
        memcpy(copy, attr, len);
    return copy;
}

} // extern "C"
