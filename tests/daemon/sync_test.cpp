// The reconciliation pass, driven directly, with ./sbin/wifi logging what it
// is asked to push.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blacklist_pass.h"

namespace {

class ReconciliationPass : public blacklist_pass_test {
  protected:
    void write_blacklist(const lines &file_lines, bool final_newline = true) const {
        std::string text;
        for (size_t i = 0; i < file_lines.size(); ++i) {
            text += file_lines[i];
            if (i + 1 < file_lines.size() || final_newline) {
                text += "\n";
            }
        }
        box.write("tmp/blacklist", text);
    }
};

TEST_F(ReconciliationPass, MergesBothSourcesAndPushesEachAddressOnce) {
    configure({"00:11:22:33:44:01", "00:11:22:33:44:02", "00:11:22:33:44:01"});
    write_blacklist({"00:11:22:33:44:02", "00:11:22:33:44:03", "00:11:22:33:44:03"});
    EXPECT_EQ(pass(), (lines{add_cmd("00:11:22:33:44:01"), add_cmd("00:11:22:33:44:02"),
                             add_cmd("00:11:22:33:44:03")}));
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(table_in_creation_order(),
              (lines{"00:11:22:33:44:01", "00:11:22:33:44:02", "00:11:22:33:44:03"}));
}

TEST_F(ReconciliationPass, EveryFormIsPushedInLowercaseColonForm) {
    // eleven digits pass as a file line only: its newline makes up the length
    configure({"AA-BB-CC-DD-EE-01", "aabbccddee02", "0A:0B:0C:0D:0E:0F", "001a2b3c4d5"});
    write_blacklist({"AA-BB-CC-DD-EE-03", "AABBCCDDEE04", "001a2b3c4d5", "aa:bb:cc:dd:ee:05"},
                    /*final_newline=*/false);
    EXPECT_EQ(pass(), (lines{add_cmd("aa:bb:cc:dd:ee:01"), add_cmd("aa:bb:cc:dd:ee:02"),
                             add_cmd("0a:0b:0c:0d:0e:0f"), add_cmd("aa:bb:cc:dd:ee:03"),
                             add_cmd("aa:bb:cc:dd:ee:04"), add_cmd("00:1a:2b:3c:4d:05"),
                             add_cmd("aa:bb:cc:dd:ee:05")}));
}

TEST_F(ReconciliationPass, CommandsComeAsConfiguredAddsFileAddsThenDeletesInCreationOrder) {
    configure({"00:00:00:00:00:0a", "00:00:00:00:00:0b"});
    write_blacklist({"00:00:00:00:00:0c", "00:00:00:00:00:0d"});
    pass();
    configure({"00:00:00:00:00:0e", "00:00:00:00:00:0b"});
    write_blacklist({"00:00:00:00:00:0f", "00:00:00:00:00:0c"});
    EXPECT_EQ(pass(), (lines{add_cmd("00:00:00:00:00:0e"), add_cmd("00:00:00:00:00:0f"),
                             del_cmd("00:00:00:00:00:0a"), del_cmd("00:00:00:00:00:0d")}));
    // an address listed again comes back as the newest entry
    configure({"00:00:00:00:00:0a", "00:00:00:00:00:0b", "00:00:00:00:00:0e"});
    EXPECT_EQ(pass(), (lines{add_cmd("00:00:00:00:00:0a")}));
    configure({"00:00:00:00:00:0b", "00:00:00:00:00:0e"});
    write_blacklist({"00:00:00:00:00:0c"});
    EXPECT_EQ(pass(), (lines{del_cmd("00:00:00:00:00:0f"), del_cmd("00:00:00:00:00:0a")}));
}

TEST_F(ReconciliationPass, RemovalIsPushedOnceAndOnlyWhenThePackageLoads) {
    configure({"00:00:00:00:00:01"});
    write_blacklist({"00:00:00:00:00:02"});
    pass();
    box.remove("etc/config/macfilter");
    write_blacklist({"00:00:00:00:00:03"});
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(table_in_creation_order(), (lines{"00:00:00:00:00:01", "00:00:00:00:00:02"}));
    configure({});
    EXPECT_EQ(pass(), (lines{add_cmd("00:00:00:00:00:03"), del_cmd("00:00:00:00:00:01"),
                             del_cmd("00:00:00:00:00:02")}));
    EXPECT_EQ(pass(), lines{});
}

struct config_case {
    const char *name;
    const char *macfilter;
    lines expected;
};

TEST_F(ReconciliationPass, ConfigurationWithoutTheListContributesNothingButStillRemoves) {
    const config_case cases[] = {
        {"no black section",
         "config acl 'white'\n\tlist mac '00:00:00:00:00:01'\n",
         {del_cmd("00:00:00:00:00:01")}},
        {"no mac list",
         "config acl 'black'\n\toption policy 'deny'\n",
         {del_cmd("00:00:00:00:00:01")}},
        {"mac as a single option",
         "config acl 'black'\n\toption mac '00:00:00:00:00:01'\n",
         {del_cmd("00:00:00:00:00:01")}},
        {"unreadable package", "config acl 'black\n", {}},
    };
    for (const config_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_pushed_table();
        configure({"00:00:00:00:00:01"});
        write_blacklist({"00:00:00:00:00:02"});
        ASSERT_EQ(pass(), (lines{add_cmd("00:00:00:00:00:01"), add_cmd("00:00:00:00:00:02")}));
        box.write("etc/config/macfilter", c.macfilter);
        EXPECT_EQ(pass(), c.expected);
    }
}

TEST_F(ReconciliationPass, MissingFileRemovesEntriesOnlyTheFileConfirmed) {
    configure({"00:00:00:00:00:01"});
    write_blacklist({"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"});
    pass();
    box.remove("tmp/blacklist");
    EXPECT_EQ(pass(), (lines{del_cmd("00:00:00:00:00:02"), del_cmd("00:00:00:00:00:03")}));
    EXPECT_EQ(table_in_creation_order(), (lines{"00:00:00:00:00:01"}));
}

struct hostile_file_case {
    const char *name;
    void (*plant)(const sandbox &box);
};

TEST_F(ReconciliationPass, AnythingButARegularFileCountsAsAFileThatDoesNotOpen) {
    const hostile_file_case cases[] = {
        {"a FIFO",
         [](const sandbox &box) { ASSERT_EQ(mkfifo(box.path("tmp/blacklist").c_str(), 0666), 0); }},
        {"a link to a FIFO",
         [](const sandbox &box) {
             ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0666), 0);
             ASSERT_EQ(symlink(box.path("fifo").c_str(), box.path("tmp/blacklist").c_str()), 0);
         }},
        {"a directory",
         [](const sandbox &box) { ASSERT_EQ(mkdir(box.path("tmp/blacklist").c_str(), 0755), 0); }},
    };
    for (const hostile_file_case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_pushed_table();
        configure({"00:00:00:00:00:01"});
        write_blacklist({"00:00:00:00:00:02", "00:00:00:00:00:03"});
        ASSERT_EQ(pass().size(), 3u);
        box.remove("tmp/blacklist");
        rmdir(box.path("tmp/blacklist").c_str());
        c.plant(box);
        alarm(20); // a pass stuck on the FIFO ends the test
        EXPECT_EQ(pass(), (lines{del_cmd("00:00:00:00:00:02"), del_cmd("00:00:00:00:00:03")}));
        // the slots the last readable file filled are not used again
        EXPECT_EQ(pass(), lines{});
        alarm(0);
        EXPECT_EQ(table_in_creation_order(), (lines{"00:00:00:00:00:01"}));
        box.remove("tmp/blacklist");
        box.remove("fifo");
        rmdir(box.path("tmp/blacklist").c_str());
    }
}

