// Station presence probe: asks the driver tool for each access-point
// interface's station list, filtered for one address.
#include "probe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "command.h"
#include "monotonic_clock.h"
#include "regular_file.h"
#include "stationd_defs.h"
#include "stationd_status.h"

namespace {

struct probe_check {
    const char *interface;
    const char *result_file;
};

// 2.4 GHz, then 5 GHz, then the 2.4 GHz guest network.
constexpr probe_check probe_checks[] = {
    {"ath00", DEVICES_LIST_2G_PATH},
    {"ath10", DEVICES_LIST_5G_PATH},
    {"ath02", DEVICES_LIST_2G_GUEST_PATH},
};

#define PROBE_COMMAND "wlanconfig %s list | grep %s > %s"

constexpr size_t PROBE_COMMAND_BUF_SIZE = 128 + STATIOND_ROOT_LEN;

constexpr size_t text_len(const char *text) {
    size_t len = 0;
    while (text[len] != '\0') {
        ++len;
    }
    return len;
}

constexpr size_t longest_probe_command() {
    size_t longest = 0;
    for (const probe_check &check : probe_checks) {
        const size_t len = text_len(PROBE_COMMAND) - 6 + text_len(check.interface) + MAC_TEXT_LEN +
                           text_len(check.result_file);
        longest = len > longest ? len : longest;
    }
    return longest;
}
static_assert(longest_probe_command() < PROBE_COMMAND_BUF_SIZE, "probe commands fit");

constexpr int PROBE_CHECKS = sizeof(probe_checks) / sizeof(probe_checks[0]);

char probe_command[PROBE_COMMAND_BUF_SIZE];

bool query_open;
int64_t query_until_ms;
bool interface_held[PROBE_CHECKS];

void start_budget() {
    query_until_ms = monotonic_ms() + QUERY_PROBE_BUDGET_MS;
    memset(interface_held, 0, sizeof(interface_held));
}
char probe_line[1024];

bool result_file_lists_station(const char *path) {
    FILE *result = open_regular_file(path, 0);
    if (result == nullptr) {
        return false;
    }
    memset(probe_line, 0, sizeof(probe_line));
    if (fgets(probe_line, sizeof(probe_line) - 1, result) == nullptr) {
        probe_line[0] = '\0';
    }
    fclose(result);
    return probe_line[0] != '\0';
}

} // namespace

void probe_query_begin() {
    start_budget();
    query_open = true;
}

void probe_query_end() {
    query_open = false;
}

bool probe_station(const mac_addr *addr) {
    if (!query_open) {
        start_budget();
    }
    for (int i = 0; i < PROBE_CHECKS; ++i) {
        const probe_check &check = probe_checks[i];
        const int64_t left = query_until_ms - monotonic_ms();
        if (interface_held[i] || left <= 0) {
            ++query_status.probes_skipped;
            continue;
        }
        // Emptied first, so that a command that never ran (whatever the C
        // library reports for it) leaves no earlier answer behind, and made
        // a regular file of this process's own, so that the shell's
        // redirection, as root, cannot be led through a link. Where that
        // cannot be done the interface is not asked.
        if (!make_empty_regular_file(check.result_file)) {
            continue;
        }
        snprintf(probe_command, sizeof(probe_command), PROBE_COMMAND, check.interface,
                 mac_to_text(addr), check.result_file);
        ++query_status.probes;
        const int deadline = left < PROBE_DEADLINE_MS ? static_cast<int>(left) : PROBE_DEADLINE_MS;
        const int status = run_shell_command(probe_command, deadline);
        // A pipeline killed at its deadline may have left part of an answer.
        if (status == COMMAND_TIMED_OUT) {
            ++query_status.probe_timeouts;
            interface_held[i] = true;
            continue;
        }
        if (status == COMMAND_NOT_STARTED) {
            continue;
        }
        if (result_file_lists_station(check.result_file)) {
            return true;
        }
    }
    return false;
}
