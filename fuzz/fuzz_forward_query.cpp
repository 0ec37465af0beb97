// Bus event intake from the message text on: the input is the "msg" JSON
// text of a well-formed "wsplcd_forward" event from a fixed sender. The
// event is delivered twice; what the daemon did each time is checked against
// what the query asks for (forward_sandbox.h).
#include "platform.h"
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "forward_sandbox.h"
#include "query_mutator.h"
#include "terminated_copy.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// Keeps most inputs a query document: one member at a time is given a value
// the intake tells apart (the type, this mesh's id and ones close to it, seq
// texts as %d reads them, content of address lines in every form), removed,
// or given another JSON type; a text that does not parse becomes a query.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 4 == 0) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!query_mutator::mutate(text, random) || text.size() > max_size) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::copy(text.begin(), text.end(), reinterpret_cast<char *>(data));
    return text.size();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    forward_sandbox_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Leaves room for the names and headers inside one attribute length.
    if (size > BLOB_ATTR_LEN_MASK / 2) {
        return 0;
    }
    // The bus carries the text with its terminator; bytes after an embedded
    // NUL stay in the attribute as they would on the wire.
    char *text = terminated_copy(data, size);
    if (text == nullptr) {
        return 0;
    }

    static blob_buf event;
    blob_buf_init(&event, 0);
    blobmsg_add_string(&event, "from", "node-a");
    blobmsg_add_field(&event, BLOBMSG_TYPE_STRING, "msg", text,
                      static_cast<unsigned int>(size) + 1);
    free(text);

    forward_sandbox_run(event.head);
    return 0;
}
