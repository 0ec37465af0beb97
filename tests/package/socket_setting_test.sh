#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The build-time bus socket path reaches the daemon: built with
# STATIOND_UBUS_SOCKET=/var/run/ubus/ubus.sock (as current upstream firmware
# keeps it), it works with a bus there and, with the bus only at the default
# path, exits 255 as with no bus at all.
# Usage: socket_setting_test.sh SOURCE_DIR BUILD_DIR [CMAKE_ARG...]
# (the arguments choose the platform, as the build that runs the test has it;
# STATIOND_BIN_DIR, E2E_WORK_DIR and the bus tools as for the end-to-end tests.)
set -euo pipefail
src=$1
build=$2
shift 2
mkdir -p "$build"
if ! { cmake -S "$src" -B "$build" -DSTATIOND_ROOT=. -DSTATIOND_UBUS_SOCKET=/var/run/ubus/ubus.sock \
    -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF "$@" &&
    cmake --build "$build" --target stationd -j 4; } >"$build.log" 2>&1; then
    cat "$build.log"
    exit 1
fi
export STATIOND_DAEMON_BIN=$build/bin/stationd
unset STATIOND_DAEMON_LAUNCHER
. "$src/tests/e2e/lib.sh"

# The bus daemon from the test build, listening on SOCKET under the sandbox.
start_bus_at() {
    mkdir -p -- "$SB/$(dirname "$1")"
    (cd "$SB" && exec bin/ubusd -s "$1") >>"$SB/log/ubusd.out" 2>&1 &
    NODE_BUS_PID=$!
    NODE_PIDS+=("$NODE_BUS_PID")
    wait_until 20 test -S "$SB/$1" || fail "no bus socket at $1"
}

new_sandbox
start_bus_at var/run/ubus/ubus.sock
node_start_daemon "$SB"
# A daemon that could not connect exits before its first pass.
wait_lines log/wifi.log 1
kill -0 "$NODE_DAEMON_PID" 2>/dev/null || fail "the daemon ended"
pass "built for var/run/ubus/ubus.sock: connects to the bus there"
node_stop

new_sandbox
start_bus_at var/run/ubus.sock
status=0
(cd "$SB" && PATH="$PWD/bin:$PATH" exec timeout 20 bin/stationd) || status=$?
expect_eq "exit status with the bus only at the default path" 255 "$status"
pass "built for var/run/ubus/ubus.sock: a bus at var/run/ubus.sock is not used"
