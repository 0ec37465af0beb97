// Shared by the blob and blobmsg code; not installed.
#pragma once

#include <string.h>

extern "C" {
#include <libubox/blobmsg.h>
}

// An attribute's header word and a name header's length, read with memcpy:
// the bytes need not be aligned.
inline uint32_t ubox_attr_header(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, &attr->id_len, sizeof(v));
    return be32_to_cpu(v);
}

inline uint16_t ubox_name_len(const struct blobmsg_hdr *hdr) {
    uint16_t v;
    memcpy(&v, &hdr->namelen, sizeof(v));
    return be16_to_cpu(v);
}

// Makes attr, just appended to the open container, the container that later
// additions go into, and returns the cookie that closes it again; nullptr
// when attr is.
void *ubox_nest_into(struct blob_buf *buf, struct blob_attr *attr);
