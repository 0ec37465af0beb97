// Query intake end to end inside the process: events built with blobmsg are
// fed to the handler; the driver tool and the bus client are stand-ins on
// PATH that record how they were called.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "event_builder.h"
#include "probe.h"
#include "reply_reader.h"
#include "sandbox.h"
#include "stationd_status.h"

namespace {

using lines = std::vector<std::string>;

const std::string on_ath00 = "aa:bb:cc:dd:ee:01";
const std::string on_ath10 = "aa:bb:cc:dd:ee:02";
const std::string on_ath02 = "aa:bb:cc:dd:ee:03";
const std::string absent = "aa:bb:cc:dd:ee:99";

// Sequence numbers no other test uses, so that tests compose in one process.
std::string fresh_seq() {
    static int next = 100000;
    return std::to_string(next++);
}

class QueryIntake : public ::testing::Test {
  protected:
    sandbox box;

    void SetUp() override {
        box.install_wlanconfig();
        box.install_bus_client();
        box.set_stations("ath00", {on_ath00});
        box.set_stations("ath10", {on_ath10});
        box.set_stations("ath02", {on_ath02});
        set_mesh_id("option ssid 'mesh1'");
    }

    void set_mesh_id(const std::string &option_line) const {
        box.write("etc/config/wireless",
                  "config wifi-iface '5G_sta_bh'\n\toption device 'radio1'\n\t" + option_line +
                      "\n");
    }

    static query_members query(const std::string &seq, const std::string &content) {
        query_members q;
        q.seq = seq;
        q.content = content;
        return q;
    }

    // Every reply sent since the last call, as read back by its receivers.
    std::vector<reply_document> replies() const {
        std::vector<reply_document> out;
        for (const auto &args : box.bus_calls()) {
            EXPECT_EQ(args.size(), 6u);
            if (args.size() == 6u) {
                out.push_back(read_reply(args[5]));
            }
        }
        box.clear_bus_calls();
        return out;
    }

    // Whether a query with this seq is still taken: a present station is
    // then answered.
    bool seq_is_fresh(const std::string &seq) {
        deliver_query(query(seq, on_ath00 + "\n"));
        return replies().size() == 1;
    }
};

TEST_F(QueryIntake, AnswersAQueryWithThePresentStationsInOrder) {
    const std::string seq = fresh_seq();
    deliver_query(query(seq, absent + "\n" + on_ath02 + "\n" + on_ath00 + "\n"), "node-b");
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].ok) << sent[0].failure;
    EXPECT_EQ(sent[0].type, "assoc_reply");
    EXPECT_EQ(sent[0].mesh_id, "mesh1");
    EXPECT_EQ(sent[0].seq, seq);
    EXPECT_EQ(sent[0].content, on_ath02 + "\n" + on_ath00 + "\n");
    EXPECT_EQ(sent[0].destination, lines{"node-b"});
}

struct dropped_case {
    const char *name;
    void (*deliver)(const std::string &seq);
};

TEST_F(QueryIntake, DropsWhatIsNotAFreshQueryForThisMeshAndKeepsItsSeq) {
    const dropped_case cases[] = {
        {"another event name",
         [](const std::string &seq) {
             forward_event()
                 .string("from", "node-a")
                 .string("msg", query_text(query(seq, on_ath00 + "\n")))
                 .deliver("wsplcd_other");
         }},
        {"msg not a string",
         [](const std::string &) {
             forward_event().string("from", "node-a").number("msg", 5).deliver();
         }},
        {"from not a string",
         [](const std::string &seq) {
             forward_event()
                 .number("from", 1)
                 .string("msg", query_text(query(seq, on_ath00 + "\n")))
                 .deliver();
         }},
        {"no from",
         [](const std::string &seq) {
             forward_event().string("msg", query_text(query(seq, on_ath00 + "\n"))).deliver();
         }},
        {"no msg", [](const std::string &) { forward_event().string("from", "node-a").deliver(); }},
        {"msg not JSON",
         [](const std::string &) {
             forward_event().string("from", "node-a").string("msg", "{\"type\":").deliver();
         }},
        {"a reply, not a query",
         [](const std::string &seq) {
             query_members q = query(seq, on_ath00 + "\n");
             q.type = "assoc_reply";
             deliver_query(q);
         }},
        {"no type",
         [](const std::string &seq) {
             query_members q = query(seq, on_ath00 + "\n");
             q.type.reset();
             deliver_query(q);
         }},
        {"type not a string",
         [](const std::string &seq) {
             forward_event()
                 .string("from", "node-a")
                 .string("msg", "{\"type\":1,\"mesh_id\":\"mesh1\",\"seq\":\"" + seq +
                                    "\",\"content\":\"aa:bb:cc:dd:ee:01\\n\"}")
                 .deliver();
         }},
        {"another mesh",
         [](const std::string &seq) {
             query_members q = query(seq, on_ath00 + "\n");
             q.mesh_id = "mesh2";
             deliver_query(q);
         }},
        {"mesh id differing in case",
         [](const std::string &seq) {
             query_members q = query(seq, on_ath00 + "\n");
             q.mesh_id = "MESH1";
             deliver_query(q);
         }},
        {"no mesh id",
         [](const std::string &seq) {
             query_members q = query(seq, on_ath00 + "\n");
             q.mesh_id.reset();
             deliver_query(q);
         }},
        {"no seq",
         [](const std::string &) {
             query_members q = query("", on_ath00 + "\n");
             q.seq.reset();
             deliver_query(q);
         }},
    };
    for (const dropped_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string seq = fresh_seq();
        c.deliver(seq);
        EXPECT_EQ(replies().size(), 0u);
        EXPECT_TRUE(seq_is_fresh(seq));
    }
}

