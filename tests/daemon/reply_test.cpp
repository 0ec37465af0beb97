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
#include <vector>

#include "platform.h"
#include "reply.h"
#include "reply_reader.h"
#include "sandbox.h"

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

// A signal arriving while the reply waits for its bus client: the event
// loop's handlers do not restart the wait, so it must be retried. The client
// sleeps between telling it started and recording its call; the signal comes
// from another process in between. SIGCHLD is a helper child's exit, as when
// the loop's other work ends; SIGTERM must still end the loop afterwards.
pid_t signaller;
int signal_during_wait;

bool exists(const std::string &file) {
    return access(file.c_str(), F_OK) == 0;
}

TEST_F(AssociationReply, SignalDuringTheClientWaitNeitherCutsItShortNorLosesTheCall) {
    const std::string expected = captured_cli_argument();
    ASSERT_FALSE(expected.empty());
    box.write("bin/ubus",
              "#!/bin/sh\n"
              ": > '" +
                  box.path("client-started") +
                  "'\n"
                  "sleep 1\n"
                  "printf '%s\\0' \"$@\" > '" +
                  box.path("ubus-calls/0") +
                  "'\n"
                  ": > '" +
                  box.path("client-finished") + "'\n",
              0755);
    static std::string started, finished;
    started = box.path("client-started");
    finished = box.path("client-finished");
    static bool finished_when_returned;
    for (int sig : {SIGCHLD, SIGTERM}) {
        SCOPED_TRACE(sig);
        box.remove("client-started");
        box.remove("client-finished");
        signal_during_wait = sig;
        finished_when_returned = false;
        ASSERT_EQ(uloop_init(), 0);
        struct uloop_timeout reply = {}, after = {};
        reply.cb = [](struct uloop_timeout *) {
            const pid_t self = getpid();
            signaller = fork();
            if (signaller == 0) {
                for (int i = 0; i < 1000 && !exists(started); ++i) {
                    usleep(10 * 1000);
                }
                if (signal_during_wait == SIGTERM) {
                    kill(self, SIGTERM);
                }
                _exit(0);
            }
            send_assoc_reply("mesh1", 7, "aa:bb:cc:dd:ee:01\n", "node-a");
            finished_when_returned = exists(finished);
        };
        after.cb = [](struct uloop_timeout *) { uloop_end(); };
        uloop_timeout_set(&reply, 1);
        uloop_timeout_set(&after, 200);
        const int ended_by = uloop_run();
        uloop_done();
        waitpid(signaller, nullptr, 0);

        EXPECT_TRUE(finished_when_returned) << "the wait ended before the client did";
        EXPECT_EQ(sent_document(), expected);
        EXPECT_EQ(ended_by, sig == SIGTERM ? SIGTERM : 0);
    }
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
