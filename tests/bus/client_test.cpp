/* The client library against our daemon, in this process. */
#include "harness.h"

#include "platform.h"
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace bus_test;

namespace {

struct ContextGuard {
    struct ubus_context *ctx;
    ~ContextGuard() { ubus_free(ctx); }
};

TEST(ClientConnect, RefusesWhereNoBusListens) {
    TempDir dir;
    std::string stale = dir.file("stale.sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)), 0);
    close(fd);

    const std::string paths[] = {
        dir.file("missing.sock"),
        stale,
        dir.path() + "/" + std::string(108, 'x'),
    };
    for (const std::string &p : paths)
        EXPECT_EQ(ubus_connect(p.c_str()), nullptr) << p;
}

TEST(ClientConnect, StatusTextsFollowTheCodes) {
    EXPECT_STREQ(ubus_strerror(UBUS_STATUS_OK), "Success");
    EXPECT_STREQ(ubus_strerror(UBUS_STATUS_NOT_FOUND), "Not found");
    EXPECT_STREQ(ubus_strerror(UBUS_STATUS_TIMEOUT), "Request timed out");
    EXPECT_STREQ(ubus_strerror(UBUS_STATUS_SYSTEM_ERROR), "System error");
    EXPECT_STREQ(ubus_strerror(14), "Unknown error: 14");
}

void record_event(struct ubus_context *, struct ubus_event_handler *ev, const char *type,
                  struct blob_attr *msg);

struct Recorder {
    Recorder() { handler.cb = record_event; }
    struct ubus_event_handler handler = {};
    std::vector<std::string> names;
    std::vector<std::string> from;
};

std::string end_event = "zz-end";

void record_event(struct ubus_context *, struct ubus_event_handler *ev, const char *type,
                  struct blob_attr *msg) {
    Recorder *r = container_of(ev, Recorder, handler);
    r->names.push_back(type);
    enum { FROM, MSG, MAX };
    static const struct blobmsg_policy policy[MAX] = {{"from", BLOBMSG_TYPE_STRING},
                                                      {"msg", BLOBMSG_TYPE_STRING}};
    struct blob_attr *tb[MAX];
    blobmsg_parse(policy, MAX, tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    r->from.push_back(tb[FROM] ? blobmsg_get_string(tb[FROM]) : "");
    if (type == end_event)
        uloop_end();
}

void safety_stop(struct uloop_timeout *) {
    uloop_end();
}

/* Delivers to ctx until the end event arrives, or for five seconds at most. */
void run_until_end_event(struct ubus_context *ctx) {
    uloop_init();
    ubus_add_uloop(ctx);
    struct uloop_timeout safety = {};
    safety.cb = safety_stop;
    uloop_timeout_set(&safety, 5000);
    uloop_run();
    uloop_timeout_cancel(&safety);
}

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<Bus>(dir_);
        ctx_ = ubus_connect(bus_->socket().c_str());
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (ctx_)
            ubus_free(ctx_);
        uloop_done();
    }
    TempDir dir_;
    std::unique_ptr<Bus> bus_;
    struct ubus_context *ctx_ = nullptr;
};

/* Handlers registered before the loop exists, as a daemon registers them;
 * events come from another connection. */
TEST_F(ClientTest, PatternsSelectEventsOncePerHandler) {
    struct Row {
        const char *pattern;
        std::vector<std::string> expected;
    } rows[] = {
        {"a*", {"ab", "a", "a*b"}},
        {"ab", {"ab"}},
        {"a*b", {"a*b"}},
        {"*", {"ab", "ba", "a", "a*b", "wsplcd_forward"}},
        {"wsplcd_forward", {"wsplcd_forward"}},
    };
    std::vector<std::unique_ptr<Recorder>> owned;
    for (const Row &row : rows) {
        owned.push_back(std::make_unique<Recorder>());
        ASSERT_EQ(ubus_register_event_handler(ctx_, &owned.back()->handler, row.pattern), 0);
    }
    /* A second pattern on the same handler must not double its deliveries. */
    ASSERT_EQ(ubus_register_event_handler(ctx_, &owned[0]->handler, "ab"), 0);
    Recorder end;
    ASSERT_EQ(ubus_register_event_handler(ctx_, &end.handler, end_event.c_str()), 0);

    struct ubus_context *sender = ubus_connect(bus_->socket().c_str());
    ASSERT_NE(sender, nullptr);
    ContextGuard guard{sender};
    struct blob_buf b = {};
    for (const char *name : {"ab", "ba", "a", "a*b", "wsplcd_forward", "zz-end"}) {
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "from", "node-a");
        EXPECT_EQ(ubus_send_event(sender, name, b.head), 0);
    }
    blob_buf_free(&b);

