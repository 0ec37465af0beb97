// The configured list past the 4096 addresses the daemon keeps: the input is
// a compact description of two configured lists and a blacklist file, which
// the harness writes out. Each list holds around 4096 distinct numbered
// addresses (4088 to 4103), so a list is kept in one configuration and
// walked from libuci's records every pass in the other, and the fuzzer moves
// between the two by one byte; further steps of the input write an address in
// another form, repeat one, put a line in that is not an address, or give
// the file an address of the list or one of its own.
//
// Input: byte 0 the first list's length, byte 1 the second's, byte 2 where
// the second starts in the numbering (so addresses leave at its head and
// join at its tail), then steps of three bytes (kind, position high, low).
//
// Passes, from an empty table: the first list and the file, the same again,
// the second list and the file, the same again, then no list and no file.
// Checked: the first adds exactly the union of the sources, each address
// once, in list order then file order; a pass over unchanged sources pushes
// nothing; the change to the second list adds exactly the addresses that
// joined, in the same order, and deletes exactly those that left, oldest
// first; the last deletes everything left, oldest first. Every other driver
// command fails (exit status 1), which changes none of this.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "blacklist.h"
#include "command_capture.h"
#include "sandbox_files.h"
#include "stationd_defs.h"
#include "table.h"

namespace {

const std::string ADD = WIFI_SCRIPT_PATH " config_acl black addmac_sec ";
const std::string DEL = WIFI_SCRIPT_PATH " config_acl black delmac_sec ";

constexpr unsigned LIST_BASE = 4088;
constexpr unsigned LIST_SPREAD = 16;

std::vector<std::string> commands;

[[noreturn]] void violated(const char *what, const std::vector<std::string> &seen) {
    fprintf(stderr, "configured list harness: %s\n", what);
    size_t shown = 0;
    for (const std::string &c : seen) {
        if (++shown > 40) {
            fprintf(stderr, "  ... %zu in all\n", seen.size());
            break;
        }
        fprintf(stderr, "  %s\n", c.c_str());
    }
    abort();
}

int take_driver_command(const char *command) {
    commands.emplace_back(command);
    return commands.size() % 2 == 0 ? 1 << 8 : 0;
}

// Address number n (never the zero address); the list's are 02:00:..., the
// file's own 02:01:....
std::string numbered(unsigned n, unsigned family, int form) {
    static const char *const formats[] = {
        "%02x:%02x:%02x:%02x:%02x:%02x", "%02X-%02X-%02X-%02X-%02X-%02X",
        "%02x%02x%02x%02x%02x%02x", "%02X:%02x:%02X:%02x:%02X:%02x"};
    char text[32];
    const unsigned value = n + 1;
    snprintf(text, sizeof(text), formats[form % 4], 2, family, 0, (value >> 16) & 0xff,
             (value >> 8) & 0xff, value & 0xff);
    return text;
}

struct line {
    std::string text;
    // The address it holds in the lowercase colon form; "" for none.
    std::string addr;
};

struct sources {
    std::vector<line> list;
    std::vector<line> file;
};

void apply_step(sources &s, unsigned kind, unsigned position) {
    std::vector<line> &list = s.list;
    const size_t at = list.empty() ? 0 : position % list.size();
    switch (kind % 6) {
    case 0:
        if (!list.empty() && !list[at].addr.empty()) {
            std::string other = list[at].addr;
            std::transform(other.begin(), other.end(), other.begin(),
                           [](char c) { return c == ':' ? '-' : static_cast<char>(toupper(c)); });
            list[at].text = other;
        }
        break;
    case 1:
        if (!list.empty()) {
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(position % (list.size() + 1)),
                        list[at]);
        }
        break;
    case 2:
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position % (list.size() + 1)),
                    line{"not-an-address", ""});
        break;
    case 3:
        if (!list.empty() && s.file.size() < BLACKMAC_FILE_SLOTS) {
            s.file.push_back(list[at]);
        }
        break;
    default:
        if (s.file.size() < BLACKMAC_FILE_SLOTS) {
            const std::string addr = numbered(position, 1, 0);
            s.file.push_back({numbered(position, 1, static_cast<int>(kind >> 3)), addr});
        }
    }
}

sources make_list(unsigned length, unsigned first) {
    sources s;
    for (unsigned i = 0; i < length; ++i) {
        s.list.push_back({numbered(first + i, 0, 0), numbered(first + i, 0, 0)});
    }
    return s;
}

void write_sources(const sources &s) {
    std::string package = "config acl 'black'\n";
    for (const line &l : s.list) {
        package += "\tlist mac '" + l.text + "'\n";
    }
    write_file(UCI_CONFDIR_PATH "/macfilter", package);
    std::string file;
    for (const line &l : s.file) {
        file += l.text + "\n";
    }
    write_file(BLACKLIST_FILE_PATH, file);
}

