// The record of pushed addresses across a restart: read at start-up, acted on
// by the first pass that reads the configuration, saved before a pass's first
// add and again after its deletes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "hang_guard.h"

namespace {

const std::string a = "02:00:00:00:00:0a";
const std::string b = "02:00:00:00:00:0b";
const std::string c = "02:00:00:00:00:0c";
const std::string d = "02:00:00:00:00:0d";
const char *const record = "var/run/stationd.pushed";

std::string text_of(const lines &addrs) {
    std::string text;
    for (const std::string &addr : addrs) {
        text += addr + "\n";
    }
    return text;
}

class PushedRecord : public blacklist_pass_test {
  protected:
    // A daemon starting with whatever is in the record now.
    static void restart() {
        reset_pushed_table();
        hang_guard guard;
        pushed_state_load();
    }
};

TEST_F(PushedRecord, FirstPassTakesBackWhatTheLastRunPushedAndNoSourceHolds) {
    configure({a, b, c});
    box.write("tmp/blacklist", text_of({d}));
    pass();
    EXPECT_EQ(box.read(record), text_of({a, b, c, d}));

    configure({c});
    box.write("tmp/blacklist", text_of({a}));
    restart();
    EXPECT_EQ(pass(), (lines{add_cmd(c), add_cmd(a), del_cmd(b), del_cmd(d)}));
    EXPECT_EQ(box.read(record), text_of({c, a}));
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(access(box.path("var/run/stationd.pushed.new").c_str(), F_OK), -1);
}

TEST_F(PushedRecord, WithoutTheConfigurationTheRecordWaitsForALaterPass) {
    box.write(record, text_of({a, b, b}));
    restart();
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(pass(), lines{});
    configure({a});
    EXPECT_EQ(pass(), (lines{add_cmd(a), del_cmd(b)}));
    // a later pass has no record left to act on
    box.write(record, text_of({c}));
    EXPECT_EQ(pass(), lines{});
}

struct record_case {
    const char *name;
    void (*plant)(const sandbox &box);
};

void put_record(const sandbox &box, const std::string &text) {
    box.write(record, text);
}

TEST_F(PushedRecord, RecordNotInTheSavedFormTakesNothingBack) {
    const record_case cases[] = {
        {"upper case", [](const sandbox &box) { put_record(box, "02:00:00:00:00:0B\n"); }},
        {"hyphen form", [](const sandbox &box) { put_record(box, "02-00-00-00-00-0b\n"); }},
        {"plain form", [](const sandbox &box) { put_record(box, "02000000000b\n"); }},
        {"single-digit fields", [](const sandbox &box) { put_record(box, "2:0:0:0:0:b\n"); }},
        {"trailing blank", [](const sandbox &box) { put_record(box, b + " \n"); }},
        {"leading blank", [](const sandbox &box) { put_record(box, " " + b + "\n"); }},
        {"no final newline", [](const sandbox &box) { put_record(box, b); }},
        {"carriage return", [](const sandbox &box) { put_record(box, b + "\r\n"); }},
        {"a good line among bad ones",
         [](const sandbox &box) { put_record(box, b + "\nnot an address\n"); }},
        {"a blank line", [](const sandbox &box) { put_record(box, b + "\n\n"); }},
        {"an over-long line",
         [](const sandbox &box) { put_record(box, b + std::string(200, 'f') + "\n"); }},
        {"a NUL inside",
         [](const sandbox &box) { put_record(box, b + std::string(1, '\0') + "\n"); }},
        {"a link to a well-formed file",
         [](const sandbox &box) {
             box.write("elsewhere", b + "\n");
             ASSERT_EQ(symlink(box.path("elsewhere").c_str(), box.path(record).c_str()), 0);
         }},
        {"a FIFO",
         [](const sandbox &box) { ASSERT_EQ(mkfifo(box.path(record).c_str(), 0600), 0); }},
        {"a directory",
         [](const sandbox &box) { ASSERT_EQ(mkdir(box.path(record).c_str(), 0700), 0); }},
    };
    for (const record_case &rc : cases) {
        SCOPED_TRACE(rc.name);
        configure({a});
        box.remove(record);
        rmdir(box.path(record).c_str());
        rc.plant(box);
        restart();
        EXPECT_EQ(pass(), lines{add_cmd(a)});
    }
    // the same address in the saved form is taken back
    box.remove(record);
    rmdir(box.path(record).c_str());
    put_record(box, b + "\n");
    restart();
    EXPECT_EQ(pass(), (lines{add_cmd(a), del_cmd(b)}));
}

TEST_F(PushedRecord, SaveWritesAFreshFileWithoutFollowingLinks) {
    box.write("victim", "keep me\n");
    ASSERT_EQ(symlink(box.path("victim").c_str(), box.path(record).c_str()), 0);
    ASSERT_EQ(symlink(box.path("victim").c_str(), box.path("var/run/stationd.pushed.new").c_str()),
              0);
    configure({a});
    EXPECT_EQ(pass(), lines{add_cmd(a)});
    EXPECT_EQ(box.read("victim"), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(box.path(record).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(box.read(record), text_of({a}));
    EXPECT_EQ(lstat(box.path("var/run/stationd.pushed.new").c_str(), &st), -1);
}

ino_t record_inode(const sandbox &box) {
    struct stat st;
    return lstat(box.path(record).c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(PushedRecord, EveryAddFindsItselfAndAllTheDriverMayHoldOnRecord) {
    // Each driver call notes the record as it is at that moment.
    box.write("sbin/wifi",
              "#!/bin/sh\necho \"$3 $4: $(tr '\\n' ' ' < '" + box.path(record) + "')\" >> '" +
                  box.path("at-call.log") + "'\n",
              0755);
    box.write(record, text_of({d, a}));
    restart();
    configure({a});
    box.write("tmp/blacklist", text_of({b}));
    blackmac_sync(&sync_timer);
    // The earlier run's d stays on record until it is retired.
    EXPECT_EQ(box.read_lines("at-call.log"),
              (lines{"addmac_sec " + a + ": " + a + " " + b + " " + d + " ",
                     "addmac_sec " + b + ": " + a + " " + b + " " + d + " ",
                     "delmac_sec " + d + ": " + a + " " + b + " " + d + " "}));
    EXPECT_EQ(box.read(record), text_of({a, b}));

    box.remove("at-call.log");
    configure({c, a});
    box.remove("tmp/blacklist");
    blackmac_sync(&sync_timer);
    // b, about to be deleted, is still on record while c is added.
    EXPECT_EQ(box.read_lines("at-call.log"),
              (lines{"addmac_sec " + c + ": " + a + " " + b + " " + c + " ",
                     "delmac_sec " + b + ": " + a + " " + b + " " + c + " "}));
    EXPECT_EQ(box.read(record), text_of({a, c}));
}

TEST_F(PushedRecord, APassThatPushesNothingWritesNothing) {
    configure({a, b});
    pass();
    const ino_t saved = record_inode(box);
    ASSERT_NE(saved, 0u);
    EXPECT_EQ(pass(), lines{});
    // the same address in another form, from the other source
    box.write("tmp/blacklist", "02-00-00-00-00-0A\n");
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(record_inode(box), saved);
}

TEST_F(PushedRecord, AfterAPassThatOnlyDeletesARestartDeletesNothing) {
    configure({a, b, c});
    pass();
    configure({c, a});
    EXPECT_EQ(pass(), lines{del_cmd(b)});
    EXPECT_EQ(box.read(record), text_of({a, c}));
    restart();
    EXPECT_EQ(pass(), (lines{add_cmd(c), add_cmd(a)}));
}

TEST_F(PushedRecord, AFailedSaveIsTriedAgainEveryPassUntilItWorks) {
    // A directory where the record goes: every save fails at the rename.
    ASSERT_EQ(mkdir(box.path(record).c_str(), 0700), 0);
    configure({a, b});
    EXPECT_EQ(pass(), (lines{add_cmd(a), add_cmd(b)}));
    configure({b});
    EXPECT_EQ(pass(), lines{del_cmd(a)});
    EXPECT_EQ(pass(), lines{});
    ASSERT_EQ(rmdir(box.path(record).c_str()), 0);
    // a pass with nothing to push saves what the failed ones could not
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(box.read(record), text_of({b}));
    const ino_t saved = record_inode(box);
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(record_inode(box), saved);
}

std::string numbered(int n) {
    char text[18];
    std::snprintf(text, sizeof(text), "02:00:00:00:%02x:%02x", n / 256, n % 256);
    return text;
}

TEST_F(PushedRecord, ALongRecordIsTakenBackWhole) {
    lines saved;
    for (int n = 0; n < 3000; ++n) {
        saved.push_back(numbered(n));
        if (n == 9 || n == 2500) {
            saved.push_back(numbered(3)); // a repeat takes no place
        }
    }
    box.write(record, text_of(saved));
    configure({});
    restart();
    lines deletes;
    for (int n = 0; n < 3000; ++n) {
        deletes.push_back(del_cmd(numbered(n)));
    }
    EXPECT_EQ(passes_until_done(), deletes);
    EXPECT_EQ(box.read(record), "");
}

} // namespace
