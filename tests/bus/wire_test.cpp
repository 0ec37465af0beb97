/* Our daemon on the wire, byte for byte against captured exchanges, and its
 * handling of clients that misbehave. */
#include "harness.h"

#include "platform.h"
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

using namespace bus_test;

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

Bytes be32_bytes(uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

/* A client speaking raw bytes. */
class RawClient {
  public:
    explicit RawClient(const std::string &path) {
        signal(SIGPIPE, SIG_IGN);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sun = {};
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", path.c_str());
        if (connect(fd_, reinterpret_cast<struct sockaddr *>(&sun), sizeof(sun)) != 0)
            ADD_FAILURE() << "connect failed";
    }
    ~RawClient() { close(fd_); }

    void send(const Bytes &b) {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }

    /* Reads exactly n bytes; false on EOF or time-out. */
    bool read_exact(Bytes &out, size_t n, int timeout_ms = 5000) {
        out.resize(n);
        size_t got = 0;
        while (got < n) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) <= 0)
                return false;
            ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    Bytes read_msg() {
        Bytes hdr, body;
        if (!read_exact(hdr, 12))
            return {};
        uint32_t len = be32(hdr, 8) & 0xffffff;
        if (!read_exact(body, len - 4))
            return {};
        hdr.insert(hdr.end(), body.begin(), body.end());
        return hdr;
    }

    /* True when the daemon closed the connection; anything still buffered
     * is read and thrown away first. */
    bool closed_by_peer(int timeout_ms = 5000) {
        char buf[65536];
        for (;;) {
            struct pollfd pfd = {fd_, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) <= 0)
                return false;
            ssize_t r = ::recv(fd_, buf, sizeof(buf), 0);
            if (r == 0 || (r < 0 && errno == ECONNRESET))
                return true;
            if (r < 0)
                return false;
        }
    }

    bool silent(int timeout_ms = 200) {
        struct pollfd pfd = {fd_, POLLIN, 0};
        return poll(&pfd, 1, timeout_ms) == 0;
    }

    uint32_t hello() {
        Bytes m = read_msg();
        EXPECT_EQ(m.size(), 12u);
        if (m.size() != 12)
            return 0;
        EXPECT_EQ(m[0], 0);
        EXPECT_EQ(m[1], UBUS_MSG_HELLO);
        EXPECT_EQ(be32(m, 8), 4u);
        return be32(m, 4);
    }

    /* PING with no attributes: echoed back as DATA, then STATUS 0. */
    bool ping_works(uint16_t seq = 0x77) {
        send({0, UBUS_MSG_PING, static_cast<unsigned char>(seq >> 8),
              static_cast<unsigned char>(seq), 0, 0, 0, 0, 0, 0, 0, 4});
        Bytes data = read_msg();
        Bytes status = read_msg();
        return data == Bytes{0,
                             UBUS_MSG_DATA,
                             static_cast<unsigned char>(seq >> 8),
                             static_cast<unsigned char>(seq),
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             4} &&
               status.size() == 20 && status[1] == UBUS_MSG_STATUS && be32(status, 16) == 0;
    }

  private:
    int fd_ = -1;
};

/* The captured sessions used other ids and ran as root: swap in ours. */
class Rewriter {
  public:
    void id(uint32_t from, uint32_t to) { ids_[from] = to; }
    void names(const std::string &user, const std::string &group) {
        user_ = user;
        group_ = group;
    }

    Bytes apply(const Bytes &in) const {
        Bytes out = in;
        for (size_t i = 0; i + 4 <= out.size(); i += 4) {
            auto it = ids_.find(be32(out, i));
            if (it == ids_.end())
                continue;
            Bytes to = be32_bytes(it->second);
            std::copy(to.begin(), to.end(), out.begin() + static_cast<long>(i));
        }
        replace_attr(out, 12, user_);
        replace_attr(out, 13, group_);
        return out;
    }

  private:
    static Bytes string_attr(int id, const std::string &s) {
        uint32_t len = static_cast<uint32_t>(4 + s.size() + 1);
        Bytes a = be32_bytes(static_cast<uint32_t>(id) << 24 | len);
        a.insert(a.end(), s.begin(), s.end());
        a.push_back(0);
        while (a.size() % 4)
            a.push_back(0);
        return a;
    }

