// What the daemon has done since it started, for the read-only bus object
// "stationd" (method "status"). The counts are only ever read back by that
// method: nothing the daemon pushes, probes or replies depends on them.
//
// Counters that step at most once per reconciliation pass are 32-bit (a pass
// every 2 s takes 136 years to reach INT32_MAX); those that outside input
// drives, or that can step hundreds of times in one pass, are 64-bit.
#pragma once

#include "platform.h"
#include <stdint.h>

struct blacklist_counters {
    uint32_t passes;
    // Passes that stopped before marking because the configuration layer did
    // not start or the macfilter package did not load.
    uint32_t config_unavailable;
    uint64_t adds;
    uint64_t deletes;
    // Driver commands that did not end in a normal exit with status 0.
    uint64_t push_failures;
    // Of those, commands whose deadline passed: killed, with their group.
    uint64_t push_timeouts;
    // Lines the latest pass took from the blacklist file, -1 when it did not
    // open (and before the first pass); of those, the lines that gave an
    // address and the lines that are neither an address nor blank.
    int32_t file_lines;
    int32_t file_addresses;
    int32_t file_rejected;
    // Monotonic clock second at which the latest pass began; valid once
    // passes is not 0.
    int64_t last_pass_second;
};

// Why an event went unanswered: the first check it failed, in the order the
// intake and the reply make them.
enum query_ignore_reason : int {
    QUERY_NOT_A_QUERY_DOCUMENT, // no from/msg strings, or msg is not JSON
    QUERY_OTHER_TYPE,
    QUERY_MESH_ID_UNSET, // the local mesh id could not be read
    QUERY_OTHER_MESH,    // mesh_id absent or not the local one
    QUERY_NO_SEQ,
    QUERY_REPEATED_SEQ,
    QUERY_NO_CONTENT,
    QUERY_NO_STATION_FOUND,
    QUERY_SENDER_REFUSED,
    QUERY_REPLY_TOO_LONG,
    QUERY_IGNORE_REASONS
};

struct query_counters {
    uint64_t events;
    // Replies handed to the bus client.
    uint64_t answered;
    uint64_t ignored[QUERY_IGNORE_REASONS];
    // Driver tool commands run for station checks.
    uint64_t probes;
    // Of those, commands whose deadline passed (the station counts as not
    // found on that interface).
    uint64_t probe_timeouts;
    // Checks not run: the query's time for probes was spent, or the
    // interface's probe had been killed earlier in the same query.
    uint64_t probes_skipped;
    // Replies whose bus client was killed at its deadline (not delivered).
    uint64_t reply_timeouts;
};

extern blacklist_counters blacklist_status;
extern query_counters query_status;

// Called by each pass once it has read the blacklist file; file_addresses and
// file_rejected are filled in by the read.
void blacklist_note_pass(int file_lines);
// Called with each driver command's result, as run_shell_command returns it.
void blacklist_note_command(int wait_status);

inline void query_ignored(query_ignore_reason reason) {
    ++query_status.ignored[reason];
}

// Adds what the driver may hold from the daemon to b, as the record holds it:
// the array "pushed" of the first STATUS_PUSHED_MAX addresses (the table in
// creation order, then the earlier run's record not yet taken back), in
// colon form, then "pushed_total" (how many there are), "pushed_truncated"
// (whether the array left some out) and "pushed_from_record" (how many are
// the earlier run's). Returns false when b could not grow.
bool blackmac_put_pushed(blob_buf *b);

// Publishes the object on the connection; returns the library's status.
int status_object_add(ubus_context *ctx);
