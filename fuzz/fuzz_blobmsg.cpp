// Reading blobmsg attributes from outside: the input is a run of attributes
// as it stands in a message's payload. Everything is read the way a careful
// consumer reads it (check first, then take the value), so any read outside
// the input is a fault of the reader, and so is a checked attribute whose
// value does not match its type.
#include "platform.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Deeper nesting than any real message; keeps the harness's own recursion
// off the stack limit.
constexpr int MAX_DEPTH = 64;

enum {
    FIELD_FROM,
    FIELD_MSG,
    FIELD_SEQ,
    FIELD_FLAG,
    FIELD_ID,
    FIELD_PORT,
    FIELD_RATIO,
    FIELD_LIST,
    FIELD_TABLE,
    FIELD_ANY,
    FIELD_COUNT
};

const blobmsg_policy field_policy[FIELD_COUNT] = {
    {"from", BLOBMSG_TYPE_STRING},  {"msg", BLOBMSG_TYPE_STRING}, {"seq", BLOBMSG_TYPE_INT32},
    {"flag", BLOBMSG_TYPE_BOOL},    {"id", BLOBMSG_TYPE_INT64},   {"port", BLOBMSG_TYPE_INT16},
    {"ratio", BLOBMSG_TYPE_DOUBLE}, {"list", BLOBMSG_TYPE_ARRAY}, {"table", BLOBMSG_TYPE_TABLE},
    {"data", BLOBMSG_TYPE_UNSPEC},
};

const blobmsg_policy position_policy[] = {
    {nullptr, BLOBMSG_TYPE_STRING},
    {nullptr, BLOBMSG_TYPE_INT32},
    {nullptr, BLOBMSG_TYPE_UNSPEC},
};

// Plain blob attributes by id, as the bus header fields are read.
const blob_attr_info blob_policy[] = {
    {BLOB_ATTR_UNSPEC, 0, 0, nullptr}, {BLOB_ATTR_NESTED, 0, 0, nullptr},
    {BLOB_ATTR_BINARY, 0, 0, nullptr}, {BLOB_ATTR_STRING, 1, 64, nullptr},
    {BLOB_ATTR_INT8, 0, 0, nullptr},   {BLOB_ATTR_INT16, 0, 0, nullptr},
    {BLOB_ATTR_INT32, 0, 0, nullptr},  {BLOB_ATTR_INT64, 0, 0, nullptr},
    {BLOB_ATTR_DOUBLE, 0, 0, nullptr},
};
constexpr int BLOB_POLICY_COUNT = sizeof(blob_policy) / sizeof(blob_policy[0]);

// Keeps the values read from being optimised away.
volatile uint64_t sink;

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "blobmsg reader: %s\n", what);
    abort();
}

void read_children(const blob_attr *container, int depth);

// attr has passed blobmsg_check_attr.
void read_value(const blob_attr *attr, int depth) {
    const size_t len = blobmsg_data_len(attr);
    auto *any = const_cast<blob_attr *>(attr);
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_STRING:
        if (strnlen(blobmsg_get_string(any), len) >= len) {
            broken("checked string without its terminator");
        }
        sink = sink + strlen(blobmsg_get_string(any));
        break;
    case BLOBMSG_TYPE_INT8:
        sink = sink + blobmsg_get_u8(any) + blobmsg_get_bool(any);
        break;
    case BLOBMSG_TYPE_INT16:
        sink = sink + blobmsg_get_u16(any);
        break;
    case BLOBMSG_TYPE_INT32:
        sink = sink + blobmsg_get_u32(any);
        break;
    case BLOBMSG_TYPE_INT64:
        sink = sink + blobmsg_get_u64(any);
        break;
    case BLOBMSG_TYPE_DOUBLE: {
        const double value = blobmsg_get_double(any);
        sink = sink + (value == value ? 1 : 0);
        break;
    }
    case BLOBMSG_TYPE_ARRAY:
    case BLOBMSG_TYPE_TABLE:
        read_children(attr, depth + 1);
        break;
    default:
        break;
    }
}

