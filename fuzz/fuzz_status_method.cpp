// The status method: the input is the argument message of a call to
// "stationd" "status", any bytes, as the bus hands them to the daemon. The
// daemon's status object is published on a client connection whose other
// end is this harness, which plays the bus daemon: it delivers the call and
// reads what the client writes back. Before the first input a pass pushes
// two addresses and a few events are handled, so that every counter has
// something in it.
//
// Checked: each call gets one data message and then a status of 0; the
// data is the same table whatever the arguments (the method takes none),
// equal to the answer to a call without arguments but for the seconds since
// the pass; its counters are what the daemon counted, its "pushed" addresses
// are in the lowercase colon form and its events add up to answered plus the
// sum of every ignored reason.
#include <errno.h>
#include <fcntl.h>
#include <libubus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "blacklist.h"
#include "blob_children.h"
#include "bus_bytes.h"
#include "command.h"
#include "command_capture.h"
#include "meshquery.h"
#include "sandbox_files.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "ubus_internal.h"

namespace {

constexpr uint32_t STATUS_OBJECT_ID = 0x1000;
constexpr uint32_t STATUS_TYPE_ID = 0x1001;
constexpr uint32_t CALLER_ID = 0x4000;
constexpr uint16_t CALL_SEQ = 0x77;

ubus_context ctx;
int bus_fd = -1;
std::string reference;

[[noreturn]] void violated(const char *what, const std::string &detail) {
    fprintf(stderr, "status method harness: %s\n  %s\n", what, detail.c_str());
    abort();
}

// Driver commands are taken as done; a probe on ath00 finds FOUND_STATION.
#define FOUND_STATION "02:00:00:00:00:09"

int take_shell_command(const char *command) {
    const std::string text = command;
    const std::string probe = "wlanconfig ath00 list | grep " FOUND_STATION " ";
    if (text.compare(0, probe.size(), probe) == 0) {
        write_file(DEVICES_LIST_2G_PATH, "station\n");
    } else if (text.compare(0, strlen(WIFI_SCRIPT_PATH " "), WIFI_SCRIPT_PATH " ") != 0 &&
               text.compare(0, strlen("wlanconfig "), "wlanconfig ") != 0) {
        violated("a command of no expected form", text);
    }
    return 0;
}

int take_bus_call(const char *, char *const[]) {
    return COMMAND_NOT_STARTED;
}

void deliver_query(const char *msg, const std::string &sender = "node-a") {
    static blob_buf event;
    blob_buf_init(&event, 0);
    blobmsg_add_string(&event, "from", sender.c_str());
    blobmsg_add_string(&event, "msg", msg);
    handle_forward_event(nullptr, nullptr, "wsplcd_forward", event.head);
}

// One event for each way a query can end, so that every counter holds
// something the answer must show.
void deliver_every_kind_of_event() {
#define QUERY_HEAD "{\"type\":\"assoc_query\",\"mesh_id\":\"mesh1\""
#define FOUND ",\"content\":\"" FOUND_STATION "\\n\"}"
    deliver_query(QUERY_HEAD ",\"seq\":\"1\"" FOUND);
    deliver_query(QUERY_HEAD ",\"seq\":\"1\"" FOUND);
    deliver_query(QUERY_HEAD ",\"seq\":\"2\"}");
    deliver_query(QUERY_HEAD ",\"seq\":\"3\",\"content\":\"02:00:00:00:00:08\\n\"}");
    deliver_query(QUERY_HEAD ",\"seq\":\"4\"" FOUND, "node\"a");
    deliver_query(QUERY_HEAD ",\"seq\":\"5\"" FOUND, std::string(2040, 'n'));
    deliver_query(QUERY_HEAD "}");
    deliver_query("{\"type\":\"assoc_query\",\"mesh_id\":\"mesh2\",\"seq\":\"6\"}");
    deliver_query("{\"type\":\"assoc_reply\"}");
    deliver_query("not json");
    handle_forward_event(nullptr, nullptr, "other_event", nullptr);
#undef FOUND
#undef QUERY_HEAD
    // Without the wireless package the local mesh id is unset.
    if (rename(UCI_CONFDIR_PATH "/wireless", UCI_CONFDIR_PATH "/wireless.away") != 0) {
        perror("wireless");
        exit(1);
    }
    deliver_query("{\"type\":\"assoc_query\",\"mesh_id\":\"mesh1\",\"seq\":\"7\"}");
    if (rename(UCI_CONFDIR_PATH "/wireless.away", UCI_CONFDIR_PATH "/wireless") != 0) {
        perror("wireless");
        exit(1);
    }
    for (int reason = 0; reason < QUERY_IGNORE_REASONS; ++reason) {
        if (query_status.ignored[reason] == 0) {
            violated("the set-up left an ignore reason at 0", std::to_string(reason));
        }
    }
}

// Everything the client has written so far.
std::vector<uint8_t> drain() {
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    for (ssize_t n; (n = recv(bus_fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0;) {
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void send_to_client(const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(bus_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            violated("the client's socket took no more", std::to_string(done));
        }
        done += static_cast<size_t>(n);
    }
}

// Integers in a message are only 4-byte aligned.
uint64_t u64_at(const void *data) {
    uint64_t v;
    memcpy(&v, data, sizeof(v));
    return be64_to_cpu(v);
}

uint32_t u32_at(const void *data) {
    uint32_t v;
    memcpy(&v, data, sizeof(v));
    return be32_to_cpu(v);
}

// A blobmsg value as text, nested values included, leaving out the one
// member that follows the clock.
void render(const blob_attr *attr, std::string *out) {
    const char *name = blobmsg_name(attr);
    if (strcmp(name, "seconds_since_pass") == 0) {
        return;
    }
    *out += std::string(name) + "=";
    const void *data = blobmsg_data(attr);
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_TABLE:
    case BLOBMSG_TYPE_ARRAY: {
        *out += blobmsg_type(attr) == BLOBMSG_TYPE_TABLE ? "{" : "[";
        const blob_attr *child;
        size_t rem;
        for (child = first_blobmsg_child(attr, &rem); child != nullptr;
             child = next_child(child, &rem)) {
            render(child, out);
        }
        *out += "}";
        break;
    }
    case BLOBMSG_TYPE_STRING:
        *out += "'" + std::string(static_cast<const char *>(data)) + "'";
        break;
    case BLOBMSG_TYPE_INT64:
        *out += std::to_string(u64_at(data));
        break;
    case BLOBMSG_TYPE_INT32:
        *out += std::to_string(static_cast<int32_t>(u32_at(data)));
        break;
    default:
        *out += "?" + std::to_string(blobmsg_type(attr));
    }
    *out += ",";
}

const blob_attr *member(const blob_attr *table, const char *name) {
    const blob_attr *child;
    size_t rem;
    for (child = first_blobmsg_child(table, &rem); child != nullptr;
         child = next_child(child, &rem)) {
        if (strcmp(blobmsg_name(child), name) == 0) {
            return child;
        }
    }
    return nullptr;
}

uint64_t count_of(const blob_attr *attr) {
    if (attr == nullptr) {
        return 0;
    }
    if (blobmsg_type(attr) == BLOBMSG_TYPE_INT64) {
        return u64_at(blobmsg_data(attr));
    }
    return u32_at(blobmsg_data(attr));
}

// The answer's table: every member valid, pushed addresses canonical, the
// query counters adding up. Returns it as text.
std::string check_answer(blob_attr *data_attr) {
    // The DATA attribute of the reply holds the table's members.
    const blob_attr *member_attr;
    size_t rem;
    std::string text;
    for (member_attr = first_blob_child(data_attr, &rem); member_attr != nullptr;
         member_attr = next_child(member_attr, &rem)) {
        if (!blobmsg_check_attr(member_attr, true)) {
            violated("the answer holds an invalid value", text);
        }
    }
    const blob_attr *blacklist = nullptr;
    const blob_attr *queries = nullptr;
    for (member_attr = first_blob_child(data_attr, &rem); member_attr != nullptr;
         member_attr = next_child(member_attr, &rem)) {
        render(member_attr, &text);
        if (strcmp(blobmsg_name(member_attr), "blacklist") == 0) {
            blacklist = member_attr;
        } else if (strcmp(blobmsg_name(member_attr), "queries") == 0) {
            queries = member_attr;
        }
    }
    const blob_attr *pushed = blacklist != nullptr ? member(blacklist, "pushed") : nullptr;
    const blob_attr *ignored = queries != nullptr ? member(queries, "ignored") : nullptr;
    if (pushed == nullptr || blobmsg_type(pushed) != BLOBMSG_TYPE_ARRAY || ignored == nullptr ||
        blobmsg_type(ignored) != BLOBMSG_TYPE_TABLE) {
        violated("the answer lacks blacklist.pushed or queries.ignored", text);
    }
    const blob_attr *addr;
    for (addr = first_blobmsg_child(pushed, &rem); addr != nullptr; addr = next_child(addr, &rem)) {
        if (blobmsg_type(addr) != BLOBMSG_TYPE_STRING ||
            !is_canonical_addr(static_cast<const char *>(blobmsg_data(addr)))) {
            violated("a pushed address is not in the lowercase colon form", text);
        }
    }
    uint64_t ignored_sum = 0;
    const blob_attr *reason;
    for (reason = first_blobmsg_child(ignored, &rem); reason != nullptr;
         reason = next_child(reason, &rem)) {
        ignored_sum += count_of(reason);
    }
    if (count_of(member(queries, "events")) !=
        count_of(member(queries, "answered")) + ignored_sum) {
        violated("queries.events is not answered plus the ignored reasons", text);
    }
    // What the daemon has counted, every reason included.
    const uint64_t counted_ignored = std::accumulate(std::begin(query_status.ignored),
                                                     std::end(query_status.ignored), uint64_t{0});
    if (count_of(member(queries, "events")) != query_status.events ||
        count_of(member(queries, "answered")) != query_status.answered ||
        count_of(member(queries, "probes")) != query_status.probes ||
        ignored_sum != counted_ignored ||
        count_of(member(blacklist, "passes")) != blacklist_status.passes ||
        count_of(member(blacklist, "adds")) != blacklist_status.adds ||
        count_of(member(blacklist, "deletes")) != blacklist_status.deletes) {
        violated("the answer is not what the daemon has counted", text);
    }
    return text;
}

// Calls the method with args as its argument message; returns the answer as
// text after the checks.
std::string call_status(const std::string &args) {
    std::vector<uint8_t> call;
    bus_bytes::put_msg(call, UBUS_MSG_INVOKE, CALL_SEQ, CALLER_ID,
                       bus_bytes::u32(UBUS_ATTR_OBJID, STATUS_OBJECT_ID) +
                           bus_bytes::attr(UBUS_ATTR_METHOD, std::string("status") + '\0') +
                           bus_bytes::attr(UBUS_ATTR_DATA, args));
    send_to_client(call);
    ubus_handle_data(&ctx.sock, ULOOP_READ);
    if (ctx.sock.eof) {
        violated("the client dropped the connection", std::to_string(args.size()));
    }
    const std::vector<uint8_t> reply = drain();
    if (!bus_bytes::well_framed(reply, true)) {
        violated("the client wrote a malformed message", std::to_string(reply.size()));
    }
    // One DATA message, then STATUS 0, both for the call.
    std::vector<const uint8_t *> msgs;
    for (size_t pos = 0; pos < reply.size();
         pos += 8 + (bus_bytes::get_be32(&reply[pos + 8]) & 0xffffff)) {
        msgs.push_back(&reply[pos]);
    }
    const auto is_answer = [](const uint8_t *m, uint8_t type) {
        return m[1] == type && (m[2] << 8 | m[3]) == CALL_SEQ &&
               bus_bytes::get_be32(m + 4) == CALLER_ID;
    };
    if (msgs.size() != 2 || !is_answer(msgs[0], UBUS_MSG_DATA) ||
        !is_answer(msgs[1], UBUS_MSG_STATUS)) {
        violated("the call was not answered by one data message and a status",
                 std::to_string(msgs.size()));
    }
    auto *status_container = reinterpret_cast<blob_attr *>(const_cast<uint8_t *>(msgs[1] + 8));
    blob_attr *attrs[UBUS_ATTR_MAX];
    ubus_parse_attrs(status_container, attrs);
    if (attrs[UBUS_ATTR_STATUS] == nullptr || blob_get_u32(attrs[UBUS_ATTR_STATUS]) != 0) {
        violated("the call's status is not 0", "");
    }
    auto *data_container = reinterpret_cast<blob_attr *>(const_cast<uint8_t *>(msgs[0] + 8));
    ubus_parse_attrs(data_container, attrs);
    if (attrs[UBUS_ATTR_DATA] == nullptr) {
        violated("the data message carries no data", "");
    }
    return check_answer(attrs[UBUS_ATTR_DATA]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_sandbox_dirs();
    write_file(UCI_CONFDIR_PATH "/wireless", "config wifi-iface '5G_sta_bh'\n"
                                             "\toption ssid 'mesh1'\n");
    write_file(UCI_CONFDIR_PATH "/macfilter", "config acl 'black'\n"
                                              "\tlist mac '02:00:00:00:00:01'\n"
                                              "\tlist mac '02-00-00-00-00-02'\n");
    unlink(BLACKLIST_FILE_PATH);
    unlink(PUSHED_STATE_PATH);
    command_capture_start("", take_shell_command);
    program_capture_start(take_bus_call);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    blackmac_sync(&sync_timer);
    deliver_every_kind_of_event();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 ||
        fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        perror("socketpair");
        exit(1);
    }
    bus_fd = fds[1];
    // The bus daemon's answers to the object's publication (request seq 1).
    std::vector<uint8_t> answers;
    bus_bytes::put_msg(answers, UBUS_MSG_DATA, 1, 0,
                       bus_bytes::u32(UBUS_ATTR_OBJID, STATUS_OBJECT_ID) +
                           bus_bytes::u32(UBUS_ATTR_OBJTYPE, STATUS_TYPE_ID));
    bus_bytes::put_msg(answers, UBUS_MSG_STATUS, 1, 0, bus_bytes::u32(UBUS_ATTR_STATUS, 0));
    send_to_client(answers);
    memset(&ctx, 0, sizeof(ctx));
    INIT_LIST_HEAD(&ctx.requests);
    INIT_LIST_HEAD(&ctx.pending);
    ctx.sock.fd = fds[0];
    ctx.sock.cb = ubus_handle_data;
    ctx.pending_timer.cb = ubus_process_pending_msg;
    ctx.connection_lost = [](ubus_context *) {};
    ctx.local_id = 0x3000;
    if (!ubus_ctx_state_attach(&ctx)) {
        violated("no room for the connection's state", "");
    }
    if (status_object_add(&ctx) != 0) {
        violated("the status object was not published", "");
    }
    drain();
    reference = call_status("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A call the bus itself would carry.
    if (size > 65536) {
        return 0;
    }
    const std::string answer = call_status(std::string(reinterpret_cast<const char *>(data), size));
    if (answer != reference) {
        violated("the answer depends on the arguments",
                 answer + "\n  without arguments: " + reference);
    }
    return 0;
}
