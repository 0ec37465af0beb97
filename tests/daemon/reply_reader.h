// Reads a reply document back level by level, as the mesh control service and
// the querying node do.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <vector>

struct reply_document {
    bool ok = false;
    std::string failure;
    std::vector<std::string> level1_members, level2_members, level3_members;
    double cmd = 0;
    std::vector<std::string> destination;
    std::string type, mesh_id, seq, content;
};

namespace reply_reader_detail {

inline std::vector<std::string> member_names(const cJSON *object) {
    std::vector<std::string> names;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        names.push_back(item->string != nullptr ? item->string : "");
    }
    return names;
}

inline std::string string_member(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "<not a string>";
}

struct tree {
    cJSON *root;
    explicit tree(const std::string &text) : root(cJSON_Parse(text.c_str())) {}
    ~tree() { cJSON_Delete(root); }
};

} // namespace reply_reader_detail

inline reply_document read_reply(const std::string &level1_text) {
    using namespace reply_reader_detail;
    reply_document doc;
    tree level1(level1_text);
    if (!cJSON_IsObject(level1.root)) {
        doc.failure = "level 1 does not parse";
        return doc;
    }
    doc.level1_members = member_names(level1.root);
    tree level2(string_member(level1.root, "request"));
    if (!cJSON_IsObject(level2.root)) {
        doc.failure = "level 2 does not parse";
        return doc;
    }
    doc.level2_members = member_names(level2.root);
    const cJSON *cmd = cJSON_GetObjectItemCaseSensitive(level2.root, "cmd");
    doc.cmd = cJSON_IsNumber(cmd) ? cmd->valuedouble : -1;
    const cJSON *destination = cJSON_GetObjectItemCaseSensitive(level2.root, "destination");
    if (cJSON_IsArray(destination)) {
        for (const cJSON *item = destination->child; item != nullptr; item = item->next) {
            doc.destination.push_back(cJSON_IsString(item) ? item->valuestring : "<not a string>");
        }
    }
    tree level3(string_member(level2.root, "msg"));
    if (!cJSON_IsObject(level3.root)) {
        doc.failure = "level 3 does not parse";
        return doc;
    }
    doc.level3_members = member_names(level3.root);
    doc.type = string_member(level3.root, "type");
    doc.mesh_id = string_member(level3.root, "mesh_id");
    doc.seq = string_member(level3.root, "seq");
    doc.content = string_member(level3.root, "content");
    doc.ok = true;
    return doc;
}
