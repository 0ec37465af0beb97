#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The node runner on the programs built here, in sandboxes of their own that
# are kept only when a check fails: one node per directory, and its scripted
# scenario.
. "$(dirname "$0")/lib.sh"

run_node=(bash "$E2E_SIM_DIR/run-node.sh" --bin "$STATIOND_BIN_DIR" --dir)
pushed_first() { [ -s "$SB/log/wifi.log" ]; }

mkdir -p -- "$E2E_WORK_DIR"
SB=$(mktemp -d "$E2E_WORK_DIR/run-node.XXXXXX")
E2E_SANDBOXES+=("$SB" "$SB.first.out")

# A live node holds its directory: a second run there refuses, leaves the
# first one's sandbox alone and names --dir; once the first has ended, the
# directory is free again.
"${run_node[@]}" "$SB" >"$SB.first.out" 2>&1 &
first=$!
NODE_PIDS+=("$first") # stopped at the end should a check fail
wait_until 30 pushed_first || fail "the first node did not come up: $(cat "$SB.first.out")"
status=0
second=$("${run_node[@]}" "$SB" --scenario-only 2>&1) || status=$?
expect_eq "exit status of a second run in the same directory" 1 "$status"
case $second in
*"already running in $SB"*"--dir"*) ;;
*) fail "a second run in the same directory said: $second" ;;
esac
kill -0 "$first" 2>/dev/null || fail "the first node ended: $(cat "$SB.first.out")"
if [ ! -S "$SB/var/run/ubus.sock" ] || [ ! -s "$SB/log/wifi.log" ]; then
    fail "the second run touched the live sandbox"
fi
pass "a second run in a live node's directory refuses and names --dir"
kill -TERM "$first"
wait_exit "$first"
NODE_PIDS=()
expect_eq "exit status of the first node on SIGTERM" 143 "$EXIT_STATUS"

"${run_node[@]}" "$SB" --scenario-only || fail "run-node.sh --scenario-only failed"
pass "run-node.sh --scenario-only in the directory the first node left"

help=$("$SB/bin/post-query" -h 2>/dev/null) || fail "post-query -h exited with $?"
case $help in usage:*) ;; *) fail "post-query -h printed: $help" ;; esac
status=0
"$SB/bin/post-query" -x >/dev/null 2>&1 || status=$?
expect_eq "post-query exit status on an unknown option" 2 "$status"
pass "post-query -h prints its usage and exits 0; an unknown option exits 2"
