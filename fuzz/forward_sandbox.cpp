#include "forward_sandbox.h"

#include "platform.h"
#include <cjson/cJSON.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "command_capture.h"
#include "meshquery.h"
#include "stationd_defs.h"

namespace {

std::vector<std::string> probe_commands;
std::vector<std::vector<std::string>> bus_calls;

void make_dir(const char *path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        perror(path);
        exit(1);
    }
}

void write_file(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (file == nullptr || fputs(text, file) < 0 || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
}

[[noreturn]] void violated(const char *what, const std::string &detail) {
    fprintf(stderr, "forward harness: %s\n  %s\n", what, detail.c_str());
    abort();
}

struct probe_form {
    const char *interface;
    const char *result_file;
};
constexpr probe_form probe_forms[] = {
    {"ath00", DEVICES_LIST_2G_PATH},
    {"ath10", DEVICES_LIST_5G_PATH},
    {"ath02", DEVICES_LIST_2G_GUEST_PATH},
};

// The address a probe command asks for, or "" when the command is not of
// the fixed form.
std::string probed_addr(const std::string &command, const char **result_file) {
    for (const probe_form &form : probe_forms) {
        const std::string head = std::string("wlanconfig ") + form.interface + " list | grep ";
        const std::string tail = std::string(" > ") + form.result_file;
        if (command.size() == head.size() + 17 + tail.size() &&
            command.compare(0, head.size(), head) == 0 &&
            command.compare(head.size() + 17, std::string::npos, tail) == 0) {
            std::string addr = command.substr(head.size(), 17);
            if (is_canonical_addr(addr)) {
                *result_file = form.result_file;
                return addr;
            }
        }
    }
    return "";
}

struct json_tree {
    cJSON *root;
    explicit json_tree(const char *text) : root(cJSON_Parse(text)) {}
    ~json_tree() { cJSON_Delete(root); }
    json_tree(const json_tree &) = delete;
    json_tree &operator=(const json_tree &) = delete;
};

int member_count(const cJSON *object) {
    int n = 0;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        ++n;
    }
    return n;
}

const char *string_member(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

void check_document(const std::string &doc, const char *sender,
                    const std::vector<std::string> &probed) {
    json_tree level1(doc.c_str());
    const char *request = nullptr;
    if (!cJSON_IsObject(level1.root) || member_count(level1.root) != 1 ||
        (request = string_member(level1.root, "request")) == nullptr) {
        violated("level 1 is not {\"request\":string}", doc);
    }
    json_tree level2(request);
    const cJSON *cmd = cJSON_GetObjectItemCaseSensitive(level2.root, "cmd");
    const cJSON *destination = cJSON_GetObjectItemCaseSensitive(level2.root, "destination");
    const char *msg = nullptr;
    if (!cJSON_IsObject(level2.root) || member_count(level2.root) != 3 || !cJSON_IsNumber(cmd) ||
        cmd->valuedouble != 20 || (msg = string_member(level2.root, "msg")) == nullptr ||
        !cJSON_IsArray(destination) || cJSON_GetArraySize(destination) != 1 ||
        !cJSON_IsString(destination->child)) {
        violated("level 2 is not {\"cmd\":20,\"msg\":string,\"destination\":[string]}", doc);
    }
    if (sender == nullptr || strcmp(destination->child->valuestring, sender) != 0) {
        violated("the reply is not addressed to the sender", doc);
    }
    json_tree level3(msg);
    const char *type = nullptr;
    const char *mesh_id = nullptr;
    const char *seq = nullptr;
    const char *content = nullptr;
    if (!cJSON_IsObject(level3.root) || member_count(level3.root) != 4 ||
        (type = string_member(level3.root, "type")) == nullptr ||
        (mesh_id = string_member(level3.root, "mesh_id")) == nullptr ||
        (seq = string_member(level3.root, "seq")) == nullptr ||
        (content = string_member(level3.root, "content")) == nullptr) {
        violated("level 3 is not {type,mesh_id,seq,content} of strings", doc);
    }
    if (strcmp(type, "assoc_reply") != 0 || strcmp(mesh_id, FUZZ_MESH_ID) != 0) {
        violated("level 3 is not an assoc_reply for the local mesh", doc);
    }
    char *end = nullptr;
    const long seq_value = strtol(seq, &end, 10);
    char seq_again[16];
    snprintf(seq_again, sizeof(seq_again), "%ld", seq_value);
    if (strcmp(seq_again, seq) != 0) {
        violated("level 3 seq is not a decimal number", doc);
    }
    // One probed address and a newline per line, nothing else.
    const std::string lines = content;
    if (lines.empty()) {
        violated("the reply lists no station", doc);
    }
    for (size_t pos = 0; pos < lines.size(); pos += 18) {
        const std::string addr = lines.substr(pos, 17);
        bool was_probed = false;
        for (const std::string &p : probed) {
            was_probed = was_probed || p == addr;
        }
        if (lines.size() < pos + 18 || lines[pos + 17] != '\n' || !was_probed) {
            violated("the content is not a list of probed stations", doc);
        }
    }
}

// A probe command is recorded and "runs" as it would for a station listed on
// the interface: its result file gets one line.
int take_probe_command(const char *command) {
    probe_commands.emplace_back(command);
    const char *result_file = nullptr;
    if (!probed_addr(command, &result_file).empty()) {
        write_file(result_file, "station listed\n");
    }
    return 0;
}

// The bus client's arguments are kept; it then fails to start.
int take_bus_call(const char *file, char *const argv[]) {
    std::vector<std::string> call;
    call.emplace_back(file);
    for (int i = 0; argv[i] != nullptr; ++i) {
        call.emplace_back(argv[i]);
    }
    bus_calls.push_back(call);
    return COMMAND_NOT_STARTED;
}

} // namespace

