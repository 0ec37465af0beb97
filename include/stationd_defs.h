// Limits and fixed paths of the daemon, in one place.
//
// Every path is STATIOND_ROOT followed by the router's path. STATIOND_ROOT is a
// string literal set for the whole build: "" on the router, "." in the test
// build, so that every test works inside a directory of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef STATIOND_ROOT
#define STATIOND_ROOT ""
#endif
// The bus socket's path on the router when the build names one
// (STATIOND_UBUS_SOCKET); empty: the platform's own default socket, the one
// its libubus and its ubus CLI (which carries the replies) use.
#ifndef STATIOND_UBUS_SOCKET
#define STATIOND_UBUS_SOCKET ""
#endif

constexpr int BLACKMAC_BUCKETS = 64;
constexpr int BLACKMAC_FILE_SLOTS = 256;
constexpr int SYNC_INTERVAL_MS = 2000;
constexpr int QUERY_MAX_LINES = 32;
// Configured addresses kept between loads of the configuration; a longer list
// is loaded every pass.
constexpr int CONFIGURED_LIST_KEPT_MAX = 4096;

// The status reply lists at most this many pushed addresses, so that it
// stays far below the bus's message limit however large the table grows.
constexpr uint64_t STATUS_PUSHED_MAX = 1024;
// The bus's message limit: the largest padded container that follows a
// message header. The bus daemon and libubus get it on their compiler's
// command line (UBUS_MAX_MSGLEN in the bus's build), no installed header
// declares it, and it has been this figure in every firmware generation.
constexpr size_t BUS_MESSAGE_MAX_BYTES = 1048576;

// How long each outside program may run before its process group is killed.
// Nothing else runs while one does, so each figure is also how long the
// passes and the queries can be held up by one command.
//
// The driver script is a shell script that takes its time: on a slow router
// it reads its helper scripts before it acts, and it may wait behind a
// reload of the radios that other software started.
constexpr int DRIVER_SCRIPT_DEADLINE_MS = 10000;
// One station list of one interface comes back in well under a second even
// with a full radio; three of them per query.
constexpr int PROBE_DEADLINE_MS = 3000;
// All the probes of one query together: 32 stations on three interfaces
// come back in a few seconds at most; past this the rest count as not found,
// so that a query holds the loop at most this long before its reply. Three
// deadlines: every interface held once (an interface whose probe was killed
// is not asked again in that query).
constexpr int QUERY_PROBE_BUDGET_MS = 3 * PROBE_DEADLINE_MS;
// The bus client gives up a call after its own 2 s ("-t 2"), but not while
// it connects or looks the object up; the deadline leaves it room to end by
// itself first.
constexpr int BUS_CLIENT_DEADLINE_MS = 5000;
// How long the bus library may take over one step on the bus connection:
// the start-up connect (the bus daemon's hello), each registration (a send
// and the bus daemon's answer), and each turn of the loop on the socket (the
// messages read, the replies and their status sent). The bus daemon is one
// loop that never waits on a client, so it reads a client within a turn of
// its own even on a loaded router; a bus daemon silent for seconds is stopped
// or wedged. Past it the bus counts as lost and the daemon ends (255 at the
// connect, 0 after it) for its supervisor to start it again: a bus daemon
// that has stopped can hold up the passes at most this long at a time.
constexpr int BUS_CONNECT_DEADLINE_MS = 5000;
constexpr int BUS_STEP_DEADLINE_MS = 5000;
// After a deadline has passed, the timer signal comes again this often until
// the step has ended, so that one landing between two calls is not lost.
constexpr int BUS_DEADLINE_REPEAT_MS = 100;
// After the deadline the group gets SIGTERM, then, this much later, SIGKILL;
// the child is then waited for as long again before it is left to the loop.
constexpr int COMMAND_KILL_GRACE_MS = 500;

#define BLACKLIST_FILE_PATH STATIOND_ROOT "/tmp/blacklist"
#define DEVICES_LIST_2G_PATH STATIOND_ROOT "/tmp/devices_list_2g"
#define DEVICES_LIST_5G_PATH STATIOND_ROOT "/tmp/devices_list_5g"
#define DEVICES_LIST_2G_GUEST_PATH STATIOND_ROOT "/tmp/devices_list_2g_guest"
#define WIFI_SCRIPT_PATH STATIOND_ROOT "/sbin/wifi"
// What the daemon has pushed to the driver, kept across its restarts.
#define PUSHED_STATE_PATH STATIOND_ROOT "/var/run/stationd.pushed"
// Only used when STATIOND_ROOT is not empty; the router keeps libuci's defaults.
#define UCI_CONFDIR_PATH STATIOND_ROOT "/etc/config"
#define UCI_SAVEDIR_PATH STATIOND_ROOT "/tmp/.uci"
// libuci's override directory, where it has one.
#define UCI_CONF2DIR_PATH STATIOND_ROOT "/var/run/uci"

// The root is pasted into shell command lines and printf formats.
constexpr size_t STATIOND_ROOT_LEN = sizeof(STATIOND_ROOT) - 1;

// What the daemon hands ubus_connect: nullptr for the library's default. A
// sandbox build never leaves its sandbox: there the bus is always at
// var/run/ubus.sock under the root, whatever the library's default.
#define UBUS_NAMED_SOCKET_PATH STATIOND_ROOT STATIOND_UBUS_SOCKET
#define UBUS_SANDBOX_SOCKET_PATH STATIOND_ROOT "/var/run/ubus.sock"
constexpr const char *UBUS_SOCKET_PATH = sizeof(STATIOND_UBUS_SOCKET) > 1 ? UBUS_NAMED_SOCKET_PATH
                                         : STATIOND_ROOT_LEN > 0          ? UBUS_SANDBOX_SOCKET_PATH
                                                                          : nullptr;

constexpr bool root_is_plain_path(const char *root) {
    for (; *root != '\0'; ++root) {
        const char c = *root;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                        c == '+';
        if (!ok) {
            return false;
        }
    }
    return true;
}
static_assert(root_is_plain_path(STATIOND_ROOT),
              "STATIOND_ROOT may hold only letters, digits and / . _ - +");

// A Unix socket's path, with its terminating NUL, must fit sockaddr_un's
// sun_path (108 bytes on Linux), or connecting fails at run time.
static_assert(sizeof(UBUS_NAMED_SOCKET_PATH) <= 108,
              "the bus socket path is too long for a Unix socket");
static_assert(sizeof(UBUS_SANDBOX_SOCKET_PATH) <= 108,
              "the sandbox root is too long for a Unix socket");
