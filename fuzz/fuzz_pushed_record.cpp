// The record of pushed addresses read at start-up: the input is the bytes of
// the record file. Each input meets an empty table (a daemon starting), the
// record is read, and passes run with two configured addresses and one in the
// blacklist file, then with no source at all.
//
// Checked: every command is the fixed driver text around a canonical
// address; the first pass adds each source address once and deletes exactly
// the record's addresses that no source holds (every one of a record wholly
// in the saved form, one address a line in the lowercase
// colon form; nothing at all for any other record), each once; the second
// pass pushes nothing; the last one deletes exactly the sources' addresses.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "address_lines_mutator.h"
#include "blacklist.h"
#include "command_capture.h"
#include "sandbox_files.h"
#include "stationd_defs.h"

namespace {

const std::vector<std::string> CONFIGURED = {"02:00:00:00:00:01", "02:00:00:00:00:02"};
const std::string IN_FILE = "02:00:00:00:00:03";
const std::string ADD = WIFI_SCRIPT_PATH " config_acl black addmac_sec ";
const std::string DEL = WIFI_SCRIPT_PATH " config_acl black delmac_sec ";

std::vector<std::string> commands;

[[noreturn]] void violated(const char *what, const std::vector<std::string> &seen) {
    fprintf(stderr, "pushed record harness: %s\n", what);
    for (const std::string &c : seen) {
        fprintf(stderr, "  %s\n", c.c_str());
    }
    abort();
}

void set_sources(bool present) {
    std::string config = "config acl 'black'\n";
    for (const std::string &addr : CONFIGURED) {
        config += present ? "\tlist mac '" + addr + "'\n" : "";
    }
    write_file(UCI_CONFDIR_PATH "/macfilter", config);
    if (present) {
        write_file(BLACKLIST_FILE_PATH, IN_FILE + "\n");
    } else {
        unlink(BLACKLIST_FILE_PATH);
    }
}

int take_driver_command(const char *command) {
    const std::string text = command;
    const bool add = text.compare(0, ADD.size(), ADD) == 0;
    const bool del = text.compare(0, DEL.size(), DEL) == 0;
    if ((!add && !del) || !is_canonical_addr(text.substr(ADD.size()))) {
        violated("a command that is not the fixed driver text around a canonical address", {text});
    }
    commands.push_back(text);
    return 0;
}

std::vector<std::string> pass() {
    commands.clear();
    blackmac_sync(&sync_timer);
    return commands;
}

// The addresses of the commands that begin with head.
std::vector<std::string> addresses(const std::vector<std::string> &seen, const std::string &head) {
    std::vector<std::string> addrs;
    for (const std::string &c : seen) {
        if (c.compare(0, head.size(), head) == 0) {
            addrs.push_back(c.substr(head.size()));
        }
    }
    return addrs;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The record's lines when every one is an address in the saved form (one
// address and a newline, lowercase colon form); nothing otherwise.
std::vector<std::string> record_lines(const std::string &record) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < record.size()) {
        const size_t end = record.find('\n', pos);
        if (end == std::string::npos) {
            return {};
        }
        const std::string line = record.substr(pos, end - pos);
        pos = end + 1;
        if (!is_canonical_addr(line) || line == "00:00:00:00:00:00") {
            return {};
        }
        lines.push_back(line);
    }
    return lines;
}

// What a restarted daemon takes back: every distinct address of the record.
std::vector<std::string> taken_back(const std::vector<std::string> &lines) {
    const std::set<std::string> seen(lines.begin(), lines.end());
    return std::vector<std::string>(seen.begin(), seen.end());
}

// The sorted addresses of addrs that no source holds.
std::vector<std::string> without_sources(const std::vector<std::string> &addrs,
                                         const std::vector<std::string> &sources) {
    std::vector<std::string> gone;
    for (const std::string &addr : addrs) {
        if (std::find(sources.begin(), sources.end(), addr) == sources.end()) {
            gone.push_back(addr);
        }
    }
    return sorted(gone);
}

} // namespace

// Keeps the input a record most of the time: lines in the saved form, now
// and then another form or a CR LF, blocks long enough to pass the 1024
// addresses taken back.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    return mutate_address_lines(data, size, max_size, seed, {1100, 8});
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    make_sandbox_dirs();
    command_capture_start("", take_driver_command);
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    // Whatever an earlier run left behind is settled before the first input.
    unlink(PUSHED_STATE_PATH);
    pushed_state_load();
    set_sources(false);
    pass();
    return 0;
}

static std::string read_record() {
    std::string text;
    FILE *in = fopen(PUSHED_STATE_PATH, "rb");
    if (in == nullptr) {
        return text;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), in)) > 0) {
        text.append(chunk, got);
    }
    fclose(in);
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string record(reinterpret_cast<const char *>(data), size);
    write_file(PUSHED_STATE_PATH, data, size);
    set_sources(true);
    pushed_state_load();

    // For an input of odd length the first pass's saves fail: a directory
    // where the new record is written. The commands are the same.
    const bool save_fails = size % 2 == 1;
    if (save_fails && mkdir(PUSHED_STATE_PATH ".new", 0755) != 0) {
        abort();
    }
    const std::vector<std::string> first = pass();
    if (save_fails) {
        rmdir(PUSHED_STATE_PATH ".new");
    }
    std::vector<std::string> sources = CONFIGURED;
    sources.push_back(IN_FILE);
    if (sorted(addresses(first, ADD)) != sorted(sources)) {
        violated("the first pass did not add each source address once", first);
    }
    const std::vector<std::string> lines = record_lines(record);
    const std::vector<std::string> deleted = addresses(first, DEL);
    if (sorted(deleted) != without_sources(taken_back(lines), sources)) {
        violated(lines.empty() ? "the first pass deleted something though the record gives "
                                 "nothing back"
                               : "the first pass did not delete each recorded address that no "
                                 "source holds exactly once",
                 first);
    }
    const std::vector<std::string> second = pass();
    if (!second.empty()) {
        violated("the record was acted on after the first pass", second);
    }
    // Saved again until it holds the table, after a failed save too.
    if (sorted(record_lines(read_record())) != sorted(sources)) {
        violated("after the second pass the record does not hold exactly the pushed addresses",
                 second);
    }
    set_sources(false);
    const std::vector<std::string> last = pass();
    if (!addresses(last, ADD).empty() || sorted(addresses(last, DEL)) != sorted(sources)) {
        violated("the sources gone: the deletes are not exactly the sources' addresses", last);
    }
    return 0;
}
