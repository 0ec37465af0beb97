// Which files a configuration load reads, as on the router: saved,
// uncommitted changes on top of the package file, the override file in its
// place where libuci has an override directory, and a private copy of them
// that is what libuci is given.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "config_watch.h"
#include "configured_list.h"
#include "event_builder.h"
#include "stationd_status.h"

namespace {

const std::string nul(1, '\0');

std::string black_list(const lines &macs) {
    std::string text = "config acl 'black'\n";
    for (const std::string &mac : macs) {
        text += "\tlist mac '" + mac + "'\n";
    }
    return text;
}

class ConfigFiles : public blacklist_pass_test {
  protected:
    void SetUp() override {
        blacklist_pass_test::SetUp();
        configured_list_forget();
        box.write("tmp/blacklist", "");
        mkdir(box.path("tmp/.uci").c_str(), 0755);
        mkdir(box.path("var/run/uci").c_str(), 0755);
        box.write("etc/config/macfilter", black_list({"02:00:00:00:00:01"}));
        ASSERT_EQ(pass(), lines{add_cmd("02:00:00:00:00:01")});
    }
    void TearDown() override {
        configured_list_forget();
        blacklist_pass_test::TearDown();
    }
};

TEST_F(ConfigFiles, SavedChangesAreTakenUpAtTheNextPass) {
    struct step {
        const char *name;
        const char *path;                // relative to the sandbox
        std::optional<std::string> text; // none: the file removed
        lines commands;                  // of the next pass
    };
    const std::vector<step> steps = {
        {"a list value added",
         "tmp/.uci/macfilter",
         "|macfilter.black.mac='02:00:00:00:00:02'\n",
         {add_cmd("02:00:00:00:00:02")}},
        {"a list value deleted too",
         "tmp/.uci/macfilter",
         "|macfilter.black.mac='02:00:00:00:00:02'\n~macfilter.black.mac='02:00:00:00:00:01'\n",
         {del_cmd("02:00:00:00:00:01")}},
        {"a line that does not parse, the rest applies",
         "tmp/.uci/macfilter",
         "|macfilter.black.mac='02:00:00:00:00:02'\nmacfilter.black.mac\n"
         "|macfilter.black.mac='02:00:00:00:00:01'\n",
         {add_cmd("02:00:00:00:00:01")}},
        {"the list deleted",
         "tmp/.uci/macfilter",
         "-macfilter.black.mac\n",
         {del_cmd("02:00:00:00:00:02"), del_cmd("02:00:00:00:00:01")}},
        {"the section renamed", "tmp/.uci/macfilter", "@macfilter.black='old'\n", {}},
        {"a new black section",
         "tmp/.uci/macfilter",
         "@macfilter.black='old'\nmacfilter.black='acl'\n|macfilter.black.mac='02:00:00:00:00:03'"
         "\n",
         {add_cmd("02:00:00:00:00:03")}},
        {"reverted: the package file alone",
         "tmp/.uci/macfilter",
         std::nullopt,
         {add_cmd("02:00:00:00:00:01"), del_cmd("02:00:00:00:00:03")}},
        {"committed: the package file with the change, no saved changes",
         "etc/config/macfilter",
         black_list({"02:00:00:00:00:01", "02:00:00:00:00:04"}),
         {add_cmd("02:00:00:00:00:04")}},
        {"a saved change holding a NUL byte stops the pass",
         "tmp/.uci/macfilter",
         "~macfilter.black.mac='02:00:00:00:00:04'\n#" + nul + "\n",
         {}},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.text) {
            box.write(s.path, *s.text);
        } else {
            box.remove(s.path);
        }
        EXPECT_EQ(pass(), s.commands);
    }
}

#ifdef STATIOND_HAVE_UCI_CONF2DIR
TEST_F(ConfigFiles, TheOverrideFileIsReadInPlaceOfThePackageFile) {
    struct step {
        const char *name;
        std::string override_text; // empty: no override file
        std::string saved;         // empty: no saved changes
        lines commands;
        bool unavailable;
    };
    const std::vector<step> steps = {
        {"created",
         black_list({"02:00:00:00:00:0a"}),
         "",
         {add_cmd("02:00:00:00:00:0a"), del_cmd("02:00:00:00:00:01")},
         false},
        {"edited",
         black_list({"02:00:00:00:00:0a", "02:00:00:00:00:0b"}),
         "",
         {add_cmd("02:00:00:00:00:0b")},
         false},
        {"saved changes on top",
         black_list({"02:00:00:00:00:0a", "02:00:00:00:00:0b"}),
         "~macfilter.black.mac='02:00:00:00:00:0a'\n",
         {del_cmd("02:00:00:00:00:0a")},
         false},
        {"holding a NUL byte",
         black_list({"02:00:00:00:00:0b"}) + "# x" + nul + "y\n",
         "",
         {},
         true},
        {"removed: the package file again",
         "",
         "",
         {add_cmd("02:00:00:00:00:01"), del_cmd("02:00:00:00:00:0b")},
         false},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.override_text.empty()) {
            box.remove("var/run/uci/macfilter");
        } else {
            box.write("var/run/uci/macfilter", s.override_text);
        }
        if (s.saved.empty()) {
            box.remove("tmp/.uci/macfilter");
        } else {
            box.write("tmp/.uci/macfilter", s.saved);
        }
        const uint32_t unavailable = blacklist_status.config_unavailable;
        EXPECT_EQ(pass(), s.commands);
        EXPECT_EQ(blacklist_status.config_unavailable != unavailable, s.unavailable);
    }
}

