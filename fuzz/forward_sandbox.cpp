#include "forward_sandbox.h"

#include "platform.h"
#include <cjson/cJSON.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "command.h"
#include "command_capture.h"
#include "mac_addr.h"
#include "meshquery.h"
#include "sandbox_files.h"
#include "stationd_defs.h"
#include "stationd_status.h"

namespace {

// Taken before every input; no seed uses it.
constexpr int RESET_SEQ = 1357913579;

std::vector<std::string> probe_commands;
std::vector<std::vector<std::string>> bus_calls;
driver_answer_fn driver_answer = driver_answer_from_address;

[[noreturn]] void violated(const char *what, const std::string &detail) {
    fprintf(stderr, "forward harness: %s\n  %s\n", what, detail.c_str());
    abort();
}

struct probe_form {
    const char *interface;
    const char *result_file;
};
constexpr probe_form probe_forms[FUZZ_PROBE_INTERFACES] = {
    {"ath00", DEVICES_LIST_2G_PATH},
    {"ath10", DEVICES_LIST_5G_PATH},
    {"ath02", DEVICES_LIST_2G_GUEST_PATH},
};

std::string probe_command(int interface_index, const std::string &addr) {
    const probe_form &form = probe_forms[interface_index];
    return std::string("wlanconfig ") + form.interface + " list | grep " + addr + " > " +
           form.result_file;
}

// The interface a probe command asks and its address, or -1 when the command
// is not of the fixed form.
int probed_interface(const std::string &command, std::string *addr) {
    for (int i = 0; i < FUZZ_PROBE_INTERFACES; ++i) {
        const std::string head =
            std::string("wlanconfig ") + probe_forms[i].interface + " list | grep ";
        const std::string tail = std::string(" > ") + probe_forms[i].result_file;
        if (command.size() == head.size() + MAC_TEXT_LEN + tail.size() &&
            command.compare(0, head.size(), head) == 0 &&
            command.compare(head.size() + MAC_TEXT_LEN, std::string::npos, tail) == 0) {
            *addr = command.substr(head.size(), MAC_TEXT_LEN);
            if (is_canonical_addr(*addr)) {
                return i;
            }
        }
    }
    return -1;
}

// What the daemon reads as "the station is listed": a first line that is not
// empty, i.e. a first byte that is there and is not NUL.
bool lists_station(const std::string &result) {
    return !result.empty() && result[0] != '\0';
}

std::string addr_text(const mac_addr &addr) {
    char text[MAC_TEXT_LEN + 1];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", addr.octet[0], addr.octet[1],
             addr.octet[2], addr.octet[3], addr.octet[4], addr.octet[5]);
    return text;
}

// A station whose fourth octet is ee hangs the driver tool of one interface
// (its fifth octet modulo 3 says which) until the probe's deadline.
bool probe_hangs(int interface_index, const std::string &addr) {
    return addr.compare(9, 2, "ee") == 0 &&
           static_cast<int>(strtoul(addr.c_str() + 12, nullptr, 16) % 3) == interface_index;
}

// A probe runs as the shell would run it: the redirection leaves in the
// result file exactly what the driver tool and grep wrote. One that hangs
// has written its answer all the same before it is killed, which must not
// count as a find.
int take_shell_command(const char *command) {
    std::string addr;
    const int interface_index = probed_interface(command, &addr);
    if (interface_index < 0) {
        violated("a shell command that is not the fixed probe text around a canonical address",
                 command);
    }
    probe_commands.emplace_back(command);
    write_file(probe_forms[interface_index].result_file, driver_answer(interface_index, addr));
    return probe_hangs(interface_index, addr) ? COMMAND_TIMED_OUT : 0;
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

struct json_tree {
    cJSON *root;
    explicit json_tree(const char *text) : root(text != nullptr ? cJSON_Parse(text) : nullptr) {}
    ~json_tree() { cJSON_Delete(root); }
    json_tree(const json_tree &) = delete;
    json_tree &operator=(const json_tree &) = delete;
};

int member_count(const cJSON *object) {
    int n = 0;
    if (object == nullptr) {
        return 0;
    }
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        ++n;
    }
    return n;
}

