// The probe's result files: what a check reads must come from its own command,
// and the shell's redirection, as root, must not be led elsewhere by whatever
// another process put at the result path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hang_guard.h"
#include "probe.h"
#include "sandbox.h"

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

// Exit codes of the child that makes the shell unable to start.
constexpr int CHILD_NO_NAMESPACE = 77;
constexpr int CHILD_SHELL_STARTS = 78;

TEST_F(ProbeResultFiles, ShellThatCannotStartLeavesNoEarlierAnswer) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to bind a non-executable file over /bin/sh in a private "
                        "mount namespace";
    }
    // An earlier probe's answers, still in every result file.
    for (const char *file : result_files) {
        box.write(file, absent + "    1   36  433M   433M   45    0      0   65535\n");
    }
    box.write("not-a-shell", "not a program\n", 0644);
    const std::string not_a_shell = box.path("not-a-shell");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(not_a_shell.c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) != 0) {
            _exit(CHILD_NO_NAMESPACE);
        }
        // The C library reports this as the shell's exit status 127, not -1.
        const int status = std::system("exit 0");
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 127) {
            _exit(CHILD_SHELL_STARTS);
        }
        _exit(probe(absent) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CHILD_NO_NAMESPACE) {
        GTEST_SKIP() << "a private mount namespace or the bind mount was refused here";
    }
    ASSERT_NE(WEXITSTATUS(status), CHILD_SHELL_STARTS) << "the shell still started";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an earlier result file was read as this probe's answer";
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
