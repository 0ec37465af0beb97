# shellcheck shell=bash
# Sourced after lib.sh by the groups that follow the reconciliation pass: the
# two sources as arrays, and the commands the simulated driver is given.

CONFIGURED=() LISTED=() SENTINELS=()
SEEN=0

# configure ADDR...: the configured list, in this order.
configure() {
    CONFIGURED=("$@")
    {
        echo "config macfilter 'black'"
        local value
        for value in "$@"; do printf "\tlist mac '%s'\n" "$value"; done
    } | put_file etc/config/macfilter
}

# list_in_file ADDR...: the blacklist file, followed by every sentinel so far.
list_in_file() {
    LISTED=("$@")
    local all=("$@" "${SENTINELS[@]}")
    if [ ${#all[@]} -eq 0 ]; then
        : | put_file tmp/blacklist
    else
        printf '%s\n' "${all[@]}" | put_file tmp/blacklist
    fi
}

add() { echo "config_acl black addmac_sec $1"; }
del() { echo "config_acl black delmac_sec $1"; }

# first_pass_adds: what a daemon that has just started pushes before any
# delete: the configured list, then the file's lines.
first_pass_adds() {
    local addr
    for addr in "${CONFIGURED[@]}" "${LISTED[@]}" "${SENTINELS[@]}"; do add "$addr"; done
}

joined() { [ $# -eq 0 ] || printf '%s\n' "$@"; }

# expect_commands WHAT LINE...: the driver is given exactly these commands
# next and nothing more in that pass: a fresh address put in the file after
# them gives the command that follows them.
expect_commands() {
    local what=$1
    shift
    wait_lines log/wifi.log $((SEEN + $#))
    expect_eq "$what" "$(joined "$@")" "$(lines_after log/wifi.log "$SEEN")"
    SEEN=$((SEEN + $#))
    local sentinel
    sentinel=$(printf '02:ff:00:00:%02x:%02x' $((${#SENTINELS[@]} / 256)) $((${#SENTINELS[@]} % 256)))
    SENTINELS+=("$sentinel")
    list_in_file "${LISTED[@]}"
    wait_lines log/wifi.log $((SEEN + 1))
    expect_eq "$what (then a later pass's command)" "$(add "$sentinel")" \
        "$(lines_after log/wifi.log "$SEEN")"
    SEEN=$((SEEN + 1))
    pass "$what"
}

# stop_daemon: SIGTERM, and the daemon must end with status 0.
stop_daemon() {
    kill -TERM "$NODE_DAEMON_PID"
    wait_exit "$NODE_DAEMON_PID"
    expect_eq "exit status of the stopped daemon" 0 "$EXIT_STATUS"
}
