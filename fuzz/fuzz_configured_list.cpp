// The configured list past the 4096 addresses the daemon keeps: the input is
// a compact description of two configured lists and a blacklist file, which
// the harness writes out. Each list holds around 4096 distinct numbered
// addresses (4088 to 4103), so a list is kept in one configuration and
// walked from libuci's records every pass in the other, and the fuzzer moves
// between the two by one byte; further steps of the input write an address in
// another form, repeat one, put a line in that is not an address, give the
// file an address of the list or one of its own, or have one driver command
// outlive its deadline.
//
// Input: byte 0 the first list's length, byte 1 the second's, byte 2 where
// the second starts in the numbering (so addresses leave at its head and
// join at its tail), then steps of three bytes (kind, position high, low):
// kind's bit 0 picks the list, (kind >> 1) % 7 the step (6: the command
// numbered position, modulo their count, of that list's first pass times
// out), kind >> 4 the form
// of the file's own address.
//
// Passes, from an empty table: the first list and the file, the same again,
// the second list and the file, the same again, then no list and no file.
// Checked: the first adds exactly the union of the sources, each address
// once, in list order then file order; a pass over unchanged sources pushes
// nothing; the change to the second list adds exactly the addresses that
// joined, in the same order, and deletes exactly those that left, oldest
// first; the last deletes everything left, oldest first. A pass in which a
// command times out starts no other after it; that command was not made, so
// the next pass gives the ones left and then it again, and one more pass
// pushes nothing. Every other driver command fails (exit status 1), which
// changes none of this.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "blacklist.h"
#include "command.h"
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

// The command of the current pass (counted from 0) that outlives its deadline;
// -1 for none.
long time_out_at = -1;