const char *string_member(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A signed decimal read as "%d" reads one (white space, a sign, digits,
// anything after ignored), held to the int range; no number is 0.
int seq_value(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = std::min(magnitude * 10 + (*text - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::min(value, static_cast<long long>(INT_MAX)));
}

bool sender_is_plain(const char *sender) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(sender); *c != 0; ++c) {
        if (*c == '"' || *c == '\\' || *c < 0x20) {
            return false;
        }
    }
    return true;
}

// What one delivery must do, worked out from the event alone.
struct expectation {
    // The reason it goes unanswered, or QUERY_IGNORE_REASONS when answered.
    int reason = QUERY_IGNORE_REASONS;
    // A sender this long may leave no room for the reply: then either.
    bool may_be_too_long = false;
    bool takes_seq = false;
    int seq = 0;
    std::vector<std::string> probes;
    uint64_t timeouts = 0;
    std::string found;
};

// Lines ended by a newline, the first QUERY_MAX_LINES of them; a line too
// long for the daemon's line field (32 bytes with the terminator) is skipped.
// An interface whose probe timed out is not asked again in the query.
void walk_content(const char *content, expectation *e) {
    constexpr size_t line_field = 32;
    bool held[FUZZ_PROBE_INTERFACES] = {false, false, false};
    const char *line = content;
    for (int examined = 0; examined < QUERY_MAX_LINES; ++examined) {
        const char *end = strchr(line, '\n');
        if (end == nullptr) {
            break;
        }
        const std::string text(line, static_cast<size_t>(end - line));
        line = end + 1;
        mac_addr addr;
        if (text.size() >= line_field || mac_from_text(text.c_str(), &addr) != 0) {
            continue;
        }
        const std::string canonical = addr_text(addr);
        for (int i = 0; i < FUZZ_PROBE_INTERFACES; ++i) {
            if (held[i]) {
                continue;
            }
            e->probes.push_back(probe_command(i, canonical));
            if (probe_hangs(i, canonical)) {
                held[i] = true;
                ++e->timeouts;
                continue;
            }
            if (lists_station(driver_answer(i, canonical))) {
                e->found += canonical + "\n";
                break;
            }
        }
    }
}

expectation expect(const char *sender, const char *msg, int last_seq) {
    expectation e;
    json_tree query(msg);
    if (sender == nullptr || query.root == nullptr) {
        e.reason = QUERY_NOT_A_QUERY_DOCUMENT;
        return e;
    }
    const char *type = string_member(query.root, "type");
    const char *mesh_id = string_member(query.root, "mesh_id");
    const char *seq = string_member(query.root, "seq");
    const char *content = string_member(query.root, "content");
    if (type == nullptr || strcmp(type, "assoc_query") != 0) {
        e.reason = QUERY_OTHER_TYPE;
    } else if (mesh_id == nullptr || strcmp(mesh_id, FUZZ_MESH_ID) != 0) {
        e.reason = QUERY_OTHER_MESH;
    } else if (seq == nullptr) {
        e.reason = QUERY_NO_SEQ;
    } else if (seq_value(seq) == last_seq) {
        e.reason = QUERY_REPEATED_SEQ;
    } else {
        e.takes_seq = true;
        e.seq = seq_value(seq);
        if (content == nullptr) {
            e.reason = QUERY_NO_CONTENT;
        } else {
            walk_content(content, &e);
            if (e.found.empty()) {
                e.reason = QUERY_NO_STATION_FOUND;
            } else if (!sender_is_plain(sender)) {
                e.reason = QUERY_SENDER_REFUSED;
            } else {
                // The document without the sender stays under 1 KiB.
                e.may_be_too_long = strlen(sender) >= 1024;
            }
        }
    }
    return e;
}

std::string listing(const std::vector<std::string> &items) {
    std::string all;
    for (const std::string &item : items) {
        all += "[" + item + "] ";
    }
    return all;
}

// The reply's document: three levels, addressed to the sender, for the local
// mesh, with the expected seq and exactly the expected stations.
void check_document(const std::string &doc, const char *sender, const expectation &e) {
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
    if (seq != std::to_string(e.seq)) {
        violated("level 3 seq is not the query's seq as a decimal number", doc);
    }
    if (content != e.found) {
        violated("the content is not the found stations, once per line, in line order",
                 doc + "\n  expected content: " + e.found);
    }
}

uint64_t ignored_total(const query_counters &c) {
    return std::accumulate(std::begin(c.ignored), std::end(c.ignored), uint64_t{0});
}

void deliver(blob_attr *msg) {
    handle_forward_event(nullptr, nullptr, "wsplcd_forward", msg);
}

// One delivery of the event, checked against e.
void deliver_and_check(blob_attr *msg, const char *sender, const expectation &e,
                       const char *which) {
    probe_commands.clear();
    bus_calls.clear();
    const int seq_before = last_taken_query_seq();
    const query_counters before = query_status;
    deliver(msg);
    const query_counters &after = query_status;
    const std::string context =
        std::string(which) + " delivery, probes: " + listing(probe_commands);

    if (probe_commands != e.probes) {
        violated("the probes are not each listed address asked on ath00, ath10, ath02 in turn up "
                 "to the first that lists it",
                 context + "\n  expected: " + listing(e.probes));
    }
    if (last_taken_query_seq() != (e.takes_seq ? e.seq : seq_before)) {
        violated("the last taken seq is not what the query leaves", context);
    }
    if (after.events != before.events + 1 ||
        after.answered + ignored_total(after) != before.answered + ignored_total(before) + 1) {
        violated("the counters do not add up: one event, answered or ignored once", context);
    }
    if (after.probes - before.probes != probe_commands.size()) {
        violated("the probe counter is not the number of probes run", context);
    }
    if (after.probe_timeouts - before.probe_timeouts != e.timeouts) {
        violated("the time-out counter is not the number of probes that timed out", context);
    }
    if (after.answered - before.answered != bus_calls.size() || bus_calls.size() > 1) {
        violated("the answered counter is not the one reply handed to the bus client", context);
    }
    const bool answered = bus_calls.size() == 1;
    const bool as_expected =
        e.reason == QUERY_IGNORE_REASONS
            ? answered || (e.may_be_too_long && after.ignored[QUERY_REPLY_TOO_LONG] ==
                                                    before.ignored[QUERY_REPLY_TOO_LONG] + 1)
            : !answered && after.ignored[e.reason] == before.ignored[e.reason] + 1;
    if (!as_expected) {
        violated("the event was not answered, or counted as ignored, as it asks",
                 context + "\n  expected reason " + std::to_string(e.reason) +
                     (answered ? " but it was answered" : ""));
    }
    if (!answered) {
        return;
    }
    const std::vector<std::string> fixed = {"ubus",       "ubus",          "-t", "2", "call",
                                            "tarvo_mesh", "tarvo_mesh_cmd"};
    const std::vector<std::string> &call = bus_calls[0];
    if (call.size() != fixed.size() + 1 || !std::equal(fixed.begin(), fixed.end(), call.begin())) {
        violated("the bus client call is not the fixed one plus a document", listing(call));
    }
    check_document(call.back(), sender, e);
}

} // namespace

