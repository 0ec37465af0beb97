/* Printing bus values as JSON, in the two forms the client uses: indented
 * with tabs for call replies, compact for events and -S. */
#include "cli.h"
#include <host_generation.h>

#include <inttypes.h>
#include <stdio.h>

namespace {

void separator(std::string &out, bool indent, int depth) {
    if (!indent)
        return;
    out += '\n';
    out.append(static_cast<size_t>(depth), '\t');
}

void put_string(std::string &out, const char *s) {
    out += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        switch (*p) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\b':
            out += "\\b";
            break;
        default:
            if (*p < 0x20) {
                char esc[8];
                snprintf(esc, sizeof(esc), "\\u%04x", *p);
                out += esc;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    out += '"';
}

void put_list(std::string &out, const void *data, size_t len, bool array, bool indent, int depth);

void put_value(std::string &out, struct blob_attr *attr, bool indent, int depth) {
    char num[64];
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_UNSPEC:
        out += "null";
        return;
    case BLOBMSG_TYPE_STRING:
        put_string(out, blobmsg_get_string(attr));
        return;
    case BLOBMSG_TYPE_INT8:
        out += blobmsg_get_u8(attr) ? "true" : "false";
        return;
    case BLOBMSG_TYPE_INT16:
        snprintf(num, sizeof(num), "%d",
                 static_cast<int>(static_cast<int16_t>(blobmsg_get_u16(attr))));
        break;
    case BLOBMSG_TYPE_INT32:
        snprintf(num, sizeof(num), "%d",
                 static_cast<int>(static_cast<int32_t>(blobmsg_get_u32(attr))));
        break;
    case BLOBMSG_TYPE_INT64:
        snprintf(num, sizeof(num), "%" PRId64, static_cast<int64_t>(blobmsg_get_u64(attr)));
        break;
#if HOST_GENERATION >= 1806
    case BLOBMSG_TYPE_DOUBLE:
        snprintf(num, sizeof(num), "%lf", blobmsg_get_double(attr));
        break;
#endif
    case BLOBMSG_TYPE_ARRAY:
    case BLOBMSG_TYPE_TABLE:
        put_list(out, blobmsg_data(attr), blobmsg_data_len(attr),
                 blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY, indent, depth);
        return;
    default:
        out += "null";
        return;
    }
    out += num;
}

void put_list(std::string &out, const void *data, size_t len, bool array, bool indent, int depth) {
    out += array ? '[' : '{';
    separator(out, indent, depth + 1);
    bool first = true;
    struct blob_attr *pos;
    size_t rem = len;
    // cppcheck-suppress cstyleCast ; the cast is in the C header's iteration macro
    __blob_for_each_attr(pos, data, rem) {
        if (!blobmsg_check_attr(pos, false))
            continue;
        if (!first) {
            out += ',';
            separator(out, indent, depth + 1);
        }
        first = false;
        const char *name = blobmsg_name(pos);
        if (!array && name[0]) {
            put_string(out, name);
            out += indent ? ": " : ":";
        }
        put_value(out, pos, indent, depth + 1);
    }
    separator(out, indent, depth);
    out += array ? ']' : '}';
}

const char *type_name(uint32_t type) {
    switch (type) {
    case BLOBMSG_TYPE_INT8:
        return "\"Boolean\"";
    case BLOBMSG_TYPE_INT32:
        return "\"Integer\"";
    case BLOBMSG_TYPE_STRING:
        return "\"String\"";
    case BLOBMSG_TYPE_ARRAY:
        return "\"Array\"";
    case BLOBMSG_TYPE_TABLE:
        return "\"Table\"";
    default:
        return "\"(unknown)\"";
    }
}

} // namespace

std::string cli_format_table(const void *data, size_t len, bool indent) {
    std::string out;
    put_list(out, data, len, false, indent, 0);
    return out;
}

std::string cli_format_signature(const struct blob_attr *method) {
    std::string out = "{";
    bool first = true;
    struct blob_attr *pos;
    size_t rem = blobmsg_data_len(method);
    // cppcheck-suppress cstyleCast ; the cast is in the C header's iteration macro
    __blob_for_each_attr(pos, blobmsg_data(method), rem) {
        if (!blobmsg_check_attr(pos, false))
            continue;
        if (!first)
            out += ',';
        first = false;
        put_string(out, blobmsg_name(pos));
        out += ':';
        if (blobmsg_type(pos) == BLOBMSG_TYPE_INT32)
            out += type_name(blobmsg_get_u32(pos));
        else
            put_value(out, pos, false, 0);
    }
    out += '}';
    return out;
}
