#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The daemon's life cycle on a real bus: no bus means exit 255 before any
# pass; a signal or the loss of the bus ends it with status 0; its arguments
# change nothing.
. "$(dirname "$0")/lib.sh"

first_push="config_acl black addmac_sec 02:5e:00:00:00:a1"

# The first pass has pushed both configured addresses and its last command
# has ended, so that the signal cases stop a daemon between passes (signals
# during a command are the signals group's).
first_pass_done() {
    [ "$(lines_of driver/blacklist)" -eq 2 ] && ! pgrep -P "$NODE_DAEMON_PID" >/dev/null
}

# Without a bus daemon, with no socket file or a stale one left by a killed
# bus daemon.
for socket in none stale; do
    new_sandbox
    if [ "$socket" = stale ]; then
        node_start_bus "$SB"
        kill -KILL "$NODE_BUS_PID"
        wait "$NODE_BUS_PID" 2>/dev/null || true
        NODE_PIDS=()
        [ -S "$SB/var/run/ubus.sock" ] || fail "the killed bus daemon left no socket file"
    fi
    status=0
    (cd "$SB" && PATH="$PWD/bin:$PATH" exec timeout 20 bin/stationd) || status=$?
    expect_eq "exit status without a bus ($socket socket)" 255 "$status"
    expect_eq "wifi calls without a bus ($socket socket)" 0 "$(lines_of log/wifi.log)"
    pass "no bus ($socket socket): exit status 255 before any pass"
done

# The first pass comes about 2 s after start-up, not at start-up. The clock
# is read before the daemon starts and the first driver call is timed by the
# log file's change, so a slow test shell can only lengthen what is measured
# and never fails a daemon that waits for its timer.
new_sandbox
node_start_bus "$SB"
started_ns=$(date +%s%N)
node_start_daemon "$SB"
wait_lines log/wifi.log 1
first_call_ns=$(date -r "$SB/log/wifi.log" +%s%N)
waited_ms=$(((first_call_ns - started_ns) / 1000000))
[ "$waited_ms" -ge 1500 ] || fail "the first driver call came ${waited_ms} ms after start-up"
pass "the first pass comes after the timer, not at start-up (${waited_ms} ms)"
node_stop

# stop_with HOW: ends the running daemon by a signal or by taking the bus away.
stop_with() {
    case $1 in
    SIGTERM) kill -TERM "$NODE_DAEMON_PID" ;;
    SIGINT) kill -INT "$NODE_DAEMON_PID" ;;
    bus-killed) kill -TERM "$NODE_BUS_PID" ;;
    esac
}

# Each case starts the daemon with arguments it must ignore (one of them
# names another socket) and waits for its first pass before stopping it.
while IFS='|' read -r how args; do
    new_sandbox
    node_start_bus "$SB"
    read -ra argv <<<"$args"
    # A background job of a script starts with SIGINT ignored; give the
    # daemon the default disposition, as an interactive start would.
    (cd "$SB" && PATH="$PWD/bin:$PATH" exec env --default-signal=INT bin/stationd "${argv[@]}") \
        >>"$SB/log/stationd.out" 2>&1 &
    NODE_DAEMON_PID=$!
    NODE_PIDS+=("$NODE_DAEMON_PID")
    wait_until 30 first_pass_done || fail "no first pass ($how)"
    expect_eq "first command of the first pass ($how)" "$first_push" "$(head -n 1 "$SB/log/wifi.log")"
    stop_with "$how"
    wait_exit "$NODE_DAEMON_PID"
    expect_eq "exit status after $how" 0 "$EXIT_STATUS"
    pass "$how: exit status 0 (started with arguments: $args)"
    node_stop
done <<'CASES'
SIGTERM|--help
SIGINT|-s /nonexistent/ubus.sock -t 1
bus-killed|foo bar -v
CASES
