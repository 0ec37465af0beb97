// The reconciliation pass: keeps the driver's blacklist equal to the union of
// the configured list and the blacklist file, pushing only the differences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "blacklist.h"
#include "command.h"
#include "configured_list.h"
#include "pushed_state.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "table.h"

mac_addr dynamic_blackmac[BLACKMAC_FILE_SLOTS];
uloop_timeout sync_timer;

namespace {

#define ADDMAC_COMMAND WIFI_SCRIPT_PATH " config_acl black addmac_sec %s"
#define DELMAC_COMMAND WIFI_SCRIPT_PATH " config_acl black delmac_sec %s"

constexpr size_t LINE_BUF_SIZE = 100;
constexpr size_t COMMAND_BUF_SIZE = 100 + STATIOND_ROOT_LEN;
// Formatting takes one byte less than the buffer; "%s" gives way to the address.
static_assert(sizeof(ADDMAC_COMMAND) - 2 + MAC_TEXT_LEN < COMMAND_BUF_SIZE - 1, "add fits");
static_assert(sizeof(DELMAC_COMMAND) - 2 + MAC_TEXT_LEN < COMMAND_BUF_SIZE - 1, "delete fits");

char line_buf[LINE_BUF_SIZE];
char command_buf[COMMAND_BUF_SIZE];

// Returns the number of lines taken, or -1 when the file did not open (the
// slots then keep what the last readable file gave, but this pass uses none of
// them). Anything but a regular file counts as not opening: a FIFO there would
// otherwise hold the daemon up for good. Lines of 98 characters or more come
// in pieces, each taken as a line of its own.
int read_blacklist_file() {
    file_guard in{open_regular_file(BLACKLIST_FILE_PATH, 0)};
    if (in.file == nullptr) {
        return -1;
    }
    memset(dynamic_blackmac, 0, sizeof(dynamic_blackmac));
    memset(line_buf, 0, sizeof(line_buf));
    int count = 0;
    while (fgets(line_buf, sizeof(line_buf) - 1, in.file) != nullptr) {
        if (count == BLACKMAC_FILE_SLOTS) {
            break;
        }
        mac_addr addr;
        if (mac_from_text(line_buf, &addr) == 0) {
            dynamic_blackmac[count] = addr;
        }
        memset(line_buf, 0, sizeof(line_buf));
        ++count;
        if (feof(in.file) || ferror(in.file)) {
            break;
        }
    }
    return count;
}

// The pass gives the driver at most this long: once a command has been
// killed, or the time is spent, it starts no more, and what it has not pushed
// waits for the next pass. However many pushes are due, a pass holds the loop
// about one driver deadline at most.
constexpr int PASS_PUSH_BUDGET_MS = DRIVER_SCRIPT_DEADLINE_MS;

int64_t pass_until_ms;
int64_t longest_push_ms;
bool pass_stopped;
// Adds, deletes and the earlier run's deletes the latest pass left undone.
int64_t pushes_left;

int64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A killed command is known not to have finished, and one that could not
// start did nothing: neither is recorded as made, and the pass stops. A
// command that ran to its end counts as made whatever its status; the status
// only counts as a failure. count is the adds or the deletes counter.
__attribute__((format(printf, 1, 0))) push_result
push_command(const char *format, const mac_addr *addr, uint64_t *count) {
    if (pass_stopped) {
        return push_result::not_started;
    }
    // A push is not started where it would likely be cut short: a healthy
    // driver takes about as long for every command.
    const int64_t started = monotonic_ms();
    const int64_t left = pass_until_ms - started;
    if (left <= 0 || left < 2 * longest_push_ms) {
        pass_stopped = true;
        return push_result::not_started;
    }
    const int deadline =
        left < DRIVER_SCRIPT_DEADLINE_MS ? static_cast<int>(left) : DRIVER_SCRIPT_DEADLINE_MS;
    snprintf(command_buf, sizeof(command_buf) - 1, format, mac_to_text(addr));
    const int status = run_shell_command(command_buf, deadline);
    const int64_t took = monotonic_ms() - started;
    longest_push_ms = took > longest_push_ms ? took : longest_push_ms;
    // Once the daemon has been told to end nothing more starts, and nothing
    // is counted.
    if (status == COMMAND_NOT_STARTED && uloop_cancelled) {
        pass_stopped = true;
        return push_result::not_started;
    }
    ++*count;
    blacklist_note_command(status);
    if (status == COMMAND_NOT_STARTED || status == COMMAND_TIMED_OUT) {
        pass_stopped = true;
        return status == COMMAND_TIMED_OUT ? push_result::killed : push_result::not_started;
    }
    return push_result::made;
}

push_result push_delete(const mac_addr *addr) {
    return push_command(DELMAC_COMMAND, addr, &blacklist_status.deletes);
}

// Confirms an address the table holds; a new one joins the table at its end,
// due, and is pushed later in the pass, once the record names it.
void confirm_or_push(const mac_addr *addr) {
    blackmac_entry *entry = blackmac_find(addr);
    if (entry != nullptr) {
        entry->stale = 0;
        return;
    }
    // A failed allocation pushes nothing; the address comes up again next pass.
    entry = blackmac_add(addr);
    if (entry != nullptr) {
        entry->push = PUSH_DUE;
        pushed_state_changed();
    }
}

// The record is saved before any add, so that a daemon killed during one
// leaves the address to the next run to take back should it leave the
// sources meanwhile. A save that fails does not hold the add back (the
// driver's list matters more than the record); the record stays dirty and is
// saved again at the end of this pass and every later one until it works.
void push_add(blackmac_entry *entry) {
    if (pushed_state_dirty()) {
        pushed_state_save();
    }
    const push_result result = push_command(ADDMAC_COMMAND, &entry->addr, &blacklist_status.adds);
    if (result == push_result::not_started) {
        return;
    }
    entry->push = result == push_result::made ? PUSH_MADE : PUSH_RETRY;
}

// A stale entry leaves the table once its delete was made. One never given
// to the driver simply leaves; one whose delete was killed stays, to be
// deleted again (or, back in a source, added again) at a later pass.
void push_entry_delete(blackmac_entry *entry) {
    if (entry->push != PUSH_DUE) {
        const mac_addr gone = entry->addr;
        const push_result result = push_delete(&gone);
        if (result == push_result::not_started) {
            return;
        }
        if (result == push_result::killed) {
            entry->push = PUSH_RETRY;
            return;
        }
    }
    blackmac_remove(entry);
    pushed_state_changed();
}

// One walk over the table: with retry false every entry not yet tried (due
// adds, then deletes of what left the sources), with retry true those whose
// latest command was killed, each added or deleted as its sources say.
void push_table(bool retry) {
    list_head *node;
    list_head *next;
    if (!retry) {
        list_for_each(node, &blackmac_all) {
            blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
            if (entry->stale == 0 && entry->push == PUSH_DUE) {
                push_add(entry);
            }
        }
    }
    list_for_each_safe(node, next, &blackmac_all) {
        blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        if ((entry->push == PUSH_RETRY) != retry) {
            continue;
        }
        if (entry->stale != 0) {
            push_entry_delete(entry);
        } else if (retry) {
            push_add(entry);
        }
    }
}

int64_t count_left() {
    int64_t left = pushed_state_unretired();
    list_head *node;
    list_for_each(node, &blackmac_all) {
        const blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        left += entry->stale != 0 || entry->push != PUSH_MADE ? 1 : 0;
    }
    return left;
}

bool is_all_zero(const mac_addr &addr) {
    return std::none_of(addr.octet, addr.octet + 6, [](uint8_t octet) { return octet != 0; });
}

void reconcile() {
    const int file_lines = read_blacklist_file();
    blacklist_note_pass(file_lines);

    // Without the configuration nothing is known to have left, so the table
    // and the driver are left as they are until a later pass can read it.
    if (!configured_list_refresh()) {
        ++blacklist_status.config_unavailable;
        return;
    }
    configured_list_guard release;

    // Set, not counted up: an entry a stopped pass left stale stays so.
    list_head *node;
    list_for_each(node, &blackmac_all) {
        list_entry(node, blackmac_entry, all_node)->stale = 1;
    }

    configured_list_visit(confirm_or_push);

    for (int slot = 0; slot < file_lines; ++slot) {
        if (!is_all_zero(dynamic_blackmac[slot])) {
            confirm_or_push(&dynamic_blackmac[slot]);
        }
    }

    pass_until_ms = monotonic_ms() + PASS_PUSH_BUDGET_MS;
    longest_push_ms = 0;
    pass_stopped = false;
    // Adds in the order the addresses joined, deletes in the order they were
    // created, then what an earlier run of the daemon pushed and no source
    // holds now; last, what was killed before, in the same order.
    push_table(false);
    pushed_state_retire(false, push_delete);
    push_table(true);
    pushed_state_retire(true, push_delete);
    pushes_left = pass_stopped ? count_left() : 0;
}

} // namespace

void blackmac_sync(uloop_timeout *) {
    reconcile();
    // After deletes, or a save that failed in this pass or an earlier one: the
    // record is saved until it holds exactly the table. An idle pass with a
    // record that is up to date writes nothing.
    // Once the daemon has been told to end, the rest of the pass was not
    // pushed: the record stays as it stood rather than being rewritten from a
    // table that holds changes never made.
    if (!uloop_cancelled && pushed_state_dirty()) {
        pushed_state_save();
    }
    uloop_timeout_set(&sync_timer, SYNC_INTERVAL_MS);
}

int64_t blackmac_pushes_left() {
    return pushes_left;
}

void blackmac_sync_if_overdue() {
    if (sync_timer.pending && platform_timeout_remaining_ms(&sync_timer) <= 0) {
        uloop_timeout_cancel(&sync_timer);
        blackmac_sync(&sync_timer);
    }
}