void read_children(const blob_attr *container, int depth) {
    if (depth > MAX_DEPTH) {
        return;
    }
    const bool named = blobmsg_type(container) == BLOBMSG_TYPE_TABLE;
    const int checked = blobmsg_check_array(container, BLOBMSG_TYPE_UNSPEC);
    int walked = 0;
    bool all_valid = true;
    const blob_attr *pos;
    size_t rem;
    blobmsg_for_each_attr(pos, container, rem) {
        ++walked;
        if (!blobmsg_check_attr(pos, named)) {
            all_valid = false;
            continue;
        }
        if (named) {
            sink = sink + strlen(blobmsg_name(pos));
        }
        read_value(pos, depth);
    }
    // The check counts the children the walk meets; bytes after them that
    // make no whole attribute (rem left over) are not its concern.
    if (checked >= 0 && (checked != walked || !all_valid)) {
        broken("blobmsg_check_array accepted what the walk rejects");
    }

    if (!named) {
        blob_attr *slots[sizeof(position_policy) / sizeof(position_policy[0])];
        const int n = sizeof(slots) / sizeof(slots[0]);
        blobmsg_parse_array(position_policy, n, slots, blobmsg_data(container),
                            static_cast<unsigned int>(blobmsg_data_len(container)));
        for (int i = 0; i < n; ++i) {
            if (slots[i] != nullptr && !blobmsg_check_attr(slots[i], false)) {
                broken("blobmsg_parse_array handed out an invalid attribute");
            }
        }
    }
}

// A valid named attribute copied through the writer must read back the same.
void check_copy(const blob_attr *attr) {
    static blob_buf copy;
    blob_buf_init(&copy, 0);
    if (blobmsg_add_blob(&copy, const_cast<blob_attr *>(attr)) != 0) {
        return;
    }
    const blob_attr *back = static_cast<const blob_attr *>(blob_data(copy.head));
    const size_t len = blobmsg_data_len(attr);
    if (blobmsg_type(back) != blobmsg_type(attr) ||
        strcmp(blobmsg_name(back), blobmsg_name(attr)) != 0 ||
        static_cast<size_t>(blobmsg_data_len(back)) != len ||
        memcmp(blobmsg_data(back), blobmsg_data(attr), len) != 0) {
        broken("copied attribute reads back differently");
    }
}

void read_fields(blob_attr *payload) {
    blob_attr *fields[FIELD_COUNT];
    blobmsg_parse(field_policy, FIELD_COUNT, fields, blob_data(payload),
                  static_cast<unsigned int>(blob_len(payload)));
    for (int i = 0; i < FIELD_COUNT; ++i) {
        const blob_attr *field = fields[i];
        if (field == nullptr) {
            continue;
        }
        if (!blobmsg_check_attr(field, true)) {
            broken("blobmsg_parse handed out an invalid attribute");
        }
        if (strcmp(blobmsg_name(field), field_policy[i].name) != 0) {
            broken("blobmsg_parse handed out an attribute of another name");
        }
        if (field_policy[i].type != BLOBMSG_TYPE_UNSPEC &&
            blobmsg_type(field) != field_policy[i].type) {
            broken("blobmsg_parse handed out an attribute of another type");
        }
        read_value(field, 0);
    }
}

void read_top_level(blob_attr *payload) {
    blob_attr *pos;
    size_t rem;
    blob_for_each_attr(pos, payload, rem) {
        if (blobmsg_check_attr(pos, true)) {
            read_value(pos, 0);
            check_copy(pos);
        }
    }

    blob_attr *by_id[BLOB_POLICY_COUNT];
    blob_parse(payload, by_id, blob_policy, BLOB_POLICY_COUNT);
    if (by_id[BLOB_ATTR_STRING] != nullptr) {
        const blob_attr *text = by_id[BLOB_ATTR_STRING];
        if (strnlen(blob_get_string(text), blob_len(text)) >= blob_len(text)) {
            broken("blob_parse accepted a string without its terminator");
        }
    }
    if (by_id[BLOB_ATTR_INT32] != nullptr) {
        sink = sink + blob_get_u32(by_id[BLOB_ATTR_INT32]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > BLOB_ATTR_LEN_MASK - sizeof(blob_attr)) {
        return 0;
    }
    // Header and input only, so that ASan sees any read past the run.
    auto *payload = static_cast<blob_attr *>(malloc(sizeof(blob_attr) + size));
    if (payload == nullptr) {
        return 0;
    }
    const uint32_t header = cpu_to_be32(static_cast<uint32_t>(sizeof(blob_attr) + size));
    memcpy(&payload->id_len, &header, sizeof(header));
    if (size > 0) {
        memcpy(payload->data, data, size);
    }
    read_fields(payload);
    read_top_level(payload);
    free(payload);
    return 0;
}
