#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A bus daemon that stops (SIGSTOP) holds the daemon up no longer than its
# bus deadlines, and never makes it spin: replies written into a stopped bus
# daemon fill the socket, and past the deadline the bus counts as lost (exit
# 0); a start-up connect it does not answer fails (exit 255). Then a restart
# with the sources emptied takes back every one of 1,100 pushed addresses.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"
. "$(dirname "$0")/commands.sh"

# addresses N PREFIX: N addresses 02:PREFIX:00:00:HH:LL, one a line.
addresses() {
    local n
    for ((n = 0; n < $1; n++)); do printf '02:%s:00:00:%02x:%02x\n' "$2" $((n / 256)) $((n % 256)); done
}

# cpu_ticks PID: user and system time of a process, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null; }

# watch_exit PID LIMIT: waits for a background process of this shell to end,
# sampling its CPU time; sets EXIT_STATUS, HELD (seconds it took) and TICKS
# (CPU ticks it used from the call to its last sample).
watch_exit() {
    local start=$SECONDS first last now
    first=$(cpu_ticks "$1")
    last=$first
    while ! exited "$1"; do
        [ $((SECONDS - start)) -lt "$2" ] || fail "process $1 still running after $2 s"
        now=$(cpu_ticks "$1") && [ -n "$now" ] && last=$now
        sleep 0.1
    done
    HELD=$((SECONDS - start))
    TICKS=$((last - first))
    EXIT_STATUS=0
    wait "$1" || EXIT_STATUS=$?
}

all_pushed() {
    [ "$(lines_of driver/blacklist)" -eq "$1" ] && [ "$(status_value pushes_left)" = 0 ]
}

# A failing check must not leave a stopped bus daemon behind (it would take
# no SIGTERM), nor a daemon stuck in the library.
callers=()
silent=
trap 'rc=$?; node_signal CONT "${NODE_BUS_PID:-}"; node_signal KILL "${NODE_DAEMON_PID:-}" ${silent} \
    "${callers[@]}"; (exit $rc); e2e_finish' EXIT

new_sandbox
mapfile -t many < <(addresses 1100 cc)
configure "${many[@]}"
node_start_bus "$SB"
node_start_daemon "$SB"
wait_until 120 all_pushed 1100 || fail "the 1,100 configured addresses were not all pushed"
expect_eq "pushed, on record" "1100 true" "$(status_value pushed_total) $(status_value record_saved)"

# The daemon is held in a pass by a driver call that blocks while 60 status
# calls queue on its socket; the bus daemon is stopped, and the calls are
# answered (about 29 KB each) into it once the pass ends.
touch "$SB/driver/block"
list_in_file 02:dd:00:00:00:01
wait_until 30 test -s "$SB/driver/blocked" || fail "the driver call never blocked"
for ((i = 0; i < 60; i++)); do
    (cd "$SB" && exec bin/ubus -t 60 call stationd status) >/dev/null 2>&1 &
    callers+=($!)
done
sleep 3
kill -STOP "$NODE_BUS_PID"
rm -f -- "$SB/driver/block"
kill "$(cat "$SB/driver/blocked")"
watch_exit "$NODE_DAEMON_PID" 60
expect_eq "exit status once the stopped bus counts as lost" 0 "$EXIT_STATUS"
[ "$HELD" -le 20 ] || fail "the stopped bus held the daemon ${HELD} s"
[ "$TICKS" -le 150 ] || fail "the daemon used $TICKS CPU ticks waiting on the stopped bus"
echo "# replies into the stopped bus: the daemon ended after ${HELD} s, $TICKS CPU ticks"
pass "replies into a stopped bus daemon: lost after the deadline, exit 0, no spinning"

# Started while the bus daemon is still stopped: its connect goes unanswered.
node_start_daemon "$SB"
watch_exit "$NODE_DAEMON_PID" 60
expect_eq "exit status of a start-up whose connect goes unanswered" 255 "$EXIT_STATUS"
[ "$HELD" -le 20 ] || fail "the unanswered connect held the daemon ${HELD} s"
[ "$TICKS" -le 50 ] || fail "the daemon used $TICKS CPU ticks waiting to connect"
echo "# connect to the stopped bus: exit 255 after ${HELD} s, $TICKS CPU ticks"
pass "a start-up connect that a stopped bus daemon does not answer fails: exit 255"

# A bus daemon that says hello and then reads and answers nothing: the
# registration waits for its answer. On 15.05 the library polls for it at
# full speed (for good on a closed socket), which nothing outside it can
# stop, so only the bound is checked here; the CPU it took is printed.
mv -- "$SB/var/run/ubus.sock" "$SB/var/run/ubus.sock.stopped"
(cd "$SB" && exec "$STATIOND_BIN_DIR/silent-bus" var/run/ubus.sock) >>"$SB/log/silent-bus.out" 2>&1 &
silent=$!
wait_until 20 test -S "$SB/var/run/ubus.sock" || fail "the silent bus did not come up"
node_start_daemon "$SB"
watch_exit "$NODE_DAEMON_PID" 60
expect_eq "exit status when registration goes unanswered" 0 "$EXIT_STATUS"
[ "$HELD" -le 20 ] || fail "the unanswered registration held the daemon ${HELD} s"
echo "# registration on a silent bus: exit 0 after ${HELD} s, $TICKS CPU ticks"
pass "a registration that the bus daemon does not answer counts as a lost bus: exit 0"
kill "$silent"
wait "$silent" 2>/dev/null || true
silent=
mv -f -- "$SB/var/run/ubus.sock.stopped" "$SB/var/run/ubus.sock"

kill -CONT "$NODE_BUS_PID"
for pid in "${callers[@]}"; do wait "$pid" 2>/dev/null || true; done

# With both sources emptied, the next run takes back everything on record.
configure
list_in_file
node_start_daemon "$SB"
wait_until 120 all_pushed 0 || fail "the restarted daemon did not take back every address"
deleted=$(grep 'delmac_sec' "$SB/log/wifi.log" | sort -u | wc -l)
expect_eq "addresses deleted after the restart" 1101 "$deleted"
expect_eq "the record" "" "$(cat "$SB/var/run/stationd.pushed")"
pass "back on the bus, a restart deletes all 1,101 addresses that left the sources"
