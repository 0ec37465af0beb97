#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Blacklist enforcement end to end: the configured list and the blacklist
# file, edited while the daemon runs, and the commands it gives the driver.
. "$(dirname "$0")/lib.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02
f1=02:bb:00:00:00:01 f2=02:bb:00:00:00:02 f3=02:bb:00:00:00:03 fs=02:bb:00:00:00:0f

configure() {
    {
        echo "config macfilter 'black'"
        local value
        for value in "$@"; do printf "\tlist mac '%s'\n" "$value"; done
    } | put_file etc/config/macfilter
}
add() { echo "config_acl black addmac_sec $1"; }
del() { echo "config_acl black delmac_sec $1"; }

# wait_commands WHAT LINE...: waits for exactly these commands after the
# ones seen so far. A command that should not have followed them comes
# before those of the next change, whose check then fails; the last change
# is followed by one that must show.
seen=0
wait_commands() {
    local what=$1
    shift
    local expected
    expected=$(printf '%s\n' "$@")
    wait_lines log/wifi.log $((seen + $#))
    expect_eq "$what" "$expected" "$(lines_after log/wifi.log "$seen")"
    seen=$((seen + $#))
    pass "$what"
}

new_sandbox
# Both sources in every input form; a1 is in both, f1 twice in the file.
configure 02:AA:00:00:00:01 02-aa-00-00-00-02
printf '%s\n' 02bb00000001 "$a1" "$f2" "$f1" not-an-address "" | put_file tmp/blacklist
node_start_bus "$SB"
node_start_daemon "$SB"

wait_commands "first pass: configured adds in list order, then file adds in file order, each once" \
    "$(add "$a1")" "$(add "$a2")" "$(add "$f1")" "$(add "$f2")"

# A later pass that adds one address pushes none of the others again.
printf '%s\n' 02bb00000001 "$a1" "$f2" "$f1" "$fs" | put_file tmp/blacklist
wait_commands "a later pass pushes only the new address" "$(add "$fs")"

# Without the package nothing changes, whatever the file says. Such a pass
# pushes nothing, so what shows that passes ran is the daemon reading the
# file (the bytes it has read, /proc/PID/io). The count starts once the last
# command's shell has been reaped (a reaped child's reads count as the
# daemon's); the one pass that may have the old file open adds its bytes at
# most, so two readings of the new file follow it and the first of those
# passes has ended.
daemon_read_bytes() { awk '$1 == "rchar:" { print $2 }' "/proc/$NODE_DAEMON_PID/io"; }
no_commands_running() { ! pgrep -P "$NODE_DAEMON_PID" >/dev/null; }
has_read() { [ "$(daemon_read_bytes)" -ge "$1" ]; }
wait_until 30 no_commands_running || fail "the daemon's commands did not end"
old_bytes=$(wc -c <"$SB/tmp/blacklist")
mv -- "$SB/etc/config/macfilter" "$SB/macfilter.away"
printf '%s\n' "$f1" "$fs" "$f3" | put_file tmp/blacklist
read_before=$(daemon_read_bytes)
[ -n "$read_before" ] || fail "no /proc/$NODE_DAEMON_PID/io to tell that passes ran"
new_bytes=$(wc -c <"$SB/tmp/blacklist")
wait_until 30 has_read $((read_before + old_bytes + 2 * new_bytes)) ||
    fail "the daemon did not read the blacklist file twice with the package missing"
expect_eq "commands while the package is missing" "$seen" "$(lines_of log/wifi.log)"
pass "package missing: the driver is left as it is"

# Back, without a2: the file's changes and the configured one land together,
# deletes in the order the entries were created.
configure 02:AA:00:00:00:01
wait_commands "package back: adds, then deletes in creation order" \
    "$(add "$f3")" "$(del "$a2")" "$(del "$f2")"

rm -- "$SB/tmp/blacklist"
wait_commands "file missing: file-only addresses deleted, the configured one kept" \
    "$(del "$f1")" "$(del "$fs")" "$(del "$f3")"

configure
wait_commands "an address gone from every source is deleted once" "$(del "$a1")"

configure "$a1"
printf '%s\n' "$f1" | put_file tmp/blacklist
wait_commands "addresses listed again are added again" "$(add "$a1")" "$(add "$f1")"

# The follow-up of the last change: one more address, which must be all
# that comes.
printf '%s\n' "$f1" "$f2" | put_file tmp/blacklist
wait_commands "a follow-up address after the last change is all that comes" "$(add "$f2")"

expect_eq "the simulated driver's blacklist" "$(printf '%s\n' "$a1" "$f1" "$f2")" "$(cat "$SB/driver/blacklist")"
pass "the driver holds exactly what both sources list"