    run_until_end_event(ctx_);

    ASSERT_EQ(end.names.size(), 1u);
    for (size_t i = 0; i < owned.size(); i++) {
        std::vector<std::string> want = rows[i].expected;
        if (rows[i].pattern != std::string("*"))
            EXPECT_EQ(owned[i]->names, want) << rows[i].pattern;
        else
            EXPECT_EQ(std::vector<std::string>(owned[i]->names.begin(), owned[i]->names.end() - 1),
                      want);
        for (const std::string &f : owned[i]->from)
            EXPECT_EQ(f, "node-a");
    }
}

TEST_F(ClientTest, OwnEventsAreNotLoopedBack) {
    Recorder r;
    ASSERT_EQ(ubus_register_event_handler(ctx_, &r.handler, "*"), 0);
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    EXPECT_EQ(ubus_send_event(ctx_, "mine", b.head), 0);
    blob_buf_free(&b);
    /* A CLI send afterwards proves the pipe works and marks the end. */
    EXPECT_EQ(bus_->cli({"send", end_event}).status, 0);
    run_until_end_event(ctx_);
    EXPECT_EQ(r.names, std::vector<std::string>{end_event});
}

TEST_F(ClientTest, BusRefusesBadRegistrationsAndSends) {
    struct ubus_event_handler mine = {};
    mine.cb = record_event;
    ASSERT_EQ(ubus_register_event_handler(ctx_, &mine, "x"), 0);
    struct ubus_context *other = ubus_connect(bus_->socket().c_str());
    ASSERT_NE(other, nullptr);
    ContextGuard guard{other};
    struct ubus_event_handler theirs = {};
    theirs.cb = record_event;
    ASSERT_EQ(ubus_register_event_handler(other, &theirs, "x"), 0);

    enum Kind { OBJ32, OBJ64, NO_OBJ };
    struct Case {
        const char *method;
        Kind kind;
        uint32_t object;
        const char *pattern_or_id;
        bool with_data;
        int status;
    } cases[] = {
        {"register", OBJ32, mine.obj.id, "y*", false, UBUS_STATUS_OK},
        {"register", NO_OBJ, 0, "y", false, UBUS_STATUS_INVALID_ARGUMENT},
        {"register", OBJ64, mine.obj.id, "y", false, UBUS_STATUS_INVALID_ARGUMENT},
        {"register", OBJ32, mine.obj.id, nullptr, false, UBUS_STATUS_INVALID_ARGUMENT},
        {"register", OBJ32, 5, "y", false, UBUS_STATUS_PERMISSION_DENIED},
        {"register", OBJ32, theirs.obj.id, "y", false, UBUS_STATUS_PERMISSION_DENIED},
        {"register", OBJ32, mine.obj.id, "", false, UBUS_STATUS_PERMISSION_DENIED},
        {"register", OBJ32, mine.obj.id ^ theirs.obj.id ^ 0x5a5a5a5a, "y", false,
         UBUS_STATUS_NOT_FOUND},
        {"send", NO_OBJ, 0, "ubus.fake", true, UBUS_STATUS_PERMISSION_DENIED},
        {"send", NO_OBJ, 0, "x", false, UBUS_STATUS_INVALID_ARGUMENT},
        {"send", NO_OBJ, 0, nullptr, true, UBUS_STATUS_INVALID_ARGUMENT},
        {"frob", NO_OBJ, 0, nullptr, false, UBUS_STATUS_INVALID_COMMAND},
    };
    struct blob_buf b = {};
    for (const Case &c : cases) {
        blob_buf_init(&b, 0);
        bool reg = std::string(c.method) == "register";
        if (c.kind == OBJ32)
            blobmsg_add_u32(&b, "object", c.object);
        if (c.kind == OBJ64)
            blobmsg_add_u64(&b, "object", c.object);
        if (c.pattern_or_id)
            blobmsg_add_string(&b, reg ? "pattern" : "id", c.pattern_or_id);
        if (c.with_data) {
            void *t = blobmsg_open_table(&b, "data");
            blobmsg_close_table(&b, t);
        }
        EXPECT_EQ(
            ubus_invoke(ctx_, UBUS_SYSTEM_OBJECT_EVENT, c.method, b.head, nullptr, nullptr, 1000),
            c.status)
            << c.method << " " << (c.pattern_or_id ? c.pattern_or_id : "-");
    }
    blob_buf_free(&b);
}