struct seq_step {
    const char *seq;
    bool station_present;
    bool answered;
};

struct seq_case {
    const char *name;
    std::vector<seq_step> steps;
};

TEST_F(QueryIntake, TakesAQueryOnlyWhenItsSeqDiffersFromTheLastTaken) {
    const seq_case cases[] = {
        {"only the last number is remembered",
         {{"5", true, true}, {"6", true, true}, {"5", true, true}}},
        {"a repeat is dropped", {{"7", true, true}, {"7", true, false}}},
        {"a repeat is dropped even when the first got no answer",
         {{"8", false, false}, {"8", true, false}}},
        {"digits after white space and a sign", {{" +9", true, true}, {"9", true, false}}},
        {"text after the number is ignored", {{"12abc", true, true}, {"12", true, false}}},
        {"a text that is not a number counts as 0",
         {{"abc", true, true}, {"xyz", true, false}, {"0", true, false}}},
        {"large values are clamped", {{"99999999999", true, true}, {"2147483647", true, false}}},
        {"large negative values are clamped",
         {{"-99999999999", true, true}, {"-2147483648", true, false}}},
    };
    for (const seq_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seq_is_fresh(fresh_seq()));
        for (const seq_step &step : c.steps) {
            SCOPED_TRACE(step.seq);
            deliver_query(query(step.seq, (step.station_present ? on_ath00 : absent) + "\n"));
            EXPECT_EQ(replies().size(), step.answered ? 1u : 0u);
        }
    }
}

TEST_F(QueryIntake, RepeatFromAnotherSenderIsDropped) {
    const std::string seq = fresh_seq();
    deliver_query(query(seq, on_ath00 + "\n"), "node-a");
    deliver_query(query(seq, on_ath00 + "\n"), "node-b");
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, lines{"node-a"});
}

TEST_F(QueryIntake, ClampedSeqIsAnsweredWithTheClampedValue) {
    ASSERT_TRUE(seq_is_fresh(fresh_seq()));
    deliver_query(query("4294967296", on_ath00 + "\n"));
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, "2147483647");
}

TEST(QueryIntakeFreshProcess, FirstQueryWithSeqMinusOneIsARepeat) {
    // The check needs the state of a process that has taken no query yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool dropped = false;
            bool next_taken = false;
            {
                sandbox box;
                box.install_wlanconfig();
                box.install_bus_client();
                box.set_stations("ath00", {on_ath00});
                box.write("etc/config/wireless",
                          "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh1'\n");
                query_members q;
                q.seq = "-1";
                q.content = on_ath00 + "\n";
                deliver_query(q);
                dropped = box.bus_calls().empty();
                q.seq = "-2";
                deliver_query(q);
                next_taken = box.bus_calls().size() == 1;
            }
            std::exit(dropped && next_taken ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct content_case {
    const char *name;
    std::string content;
    std::string expected_reply; // empty: no reply
};

std::string repeat_lines(const std::string &line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += line + "\n";
    }
    return text;
}

TEST_F(QueryIntake, ExaminesOnlyNewlineEndedLinesUpToTheLimit) {
    const content_case cases[] = {
        {"no trailing newline", on_ath00, ""},
        {"text after the last newline", on_ath10 + "\n" + on_ath00, on_ath10 + "\n"},
        {"only the first 32 of 40 lines",
         repeat_lines(absent, 31) + on_ath10 + "\n" + on_ath00 + "\n" + repeat_lines(on_ath00, 7),
         on_ath10 + "\n"},
        {"unparsable lines count toward the 32",
         repeat_lines("", 10) + repeat_lines("not an address", 22) + on_ath00 + "\n", ""},
        {"unparsable and absent lines give no reply",
         "\nzz:zz:zz:zz:zz:zz\n00:00:00:00:00:00\n" + absent + "\n", ""},
        {"a line of 32 or more characters is skipped, not cut",
         on_ath00 + std::string(15, ' ') + "\n" + on_ath10 + std::string(14, ' ') + "\n",
         on_ath10 + "\n"},
        {"upper case, hyphen and plain forms answered in colon form, duplicates kept",
         "AA:BB:CC:DD:EE:01\naa-bb-cc-dd-ee-02\nAABBCCDDEE03\naa:bb:cc:dd:ee:01\n",
         on_ath00 + "\n" + on_ath10 + "\n" + on_ath02 + "\n" + on_ath00 + "\n"},
    };
    for (const content_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string seq = fresh_seq();
        deliver_query(query(seq, c.content));
        const auto sent = replies();
        if (c.expected_reply.empty()) {
            EXPECT_EQ(sent.size(), 0u);
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].content, c.expected_reply);
        }
        // the query was taken whatever its content gave
        EXPECT_FALSE(seq_is_fresh(seq));
    }
}

