/*
 * Loads the captured bus messages from the JSON fixture and builds message bytes for tests to
 * compare with them. The fixture is read and parsed on the first call of wire_vectors(), and
 * lookups by name search that cached list. A fixture that cannot be read or parsed gives an empty
 * list, so the failure shows up when a test asks for a vector by name.
 */
#include "vectors.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string read_file(const char *path) {
    std::string text;
    FILE *f = fopen(path, "rb");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

std::vector<uint8_t> unhex(const char *s) {
    std::vector<uint8_t> out;
    // Takes two digits at a time and drops an odd last one: "0a1" gives the single byte 0x0a.
    for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        out.push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
    }
    return out;
}

std::vector<wire_vector> load() {
    std::vector<wire_vector> out;
    std::string text = read_file(STATIOND_FIXTURES_DIR "/ubus-vectors.json");
    cJSON *root = cJSON_Parse(text.c_str());
    if (!root)
        return out;
    const cJSON *item;
    cJSON_ArrayForEach(item, root) {
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(item, "name");
        const cJSON *hexs = cJSON_GetObjectItemCaseSensitive(item, "hex");
        const cJSON *cli = cJSON_GetObjectItemCaseSensitive(item, "cli_argument");
        if (!cJSON_IsString(name) || !cJSON_IsString(hexs))
            continue;
        out.push_back({name->valuestring, unhex(hexs->valuestring),
                       cJSON_IsString(cli) ? cli->valuestring : ""});
    }
    cJSON_Delete(root);
    return out;
}

} // namespace

const std::vector<wire_vector> &wire_vectors() {
    static const std::vector<wire_vector> vectors = load();
    return vectors;
}

const wire_vector &wire_vector_named(const std::string &name) {
    for (const wire_vector &v : wire_vectors())
        if (v.name == name)
            return v;
    // Static, because the caller gets a reference that must outlive this call.
    static const wire_vector none;
    ADD_FAILURE() << "no vector named " << name;
    return none;
}

std::vector<uint8_t> frame_message(uint8_t type, uint16_t seq, uint32_t peer,
                                   const struct blob_buf &buf) {
    size_t len = blob_raw_len(buf.head);
    // The vector starts zero-filled, which leaves out[0], the version, at 0.
    std::vector<uint8_t> out(kMsgHeader + len);
    out[1] = type;
    out[2] = static_cast<uint8_t>(seq >> 8);
    out[3] = static_cast<uint8_t>(seq);
    // Most significant byte first: peer 0x01020304 is shifted by 24, 16, 8 and 0 and stored as 01
    // 02 03 04.
    for (int i = 0; i < 4; i++)
        out[4 + i] = static_cast<uint8_t>(peer >> (24 - 8 * i));
    memcpy(out.data() + kMsgHeader, buf.head, len);
    return out;
}

std::string hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