TEST_F(ConfigFiles, TheMeshIdComesFromTheOverrideFileToo) {
    box.install_wlanconfig();
    box.install_bus_client();
    box.set_stations("ath00", {"aa:bb:cc:dd:ee:01"});
    box.write("etc/config/wireless", "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh1'\n");
    int seq = 700;
    auto answered = [&](const char *mesh_id) {
        query_members q;
        q.mesh_id = std::string(mesh_id);
        q.seq = std::to_string(seq++);
        q.content = "aa:bb:cc:dd:ee:01\n";
        box.clear_bus_calls();
        deliver_query(q);
        return box.bus_calls().size() == 1;
    };
    EXPECT_TRUE(answered("mesh1"));
    box.write("var/run/uci/wireless", "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh2'\n");
    EXPECT_FALSE(answered("mesh1"));
    EXPECT_TRUE(answered("mesh2"));
    box.write("tmp/.uci/wireless", "wireless.5G_sta_bh.ssid='mesh3'\n");
    EXPECT_TRUE(answered("mesh3"));
    box.remove("tmp/.uci/wireless");
    box.remove("var/run/uci/wireless");
    EXPECT_TRUE(answered("mesh1"));
    box.remove("etc/config/wireless");
}
#else
TEST_F(ConfigFiles, NoOverrideDirectoryWhereLibuciHasNone) {
    box.write("var/run/uci/macfilter", black_list({"02:00:00:00:00:0a"}));
    EXPECT_EQ(pass(), lines{});
}
#endif

// The copy libuci loads is bounded: a larger package counts as one that does
// not load. A copy that cannot be written is no reason to stop: the files are
// checked and loaded where they are.
TEST_F(ConfigFiles, PackageOverTheLimitDoesNotLoadOneThatCannotBeCopiedLoadsInPlace) {
    std::string big = black_list({"02:00:00:00:00:02"});
    big += "# " + std::string(PACKAGE_COPY_MAX_BYTES, 'x') + "\n";
    box.write("etc/config/macfilter", big);
    const uint32_t unavailable = blacklist_status.config_unavailable;
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 1);
    EXPECT_EQ(pass(), lines{}) << "tried again at every pass";
    EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 2);

    box.write("etc/config/macfilter", black_list({"02:00:00:00:00:02"}));
    EXPECT_EQ(pass(), (lines{add_cmd("02:00:00:00:00:02"), del_cmd("02:00:00:00:00:01")}));

    // something that is not the daemon's directory where the copy goes
    ASSERT_EQ(system(("rm -rf '" + box.path("var/run/stationd.uci") + "'").c_str()), 0);
    box.write("var/run/stationd.uci", "");
    box.write("etc/config/macfilter", black_list({"02:00:00:00:00:03"}));
    EXPECT_EQ(pass(), (lines{add_cmd("02:00:00:00:00:03"), del_cmd("02:00:00:00:00:02")}));
    EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 2);
    // still checked in place: saved changes apply, a NUL byte is refused
    box.write("tmp/.uci/macfilter", "|macfilter.black.mac='02:00:00:00:00:04'\n");
    EXPECT_EQ(pass(), (lines{add_cmd("02:00:00:00:00:04")}));
    box.write("etc/config/macfilter", black_list({"02:00:00:00:00:05"}) + std::string(1, '\0'));
    EXPECT_EQ(pass(), lines{});
    EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 3);
    box.remove("tmp/.uci/macfilter");
    box.remove("var/run/stationd.uci");
    box.write("etc/config/macfilter", black_list({"02:00:00:00:00:03"}));
    EXPECT_EQ(pass(), (lines{del_cmd("02:00:00:00:00:04")}));
}

// A full filesystem where the copy goes (a tiny tmpfs on the sandbox's
// var/run, in a mount namespace of this test process's own) does not stop
// enforcement: the files are loaded where they are.
TEST_F(ConfigFiles, FullFilesystemForTheCopyLoadsInPlace) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root and a mount namespace of its own";
    }
    const std::string run = box.path("var/run");
    ASSERT_EQ(mount("stationd-test", run.c_str(), "tmpfs", 0, "size=16k,mode=0755"), 0);
    ASSERT_EQ(
        system(
            ("dd if=/dev/zero of='" + run + "/filler' bs=1k count=64 2>/dev/null; true").c_str()),
        0);
    std::string list = "config acl 'black'\n";
    for (int i = 0; i < 100; ++i) {
        char mac[40];
        snprintf(mac, sizeof(mac), "\tlist mac '02:00:00:00:%02x:%02x'\n", 1 + i / 256, i % 256);
        list += mac;
    }
    box.write("etc/config/macfilter", list);
    const uint32_t unavailable = blacklist_status.config_unavailable;
    EXPECT_EQ(pass().size(), 101U) << "100 adds and the delete of the old address";
    EXPECT_EQ(blacklist_status.config_unavailable, unavailable);

    // with room again, the next change is loaded from a copy
    ASSERT_EQ(unlink((run + "/filler").c_str()), 0);
    list += "\tlist mac '02:00:00:00:0f:0f'\n";
    box.write("etc/config/macfilter", list);
    EXPECT_EQ(pass(), (lines{add_cmd("02:00:00:00:0f:0f")}));
    struct stat st;
    EXPECT_EQ(stat((run + "/stationd.uci/config/macfilter").c_str(), &st), 0);
    umount2(run.c_str(), MNT_DETACH);
}

} // namespace
