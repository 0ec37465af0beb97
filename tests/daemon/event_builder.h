// Builds "wsplcd_forward" events as the bus delivers them and association
// queries as the forwarding service writes them.
#pragma once

#include "platform.h"
#include <cjson/cJSON.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "meshquery.h"

struct query_members {
    std::optional<std::string> type = std::string("assoc_query");
    std::optional<std::string> mesh_id = std::string("mesh1");
    std::optional<std::string> seq;
    std::optional<std::string> content;
};

inline std::string query_text(const query_members &q) {
    cJSON *root = cJSON_CreateObject();
    const std::pair<const char *, const std::optional<std::string> *> members[] = {
        {"type", &q.type}, {"mesh_id", &q.mesh_id}, {"seq", &q.seq}, {"content", &q.content}};
    for (const auto &[name, value] : members) {
        if (value->has_value()) {
            cJSON_AddStringToObject(root, name, (*value)->c_str());
        }
    }
    char *printed = cJSON_PrintUnformatted(root);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

class forward_event {
  public:
    forward_event() {
        std::memset(&buf_, 0, sizeof(buf_));
        blob_buf_init(&buf_, 0);
    }
    ~forward_event() { blob_buf_free(&buf_); }
    forward_event(const forward_event &) = delete;
    forward_event &operator=(const forward_event &) = delete;

    forward_event &string(const char *name, const std::string &value) {
        blobmsg_add_string(&buf_, name, value.c_str());
        return *this;
    }
    forward_event &number(const char *name, uint32_t value) {
        blobmsg_add_u32(&buf_, name, value);
        return *this;
    }
    void deliver(const char *event_name = "wsplcd_forward") {
        handle_forward_event(nullptr, nullptr, event_name, buf_.head);
    }

  private:
    blob_buf buf_;
};

inline void deliver_query(const query_members &q, const std::string &from = "node-a") {
    forward_event().string("from", from).string("msg", query_text(q)).deliver();
}
