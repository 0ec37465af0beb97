#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The simulated mesh service on its own, on loopback ports: what it carries,
# to whom, and what it refuses.
. "$(dirname "$0")/lib.sh"
# shellcheck source=../../sim/mesh/mesh-lib.sh
. "$E2E_SIM_DIR/mesh/mesh-lib.sh"

mkdir -p -- "$E2E_WORK_DIR"
SB=$(mktemp -d "$E2E_WORK_DIR/mesh-service.XXXXXX")
E2E_SANDBOXES+=("$SB")
trap 'mesh_down; e2e_finish' EXIT
mesh_init "$SB" loopback
mesh_start 3 "$STATIOND_BIN_DIR" || fail "the mesh did not come up"
for node in "$SB"/node-*; do E2E_SANDBOXES+=("$node"); done

call() { (cd "$SB/$1" && bin/ubus call tarvo_mesh tarvo_mesh_cmd "$2"); }
json_escape() {
    local s=$1 bs=\\ q='"'
    s=${s//"$bs"/"$bs$bs"}
    s=${s//"$q"/"$bs$q"}
    printf '%s' "$s"
}
# mesh_cmd NODE CMD MSG DESTINATION...: a mesh command from NODE, as the daemon
# sends one: the command's text as the string "request".
mesh_cmd() {
    local node=$1 cmd=$2 msg=$3 to list=""
    shift 3
    for to in "$@"; do list+="${list:+,}\"$(json_escape "$to")\""; done
    call "$node" "{\"request\":\"$(json_escape "{\"cmd\":$cmd,\"msg\":\"$(json_escape "$msg")\",\"destination\":[$list]}")\"}"
}
# listen NODE: the node's wsplcd_forward events, into NODE.events.
listen() {
    (cd "$SB/$1" && exec bin/ubus listen wsplcd_forward) >"$SB/$1.events" 2>&1 &
    NODE_PIDS+=("$!")
    sleep 0.5
}
# counters NODE: the service's totals, which it prints as it ends.
counters() {
    mesh_stop_proc "$1" mesh-service
    tail -n 1 "$SB/$1/log/mesh-service.out"
}
# JSON may write a slash as \/ (older bus CLIs do), which is the same text.
events_hold() { sed 's#\\/#/#g' "$SB/$1.events" | grep -qF -- "$2"; }

listen node-b
listen node-c
# A text that a shell or a path would act on is carried as it is and acted on
# by nobody; it reaches every node named, from the id the table gives the
# sender.
probe_file=$SB/should-not-exist
msg="{\"type\":\"x\",\"content\":\"\$(touch $probe_file); ../../etc/passwd\"}"
mesh_cmd node-a 20 "$msg" node-b node-c || fail "the service refused a command 20"
wait_until 10 events_hold node-b '"from":"node-a"' || fail "node-b got nothing: $(cat "$SB/node-b.events")"
wait_until 10 events_hold node-c 'touch' || fail "node-c got nothing: $(cat "$SB/node-c.events")"
events_hold node-b "\$(touch $probe_file)" || fail "the text changed on the way: $(cat "$SB/node-b.events")"
[ ! -e "$probe_file" ] || fail "a message's text was run"
pass "command 20 carries msg verbatim to each destination, posted with the sender's id from the table"

status=0
mesh_cmd node-a 21 x node-b >/dev/null 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a command other than 20 was taken"
status=0
call node-a '{"request":"not json"}' >/dev/null 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a request that is not JSON was taken"
pass "other commands and undecodable requests are refused"

# Names outside the table, and the node itself, are sent nothing.
mesh_cmd node-a 20 hello ../node-b node-a node-z || fail "the call failed"
# A datagram from an address outside the table is dropped.
port_b=$(awk '$1 == "node-b" {print $4}' "$SB/nodes")
printf 'stranger' >"/dev/udp/127.0.0.1/$port_b"
sleep 1
line=$(counters node-a)
case $line in *"carried 2 unknown_destination 3 "*) ;; *) fail "node-a's totals: $line" ;; esac
line=$(counters node-b)
case $line in *"received 2 posted 1 unknown_sender 1 "*) ;; *) fail "node-b's totals: $line" ;; esac
grep -q stranger "$SB/node-b.events" && fail "a stranger's datagram was posted"
pass "destinations outside the table and the node itself get nothing; strangers' datagrams are dropped"
