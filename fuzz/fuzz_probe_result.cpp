// The probe's result files: the input is what the driver tool and grep left
// in them, any bytes. Byte 0 and byte 1 give how many of the following bytes
// go to the ath00 and the ath10 result file, the rest goes to the ath02 one.
// A query for two stations (the first listed twice) from a fixed sender is
// delivered twice, and each station finds the same files.
//
// Checked (forward_sandbox.h): each station is asked on the interfaces in
// order up to the first whose file holds a first line that is not empty, and
// is answered exactly when one does, once per listing; the repeat is not
// answered.
#include "platform.h"
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "forward_sandbox.h"

namespace {

std::string result_bytes[FUZZ_PROBE_INTERFACES];

std::string answer_from_input(int interface_index, const std::string &) {
    return result_bytes[interface_index];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    forward_sandbox_init();
    forward_sandbox_set_driver(answer_from_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const char *bytes = reinterpret_cast<const char *>(data) + 2;
    size_t left = size - 2;
    for (int i = 0; i < FUZZ_PROBE_INTERFACES; ++i) {
        const size_t len = i + 1 < FUZZ_PROBE_INTERFACES && data[i] < left ? data[i] : left;
        result_bytes[i].assign(bytes, len);
        bytes += len;
        left -= len;
    }

    static blob_buf event;
    blob_buf_init(&event, 0);
    blobmsg_add_string(&event, "from", "node-a");
    blobmsg_add_string(&event, "msg",
                       "{\"type\":\"assoc_query\",\"mesh_id\":\"" FUZZ_MESH_ID "\",\"seq\":\"5\","
                       "\"content\":\"02:00:00:00:00:01\\n02-00-00-00-00-02\\n"
                       "02:00:00:00:00:01\\n\"}");
    forward_sandbox_run(event.head);
    return 0;
}
