// Walks the attributes held in a blob attribute's payload, as the platform's
// blob_for_each_attr and blobmsg_for_each_attr do. Those convert void *
// implicitly on the oldest firmware generation, which C++ rejects in the file
// that expands them, so tests and harnesses walk with these instead:
//
//   size_t rem;
//   for (blob_attr *c = first_blobmsg_child(attr, &rem); c; c = next_child(c, &rem))
#pragma once

#include "platform.h"

// The attribute at the start of len bytes of payload, or nullptr when no whole
// attribute fits there; *rem is what is left from it on.
inline blob_attr *child_at(const void *data, size_t len, size_t *rem) {
    *rem = len;
    if (data == nullptr || len < sizeof(blob_attr)) {
        return nullptr;
    }
    blob_attr *pos = static_cast<blob_attr *>(const_cast<void *>(data));
    const size_t pad_len = blob_pad_len(pos);
    return pad_len <= len && pad_len >= sizeof(blob_attr) ? pos : nullptr;
}

inline blob_attr *first_blob_child(const blob_attr *attr, size_t *rem) {
    return attr != nullptr ? child_at(blob_data(attr), blob_len(attr), rem)
                           : child_at(nullptr, 0, rem);
}

inline blob_attr *first_blobmsg_child(const blob_attr *attr, size_t *rem) {
    return attr != nullptr ? child_at(blobmsg_data(attr), blobmsg_data_len(attr), rem)
                           : child_at(nullptr, 0, rem);
}

inline blob_attr *next_child(const blob_attr *pos, size_t *rem) {
    const size_t pad_len = blob_pad_len(pos);
    return child_at(blob_next(pos), *rem - pad_len, rem);
}
