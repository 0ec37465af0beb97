#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# However its outside programs behave, the daemon keeps its loop turning: a
# driver script that hangs on every command costs each pass one deadline and
# no more, and whatever it did not push is pushed once the driver answers
# again; a query's probes are held a few probe deadlines at most; a record
# that cannot be saved is said so, and saved once it can.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"
. "$(dirname "$0")/commands.sh"

on_ath10=02:11:00:00:10:01

addresses() {
    local n
    for ((n = 0; n < $1; n++)); do printf '02:%s:00:00:%02x:%02x\n' "$2" $((n / 256)) $((n % 256)); done
}

peer_replies_reach() { [ -s "$SB/log/peer.log" ] && [ "$(lines_of log/peer.log)" -ge "$1" ]; }

# --- The driver script hangs on every command, then answers again.
new_sandbox
mapfile -t fifty < <(addresses 50 ee)
configure "${fifty[@]}"
hang wifi
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
wait_daemon_listening
wait_hung 1
started=$SECONDS
post -f node-b -n 5 "$on_ath10"
wait_until 40 peer_replies_reach 1 || fail "no reply to a query while the driver hangs"
echo "# a query posted during a hung push was answered after $((SECONDS - started)) s"
grep -qF "$on_ath10" "$SB/log/peer.log" || fail "the reply lacks the station on ath10"
pass "a query is answered between passes while every push hangs"
wait_hung 3
unhang wifi
expect_eq "one command a pass while the driver hangs" 3 "$(lines_of log/wifi.log)"
gaps=$(awk 'NR > 1 { printf "%d\n", $1 - t } { t = $1 }' "$SB/log/wifi.times")
for gap in $gaps; do
    [ "$gap" -le 20 ] || fail "passes ${gap} s apart while the driver hangs"$'\n'"$gaps"
done
echo "# seconds between the hung passes' commands:" $gaps
expect_eq "left for later passes" 50 "$(status_value pushes_left)"
pass "a pass stops after its killed push: one deadline a pass, however many are due"
passes_then=$(status_value passes)
all_done() { [ "$(lines_of driver/blacklist)" -eq 50 ] && [ "$(status_value pushes_left)" = 0 ]; }
wait_until 60 all_done || fail "not every address was pushed once the driver answered"
passes_now=$(status_value passes)
[ $((passes_now - passes_then)) -le 3 ] ||
    fail "pushed over $((passes_now - passes_then)) passes after the driver answered"
expect_eq "the driver's list: the untried first, then the killed in the order they hung" \
    "$(joined "${fifty[@]:3}" "${fifty[@]:0:3}")" "$(cat "$SB/driver/blacklist")"
expect_eq "timeouts, and every killed add given again" "3 53" \
    "$(status_value push_timeouts) $(status_value adds)"
pass "once the driver answers, every address is pushed within a pass or two"
node_stop

# --- Probes held: a process of its own session keeps ath00's pipe open, or
# every interface hangs. Thirty-two stations, one of them on ath10.
probe_cases=(
    "detach ath00|1|31"
    "hang ath00 ath10 ath02|3|93"
)
for case in "${probe_cases[@]}"; do
    IFS='|' read -r how timeouts skipped <<<"$case"
    read -r knob ifaces <<<"$how"
    new_sandbox
    node_start_bus "$SB"
    node_start_peer "$SB"
    node_start_daemon "$SB"
    wait_daemon_listening
    mkdir -p -- "$SB/driver/$knob"
    for iface in $ifaces; do echo sleep >"$SB/driver/$knob/$iface"; done
    mapfile -t absent < <(addresses 31 ab)
    started=$SECONDS
    post -f node-b -n 6 "$on_ath10" "${absent[@]}"
    query_done() { [ "$(status_value events)" = 1 ] && [ -n "$(status_value answered)" ] &&
        [ "$(($(status_value answered) + $(status_value no_station_found)))" -ge 1 ]; }
    wait_until 60 query_done || fail "$how: the query was never finished"
    took=$((SECONDS - started))
    echo "# $how: the query of 32 stations took ${took} s"
    [ "$took" -le 25 ] || fail "$how: the query held the loop ${took} s"
    expect_eq "$how: probe timeouts and probes not run" "$timeouts $skipped" \
        "$(status_value probe_timeouts) $(status_value probes_skipped)"
    expect_eq "$how: ath00 asked" 1 "$(grep -c '^ath00 list' "$SB/log/wlanconfig.log")"
    if [ "$knob" = detach ]; then
        wait_until 20 peer_replies_reach 1 || fail "$how: no reply"
        grep -qF "$on_ath10" "$SB/log/peer.log" || fail "$how: the reply lacks the station on ath10"
        xargs kill <"$SB/log/detached.pids"
    fi
    pass "$how: a query's probes are held a few probe deadlines at most"
    node_stop
done

# --- The record's filesystem fills before any record was written. The
# configuration is taken up first (its private copy lives there too), then
# the addresses come through the blacklist file.
new_sandbox
if mount -t tmpfs -o size=256k stationd-full "$SB/var/run" 2>/dev/null; then
    trap 'rc=$?; node_stop; umount "$SB/var/run" 2>/dev/null; (exit $rc); e2e_finish' EXIT
    configure
    node_start_bus "$SB"
    node_start_daemon "$SB"
    wait_daemon_listening
    passed() { [ "$(status_value passes)" -ge 2 ]; }
    wait_until 30 passed || fail "no pass"
    [ ! -e "$SB/var/run/stationd.pushed" ] || fail "a record before anything was pushed"
    dd if=/dev/zero of="$SB/var/run/fill" bs=4k 2>/dev/null || true
    list_in_file 02:f0:00:00:00:01 02:f0:00:00:00:02
    wait_lines driver/blacklist 2
    failing() { [ "$(status_value record_save_failures)" -ge 2 ]; }
    wait_until 30 failing || fail "no failed save counted"
    expect_eq "the record, said not saved" "false" "$(status_value record_saved)"
    [ ! -e "$SB/var/run/stationd.pushed" ] || fail "a record was written on a full filesystem"
    rm -f -- "$SB/var/run/fill"
    saved() { [ "$(status_value record_saved)" = true ]; }
    wait_until 30 saved || fail "the record was not saved once there was room"
    expect_eq "the record once saved" "02:f0:00:00:00:01"$'\n'"02:f0:00:00:00:02" \
        "$(cat "$SB/var/run/stationd.pushed")"
    pass "a record that cannot be saved is counted and said so, and saved once there is room"
    node_stop
    umount "$SB/var/run"
    trap e2e_finish EXIT
else
    echo "# skipped: the full-filesystem case needs to mount a tmpfs (root)"
fi
