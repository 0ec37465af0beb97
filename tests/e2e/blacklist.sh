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
# ones seen so far.
seen=0
wait_commands() {
    local what=$1
    shift
    local expected
    expected=$(printf '%s\n' "$@")
    wait_lines log/wifi.log $((seen + $#))
    sleep 0.5 # a command that should not follow would come within the pass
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

# Without the package nothing changes, whatever the file says.
mv -- "$SB/etc/config/macfilter" "$SB/macfilter.away"
printf '%s\n' "$f1" "$fs" "$f3" | put_file tmp/blacklist
sleep 5 # two passes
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

expect_eq "the simulated driver's blacklist" "$(printf '%s\n' "$a1" "$f1")" "$(cat "$SB/driver/blacklist")"
pass "the driver holds exactly what both sources list"
