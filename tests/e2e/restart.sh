#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A restarted daemon takes back what the run before it pushed and neither
# source holds any more, from its record under var/run; a record it did not
# write, or not in the form it writes, takes nothing back.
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