void forward_sandbox_init() {
    static_assert(STATIOND_ROOT_LEN > 0, "the harness needs the sandbox build (STATIOND_ROOT=.)");
    make_dir(STATIOND_ROOT "/etc");
    make_dir(STATIOND_ROOT "/etc/config");
    make_dir(STATIOND_ROOT "/tmp");
    write_file(UCI_CONFDIR_PATH "/wireless", "config wifi-iface '5G_sta_bh'\n"
                                             "\toption mode 'sta'\n"
                                             "\toption ssid '" FUZZ_MESH_ID "'\n");
    command_capture_start("wlanconfig ", take_probe_command);
    program_capture_start(take_bus_call);
}

void forward_sandbox_reset_seq() {
    static blob_buf buf;
    blob_buf_init(&buf, 0);
    blobmsg_add_string(&buf, "from", "fuzz-reset");
    blobmsg_add_string(&buf, "msg",
                       "{\"type\":\"assoc_query\",\"mesh_id\":\"" FUZZ_MESH_ID
                       "\",\"seq\":\"1357913579\"}");
    forward_sandbox_deliver(buf.head);
    probe_commands.clear();
    bus_calls.clear();
}

void forward_sandbox_deliver(blob_attr *msg) {
    handle_forward_event(nullptr, nullptr, "wsplcd_forward", msg);
}

void forward_sandbox_check(const char *sender) {
    std::vector<std::string> probed;
    for (const std::string &command : probe_commands) {
        const char *result_file = nullptr;
        const std::string addr = probed_addr(command, &result_file);
        if (addr.empty()) {
            violated("a probe command is not the fixed text around a canonical address", command);
        }
        probed.push_back(addr);
    }
    if (probed.size() > static_cast<size_t>(QUERY_MAX_LINES)) {
        violated("more probes than a query has lines", std::to_string(probed.size()));
    }
    if (bus_calls.size() > 1) {
        violated("more than one reply for one event", std::to_string(bus_calls.size()));
    }
    for (const std::vector<std::string> &call : bus_calls) {
        const std::vector<std::string> fixed = {"ubus",       "ubus",          "-t", "2", "call",
                                                "tarvo_mesh", "tarvo_mesh_cmd"};
        if (call.size() != fixed.size() + 1 ||
            !std::equal(fixed.begin(), fixed.end(), call.begin())) {
            std::string all;
            for (const std::string &arg : call) {
                all += "[" + arg + "] ";
            }
            violated("the bus client call is not the fixed one plus a document", all);
        }
        check_document(call.back(), sender, probed);
    }
}
