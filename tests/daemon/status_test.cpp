// The reconciliation pass's counters, read straight from the status record
// after passes driven directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist.h"
#include "sandbox.h"
#include "stationd_status.h"
#include "system_override.h"
#include "table_helpers.h"

namespace {

using lines = std::vector<std::string>;

class PassCounters : public ::testing::Test {
  protected:
    sandbox box;

    void SetUp() override { reset_pushed_table(); }
    void TearDown() override {
        set_commands_cannot_start(false);
        reset_pushed_table();
    }

    void configure(const std::string &mac) const {
        box.write("etc/config/macfilter", "config acl 'black'\n\tlist mac '" + mac + "'\n");
    }
    static blacklist_counters pass() {
        blackmac_sync(&sync_timer);
        return blacklist_status;
    }
};

struct driver_case {
    const char *name;
    const char *script_body;
    bool cannot_start;
    uint64_t failures;
};

TEST_F(PassCounters, OnlyANormalExitWithStatusZeroIsAPushThatWorked) {
    const driver_case cases[] = {
        {"exit 0", "exit 0\n", false, 0},      {"exit 1", "exit 1\n", false, 1},
        {"exit 255", "exit 255\n", false, 1},  {"killed by a signal", "kill -KILL $$\n", false, 1},
        {"not executable", nullptr, false, 1}, {"shell cannot start", "exit 0\n", true, 1},
    };
    for (const driver_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_pushed_table();
        if (c.script_body != nullptr) {
            box.write("sbin/wifi", std::string("#!/bin/sh\n") + c.script_body, 0755);
        } else {
            box.write("sbin/wifi", "#!/bin/sh\nexit 0\n", 0644);
        }
        configure("00:11:22:33:44:01");
        set_commands_cannot_start(c.cannot_start);
        const blacklist_counters before = blacklist_status;
        const blacklist_counters after = pass();
        set_commands_cannot_start(false);
        EXPECT_EQ(after.push_failures - before.push_failures, c.failures);
        EXPECT_EQ(after.adds - before.adds, 1u);
        EXPECT_EQ(table_in_creation_order(), lines{"00:11:22:33:44:01"});
        // The failure is not acted on: nothing is pushed again.
        EXPECT_EQ(pass().adds, after.adds);
    }
}

TEST_F(PassCounters, PassesThatCannotReadTheConfigurationAreCountedAndChangeNothing) {
    box.install_wifi_script();
    configure("00:11:22:33:44:01");
    box.write("tmp/blacklist", "00:11:22:33:44:02\n\njunk\n");
    const blacklist_counters start = blacklist_status;
    const blacklist_counters first = pass();
    EXPECT_EQ(first.file_lines, 3);
    EXPECT_EQ(first.adds - start.adds, 2u);

    box.remove("etc/config/macfilter");
    box.remove("tmp/blacklist");
    const blacklist_counters without = pass();
    EXPECT_EQ(without.passes, first.passes + 1);
    EXPECT_EQ(without.config_unavailable, first.config_unavailable + 1);
    EXPECT_EQ(without.file_lines, -1);
    EXPECT_EQ(without.adds, first.adds);
    EXPECT_EQ(without.deletes, first.deletes);

    configure("00:11:22:33:44:01");
    const blacklist_counters back = pass();
    EXPECT_EQ(back.config_unavailable, without.config_unavailable);
    EXPECT_EQ(back.deletes, without.deletes + 1);
    EXPECT_EQ(table_in_creation_order(), lines{"00:11:22:33:44:01"});
}

} // namespace
