// The reconciliation pass: keeps the driver's blacklist equal to the union of
// the configured list and the blacklist file, pushing only the differences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

// A line takes at most this many bytes (the terminator is the line buffer's
// last but one byte), so the file's first FILE_BYTES_MAX bytes hold every line
// a pass takes; whatever follows them is never read.
constexpr size_t LINE_MAX_BYTES = LINE_BUF_SIZE - 2;
constexpr size_t FILE_BYTES_MAX = BLACKMAC_FILE_SLOTS * LINE_MAX_BYTES;

char line_buf[LINE_BUF_SIZE];
char command_buf[COMMAND_BUF_SIZE];

bool is_all_zero(const mac_addr &addr) {
    return std::none_of(addr.octet, addr.octet + 6, [](uint8_t octet) { return octet != 0; });
}

bool is_blank(const char *line) {
    return line[strspn(line, " \t\r\n")] == '\0';
}

// What the blacklist file held at the last read, and the read before: each
// read lands in the buffer the last but one used, so that the two compare.
char file_bytes[2][FILE_BYTES_MAX];
int file_latest;
// Bytes held by file_bytes[file_latest]; FILE_DID_NOT_OPEN, or FILE_UNKNOWN
// when nothing comparable was read (before the first read, after a read
// error, after blackmac_sync_forget).
constexpr long FILE_DID_NOT_OPEN = -1;
constexpr long FILE_UNKNOWN = -2;
long file_length = FILE_UNKNOWN;
// Bytes read into file_bytes[file_latest] by the latest read that opened the
// file, a read error's included.
size_t file_bytes_read;
// What the latest parse of the file gave: the lines taken, -1 when the file
// did not open; dynamic_blackmac holds the addresses, the status the lines
// that gave one and those rejected.
int file_lines = -1;

// The last pass left nothing undone: it reconciled, every address found a
// place in the table, and it was not cut short. With both sources as they
// were then and nothing of the previous run left to retire, a pass has
// nothing to reconcile. (A save of the record that failed is tried again
// after every pass, whether it reconciled or not.)
bool last_pass_complete;
unsigned long reconciles;

// Reads the file's first FILE_BYTES_MAX bytes into the other buffer; returns
// whether they differ from the last read's. Anything but a regular file
// counts as not opening: a FIFO there would otherwise hold the daemon up for
// good.
bool read_blacklist_file() {
    const int fd = open_regular_fd(BLACKLIST_FILE_PATH, 0);
    const long before = file_length;
    const char *const before_bytes = file_bytes[file_latest];
    if (fd < 0) {
        file_length = FILE_DID_NOT_OPEN;
        return before != FILE_DID_NOT_OPEN;
    }
    file_latest ^= 1;
    char *const bytes = file_bytes[file_latest];
    size_t length = 0;
    ssize_t got = 1;
    while (length < FILE_BYTES_MAX &&
           (got = read(fd, bytes + length, FILE_BYTES_MAX - length)) > 0) {
        length += static_cast<size_t>(got);
    }
    close(fd);
    file_bytes_read = length;
    // What was read before an error is taken, but compares with nothing.
    file_length = got < 0 ? FILE_UNKNOWN : static_cast<long>(length);
    return got < 0 || before != file_length || memcmp(before_bytes, bytes, length) != 0;
}

// Takes the bytes read as lines into dynamic_blackmac and returns how many
// were taken. A line of more than LINE_MAX_BYTES bytes comes in pieces, each
// taken as a line of its own; a piece's text ends at a NUL byte in it.
int parse_blacklist_file(const char *bytes, size_t length) {
    memset(dynamic_blackmac, 0, sizeof(dynamic_blackmac));
    int count = 0;
    int addresses = 0;
    int rejected = 0;
    for (size_t at = 0; at < length && count < BLACKMAC_FILE_SLOTS; ++count) {
        size_t piece = std::min(length - at, LINE_MAX_BYTES);
        const void *newline = memchr(bytes + at, '\n', piece);
        if (newline != nullptr) {
            piece = static_cast<size_t>(static_cast<const char *>(newline) - (bytes + at)) + 1;
        }
        memcpy(line_buf, bytes + at, piece);
        line_buf[piece] = '\0';
        at += piece;
        mac_addr addr;
        if (mac_from_text(line_buf, &addr) == 0 && !is_all_zero(addr)) {
            dynamic_blackmac[count] = addr;
            ++addresses;
        } else if (!is_blank(line_buf)) {
            ++rejected;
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
    if (blackmac_add(addr) == nullptr) {
        last_pass_complete = false;
    }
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
    const bool was_complete = last_pass_complete && !pushed_state_retire_pending();
    last_pass_complete = false;
    const bool file_changed = read_blacklist_file();
    if (file_changed && file_length == FILE_DID_NOT_OPEN) {
        file_lines = -1;
        blacklist_status.file_addresses = -1;
        blacklist_status.file_rejected = -1;
    } else if (file_changed) {
        file_lines = parse_blacklist_file(file_bytes[file_latest], file_bytes_read);
    }
    blacklist_note_pass(file_lines);

    // Without the configuration nothing is known to have left, so the table
    // and the driver are left as they are until a later pass can read it.
    const configured_list_state configured = configured_list_refresh();
    if (configured == CONFIGURED_LIST_UNAVAILABLE) {
        ++blacklist_status.config_unavailable;
        return;
    }
    configured_list_guard release;
    // The table already holds exactly both sources, as the last pass left it.
    if (was_complete && !file_changed && configured == CONFIGURED_LIST_UNCHANGED) {
        last_pass_complete = true;
        return;
    }
    ++reconciles;
    last_pass_complete = true;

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
    if (uloop_cancelled) {
        last_pass_complete = false;
    } else if (pushed_state_dirty()) {
        pushed_state_save();
    }
    uloop_timeout_set(&sync_timer, SYNC_INTERVAL_MS);
}

void blackmac_sync_forget() {
    last_pass_complete = false;
    file_length = FILE_UNKNOWN;
    configured_list_forget();
}

unsigned long blackmac_sync_reconciles() {
    return reconciles;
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
