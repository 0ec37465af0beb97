/* JSON text to bus values. cJSON does the parsing; the number texts are
 * taken from the input itself, since cJSON keeps only a double and cannot
 * tell 1 from 1.0 or hold a 64-bit integer exactly. */
#include "cli.h"
#include <host_generation.h>

#include <cjson/cJSON.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

/* The number tokens of the text in document order, found the way cJSON
 * finds them: outside strings, starting with '-' or a digit. */
std::vector<std::string> number_tokens(const char *text) {
    std::vector<std::string> tokens;
    for (const char *p = text; *p;) {
        if (*p == '"') {
            for (p++; *p && *p != '"'; p++) {
                if (*p == '\\' && p[1])
                    p++;
            }
            if (*p)
                p++;
        } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
            const char *start = p;
            while (*p && strchr("0123456789+-eE.", *p))
                p++;
            tokens.emplace_back(start, static_cast<size_t>(p - start));
        } else {
            p++;
        }
    }
    return tokens;
}

using number_map = std::unordered_map<const cJSON *, std::string>;

void assign_numbers(const cJSON *item, const std::vector<std::string> &tokens, size_t &next,
                    number_map &numbers) {
    for (; item; item = item->next) {
        if (cJSON_IsNumber(item) && next < tokens.size())
            numbers[item] = tokens[next++];
        if (item->child)
            assign_numbers(item->child, tokens, next, numbers);
    }
}

void add_members(struct blob_buf *buf, const cJSON *object, const number_map &numbers);

void add_number(struct blob_buf *buf, const char *name, const cJSON *item,
                const number_map &numbers) {
    auto it = numbers.find(item);
    const std::string text = it != numbers.end() ? it->second : std::string();
    if (text.empty() || text.find_first_of(".eE") != std::string::npos) {
#if HOST_GENERATION >= 1806
        blobmsg_add_double(buf, name, item->valuedouble);
#else
        // No double type on the bus of this generation: the whole part.
        blobmsg_add_u64(buf, name, static_cast<uint64_t>(static_cast<int64_t>(item->valuedouble)));
#endif
        return;
    }
    errno = 0;
    long long v = strtoll(text.c_str(), nullptr, 10); /* clamps out-of-range values */
    if (v >= INT32_MIN && v <= INT32_MAX)
        blobmsg_add_u32(buf, name, static_cast<uint32_t>(static_cast<int32_t>(v)));
    else
        blobmsg_add_u64(buf, name, static_cast<uint64_t>(static_cast<int64_t>(v)));
}

void add_value(struct blob_buf *buf, const char *name, const cJSON *item,
               const number_map &numbers) {
    if (cJSON_IsTrue(item)) {
        blobmsg_add_u8(buf, name, 1);
    } else if (cJSON_IsFalse(item)) {
        blobmsg_add_u8(buf, name, 0);
    } else if (cJSON_IsNull(item)) {
        blobmsg_add_field(buf, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0);
    } else if (cJSON_IsNumber(item)) {
        add_number(buf, name, item, numbers);
    } else if (cJSON_IsString(item)) {
        blobmsg_add_string(buf, name, item->valuestring);
    } else if (cJSON_IsArray(item)) {
        void *c = blobmsg_open_array(buf, name);
        for (const cJSON *e = item->child; e; e = e->next)
            add_value(buf, "", e, numbers);
        blobmsg_close_array(buf, c);
    } else if (cJSON_IsObject(item)) {
        void *c = blobmsg_open_table(buf, name);
        add_members(buf, item, numbers);
        blobmsg_close_table(buf, c);
    }
}

/* A member named more than once stands where it first appears, with the
 * value it was given last. */
void add_members(struct blob_buf *buf, const cJSON *object, const number_map &numbers) {
    for (const cJSON *m = object->child; m; m = m->next) {
        const char *name = m->string ? m->string : "";
        bool seen = false;
        for (const cJSON *p = object->child; p != m; p = p->next) {
            if (strcmp(p->string ? p->string : "", name) == 0) {
                seen = true;
                break;
            }
        }
        if (seen)
            continue;
        const cJSON *value = m;
        for (const cJSON *n = m->next; n; n = n->next) {
            if (strcmp(n->string ? n->string : "", name) == 0)
                value = n;
        }
        add_value(buf, name, value, numbers);
    }
}

} // namespace

bool cli_json_to_blobmsg(struct blob_buf *buf, const char *text) {
    cJSON *root = cJSON_Parse(text);
    if (!root)
        return false;
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    number_map numbers;
    size_t next = 0;
    assign_numbers(root, number_tokens(text), next, numbers);
    add_members(buf, root, numbers);
    cJSON_Delete(root);
    return true;
}
