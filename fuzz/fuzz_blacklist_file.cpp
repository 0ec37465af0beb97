// The blacklist file: the input is the file's bytes. Each input goes through
// four reconciliation passes from an empty table, with one configured
// address: the file as given, the same again, the file gone, the configured
// address gone too. The driver commands are recorded instead of run.
//
// Checked: every command is the fixed text around a canonical address; the
// first pass adds the configured address, then exactly the addresses of the
// file's first 256 lines, each once, in line order, and nothing else. What a
// line holds is worked out here: a line that is an address in one of the
// three forms (either case, then a newline, CR LF or the end of the file) is
// read here, independently of the daemon's codec; any other line is what the
// codec reads in it. Lines of 98 bytes or more come in pieces, a NUL ends
// what is read of a piece. The second pass pushes nothing; the third deletes
// exactly what the file added, oldest first; the fourth deletes the
// configured address, leaving nothing pushed. Then, with the file back, a
// package holding a NUL byte and one that does not load each give a pass
// that pushes nothing. Every other driver command fails, which changes none
// of this.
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

#include "address_lines_mutator.h"
#include "blacklist.h"
#include "command_capture.h"
#include "mac_addr.h"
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

// The driver script is not run. Every other command fails (exit status 1),
// which changes nothing: its status is not acted on.
int take_driver_command(const char *command) {
    commands.emplace_back(command);
    return commands.size() % 2 == 0 ? 1 << 8 : 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The address a line written in one of the forms holds, in the lowercase
// colon form: "" when the line is not exactly one of them; "zero" for the
// all-zero address, which is never taken.
std::string plain_form_address(std::string line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    char separator = '\0';
    if (line.size() == 17) {
        separator = line[2];
        if (separator != ':' && separator != '-') {
            return "";
        }
    } else if (line.size() != 12) {
        return "";
    }
    const size_t stride = separator != '\0' ? 3 : 2;
    std::string out;
    bool zero = true;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * stride;
        if (i > 0 && separator != '\0' && line[at - 1] != separator) {
            return "";
        }
        const int high = hex_value(line[at]);
        const int low = hex_value(line[at + 1]);
        if (high < 0 || low < 0) {
            return "";
        }
        zero = zero && high == 0 && low == 0;
        static const char digits[] = "0123456789abcdef";
        if (i > 0) {
            out += ':';
        }
        out += digits[high];
        out += digits[low];
    }
    return zero ? "zero" : out;
}

// The addresses the file's first 256 lines give, in line order, each once,
// the configured one left out.
std::vector<std::string> file_addresses(const uint8_t *data, size_t size) {
    // fgets with a 99-byte limit: at most 98 bytes, up to a newline.
    constexpr size_t PIECE_MAX = 98;
    std::vector<std::string> out;
    size_t at = 0;
    for (int slot = 0; slot < BLACKMAC_FILE_SLOTS && at < size; ++slot) {
        size_t end = at;
        while (end < size && end - at < PIECE_MAX && data[end] != '\n') {
            ++end;
        }
        if (end < size && end - at < PIECE_MAX) {
            ++end; // the newline
        }
        const std::string piece(reinterpret_cast<const char *>(data) + at, end - at);
        at = end;
        const std::string text = piece.substr(0, piece.find('\0'));
        std::string addr = plain_form_address(text);
        if (addr.empty()) {
            mac_addr parsed;
            if (mac_from_text(text.c_str(), &parsed) == 0) {
                addr = mac_to_text(&parsed);
            }
        } else if (text.size() == piece.size()) {
            // A line in one of the forms the codec must read as this address.
            mac_addr parsed;
            const int result = mac_from_text(text.c_str(), &parsed);
            if (addr == "zero" ? result == 0 : result != 0 || addr != mac_to_text(&parsed)) {
                violated(("the codec misreads the line " + text).c_str(), {});
            }
        }
        if (addr.empty() || addr == "zero" || addr == CONFIGURED ||
            std::find(out.begin(), out.end(), addr) != out.end()) {
            continue;
        }
        out.push_back(addr);
    }
    return out;
}

std::vector<std::string> pass() {
    commands.clear();
    blackmac_sync(&sync_timer);
    return commands;
}

} // namespace

// Keeps the input a file of lines most of the time: addresses in every form
// put in, blocks of distinct addresses long enough to pass the 256 slots,
// lines changed in case, line end or length, lines dropped.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    return mutate_address_lines(data, size, max_size, seed, {300, 1});
}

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
    if (std::vector<std::string>(added.begin() + 1, added.end()) != file_addresses(data, size)) {
        violated("the first pass did not add exactly the addresses of the file's first 256 lines",
                 first);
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

    // A configuration that is refused (a NUL byte) or does not load changes
    // neither the table nor the driver, whatever the file holds.
    write_file(BLACKLIST_FILE_PATH, data, size);
    static const std::string unusable[] = {
        std::string("config acl 'black'\n\tlist mac '") + CONFIGURED + std::string("'\n\0\n", 4),
        std::string("config acl 'black'\n\tlist mac '02:00\n"),
    };
    for (const std::string &text : unusable) {
        write_file(UCI_CONFDIR_PATH "/macfilter", text.data(), text.size());
        const std::vector<std::string> refused = pass();
        if (!refused.empty() || !list_empty(&blackmac_all)) {
            violated("a pass without a usable configuration pushed something", refused);
        }
    }
    unlink(BLACKLIST_FILE_PATH);
    configure(false);
    if (!pass().empty()) {
        violated("a pass over empty sources and an empty table pushed something", {});
    }
    return 0;
}