int self_calls;
int self_handler(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
                 const char *, struct blob_attr *) {
    self_calls++;
    return 0;
}

/* The call to our own object cannot be served while we wait for it, so it
 * times out, and the queued call is handled once the wait is over. */
TEST_F(ClientTest, CallToOwnObjectTimesOutThenRuns) {
    static const struct ubus_method methods[] = {UBUS_METHOD_NOARG("poke", self_handler)};
    static struct ubus_object_type type = UBUS_OBJECT_TYPE("self", methods);
    struct ubus_object obj = {};
    obj.name = "self";
    obj.type = &type;
    obj.methods = methods;
    obj.n_methods = 1;
    ASSERT_EQ(ubus_add_object(ctx_, &obj), 0);
    EXPECT_NE(obj.id, 0u);
    EXPECT_NE(type.id, 0u);

    /* A second object on the same path is refused. */
    struct ubus_object twin = obj;
    twin.id = 0;
    EXPECT_EQ(ubus_add_object(ctx_, &twin), UBUS_STATUS_INVALID_ARGUMENT);

    self_calls = 0;
    EXPECT_EQ(ubus_invoke(ctx_, obj.id, "poke", nullptr, nullptr, nullptr, 300),
              UBUS_STATUS_TIMEOUT);
    EXPECT_EQ(self_calls, 1);

    uint32_t id = 0;
    EXPECT_EQ(ubus_lookup_id(ctx_, "self", &id), 0);
    EXPECT_EQ(id, obj.id);
    EXPECT_EQ(ubus_remove_object(ctx_, &obj), 0);
    EXPECT_EQ(ubus_lookup_id(ctx_, "self", &id), UBUS_STATUS_NOT_FOUND);
    EXPECT_EQ(ubus_remove_object(ctx_, &obj), UBUS_STATUS_NOT_FOUND);
}

void collect_reply(struct ubus_request *req, int type, struct blob_attr *msg) {
    EXPECT_EQ(type, UBUS_MSG_DATA);
    enum { RESULT, MAX };
    static const struct blobmsg_policy policy[MAX] = {{"result", BLOBMSG_TYPE_STRING}};
    struct blob_attr *tb[MAX];
    blobmsg_parse(policy, MAX, tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    *static_cast<std::string *>(req->priv) = tb[RESULT] ? blobmsg_get_string(tb[RESULT]) : "";
}

TEST_F(ClientTest, InvokeDeliversOwnersDataAndStatus) {
    Child owner({owner_bin, bus_->socket(), dir_.file("out")});
    std::string line;
    ASSERT_TRUE(owner.read_line(line));
    uint32_t id = 0;
    ASSERT_EQ(ubus_lookup_id(ctx_, "tarvo_mesh", &id), 0);
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "request", "hi");
    std::string result;
    EXPECT_EQ(ubus_invoke(ctx_, id, "tarvo_mesh_cmd", b.head, collect_reply, &result, 5000), 0);
    EXPECT_EQ(result, "ok");
    blob_buf_init(&b, 0);
    EXPECT_EQ(ubus_invoke(ctx_, id, "tarvo_mesh_cmd", b.head, nullptr, nullptr, 5000),
              UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(ubus_invoke(ctx_, id, "nosuch", b.head, nullptr, nullptr, 5000),
              UBUS_STATUS_METHOD_NOT_FOUND);
    blob_buf_free(&b);
}

/* The library sends nothing over the bus's message limit: the call fails,
 * the bus never sees it, and the connection goes on. */
TEST_F(ClientTest, MessageOverTheLimitIsRefusedAndTheConnectionGoesOn) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    const std::string big(UBUS_MAX_MSGLEN, 'x');
    blobmsg_add_string(&b, "data", big.c_str());
    EXPECT_NE(ubus_send_event(ctx_, "big", b.head), 0);
    blob_buf_free(&b);
    uint32_t id = 0;
    EXPECT_EQ(ubus_lookup_id(ctx_, "nosuch", &id), UBUS_STATUS_NOT_FOUND);
    EXPECT_FALSE(ctx_->sock.eof);
}

