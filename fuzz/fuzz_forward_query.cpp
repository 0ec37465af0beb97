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

#include <cjson/cJSON.h>

#include <algorithm>
#include <random>
#include <string>

#include "forward_sandbox.h"
#include "terminated_copy.h"

namespace {

// A station address in a random form; its last octet's low three bits say
// where the simulated driver has it (forward_sandbox.h).
std::string random_station(std::minstd_rand &random) {
    static const char *const formats[] = {
        "%02x:%02x:%02x:%02x:%02x:%02x", "%02X-%02X-%02X-%02X-%02X-%02X",
        "%02x%02x%02x%02x%02x%02x", " %02x:%02x:%02x:%02x:%02x:%02x"};
    char text[32];
    snprintf(text, sizeof(text), formats[random() % 4], 2, static_cast<unsigned>(random() % 4), 0,
             0, static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256));
    return text;
}

std::string random_content(std::minstd_rand &random) {
    std::string content;
    const unsigned lines = random() % 40;
    for (unsigned i = 0; i < lines; ++i) {
        switch (random() % 8) {
        case 0:
            content += "\n";
            break;
        case 1:
            content += "not an address\n";
            break;
        case 2:
            content += random_station(random) + std::string(random() % 20, ' ') + "\n";
            break;
        default:
            content += random_station(random) + "\n";
        }
    }
    if (random() % 8 == 0) {
        content += random_station(random);
    }
    return content;
}

std::string random_seq(std::minstd_rand &random) {
    static const char *const shapes[] = {"%u",  "+%u", "-%u",         " %u",
                                         "%u ", "0%u", "%u999999999", "x%u"};
    char text[32];
    snprintf(text, sizeof(text), shapes[random() % 8], static_cast<unsigned>(random() % 100));
    return text;
}

void set_string(cJSON *root, const char *name, const std::string &value) {
    cJSON_DeleteItemFromObjectCaseSensitive(root, name);
    cJSON_AddStringToObject(root, name, value.c_str());
}

} // namespace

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
    const std::string text(reinterpret_cast<const char *>(data), size);
    cJSON *root = cJSON_Parse(text.c_str());
    if (root == nullptr || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "type", "assoc_query");
        cJSON_AddStringToObject(root, "mesh_id", "mesh1");
        cJSON_AddStringToObject(root, "seq", random_seq(random).c_str());
        cJSON_AddStringToObject(root, "content", random_content(random).c_str());
    }
    static const char *const members[] = {"type", "mesh_id", "seq", "content"};
    const char *member = members[random() % 4];
    switch (random() % 6) {
    case 0:
        cJSON_DeleteItemFromObjectCaseSensitive(root, member);
        break;
    case 1:
        cJSON_DeleteItemFromObjectCaseSensitive(root, member);
        cJSON_AddNumberToObject(root, member, static_cast<double>(random() % 100));
        break;
    default:
        if (member == members[0]) {
            static const char *const types[] = {"assoc_query", "assoc_reply", "assoc_query ", ""};
            set_string(root, member, types[random() % 4]);
        } else if (member == members[1]) {
            static const char *const ids[] = {"mesh1",  "mesh1", "mesh2",   "mesh",
                                              "mesh11", "MESH1", "mesh1\n", ""};
            set_string(root, member, ids[random() % 8]);
        } else if (member == members[2]) {
            set_string(root, member, random_seq(random));
        } else {
            set_string(root, member, random_content(random));
        }
    }
    char *printed = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (printed == nullptr) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    const size_t n = strlen(printed);
    if (n > max_size) {
        cJSON_free(printed);
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::copy(printed, printed + n, reinterpret_cast<char *>(data));
    cJSON_free(printed);
    return n;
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
