# shellcheck shell=bash
# Sourced after lib.sh by the groups on outside programs that never return:
# the simulated tools' hang knobs and what is left of the processes they hang.

# hang TOOL [HOW]: TOOL (wifi, or an interface for wlanconfig) hangs from now.
hang() {
    mkdir -p -- "$SB/driver/hang"
    echo "${2:-sleep}" >"$SB/driver/hang/$1"
}
unhang() { rm -f -- "$SB/driver/hang/$1"; }

hung_calls() { [ -s "$SB/log/hung.groups" ] && wc -l <"$SB/log/hung.groups" || echo 0; }
hung_calls_reach() { [ "$(hung_calls)" -ge "$1" ]; }
# wait_hung N: waits until N calls are hanging or have hung.
wait_hung() { wait_until 30 hung_calls_reach "$1" || fail "no $1 hanging call"; }

# group_alive GROUP: some process of GROUP is still there (a zombie runs
# nothing and does not count).
group_alive() {
    cat /proc/[0-9]*/stat 2>/dev/null |
        awk -v g="$1" '{ sub(/^.*\) /, "") } $3 == g && $1 != "Z" { found = 1 } END { exit !found }'
}
some_hung_group_alive() {
    local group
    while read -r group; do
        if group_alive "$group"; then return 0; fi
    done <"$SB/log/hung.groups"
    return 1
}
no_hung_group_alive() { ! some_hung_group_alive; }
# expect_hung_groups_gone WHAT: every process of the hung calls is gone
# (generous: a deadline is at most 10 s).
expect_hung_groups_gone() {
    wait_until 60 no_hung_group_alive || fail "$1: a process of a hung call is still there"
}

# status_value NAME: one member of "ubus call stationd status" (names of
# counters are unique in the reply).
status_value() {
    (cd "$SB" && bin/ubus call stationd status) |
        sed -n "s/^[[:space:]]*\"$1\": \\([^,]*\\),\\{0,1\\}\$/\\1/p"
}

# wait_daemon_listening: the daemon has registered for events (its object,
# added after the handler, is listed), so a query posted now reaches it.
daemon_listed() { [ "$(cd "$SB" && bin/ubus list stationd 2>/dev/null)" = stationd ]; }
wait_daemon_listening() { wait_until 30 daemon_listed || fail "the daemon never came on the bus"; }

driver_did() { grep -qxF -- "config_acl black $1 $2" "$SB/log/wifi.log"; }
wait_driver() { wait_until 60 driver_did "$1" "$2" || fail "never pushed: $1 $2"; }
