#!/bin/sh
# The package's init script, run through a stand-in of rc.common and procd:
# the one instance it declares, its start and stop order, and what the
# package recipe installs.
# Usage: init_script_test.sh PACKAGE_DIR   (openwrt/stationd)
set -eu
pkg=$1
here=$(cd "$(dirname "$0")" && pwd)
init=$pkg/files/stationd.init
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# check WHAT COMMAND...: passes when COMMAND succeeds.
check() {
    what=$1
    shift
    if "$@"; then echo "ok - $what"; else fail "$what"; fi
}

# Run with the system's plain sh, as busybox's ash runs it on the router.
declared=$(sh "$here/rc-common-stub.sh" "$init" start) || fail "start did not run"
echo "$declared" | sed 's/^/  | /'

count() { echo "$declared" | grep -c -x -F -- "$1" || true; }
count_prefix() { echo "$declared" | grep -c -F -- "$1" || true; }

check "exactly one instance opened and closed" \
    [ "$(count open_instance)/$(count close_instance)" = 1/1 ]

# The daemon takes no arguments and is installed to /usr/sbin by the recipe.
commands=$(echo "$declared" | grep '^set \[command\]' || true)
check "command /usr/sbin/stationd, no arguments: $commands" \
    [ "$commands" = "set [command] [/usr/sbin/stationd]" ]
check "no arguments appended to the command" [ "$(count_prefix 'append [command]')" = 0 ]

# Respawned with numeric threshold, timeout and retry (or procd's defaults).
respawn=$(echo "$declared" | grep '^set \[respawn\]' || true)
check "respawn declared as procd takes it: '$respawn'" \
    grep -q -x 'set \[respawn\]\( \[[0-9][0-9]*\]\)\{0,3\}' <<EOT
$respawn
EOT

# The figures procd takes: never given up (retry 0), and a wait before each
# start below the daemon's 2 s pass interval.
read -r threshold timeout retry <<EOT
$(sh "$here/rc-common-stub.sh" "$init" respawn)
EOT
check "respawn retry $retry: procd never gives up" [ "$retry" = 0 ]
check "respawn timeout $timeout s: below the 2 s pass" [ "$timeout" -lt 2 ]
check "respawn threshold $threshold s" [ "$threshold" -gt 0 ]
# One place sets them: variables at the top of the script.
for name in RESPAWN_THRESHOLD RESPAWN_TIMEOUT RESPAWN_RETRY; do
    check "$name set once in the script" [ "$(grep -c "^$name=[0-9][0-9]*\$" "$init")" = 1 ]
done

for stream in stdout stderr; do
    check "$stream to the system log" [ "$(count "set [$stream] [1]")" = 1 ]
done

# The daemon reads no environment; nothing else should pretend otherwise.
check "no environment set for the daemon" [ "$(count_prefix 'set [env]')" = 0 ]

# procd itself starts the bus daemon before it runs any init script; the rc.d
# links sort by name, so START and STOP are two digits. The daemon starts after
# network (START=20), which brings up the Wi-Fi interfaces it works on, and
# stops before it (STOP=90).
order=$(sh "$here/rc-common-stub.sh" "$init" order)
eval "$order"
# order_ok VALUE BOUND -gt|-lt: VALUE has two digits and compares so with BOUND.
order_ok() { case $1 in [0-9][0-9]) test "$1" "$3" "$2" ;; *) false ;; esac; }
check "START=$START: two digits, after network" order_ok "$START" 20 -gt
check "STOP=$STOP: two digits, before network" order_ok "$STOP" 90 -lt

# A change of either package the daemon reads is taken up through procd's
# reload trigger, whose reload asks the running daemon for a pass, bounded,
# and never fails the reload (the daemon may be between two starts).
triggers=$(sh "$here/rc-common-stub.sh" "$init" triggers | sort | tr '\n' ' ')
check "reload triggers on macfilter and wireless: $triggers" [ "$triggers" = "macfilter wireless " ]
check "the triggers are declared with the instance" [ "$(count 'reload_trigger [macfilter] [wireless]')" = 1 ]
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for ubus_status in 0 4; do
    printf '#!/bin/sh\necho "$*" >>"%s/calls"\nexit %s\n' "$fake" "$ubus_status" >"$fake/ubus"
    chmod +x "$fake/ubus"
    : >"$fake/calls"
    status=0
    PATH="$fake:$PATH" sh "$here/rc-common-stub.sh" "$init" reload >"$fake/out" || status=$?
    check "reload with the bus call ending $ubus_status: one bounded call of stationd reload" \
        [ "$(cat "$fake/calls")" = "-t 5 call stationd reload" ]
    check "reload with the bus call ending $ubus_status: succeeds" [ "$status" = 0 ]
done

# macfilter and wireless belong to other software: the package ships no
# configuration file and claims none.
config_lines=$(grep -n -E 'etc/config|conffiles' "$pkg/Makefile" | grep -v '^[0-9]*:#' || true)
check "the recipe installs and claims no configuration file${config_lines:+: $config_lines}" \
    [ -z "$config_lines" ]
# shellcheck disable=SC2016 # a make variable, not a shell one
check "the recipe installs the init script" grep -q -F './files/stationd.init $(1)/etc/init.d/stationd' "$pkg/Makefile"

[ "$failures" -eq 0 ]