std::string numbered_addr(int n) {
    char text[18];
    std::snprintf(text, sizeof(text), "02:00:00:00:%02x:%02x", (n >> 8) & 0xff, n & 0xff);
    return text;
}

TEST_F(ReconciliationPass, OnlyTheFirst256FileLinesCountBlankAndJunkIncluded) {
    configure({});
    lines file = {"", "not an address"};
    for (int n = 0; n < 298; ++n) {
        file.push_back(numbered_addr(n));
    }
    write_blacklist(file);
    lines expected;
    for (int n = 0; n < 254; ++n) {
        expected.push_back(add_cmd(numbered_addr(n)));
    }
    EXPECT_EQ(pass(), expected);
}

struct long_line_case {
    size_t line_length;
    bool last_address_taken;
};

TEST_F(ReconciliationPass, LinesOf98CharactersOrMoreAreTakenInPiecesThatCountAsLines) {
    // 254 lines, then the long line, then one more address: the long line
    // uses up the last slot on its own, or the last two when it splits.
    const long_line_case cases[] = {{97, true}, {98, false}};
    for (const long_line_case &c : cases) {
        SCOPED_TRACE(c.line_length);
        reset_pushed_table();
        configure({});
        lines file;
        for (int n = 0; n < 254; ++n) {
            file.push_back(numbered_addr(n));
        }
        std::string long_line = "aa:bb:cc:dd:ee:01";
        long_line.resize(c.line_length, ' ');
        file.push_back(long_line);
        file.push_back("aa:bb:cc:dd:ee:02");
        write_blacklist(file);
        const lines pushed = pass();
        ASSERT_GE(pushed.size(), 255u);
        EXPECT_EQ(pushed[254], add_cmd("aa:bb:cc:dd:ee:01"));
        EXPECT_EQ(pushed.back() == add_cmd("aa:bb:cc:dd:ee:02"), c.last_address_taken);
    }
}

TEST_F(ReconciliationPass, RearmsItsTimer) {
    configure({});
    blackmac_sync(&sync_timer);
    EXPECT_TRUE(sync_timer.pending);
}

} // namespace
