// The blacklist file: the input is the file's bytes. Each input goes through
// four reconciliation passes from an empty table, with one configured
// address: the file as given, the same again, the file gone, the configured
// address gone too. The driver commands are recorded instead of run.
//
// Checked: every command is the fixed text around a canonical address; the
// first pass only adds, the configured address first and nothing twice, at
// most one address per slot of the file; the second pass pushes nothing;
// the third deletes exactly what the file added, oldest first; the fourth
// deletes the configured address, leaving nothing pushed.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blacklist.h"
#include "command_capture.h"
#include "sandbox_files.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

constexpr const char *CONFIGURED = "02:00:00:00:00:01";
const std::string ADD = WIFI_SCRIPT_PATH " config_acl black addmac_sec ";
const std::string DEL = WIFI_SCRIPT_PATH " config_acl black delmac_sec ";

std::vector<std::string> commands;

[[noreturn]] void violated(const char *what, const std::vector<std::string> &seen) {
    fprintf(stderr, "blacklist file harness: %s\n", what);
    for (const std::string &c : seen) {
        fprintf(stderr, "  %s\n", c.c_str());
    }
    abort();
}

void configure(bool with_address) {
    const std::string text = std::string("config acl 'black'\n") +
                             (with_address ? std::string("\tlist mac '") + CONFIGURED + "'\n" : "");
    write_file(UCI_CONFDIR_PATH "/macfilter", text.data(), text.size());
}

// The addresses of a pass's commands, which must all be of one kind.
std::vector<std::string> addresses(const std::vector<std::string> &seen, const std::string &head) {
    std::vector<std::string> addrs;
    for (const std::string &c : seen) {
        if (c.compare(0, head.size(), head) != 0 || !is_canonical_addr(c.substr(head.size()))) {
            violated("a command is not the expected fixed text around a canonical address", seen);
        }
        addrs.push_back(c.substr(head.size()));
    }
    return addrs;
}

// The driver script is not run: its status is not acted on.
int take_driver_command(const char *command) {
    commands.emplace_back(command);
    return 0;
}

std::vector<std::string> pass() {
    commands.clear();
    blackmac_sync(&sync_timer);
    return commands;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_sandbox_dirs();
    command_capture_start(WIFI_SCRIPT_PATH " ", take_driver_command);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    // Whatever an earlier run left behind is settled before the first input.
    unlink(BLACKLIST_FILE_PATH);
    configure(false);
    pass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    configure(true);
    write_file(BLACKLIST_FILE_PATH, data, size);

    const std::vector<std::string> first = pass();
    const std::vector<std::string> added = addresses(first, ADD);
    if (added.empty() || added[0] != CONFIGURED) {
        violated("the first pass did not add the configured address first", first);
    }
    std::vector<std::string> sorted = added;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        violated("the first pass added an address twice", first);
    }
    if (added.size() > 1 + static_cast<size_t>(BLACKMAC_FILE_SLOTS)) {
        violated("the first pass added more addresses than the file has slots", first);
    }

    const std::vector<std::string> second = pass();
    if (!second.empty()) {
        violated("a pass over unchanged sources pushed something", second);
    }

    unlink(BLACKLIST_FILE_PATH);
    const std::vector<std::string> third = pass();
    const std::vector<std::string> from_file(added.begin() + 1, added.end());
    if (addresses(third, DEL) != from_file) {
        violated("the file gone: the deletes are not the file's adds in creation order", third);
    }

    configure(false);
    const std::vector<std::string> fourth = pass();
    if (addresses(fourth, DEL) != std::vector<std::string>{CONFIGURED} ||
        !list_empty(&blackmac_all)) {
        violated("the configured address gone: it was not the one delete", fourth);
    }
    return 0;
}
