#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# What any process that can write /tmp may put where the daemon reads and
# writes: a FIFO as the blacklist file, a FIFO or links at the probe's result
# paths. The daemon keeps passing and answering, and writes through no link.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 f1=02:bb:00:00:00:01
s1=02:11:00:00:00:01 s2=02:11:00:00:10:01

new_sandbox
printf '%s\n' "$s1" | put_file driver/stations/ath00
printf '%s\n' "$s2" | put_file driver/stations/ath10
configure "$a1"
list_in_file "$f1"
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
expect_commands "first pass" "$(add "$a1")" "$(add "$f1")"

replies=0
# answered WHAT SEQ STATION [ADDR...]: a query for the addresses (STATION
# when none are given) gets a reply listing STATION alone.
answered() {
    local what=$1 seq=$2 station=$3
    shift 3
    [ $# -gt 0 ] || set -- "$station"
    post -f node-b -n "$seq" "$@"
    wait_lines log/peer.log $((replies + 1))
    replies=$((replies + 1))
    case $(tail -n 1 "$SB/log/peer.log") in
    *"\"content\":\"$station\\n\""*) pass "$what" ;;
    *) fail "$what: the reply does not list $station alone" ;;
    esac
}

# A FIFO as the blacklist file reads as a file that does not open: what only
# the file listed is deleted, and the passes go on.
mkfifo -- "$SB/staging/fifo"
mv -f -- "$SB/staging/fifo" "$SB/tmp/blacklist"
wait_lines log/wifi.log $((SEEN + 2))
expect_eq "a FIFO as the blacklist file" "$(joined "$(del "$f1")" "$(del "${SENTINELS[0]}")")" \
    "$(lines_after log/wifi.log "$SEEN")"
SEEN=$((SEEN + 2))
configure "$a1" "$a2"
wait_lines log/wifi.log $((SEEN + 1))
expect_eq "a pass with the FIFO still there" "$(add "$a2")" "$(lines_after log/wifi.log "$SEEN")"
SEEN=$((SEEN + 1))
pass "a FIFO as the blacklist file: file addresses deleted, later passes go on"
answered "a query is answered with the FIFO there" 10 "$s1"

# Result paths: a FIFO where the 2.4 GHz probe writes, a link to a file of
# someone else's where the 5 GHz one does, a link to a path that does not
# exist yet where the guest one does.
printf 'keep me\n' >"$SB/victim"
rm -f -- "$SB/tmp/devices_list_2g"
mkfifo -- "$SB/tmp/devices_list_2g"
ln -sf -- "$SB/victim" "$SB/tmp/devices_list_5g"
ln -sf -- "$SB/created-through-link" "$SB/tmp/devices_list_2g_guest"
# The absent station has all three interfaces asked.
answered "a station on ath10 is found past a FIFO and a link" 11 "$s2" 02:11:00:00:99:99 "$s2"
answered "a station on ath00 is found" 12 "$s1"
expect_eq "the file the link pointed at" "keep me" "$(cat "$SB/victim")"
[ ! -e "$SB/created-through-link" ] || fail "a file was created through the link"
for file in devices_list_2g devices_list_5g devices_list_2g_guest; do
    if [ ! -f "$SB/tmp/$file" ] || [ -L "$SB/tmp/$file" ]; then
        fail "tmp/$file is not a plain file now"
    fi
done
pass "the probe writes through no link and replaces what is not a plain file"
