// Bus event intake: the input is the DATA payload of a "wsplcd_forward"
// event as the bus delivers it, a run of blobmsg attributes that should hold
// the strings "from" and "msg". What the daemon would have run must be
// probes of canonical addresses and a reply to the event's sender.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "forward_sandbox.h"

namespace {

// The attribute type the bus gives a message's payload.
constexpr uint32_t DATA_ATTR_ID = 7;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    forward_sandbox_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > BLOB_ATTR_LEN_MASK - sizeof(blob_attr)) {
        return 0;
    }
    // Exactly the header and the input, so that any read past the payload
    // leaves the allocation.
    auto *msg = static_cast<blob_attr *>(malloc(sizeof(blob_attr) + size));
    if (msg == nullptr) {
        return 0;
    }
    const uint32_t header = cpu_to_be32((DATA_ATTR_ID << BLOB_ATTR_ID_SHIFT) |
                                        static_cast<uint32_t>(sizeof(blob_attr) + size));
    memcpy(&msg->id_len, &header, sizeof(header));
    if (size > 0) {
        memcpy(msg->data, data, size);
    }
    forward_sandbox_reset_seq();
    forward_sandbox_deliver(msg);
    // The sender as the daemon finds it, for the check of the destination.
    const blobmsg_policy from_policy = {"from", BLOBMSG_TYPE_STRING};
    blob_attr *from = nullptr;
    blobmsg_parse(&from_policy, 1, &from, blob_data(msg), blob_len(msg));
    forward_sandbox_check(from != nullptr ? static_cast<const char *>(blobmsg_data(from))
                                          : nullptr);
    free(msg);
    return 0;
}
