// The reply document and its delivery through the bus client.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform.h"
#include "process_groups.h"
#include "reply.h"
#include "reply_reader.h"
#include "sandbox.h"
#include "stationd_status.h"

namespace {

using lines = std::vector<std::string>;

const lines call_prefix = {"-t", "2", "call", "tarvo_mesh", "tarvo_mesh_cmd"};

class AssociationReply : public ::testing::Test {
  protected:
    sandbox box;
    void SetUp() override { box.install_bus_client(); }

    // The document of the one call made, or "" when there was none.
    std::string sent_document() const {
        const auto calls = box.bus_calls();
        box.clear_bus_calls();
        if (calls.size() != 1) {
            EXPECT_EQ(calls.size(), 0u) << "more than one call";
            return "";
        }
        EXPECT_EQ(lines(calls[0].begin(), calls[0].end() - 1), call_prefix);
        return calls[0].back();
    }
};

std::string captured_cli_argument() {
    std::ifstream in(STATIOND_FIXTURES_DIR "/ubus-vectors.json");
    std::stringstream text;
    text << in.rdbuf();
    cJSON *vectors = cJSON_Parse(text.str().c_str());
    std::string argument;
    for (const cJSON *v = vectors != nullptr ? vectors->child : nullptr; v != nullptr;
         v = v->next) {
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(v, "name");
        const cJSON *cli = cJSON_GetObjectItemCaseSensitive(v, "cli_argument");
        if (cJSON_IsString(name) &&
            std::string(name->valuestring) == "invoke_three_level_from_caller" &&
            cJSON_IsString(cli)) {
            argument = cli->valuestring;
        }
    }
    cJSON_Delete(vectors);
    return argument;
}

TEST_F(AssociationReply, OneAddressDocumentHasTheCapturedBytes) {
    const std::string expected = captured_cli_argument();
    ASSERT_FALSE(expected.empty());
    send_assoc_reply("mesh1", 7, "aa:bb:cc:dd:ee:01\n", "node-a");
    EXPECT_EQ(sent_document(), expected);
}

struct document_case {
    const char *name;
    std::string mesh_id;
    int seq;
    std::string list;
    std::string sender;
    std::string seq_text;
};

TEST_F(AssociationReply, DocumentReadsBackLevelByLevel) {
    const document_case cases[] = {
        {"one address", "mesh1", 7, "aa:bb:cc:dd:ee:01\n", "node-a", "7"},
        {"three addresses", "mesh1", 12,
         "aa:bb:cc:dd:ee:01\naa:bb:cc:dd:ee:02\naa:bb:cc:dd:ee:03\n", "node-b", "12"},
        {"negative seq", "mesh1", -5, "aa:bb:cc:dd:ee:01\n", "node-a", "-5"},
        {"lowest seq", "mesh1", -2147483647 - 1, "aa:bb:cc:dd:ee:01\n", "node-a", "-2147483648"},
        {"quote in mesh id", "me\"sh", 1, "aa:bb:cc:dd:ee:01\n", "node-a", "1"},
        {"backslash in mesh id", "me\\sh\\", 1, "aa:bb:cc:dd:ee:01\n", "node-a", "1"},
        {"escape-like mesh id", "\\\"}\\n", 1, "aa:bb:cc:dd:ee:01\n", "node-a", "1"},
        {"31 quotes", std::string(31, '"'), 1, "aa:bb:cc:dd:ee:01\n", "node-a", "1"},
        {"raw control characters in mesh id", "a\tb\nc", 1, "aa:bb:cc:dd:ee:01\n", "node-a", "1"},
        {"sender with spaces and punctuation", "mesh1", 3, "aa:bb:cc:dd:ee:01\n", "node a/b:c'd",
         "3"},
    };
    for (const document_case &c : cases) {
        SCOPED_TRACE(c.name);
        send_assoc_reply(c.mesh_id.c_str(), c.seq, c.list.c_str(), c.sender.c_str());
        const reply_document doc = read_reply(sent_document());
        ASSERT_TRUE(doc.ok) << doc.failure;
        EXPECT_EQ(doc.level1_members, lines{"request"});
        EXPECT_EQ(doc.level2_members, (lines{"cmd", "msg", "destination"}));
        EXPECT_EQ(doc.cmd, 20);
        EXPECT_EQ(doc.destination, lines{c.sender});
        EXPECT_EQ(doc.level3_members, (lines{"type", "mesh_id", "seq", "content"}));
        EXPECT_EQ(doc.type, "assoc_reply");
        EXPECT_EQ(doc.mesh_id, c.mesh_id);
        EXPECT_EQ(doc.seq, c.seq_text);
        EXPECT_EQ(doc.content, c.list);
    }
}

TEST_F(AssociationReply, NewlinesOfTheContentStayRaw) {
    send_assoc_reply("mesh1", 1, "aa:bb:cc:dd:ee:01\naa:bb:cc:dd:ee:02\n", "node-a");
    const std::string document = sent_document();
    EXPECT_NE(document.find("aa:bb:cc:dd:ee:01\naa:bb:cc:dd:ee:02\n"), std::string::npos);
    EXPECT_EQ(document.find("\\n"), std::string::npos);
}

TEST_F(AssociationReply, SenderThatCouldChangeTheDocumentGetsNoReply) {
    for (const char *sender : {"node\"a", "node\\a", "node\na", "node\ta", "\x01", "node\x1f"}) {
        SCOPED_TRACE(sender);
        send_assoc_reply("mesh1", 1, "aa:bb:cc:dd:ee:01\n", sender);
        EXPECT_TRUE(box.bus_calls().empty());
    }
}

TEST_F(AssociationReply, DocumentThatDoesNotFitWholeIsNotSent) {
    // with the longest contents the sender has a little over 1000 bytes left
    const std::string list = [] {
        std::string text;
        for (int i = 0; i < 32; ++i) {
            text += "aa:bb:cc:dd:ee:01\n";
        }
        return text;
    }();
    send_assoc_reply(std::string(31, 'm').c_str(), -2147483647 - 1, list.c_str(),
                     std::string(2047, 'n').c_str());
    EXPECT_TRUE(box.bus_calls().empty());
    send_assoc_reply(std::string(31, 'm').c_str(), -2147483647 - 1, list.c_str(),
                     std::string(900, 'n').c_str());
    EXPECT_EQ(read_reply(sent_document()).destination, lines{std::string(900, 'n')});
}

// Signals arriving while the reply waits for its bus client, sent by a
// helper child once the client has started. The exit of another child
// (SIGCHLD) neither cuts the wait short nor lets the loop take the client's
// status, and the loop still reaps that other child afterwards.
pid_t signaller;
int signal_during_wait;
std::string client_started, client_finished, signal_sent;

bool exists(const std::string &file) {
    return access(file.c_str(), F_OK) == 0;
}

void start_signaller(pid_t target) {
    signaller = fork();
    if (signaller == 0) {
        for (int i = 0; i < 2000 && !exists(client_started); ++i) {
            usleep(10 * 1000);
        }
        if (signal_during_wait != 0) {
            kill(target, signal_during_wait);
        }
        std::ofstream{signal_sent};
        _exit(0);
    }
}

bool finished_when_returned;
bool ended_by_timer;

// What uloop_run returned: the signal that ended the loop, or 0. 15.05's
// returns nothing, so there a loop that ended before its timer counts as
// ended by the signal sent.
template <typename Run> int signal_that_ended(Run run) {
    if constexpr (std::is_void_v<decltype(run())>) {
        run();
        return ended_by_timer ? 0 : signal_during_wait;
    } else {
        return run();
    }
}

// Sends one reply from inside the loop, with the signaller started, and ends
// the loop after_ms later unless a signal ends it first; returns the signal
// that ended it, or 0. Notes whether the client had finished by the time the
// reply returned.
int reply_from_the_loop(int after_ms) {
    EXPECT_EQ(uloop_init(), 0);
    struct uloop_timeout reply = {}, after = {};
    reply.cb = [](struct uloop_timeout *) {
        start_signaller(getpid());
        send_assoc_reply("mesh1", 7, "aa:bb:cc:dd:ee:01\n", "node-a");
        finished_when_returned = exists(client_finished);
    };
    after.cb = [](struct uloop_timeout *) {
        ended_by_timer = true;
        uloop_end();
    };
    ended_by_timer = false;
    uloop_timeout_set(&reply, 1);
    uloop_timeout_set(&after, after_ms);
    const int ended_by = signal_that_ended([] { return uloop_run(); });
    uloop_done();
    return ended_by;
}

TEST_F(AssociationReply, ExitOfAnotherChildDuringTheClientWaitNeitherCutsItShortNorLosesTheCall) {
    const std::string expected = captured_cli_argument();
    ASSERT_FALSE(expected.empty());
    client_started = box.path("client-started");
    client_finished = box.path("client-finished");
    signal_sent = box.path("signal-sent");
    box.write("bin/ubus",
              "#!/bin/sh\n: > '" + client_started + "'\nsleep 1\nprintf '%s\\0' \"$@\" > '" +
                  box.path("ubus-calls/0") + "'\n: > '" + client_finished + "'\n",
              0755);
    signal_during_wait = 0;
    const int ended_by = reply_from_the_loop(200);

    EXPECT_TRUE(finished_when_returned) << "the wait ended before the client did";
    EXPECT_EQ(sent_document(), expected);
    EXPECT_EQ(ended_by, 0);
    EXPECT_EQ(query_status.reply_timeouts, 0u);
    int status = 0;
    EXPECT_EQ(waitpid(signaller, &status, WNOHANG), -1) << "the other child was left unreaped";
}

// SIGTERM or SIGINT while the client runs ends it at once, with its whole
// process group, and then ends the loop as the signal always did. The client
// would finish only two seconds after the signal was sent.
TEST_F(AssociationReply, EndingSignalDuringTheClientWaitKillsItsGroupAndEndsTheLoop) {
    client_started = box.path("client-started");
    client_finished = box.path("client-finished");
    signal_sent = box.path("signal-sent");
    box.write("bin/ubus",
              "#!/bin/sh\necho $$ > '" + box.path("client-group") + "'\n: > '" + client_started +
                  "'\nwhile [ ! -e '" + signal_sent + "' ]; do sleep 0.05; done\nsleep 2\n: > '" +
                  client_finished + "'\n",
              0755);
    signal(SIGINT, SIG_DFL);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        for (const char *file : {"client-started", "client-finished", "signal-sent"}) {
            box.remove(file);
        }
        signal_during_wait = sig;
        const uint64_t timeouts_before = query_status.reply_timeouts;
        const int ended_by = reply_from_the_loop(60 * 1000);
        waitpid(signaller, nullptr, 0);

        EXPECT_FALSE(finished_when_returned) << "the client ran on after the signal";
        EXPECT_EQ(ended_by, sig);
        EXPECT_EQ(query_status.reply_timeouts - timeouts_before, 1u);
        const pid_t group = pid_in_file(box.path("client-group"));
        ASSERT_GT(group, 0);
        EXPECT_TRUE(group_ends(group));
        box.clear_bus_calls();
    }
    uloop_cancelled = false;
}

