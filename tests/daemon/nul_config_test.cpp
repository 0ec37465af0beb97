// A configuration file holding a NUL byte is never handed to libuci (the
// router's grows its line buffer for every such line until it fails or
// spins): the package counts as one that does not load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "configured_list.h"
#include "event_builder.h"
#include "stationd_status.h"

namespace {

const std::string nul(1, '\0');

struct nul_case {
    const char *name;
    std::string package;       // etc/config/...
    std::string saved_changes; // tmp/.uci/..., none when empty
};

const std::string clean_macfilter =
    "config acl 'black'\n\tlist mac '02:00:00:00:00:01'\n\tlist mac '02:00:00:00:00:02'\n";

const std::vector<nul_case> macfilter_cases = {
    {"in a comment",
     "config acl 'black'\n\tlist mac '02:00:00:00:00:01'\n# x" + nul +
         "y\n\tlist mac '02:00:00:00:00:02'\n",
     ""},
    {"in a value",
     "config acl 'black'\n\tlist mac '02:00:00:00:00:01'\n\tlist mac '02:00:00:00:" + nul +
         "00:02'\n",
     ""},
    {"in a section line", "config acl 'bl" + nul + "ack'\n\tlist mac '02:00:00:00:00:01'\n", ""},
    {"in the saved-changes file", clean_macfilter, "macfilter.black.mac='02:00" + nul + "'\n"},
    {"one at the very end", clean_macfilter + nul, ""},
};

class NulInMacfilter : public blacklist_pass_test {
  protected:
    void SetUp() override {
        blacklist_pass_test::SetUp();
        configured_list_forget();
        box.write("tmp/blacklist", "");
        box.write("etc/config/macfilter", "config acl 'black'\n\tlist mac '02:00:00:00:00:09'\n");
        ASSERT_EQ(pass(), lines{add_cmd("02:00:00:00:00:09")});
        mkdir(box.path("tmp/.uci").c_str(), 0755);
    }
};

TEST_F(NulInMacfilter, NothingIsPushedAndEachPassCountsTheConfigurationUnavailable) {
    for (const nul_case &c : macfilter_cases) {
        SCOPED_TRACE(c.name);
        box.write("etc/config/macfilter", c.package);
        if (!c.saved_changes.empty()) {
            box.write("tmp/.uci/macfilter", c.saved_changes);
        }
        const unsigned long loads = configured_list_loads();
        const uint32_t unavailable = blacklist_status.config_unavailable;
        EXPECT_EQ(pass(), lines{});
        EXPECT_EQ(pass(), lines{});
        EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 2);
        EXPECT_EQ(configured_list_loads(), loads) << "the package was handed to libuci";
        EXPECT_EQ(table_in_creation_order(), lines{"02:00:00:00:00:09"});

        // once the file is clean again the pass goes on as before
        box.remove("tmp/.uci/macfilter");
        box.write("etc/config/macfilter", "config acl 'black'\n\tlist mac '02:00:00:00:00:09'\n");
        EXPECT_EQ(pass(), lines{});
        EXPECT_EQ(blacklist_status.config_unavailable, unavailable + 2);
    }
}

class NulInWireless : public ::testing::Test {
  protected:
    sandbox box;
    int seq = 500;

    void SetUp() override {
        box.install_wlanconfig();
        box.install_bus_client();
        box.set_stations("ath00", {"aa:bb:cc:dd:ee:01"});
        mkdir(box.path("tmp/.uci").c_str(), 0755);
    }
    // Whether a query for a present station is answered, and whether it was
    // counted as one without a local mesh id.
    std::pair<bool, bool> ask() {
        query_members q;
        q.seq = std::to_string(seq++);
        q.content = "aa:bb:cc:dd:ee:01\n";
        const uint64_t unset = query_status.ignored[QUERY_MESH_ID_UNSET];
        box.clear_bus_calls();
        deliver_query(q);
        return {box.bus_calls().size() == 1,
                query_status.ignored[QUERY_MESH_ID_UNSET] == unset + 1};
    }
};

TEST_F(NulInWireless, QueryIsNotAnsweredAndCountsAsMeshIdUnset) {
    const std::string clean = "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh1'\n";
    const std::vector<nul_case> cases = {
        {"in a comment after the mesh id", clean + "# x" + nul + "y\n", ""},
        {"in the mesh id", "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh1" + nul + "'\n", ""},
        {"in the section line", "config wifi-iface '5G_sta" + nul + "_bh'\n\toption ssid 'mesh1'\n",
         ""},
        {"in the saved-changes file", clean, "wireless.5G_sta_bh.ssid='mesh1" + nul + "'\n"},
        {"one at the very end", clean + nul, ""},
    };
    for (const nul_case &c : cases) {
        SCOPED_TRACE(c.name);
        box.write("etc/config/wireless", clean);
        box.remove("tmp/.uci/wireless");
        EXPECT_EQ(ask(), std::make_pair(true, false));
        box.write("etc/config/wireless", c.package);
        if (!c.saved_changes.empty()) {
            box.write("tmp/.uci/wireless", c.saved_changes);
        }
        EXPECT_EQ(ask(), std::make_pair(false, true));
        EXPECT_EQ(ask(), std::make_pair(false, true));
    }
}

} // namespace
