// The status reply's list of pushed addresses: capped, with the table's full
// size beside it, so that the reply always fits the bus's message limit; and
// after a restart, what the earlier run's record names until a pass has
// taken it up.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "blacklist_pass.h"
#include "blob_children.h"
#include "platform.h"
#include "pushed_state.h"
#include "sandbox.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "table_helpers.h"

namespace {

mac_addr nth_addr(uint32_t n) {
    mac_addr addr = {{0x02, 0x5e, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}};
    return addr;
}

void fill_table(uint32_t count) {
    reset_pushed_table();
    for (uint32_t n = 0; n < count; ++n) {
        const mac_addr addr = nth_addr(n);
        ASSERT_NE(blackmac_add(&addr), nullptr);
    }
}

struct pushed_members {
    std::vector<std::string> pushed;
    uint64_t total = 0;
    bool truncated = false;
    uint64_t from_record = 0;
    bool present = false;
};

pushed_members put_and_read_back() {
    pushed_members out;
    blob_buf b = {};
    EXPECT_EQ(blob_buf_init(&b, 0), 0);
    EXPECT_TRUE(blackmac_put_pushed(&b));
    enum { PUSHED, TOTAL, TRUNCATED, FROM_RECORD, MEMBERS };
    const blobmsg_policy policy[MEMBERS] = {{"pushed", BLOBMSG_TYPE_ARRAY},
                                            {"pushed_total", BLOBMSG_TYPE_INT64},
                                            {"pushed_truncated", BLOBMSG_TYPE_BOOL},
                                            {"pushed_from_record", BLOBMSG_TYPE_INT64}};
    blob_attr *tb[MEMBERS];
    blobmsg_parse(policy, MEMBERS, tb, blob_data(b.head), blob_len(b.head));
    out.present = tb[PUSHED] != nullptr && tb[TOTAL] != nullptr && tb[TRUNCATED] != nullptr &&
                  tb[FROM_RECORD] != nullptr;
    if (out.present) {
        blob_attr *item;
        size_t rem;
        for (item = first_blobmsg_child(tb[PUSHED], &rem); item != nullptr;
             item = next_child(item, &rem)) {
            out.pushed.push_back(blobmsg_get_string(item));
        }
        out.total = blobmsg_get_u64(tb[TOTAL]);
        out.truncated = blobmsg_get_bool(tb[TRUNCATED]);
        out.from_record = blobmsg_get_u64(tb[FROM_RECORD]);
    }
    blob_buf_free(&b);
    return out;
}

TEST(StatusPushedList, ListsAtMostTheCapOldestFirstAndTheFullSize) {
    for (const uint32_t count : {0u, 1u, 1024u, 1025u, 5000u}) {
        SCOPED_TRACE(count);
        fill_table(count);
        const pushed_members got = put_and_read_back();
        ASSERT_TRUE(got.present);
        const size_t listed = count < STATUS_PUSHED_MAX ? count : STATUS_PUSHED_MAX;
        ASSERT_EQ(got.pushed.size(), listed);
        if (listed > 0) {
            EXPECT_EQ(got.pushed.front(), octets_text(nth_addr(0)));
            EXPECT_EQ(got.pushed.back(), octets_text(nth_addr(static_cast<uint32_t>(listed - 1))));
        }
        EXPECT_EQ(got.total, count);
        EXPECT_EQ(got.truncated, count > STATUS_PUSHED_MAX);
        EXPECT_EQ(got.from_record, 0u);
    }
    reset_pushed_table();
}

// A restarted daemon's table is empty while the driver still holds what the
// earlier run pushed: until a pass reads the configuration and takes the
// record up, the reply lists the record, after the table's own entries.
class StatusAfterRestart : public blacklist_pass_test {};

TEST_F(StatusAfterRestart, ListsTheRecordUntilAPassHasTakenItUp) {
    const std::string a = "02:00:00:00:00:0a", b = "02:00:00:00:00:0b", c = "02:00:00:00:00:0c";
    box.write("var/run/stationd.pushed", a + "\n" + b + "\n");
    pushed_state_load();
    pushed_members got = put_and_read_back();
    EXPECT_EQ(got.pushed, (lines{a, b}));
    EXPECT_EQ(got.total, 2u);
    EXPECT_EQ(got.from_record, 2u);

    // Without the configuration the record waits, and so does the reply.
    box.write("tmp/blacklist", b + "\n" + c + "\n");
    EXPECT_EQ(pass(), lines{});
    got = put_and_read_back();
    EXPECT_EQ(got.pushed, (lines{a, b}));
    EXPECT_EQ(got.from_record, 2u);

    configure({});
    EXPECT_EQ(pass(), (lines{add_cmd(b), add_cmd(c), del_cmd(a)}));
    got = put_and_read_back();
    EXPECT_EQ(got.pushed, (lines{b, c}));
    EXPECT_EQ(got.from_record, 0u);
}

// The object served on a real bus daemon, asked by the real bus CLI: a table
// whose whole list would be over the bus's 1 MiB limit (28 bytes an address)
// gets an answer, and the connection stays up for the next call.
// In a child about to start a bus tool that finds its libraries only
// through the environment.
void use_tool_libraries() {
    if (TEST_TOOL_LIBRARY_DIR[0] != '\0') {
        setenv("LD_LIBRARY_PATH", TEST_TOOL_LIBRARY_DIR, 1);
    }
}

class StatusOverTheBus : public ::testing::Test {
  protected:
    sandbox box;
    pid_t bus_daemon = -1;
    ubus_context *ctx = nullptr;

