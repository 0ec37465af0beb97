// Forwarded query intake: filters "wsplcd_forward" events down to fresh
// association queries for this node's mesh and answers the stations found.
#include "platform.h"
#include <cjson/cJSON.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "blacklist.h"
#include "bus_deadline.h"
#include "cjson_string_item.h"
#include "mac_addr.h"
#include "meshquery.h"
#include "probe.h"
#include "reply.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "uci_api.h"

namespace {

enum { FORWARD_FROM, FORWARD_MSG, FORWARD_POLICY_COUNT };

const blobmsg_policy forward_policy[FORWARD_POLICY_COUNT] = {
    {"from", BLOBMSG_TYPE_STRING},
    {"msg", BLOBMSG_TYPE_STRING},
};

constexpr size_t MESH_ID_BUF_SIZE = 32;
constexpr size_t REPLY_LIST_SIZE = 1024;
constexpr size_t LINE_FIELD_SIZE = 32;

int last_query_seq = -1;
char mesh_id_buf[MESH_ID_BUF_SIZE];
// Writable: handed to the configuration layer on every query.
char mesh_id_option[] = "wireless.5G_sta_bh.ssid";
char reply_list[REPLY_LIST_SIZE];
size_t reply_list_used;

struct json_tree {
    cJSON *root;
    ~json_tree() { cJSON_Delete(root); }
};

// Reads a signed decimal like "%d" does (leading white space, optional sign,
// digits, anything after ignored) but clamps to the int range. No number: 0.
int parse_seq(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    constexpr long long magnitude_cap = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude < magnitude_cap) {
            magnitude = magnitude * 10 + (*text - '0');
        }
    }
    if (magnitude > magnitude_cap) {
        magnitude = magnitude_cap;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

void add_if_present(const char *line, size_t len) {
    // Too long for the line field: skipped whole rather than cut into
    // something that might read as another address.
    if (len >= LINE_FIELD_SIZE) {
        return;
    }
    char field[LINE_FIELD_SIZE];
    memset(field, 0, sizeof(field));
    memcpy(field, line, len);
    mac_addr addr;
    if (mac_from_text(field, &addr) != 0 || !probe_station(&addr)) {
        return;
    }
    const size_t room = REPLY_LIST_SIZE - 1 - reply_list_used;
    const int written = snprintf(reply_list + reply_list_used, room, "%s\n", mac_to_text(&addr));
    if (written > 0) {
        reply_list_used +=
            static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
    }
}

// Only newline-ended lines count, and only the first QUERY_MAX_LINES of them.
void collect_present_stations(const char *content) {
    memset(reply_list, 0, sizeof(reply_list));
    reply_list_used = 0;
    const char *line = content;
    for (int examined = 0; examined < QUERY_MAX_LINES; ++examined) {
        const char *end = strchr(line, '\n');
        if (end == nullptr) {
            break;
        }
        add_if_present(line, static_cast<size_t>(end - line));
        line = end + 1;
    }
}

void handle_query(const char *sender, const char *text) {
    json_tree query{cJSON_Parse(text)};
    if (query.root == nullptr) {
        query_ignored(QUERY_NOT_A_QUERY_DOCUMENT);
        return;
    }
    const char *type = cJSON_GetStringItem(query.root, "type");
    if (type == nullptr || strcmp(type, "assoc_query") != 0) {
        query_ignored(QUERY_OTHER_TYPE);
        return;
    }
    const char *mesh_id = cJSON_GetStringItem(query.root, "mesh_id");
    if (mesh_id == nullptr) {
        query_ignored(QUERY_OTHER_MESH);
        return;
    }
    // An unset mesh id, or one too long to hold whole, matches no query.
    if (uci_api_get_option_lonely(mesh_id_option, mesh_id_buf, MESH_ID_BUF_SIZE - 1) != 0) {
        query_ignored(QUERY_MESH_ID_UNSET);
        return;
    }
    if (strcmp(mesh_id, mesh_id_buf) != 0) {
        query_ignored(QUERY_OTHER_MESH);
        return;
    }
    const char *seq_text = cJSON_GetStringItem(query.root, "seq");
    if (seq_text == nullptr) {
        query_ignored(QUERY_NO_SEQ);
        return;
    }
    const int seq = parse_seq(seq_text);
    if (seq == last_query_seq) {
        query_ignored(QUERY_REPEATED_SEQ);
        return;
    }
    // Taken from here on, whatever the content turns out to be.
    last_query_seq = seq;

    const char *content = cJSON_GetStringItem(query.root, "content");
    if (content == nullptr) {
        query_ignored(QUERY_NO_CONTENT);
        return;
    }
    probe_query_begin();
    collect_present_stations(content);
    probe_query_end();
    if (reply_list[0] == '\0') {
        query_ignored(QUERY_NO_STATION_FOUND);
        return;
    }
    send_assoc_reply(mesh_id_buf, last_query_seq, reply_list, sender);
}

} // namespace

int last_taken_query_seq() {
    return last_query_seq;
}

void handle_forward_event(ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg) {
    ++query_status.events;
    // The pass and the probes run outside programs on deadlines of their own.
    bus_deadline_suspended suspended;
    blackmac_sync_if_overdue();
    if (type == nullptr || msg == nullptr || strcmp(type, "wsplcd_forward") != 0) {
        query_ignored(QUERY_NOT_A_QUERY_DOCUMENT);
        return;
    }
    blob_attr *attrs[FORWARD_POLICY_COUNT] = {nullptr, nullptr};
    blobmsg_parse(forward_policy, FORWARD_POLICY_COUNT, attrs, blob_data(msg), blob_len(msg));
    if (attrs[FORWARD_FROM] == nullptr || attrs[FORWARD_MSG] == nullptr) {
        query_ignored(QUERY_NOT_A_QUERY_DOCUMENT);
        return;
    }
    handle_query(static_cast<const char *>(blobmsg_data(attrs[FORWARD_FROM])),
                 static_cast<const char *>(blobmsg_data(attrs[FORWARD_MSG])));
}