    void replace_attr(Bytes &msg, int id, const std::string &value) const {
        Bytes root = string_attr(id, "root");
        auto at = std::search(msg.begin(), msg.end(), root.begin(), root.end());
        if (at == msg.end() || value.empty())
            return;
        Bytes mine = string_attr(id, value);
        size_t pos = static_cast<size_t>(at - msg.begin());
        msg.erase(msg.begin() + static_cast<long>(pos),
                  msg.begin() + static_cast<long>(pos + root.size()));
        msg.insert(msg.begin() + static_cast<long>(pos), mine.begin(), mine.end());
        Bytes len = be32_bytes(static_cast<uint32_t>(msg.size() - 8));
        std::copy(len.begin(), len.end(), msg.begin() + 8);
    }

    std::map<uint32_t, uint32_t> ids_;
    std::string user_, group_;
};

class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<Bus>(dir_);
        struct passwd *pw = getpwuid(getuid());
        struct group *gr = getgrgid(getgid());
        rw_.names(pw ? pw->pw_name : std::to_string(getuid()),
                  gr ? gr->gr_name : std::to_string(getgid()));
    }

    /* Sends a captured message (ids swapped) and checks what comes back. */
    void exchange(RawClient &from, const char *sent, RawClient &to,
                  std::initializer_list<const char *> replies) {
        from.send(rw_.apply(vector(sent).bytes));
        for (const char *reply : replies)
            EXPECT_EQ(to.read_msg(), rw_.apply(vector(reply).bytes)) << sent << " -> " << reply;
    }

    TempDir dir_;
    std::unique_ptr<Bus> bus_;
    Rewriter rw_;
};

TEST_F(WireTest, CapturedExchangesMatchByteForByte) {
    RawClient owner(bus_->socket());
    RawClient caller(bus_->socket());
    RawClient listener(bus_->socket());
    owner.hello();
    uint32_t caller_id = caller.hello();
    uint32_t listener_id = listener.hello();
    ASSERT_GE(caller_id, 1024u);
    ASSERT_GE(listener_id, 1024u);
    for (uint32_t captured : {0x3207631cu, 0x9d6e4f53u, 0xdbed3d61u, 0x49bd5478u})
        rw_.id(captured, caller_id);
    rw_.id(0xd3671ed9u, listener_id);

    owner.send(vector("add_object_tarvo_mesh").bytes);
    Bytes added = owner.read_msg();
    ASSERT_EQ(added.size(), 28u);
    rw_.id(0xd8b2d25eu, be32(added, 16));
    rw_.id(0x1255c9c0u, be32(added, 16));
    rw_.id(0xbb3aefaau, be32(added, 24));
    EXPECT_EQ(added, rw_.apply(vector("add_object_tarvo_mesh_reply_data").bytes));
    EXPECT_EQ(owner.read_msg(), vector("add_object_tarvo_mesh_reply_status").bytes);

    listener.send(vector("add_object_event_handler").bytes);
    Bytes handler = listener.read_msg();
    ASSERT_EQ(handler.size(), 20u);
    rw_.id(0xd286b53cu, be32(handler, 16));
    EXPECT_EQ(handler, rw_.apply(vector("add_object_event_handler_reply_data").bytes));
    EXPECT_EQ(listener.read_msg(), vector("add_object_event_handler_reply_status").bytes);
    exchange(listener, "register_wsplcd_forward", listener,
             {"register_wsplcd_forward_reply_status"});

    exchange(caller, "lookup_tarvo_mesh", caller,
             {"lookup_tarvo_mesh_reply_data", "lookup_tarvo_mesh_reply_status"});
    exchange(caller, "lookup_missing", caller, {"lookup_missing_reply_status"});
    exchange(caller, "lookup_pattern", caller,
             {"lookup_pattern_reply_data", "lookup_pattern_reply_status"});

    exchange(caller, "invoke_tarvo_mesh_cmd_from_caller", owner,
             {"invoke_tarvo_mesh_cmd_to_owner"});
    exchange(owner, "invoke_tarvo_mesh_cmd_owner_status", caller,
             {"invoke_tarvo_mesh_cmd_status_relayed"});
    exchange(caller, "invoke_three_level_from_caller", owner, {"invoke_three_level_to_owner"});
    exchange(owner, "invoke_three_level_owner_status", caller,
             {"invoke_three_level_status_relayed"});
    exchange(caller, "invoke_unknown_method_from_caller", owner,
             {"invoke_unknown_method_to_owner"});
    exchange(owner, "invoke_unknown_method_owner_status", caller,
             {"invoke_unknown_method_status_relayed"});
    exchange(owner, "owner_data_reply", caller, {"owner_data_reply_relayed"});
    exchange(owner, "owner_data_reply_status", caller, {"owner_data_reply_status_relayed"});

    /* The first delivery since the daemon started carries seq 1. */
    exchange(caller, "send_event_wsplcd_forward", listener, {"event_delivery_wsplcd_forward"});
    EXPECT_EQ(caller.read_msg(), vector("send_event_wsplcd_forward_reply_status").bytes);
    listener.send(rw_.apply(vector("event_delivery_ack").bytes));

    exchange(owner, "remove_object_tarvo_mesh", owner,
             {"remove_object_reply_data", "remove_object_reply_status"});

    /* The discarded ack reached nobody. */
    EXPECT_TRUE(owner.silent());
    EXPECT_TRUE(caller.silent());
    EXPECT_TRUE(listener.ping_works());
}