TEST_F(QueryIntake, QueryWithoutContentConsumesItsSeq) {
    const std::string seq = fresh_seq();
    query_members q = query(seq, "");
    q.content.reset();
    deliver_query(q);
    EXPECT_EQ(replies().size(), 0u);
    EXPECT_FALSE(seq_is_fresh(seq));
}

struct mesh_id_case {
    const char *name;
    const char *option_line;
    std::string query_mesh_id;
};

TEST_F(QueryIntake, NodeWithoutAWholeMeshIdAnswersNothing) {
    const std::string long_id(32, 'm');
    const mesh_id_case cases[] = {
        {"option missing, empty query mesh id", "option channel '36'", ""},
        {"option empty, empty query mesh id", "option ssid ''", ""},
        {"option longer than 31, full value",
         "option ssid '"
         "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
         "'",
         long_id},
        {"option longer than 31, cut value",
         "option ssid '"
         "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
         "'",
         long_id.substr(0, 31)},
    };
    for (const mesh_id_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mesh_id(c.option_line);
        query_members q = query(fresh_seq(), on_ath00 + "\n");
        q.mesh_id = c.query_mesh_id;
        deliver_query(q);
        EXPECT_EQ(replies().size(), 0u);
    }
    box.remove("etc/config/wireless");
    query_members q = query(fresh_seq(), on_ath00 + "\n");
    q.mesh_id = "";
    deliver_query(q);
    EXPECT_EQ(replies().size(), 0u);
}

TEST_F(QueryIntake, QueryWithoutAMeshIdIsOfAnotherMeshEvenWhenThisNodeHasNone) {
    box.remove("etc/config/wireless");
    const query_counters before = query_status;
    query_members q = query(fresh_seq(), on_ath00 + "\n");
    q.mesh_id.reset();
    deliver_query(q);
    EXPECT_EQ(replies().size(), 0u);
    EXPECT_EQ(query_status.ignored[QUERY_OTHER_MESH], before.ignored[QUERY_OTHER_MESH] + 1);
    EXPECT_EQ(query_status.ignored[QUERY_MESH_ID_UNSET], before.ignored[QUERY_MESH_ID_UNSET]);
}

TEST_F(QueryIntake, MeshIdOf31CharactersMatches) {
    const std::string id(31, 'm');
    set_mesh_id("option ssid '" + id + "'");
    query_members q = query(fresh_seq(), on_ath00 + "\n");
    q.mesh_id = id;
    deliver_query(q);
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mesh_id, id);
}

struct probe_case {
    std::string addr;
    bool present;
    lines interfaces_asked;
};

TEST_F(QueryIntake, ProbeAsksTheInterfacesInOrderAndStopsAtTheFirstFind) {
    const probe_case cases[] = {
        {on_ath00, true, {"ath00"}},
        {on_ath10, true, {"ath00", "ath10"}},
        {on_ath02, true, {"ath00", "ath10", "ath02"}},
        {absent, false, {"ath00", "ath10", "ath02"}},
    };
    for (const probe_case &c : cases) {
        SCOPED_TRACE(c.addr);
        box.clear_wlanconfig_calls();
        mac_addr addr;
        ASSERT_EQ(mac_from_text(c.addr.c_str(), &addr), 0);
        EXPECT_EQ(probe_station(&addr), c.present);
        EXPECT_EQ(box.wlanconfig_calls(), c.interfaces_asked);
    }
}

TEST_F(QueryIntake, ProbeReportsAbsentWhenNoInterfaceExists) {
    for (const char *iface : {"stations/ath00", "stations/ath10", "stations/ath02"}) {
        box.remove(iface);
    }
    mac_addr addr;
    ASSERT_EQ(mac_from_text(on_ath00.c_str(), &addr), 0);
    EXPECT_FALSE(probe_station(&addr));
}

TEST_F(QueryIntake, ProbeSearchesForTheLowercaseColonForm) {
    // the driver tool lists stations in lowercase colon form only
    const std::string seq = fresh_seq();
    deliver_query(query(seq, "AA-BB-CC-DD-EE-02\n"));
    const auto sent = replies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, on_ath10 + "\n");
}

} // namespace
