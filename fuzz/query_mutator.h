// Mutations of a query document that keep it a query most of the time: one
// member at a time is given a value the intake tells apart (the type, this
// mesh's id and ones close to it, seq texts as %d reads them, content of
// address lines in every form), removed, or given another JSON type. Shared
// by the harnesses that carry the document as text and inside an event.
#pragma once

#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <random>
#include <string>

namespace query_mutator {

// A station address in a random form; its last octet's low three bits say
// where the simulated driver has it, a fourth octet of ee that a probe of it
// hangs (forward_sandbox.h).
inline std::string random_station(std::minstd_rand &random) {
    static const char *const formats[] = {
        "%02x:%02x:%02x:%02x:%02x:%02x", "%02X-%02X-%02X-%02X-%02X-%02X",
        "%02x%02x%02x%02x%02x%02x", " %02x:%02x:%02x:%02x:%02x:%02x"};
    char text[32];
    const unsigned hang = random() % 8 == 0 ? 0xee : 0;
    snprintf(text, sizeof(text), formats[random() % 4], 2, static_cast<unsigned>(random() % 4), 0,
             hang, static_cast<unsigned>(random() % 256), static_cast<unsigned>(random() % 256));
    return text;
}

inline std::string random_content(std::minstd_rand &random) {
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

inline std::string random_seq(std::minstd_rand &random) {
    static const char *const shapes[] = {"%u",  "+%u", "-%u",         " %u",
                                         "%u ", "0%u", "%u999999999", "x%u"};
    char text[32];
    snprintf(text, sizeof(text), shapes[random() % 8], static_cast<unsigned>(random() % 100));
    return text;
}

inline void set_string(cJSON *root, const char *name, const std::string &value) {
    cJSON_DeleteItemFromObjectCaseSensitive(root, name);
    cJSON_AddStringToObject(root, name, value.c_str());
}

// A fresh query for this mesh with random seq and content.
inline cJSON *new_query(std::minstd_rand &random) {
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "type", "assoc_query");
    cJSON_AddStringToObject(root, "mesh_id", "mesh1");
    cJSON_AddStringToObject(root, "seq", random_seq(random).c_str());
    cJSON_AddStringToObject(root, "content", random_content(random).c_str());
    return root;
}

// Replaces text by a mutation of it (a text that is not a JSON object first
// becomes a fresh query). False when the document cannot be printed.
inline bool mutate(std::string &text, std::minstd_rand &random) {
    cJSON *root = cJSON_Parse(text.c_str());
    if (root == nullptr || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = new_query(random);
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
        return false;
    }
    text = printed;
    cJSON_free(printed);
    return true;
}

} // namespace query_mutator