TEST_F(WireTest, RepliesThatDoNotCheckOutAreDropped) {
    RawClient owner(bus_->socket());
    RawClient caller(bus_->socket());
    RawClient intruder(bus_->socket());
    owner.hello();
    uint32_t caller_id = caller.hello();
    intruder.hello();
    owner.send(vector("add_object_tarvo_mesh").bytes);
    Bytes added = owner.read_msg();
    owner.read_msg();
    rw_.id(0xd8b2d25eu, be32(added, 16));
    rw_.id(0x3207631cu, caller_id);

    Bytes status = rw_.apply(vector("invoke_tarvo_mesh_cmd_owner_status").bytes);
    intruder.send(status); /* not the object's owner */
    Bytes no_objid(status.begin(), status.begin() + 20);
    no_objid[11] = 12;
    owner.send(no_objid);
    Bytes to_nobody = status;
    std::copy_n(be32_bytes(caller_id ^ 0x10000000u).begin(), 4, to_nobody.begin() + 4);
    owner.send(to_nobody);
    EXPECT_TRUE(caller.silent());
    owner.send(status);
    EXPECT_EQ(caller.read_msg(), rw_.apply(vector("invoke_tarvo_mesh_cmd_status_relayed").bytes));
}

/* Each of these is fatal for the client that sends it and for nobody else. */
TEST_F(WireTest, MalformedFramingDropsOnlyItsSender) {
    /* A reply of an object owner sent whole, a little over the limit: the
     * daemon goes by the header and drops its sender. */
    const Bytes reply_over_limit = [] {
        Bytes b = {0, UBUS_MSG_DATA, 0, 1, 0, 0, 0, 1};
        const uint32_t len = UBUS_MAX_MSGLEN + UBUS_MAX_MSGLEN / 16;
        Bytes container = be32_bytes(len);
        b.insert(b.end(), container.begin(), container.end());
        b.resize(8 + len, 0);
        return b;
    }();
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"length past the limit", {0, 3, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 1}},
        {"a whole reply over the limit", reply_over_limit},
        {"length below the header", {0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"length zero", {0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"version other than 0", {1, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4}},
        {"text", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1'}},
    };
    RawClient bystander(bus_->socket());
    bystander.hello();
    for (const Case &c : cases) {
        RawClient bad(bus_->socket());
        bad.hello();
        bad.send(c.bytes);
        EXPECT_TRUE(bad.closed_by_peer()) << c.what;
        EXPECT_TRUE(bystander.ping_works()) << c.what;
    }
}

TEST_F(WireTest, LargestMessageIsAcceptedAndOtherTypesRefused) {
    RawClient client(bus_->socket());
    client.hello();
    Bytes ping = {0, UBUS_MSG_PING, 0, 9, 0, 0, 0, 0};
    Bytes container = be32_bytes(UBUS_MAX_MSGLEN);
    ping.insert(ping.end(), container.begin(), container.end());
    /* Far more than the socket takes at once, so the reply is queued and
     * written out in pieces. */
    for (size_t i = ping.size(); i < 8 + UBUS_MAX_MSGLEN; i++)
        ping.push_back(static_cast<unsigned char>(i * 7));
    client.send(ping);
    Bytes echoed = client.read_msg();
    Bytes expected = ping;
    expected[1] = UBUS_MSG_DATA;
    EXPECT_TRUE(echoed == expected);
    EXPECT_EQ(client.read_msg().size(), 20u);

    for (unsigned char type :
         {static_cast<unsigned char>(UBUS_MSG_HELLO), static_cast<unsigned char>(UBUS_MSG_MONITOR),
          static_cast<unsigned char>(42)}) {
        client.send({0, type, 0, 5, 0, 0, 0, 0, 0, 0, 0, 4});
        Bytes st = client.read_msg();
        ASSERT_EQ(st.size(), 20u);
        EXPECT_EQ(st[1], UBUS_MSG_STATUS);
        EXPECT_EQ(be32(st, 16), static_cast<uint32_t>(UBUS_STATUS_INVALID_COMMAND));
    }
}

TEST_F(WireTest, ManyClientsAreServedAtOnce) {
    constexpr int N = 200;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < N; i++) {
        clients.push_back(std::make_unique<RawClient>(bus_->socket()));
        clients.back()->hello();
    }
    for (int i = 0; i < N; i++)
        clients[i]->send(
            {0, UBUS_MSG_PING, 0, static_cast<unsigned char>(i), 0, 0, 0, 0, 0, 0, 0, 4});
    for (int i = 0; i < N; i++) {
        Bytes data = clients[i]->read_msg();
        ASSERT_EQ(data.size(), 12u) << i;
        EXPECT_EQ(data[3], static_cast<unsigned char>(i));
        EXPECT_EQ(clients[i]->read_msg().size(), 20u);
    }
}

