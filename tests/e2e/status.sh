#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The daemon's status object: what "ubus call stationd status" reports,
# checked against what the simulated driver and the mesh peer saw.
. "$(dirname "$0")/lib.sh"

a1=02:5e:00:00:00:a1 a2=02:5e:00:00:00:a2 b1=02:5e:00:00:00:b1
# shellcheck disable=SC2034 # s1 and long_sender are used by the eval'ed cases
s1=02:11:00:00:00:01 s2=02:11:00:00:10:01 absent=02:11:00:00:99:99

# The status as the CLI prints it (tab-indented), one value a line as
# PATH=VALUE, e.g. queries.ignored.no_seq=0; array elements repeat the
# array's path.
status_flat() {
    (cd "$SB" && bin/ubus call stationd status) | awk '
        { sub(/,$/, ""); sub(/^\t+/, "") }
        /^"[^"]*": [[{]$/ { path[++depth] = substr($0, 2, index($0, "\":") - 2); next }
        /^[]}]$/ { depth--; next }
        /^[[{]?$/ { next }
        {
            p = path[1]
            for (i = 2; i <= depth; i++) p = p "." path[i]
            if ($0 ~ /^"[^"]*": /) {
                n = index($0, "\": ")
                print p "." substr($0, 2, n - 2) "=" substr($0, n + 3)
            } else {
                print p "=" $0
            }
        }'
}
snapshot() { STATUS=$(status_flat) || fail "ubus call stationd status failed"; }
# st PATH: the value(s) at PATH in the last snapshot, strings unquoted.
st() { printf '%s\n' "$STATUS" | awk -v k="$1=" 'index($0, k) == 1 { v = substr($0, length(k) + 1); gsub(/"/, "", v); print v }'; }

events_reach() {
    snapshot
    [ "$(st queries.events)" -ge "$1" ]
}
wait_events() { wait_until 30 events_reach "$1" || fail "the daemon never took event $1"; }
passes_reach() {
    snapshot
    [ "$(st blacklist.passes)" -ge "$1" ]
}
wait_passes() { wait_until 30 passes_reach "$1" || fail "pass $1 never came"; }

driver_did() { grep -qxF -- "config_acl black $1 $2" "$SB/log/wifi.log"; }
wait_driver() { wait_until 30 driver_did "$1" "$2" || fail "never pushed: $1 $2"; }
count_of() { grep -c -- "$1" "$SB/log/wifi.log" || true; }
# The addresses the driver was told to hold, oldest first, replayed from
# its call log.
pushed_by_log() {
    awk '$3 == "addmac_sec" { seq[++n] = $4 }
         $3 == "delmac_sec" { for (i = 1; i <= n; i++) if (seq[i] == $4) seq[i] = "" }
         END { for (i = 1; i <= n; i++) if (seq[i] != "") print seq[i] }' "$SB/log/wifi.log"
}