    void SetUp() override {
        bus_daemon = fork();
        if (bus_daemon == 0) {
            use_tool_libraries();
            execl(TEST_UBUSD, TEST_UBUSD, "-s", "var/run/ubus.sock", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && ctx == nullptr; ++i) {
            ctx = ubus_connect("var/run/ubus.sock");
            if (ctx == nullptr) {
                usleep(10 * 1000);
            }
        }
        ASSERT_NE(ctx, nullptr) << "the bus daemon did not come up";
        ASSERT_EQ(uloop_init(), 0);
        uloop_fd_add(&ctx->sock, ULOOP_READ | ULOOP_BLOCKING);
        ASSERT_EQ(status_object_add(ctx), 0);
    }

    void TearDown() override {
        if (ctx != nullptr) {
            ubus_free(ctx);
        }
        uloop_done();
        if (bus_daemon > 0) {
            kill(bus_daemon, SIGTERM);
            waitpid(bus_daemon, nullptr, 0);
        }
        reset_pushed_table();
    }

    static void cli_ended(uloop_process *, int) { uloop_end(); }

    // What "ubus call stationd status" printed, the loop serving the call.
    std::string call_status() const {
        uloop_process cli = {};
        cli.cb = cli_ended;
        cli.pid = fork();
        if (cli.pid == 0) {
            const int out = open("status.json", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            use_tool_libraries();
            execl(TEST_UBUS, TEST_UBUS, "-s", "var/run/ubus.sock", "call", "stationd", "status",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        uloop_process_add(&cli);
        uloop_run();
        return box.read("status.json");
    }
};

TEST_F(StatusOverTheBus, TableFarOverTheCapIsAnsweredAndTheConnectionStays) {
    constexpr uint32_t count = 40000;
    static_assert(count * 28 > UBUS_MAX_MSGLEN, "the whole list would not fit a message");
    fill_table(count);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        cJSON *reply = cJSON_Parse(call_status().c_str());
        ASSERT_NE(reply, nullptr) << "no reply";
        const cJSON *blacklist = cJSON_GetObjectItemCaseSensitive(reply, "blacklist");
        const cJSON *pushed = cJSON_GetObjectItemCaseSensitive(blacklist, "pushed");
        const cJSON *total = cJSON_GetObjectItemCaseSensitive(blacklist, "pushed_total");
        const cJSON *truncated = cJSON_GetObjectItemCaseSensitive(blacklist, "pushed_truncated");
        ASSERT_TRUE(cJSON_IsArray(pushed));
        EXPECT_EQ(static_cast<uint64_t>(cJSON_GetArraySize(pushed)), STATUS_PUSHED_MAX);
        EXPECT_STREQ(cJSON_GetArrayItem(pushed, 0)->valuestring, octets_text(nth_addr(0)).c_str());
        ASSERT_TRUE(cJSON_IsNumber(total));
        EXPECT_EQ(total->valuedouble, count);
        EXPECT_TRUE(cJSON_IsTrue(truncated));
        cJSON_Delete(reply);
        EXPECT_FALSE(ctx->sock.eof) << "the bus dropped the connection";
    }
}

} // namespace
