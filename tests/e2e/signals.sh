#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Signals while an outside program runs: SIGTERM and SIGINT end the daemon at
# once with status 0, the command's whole group killed and nothing more
# started; SIGHUP ends nothing.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"
. "$(dirname "$0")/commands.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 a3=02:aa:00:00:00:03 f1=02:bb:00:00:00:01
on_ath10=02:11:00:00:10:01

# A background job of a script starts with SIGINT ignored; the daemon gets the
# default disposition, as an interactive start would give it.
start_daemon_with_sigint() {
    (cd "$SB" && PATH="$PWD/bin:$PATH" exec env --default-signal=INT bin/stationd) \
        >>"$SB/log/stationd.out" 2>&1 &
    NODE_DAEMON_PID=$!
    NODE_PIDS+=("$NODE_DAEMON_PID")
}

for sig in TERM INT; do
    for during in push probe; do
        new_sandbox
        node_start_bus "$SB"
        if [ "$during" = push ]; then
            hang wifi ignore-term
            configure "$a1" "$a2" "$a3"
        else
            node_start_peer "$SB"
            hang ath00 ignore-term
        fi
        start_daemon_with_sigint
        if [ "$during" = probe ]; then
            wait_daemon_listening
            post -f node-b -n 1 "$on_ath10"
        fi
        wait_hung 1
        kill "-$sig" "$NODE_DAEMON_PID"
        wait_exit "$NODE_DAEMON_PID"
        expect_eq "exit status after SIG$sig during a $during" 0 "$EXIT_STATUS"
        expect_hung_groups_gone "SIG$sig during a $during"
        if [ "$during" = push ]; then
            expect_eq "driver calls after SIG$sig" "$(add "$a1")" "$(cat "$SB/log/wifi.log")"
        else
            expect_eq "probes after SIG$sig" "ath00 list" "$(cat "$SB/log/wlanconfig.log")"
        fi
        pass "SIG$sig during a $during: status 0, its group killed, nothing more started"
        node_stop
    done
done

# --- Started with SIGINT ignored (a background job of a script), the daemon
# ignores it also while a command runs: the add held up in the driver goes on
# to the driver and is recorded as made, once.
new_sandbox
hang wifi wait
configure "$a1"
node_start_bus "$SB"
(cd "$SB" && PATH="$PWD/bin:$PATH" exec env --ignore-signal=INT bin/stationd) \
    >>"$SB/log/stationd.out" 2>&1 &
NODE_DAEMON_PID=$!
NODE_PIDS+=("$NODE_DAEMON_PID")
wait_hung 1
kill -INT "$NODE_DAEMON_PID"
# Time for a SIGINT wrongly taken to end the add before the driver lets it go.
wait_until 2 no_hung_group_alive || true
kill -0 "$NODE_DAEMON_PID" || fail "SIGINT ended a daemon started with it ignored"
unhang wifi
wait_driver addmac_sec "$a1"
list_in_file "$f1"
wait_driver addmac_sec "$f1"
expect_eq "commands given" "$(add "$a1")"$'\n'"$(add "$f1")" "$(cat "$SB/log/wifi.log")"
expect_eq "the driver's list" "$a1"$'\n'"$f1" "$(cat "$SB/driver/blacklist")"
expect_eq "push timeouts and failures" "0 0" \
    "$(status_value push_timeouts) $(status_value push_failures)"
stop_daemon
pass "SIGINT ignored at start: a running add is not cut short, and is made once"
node_stop

# --- A pass of deletes cut short by SIGTERM: the record of pushed addresses
# is left as it stood, so the next start still deletes what left the sources.
new_sandbox
configure "$a1" "$a2"
node_start_bus "$SB"
node_start_daemon "$SB"
record_lists() { [ "$(cat "$SB/var/run/stationd.pushed" 2>/dev/null)" = "$1" ]; }
wait_until 30 record_lists "$a1"$'\n'"$a2" || fail "the record never listed both addresses"
hang wifi
configure
wait_hung 1
kill -TERM "$NODE_DAEMON_PID"
wait_exit "$NODE_DAEMON_PID"
expect_eq "exit status after SIGTERM during a delete" 0 "$EXIT_STATUS"
expect_eq "the record after the cut pass" "$a1"$'\n'"$a2" "$(cat "$SB/var/run/stationd.pushed")"
unhang wifi
node_start_daemon "$SB"
wait_driver delmac_sec "$a2"
wait_driver delmac_sec "$a1"
stop_daemon
pass "SIGTERM during a pass of deletes: the next start deletes what the cut pass did not"

# --- SIGHUP in the middle of a pass, and between passes.
new_sandbox
hang wifi
configure "$a1" "$a2"
node_start_bus "$SB"
node_start_daemon "$SB"
wait_hung 1
kill -HUP "$NODE_DAEMON_PID"
unhang wifi
wait_driver addmac_sec "$a2"
kill -0 "$NODE_DAEMON_PID" || fail "SIGHUP during a pass ended the daemon"
kill -HUP "$NODE_DAEMON_PID"
list_in_file "$f1"
wait_driver addmac_sec "$f1"
kill -0 "$NODE_DAEMON_PID" || fail "SIGHUP between passes ended the daemon"
stop_daemon
pass "SIGHUP ends nothing: the pass goes on, and so do later ones"
