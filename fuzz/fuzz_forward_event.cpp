// Bus event intake: the input is the DATA payload of a "wsplcd_forward"
// event as the bus delivers it, a run of blobmsg attributes that should hold
// the strings "from" and "msg". The event is delivered twice; what the
// daemon did each time is checked against what the event asks for
// (forward_sandbox.h).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "forward_sandbox.h"
#include "query_mutator.h"

namespace {

// The attribute type the bus gives a message's payload.
constexpr uint32_t DATA_ATTR_ID = 7;

// One blobmsg attribute of the payload: its type, name and value bytes (a
// string's without its terminator).
struct field {
    int type;
    std::string name;
    std::string value;
};

// The payload's well-formed attributes, in order, up to the first that is not.
std::vector<field> read_fields(const uint8_t *data, size_t size) {
    std::vector<field> fields;
    // Aligned for the headers.
    std::vector<uint32_t> words(size / sizeof(uint32_t) + 1);
    memcpy(words.data(), data, size);
    const auto *at = reinterpret_cast<const uint8_t *>(words.data());
    size_t rem = size;
    while (rem >= sizeof(blob_attr)) {
        const auto *attr = reinterpret_cast<const blob_attr *>(at);
        const size_t raw = blob_raw_len(attr);
        if (raw < sizeof(blob_attr) || raw > rem || !blobmsg_check_attr(attr, true)) {
            break;
        }
        const auto *value = static_cast<const char *>(blobmsg_data(attr));
        size_t len = static_cast<size_t>(blobmsg_data_len(attr));
        const int type = blobmsg_type(attr);
        if (type == BLOBMSG_TYPE_STRING && len > 0) {
            --len;
        }
        fields.push_back({type, blobmsg_name(attr), std::string(value, len)});
        const size_t step = std::min(static_cast<size_t>(blob_pad_len(attr)), rem);
        at += step;
        rem -= step;
    }
    return fields;
}

field *find_field(std::vector<field> &fields, const char *name) {
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [name](const field &f) { return f.name == name; });
    return found == fields.end() ? nullptr : &*found;
}

// A sender: the usual one, one of 1 KiB or more, or one with a byte put in:
// a control character, a quote, a backslash or any byte value, so that each
// character the reply must not carry comes up often.
std::string random_sender(std::minstd_rand &random) {
    std::string sender = "node-a";
    char byte = 0;
    switch (random() % 6) {
    case 0:
        return sender;
    case 1:
        return std::string(1000 + random() % 100, 'n');
    case 2:
        byte = '"';
        break;
    case 3:
        byte = '\\';
        break;
    case 4:
        byte = static_cast<char>(1 + random() % 31);
        break;
    default:
        byte = static_cast<char>(1 + random() % 255);
    }
    sender.insert(random() % (sender.size() + 1), 1, byte);
    return sender;
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// Keeps most inputs an event of "from" and "msg" strings around a query
// document: the document is mutated as the query harness mutates it, or its
// bytes by libFuzzer; the sender is replaced; or the event's own structure
// changes (a member dropped, given another type, repeated, moved, or one
// added). An input without the two members first becomes a fresh event.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 5 == 0) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::vector<field> fields = read_fields(data, size);
    if (find_field(fields, "from") == nullptr || find_field(fields, "msg") == nullptr) {
        cJSON *root = query_mutator::new_query(random);
        char *printed = cJSON_PrintUnformatted(root);
        cJSON_Delete(root);
        if (printed == nullptr) {
            return LLVMFuzzerMutate(data, size, max_size);
        }
        fields = {{BLOBMSG_TYPE_STRING, "from", "node-a"}, {BLOBMSG_TYPE_STRING, "msg", printed}};
        cJSON_free(printed);
    }
    field *msg = find_field(fields, "msg");
    field *from = find_field(fields, "from");
    switch (random() % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
        if (msg != nullptr && !query_mutator::mutate(msg->value, random)) {
            return LLVMFuzzerMutate(data, size, max_size);
        }
        break;
    case 4:
        if (msg != nullptr) {
            std::string &text = msg->value;
            if (text.empty()) {
                text = "{";
            }
            const size_t before = text.size();
            text.resize(std::max(before * 2, static_cast<size_t>(64)));
            auto *bytes = reinterpret_cast<uint8_t *>(&text[0]);
            text.resize(LLVMFuzzerMutate(bytes, before, text.size()));
        }
        break;
    case 5:
    case 6:
        if (from != nullptr) {
            from->value = random_sender(random);
        }
        break;
    case 7: {
        // Another type for one of the two, with the value's bytes kept.
        static const int types[] = {BLOBMSG_TYPE_INT32, BLOBMSG_TYPE_TABLE, BLOBMSG_TYPE_ARRAY,
                                    BLOBMSG_TYPE_UNSPEC};
        field *target = random() % 2 == 0 ? msg : from;
        if (target != nullptr) {
            target->type = types[random() % 4];
            if (target->type == BLOBMSG_TYPE_INT32) {
                target->value.resize(4);
            } else if (target->type != BLOBMSG_TYPE_UNSPEC) {
                target->value.clear();
            }
        }
        break;
    }
    case 8: {
        // A member dropped or repeated.
        const size_t at = random() % fields.size();
        if (random() % 2 == 0) {
            fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(random() % fields.size()),
                          fields[at]);
        }
        break;
    }
    default:
        if (random() % 2 == 0) {
            std::swap(fields[random() % fields.size()], fields[random() % fields.size()]);
        } else {
            fields.push_back({BLOBMSG_TYPE_STRING, random() % 2 == 0 ? "seq" : "x", "1"});
        }
    }

    static blob_buf out;
    blob_buf_init(&out, 0);
    for (const field &f : fields) {
        if (f.type == BLOBMSG_TYPE_STRING) {
            blobmsg_add_field(&out, f.type, f.name.c_str(), f.value.c_str(),
                              static_cast<unsigned int>(f.value.size() + 1));
        } else {
            blobmsg_add_field(&out, f.type, f.name.c_str(), f.value.data(),
                              static_cast<unsigned int>(f.value.size()));
        }
    }
    const size_t n = static_cast<size_t>(blob_len(out.head));
    if (n > max_size) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    memcpy(data, blob_data(out.head), n);
    return n;
}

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
