#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Outside programs that never return: each is killed with its whole process
# group at its deadline and counted, the push counts as failed and is pushed
# again after the others, the probe as not found, the reply as not
# delivered, and the daemon goes on.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"
. "$(dirname "$0")/commands.sh"

a1=02:aa:00:00:00:01 f1=02:bb:00:00:00:01 f2=02:bb:00:00:00:02 on_ath10=02:11:00:00:10:01

# --- The driver script hangs on the first add, with SIGTERM ignored.
new_sandbox
hang wifi ignore-term
configure "$a1"
node_start_bus "$SB"
node_start_daemon "$SB"
wait_hung 1
unhang wifi
list_in_file "$f1"
wait_driver addmac_sec "$f1"
wait_lines log/wifi.log 3
expect_hung_groups_gone "driver script"
expect_eq "push timeouts and failures" "1 1" \
    "$(status_value push_timeouts) $(status_value push_failures)"
expect_eq "the driver's list: the killed add pushed again, after the new one" \
    "$f1"$'\n'"$a1" "$(cat "$SB/driver/blacklist")"
expect_eq "commands given" "$(add "$a1")"$'\n'"$(add "$f1")"$'\n'"$(add "$a1")" \
    "$(cat "$SB/log/wifi.log")"
pass "a driver script that never returns is killed with its group; its add comes again last"
node_stop

# --- A probe hangs (what the driver tool leaves behind holds the pipe open),
# then the bus daemon is stopped while the reply's client runs: the client
# blocks connecting until its deadline. Passes go on all the while.
new_sandbox
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
hang ath00 leave-pipe-open
wait_daemon_listening
post -f node-b -n 1 "$on_ath10"
wait_hung 1
kill -STOP "$NODE_BUS_PID"
client_running() { pgrep -P "$NODE_DAEMON_PID" -f tarvo_mesh_cmd >/dev/null; }
wait_until 30 client_running || fail "the reply's client never started"
client_gone() { ! client_running; }
wait_until 60 client_gone || fail "the reply's client was never ended"
list_in_file "$f2"
wait_driver addmac_sec "$f2"
pass "with the bus daemon stopped the reply's client is ended and passes go on"
kill -CONT "$NODE_BUS_PID"
expect_hung_groups_gone "probe"
expect_eq "probe and reply timeouts, answered" "1 1 1" \
    "$(status_value probe_timeouts) $(status_value reply_timeouts) $(status_value answered)"
expect_eq "interfaces asked: the hung one, then the next, which has the station" \
    "ath00 list"$'\n'"ath10 list" "$(cat "$SB/log/wlanconfig.log")"
expect_eq "replies the peer got" 0 "$(lines_of log/peer.log)"
pass "a probe past its deadline counts as not found there; the next interface is asked"
