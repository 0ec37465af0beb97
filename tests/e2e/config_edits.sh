#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Edits of the configured list that leave its size and modification time as
# they were (cp -p of a prepared copy, touch -r after an edit in place), made
# long after the daemon last loaded the package: each is taken up at the next
# pass. Only the change time tells such an edit apart.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"
. "$(dirname "$0")/commands.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 a3=02:aa:00:00:00:03


# The daemon's own count of its passes.
passes_beyond() { [ "$(status_value passes)" -gt "$1" ]; }
# wait_past_window: three passes go by, 6 s at least, so the last load is
# well over 2 s behind and the package is no longer loaded every pass.
wait_past_window() {
    local from
    from=$(status_value passes)
    wait_until 60 passes_beyond $((from + 2)) || fail "the daemon's passes stopped"
}
# list_text ADDR: the package with ADDR alone, always the same size.
list_text() { printf "config macfilter 'black'\n\tlist mac '%s'\n" "$1"; }

new_sandbox
macfilter=$SB/etc/config/macfilter
list_text "$a1" | put_file etc/config/macfilter
node_start_bus "$SB"
node_start_daemon "$SB"
wait_driver addmac_sec "$a1"

wait_past_window
list_text "$a2" >"$SB/prepared"
touch -r "$macfilter" "$SB/prepared"
inode=$(stat -c %i "$macfilter")
cp -p "$SB/prepared" "$macfilter"
expect_eq "cp -p kept the file, its size and its modification time" \
    "$inode $(stat -c '%s %Y' "$SB/prepared")" "$(stat -c '%i %s %Y' "$macfilter")"
wait_driver addmac_sec "$a2"
wait_driver delmac_sec "$a1"
pass "cp -p of a same-size copy, long after the last load: taken up"

wait_past_window
cp -p "$macfilter" "$SB/saved"
list_text "$a3" >"$macfilter"
touch -r "$SB/saved" "$macfilter"
wait_driver addmac_sec "$a3"
wait_driver delmac_sec "$a2"
expect_eq "commands given" "$(add "$a1")"$'\n'"$(add "$a2")"$'\n'"$(del "$a1")"$'\n'"$(add "$a3")"$'\n'"$(del "$a2")" \
    "$(cat "$SB/log/wifi.log")"
pass "an edit in place with touch -r, long after the last load: taken up"
stop_daemon
