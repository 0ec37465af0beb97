// The reconciliation pass: keeps the driver's blacklist equal to the union of
// the configured list and the blacklist file, pushing only the differences.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "blacklist.h"
#include "command.h"
#include "pushed_state.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "table.h"
#include "uci_api.h"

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
// Whether the current pass has given the driver any command.
bool pass_pushed;

struct uci_api_guard {
    ~uci_api_guard() { uci_api_deinit(); }
};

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

__attribute__((format(printf, 1, 0))) void push_command(const char *format, const mac_addr *addr) {
    snprintf(command_buf, sizeof(command_buf) - 1, format, mac_to_text(addr));
    // The driver script's status is not acted on: the table records the
    // change as made.
    blacklist_note_command(run_shell_command(command_buf, DRIVER_SCRIPT_DEADLINE_MS));
    pass_pushed = true;
}

void push_delete(const mac_addr *addr) {
    push_command(DELMAC_COMMAND, addr);
    ++blacklist_status.deletes;
}

void confirm_or_push(const mac_addr *addr) {
    blackmac_entry *entry = blackmac_find(addr);
    if (entry != nullptr) {
        entry->stale = 0;
        return;
    }
    // A failed allocation pushes nothing; the address comes up again next pass.
    if (blackmac_add(addr) != nullptr) {
        push_command(ADDMAC_COMMAND, addr);
        ++blacklist_status.adds;
    }
}

bool is_all_zero(const mac_addr &addr) {
    return std::none_of(addr.octet, addr.octet + 6, [](uint8_t octet) { return octet != 0; });
}

void reconcile() {
    uci_package *package = nullptr;
    uci_section *section = nullptr;
    uci_option *option = nullptr;

    const int file_lines = read_blacklist_file();
    blacklist_note_pass(file_lines);

    // Without the configuration nothing is known to have left, so the table
    // and the driver are left as they are until a later pass can read it.
    if (uci_api_init() != 0) {
        ++blacklist_status.config_unavailable;
        return;
    }
    uci_api_guard release;
    if (uci_api_load_package("macfilter", &package) != 0) {
        ++blacklist_status.config_unavailable;
        return;
    }
    if (uci_api_lookup_section(package, "black", &section) == 0) {
        uci_api_lookup_list(section, "mac", &option);
    }

    list_head *node;
    list_for_each(node, &blackmac_all) {
        ++list_entry(node, blackmac_entry, all_node)->stale;
    }

    if (option != nullptr) {
        uci_element *element;
        uci_foreach_element(&option->v.list, element) {
            mac_addr addr;
            memset(&addr, 0, sizeof(addr));
            if (mac_from_text(element->name, &addr) == 0) {
                confirm_or_push(&addr);
            }
        }
    }

    for (int slot = 0; slot < file_lines; ++slot) {
        if (!is_all_zero(dynamic_blackmac[slot])) {
            confirm_or_push(&dynamic_blackmac[slot]);
        }
    }

    list_head *next;
    list_for_each_safe(node, next, &blackmac_all) {
        blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        if (entry->stale != 0) {
            const mac_addr gone = entry->addr;
            blackmac_remove(entry);
            push_delete(&gone);
        }
    }

    // What an earlier run of the daemon pushed and no source holds now.
    pushed_state_retire(push_delete);
}

} // namespace

void blackmac_sync(uloop_timeout *) {
    pass_pushed = false;
    reconcile();
    if (pass_pushed) {
        pushed_state_save();
    }
    uloop_timeout_set(&sync_timer, SYNC_INTERVAL_MS);
}

void blackmac_sync_if_overdue() {
    if (sync_timer.pending && platform_timeout_remaining_ms(&sync_timer) <= 0) {
        uloop_timeout_cancel(&sync_timer);
        blackmac_sync(&sync_timer);
    }
}
