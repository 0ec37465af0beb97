#include "pushed_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "blacklist.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

#define PUSHED_STATE_TEMP_PATH PUSHED_STATE_PATH ".new"

constexpr int PREVIOUS_MAX = 1024;

mac_addr previous[PREVIOUS_MAX];
int previous_count;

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

bool is_listed(const mac_addr &addr, int count) {
    for (int i = 0; i < count; ++i) {
        if (memcmp(previous[i].octet, addr.octet, sizeof(addr.octet)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

void pushed_state_load() {
    previous_count = 0;
    // Only this daemon writes the record: a link or anything but a regular
    // file there is not its record.
    file_guard in{open_regular_file(PUSHED_STATE_PATH, O_NOFOLLOW)};
    if (in.file == nullptr) {
        return;
    }
    char line[MAC_TEXT_LEN + 8];
    int count = 0;
    bool well_formed = true;
    while (well_formed && fgets(line, sizeof(line), in.file) != nullptr) {
        mac_addr addr;
        well_formed = parse_record_line(line, &addr);
        // Past the cap the record's addresses are simply not taken back.
        if (well_formed && count < PREVIOUS_MAX && !is_listed(addr, count)) {
            previous[count++] = addr;
        }
    }
    well_formed = well_formed && ferror(in.file) == 0;
    // A record that is not wholly in the saved form is acted on not at all.
    previous_count = well_formed ? count : 0;
}

void pushed_state_retire(void (*push_delete)(const mac_addr *addr)) {
    for (int i = 0; i < previous_count; ++i) {
        if (blackmac_find(&previous[i]) == nullptr) {
            push_delete(&previous[i]);
        }
    }
    previous_count = 0;
}

void pushed_state_save() {
    // A leftover of an interrupted save, or whatever else is there: the new
    // record is always a file of its own.
    unlink(PUSHED_STATE_TEMP_PATH);
    const int fd =
        open(PUSHED_STATE_TEMP_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        unlink(PUSHED_STATE_TEMP_PATH);
        return;
    }
    list_head *node;
    list_for_each(node, &blackmac_all) {
        fprintf(out, "%s\n", mac_to_text(&list_entry(node, blackmac_entry, all_node)->addr));
    }
    const bool written = fflush(out) == 0 && ferror(out) == 0;
    // The old record stays when the new one could not be written whole.
    if (fclose(out) != 0 || !written || rename(PUSHED_STATE_TEMP_PATH, PUSHED_STATE_PATH) != 0) {
        unlink(PUSHED_STATE_TEMP_PATH);
    }
}
