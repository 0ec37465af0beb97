// Walks the attributes held in a blob attribute's payload, as the platform's
// blob_for_each_attr and blobmsg_for_each_attr do. Those convert void *
// implicitly on the oldest firmware generation, which C++ rejects in the file
// that expands them, so tests and harnesses walk with explicit casts instead.
#pragma once

#include "platform.h"

#define STATIOND_EACH_CHILD(pos, rem, start, len)                                                  \
    for ((rem) = (len), (pos) = static_cast<decltype(pos)>(start);                                 \
         (rem) >= sizeof(blob_attr) && blob_pad_len(pos) <= (rem) &&                               \
         blob_pad_len(pos) >= sizeof(blob_attr);                                                   \
         (rem) -= blob_pad_len(pos), (pos) = static_cast<decltype(pos)>(blob_next(pos)))

// pos: a (const) blob_attr pointer; rem: a size_t.
#define each_blob_child(pos, attr, rem)                                                            \
    STATIOND_EACH_CHILD(pos, rem, (attr) != nullptr ? blob_data(attr) : nullptr,                   \
                        (attr) != nullptr ? static_cast<size_t>(blob_len(attr)) : 0)
#define each_blobmsg_child(pos, attr, rem)                                                         \
    STATIOND_EACH_CHILD(pos, rem, (attr) != nullptr ? blobmsg_data(attr) : nullptr,                \
                        (attr) != nullptr ? static_cast<size_t>(blobmsg_data_len(attr)) : 0)
