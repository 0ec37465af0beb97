#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The files a configuration load reads, as on a router: changes saved by the
# uci CLI and not committed are pushed at the next pass; where libuci has an
# override directory its file is read in place of the package file; and a
# package file flipped by rename between a clean and a NUL-holding version
# never reaches libuci, while passes, queries and status calls go on.
# E2E_FLIP_SECONDS sets how long the flipping runs (default 20).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 a3=02:aa:00:00:00:03 s1=02:11:00:00:00:01
# Only the NUL-holding versions list it: pushed, it was read from one of them.
poison=02:ee:00:00:00:01

new_sandbox
printf '%s\n' "$s1" | put_file driver/stations/ath00
configure "$a1"
list_in_file
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
expect_commands "first pass" "$(add "$a1")"

# The CLI with the sandbox's directories; older CLIs have no -t, and -P
# saves there but makes commit do nothing.
uci_cli() { (cd "$SB" && bin/uci -c etc/config "${UCI_SAVE[@]}" "$@"); }
UCI_SAVE=(-t ./tmp/.uci)
if [ -z "$(uci_cli show macfilter 2>/dev/null)" ]; then
    UCI_SAVE=(-P ./tmp/.uci)
fi

# --- saved changes, as an operator makes them
uci_cli add_list macfilter.black.mac="$a2"
expect_commands "add_list without commit is pushed at the next pass" "$(add "$a2")"
uci_cli del_list macfilter.black.mac="$a1"
expect_commands "del_list without commit" "$(del "$a1")"
expect_eq "the saved changes" "macfilter.black.mac+='$a2'
macfilter.black.mac-='$a1'" "$(uci_cli changes macfilter)"
uci_cli revert macfilter
expect_commands "revert drops them" "$(add "$a1")" "$(del "$a2")"
uci_cli add_list macfilter.black.mac="$a3"
expect_commands "add_list again" "$(add "$a3")"
committed=0
if [ "${UCI_SAVE[0]}" = -t ]; then
    uci_cli commit macfilter
    expect_eq "after commit no saved changes" "" "$(uci_cli changes macfilter)"
    grep -qF "'$a3'" "$SB/etc/config/macfilter" || fail "commit did not write the package file"
    expect_commands "commit pushes nothing more"
    committed=1
else
    uci_cli revert macfilter
    expect_commands "this CLI has no -t: revert instead of commit" "$(del "$a3")"
fi
printf 'junk\n|macfilter.black.mac=%s\n' "'$a2'" >"$SB/tmp/.uci/macfilter"
expect_commands "a line that does not parse, the next still applies" "$(add "$a2")"
rm -f -- "$SB/tmp/.uci/macfilter"
expect_commands "saved changes removed" "$(del "$a2")"
configure "$a1"
if [ "$committed" = 1 ]; then
    expect_commands "the package file back to one address" "$(del "$a3")"
fi
uci_cli delete macfilter.black.mac
expect_commands "delete without commit" "$(del "$a1")"
uci_cli set macfilter.black.mac="$a2"
expect_commands "set makes the list a plain option, which is no list: nothing more"
uci_cli revert macfilter
expect_commands "revert after delete and set" "$(add "$a1")"

# status_value NAME: one counter of the status reply.
status_value() {
    (cd "$SB" && bin/ubus call stationd status) |
        sed -n "s/^[[:space:]]*\"$1\": \\([^,]*\\),\\{0,1\\}\$/\\1/p"
}

# --- the override directory
mkdir -p -- "$SB/var/run/uci"
override() {
    {
        echo "config macfilter 'black'"
        local value
        for value in "$@"; do printf "\tlist mac '%s'\n" "$value"; done
    } | put_file var/run/uci/macfilter
}
# E2E_DAEMON_UCI_OVERRIDE: what the daemon under test was built for, where
# that is another build than these tests (the ARM daemon on the oldest profile).
if [ "${E2E_DAEMON_UCI_OVERRIDE:-${E2E_UCI_OVERRIDE:-0}}" = 1 ]; then
    override "$a2"
    expect_commands "override file created" "$(add "$a2")" "$(del "$a1")"
    override "$a2" "$a3"
    expect_commands "override file edited" "$(add "$a3")"
    unavailable=$(status_value config_unavailable)
    printf "config macfilter 'black'\n\tlist mac '%s'\n# \0 x\n\tlist mac '%s'\n" "$a2" "$poison" |
        put_file var/run/uci/macfilter
    # The passes stop as when the package does not load: not even the file's
    # addresses are pushed, so no sentinel can mark a pass here.
    stopped_twice() { [ "$(status_value config_unavailable)" -ge $((unavailable + 2)) ]; }
    wait_until 30 stopped_twice || fail "the NUL-holding override file did not stop the passes"
    expect_eq "override file holding a NUL byte: nothing pushed" "" "$(lines_after log/wifi.log "$SEEN")"
    pass "override file holding a NUL byte: the passes stop"
    rm -f -- "$SB/var/run/uci/macfilter"
    expect_commands "override file removed: the package file again" \
        "$(add "$a1")" "$(del "$a2")" "$(del "$a3")"
else
    override "$a2"
    expect_commands "no override directory here: its file is not read"
    rm -f -- "$SB/var/run/uci/macfilter"
fi