/* A client that registers for everything and never reads is dropped once its
 * backlog passes the limit; senders and others carry on. */
// The router's bus daemon keeps a client that does not read, queues what it
// cannot yet deliver up to its limit (1 MiB from 21.02 on) and drops what
// does not fit; nobody else waits for it.
TEST_F(WireTest, StuckReaderKeepsItsConnectionAndLosesWhatOverflowsItsQueue) {
    RawClient stuck(bus_->socket());
    stuck.hello();
    stuck.send(vector("add_object_event_handler").bytes);
    Bytes handler = stuck.read_msg();
    stuck.read_msg();
    rw_.id(0xd286b53cu, be32(handler, 16));
    Bytes reg = rw_.apply(vector("register_wsplcd_forward").bytes);
    stuck.send(reg);
    ASSERT_EQ(stuck.read_msg(), vector("register_wsplcd_forward_reply_status").bytes);

    RawClient other(bus_->socket());
    other.hello();
    struct ubus_context *sender = ubus_connect(bus_->socket().c_str());
    ASSERT_NE(sender, nullptr);
    std::string big(60000, 'x');
    struct blob_buf b = {};
    for (int i = 0; i < 200; i++) {
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "msg", big.c_str());
        ASSERT_EQ(ubus_send_event(sender, "wsplcd_forward", b.head), 0) << i;
    }
    blob_buf_free(&b);
    EXPECT_TRUE(other.ping_works());
    int delivered = 0;
    while (!stuck.read_msg().empty())
        delivered++;
    EXPECT_GT(delivered, 0);
    EXPECT_LT(delivered, 200) << "nothing was dropped";
    EXPECT_TRUE(stuck.ping_works()) << "the stuck reader lost its connection";
    ubus_free(sender);
}

} // namespace
