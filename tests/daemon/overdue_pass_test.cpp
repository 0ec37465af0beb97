// A query that arrives while the reconciliation pass is already due has the
// pass run first; otherwise the query leaves the timer alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist.h"
#include "event_builder.h"
#include "sandbox.h"
#include "table_helpers.h"

namespace {

using lines = std::vector<std::string>;

struct timer_case {
    const char *name;
    int due_in_ms; // < -1000: not armed at all
    bool pass_first;
};

TEST(OverduePass, RunsBeforeAQueryOnlyWhenItsTimerIsAlreadyDue) {
    sandbox box;
    // Both tools log to one file, so the order of pass and probe shows.
    box.write("sbin/wifi", "#!/bin/sh\necho \"wifi $4\" >> calls.log\n", 0755);
    box.write("bin/wlanconfig",
              "#!/bin/sh\necho \"wlanconfig $1\" >> calls.log\n"
              "[ \"$1\" = ath00 ] && echo 'aa:bb:cc:dd:ee:01    1   36'\nexit 0\n",
              0755);
    box.install_bus_client();
    box.write("etc/config/wireless", "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh1'\n");
    box.write("etc/config/macfilter", "config acl 'black'\n\tlist mac '02:00:00:00:00:01'\n");

    const timer_case cases[] = {
        {"not armed", -100000, false},
        {"due in 5 s", 5000, false},
        {"due 10 ms ago", -10, true},
    };
    int seq = 500;
    for (const timer_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_pushed_table();
        box.remove("calls.log");
        uloop_timeout_cancel(&sync_timer);
        if (c.due_in_ms > -1000) {
            uloop_timeout_set(&sync_timer, c.due_in_ms);
        }
        query_members q;
        q.seq = std::to_string(seq++);
        q.content = "aa:bb:cc:dd:ee:01\n";
        deliver_query(q);
        const lines probe = {"wlanconfig ath00"};
        const lines pass_then_probe = {"wifi 02:00:00:00:00:01", "wlanconfig ath00"};
        EXPECT_EQ(box.read_lines("calls.log"), c.pass_first ? pass_then_probe : probe);
        EXPECT_EQ(box.bus_calls().size(), 1u);
        box.clear_bus_calls();
        if (c.due_in_ms > -1000) {
            // the pass re-armed its timer for a full interval
            ASSERT_TRUE(sync_timer.pending);
            EXPECT_GT(platform_timeout_remaining_ms(&sync_timer), c.pass_first ? 1500 : 4000);
        } else {
            EXPECT_FALSE(sync_timer.pending);
        }
    }
    uloop_timeout_cancel(&sync_timer);
    reset_pushed_table();
}

} // namespace
