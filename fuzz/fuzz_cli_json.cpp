// The bus command-line client's JSON-to-bus-values conversion: the input is
// the message text given on its command line.
//
// Checked besides the sanitizers: the text converts exactly when it is a
// JSON object, and then each distinct member becomes one valid named value,
// in order of first appearance, holding the member's last value with its
// type and contents: booleans as int8, null as unspec, strings as they are,
// numbers as an int32, int64 or double of the same value, arrays and objects
// as nested lists of the same shape.
#include <cjson/cJSON.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli.h"
#include "terminated_copy.h"

namespace {

[[noreturn]] void violated(const char *what, const char *text) {
    fprintf(stderr, "cli json harness: %s\n  input: %s\n", what, text);
    abort();
}

const char *input_text;

void check_value(const cJSON *item, blob_attr *attr);

// The distinct members of a JSON object, each with its last value.
std::vector<const cJSON *> distinct_members(const cJSON *object) {
    std::vector<const cJSON *> out;
    for (const cJSON *m = object->child; m != nullptr; m = m->next) {
        bool replaced = false;
        for (const cJSON *&seen : out) {
            if (strcmp(seen->string ? seen->string : "", m->string ? m->string : "") == 0) {
                seen = m;
                replaced = true;
            }
        }
        if (!replaced) {
            out.push_back(m);
        }
    }
    return out;
}

std::vector<blob_attr *> list_values(blob_attr *list) {
    std::vector<blob_attr *> out;
    blob_attr *pos;
    size_t rem = blobmsg_data_len(list);
    __blob_for_each_attr(pos, blobmsg_data(list), rem) {
        out.push_back(pos);
    }
    return out;
}

void check_list(const std::vector<const cJSON *> &items, const std::vector<blob_attr *> &values,
                bool named) {
    if (items.size() != values.size()) {
        violated("a list does not hold one value per member", input_text);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (!blobmsg_check_attr(values[i], false)) {
            violated("a value does not check", input_text);
        }
        const char *want = named && items[i]->string ? items[i]->string : "";
        if (strcmp(blobmsg_name(values[i]), want) != 0) {
            violated("a value's name is not its member's", input_text);
        }
        check_value(items[i], values[i]);
    }
}

void check_value(const cJSON *item, blob_attr *attr) {
    const int type = blobmsg_type(attr);
    if (cJSON_IsBool(item)) {
        if (type != BLOBMSG_TYPE_INT8 || blobmsg_get_u8(attr) != (cJSON_IsTrue(item) ? 1 : 0)) {
            violated("a boolean is not the int8 of its value", input_text);
        }
    } else if (cJSON_IsNull(item)) {
        if (type != BLOBMSG_TYPE_UNSPEC || blobmsg_data_len(attr) != 0) {
            violated("null is not an empty unspec", input_text);
        }
    } else if (cJSON_IsString(item)) {
        if (type != BLOBMSG_TYPE_STRING ||
            strcmp(blobmsg_get_string(attr), item->valuestring) != 0) {
            violated("a string is not itself", input_text);
        }
    } else if (cJSON_IsNumber(item)) {
        double got;
        if (type == BLOBMSG_TYPE_INT32) {
            got = static_cast<int32_t>(blobmsg_get_u32(attr));
        } else if (type == BLOBMSG_TYPE_INT64) {
            got = static_cast<double>(static_cast<int64_t>(blobmsg_get_u64(attr)));
        } else if (type == BLOBMSG_TYPE_DOUBLE) {
            got = blobmsg_get_double(attr);
        } else {
            violated("a number is not a number", input_text);
        }
        // Integers beyond 2^53 are kept exactly, which a double cannot.
        const double want = item->valuedouble;
        const bool same = got == want || (isnan(got) && isnan(want)) ||
                          (type != BLOBMSG_TYPE_DOUBLE && fabs(want) >= 9007199254740992.0);
        if (!same) {
            violated("a number does not keep its value", input_text);
        }
    } else if (cJSON_IsArray(item)) {
        if (type != BLOBMSG_TYPE_ARRAY) {
            violated("an array is not an array", input_text);
        }
        std::vector<const cJSON *> items;
        for (const cJSON *e = item->child; e != nullptr; e = e->next) {
            items.push_back(e);
        }
        check_list(items, list_values(attr), false);
    } else if (cJSON_IsObject(item)) {
        if (type != BLOBMSG_TYPE_TABLE) {
            violated("an object is not a table", input_text);
        }
        check_list(distinct_members(item), list_values(attr), true);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = terminated_copy(data, size);
    if (text == nullptr) {
        return 0;
    }
    input_text = text;
    static blob_buf buf;
    blob_buf_init(&buf, 0);
    const bool converted = cli_json_to_blobmsg(&buf, text);
    cJSON *root = cJSON_Parse(text);
    if (converted != cJSON_IsObject(root)) {
        violated("converted exactly when the text is a JSON object: no", text);
    }
    if (converted) {
        std::vector<blob_attr *> values;
        blob_attr *pos;
        size_t rem = blob_len(buf.head);
        __blob_for_each_attr(pos, blob_data(buf.head), rem) {
            values.push_back(pos);
        }
        check_list(distinct_members(root), values, true);
    }
    cJSON_Delete(root);
    free(text);
    return 0;
}
