#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A restarted daemon takes back what the run before it pushed and neither
# source holds any more, from its record under var/run; a record it did not
# write, or not in the form it writes, takes nothing back. That holds after a
# kill -9 in the middle of an add, and after var/run was full.
#
# The full var/run is a tiny tmpfs mounted on the sandbox's var/run, in a
# mount namespace of this test's own: as root the test runs itself again in
# one.
if [ -z "${E2E_PRIVATE_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ] &&
    unshare -m --propagation private true 2>/dev/null; then
    E2E_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02
f1=02:bb:00:00:00:01 f2=02:bb:00:00:00:02
record=var/run/stationd.pushed

new_sandbox
configure "$a1" "$a2"
list_in_file "$f1" "$f2"
node_start_bus "$SB"
node_start_daemon "$SB"
expect_commands "first run: an add for each address" "$(add "$a1")" "$(add "$a2")" \
    "$(add "$f1")" "$(add "$f2")"
stop_daemon
expect_eq "the record of the first run" "$(joined "$a1" "$a2" "$f1" "$f2" "${SENTINELS[@]}")" \
    "$(cat "$SB/$record")"
pass "the record holds what was pushed, in the order it was pushed"

# One address leaves each source while no daemon runs.
configure "$a1"
list_in_file "$f1"
node_start_daemon "$SB"
mapfile -t adds < <(first_pass_adds)
expect_commands "after a restart: adds for what is listed, one delete for each address that left" \
    "${adds[@]}" "$(del "$a2")" "$(del "$f2")"
expect_eq "the record after the restart" "$(joined "$a1" "$f1" "${SENTINELS[@]}")" \
    "$(cat "$SB/$record")"

# Records that name a2, which no source holds, in ways this daemon never
# writes: nothing is deleted, and the record is a file of its own again.
printf '%s\n' "$a2" >"$SB/elsewhere"
while IFS='|' read -r what kind; do
    stop_daemon
    rm -f -- "$SB/$record"
    case $kind in
    spellings) printf '%s\n' 02:AA:00:00:00:02 02-aa-00-00-00-02 02aa00000002 ' 02:aa:00:00:00:02' \
        2:aa:0:0:0:2 >"$SB/$record" ;;
    link) ln -s -- "$SB/elsewhere" "$SB/$record" ;;
    fifo) mkfifo -- "$SB/$record" ;;
    esac
    node_start_daemon "$SB"
    mapfile -t adds < <(first_pass_adds)
    expect_commands "record $what: adds only, no delete" "${adds[@]}"
    if [ ! -f "$SB/$record" ] || [ -L "$SB/$record" ]; then
        fail "record $what: not replaced by a file"
    fi
    expect_eq "record $what: the file it pointed at" "$a2" "$(cat "$SB/elsewhere")"
done <<'CASES'
with only other spellings of the address|spellings
that is a link to a well-formed record|link
that is a FIFO|fifo
CASES
pass "no record of another's making takes anything back"

# --- kill -9 while the driver runs an add. x1 and x2 join the sources in one
# pass whose first add never returns; x1 leaves while no daemon runs.
x1=02:cc:00:00:00:01 x2=02:cc:00:00:00:02
new_sandbox
SEEN=0 SENTINELS=()
configure "$a1"
list_in_file "$f1"
node_start_bus "$SB"
node_start_daemon "$SB"
expect_commands "a fresh node: an add for each address" "$(add "$a1")" "$(add "$f1")"
: >"$SB/driver/block"
configure "$a1" "$x1"
list_in_file "$f1" "$x2"
wait_until 30 test -s "$SB/driver/blocked" || fail "the driver was never called for x1"
kill -KILL "$NODE_DAEMON_PID"
wait_exit "$NODE_DAEMON_PID"
expect_eq "exit status of the daemon killed with SIGKILL" 137 "$EXIT_STATUS"
kill -KILL "$(cat "$SB/driver/blocked")"
rm -f -- "$SB/driver/block" "$SB/driver/blocked"
expect_eq "the command the daemon was killed in" "$(add "$x1")" "$(lines_after log/wifi.log "$SEEN")"
SEEN=$((SEEN + 1))
configure "$a1"
node_start_daemon "$SB"
mapfile -t adds < <(first_pass_adds)
expect_commands "killed during an add: the restart deletes the address that left, once, and nothing else" \
    "${adds[@]}" "$(del "$x1")"
stop_daemon
node_stop

# --- var/run full when the record must be saved, then free again.
record_is() { [ "$(cat "$SB/$record")" = "$1" ]; }
if [ -z "${E2E_PRIVATE_MOUNTS:-}" ]; then
    echo "skip - var/run full: mounting a tmpfs needs root and a private mount namespace (unshare -m)"
    exit 0
fi
new_sandbox
SEEN=0 SENTINELS=()
mount -t tmpfs -o size=64k,mode=0755 stationd-test "$SB/var/run"
configure "$a1" "$a2"
list_in_file "$f1"
node_start_bus "$SB"
node_start_daemon "$SB"
expect_commands "a fresh node on a small var/run" "$(add "$a1")" "$(add "$a2")" "$(add "$f1")"
wait_until 30 record_is "$(joined "$a1" "$a2" "$f1" "${SENTINELS[@]}")" ||
    fail "the record of the first passes"
saved=$(cat "$SB/$record")
dd if=/dev/zero of="$SB/var/run/filler" bs=4096 2>/dev/null || true
if (: >"$SB/var/run/probe" && printf x >"$SB/var/run/probe") 2>/dev/null; then
    fail "var/run is not full"
fi
rm -f -- "$SB/var/run/probe"
# a2 leaves and x1 joins while the record cannot be saved.
configure "$a1" "$x1"
expect_commands "with var/run full: the add and the delete are pushed all the same" \
    "$(add "$x1")" "$(del "$a2")"
expect_eq "with var/run full: the old record, whole" "$saved" "$(cat "$SB/$record")"
[ ! -e "$SB/$record.new" ] || fail "a partial record left behind"
pass "a record that cannot be saved stays as it was"
rm -- "$SB/var/run/filler"
wait_until 30 record_is "$(joined "$a1" "$f1" "${SENTINELS[0]}" "$x1" "${SENTINELS[@]:1}")" ||
    fail "the record once var/run had room again"$'\n'"$(cat "$SB/$record")"
pass "once var/run has room, a pass saves the record it could not"
# x1 and f1 leave while no daemon runs.
kill -KILL "$NODE_DAEMON_PID"
wait_exit "$NODE_DAEMON_PID"
configure "$a1"
list_in_file
node_start_daemon "$SB"
mapfile -t adds < <(first_pass_adds)
expect_commands "after var/run was full: the restart deletes what left the sources, only that" \
    "${adds[@]}" "$(del "$f1")" "$(del "$x1")"
node_stop
umount "$SB/var/run"
