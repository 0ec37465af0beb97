/* The bus end to end: our daemon, our CLI and a real object owner. */
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace bus_test;

namespace {

// Gives each test its own bus with one bus_owner process on it. The tests run the command line
// tool against that bus and compare exit status, stdout and stderr, or look at what the owner
// received.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<Bus>(dir_);
        owner_ = std::make_unique<Child>(
            std::vector<std::string>{owner_bin, bus_->socket(), dir_.file("request.out")});
        std::string line;
        // The owner prints "ready" only after its object was added, so a test body never calls an
        // object that is not there yet. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(owner_->read_line(line));
        ASSERT_EQ(line, "ready");
    }

    // Returns the bytes bus_owner wrote for the last tarvo_mesh_cmd call. The owner closes the
    // file before it replies, so the content is complete once the call has returned. Without such
    // a call the result is empty.
    std::string received_request() const {
        std::ifstream in(dir_.file("request.out"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are destroyed in reverse order: the owner goes first, then the bus it is connected
    // to, and last the directory that holds the socket and the output file.
    TempDir dir_;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<Child> owner_;
};

TEST_F(CliTest, CallPrintsOwnersReplyTabIndented) {
    Result r = bus_->cli({"call", "tarvo_mesh", "tarvo_mesh_cmd", R"({"request":"hello"})"});
    EXPECT_EQ(r.status, 0);
    // The length is counted by the owner from the string it got: 5 for "hello".
    EXPECT_EQ(r.out, "{\n\t\"result\": \"ok\",\n\t\"length\": 5\n}\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(received_request(), "hello");
}

TEST_F(CliTest, CallPrintsEmptyAndNestedContainersIndented) {
    Result r = bus_->cli({"call", "tarvo_mesh", "echo", R"({"t":{},"a":[[],{"x":1}]})"});
    EXPECT_EQ(r.status, 0);
    // An empty container still prints a line of its own holding only the indentation of its
    // missing content, so "t" at depth one gives a line with two tabs.
    EXPECT_EQ(r.out, "{\n\t\"t\": {\n\t\t\n\t},\n\t\"a\": [\n\t\t[\n\t\t\t\n\t\t],\n"
                     "\t\t{\n\t\t\t\"x\": 1\n\t\t}\n\t]\n}\n");
}

/* The kinds of values a daemon's status reply holds: a string array, int64
 * counters, negative int32s. */
TEST_F(CliTest, CallPrintsStringArraysAndSignedNumbersIndented) {
    // 4294967296 is 2 to the power 32 and needs the 64-bit type, while -2147483648 is the lowest
    // value that still fits an int32.
    Result r = bus_->cli({"call", "tarvo_mesh", "echo",
                          R"({"s":{"l":["a","b"],"big":4294967296,"neg":-1,"min":-2147483648}})"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\n\t\"s\": {\n\t\t\"l\": [\n\t\t\t\"a\",\n\t\t\t\"b\"\n\t\t],\n"
              "\t\t\"big\": 4294967296,\n\t\t\"neg\": -1,\n\t\t\"min\": -2147483648\n\t}\n}\n");
}

TEST_F(CliTest, CallWithoutOwnerDataPrintsNothing) {
    // With code 0 the owner's handler returns success without sending a reply, so the call
    // succeeds and there is nothing to print.
    Result r = bus_->cli({"call", "tarvo_mesh", "fail", R"({"code":0})"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

/* What a JSON message becomes on the bus, seen through the owner's echo in
 * the compact form. */
TEST_F(CliTest, JsonMessagesRoundTripThroughOwner) {
    struct Case {
        const char *json;
        const char *printed;
    } cases[] = {
        {R"({"a":1,"b":1.5,"c":[1,"x",true,false,null]})",
         R"({"a":1,"b":1.500000,"c":[1,"x",true,false,null]})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"big":5000000000,"low":-2147483649,"max":2147483647,"e":1e2,"f":2.0})",
         R"({"big":5000000000,"low":-2147483649,"max":2147483647,"e":100.000000,"f":2.000000})"},
        {R"({"huge":99999999999999999999,"tiny":-99999999999999999999})",
         R"({"huge":9223372036854775807,"tiny":-9223372036854775808})"},
        {R"({"s":"q\"\\\/\b\f\n\r\tx\u0001\u00e9"})",
         "{\"s\":\"q\\\"\\\\/\\b\\u000c\\n\\r\\tx\\u0001\xc3\xa9\"}"},
        {"{\"raw\":\"a\nb\tc\r\x01\x7f\xff\"}", "{\"raw\":\"a\\nb\\tc\\r\\u0001\x7f\xff\"}"},
        {R"({"s":"ab\u0000cd"})", R"({"s":"ab"})"},
        {R"({"a":1} trailing text)", R"({"a":1})"},
        {R"({"t":{},"a":[],"n":{"m":{"k":"v"}}})", R"({"t":{},"a":[],"n":{"m":{"k":"v"}}})"},
        {"{}", "{}"},
    };
    for (const Case &c : cases) {
        Result r = bus_->cli({"-S", "call", "tarvo_mesh", "echo", c.json});
        EXPECT_EQ(r.status, 0) << c.json;
        EXPECT_EQ(r.out, std::string(c.printed) + "\n") << c.json;
    }
}

TEST_F(CliTest, ThreeLevelDocumentReachesOwnerByteForByte) {
    const Vector &v = vector("invoke_three_level_from_caller");
    /* The request string as captured on the wire: the value of the blobmsg
     * named "request" inside DATA. */
    const std::string name = std::string("\x00\x07request", 9);
    std::string wire(v.bytes.begin(), v.bytes.end());
    size_t at = wire.find(name);
    ASSERT_NE(at, std::string::npos);
    // The name field is two length bytes, the seven letters and a terminating zero, 10 bytes in
    // all, padded to 12 for four-byte alignment. The value therefore starts 12 bytes after the
    // match.
    std::string expected = wire.substr(at + 12);
    expected = expected.substr(0, expected.find('\0'));
    // Makes sure the captured request spans several lines; otherwise the comparison below would
    // not show that line breaks survive the trip.
    ASSERT_NE(expected.find('\n'), std::string::npos);

    Result r = bus_->cli({"call", "tarvo_mesh", "tarvo_mesh_cmd", v.cli_argument});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received_request(), expected);
}

// The same error can give two exit codes: an unknown method ends with 3 under -S and with 253,
// which is 256 - 3, without it. Unparsable message data likewise gives 12 from send and 244 from
// call. The "[1]" case names a missing object yet reports the parse error, so the message is
// checked before the object is looked up.
TEST_F(CliTest, FailuresGiveExitCodesAndTexts) {
    const std::string usage_start = "Usage: ";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool then_usage;
        std::string err; /* exact, or the start when followed by the usage text */
    } cases[] = {
        {{"call", "nosuch_obj", "x"}, 4, false, "Command failed: Not found\n"},
        {{"call", "tarvo_mesh", "nosuch"},
         253,
         false,
         "Command failed: ubus call tarvo_mesh nosuch (Method not found)\n"},
        {{"call", "tarvo_mesh", "fail", R"({"code":2})"},
         254,
         true,
         "Command failed: ubus call tarvo_mesh fail {\"code\":2} (Invalid argument)\n"},
        {{"call", "tarvo_mesh", "echo", "{bad"},
         244,
         false,
         "Command failed: ubus call tarvo_mesh echo {bad (Parsing message data failed)\n"},
        {{"call", "nosuch_obj", "x", "[1]"},
         244,
         false,
         "Command failed: ubus call nosuch_obj x [1] (Parsing message data failed)\n"},
        {{"-t", "1", "call", "tarvo_mesh", "silent"},
         249,
         false,
         "Command failed: ubus call tarvo_mesh silent (Request timed out)\n"},
        {{"-S", "call", "tarvo_mesh", "nosuch"}, 3, false, ""},
        {{"send", "x", "{bad"}, 12, false, "Command failed: Parsing message data failed\n"},
        {{"send", "ubus.mine"}, 6, false, "Command failed: Permission denied\n"},
        {{"call", "tarvo_mesh"}, 254, true, ""},
        {{"frobnicate"}, 254, true, ""},
        {{}, 1, true, ""},
    };
    for (const Case &c : cases) {
        Result r = bus_->cli(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + r.err;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, "") << what;
        if (c.then_usage) {
            // When c.err is empty this comparison passes trivially, and the next one requires the
            // usage text at the very start of stderr.
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what;
            EXPECT_EQ(r.err.substr(c.err.size(), usage_start.size()), usage_start) << what;
        } else {
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
}

TEST(CliNoBus, ConnectFailureExits255) {
    TempDir dir;
    // Nothing creates this socket, so the tool fails while connecting, before the list command
    // matters.
    Result r = run({ubus_bin, "-s", dir.file("none.sock"), "list"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to connect to ubus\n");
}

TEST_F(CliTest, ListShowsPathsAndSignatures) {
    Result plain = bus_->cli({"list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "tarvo_mesh\n");

    Result verbose = bus_->cli({"list", "-v", "tarvo*"});
    EXPECT_EQ(verbose.status, 0);
    // The object id is random: eight hex digits after the '@'.
    const std::string head = "'tarvo_mesh' @";
    // Guards the substr calls below, which need the quoted name and eight more characters to be
    // there.
    ASSERT_GT(verbose.out.size(), head.size() + 8) << verbose.out;
    EXPECT_EQ(verbose.out.substr(0, head.size()), head);
    const std::string id = verbose.out.substr(head.size(), 8);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // Methods appear in the order of the owner's table. Argument types come from its policies, and
    // methods declared without arguments show empty braces.
    EXPECT_EQ(verbose.out.substr(head.size() + 8), "\n"
                                                   "\t\"tarvo_mesh_cmd\":{\"request\":\"String\"}\n"
                                                   "\t\"echo\":{}\n"
                                                   "\t\"silent\":{}\n"
                                                   "\t\"fail\":{\"code\":\"Integer\"}\n");

    Result missing = bus_->cli({"list", "nosuch"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.err, "Command failed: Not found\n");
}

TEST_F(CliTest, OwnerLeavingTakesItsObjectAway) {
    owner_->signal(SIGTERM);
    // The owner leaves its loop on SIGTERM, frees its connection and returns 0. Waiting for it
    // first means the call below runs after the connection is gone.
    EXPECT_EQ(owner_->wait(), 0);
    Result r = bus_->cli({"call", "tarvo_mesh", "echo"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(bus_->cli({"list"}).out, "");
}

/* Sends probe events until the listener shows one, so that the test knows
 * its registrations are in place. */
void wait_until_listening(const Bus &bus, Child &listener, const std::string &probe) {
    std::string line;
    // An event sent before the listener has registered is not shown, so the probe is repeated,
    // with a short wait for output after each one.
    for (int i = 0; i < 100; i++) {
        bus.cli({"send", probe});
        if (listener.read_line(line, 100)) {
            ASSERT_EQ(line, "{ \"" + probe + "\": {} }");
            return;
        }
    }
    FAIL() << "listener never showed " << probe;
}

TEST_F(CliTest, SendReachesListenOnMatchingPatternsOnly) {
    Child listener({ubus_bin, "-s", bus_->socket(), "listen", "a*", "wsplcd_forward"});
    wait_until_listening(*bus_, listener, "a-probe");

    const Vector &v = vector("send_event_wsplcd_forward");
    // The two events that must not match are sent first. If either got through, its line would
    // come before "ab" and the first comparison below would fail.
    EXPECT_EQ(bus_->cli({"send", "ba", R"({"n":1})"}).status, 0);
    EXPECT_EQ(bus_->cli({"send", "wsplcd_forwardx"}).status, 0);
    EXPECT_EQ(bus_->cli({"send", "ab", R"({"n":2})"}).status, 0);
    EXPECT_EQ(bus_->cli({"send", "wsplcd_forward", v.cli_argument}).status, 0);

    std::string line;
    ASSERT_TRUE(listener.read_line(line));
    EXPECT_EQ(line, R"({ "ab": {"n":2} })");
    ASSERT_TRUE(listener.read_line(line));
    EXPECT_EQ(line, R"({ "wsplcd_forward": {"from":"node-a","msg":"hello"} })");

    listener.signal(SIGTERM);
    EXPECT_EQ(listener.wait(), 0);
    EXPECT_EQ(listener.err(), "");
}

TEST_F(CliTest, ListenWithTimeLimitEndsByItself) {
    // Running out of time is the normal end for listen and gives 0, unlike a call that gets no
    // answer, which ends with 249.
    Result r = bus_->cli({"-t", "1", "listen"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(BusDaemon, SocketIsPrivateAndRemovedOnExit) {
    TempDir dir;
    Bus bus(dir);
    struct stat st;
    ASSERT_EQ(stat(bus.socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owning user may read or write the socket; group and others get no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Stopped explicitly so that the removal can be checked while the temporary directory still
    // exists.
    EXPECT_EQ(bus.stop(), 0);
    EXPECT_NE(access(bus.socket().c_str(), F_OK), 0);
}

TEST(BusDaemon, DefaultSocketsMeetUnderTheSandboxRoot) {
    // rfind with position 0 only tests the prefix. A default path that does not start with "./"
    // would not land in the temporary directory, so the test is skipped.
    if (std::string(STATIOND_ROOT) != "." || std::string(HOST_UBUS_SOCKET).rfind("./", 0) != 0)
        GTEST_SKIP() << "built without the sandbox root";
    TempDir dir;
    // The generation's default, e.g. ./var/run/ubus/ubus.sock, whose
    // directory the bus daemon does not make itself.
    const std::string socket = dir.file(std::string(HOST_UBUS_SOCKET).substr(2));
    ASSERT_EQ(system(("mkdir -p " + socket.substr(0, socket.rfind('/'))).c_str()), 0);
    // Neither program is given a socket path, so they meet only if both resolve the same built-in
    // relative path from dir.
    Child daemon({ubusd_bin}, dir.path());
    ASSERT_TRUE(wait_for_socket(socket));
    Result r = run({ubus_bin, "list"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
}

} // namespace
