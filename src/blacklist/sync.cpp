// The reconciliation pass: keeps the driver's blacklist equal to the union of
// the configured list and the blacklist file, pushing only the differences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

bool is_all_zero(const mac_addr &addr) {
    return std::none_of(addr.octet, addr.octet + 6, [](uint8_t octet) { return octet != 0; });
}

bool is_blank(const char *line) {
    return line[strspn(line, " \t\r\n")] == '\0';
}

// Returns the number of lines taken, or -1 when the file did not open (the
// slots then keep what the last readable file gave, but this pass uses none of
// them). Anything but a regular file counts as not opening: a FIFO there would
// otherwise hold the daemon up for good. Lines of 98 characters or more come
// in pieces, each taken as a line of its own. Counts for the status reply the
// lines that gave an address and those that are a typo rather than blank
// (the all-zero address marks an empty slot, so it is one of them).
int read_blacklist_file() {
    blacklist_status.file_addresses = -1;
    blacklist_status.file_rejected = -1;
    file_guard in{open_regular_file(BLACKLIST_FILE_PATH, 0)};
    if (in.file == nullptr) {
        return -1;
    }
    memset(dynamic_blackmac, 0, sizeof(dynamic_blackmac));
    memset(line_buf, 0, sizeof(line_buf));
    int count = 0;
    int addresses = 0;
    int rejected = 0;
    while (fgets(line_buf, sizeof(line_buf) - 1, in.file) != nullptr) {
        if (count == BLACKMAC_FILE_SLOTS) {
            break;
        }
        mac_addr addr;
        if (mac_from_text(line_buf, &addr) == 0 && !is_all_zero(addr)) {
            dynamic_blackmac[count] = addr;
            ++addresses;
        } else if (!is_blank(line_buf)) {
            ++rejected;
        }
        memset(line_buf, 0, sizeof(line_buf));
        ++count;
        if (feof(in.file) || ferror(in.file)) {
            break;
        }
    }
    blacklist_status.file_addresses = addresses;
    blacklist_status.file_rejected = rejected;
    return count;
}

__attribute__((format(printf, 1, 0))) void push_command(const char *format, const mac_addr *addr) {
    snprintf(command_buf, sizeof(command_buf) - 1, format, mac_to_text(addr));
    // The driver script's status is not acted on, nor its deadline passing:
    // the table records the change as made.
    blacklist_note_command(run_shell_command(command_buf, DRIVER_SCRIPT_DEADLINE_MS));
}

void push_delete(const mac_addr *addr) {
    push_command(DELMAC_COMMAND, addr);
    ++blacklist_status.deletes;
}

// Confirms an address the table holds; a new one joins the table at its end
// and is pushed later in the pass, once the record names it (push_new_entries).
void confirm_or_push(const mac_addr *addr) {
    blackmac_entry *entry = blackmac_find(addr);
    if (entry != nullptr) {
        entry->stale = 0;
        return;
    }
    // A failed allocation pushes nothing; the address comes up again next pass.
    blackmac_add(addr);
}

// Pushes the adds for the entries after last_old, the table's newest entry
// before this pass, in the order they joined: configured list order, then
// file order. The record is saved first, so that a daemon killed during an
// add leaves the address to the next run to take back should it leave the
// sources meanwhile. A save that fails does not hold the adds back (the
// driver's list matters more than the record); the record stays dirty and is
// saved again at the end of this pass and every later one until it works.
void push_new_entries(list_head *last_old) {
    if (last_old->next == &blackmac_all) {
        return;
    }
    pushed_state_changed();
    pushed_state_save();
    for (list_head *node = last_old->next; node != &blackmac_all; node = node->next) {
        push_command(ADDMAC_COMMAND, &list_entry(node, blackmac_entry, all_node)->addr);
        ++blacklist_status.adds;
    }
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

    list_head *node;
    list_for_each(node, &blackmac_all) {
        ++list_entry(node, blackmac_entry, all_node)->stale;
    }
    list_head *const last_old = blackmac_all.prev;

    configured_list_visit(confirm_or_push);

    for (int slot = 0; slot < file_lines; ++slot) {
        if (!is_all_zero(dynamic_blackmac[slot])) {
            confirm_or_push(&dynamic_blackmac[slot]);
        }
    }

    push_new_entries(last_old);

    list_head *next;
    list_for_each_safe(node, next, &blackmac_all) {
        blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        if (entry->stale != 0) {
            const mac_addr gone = entry->addr;
            blackmac_remove(entry);
            pushed_state_changed();
            push_delete(&gone);
        }
    }

    // What an earlier run of the daemon pushed and no source holds now.
    pushed_state_retire(push_delete);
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

void blackmac_sync_soon() {
    uloop_timeout_set(&sync_timer, 0);
}

void blackmac_sync_if_overdue() {
    if (sync_timer.pending && platform_timeout_remaining_ms(&sync_timer) <= 0) {
        uloop_timeout_cancel(&sync_timer);
        blackmac_sync(&sync_timer);
    }
}
