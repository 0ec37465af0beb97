#include "pushed_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <numeric>

#include "blacklist.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

#define PUSHED_STATE_TEMP_PATH PUSHED_STATE_PATH ".new"

// The earlier run's addresses, in the record's order, as many as it held;
// grown as the load reads them. previous_retry is set for those whose delete
// was killed.
mac_addr *previous;
bool *previous_retry;
int previous_count;
int previous_cap;
// Open addressing over previous (index plus one, 0 for an empty slot),
// always a power of two over twice the count; used only by the load.
int32_t *previous_slot;
unsigned int previous_slots;
// Whether the table or the earlier run's unretired addresses have changed
// since the last save that worked; a failed save leaves it as it was.
bool record_dirty;
uint32_t save_failures;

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

void free_previous() {
    free(previous);
    free(previous_retry);
    free(previous_slot);
    previous = nullptr;
    previous_retry = nullptr;
    previous_slot = nullptr;
    previous_count = 0;
    previous_cap = 0;
    previous_slots = 0;
}

int32_t *find_slot(const mac_addr &addr) {
    for (unsigned int slot = slot_hash(addr);; ++slot) {
        int32_t *index = &previous_slot[slot & (previous_slots - 1)];
        if (*index == 0 ||
            memcmp(previous[*index - 1].octet, addr.octet, sizeof(addr.octet)) == 0) {
            return index;
        }
    }
}

// Room for one more address, the index kept at most half full. False when
// memory ran out: the address is then not taken back.
bool make_room() {
    if (previous_count == previous_cap) {
        const int cap = previous_cap == 0 ? 256 : previous_cap * 2;
        auto *grown =
            static_cast<mac_addr *>(realloc(previous, static_cast<size_t>(cap) * sizeof(mac_addr)));
        if (grown == nullptr) {
            return false;
        }
        previous = grown;
        auto *grown_retry =
            static_cast<bool *>(realloc(previous_retry, static_cast<size_t>(cap) * sizeof(bool)));
        if (grown_retry == nullptr) {
            return false;
        }
        previous_retry = grown_retry;
        previous_cap = cap;
    }
    if (2u * static_cast<unsigned int>(previous_count + 1) <= previous_slots) {
        return true;
    }
    const unsigned int slots = previous_slots == 0 ? 512 : previous_slots * 2;
    auto *index = static_cast<int32_t *>(calloc(slots, sizeof(int32_t)));
    if (index == nullptr) {
        return false;
    }
    free(previous_slot);
    previous_slot = index;
    previous_slots = slots;
    for (int i = 0; i < previous_count; ++i) {
        *find_slot(previous[i]) = i + 1;
    }
    return true;
}

// Takes addr into previous unless it is there already.
void take_back(const mac_addr &addr) {
    if (previous_slots != 0 && *find_slot(addr) != 0) {
        return;
    }
    if (!make_room()) {
        return;
    }
    previous[previous_count] = addr;
    previous_retry[previous_count] = false;
    ++previous_count;
    *find_slot(addr) = previous_count;
}

bool write_address(FILE *out, const mac_addr &addr) {
    return fputs(mac_to_text(&addr), out) != EOF && putc('\n', out) != EOF;
}

} // namespace

void pushed_state_load() {
    free_previous();
    record_dirty = false;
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
        if (well_formed) {
            take_back(addr);
        }
    }
    well_formed = well_formed && ferror(in.file) == 0;
    // A record that is not wholly in the saved form is acted on not at all.
    if (!well_formed) {
        previous_count = 0;
    }
    // The index serves only the load.
    free(previous_slot);
    previous_slot = nullptr;
    previous_slots = 0;
}

bool pushed_state_retire(bool retry, push_result (*push_delete)(const mac_addr *addr)) {
    int kept = 0;
    bool going_on = true;
    for (int i = 0; i < previous_count; ++i) {
        const mac_addr addr = previous[i];
        bool killed_before = previous_retry[i];
        if (going_on && killed_before == retry) {
            if (blackmac_find(&addr) != nullptr) {
                // The table has it now, and the record with it.
                continue;
            }
            const push_result result = push_delete(&addr);
            if (result == push_result::made) {
                record_dirty = true;
                continue;
            }
            going_on = false;
            killed_before = killed_before || result == push_result::killed;
        }
        previous[kept] = addr;
        previous_retry[kept] = killed_before;
        ++kept;
    }
    previous_count = kept;
    if (previous_count == 0) {
        free_previous();
    }
    return going_on;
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

namespace {

// No fsync: the record lives on tmpfs, where the page cache is the storage.
// A process killed at any instant leaves either the old file or the whole new
// one (the rename is atomic), and a power loss or a kernel crash empties
// tmpfs and the driver's list alike. tmpfs takes its space at write time, so
// a full filesystem shows in the writes and the close, checked here.
bool save_record() {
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
    return true;
}

} // namespace

bool pushed_state_save() {
    if (!save_record()) {
        ++save_failures;
        return false;
    }
    record_dirty = false;
    return true;
}

uint32_t pushed_state_save_failures() {
    return save_failures;
}

bool pushed_state_saved() {
    return !record_dirty;
}
