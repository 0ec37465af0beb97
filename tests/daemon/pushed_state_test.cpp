// The record of pushed addresses across a restart: read at start-up, acted on
// by the first pass that reads the configuration, rewritten after each pass
// that pushed something.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