TEST_F(AssociationReply, DocumentThatFillsTheRequestBufferExactlyIsTheLongestSent) {
    // 2048 bytes, of which formatting may use 2047 with the terminator: the
    // longest document sent is 2046 characters.
    const std::string list = "aa:bb:cc:dd:ee:01\n";
    send_assoc_reply("mesh1", 7, list.c_str(), "n");
    const size_t without_sender = sent_document().size() - 1;
    ASSERT_LT(without_sender, 2046u);
    const size_t fitting = 2046 - without_sender;

    struct boundary_row {
        size_t sender_len;
        bool sent;
    };
    for (const boundary_row &row :
         {boundary_row{fitting, true}, boundary_row{fitting + 1, false}}) {
        SCOPED_TRACE(row.sender_len);
        const std::string sender(row.sender_len, 'n');
        send_assoc_reply("mesh1", 7, list.c_str(), sender.c_str());
        const auto calls = box.bus_calls();
        box.clear_bus_calls();
        ASSERT_EQ(calls.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(calls[0].back().size(), 2046u);
            const reply_document doc = read_reply(calls[0].back());
            ASSERT_TRUE(doc.ok) << doc.failure;
            EXPECT_EQ(doc.destination, lines{sender});
            EXPECT_EQ(doc.content, list);
        }
    }
}

} // namespace
