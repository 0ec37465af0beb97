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
ok() { echo "ok - $*"; }

# Run with the system's plain sh, as busybox's ash runs it on the router.
declared=$(sh "$here/rc-common-stub.sh" "$init" start) || fail "start did not run"
echo "$declared" | sed 's/^/  | /'

count() { echo "$declared" | grep -c -x -F -- "$1" || true; }

[ "$(count open_instance)" = 1 ] && [ "$(count close_instance)" = 1 ] &&
    ok "one instance" || fail "not exactly one instance opened and closed"

# The daemon takes no arguments and is installed to /usr/sbin by the recipe.
commands=$(echo "$declared" | grep '^set \[command\]' || true)
[ "$commands" = "set [command] [/usr/sbin/stationd]" ] &&
    ok "command /usr/sbin/stationd, no arguments" || fail "command: $commands"
echo "$declared" | grep -q '^append \[command\]' && fail "arguments appended to the command"

# Respawned with numeric threshold, timeout and retry (or procd's defaults).
respawn=$(echo "$declared" | grep '^set \[respawn\]' || true)
echo "$respawn" | grep -q -x 'set \[respawn\]\( \[[0-9][0-9]*\]\)\{0,3\}' &&
    ok "respawn: $respawn" || fail "respawn not declared as procd takes it: '$respawn'"

for stream in stdout stderr; do
    [ "$(count "set [$stream] [1]")" = 1 ] &&
        ok "$stream to the system log" || fail "$stream not sent to the system log"
done

# The daemon reads no environment; nothing else should pretend otherwise.
echo "$declared" | grep -q '^set \[env\]' && fail "an environment is set for the daemon"

# procd itself starts the bus daemon before it runs any init script; the rc.d
# links sort by name, so START and STOP are two digits. The daemon starts after
# network (START=20), which brings up the Wi-Fi interfaces it works on, and
# stops before it (STOP=90).
order=$(sh "$here/rc-common-stub.sh" "$init" order)
eval "$order"
case $START in
[0-9][0-9]) [ "$START" -gt 20 ] && ok "START=$START, after network" || fail "START=$START is not after network (20)" ;;
*) fail "START='$START' is not two digits" ;;
esac
case $STOP in
[0-9][0-9]) [ "$STOP" -lt 90 ] && ok "STOP=$STOP, before network" || fail "STOP=$STOP is not before network (90)" ;;
*) fail "STOP='$STOP' is not two digits" ;;
esac

# macfilter and wireless belong to other software: the package ships no
# configuration file and claims none.
if grep -n -E 'etc/config|conffiles' "$pkg/Makefile" | grep -v '^[0-9]*:#'; then
    fail "the package recipe installs or claims a configuration file"
else
    ok "no configuration file shipped"
fi
grep -q '\$(1)/etc/init.d/stationd' "$pkg/Makefile" &&
    ok "the recipe installs the init script" || fail "the recipe does not install files/stationd.init"

[ "$failures" -eq 0 ]
