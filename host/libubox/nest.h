// Shared by the blob and blobmsg builders; not installed.
#pragma once

extern "C" {
#include <libubox/blob.h>
}

// Makes attr, just appended to the open container, the container that later
// additions go into, and returns the cookie that closes it again; nullptr
// when attr is.
void *ubox_nest_into(struct blob_buf *buf, struct blob_attr *attr);