std::string driver_answer_from_address(int interface_index, const std::string &addr) {
    const unsigned long last_octet = strtoul(addr.c_str() + addr.size() - 2, nullptr, 16);
    if ((last_octet >> interface_index & 1) == 0) {
        return "";
    }
    return addr + " 1 2 54M -40 0 0 0 ESs\n";
}

void forward_sandbox_init() {
    make_sandbox_dirs();
    write_file(UCI_CONFDIR_PATH "/wireless", "config wifi-iface '5G_sta_bh'\n"
                                             "\toption mode 'sta'\n"
                                             "\toption ssid '" FUZZ_MESH_ID "'\n");
    command_capture_start("", take_shell_command);
    program_capture_start(take_bus_call);
}

void forward_sandbox_set_driver(driver_answer_fn answer) {
    driver_answer = answer;
}

void forward_sandbox_run(blob_attr *msg) {
    static blob_buf reset;
    blob_buf_init(&reset, 0);
    blobmsg_add_string(&reset, "from", "fuzz-reset");
    blobmsg_add_string(&reset, "msg",
                       "{\"type\":\"assoc_query\",\"mesh_id\":\"" FUZZ_MESH_ID
                       "\",\"seq\":\"1357913579\"}");
    deliver(reset.head);
    if (last_taken_query_seq() != RESET_SEQ) {
        violated("the reset query's seq was not taken", std::to_string(last_taken_query_seq()));
    }

    // The sender and the query text as the daemon finds them.
    const blobmsg_policy policy[2] = {{"from", BLOBMSG_TYPE_STRING}, {"msg", BLOBMSG_TYPE_STRING}};
    blob_attr *attrs[2] = {nullptr, nullptr};
    blobmsg_parse(policy, 2, attrs, blob_data(msg), blob_len(msg));
    const char *sender =
        attrs[0] != nullptr ? static_cast<const char *>(blobmsg_data(attrs[0])) : nullptr;
    const char *text =
        attrs[1] != nullptr ? static_cast<const char *>(blobmsg_data(attrs[1])) : nullptr;
    if (sender == nullptr || text == nullptr) {
        sender = nullptr;
        text = nullptr;
    }

    const expectation first = expect(sender, text, RESET_SEQ);
    deliver_and_check(msg, sender, first, "first");
    // The same event again: whatever the first did, the second is never
    // answered; a query that took its seq is now a repeat.
    const expectation second = expect(sender, text, last_taken_query_seq());
    if (second.reason == QUERY_IGNORE_REASONS ||
        (first.takes_seq && second.reason != QUERY_REPEATED_SEQ)) {
        violated("the harness expects an answer to a repeated event", text != nullptr ? text : "");
    }
    deliver_and_check(msg, sender, second, "second");
}
