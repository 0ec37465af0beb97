// Bus event intake: the input is the DATA payload of a "wsplcd_forward"
// event as the bus delivers it, a run of blobmsg attributes that should hold
// the strings "from" and "msg". The event is delivered twice; what the
// daemon did each time is checked against what the event asks for
// (forward_sandbox.h).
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
    forward_sandbox_run(msg);
    free(msg);
    return 0;
}
