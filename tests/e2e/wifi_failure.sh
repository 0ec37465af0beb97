#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A driver script that fails: the change counts as made all the same. Nothing
# is pushed again, and a later delete is still given once.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 f1=02:bb:00:00:00:01

new_sandbox
: >"$SB/driver/fail"
configure "$a1" "$a2"
list_in_file "$f1"
node_start_bus "$SB"
node_start_daemon "$SB"
expect_commands "failing script: each add given once" "$(add "$a1")" "$(add "$a2")" "$(add "$f1")"
expect_eq "the driver's list while the script fails" "" "$(cat "$SB/driver/blacklist")"
grep -q "driver not responding" "$SB/log/stationd.out" || fail "the script did not fail"

configure "$a2"
expect_commands "failing script: a delete given once" "$(del "$a1")"

rm -- "$SB/driver/fail"
configure
list_in_file
expect_commands "script working again: the later deletes, each once" "$(del "$a2")" "$(del "$f1")"
