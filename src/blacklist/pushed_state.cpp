#include "pushed_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <numeric>

#include "blacklist.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

#define PUSHED_STATE_TEMP_PATH PUSHED_STATE_PATH ".new"

constexpr int PREVIOUS_MAX = 1024;
// A power of two over twice the cap: open addressing stays short.
constexpr int PREVIOUS_SLOTS = 2048;
static_assert((PREVIOUS_SLOTS & (PREVIOUS_SLOTS - 1)) == 0 && PREVIOUS_SLOTS >= 2 * PREVIOUS_MAX,
              "slots for the cap");

mac_addr previous[PREVIOUS_MAX];
int previous_count;
// Index plus one into previous, 0 for an empty slot; used only by the load.
int16_t previous_slot[PREVIOUS_SLOTS];
// Whether the table or the earlier run's unretired addresses have changed
// since the last save that worked; a failed save leaves it as it was.
bool record_dirty;

// Exactly what the save writes: the lowercase colon form and a newline. Any
// other text of the address reads back as a different one.
bool parse_record_line(const char *line, mac_addr *out) {
    mac_addr addr;
    if (mac_from_text(line, &addr) != 0 || strncmp(line, mac_to_text(&addr), MAC_TEXT_LEN) != 0 ||
        strcmp(line + MAC_TEXT_LEN, "\n") != 0) {
        return false;
    }
    *out = addr;
    return true;
}

unsigned int slot_hash(const mac_addr &addr) {
    // FNV-1a: addresses of one maker share their first three bytes.
    return std::accumulate(
        addr.octet, addr.octet + 6, 2166136261u,
        [](unsigned int hash, uint8_t octet) { return (hash ^ octet) * 16777619u; });
}

// Takes addr into previous unless it is there already; the caller keeps the
// count under the cap.
void take_back(const mac_addr &addr) {
    for (unsigned int slot = slot_hash(addr);; ++slot) {
        int16_t &index = previous_slot[slot & (PREVIOUS_SLOTS - 1)];
        if (index == 0) {
            previous[previous_count++] = addr;
            index = static_cast<int16_t>(previous_count);
            return;
        }
        if (memcmp(previous[index - 1].octet, addr.octet, sizeof(addr.octet)) == 0) {
            return;
        }
    }
}

bool write_address(FILE *out, const mac_addr &addr) {
    return fputs(mac_to_text(&addr), out) != EOF && putc('\n', out) != EOF;
}

} // namespace

void pushed_state_load() {
    previous_count = 0;
    record_dirty = false;
    memset(previous_slot, 0, sizeof(previous_slot));
    // Only this daemon writes the record: a link or anything but a regular
    // file there is not its record.
    file_guard in{open_regular_file(PUSHED_STATE_PATH, O_NOFOLLOW)};
    if (in.file == nullptr) {
        return;
    }
    char line[MAC_TEXT_LEN + 8];
    bool well_formed = true;
    while (well_formed && fgets(line, sizeof(line), in.file) != nullptr) {
        mac_addr addr;
        well_formed = parse_record_line(line, &addr);
        // Past the cap the record's addresses are simply not taken back.
        if (well_formed && previous_count < PREVIOUS_MAX) {
            take_back(addr);
        }
    }
    well_formed = well_formed && ferror(in.file) == 0;
    // A record that is not wholly in the saved form is acted on not at all.
    if (!well_formed) {
        previous_count = 0;
    }
}

void pushed_state_retire(void (*push_delete)(const mac_addr *addr)) {
    for (int i = 0; i < previous_count; ++i) {
        if (blackmac_find(&previous[i]) == nullptr) {
            push_delete(&previous[i]);
            record_dirty = true;
        }
    }
    previous_count = 0;
}

int pushed_state_unretired(const mac_addr **addrs) {
    *addrs = previous;
    return previous_count;
}

void pushed_state_changed() {
    record_dirty = true;
}

bool pushed_state_dirty() {
    return record_dirty;
}

bool pushed_state_retire_pending() {
    return previous_count != 0;
}

// No fsync: the record lives on tmpfs, where the page cache is the storage.
// A process killed at any instant leaves either the old file or the whole new
// one (the rename is atomic), and a power loss or a kernel crash empties
// tmpfs and the driver's list alike. tmpfs takes its space at write time, so
// a full filesystem shows in the writes and the close, checked here.
bool pushed_state_save() {
    // A leftover of an interrupted save, or whatever else is there: the new
    // record is always a file of its own.
    unlink(PUSHED_STATE_TEMP_PATH);
    const int fd =
        open(PUSHED_STATE_TEMP_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        unlink(PUSHED_STATE_TEMP_PATH);
        return false;
    }
    bool written = true;
    list_head *node;
    list_for_each(node, &blackmac_all) {
        written = written && write_address(out, list_entry(node, blackmac_entry, all_node)->addr);
    }
    // Until they are retired, what the earlier run pushed stays on record: a
    // kill before that must leave them to the next run.
    for (int i = 0; i < previous_count && written; ++i) {
        if (blackmac_find(&previous[i]) == nullptr) {
            written = write_address(out, previous[i]);
        }
    }
    written = written && fflush(out) == 0 && ferror(out) == 0;
    // The old record stays when the new one could not be written whole.
    if (fclose(out) != 0 || !written || rename(PUSHED_STATE_TEMP_PATH, PUSHED_STATE_PATH) != 0) {
        unlink(PUSHED_STATE_TEMP_PATH);
        return false;
    }
    record_dirty = false;
    return true;
}