bool lost_called;
void lost_ends_loop(struct ubus_context *) {
    lost_called = true;
    uloop_end();
}

bool safety_fired;
void safety_flag(struct uloop_timeout *) {
    safety_fired = true;
    uloop_end();
}

Bus *bus_to_stop;
struct uloop_timeout safety;
int safety_after_ms;
/* The safety timer starts once the bus is gone: stopping it waits for the
 * bus daemon to exit, which on a loaded machine may take longer than the
 * safety interval itself. The hang-up is then already there to be read. */
void stop_bus(struct uloop_timeout *) {
    bus_to_stop->stop();
    uloop_timeout_set(&safety, safety_after_ms);
}

/* Runs the loop, stops the bus shortly after, and returns once the loop
 * ends by itself or the safety timer ends it. */
void run_until_bus_gone(struct ubus_context *ctx, Bus &bus, int safety_ms) {
    lost_called = false;
    safety_fired = false;
    bus_to_stop = &bus;
    safety_after_ms = safety_ms;
    uloop_init();
    ubus_add_uloop(ctx);
    struct uloop_timeout stop = {};
    stop.cb = stop_bus;
    uloop_timeout_set(&stop, 50);
    safety = {};
    safety.cb = safety_flag;
    uloop_run();
    uloop_timeout_cancel(&safety);
    uloop_timeout_cancel(&stop);
}

TEST_F(ClientTest, OwnConnectionLostHandlerEndsLoopWhenBusDies) {
    ctx_->connection_lost = lost_ends_loop;
    run_until_bus_gone(ctx_, *bus_, 5000);
    EXPECT_TRUE(lost_called);
    EXPECT_FALSE(safety_fired);
}

TEST_F(ClientTest, DefaultConnectionLostKeepsLoopRunning) {
    run_until_bus_gone(ctx_, *bus_, 1000);
    EXPECT_TRUE(safety_fired);
    EXPECT_FALSE(ctx_->sock.registered);
    EXPECT_TRUE(ctx_->sock.eof);
}

TEST_F(ClientTest, OwnerProcessWithOwnHandlerExitsWhenBusDies) {
    Child owner({owner_bin, bus_->socket(), dir_.file("out"), "own-lost"});
    std::string line;
    ASSERT_TRUE(owner.read_line(line));
    bus_->stop();
    ASSERT_TRUE(owner.read_line(line));
    EXPECT_EQ(line, "lost");
    EXPECT_EQ(owner.wait(), 0);
}

/* A header from the bus announcing more than the limit leaves the stream out
 * of step: the library gives the connection up. The "bus" here is a child
 * that greets the client and then sends only that header. */
TEST(ClientIncoming, HeaderOverTheLimitEndsTheConnection) {
    TempDir dir;
    const std::string path = dir.file("fake.sock");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(sun.sun_path));
    memcpy(sun.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const pid_t fake_bus = fork();
    if (fake_bus == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        const unsigned char hello[] = {0, UBUS_MSG_HELLO, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4};
        const unsigned char too_long[] = {0, UBUS_MSG_DATA, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 1};
        bool sent = write(fd, hello, sizeof(hello)) == sizeof(hello) &&
                    write(fd, too_long, sizeof(too_long)) == sizeof(too_long);
        char buf[64];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
        _exit(sent ? 0 : 1);
    }
    close(listener);
    struct ubus_context *ctx = ubus_connect(path.c_str());
    ASSERT_NE(ctx, nullptr);
    ctx->connection_lost = lost_ends_loop;
    lost_called = false;
    safety_fired = false;
    uloop_init();
    ubus_add_uloop(ctx);
    safety = {};
    safety.cb = safety_flag;
    uloop_timeout_set(&safety, 5000);
    uloop_run();
    uloop_timeout_cancel(&safety);
    EXPECT_TRUE(lost_called);
    EXPECT_FALSE(safety_fired);
    ubus_free(ctx);
    uloop_done();
    int status = 0;
    waitpid(fake_bus, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
