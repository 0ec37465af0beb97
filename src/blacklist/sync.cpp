// The reconciliation pass: keeps the driver's blacklist equal to the union of
// the configured list and the blacklist file, pushing only the differences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "blacklist.h"
#include "command.h"
#include "configured_list.h"
#include "monotonic_clock.h"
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
    } else {
        last_pass_complete = false;
    }
}

// Whether this pass has saved the record ahead of its adds yet.
bool saved_before_adds;

// The record is saved before the pass's first add, so that a daemon killed
// during one leaves the address to the next run to take back should it leave
// the sources meanwhile: every new entry joined the table before any push,
// and an add tried again is on record already. A save that fails does not
// hold the adds back (the driver's list matters more than the record); the
// record stays dirty and is saved again at the end of this pass and every
// later one until it works.
void push_add(blackmac_entry *entry) {
    if (!saved_before_adds) {
        saved_before_adds = true;
        if (pushed_state_dirty()) {
            pushed_state_save();
        }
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
    const mac_addr *previous;
    int64_t left = pushed_state_unretired(&previous);
    list_head *node;
    list_for_each(node, &blackmac_all) {
        const blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        left += entry->stale != 0 || entry->push != PUSH_MADE ? 1 : 0;
    }
    return left;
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
    saved_before_adds = false;
    // Adds in the order the addresses joined, deletes in the order they were
    // created, then what an earlier run of the daemon pushed and no source
    // holds now; last, what was killed before, in the same order.
    push_table(false);
    pushed_state_retire(false, push_delete);
    push_table(true);
    pushed_state_retire(true, push_delete);
    pushes_left = pass_stopped ? count_left() : 0;
    // What the pass left waits for the next one, changed sources or not.
    if (pass_stopped) {
        last_pass_complete = false;
    }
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

int64_t blackmac_pushes_left() {
    return pushes_left;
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
