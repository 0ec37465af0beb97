/*
 * Named, typed values on top of blob attributes. A blobmsg attribute has the
 * extended bit set, its id is the type, and its payload starts with a name
 * header (16-bit big-endian length, the name, a NUL, zero padding to 4).
 */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <stdarg.h>
#include "blob.h"
/* clang-format on */

#define BLOBMSG_ALIGN 2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

enum blobmsg_type {
    BLOBMSG_TYPE_UNSPEC,
    BLOBMSG_TYPE_ARRAY,
    BLOBMSG_TYPE_TABLE,
    BLOBMSG_TYPE_STRING,
    BLOBMSG_TYPE_INT64,
    BLOBMSG_TYPE_INT32,
    BLOBMSG_TYPE_INT16,
    BLOBMSG_TYPE_INT8,
#if HOST_GENERATION >= 1806
    BLOBMSG_TYPE_DOUBLE,
#endif
    __BLOBMSG_TYPE_LAST,
    BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
    BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

struct blobmsg_hdr {
    uint16_t namelen;
    uint8_t name[];
} __packed;

struct blobmsg_policy {
    const char *name;
    enum blobmsg_type type;
};

static inline int blobmsg_hdrlen(unsigned int namelen) {
    return (int)BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

#if HOST_GENERATION >= 1907
static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr) {
    uint16_t v;
    memcpy(&v, &hdr->namelen, sizeof(v));
    return be16_to_cpu(v);
}
#endif

static inline void blobmsg_clear_name(struct blob_attr *attr) {
    struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);
    hdr->name[0] = 0;
}

static inline const char *blobmsg_name(const struct blob_attr *attr) {
    const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
    return (const char *)hdr->name;
}

static inline int blobmsg_type(const struct blob_attr *attr) {
    return (int)blob_id(attr);
}

/* The value: past the name header on an extended attribute, the whole payload
 * otherwise. */
static inline void *blobmsg_data(const struct blob_attr *attr) {
    char *data;
    if (!attr)
        return NULL;
    data = (char *)blob_data(attr);
    if (!blob_is_extended(attr))
        return data;
    /* Too short for a name length: no value, rather than a read past the end. */
    if (blob_len(attr) < sizeof(struct blobmsg_hdr))
        return data + blob_len(attr);
    uint16_t namelen;
    memcpy(&namelen, &((const struct blobmsg_hdr *)data)->namelen, sizeof(namelen));
#if HOST_GENERATION < 1806
    return blob_data(attr) + blobmsg_hdrlen(be16_to_cpu(namelen));
#else
    return data + blobmsg_hdrlen(be16_to_cpu(namelen));
#endif
}

/* Value length; 0 when a (malformed) name header claims more than the
 * payload. 15.05 and 18.06 give it as int. */
#if HOST_GENERATION < 1907
static inline int blobmsg_data_len(const struct blob_attr *attr) {
    size_t off;
    if (!attr)
        return 0;
    off = (size_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
    return (int)(off > blob_len(attr) ? 0 : blob_len(attr) - off);
}

static inline int blobmsg_len(const struct blob_attr *attr) {
    return blobmsg_data_len(attr);
}
#else
static inline size_t blobmsg_data_len(const struct blob_attr *attr) {
    size_t off;
    if (!attr)
        return 0;
    off = (size_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
    return off > blob_len(attr) ? 0 : blob_len(attr) - off;
}

static inline size_t blobmsg_len(const struct blob_attr *attr) {
    return blobmsg_data_len(attr);
}
#endif

/* Checks one attribute (name header, type code, value size) before it is
 * read; with name set, an empty name is refused too. */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);
#if HOST_GENERATION >= 1907
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);
#endif
/* Checks every child of a table or array; BLOBMSG_TYPE_UNSPEC accepts any child type.
 * Returns the number of children, or -1. */
int blobmsg_check_array(const struct blob_attr *attr, int type);
bool blobmsg_check_attr_list(const struct blob_attr *attr, int type);

/* Fills tb[i] with the first attribute named policy[i].name of type
 * policy[i].type (UNSPEC: any type) from the run of len bytes at data.
 * Returns 0, -1 on an invalid attribute (parsing stops there) or -EINVAL for
 * an empty run. */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len);
/* Same by position: the n-th attribute of the run goes to tb[n]. */
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len);

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len);
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline int blobmsg_buf_init(struct blob_buf *buf) {
    return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val) {
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val) {
    val = cpu_to_be16(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val) {
    val = cpu_to_be32(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val) {
    val = cpu_to_be64(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

#if HOST_GENERATION >= 1806
static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val) {
    uint64_t bits;
    memcpy(&bits, &val, sizeof(bits));
    bits = cpu_to_be64(bits);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &bits, 8);
}
#endif

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string) {
    return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
                             (unsigned int)strlen(string) + 1);
}

/* Copies a blobmsg attribute (name, type and value) into buf. */
static inline int blobmsg_add_blob(struct blob_buf *buf, struct blob_attr *attr) {
    return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr), blobmsg_data(attr),
                             (unsigned int)blobmsg_data_len(attr));
}

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name) {
    return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name) {
    return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie) {
    blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie) {
    blob_nest_end(buf, cookie);
}

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr) {
    return *(const uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr) {
    return blobmsg_get_u8(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr) {
    uint16_t v;
    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be16_to_cpu(v);
}

static inline uint32_t blobmsg_get_u32(struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr) {
    uint64_t v;
    memcpy(&v, blobmsg_data(attr), sizeof(v));
    return be64_to_cpu(v);
}

#if HOST_GENERATION >= 1806
static inline double blobmsg_get_double(struct blob_attr *attr) {
    uint64_t bits = blobmsg_get_u64(attr);
    double v;
    memcpy(&v, &bits, sizeof(v));
    return v;
}
#endif

static inline char *blobmsg_get_string(struct blob_attr *attr) {
    if (!attr)
        return NULL;
    return (char *)blobmsg_data(attr);
}

/* Walks the value run of the table or array attr (which may be NULL). */
#if HOST_GENERATION < 1806
#define blobmsg_for_each_attr(pos, attr, rem)                                                      \
    for ((rem) = (attr) ? blobmsg_data_len(attr) : 0,                                              \
        (pos) = ((attr) ? blobmsg_data(attr) : NULL);                                              \
         (size_t)(rem) >= sizeof(struct blob_attr) &&                                              \
         blob_raw_len(pos) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (size_t)(rem);      \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))
#else
#define blobmsg_for_each_attr(pos, attr, rem)                                                      \
    for ((rem) = (attr) ? blobmsg_data_len(attr) : 0,                                              \
        (pos) = (struct blob_attr *)((attr) ? blobmsg_data(attr) : NULL);                          \
         (size_t)(rem) >= sizeof(struct blob_attr) &&                                              \
         blob_raw_len(pos) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (size_t)(rem);      \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))
#endif

#if HOST_GENERATION >= 1907
#define __blobmsg_for_each_attr(pos, attr, rem) __blob_for_each_attr(pos, attr, rem)
#endif

#endif
