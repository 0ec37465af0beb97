/*
 * Binary attributes: a 4-byte big-endian header (bit 31 extended, bits 30..24
 * id, bits 23..0 length including the header) followed by the payload and
 * zero padding to a multiple of 4 that the length leaves out.
 */
#ifndef LIBUBOX_BLOB_H
#define LIBUBOX_BLOB_H

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <stdbool.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <stdio.h>
#include <errno.h>
#include "utils.h"
/* clang-format on */
#include <host_generation.h>

/* 15.05 has no double type, computes with void * in inline functions (GNU
 * C++ warns, except inside a system header) and converts void * implicitly
 * in the iteration macros (an error in the file that expands them). */

#define BLOB_COOKIE 0x01234567

enum {
    BLOB_ATTR_UNSPEC,
    BLOB_ATTR_NESTED,
    BLOB_ATTR_BINARY,
    BLOB_ATTR_STRING,
    BLOB_ATTR_INT8,
    BLOB_ATTR_INT16,
    BLOB_ATTR_INT32,
    BLOB_ATTR_INT64,
#if HOST_GENERATION >= 1806
    BLOB_ATTR_DOUBLE,
#endif
    BLOB_ATTR_LAST
};

#define BLOB_ATTR_ID_MASK 0x7f000000
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffff
#define BLOB_ATTR_ALIGN 4
#define BLOB_ATTR_EXTENDED 0x80000000

struct blob_attr {
    uint32_t id_len;
    char data[];
} __packed;

struct blob_attr_info {
    unsigned int type;
    unsigned int minlen;
    unsigned int maxlen;
    bool (*validate)(const struct blob_attr_info *, struct blob_attr *);
};

struct blob_buf {
    struct blob_attr *head;
    bool (*grow)(struct blob_buf *buf, int minlen);
    int buflen;
    void *buf;
};

static inline void *blob_data(const struct blob_attr *attr) {
    return (void *)attr->data;
}

/* The header is read with memcpy: an attribute need not be aligned in the
 * bytes it is read from. */
static inline unsigned int blob_id(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, &attr->id_len, sizeof(v));
    return (be32_to_cpu(v) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, &attr->id_len, sizeof(v));
    return (be32_to_cpu(v) & BLOB_ATTR_EXTENDED) != 0;
}

/* Length including the header, as written in it; the payload length (a
 * header announcing less than itself has none); the padded length. 15.05 and
 * 18.06 give them as unsigned int. */
#if HOST_GENERATION < 1907
static inline unsigned int blob_raw_len(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, &attr->id_len, sizeof(v));
    return be32_to_cpu(v) & BLOB_ATTR_LEN_MASK;
}

static inline unsigned int blob_len(const struct blob_attr *attr) {
    unsigned int raw = blob_raw_len(attr);
    return raw < sizeof(struct blob_attr) ? 0 : raw - (unsigned int)sizeof(struct blob_attr);
}

static inline unsigned int blob_pad_len(const struct blob_attr *attr) {
    return (blob_raw_len(attr) + BLOB_ATTR_ALIGN - 1) & ~(unsigned int)(BLOB_ATTR_ALIGN - 1);
}
#else
static inline size_t blob_raw_len(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, &attr->id_len, sizeof(v));
    return be32_to_cpu(v) & BLOB_ATTR_LEN_MASK;
}

static inline size_t blob_len(const struct blob_attr *attr) {
    size_t raw = blob_raw_len(attr);
    return raw < sizeof(struct blob_attr) ? 0 : raw - sizeof(struct blob_attr);
}

static inline size_t blob_pad_len(const struct blob_attr *attr) {
    return (blob_raw_len(attr) + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}
#endif

static inline struct blob_attr *blob_next(const struct blob_attr *attr) {
#if HOST_GENERATION < 1806
    return (struct blob_attr *)((void *)attr + blob_pad_len(attr));
#else
    return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
#endif
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr) {
    return *(const uint8_t *)attr->data;
}

static inline uint16_t blob_get_u16(const struct blob_attr *attr) {
    uint16_t v;
    memcpy(&v, blob_data(attr), sizeof(v));
    return be16_to_cpu(v);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, blob_data(attr), sizeof(v));
    return be32_to_cpu(v);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr) {
    uint64_t v;
    memcpy(&v, blob_data(attr), sizeof(v));
    return be64_to_cpu(v);
}

static inline int8_t blob_get_int8(const struct blob_attr *attr) {
    return (int8_t)blob_get_u8(attr);
}

static inline int16_t blob_get_int16(const struct blob_attr *attr) {
    return (int16_t)blob_get_u16(attr);
}

static inline int32_t blob_get_int32(const struct blob_attr *attr) {
    return (int32_t)blob_get_u32(attr);
}

static inline int64_t blob_get_int64(const struct blob_attr *attr) {
    return (int64_t)blob_get_u64(attr);
}

static inline const char *blob_get_string(const struct blob_attr *attr) {
    return attr->data;
}

void blob_set_raw_len(struct blob_attr *attr, unsigned int len);
void blob_fill_pad(struct blob_attr *attr);
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);

int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
bool blob_buf_grow(struct blob_buf *buf, int required);

/* Appends an attribute with room for payload bytes (zeroed) to the open container. */
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
/* Appends bytes that already are whole attributes (e.g. a run copied from a message). */
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len);
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);

bool blob_check_type(const void *ptr, unsigned int len, int type);
/* Fills data[id] with the last valid attribute of each id below max; returns
 * how many slots were filled. */
int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max);
#if HOST_GENERATION >= 2406
struct blob_attr *blob_memdup(const struct blob_attr *attr);
#else
struct blob_attr *blob_memdup(struct blob_attr *attr);
#endif

static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str) {
    return blob_put(buf, id, str, (unsigned int)strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val) {
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val) {
    val = cpu_to_be16(val);
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val) {
    val = cpu_to_be32(val);
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val) {
    val = cpu_to_be64(val);
    return blob_put(buf, id, &val, sizeof(val));
}

#define blob_put_int8 blob_put_u8
#define blob_put_int16 blob_put_u16
#define blob_put_int32 blob_put_u32
#define blob_put_int64 blob_put_u64

/* The walks go on while the attribute at pos may be read out of the rem
 * bytes left in its container: a whole header, a length covering at least
 * the header, and the padded attribute inside the container. */
#define __blob_for_each_attr(pos, attr, rem)                                                       \
    for ((pos) = (struct blob_attr *)(attr);                                                       \
         (size_t)(rem) >= sizeof(struct blob_attr) &&                                              \
         blob_raw_len(pos) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (size_t)(rem);      \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))

/* Walks the children of the container attr (which may be NULL). */
#if HOST_GENERATION < 1806
#define blob_for_each_attr(pos, attr, rem)                                                         \
    for ((rem) = (attr) ? blob_len(attr) : 0, (pos) = ((attr) ? blob_data(attr) : NULL);           \
         (size_t)(rem) >= sizeof(struct blob_attr) &&                                              \
         blob_raw_len(pos) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (size_t)(rem);      \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))
#else
#define blob_for_each_attr(pos, attr, rem)                                                         \
    for ((rem) = (attr) ? blob_len(attr) : 0,                                                      \
        (pos) = (struct blob_attr *)((attr) ? blob_data(attr) : NULL);                             \
         (size_t)(rem) >= sizeof(struct blob_attr) &&                                              \
         blob_raw_len(pos) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (size_t)(rem);      \
         (rem) -= blob_pad_len(pos), (pos) = blob_next(pos))
#endif

#endif
