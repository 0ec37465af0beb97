// The configured list is loaded again only when the files a load reads may
// have changed, and a pass whose blacklist file holds the bytes of the last
// one reconciles nothing: what the pass pushes, and the file's lines it
// reports, must be what a pass that always loads and reconciles gives, for
// any sequence of edits of either source.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "coarse_clock_files.h"
#include "config_watch.h"
#include "configured_list.h"
#include "stationd_status.h"

namespace {

// The wall clock the watch sees: the real one plus an offset the test moves
// forward, never back unless it says so.
timespec test_now;

void test_clock(timespec *now) {
    *now = test_now;
}

std::string mac(int n) {
    char text[18];
    snprintf(text, sizeof(text), "02:00:00:00:00:%02x", n);
    return text;
}

std::string blacklist_text(const std::vector<int> &macs) {
    std::string text;
    for (int n : macs) {
        text += mac(n) + "\n";
    }
    return text;
}

std::string macfilter_text(const std::vector<int> &macs) {
    std::string text = "config acl 'black'\n";
    for (int n : macs) {
        text += "\tlist mac '" + mac(n) + "'\n";
    }
    return text;
}

class ConfigCache : public blacklist_pass_test {
  protected:
    coarse_clock_files files{box};

    void SetUp() override {
        blacklist_pass_test::SetUp();
        clock_gettime(CLOCK_REALTIME, &test_now);
        // clear of every file time the set-up left
        test_now.tv_sec += 10;
        package_watch_set_clock(test_clock);
        configured_list_forget();
    }
    void TearDown() override {
        package_watch_set_clock(nullptr);
        configured_list_forget();
        blacklist_pass_test::TearDown();
    }

    void advance_ms(long ms) {
        test_now.tv_nsec += (ms % 1000) * 1000000L;
        test_now.tv_sec += ms / 1000 + test_now.tv_nsec / 1000000000L;
        test_now.tv_nsec %= 1000000000L;
    }

