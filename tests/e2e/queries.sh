#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Association queries end to end: posted on the bus as the forwarding
# service does, probed through the simulated driver tool, answered through
# the bus client to the mesh peer, which decodes every level.
. "$(dirname "$0")/lib.sh"

s1=02:11:00:00:00:01 s2=02:11:00:00:10:01 s3=02:11:00:00:10:02 s4=02:11:00:00:02:01
absent=02:11:00:00:99:99

# The peer's record of one decoded reply: level 1 holds level 2, whose "msg"
# holds level 3; content lines are written \n.
expected_reply() {
    local seq=$1 to=$2 mesh_id=$3 content=""
    shift 3
    local addr
    for addr in "$@"; do content+="$addr\\n"; done
    printf '{"request":{"cmd":20,"msg":{"type":"assoc_reply","mesh_id":"%s","seq":"%s","content":"%s"},"destination":["%s"]}}' \
        "$mesh_id" "$seq" "$content" "$to"
}

new_sandbox
printf '%s\n' "$s1" | put_file driver/stations/ath00
printf '%s\n' "$s2" "$s3" | put_file driver/stations/ath10
printf '%s\n' "$s4" | put_file driver/stations/ath02
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
# The daemon subscribes to the forwarded events before its first pass; a
# query posted before it has subscribed is lost, so wait for that pass.
wait_lines log/wifi.log 1

replies=0 probes=0
# post_expect WHAT EXPECTED_RECORD POST_ARG...: posts a query and waits for
# exactly that record (nothing else) at the peer.
post_expect() {
    local what=$1 expected=$2
    shift 2
    probes=$(lines_of log/wlanconfig.log)
    post "$@"
    wait_lines log/peer.log $((replies + 1))
    expect_eq "$what" "$expected" "$(lines_after log/peer.log "$replies")"
    replies=$((replies + 1))
}
probed() { lines_after log/wlanconfig.log "$probes"; }

post_expect "a reply lists the stations found, in query order, in lowercase colon form" \
    "$(expected_reply 7 node-b mesh-lab "$s3" "$s1" "$s2")" \
    -f node-b -n 7 02-11-00-00-10-02 "$absent" 02:11:00:00:00:01 021100001001
expect_eq "probe order: ath00, ath10, ath02, stopping at the first find" \
    "$(printf '%s list\n' ath00 ath10 ath00 ath10 ath02 ath00 ath00 ath10)" "$(probed)"
pass "answered query decodes to exactly the expected assoc_reply"

post_expect "a station only on the guest interface is found" \
    "$(expected_reply 8 node-c mesh-lab "$s4")" -f node-c -n 8 "$s4"
expect_eq "probes for the guest station" "$(printf '%s list\n' ath00 ath10 ath02)" "$(probed)"
pass "station only on ath02 found after three probes"

post_expect "a fresh query" "$(expected_reply 20 node-b mesh-lab "$s1")" -f node-b -n 20 "$s1"

# Each query that must go unanswered is followed by one that must be
# answered: once that reply is in, the first one has been handled.
sentinel=1000
while IFS='|' read -r what from mesh_id type seq; do
    from=$(printf '%b' "$from")
    [ "$seq" = last ] && seq=$sentinel
    post -f "$from" -m "$mesh_id" -t "$type" -n "$seq" "$s1"
    sentinel=$((sentinel + 1))
    post_expect "no reply: $what" "$(expected_reply "$sentinel" sentinel mesh-lab "$s1")" \
        -f sentinel -n "$sentinel" "$s1"
    pass "no reply: $what"
done <<'CASES'
another mesh id|node-b|mesh-other|assoc_query|30
the mesh id in another case|node-b|Mesh-Lab|assoc_query|31
another type|node-b|mesh-lab|assoc_reply|32
a repeated seq (the last one answered)|node-c|mesh-lab|assoc_query|last
a sender containing a double quote|node"b|mesh-lab|assoc_query|40
a sender containing a newline|node\nb|mesh-lab|assoc_query|41
a sender containing a backslash|node\\b|mesh-lab|assoc_query|42
CASES

# Forty stations, all on ath00: only the first 32 lines are probed.
many=()
for i in $(seq 1 40); do many+=("$(printf '02:40:00:00:00:%02x' "$i")"); done
printf '%s\n' "$s1" "${many[@]}" | put_file driver/stations/ath00
post_expect "a 40-line query is answered for its first 32 lines" \
    "$(expected_reply 50 node-b mesh-lab "${many[@]:0:32}")" -f node-b -n 50 "${many[@]}"
expect_eq "wlanconfig calls for 40 lines" "$(printf 'ath00 list\n%.0s' $(seq 1 32))" "$(probed)"
pass "40 lines: only the first 32 probed"

# A mesh id with quotes reaches the peer intact through every level.
printf "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh \"q\" lab'\n" | put_file etc/config/wireless
post_expect "a mesh id with double quotes" \
    "$(expected_reply 60 node-b 'mesh \"q\" lab' "$s1")" -f node-b -m 'mesh "q" lab' -n 60 "$s1"
pass "mesh id with double quotes survives every level"

# Without a configured mesh id nothing is answered, not even an empty one.
# With the id unset, a query for the empty id goes out, then one for
# mesh-lab, which must go unanswered as well; then the id comes back and a
# follow-up query must be the only reply. Had the daemon read the restored id
# for the mesh-lab query it would have answered that one too: then it may
# also have taken the first query only after the restore, so the round
# proves nothing and is run again with a longer wait before the restore.
has_record() { lines_after log/peer.log "$replies" | grep -qxF -- "$1"; }
seq=70 conclusive=
for settle in 0.2 1 3 6; do
    printf "config wifi-iface '5G_sta_bh'\n\toption mode 'sta'\n" | put_file etc/config/wireless
    post -f node-b -m "" -n "$seq" "$s1"
    post -f node-b -m mesh-lab -n $((seq + 1)) "$s1"
    sleep "$settle" # only makes a conclusive round likely; proves nothing
    printf "config wifi-iface '5G_sta_bh'\n\toption ssid 'mesh-lab'\n" | put_file etc/config/wireless
    follow_up=$(expected_reply $((seq + 2)) sentinel mesh-lab "$s1")
    post -f sentinel -n $((seq + 2)) "$s1"
    wait_until 30 has_record "$follow_up" || fail "no reply to the follow-up query $((seq + 2))"
    late=$(expected_reply $((seq + 1)) node-b mesh-lab "$s1")
    got=$(lines_after log/peer.log "$replies")
    replies=$(lines_of log/peer.log)
    seq=$((seq + 3))
    if [ "$got" = "$follow_up" ]; then
        conclusive=yes
        break
    fi
    expect_eq "replies around an unset mesh id" "$late"$'\n'"$follow_up" "$got"
done
[ -n "$conclusive" ] || fail "the daemon never took the queries before the mesh id came back"
pass "no reply with the mesh id unset"
