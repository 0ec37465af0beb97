// The reconciliation pass's counters, read straight from the status record
// after passes driven directly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "command.h"
#include "shell_unavailable.h"
#include "stationd_status.h"
#include "table_helpers.h"

namespace {

// Passes read back through the counters rather than the commands they gave.
class PassCounters : public blacklist_pass_test {
  protected:
    static blacklist_counters counted_pass() {
        blackmac_sync(&sync_timer);
        return blacklist_status;
    }
};

struct driver_case {
    const char *name;
    const char *script_body;
    uint64_t failures;
};

TEST_F(PassCounters, OnlyANormalExitWithStatusZeroIsAPushThatWorked) {
    const driver_case cases[] = {
        {"exit 0", "exit 0\n", 0},      {"exit 1", "exit 1\n", 1},
        {"exit 255", "exit 255\n", 1},  {"killed by a signal", "kill -KILL $$\n", 1},
        {"not executable", nullptr, 1},
    };
    for (const driver_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_pushed_table();
        if (c.script_body != nullptr) {
            box.write("sbin/wifi", std::string("#!/bin/sh\n") + c.script_body, 0755);
        } else {
            box.write("sbin/wifi", "#!/bin/sh\nexit 0\n", 0644);
        }
        configure({"00:11:22:33:44:01"});
        const blacklist_counters before = blacklist_status;
        const blacklist_counters after = counted_pass();
        EXPECT_EQ(after.push_failures - before.push_failures, c.failures);
        EXPECT_EQ(after.adds - before.adds, 1u);
        EXPECT_EQ(table_in_creation_order(), lines{"00:11:22:33:44:01"});
        // The failure is not acted on: nothing is pushed again.
        EXPECT_EQ(counted_pass().adds, after.adds);
    }
}

// What a pass run where the shell cannot start saw, sent back as bytes.
struct unstartable_pass {
    uint64_t failures;
    uint64_t adds;
    uint64_t adds_again;
    char table[64];
};

TEST_F(PassCounters, APushWhoseShellCannotStartIsAFailure) {
    configure({"00:11:22:33:44:01"});
    unstartable_pass seen{};
    const shell_unavailable_run run = run_with_shell_unavailable(
        box,
        [] {
            unstartable_pass out{};
            const blacklist_counters before = blacklist_status;
            const blacklist_counters after = counted_pass();
            out.failures = after.push_failures - before.push_failures;
            out.adds = after.adds - before.adds;
            std::string table;
            for (const std::string &addr : table_in_creation_order()) {
                table += addr + "\n";
            }
            std::snprintf(out.table, sizeof(out.table), "%s", table.c_str());
            out.adds_again = counted_pass().adds - after.adds;
            return out;
        },
        &seen);
    if (const char *why = shell_unavailable_skip_reason(run)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(run, shell_unavailable_run::done) << shell_unavailable_text(run);
    EXPECT_EQ(seen.failures, 1u);
    EXPECT_EQ(seen.adds, 1u);
    EXPECT_STREQ(seen.table, "00:11:22:33:44:01\n");
    // Nothing ran, so nothing is recorded as made: the next pass tries again.
    EXPECT_EQ(seen.adds_again, 1u);
    EXPECT_TRUE(box.wifi_calls().empty()) << "the driver script ran";
}

// Every result but a normal exit with 0 counts as a failed push; a deadline
// that passed is counted on its own as well.
TEST(CommandStatus, OnlyANormalExitWithZeroIsNotAFailure) {
    const struct {
        const char *name;
        int wait_status;
        uint64_t failures;
        uint64_t timeouts;
    } cases[] = {
        {"no process could be made", COMMAND_NOT_STARTED, 1, 0},
        {"deadline passed", COMMAND_TIMED_OUT, 1, 1},
        {"exit 0", W_EXITCODE(0, 0), 0, 0},
        {"exit 1", W_EXITCODE(1, 0), 1, 0},
        {"shell could not run the command", W_EXITCODE(127, 0), 1, 0},
        {"killed by a signal", W_EXITCODE(0, SIGKILL), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const blacklist_counters before = blacklist_status;
        blacklist_note_command(c.wait_status);
        EXPECT_EQ(blacklist_status.push_failures - before.push_failures, c.failures);
        EXPECT_EQ(blacklist_status.push_timeouts - before.push_timeouts, c.timeouts);
    }
}

// What the file's lines gave: taken as addresses, or rejected (neither an
// address nor blank); every line read counts in file_lines as before.
TEST_F(PassCounters, FileLinesAreCountedAsAddressesTakenAndLinesRejected) {
    const struct {
        const char *name;
        const char *text;
        int32_t lines, addresses, rejected;
    } cases[] = {
        {"empty file", "", 0, 0, 0},
        {"every form", "00:11:22:33:44:01\n00-11-22-33-44-02\n001122334403\n", 3, 3, 0},
        {"blank lines", "\n  \t\r\n00:11:22:33:44:01\n", 3, 1, 0},
        {"a typo", "not-a-mac\n00:11:22:33:44:01\n00:11:22:33:44\n", 3, 1, 2},
        {"the all-zero address", "00:00:00:00:00:00\n", 1, 0, 1},
        {"no newline at the end", "00:11:22:33:44:01\njunk", 2, 1, 1},
        {"a line of 120 characters comes in two pieces", nullptr, 2, 0, 2},
    };
    configure({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box.write("tmp/blacklist", c.text != nullptr ? c.text : std::string(120, 'x') + "\n");
        const blacklist_counters got = counted_pass();
        EXPECT_EQ(got.file_lines, c.lines);
        EXPECT_EQ(got.file_addresses, c.addresses);
        EXPECT_EQ(got.file_rejected, c.rejected);
    }
    box.remove("tmp/blacklist");
    const blacklist_counters without = counted_pass();
    EXPECT_EQ(without.file_lines, -1);
    EXPECT_EQ(without.file_addresses, -1);
    EXPECT_EQ(without.file_rejected, -1);
}

TEST_F(PassCounters, PassesThatCannotReadTheConfigurationAreCountedAndChangeNothing) {
    configure({"00:11:22:33:44:01"});
    box.write("tmp/blacklist", "00:11:22:33:44:02\n\njunk\n");
    const blacklist_counters start = blacklist_status;
    const blacklist_counters first = counted_pass();
    EXPECT_EQ(first.file_lines, 3);
    EXPECT_EQ(first.adds - start.adds, 2u);

    box.remove("etc/config/macfilter");
    box.remove("tmp/blacklist");
    const blacklist_counters without = counted_pass();
    EXPECT_EQ(without.passes, first.passes + 1);
    EXPECT_EQ(without.config_unavailable, first.config_unavailable + 1);
    EXPECT_EQ(without.file_lines, -1);
    EXPECT_EQ(without.adds, first.adds);
    EXPECT_EQ(without.deletes, first.deletes);

    configure({"00:11:22:33:44:01"});
    const blacklist_counters back = counted_pass();
    EXPECT_EQ(back.config_unavailable, without.config_unavailable);
    EXPECT_EQ(back.deletes, without.deletes + 1);
    EXPECT_EQ(table_in_creation_order(), lines{"00:11:22:33:44:01"});
}

} // namespace