send() { (cd "$SB" && bin/ubus send wsplcd_forward "$1"); }
# send_query MEMBERS: a forwarded message whose msg is the JSON text {MEMBERS}.
send_query() {
    local q="{$1}" bs=\\ dq='"'
    q=${q//"$bs"/"$bs$bs"}
    q=${q//"$dq"/"$bs$dq"}
    send "{\"from\":\"node-b\",\"msg\":\"$q\"}"
}

# --- The scenario of the node runner, then the status against the logs.
new_sandbox
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"

object_listed() { [ "$(cd "$SB" && bin/ubus list stationd 2>/dev/null)" = stationd ]; }
wait_until 20 object_listed || fail "stationd never added its object"
listed=$(cd "$SB" && bin/ubus list -v stationd)
[[ $listed =~ ^\'stationd\'\ @[0-9a-f]{8}$'\n\t"status":{}\n\t"reload":{}'$ ]] ||
    fail "ubus list -v stationd: $listed"
pass "the object is listed with its methods"
snapshot
# The first pass is 2 s away; a machine too busy to ask in time skips this.
if [ "$(st blacklist.passes)" = 0 ]; then
    expect_eq "before the first pass" "-1 -1" \
        "$(st blacklist.seconds_since_pass) $(st blacklist.file_lines)"
    pass "no pass is reported before the first"
fi

wait_driver addmac_sec "$a2"
echo "$b1" | put_file tmp/blacklist
wait_driver addmac_sec "$b1"
: | put_file tmp/blacklist
wait_driver delmac_sec "$b1"
post -f node-b -n 1 "$s2" "$absent"
wait_lines log/peer.log 1
post -f node-b -n 2 "$absent"
wait_events 2

expect_eq "adds" "$(count_of addmac_sec)" "$(st blacklist.adds)"
expect_eq "deletes" "$(count_of delmac_sec)" "$(st blacklist.deletes)"
expect_eq "pushed" "$(pushed_by_log)" "$(st blacklist.pushed)"
expect_eq "pushed, as the driver holds it" "$(cat "$SB/driver/blacklist")" "$(st blacklist.pushed)"
expect_eq "answered" "$(lines_of log/peer.log)" "$(st queries.answered)"
expect_eq "probes" "$(lines_of log/wlanconfig.log)" "$(st queries.probes)"
expect_eq "the rest" "0 0 0 2 2 1" \
    "$(st blacklist.push_failures) $(st blacklist.config_unavailable) $(st blacklist.file_lines) \
$(st queries.events) $(st queries.last_seq) $(st queries.ignored.no_station_found)"
expect_eq "no deadline passed; the whole table listed" "0 0 0 $(pushed_by_log | wc -l) false" \
    "$(st blacklist.push_timeouts) $(st queries.probe_timeouts) $(st queries.reply_timeouts) \
$(st blacklist.pushed_total) $(st blacklist.pushed_truncated)"
since=$(st blacklist.seconds_since_pass)
if [ "$since" -lt 0 ] || [ "$since" -gt 10 ]; then fail "seconds_since_pass: $since"; fi
pass "status agrees with the driver's and the peer's logs"

# --- Each reason an event goes unanswered, reached by the event that should
# reach it, in the order the checks are made. Each row's command runs; the
# one counter named in the row, and no other, must have gone up by one.
without_mesh_id() {
    printf "config wifi-iface '5G_sta_bh'\n\toption mode 'sta'\n" | put_file etc/config/wireless
    "$@"
    wait_events $(($(st queries.events) + 1))
    cp "$E2E_SIM_DIR/config/wireless" "$SB/staging/next"
    mv -f "$SB/staging/next" "$SB/etc/config/wireless"
}
# shellcheck disable=SC2034
long_sender=$(printf 'n%.0s' $(seq 1 2000))
outcomes() { printf '%s\n' "$STATUS" | grep -E '^queries\.(answered|ignored\.)'; }

while IFS='|' read -r counter command; do
    snapshot
    before=$(outcomes) events=$(st queries.events)
    eval "$command"
    wait_events $((events + 1))
    expect_eq "one event more" $((events + 1)) "$(st queries.events)"
    expect_eq "$command counts as $counter" \
        "$(printf '%s\n' "$before" | awk -F= -v k="queries.$counter" '$1 == k { $0 = k "=" ($2 + 1) } 1')" \
        "$(outcomes)"
    pass "$counter: $command"
done <<'CASES'
ignored.not_query_document|send '{"msg":"{}"}'
ignored.not_query_document|send '{"from":"node-b","msg":5}'
ignored.not_query_document|send '{"from":"node-b","msg":"not json"}'
ignored.other_type|post -t assoc_reply -n 10 "$s1"
ignored.other_type|send_query '"mesh_id":"mesh-lab","seq":"11","content":"02:11:00:00:00:01\n"'
ignored.mesh_id_unset|without_mesh_id post -m mesh-lab -n 12 "$s1"
ignored.other_mesh|post -m mesh-other -n 13 "$s1"
ignored.other_mesh|send_query '"type":"assoc_query","seq":"14","content":"02:11:00:00:00:01\n"'
ignored.no_seq|send_query '"type":"assoc_query","mesh_id":"mesh-lab","content":"02:11:00:00:00:01\n"'
ignored.no_content|send_query '"type":"assoc_query","mesh_id":"mesh-lab","seq":"20"'
ignored.repeated_seq|post -n 20 "$s1"
ignored.no_station_found|post -n 21 "$absent" not-an-address
ignored.sender_refused|post -f 'node"b' -n 22 "$s1"
ignored.reply_too_long|post -f "$long_sender" -n 23 "$s1"
answered|post -n 24 "$s1"
CASES

ignored_sum=$(printf '%s\n' "$STATUS" | awk -F= '$1 ~ /^queries\.ignored\./ { s += $2 } END { print s }')
expect_eq "events = answered + ignored" "$(st queries.events)" $(($(st queries.answered) + ignored_sum))
expect_eq "answered, at the peer" "$(lines_of log/peer.log)" "$(st queries.answered)"
expect_eq "probes, at the driver tool" "$(lines_of log/wlanconfig.log)" "$(st queries.probes)"
expect_eq "last seq taken" 24 "$(st queries.last_seq)"
pass "every event is counted once, answered or under one reason"

# --- A driver script that fails: each failure is counted, and the daemon
# gives exactly the commands it gives a working driver.
node_stop
new_sandbox
: >"$SB/driver/fail"
node_start_bus "$SB"
node_start_daemon "$SB"
wait_driver addmac_sec "$a2"
echo "$b1" | put_file tmp/blacklist
wait_driver addmac_sec "$b1"
: | put_file tmp/blacklist
wait_driver delmac_sec "$b1"
snapshot
wait_passes $(($(st blacklist.passes) + 2))
expect_eq "the commands, as to a working driver" \
    "$(printf 'config_acl black %s\n' "addmac_sec $a1" "addmac_sec $a2" "addmac_sec $b1" "delmac_sec $b1")" \
    "$(cat "$SB/log/wifi.log")"
expect_eq "push_failures" 4 "$(st blacklist.push_failures)"
expect_eq "pushed: recorded as made" "$(printf '%s\n' "$a1" "$a2")" "$(st blacklist.pushed)"
expect_eq "the driver took nothing" "" "$(cat "$SB/driver/blacklist")"
pass "a failing driver shows in push_failures; the table records its commands as made"

rm -f -- "$SB/driver/fail"
echo "$b1" | put_file tmp/blacklist
wait_driver addmac_sec "$b1"
snapshot
wait_passes $(($(st blacklist.passes) + 2))
expect_eq "no command repeated" 5 "$(lines_of log/wifi.log)"
expect_eq "no new failure" 4 "$(st blacklist.push_failures)"
expect_eq "pushed" "$(printf '%s\n' "$a1" "$a2" "$b1")" "$(st blacklist.pushed)"
expect_eq "the driver" "$b1" "$(cat "$SB/driver/blacklist")"
pass "once the driver works again only new changes are pushed, and succeed"

# --- Adding the object can fail (here: a second daemon finds the name
# taken); the daemon then runs on without it and does its passes.
first_daemon=$NODE_DAEMON_PID
node_start_daemon "$SB"
second_pushed() { [ "$(count_of "addmac_sec $a1")" -ge 2 ]; }
wait_until 30 second_pushed || fail "the second daemon never made its first pass"
kill -0 "$NODE_DAEMON_PID" 2>/dev/null || fail "the second daemon ended"
snapshot
# Only the first daemon has seen b1 go and come back.
expect_eq "the first daemon still answers" "4 1" "$(st blacklist.adds) $(st blacklist.deletes)"
kill -0 "$first_daemon" || fail "the first daemon ended"
pass "a daemon whose object cannot be added runs on without it"

# --- What the file's lines gave, and after a restart what the earlier run's
# record names, while the record waits for the configuration to load.
node_stop
new_sandbox
c1=02:5e:00:00:00:c1
printf '%s\n' "$b1" not-a-mac "" 02:5e:00:00:00 | put_file tmp/blacklist
mv -- "$SB/etc/config/macfilter" "$SB/macfilter.away"
mkdir -p -- "$SB/var/run"
printf '%s\n' "$a1" "$c1" >"$SB/var/run/stationd.pushed"
node_start_bus "$SB"
node_start_daemon "$SB"
wait_until 20 object_listed || fail "stationd never added its object"
snapshot
expect_eq "before any pass that read the configuration: the record" \
    "$(printf '%s\n' "$a1" "$c1") 2 2" \
    "$(st blacklist.pushed) $(st blacklist.pushed_total) $(st blacklist.pushed_from_record)"
wait_passes 1
expect_eq "lines, addresses, rejected" "4 1 2" \
    "$(st blacklist.file_lines) $(st blacklist.file_addresses) $(st blacklist.file_rejected)"
expect_eq "still the record" "2 2" "$(st blacklist.pushed_total) $(st blacklist.pushed_from_record)"
pass "rejected lines and the record's addresses show in the status"

mv -- "$SB/macfilter.away" "$SB/etc/config/macfilter"
wait_driver delmac_sec "$c1"
snapshot
expect_eq "once taken up: the table" "$(printf '%s\n' "$a1" "$a2" "$b1") 3 0" \
    "$(st blacklist.pushed) $(st blacklist.pushed_total) $(st blacklist.pushed_from_record)"
pass "the record leaves the status once a pass has taken it up"
