// The bus object "stationd": its method "status" answers what the daemon
// believes the driver holds and what became of each query, which is all a
// field engineer can learn of a daemon that logs nothing; "reload" has the
// next pass run at once, for the init script's reload after a change of the
// configuration.
#include "stationd_status.h"

#include <limits.h>
#include <sys/wait.h>
#include <time.h>

#include "blacklist.h"
#include "bus_deadline.h"
#include "command.h"
#include "meshquery.h"
#include "pushed_state.h"
#include "stationd_defs.h"

blacklist_counters blacklist_status = {0, 0, 0, 0, 0, 0, -1, -1, -1, 0};
query_counters query_status = {0, 0, {}, 0, 0, 0, 0};

namespace {

// Member names of query_ignore_reason, in its order.
constexpr const char *ignore_reason_names[QUERY_IGNORE_REASONS] = {
    "not_query_document", "other_type", "mesh_id_unset",    "other_mesh",     "no_seq",
    "repeated_seq",       "no_content", "no_station_found", "sender_refused", "reply_too_long",
};

// A name left out leaves the last entries null.
static_assert(ignore_reason_names[QUERY_IGNORE_REASONS - 1] != nullptr,
              "a name for every ignore reason");

// Reused for every reply; its storage is the library's.
blob_buf status_buf;

int64_t monotonic_second() {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return now.tv_sec;
}

int32_t seconds_since_pass() {
    if (blacklist_status.passes == 0) {
        return -1;
    }
    const int64_t elapsed = monotonic_second() - blacklist_status.last_pass_second;
    return elapsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elapsed);
}

// Each put returns false once the buffer could not grow; a table is only
// closed when it was opened.
bool put_blacklist(blob_buf *b) {
    void *table = blobmsg_open_table(b, "blacklist");
    if (table == nullptr) {
        return false;
    }
    const blacklist_counters &c = blacklist_status;
    const bool complete =
        blackmac_put_pushed(b) && blobmsg_add_u32(b, "passes", c.passes) == 0 &&
        blobmsg_add_u64(b, "adds", c.adds) == 0 && blobmsg_add_u64(b, "deletes", c.deletes) == 0 &&
        blobmsg_add_u64(b, "push_failures", c.push_failures) == 0 &&
        blobmsg_add_u64(b, "push_timeouts", c.push_timeouts) == 0 &&
        blobmsg_add_u64(b, "pushes_left", static_cast<uint64_t>(blackmac_pushes_left())) == 0 &&
        blobmsg_add_u8(b, "record_saved", pushed_state_saved() ? 1 : 0) == 0 &&
        blobmsg_add_u32(b, "record_save_failures", pushed_state_save_failures()) == 0 &&
        blobmsg_add_u32(b, "config_unavailable", c.config_unavailable) == 0 &&
        blobmsg_add_u32(b, "file_lines", static_cast<uint32_t>(c.file_lines)) == 0 &&
        blobmsg_add_u32(b, "file_addresses", static_cast<uint32_t>(c.file_addresses)) == 0 &&
        blobmsg_add_u32(b, "file_rejected", static_cast<uint32_t>(c.file_rejected)) == 0 &&
        blobmsg_add_u32(b, "seconds_since_pass", static_cast<uint32_t>(seconds_since_pass())) == 0;
    blobmsg_close_table(b, table);
    return complete;
}

bool put_ignored(blob_buf *b) {
    void *table = blobmsg_open_table(b, "ignored");
    if (table == nullptr) {
        return false;
    }
    bool complete = true;
    for (int reason = 0; reason < QUERY_IGNORE_REASONS && complete; ++reason) {
        complete =
            blobmsg_add_u64(b, ignore_reason_names[reason], query_status.ignored[reason]) == 0;
    }
    blobmsg_close_table(b, table);
    return complete;
}

bool put_queries(blob_buf *b) {
    void *table = blobmsg_open_table(b, "queries");
    if (table == nullptr) {
        return false;
    }
    const query_counters &c = query_status;
    const bool complete =
        blobmsg_add_u64(b, "events", c.events) == 0 &&
        blobmsg_add_u64(b, "answered", c.answered) == 0 && put_ignored(b) &&
        blobmsg_add_u64(b, "probes", c.probes) == 0 &&
        blobmsg_add_u64(b, "probe_timeouts", c.probe_timeouts) == 0 &&
        blobmsg_add_u64(b, "probes_skipped", c.probes_skipped) == 0 &&
        blobmsg_add_u64(b, "reply_timeouts", c.reply_timeouts) == 0 &&
        blobmsg_add_u32(b, "last_seq", static_cast<uint32_t>(last_taken_query_seq())) == 0;
    blobmsg_close_table(b, table);
    return complete;
}

int handle_status(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *,
                  blob_attr *) {
    // The reply and the library's status after it are sent only once the
    // socket has room, so that the oldest library does not spin on a full one.
    bus_wait_writable(ctx->sock.fd, BUS_STEP_DEADLINE_MS);
    if (blob_buf_init(&status_buf, 0) != 0 || !put_blacklist(&status_buf) ||
        !put_queries(&status_buf)) {
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    ubus_send_reply(ctx, req, status_buf.head);
    return UBUS_STATUS_OK;
}

// Answers at once: the pass runs once the loop is back, so the caller never
// waits on the driver script.
int handle_reload(ubus_context *ctx, ubus_object *, ubus_request_data *, const char *,
                  blob_attr *) {
    bus_wait_writable(ctx->sock.fd, BUS_STEP_DEADLINE_MS);
    blackmac_sync_soon();
    return UBUS_STATUS_OK;
}

// Filled in member by member when added: older firmware's UBUS_METHOD and
// UBUS_OBJECT_TYPE leave members out or name them out of declaration order,
// which C++ rejects, and the members differ between generations.
ubus_method status_methods[2];
ubus_object_type status_type;

void fill_status_type() {
    status_methods[0].name = "status";
    status_methods[0].handler = handle_status;
    status_methods[1].name = "reload";
    status_methods[1].handler = handle_reload;
    status_type.name = "stationd";
    status_type.methods = status_methods;
    status_type.n_methods = sizeof(status_methods) / sizeof(status_methods[0]);
}

// Filled in when added: the record's list or tree node is the library's own
// business, so it is left zero rather than named here.
ubus_object status_object;

} // namespace

void blacklist_note_pass(int file_lines) {
    ++blacklist_status.passes;
    blacklist_status.file_lines = file_lines;
    blacklist_status.last_pass_second = monotonic_second();
}

void blacklist_note_command(int wait_status) {
    if (wait_status == COMMAND_TIMED_OUT) {
        ++blacklist_status.push_timeouts;
    }
    if (wait_status == COMMAND_NOT_STARTED || wait_status == COMMAND_TIMED_OUT ||
        !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        ++blacklist_status.push_failures;
    }
}

int status_object_add(ubus_context *ctx) {
    fill_status_type();
    status_object.name = "stationd";
    status_object.type = &status_type;
    status_object.methods = status_methods;
    status_object.n_methods = sizeof(status_methods) / sizeof(status_methods[0]);
    return ubus_add_object(ctx, &status_object);
}