    // A writer on the test's clock, on a filesystem of one-second times.
    void stamp(const std::string &relative) const {
        const timespec times[2] = {{0, UTIME_OMIT}, {test_now.tv_sec, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, box.path(relative).c_str(), times, 0), 0) << relative;
    }
    void write_in_place(const std::string &relative, const std::string &text) const {
        const int fd = open(box.path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        stamp(relative);
    }
    void write_by_rename(const std::string &relative, const std::string &text) const {
        write_in_place(relative + ".new", text);
        ASSERT_EQ(rename(box.path(relative + ".new").c_str(), box.path(relative).c_str()), 0);
    }

    // Whatever is at the blacklist file's path: a file, a FIFO or a directory.
    void remove_blacklist() const {
        const std::string path = box.path("tmp/blacklist");
        ASSERT_TRUE(unlink(path.c_str()) == 0 || rmdir(path.c_str()) == 0 || errno == ENOENT);
    }
    void blacklist_in_place(const std::string &text) const {
        remove_if_not_a_file();
        write_in_place("tmp/blacklist", text);
    }
    void blacklist_by_rename(const std::string &text) const {
        remove_if_not_a_file();
        write_by_rename("tmp/blacklist", text);
    }
    void truncate_blacklist(off_t length) const {
        ASSERT_EQ(truncate(box.path("tmp/blacklist").c_str(), length), 0);
        stamp("tmp/blacklist");
    }
    void blacklist_fifo() const {
        remove_blacklist();
        ASSERT_EQ(mkfifo(box.path("tmp/blacklist").c_str(), 0644), 0);
    }
    void blacklist_directory() const {
        remove_blacklist();
        ASSERT_EQ(mkdir(box.path("tmp/blacklist").c_str(), 0755), 0);
    }

  private:
    void remove_if_not_a_file() const {
        struct stat st;
        if (lstat(box.path("tmp/blacklist").c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            remove_blacklist();
        }
    }
};

enum class op {
    configure,           // the list rewritten in place
    configure_by_rename, // a new file renamed over the old one
    write_raw,           // the package file rewritten in place with text
    remove_package,
    saved_changes, // the saved-changes file written with text
    remove_saved_changes,
    saved_changes_fifo, // something at that path that is not a regular file
    remember_mtime,     // the package's modification time, for mtime_back
    mtime_back,         // the package's modification time set to the one remembered
    real_clock,         // from here on the watch sees the real clock
    advance,            // the clock moves on by ms
    clock_back,         // the clock steps back by ms
    blacklist,          // the blacklist file rewritten in place with macs
    blacklist_by_rename,
    blacklist_truncate, // the blacklist file cut to ms bytes
    blacklist_remove,
    blacklist_fifo,
    blacklist_directory,
    pass, // a pass: commands, whether it loaded, whether it went without
};

// What a pass of a file sequence is expected to do besides its commands.
enum class work {
    unchecked,
    reconciles, // takes the sources up afresh
    none,       // finds both as the last pass left them
};

struct step {
    op what;
    std::vector<int> macs = {};
    std::string text = {};
    long ms = 0;
    lines commands = {};
    bool loads = false;
    bool unavailable = false;
    work reconciling = work::unchecked;
    // The file's lines as the status reports them after the pass.
    int file_lines = 0;
};

step configure(std::vector<int> macs) {
    return {op::configure, std::move(macs)};
}
step rename_in(std::vector<int> macs) {
    return {op::configure_by_rename, std::move(macs)};
}
step advance(long ms) {
    return {op::advance, {}, {}, ms};
}
step pass(lines commands, bool loads) {
    return {op::pass, {}, {}, 0, std::move(commands), loads};
}
step pass_without_configuration() {
    return {op::pass, {}, {}, 0, {}, true, true};
}
step blacklist(std::vector<int> macs) {
    return {op::blacklist, std::move(macs)};
}
// A pass with the configuration settled; file_lines is what the status
// reports.
step file_pass(lines commands, work reconciling, int file_lines) {
    return {op::pass, {}, {}, 0, std::move(commands), false, false, reconciling, file_lines};
}
// The package written with macs and the file with file_macs, then passes
// until the package's files have settled.
std::vector<step> settled(std::vector<int> macs, std::vector<int> file_macs) {
    lines adds;
    for (int n : macs) {
        adds.push_back(add_cmd(mac(n)));
    }
    for (int n : file_macs) {
        adds.push_back(add_cmd(mac(n)));
    }
    return {configure(std::move(macs)),
            blacklist(file_macs),
            {op::pass,
             {},
             {},
             0,
             adds,
             true,
             false,
             work::reconciles,
             static_cast<int>(file_macs.size())},
            advance(5000),
            pass({}, true),
            file_pass({}, work::none, static_cast<int>(file_macs.size()))};
}
std::vector<step> then(std::vector<step> first, const std::vector<step> &rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

struct edit_sequence {
    const char *name;
    std::vector<step> steps;
};

// The first pass of each sequence loads [1]; add(n)/del(n) are its commands.
lines add(int n) {
    return {add_cmd(mac(n))};
}
lines del(int n) {
    return {del_cmd(mac(n))};
}
lines none() {
    return {};
}

const std::vector<edit_sequence> sequences = {
    {"unchanged files are not loaded again once they are older than the margin",
     {configure({1}), pass(add(1), true), pass(none(), true), advance(2100), pass(none(), true),
      pass(none(), false), advance(60000), pass(none(), false)}},
    {"an edit of the same size in the same second as the load",
     {configure({1}), pass(add(1), true), configure({2}),
      pass({add_cmd(mac(2)), del_cmd(mac(1))}, true), advance(500), configure({3}),
      pass({add_cmd(mac(3)), del_cmd(mac(2))}, true)}},
    {"two edits of the same size within one second, long after the last load",
     {configure({1}), pass(add(1), true), advance(5000), pass(none(), true), pass(none(), false),
      configure({2}), configure({3}), pass({add_cmd(mac(3)), del_cmd(mac(1))}, true), advance(900),
      configure({4}), pass({add_cmd(mac(4)), del_cmd(mac(3))}, true)}},
    {"a new file renamed over the old one",
     {configure({1}), pass(add(1), true), advance(5000), pass(none(), true), rename_in({2}),
      pass({add_cmd(mac(2)), del_cmd(mac(1))}, true), advance(5000), pass(none(), true),
      pass(none(), false)}},
    // on the real clock: only it agrees with the change times of the files
    {"the modification time put back after a same-size edit in the second of the load",
     {{op::real_clock},
      configure({1}),
      pass(add(1), true),
      {op::remember_mtime},
      configure({2}),
      {op::mtime_back},
      pass({add_cmd(mac(2)), del_cmd(mac(1))}, true)}},
    {"the package removed and written again",
     {configure({1, 2}),
      pass({add_cmd(mac(1)), add_cmd(mac(2))}, true),
      advance(5000),
      {op::remove_package},
      pass_without_configuration(),
      advance(5000),
      pass_without_configuration(),
      configure({2}),
      pass(del(1), true),
      advance(5000),
      pass(none(), true),
      pass(none(), false)}},
    {"a package that does not parse is tried every pass",
     {configure({1}),
      pass(add(1), true),
      advance(5000),
      {op::write_raw, {}, "config acl 'black'\n\tlist mac '02:00\n"},
      pass_without_configuration(),
      advance(5000),
      pass_without_configuration(),
      configure({}),
      pass(del(1), true)}},
    {"saved changes appearing, changing and going away make loads",
     {configure({1}),
      pass(add(1), true),
      advance(5000),
      pass(none(), true),
      pass(none(), false),
      {op::saved_changes, {}, "macfilter.black.note='9'\n"},
      pass(none(), true),
      advance(5000),
      pass(none(), true),
      pass(none(), false),
      {op::saved_changes, {}, "macfilter.black.note='8'\n"},
      pass(none(), true),
      advance(5000),
      pass(none(), true),
      {op::remove_saved_changes},
      pass(none(), true),
      advance(5000),
      pass(none(), false)}},
    {"saved changes that cannot be read make every pass load",
     {configure({1}),
      pass(add(1), true),
      advance(5000),
      pass(none(), true),
      {op::saved_changes_fifo},
      pass(none(), true),
      advance(5000),
      pass(none(), true),
      pass(none(), true),
      {op::remove_saved_changes},
      pass(none(), true),
      advance(5000),
      pass(none(), false)}},
    {"the clock stepped back makes a load",
     {configure({1}),
      pass(add(1), true),
      advance(5000),
      pass(none(), true),
      pass(none(), false),
      {op::clock_back, {}, {}, 1000},
      pass(none(), true)}},
    {"a file edit of the same size in the same second, then another",
     then(settled({1}, {2, 3}),
          {blacklist({2, 4}), file_pass({add_cmd(mac(4)), del_cmd(mac(3))}, work::reconciles, 2),
           blacklist({5, 4}), file_pass({add_cmd(mac(5)), del_cmd(mac(2))}, work::reconciles, 2),
           file_pass(none(), work::none, 2), advance(3000), file_pass(none(), work::none, 2)})},
    {"the same bytes written again, in place or by rename, are not taken up again",
     then(settled({1}, {2}), {blacklist({2}),
                              file_pass(none(), work::none, 1),
                              {op::blacklist_by_rename, {2}},
                              file_pass(none(), work::none, 1),
                              {op::blacklist_by_rename, {3}},
                              file_pass({add_cmd(mac(3)), del_cmd(mac(2))}, work::reconciles, 1),
                              file_pass(none(), work::none, 1)})},
    {"the file truncated, to a line and to nothing",
     then(settled({1}, {2, 3}), {{op::blacklist_truncate, {}, {}, 18},
                                 file_pass(del(3), work::reconciles, 1),
                                 file_pass(none(), work::none, 1),
                                 {op::blacklist_truncate, {}, {}, 5},
                                 file_pass(del(2), work::reconciles, 1),
                                 {op::blacklist_truncate, {}, {}, 0},
                                 file_pass(none(), work::reconciles, 0),
                                 file_pass(none(), work::none, 0),
                                 blacklist({2}),
                                 file_pass(add(2), work::reconciles, 1)})},
    {"the file removed, and written again with what it held",
     then(settled({1}, {2}), {{op::blacklist_remove},
                              file_pass(del(2), work::reconciles, -1),
                              file_pass(none(), work::none, -1),
                              blacklist({2}),
                              file_pass(add(2), work::reconciles, 1),
                              file_pass(none(), work::none, 1)})},
    {"a FIFO in the file's place, and a file again",
     then(settled({1}, {2}), {{op::blacklist_fifo},
                              file_pass(del(2), work::reconciles, -1),
                              file_pass(none(), work::none, -1),
                              {op::blacklist_by_rename, {2}},
                              file_pass(add(2), work::reconciles, 1)})},
    {"a directory in the file's place, then the file gone, then a file again",
     then(settled({1}, {2}), {{op::blacklist_directory},
                              file_pass(del(2), work::reconciles, -1),
                              file_pass(none(), work::none, -1),
                              {op::blacklist_remove},
                              file_pass(none(), work::none, -1),
                              blacklist({3}),
                              file_pass(add(3), work::reconciles, 1)})},
    {"a file edit while the package is missing waits for the package",
     then(settled({1}, {2}), {{op::remove_package},
                              blacklist({3}),
                              pass_without_configuration(),
                              pass_without_configuration(),
                              configure({1}),
                              {op::pass,
                               {},
                               {},
                               0,
                               {add_cmd(mac(3)), del_cmd(mac(2))},
                               true,
                               false,
                               work::reconciles,
                               1},
                              advance(5000),
                              pass(none(), true),
                              file_pass(none(), work::none, 1)})},
    {"the file and the package edited for the same pass",
     then(settled({1}, {2}), {configure({4}),
                              blacklist({5}),
                              {op::pass,
                               {},
                               {},
                               0,
                               {add_cmd(mac(4)), add_cmd(mac(5)), del_cmd(mac(1)), del_cmd(mac(2))},
                               true,
                               false,
                               work::reconciles,
                               1},
                              advance(5000),
                              pass(none(), true),
                              file_pass(none(), work::none, 1)})},
};

TEST_F(ConfigCache, EditSequencesPushWhatAPassThatAlwaysLoadsPushes) {
    if (!files.coarse()) {
        printf("note: no one-second filesystem here; change times tell the edits apart\n");
    }
    for (const edit_sequence &sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        reset_pushed_table();
        configured_list_forget();
        box.remove("etc/config/macfilter");
        box.remove("tmp/.uci/macfilter");
        remove_blacklist();
        int index = 0;
        bool real_time = false;
        timespec remembered{};
        for (const step &s : sequence.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            if (real_time) {
                clock_gettime(CLOCK_REALTIME, &test_now);
            }
            switch (s.what) {
            case op::configure:
                write_in_place("etc/config/macfilter", macfilter_text(s.macs));
                break;
            case op::configure_by_rename:
                write_by_rename("etc/config/macfilter", macfilter_text(s.macs));
                break;
            case op::write_raw:
                write_in_place("etc/config/macfilter", s.text);
                break;
            case op::remove_package:
                box.remove("etc/config/macfilter");
                break;
            case op::saved_changes:
                write_in_place("tmp/.uci/macfilter", s.text);
                break;
            case op::remove_saved_changes:
                box.remove("tmp/.uci/macfilter");
                break;
            case op::saved_changes_fifo:
                ASSERT_EQ(mkfifo(box.path("tmp/.uci/macfilter").c_str(), 0644), 0);
                break;
            case op::remember_mtime: {
                struct stat st;
                ASSERT_EQ(stat(box.path("etc/config/macfilter").c_str(), &st), 0);
                remembered = st.st_mtim;
                break;
            }
            case op::mtime_back: {
                const timespec times[2] = {{0, UTIME_OMIT}, remembered};
                ASSERT_EQ(utimensat(AT_FDCWD, box.path("etc/config/macfilter").c_str(), times, 0),
                          0);
                break;
            }
            case op::real_clock:
                real_time = true;
                break;
            case op::advance:
                advance_ms(s.ms);
                break;
            case op::clock_back:
                test_now.tv_sec -= s.ms / 1000;
                break;
            case op::blacklist:
                blacklist_in_place(blacklist_text(s.macs));
                break;
            case op::blacklist_by_rename:
                blacklist_by_rename(blacklist_text(s.macs));
                break;
            case op::blacklist_truncate:
                truncate_blacklist(s.ms);
                break;
            case op::blacklist_remove:
                remove_blacklist();
                break;
            case op::blacklist_fifo:
                blacklist_fifo();
                break;
            case op::blacklist_directory:
                blacklist_directory();
                break;
            case op::pass: {
                const unsigned long loads_before = configured_list_loads();
                const uint32_t unavailable_before = blacklist_status.config_unavailable;
                const unsigned long reconciles_before = blackmac_sync_reconciles();
                EXPECT_EQ(pass(), s.commands);
                EXPECT_EQ(configured_list_loads() != loads_before, s.loads);
                EXPECT_EQ(blacklist_status.config_unavailable != unavailable_before, s.unavailable);
                if (s.reconciling != work::unchecked) {
                    EXPECT_EQ(blackmac_sync_reconciles() != reconciles_before,
                              s.reconciling == work::reconciles);
                    EXPECT_EQ(blacklist_status.file_lines, s.file_lines);
                }
                break;
            }
            }
        }
    }
}

// Random edit sequences of both sources, each played twice from the same
// start: once with the configured list kept between loads and idle passes
// reconciling nothing, once loading and reconciling in every pass. The
// commands of every pass, and the file's lines it reports, must be the same.
class RandomEdits : public ConfigCache {
  protected:
    struct edit {
        int kind;
        std::vector<int> macs;
        long ms;
    };

    static std::vector<edit> make_sequence(std::mt19937 &random, int length) {
        std::vector<edit> out;
        for (int i = 0; i < length; ++i) {
            edit e{static_cast<int>(random() % 24), {}, 0};
            const int count = static_cast<int>(random() % 4);
            for (int n = 0; n < count; ++n) {
                e.macs.push_back(1 + static_cast<int>(random() % 5));
            }
            static const long steps_ms[] = {0, 0, 300, 900, 1500, 2100, 5000};
            e.ms = steps_ms[random() % (sizeof(steps_ms) / sizeof(steps_ms[0]))];
            out.push_back(e);
        }
        return out;
    }

    // The commands of each pass.
    std::vector<lines> play(const std::vector<edit> &sequence, const timespec &start,
                            bool always_load) {
        reset_pushed_table();
        configured_list_forget();
        box.remove("etc/config/macfilter");
        box.remove("tmp/.uci/macfilter");
        remove_blacklist();
        test_now = start;
        std::vector<lines> passes;
        for (const edit &e : sequence) {
            switch (e.kind) {
            case 0:
            case 1:
                write_in_place("etc/config/macfilter", macfilter_text(e.macs));
                break;
            case 2:
                write_by_rename("etc/config/macfilter", macfilter_text(e.macs));
                break;
            case 3:
                box.remove("etc/config/macfilter");
                break;
            case 4:
                write_in_place("etc/config/macfilter", macfilter_text(e.macs) +
                                                           (e.ms > 1000 ? "# x" : "'") +
                                                           std::string(1, '\0') + "\n");
                break;
            case 5: {
                // a line that does not parse (or holds a NUL), then list
                // values added and taken out
                std::string text = e.ms > 1000 ? std::string("x\0\n", 3) : std::string("x\n");
                for (int n : e.macs) {
                    text += std::string(n % 2 != 0 ? "|" : "~") + "macfilter.black.mac='" + mac(n) +
                            "'\n";
                }
                write_in_place("tmp/.uci/macfilter", text);
                break;
            }
            case 6:
                box.remove("tmp/.uci/macfilter");
                break;
            case 7:
            case 8:
                advance_ms(e.ms);
                break;
            case 9:
            case 10:
                blacklist_in_place(blacklist_text(e.macs));
                break;
            case 11:
                blacklist_by_rename(blacklist_text(e.macs));
                break;
            case 12: {
                struct stat st;
                if (stat(box.path("tmp/blacklist").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    truncate_blacklist(st.st_size * (e.ms % 7) / 7);
                }
                break;
            }
            case 13:
                remove_blacklist();
                break;
            case 14:
                if (e.ms > 1000) {
                    blacklist_fifo();
                } else {
                    blacklist_directory();
                }
                break;
            case 15: {
                // the same bytes, in a file of its own
                struct stat st;
                if (stat(box.path("tmp/blacklist").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    blacklist_by_rename(box.read("tmp/blacklist"));
                }
                break;
            }
            case 16:
                advance_ms(e.ms);
                break;
            default:
                if (always_load) {
                    blackmac_sync_forget();
                }
                passes.push_back(pass());
                passes.back().push_back(
                    "file_lines " + std::to_string(blacklist_status.file_lines) + " addresses " +
                    std::to_string(blacklist_status.file_addresses) + " rejected " +
                    std::to_string(blacklist_status.file_rejected));
                break;
            }
        }
        return passes;
    }
};

TEST_F(RandomEdits, KeptListPushesWhatLoadingEveryPassPushes) {
    std::mt19937 random(20261218);
    unsigned long cached_loads = 0;
    unsigned long cached_passes = 0;
    unsigned long cached_reconciles = 0;
    for (int round = 0; round < 150; ++round) {
        const std::vector<edit> sequence = make_sequence(random, 64);
        const timespec start = test_now;
        const unsigned long loads_before = configured_list_loads();
        const unsigned long reconciles_before = blackmac_sync_reconciles();
        const std::vector<lines> cached = play(sequence, start, false);
        cached_loads += configured_list_loads() - loads_before;
        cached_reconciles += blackmac_sync_reconciles() - reconciles_before;
        cached_passes += cached.size();
        const std::vector<lines> loading = play(sequence, start, true);
        ASSERT_EQ(cached, loading) << "round " << round;
        advance_ms(10000);
    }
    // the kept list and the idle pass were used, or nothing was compared
    EXPECT_LT(cached_loads * 3, cached_passes * 2);
    EXPECT_LT(cached_reconciles * 4, cached_passes * 3);
    printf("%lu loads and %lu passes that reconciled in %lu passes with the kept list\n",
           cached_loads, cached_reconciles, cached_passes);
}

} // namespace

namespace {

std::string numbered_mac(int n) {
    char text[18];
    snprintf(text, sizeof(text), "02:00:00:00:%02x:%02x", (n / 256) & 0xff, n % 256);
    return text;
}

// Lists around the longest one kept between loads, growing and shrinking
// from pass to pass: each change pushes exactly the addresses that joined or
// left, and the passes after it, once the files have settled, push nothing.
TEST_F(ConfigCache, ListsAroundTheKeptLengthGrowAndShrinkAcrossPasses) {
    constexpr int kept = CONFIGURED_LIST_KEPT_MAX;
    const int sizes[] = {kept - 1, kept, kept + 1, 10000, kept + 1, kept, kept - 1, kept + 1};
    int listed = 0;
    for (const int size : sizes) {
        SCOPED_TRACE("list of " + std::to_string(size) + " after " + std::to_string(listed));
        std::string text = "config acl 'black'\n";
        for (int n = 0; n < size; ++n) {
            text += "\tlist mac '" + numbered_mac(n) + "'\n";
        }
        write_in_place("etc/config/macfilter", text);
        lines expected;
        for (int n = listed; n < size; ++n) {
            expected.push_back(add_cmd(numbered_mac(n)));
        }
        // Deletes in the order the entries were made.
        for (int n = size; n < listed; ++n) {
            expected.push_back(del_cmd(numbered_mac(n)));
        }
        ASSERT_EQ(passes_until_done(), expected);
        EXPECT_EQ(pass(), lines{});
        advance_ms(5000);
        EXPECT_EQ(pass(), lines{});
        EXPECT_EQ(pass(), lines{});
        listed = size;
    }
}

} // namespace
