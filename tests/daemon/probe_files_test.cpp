// The probe's result files: what a check reads must come from its own command,
// and the shell's redirection, as root, must not be led elsewhere by whatever
// another process put at the result path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hang_guard.h"
#include "probe.h"
#include "sandbox.h"
#include "shell_unavailable.h"
#include "stationd_status.h"

namespace {

const std::string on_ath00 = "aa:bb:cc:dd:ee:01";
const std::string absent = "aa:bb:cc:dd:ee:99";
const char *const result_files[] = {"tmp/devices_list_2g", "tmp/devices_list_5g",
                                    "tmp/devices_list_2g_guest"};

bool probe(const std::string &text) {
    mac_addr addr;
    EXPECT_EQ(mac_from_text(text.c_str(), &addr), 0);
    return probe_station(&addr);
}

class ProbeResultFiles : public ::testing::Test {
  protected:
    sandbox box;

    void SetUp() override {
        box.install_wlanconfig();
        box.set_stations("ath00", {on_ath00});
        box.set_stations("ath10", {});
        box.set_stations("ath02", {});
    }
};

TEST_F(ProbeResultFiles, ShellThatCannotStartLeavesNoEarlierAnswer) {
    // An earlier probe's answers, still in every result file.
    for (const char *file : result_files) {
        box.write(file, absent + "    1   36  433M   433M   45    0      0   65535\n");
    }
    bool found = true;
    const shell_unavailable_run run = run_with_shell_unavailable(
        box, [] { return probe(absent); }, &found);
    if (const char *why = shell_unavailable_skip_reason(run)) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(run, shell_unavailable_run::done) << shell_unavailable_text(run);
    EXPECT_FALSE(found) << "an earlier result file was read as this probe's answer";
}

struct planted_case {
    const char *name;
    void (*plant)(const sandbox &box, const std::string &at);
    bool needs_root;
};

TEST_F(ProbeResultFiles, WhateverIsAtTheResultPathIsReplacedByAFileOfItsOwn) {
    const planted_case cases[] = {
        {"a link to a file of someone else's",
         [](const sandbox &box, const std::string &at) {
             ASSERT_EQ(symlink(box.path("victim").c_str(), at.c_str()), 0);
         },
         false},
        {"a link to a path that does not exist yet",
         [](const sandbox &box, const std::string &at) {
             ASSERT_EQ(symlink(box.path("created-through-link").c_str(), at.c_str()), 0);
         },
         false},
        {"a second name of a file of someone else's",
         [](const sandbox &box, const std::string &at) {
             ASSERT_EQ(link(box.path("victim").c_str(), at.c_str()), 0);
         },
         false},
        {"a FIFO",
         [](const sandbox &, const std::string &at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
         false},
        {"another user's file, which that user could swap for a link later",
         [](const sandbox &box, const std::string &at) {
             box.write(at.substr(box.path("").size()), on_ath00 + "\n", 0666);
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const planted_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        box.write("victim", "keep me\n");
        const std::string at = box.path(result_files[0]);
        unlink(at.c_str());
        c.plant(box, at);
        {
            hang_guard guard;
            EXPECT_TRUE(probe(on_ath00));
            EXPECT_FALSE(probe(absent));
        }
        EXPECT_EQ(box.read("victim"), "keep me\n");
        EXPECT_NE(access(box.path("created-through-link").c_str(), F_OK), 0);
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

} // namespace

// A probe whose command passes its deadline counts as not found on that
// interface, even when the pipeline had already written part of an answer
// (grep here writes each line at once), and the next interfaces are asked.
TEST_F(ProbeResultFiles, InterfaceWhoseCommandPassesItsDeadlineCountsAsNotFound) {
    box.write("bin/grep", "#!/bin/sh\nexec /bin/grep --line-buffered \"$@\"\n", 0755);
    box.write("bin/wlanconfig",
              "#!/bin/sh\necho \"$1\" >> '" + box.path("wlanconfig.log") +
                  "'\n[ \"$1\" = ath00 ] || exit 0\necho '" + on_ath00 +
                  "    1   36  433M   433M   45    0      0   65535'\nexec sleep 1000\n",
              0755);
    const uint64_t before = query_status.probe_timeouts;
    EXPECT_FALSE(probe(on_ath00));
    EXPECT_EQ(query_status.probe_timeouts - before, 1u);
    EXPECT_EQ(box.wlanconfig_calls(), (std::vector<std::string>{"ath00", "ath10", "ath02"}));
}