// Every address of the sources once, in list order then file order.
std::vector<std::string> union_of(const sources &s) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::vector<line> *part : {&s.list, &s.file}) {
        for (const line &l : *part) {
            if (!l.addr.empty() && seen.insert(l.addr).second) {
                out.push_back(l.addr);
            }
        }
    }
    return out;
}

// Those of from that are not in other, in from's order.
std::vector<std::string> without(const std::vector<std::string> &from,
                                 const std::vector<std::string> &other) {
    const std::set<std::string> drop(other.begin(), other.end());
    std::vector<std::string> out;
    for (const std::string &a : from) {
        if (drop.count(a) == 0) {
            out.push_back(a);
        }
    }
    return out;
}

// The pass's adds and deletes, in order; any other command aborts.
void pass(std::vector<std::string> &adds, std::vector<std::string> &deletes) {
    commands.clear();
    blackmac_sync(&sync_timer);
    adds.clear();
    deletes.clear();
    for (const std::string &c : commands) {
        const bool is_add = c.compare(0, ADD.size(), ADD) == 0;
        const bool is_del = c.compare(0, DEL.size(), DEL) == 0;
        const std::string addr = c.substr((is_add ? ADD : DEL).size());
        if ((!is_add && !is_del) || !is_canonical_addr(addr)) {
            violated("a command is not the expected fixed text around a canonical address",
                     commands);
        }
        (is_add ? adds : deletes).push_back(addr);
    }
}

void expect(const std::vector<std::string> &adds, const std::vector<std::string> &want_adds,
            const std::vector<std::string> &deletes, const std::vector<std::string> &want_deletes,
            const char *what) {
    if (adds != want_adds || deletes != want_deletes) {
        char heading[256];
        snprintf(heading, sizeof(heading), "%s (adds %zu, want %zu; deletes %zu, want %zu)", what,
                 adds.size(), want_adds.size(), deletes.size(), want_deletes.size());
        violated(heading, commands);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_sandbox_dirs();
    command_capture_start(WIFI_SCRIPT_PATH " ", take_driver_command);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    // Whatever an earlier run left behind is settled before the first input.
    write_sources(sources{});
    unlink(BLACKLIST_FILE_PATH);
    std::vector<std::string> adds, deletes;
    pass(adds, deletes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 3 + 3 * 64) {
        return 0;
    }
    sources first = make_list(LIST_BASE + data[0] % LIST_SPREAD, 0);
    sources second = make_list(LIST_BASE + data[1] % LIST_SPREAD, data[2] % 8);
    for (size_t at = 3; at + 3 <= size; at += 3) {
        const unsigned kind = data[at];
        const unsigned position = static_cast<unsigned>(data[at + 1]) << 8 | data[at + 2];
        // Even kinds change the first configuration, odd ones the second;
        // the file is the same in both.
        sources &target = kind % 2 == 0 ? first : second;
        apply_step(target, kind >> 1, position);
    }
    // One file for both: the steps' lines of both go into it.
    first.file.insert(first.file.end(), second.file.begin(), second.file.end());
    if (first.file.size() > BLACKMAC_FILE_SLOTS) {
        first.file.resize(BLACKMAC_FILE_SLOTS);
    }
    second.file = first.file;

    std::vector<std::string> adds, deletes;
    const std::vector<std::string> before = union_of(first);
    write_sources(first);
    pass(adds, deletes);
    expect(adds, before, deletes, {},
           "the first pass did not add exactly the union of the sources");
    pass(adds, deletes);
    expect(adds, {}, deletes, {}, "a pass over unchanged sources pushed something");

    const std::vector<std::string> after = union_of(second);
    write_sources(second);
    pass(adds, deletes);
    const std::vector<std::string> joined = without(after, before);
    const std::vector<std::string> left = without(before, after);
    expect(adds, joined, deletes, left,
           "the second list: not exactly the joined added and the left deleted");
    pass(adds, deletes);
    expect(adds, {}, deletes, {}, "a pass over unchanged sources pushed something");

    // The table now: the first union's survivors, then those that joined.
    std::vector<std::string> table = without(before, left);
    table.insert(table.end(), joined.begin(), joined.end());
    write_sources(sources{});
    unlink(BLACKLIST_FILE_PATH);
    pass(adds, deletes);
    expect(adds, {}, deletes, table, "the sources gone: not everything deleted, oldest first");
    if (!list_empty(&blackmac_all)) {
        violated("the sources gone: the table is not empty", {});
    }
    return 0;
}