int take_driver_command(const char *command) {
    commands.emplace_back(command);
    if (static_cast<long>(commands.size()) - 1 == time_out_at) {
        return COMMAND_TIMED_OUT;
    }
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

void apply_step(sources &s, unsigned kind, unsigned form, unsigned position) {
    std::vector<line> &list = s.list;
    const size_t at = list.empty() ? 0 : position % list.size();
    switch (kind) {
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
            s.file.push_back({numbered(position, 1, static_cast<int>(form)), addr});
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

// The pass's commands, each an add or a delete of a canonical address.
std::vector<std::string> pass(long timed_out = -1) {
    commands.clear();
    time_out_at = timed_out;
    blackmac_sync(&sync_timer);
    time_out_at = -1;
    for (const std::string &c : commands) {
        const bool is_add = c.compare(0, ADD.size(), ADD) == 0;
        const bool is_del = c.compare(0, DEL.size(), DEL) == 0;
        if ((!is_add && !is_del) || !is_canonical_addr(c.substr((is_add ? ADD : DEL).size()))) {
            violated("a command is not the expected fixed text around a canonical address",
                     commands);
        }
    }
    return commands;
}

void expect(const std::vector<std::string> &seen, const std::vector<std::string> &want,
            const char *what) {
    if (seen != want) {
        char heading[256];
        snprintf(heading, sizeof(heading), "%s (%zu commands, want %zu)", what, seen.size(),
                 want.size());
        violated(heading, seen);
    }
}

// The commands for adds, then deletes, in the order given.
std::vector<std::string> pushes(const std::vector<std::string> &adds,
                                const std::vector<std::string> &deletes) {
    std::vector<std::string> out(adds.size() + deletes.size());
    const auto tail = std::transform(adds.begin(), adds.end(), out.begin(),
                                     [](const std::string &a) { return ADD + a; });
    std::transform(deletes.begin(), deletes.end(), tail,
                   [](const std::string &d) { return DEL + d; });
    return out;
}

// A pass that must give want, then one over the same sources that pushes
// nothing. With a command timing out (the one numbered at, modulo the
// pass's count) the pass stops after it; it was not made, so the next pass gives the rest and then
// that command again, and the one after that pushes nothing.
void settle(const std::vector<std::string> &want, long at, const char *what) {
    if (at < 0 || want.empty()) {
        expect(pass(), want, what);
    } else {
        const long k = at % static_cast<long>(want.size());
        const auto killed = want.begin() + k;
        expect(pass(k), std::vector<std::string>(want.begin(), killed + 1),
               "a pass went on after a command timed out");
        std::vector<std::string> rest(killed + 1, want.end());
        rest.push_back(*killed);
        expect(pass(), rest, "the pass after a time-out: not the rest, then the killed command");
    }
    expect(pass(), {}, "a pass over unchanged sources pushed something");
}

} // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// Keeps the description's shape: a length or the start given a new value
// (byte-level mutations seldom reach the first bytes of a long input), a step
// put in or replaced, its position mostly near the lists' ends or the 4096
// kept; otherwise libFuzzer's own mutations.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    if (size < 3 && max_size >= 3) {
        data[0] = data[1] = data[2] = 0;
        size = 3;
    }
    switch (random() % 4) {
    case 0:
        if (size >= 3) {
            // Half the time a length of 4095, 4096 or 4097.
            const uint8_t byte = random() % 2 == 0
                                     ? static_cast<uint8_t>(4095 - LIST_BASE + random() % 3)
                                     : static_cast<uint8_t>(random());
            data[random() % 3] = byte;
            return size;
        }
        break;
    case 1:
    case 2:
        if (size >= 3 && max_size >= 6) {
            static const unsigned near[] = {0, 1, 5, 4094, 4095, 4096, 4097, 4098, 4100};
            const unsigned position = random() % 2 == 0 ? near[random() % 9] : random() % 4104;
            const size_t steps = (size - 3) / 3;
            const size_t room = (max_size - 3) / 3;
            const size_t at = steps < room && random() % 2 == 0 ? steps : random() % (steps + 1);
            if (at >= room) {
                break;
            }
            uint8_t *step = data + 3 + at * 3;
            step[0] = static_cast<uint8_t>(random());
            step[1] = static_cast<uint8_t>(position >> 8);
            step[2] = static_cast<uint8_t>(position & 0xff);
            return std::max(size - (size - 3) % 3, 3 + (at + 1) * 3);
        }
        break;
    default:
        break;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_sandbox_dirs();
    command_capture_start(WIFI_SCRIPT_PATH " ", take_driver_command);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    // Whatever an earlier run left behind is settled before the first input.
    write_sources(sources{});
    unlink(BLACKLIST_FILE_PATH);
    pass();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 3 + 3 * 64) {
        return 0;
    }
    sources first = make_list(LIST_BASE + data[0] % LIST_SPREAD, 0);
    sources second = make_list(LIST_BASE + data[1] % LIST_SPREAD, data[2] % 8);
    long first_time_out = -1;
    long second_time_out = -1;
    for (size_t at = 3; at + 3 <= size; at += 3) {
        const unsigned kind = data[at];
        const unsigned position = static_cast<unsigned>(data[at + 1]) << 8 | data[at + 2];
        // Even kinds change the first configuration, odd ones the second;
        // the file is the same in both.
        const unsigned step = (kind >> 1) % 7;
        if (step == 6) {
            (kind % 2 == 0 ? first_time_out : second_time_out) = position;
        } else {
            apply_step(kind % 2 == 0 ? first : second, step, kind >> 4, position);
        }
    }
    // One file for both: the steps' lines of both go into it.
    first.file.insert(first.file.end(), second.file.begin(), second.file.end());
    if (first.file.size() > BLACKMAC_FILE_SLOTS) {
        first.file.resize(BLACKMAC_FILE_SLOTS);
    }
    second.file = first.file;

    const std::vector<std::string> before = union_of(first);
    write_sources(first);
    settle(pushes(before, {}), first_time_out,
           "the first pass did not add exactly the union of the sources");

    const std::vector<std::string> after = union_of(second);
    write_sources(second);
    const std::vector<std::string> joined = without(after, before);
    const std::vector<std::string> left = without(before, after);
    settle(pushes(joined, left), second_time_out,
           "the second list: not exactly the joined added and the left deleted");

    // The table now: the first union's survivors, then those that joined.
    std::vector<std::string> table = without(before, left);
    table.insert(table.end(), joined.begin(), joined.end());
    write_sources(sources{});
    unlink(BLACKLIST_FILE_PATH);
    expect(pass(), pushes({}, table), "the sources gone: not everything deleted, oldest first");
    if (!list_empty(&blackmac_all)) {
        violated("the sources gone: the table is not empty", {});
    }
    return 0;
}
