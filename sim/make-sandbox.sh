#!/usr/bin/env bash
# Lays out a fresh simulated node in DIR, using the programs built in BINDIR:
#   DIR/bin/            wlanconfig, post-query, links to the built stationd
#                       and mesh-peer and to uci, and ubusd and ubus wrappers
#                       that start the bus tools on DIR/var/run/ubus.sock
#   DIR/sbin/wifi       the simulated firmware wifi script
#   DIR/bin/procd-stub  the procd stand-in that can supervise the daemon
#   DIR/etc/init.d/stationd      a stand-in of the init script: start, stop,
#                       restart, reload, enable, disable, enabled
#   DIR/lib/stationd/   the package's init script and the rc.common stand-in
#                       that runs it, for the stand-in above
#   DIR/bin/reload_config  reload_config and procd's reload triggers
#   DIR/etc/rc.d/S95stationd, K10stationd  the links that make it enabled
#   DIR/etc/hotplug.d/net/90-stationd  the package's hotplug script, its
#                       /etc/init.d/stationd made relative to DIR
#   DIR/etc/config/     macfilter and wireless
#   DIR/tmp/blacklist   the dynamic blacklist file (empty)
#   DIR/var/run/        where the bus socket appears
#   DIR/driver/         the simulated driver: blacklist, stations/IFACE
#   DIR/log/            wifi.log, wifi.times, wlanconfig.log, peer.log
# DIR must not exist yet or be empty. The bus tools are BINDIR's unless
# STATIOND_UBUSD, STATIOND_UBUS or STATIOND_UCI name others (e.g. a router
# SDK's, whose built-in default socket may be anywhere). A tool that carries
# no RUNPATH (as a firmware build's tools under a staging prefix do) gets the
# prefix's lib directory (the tool's ../lib) on LD_LIBRARY_PATH.
#
# STATIOND_DAEMON_BIN, when set, names another build of the daemon (e.g. one
# cross-built for the router's CPU) to use instead of BINDIR/stationd;
# STATIOND_DAEMON_LAUNCHER, when set, is a command line (words split at
# blanks) that runs it, e.g. "qemu-arm -L /usr/arm-linux-gnueabihf": then
# DIR/bin/stationd is a small script that execs the launcher on the daemon,
# so that the daemon's pid, signals and exit status stay those of the process
# started.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: make-sandbox.sh DIR BINDIR" >&2
    exit 2
fi
sim=$(cd "$(dirname "$0")" && pwd)
dir=$1
bindir=$(cd "$2" && pwd)

if [ -e "$dir" ] && [ -n "$(ls -A -- "$dir")" ]; then
    echo "make-sandbox.sh: $dir is not empty" >&2
    exit 1
fi
mkdir -p -- "$dir"/{bin,sbin,lib/stationd,etc/config,etc/init.d,etc/rc.d,etc/hotplug.d/net,tmp,var/run,driver/stations,log}
root=$(cd "$dir" && pwd)

install -m 755 -- "$sim/wifi" "$dir/sbin/wifi"
install -m 755 -- "$sim/wlanconfig" "$sim/post-query" "$dir/bin/"
install -m 755 -- "$sim/../tests/package/procd-stub.sh" "$dir/bin/procd-stub"
install -m 755 -- "$sim/stationd-init" "$dir/etc/init.d/stationd"
install -m 755 -- "$sim/reload_config" "$dir/bin/reload_config"
install -m 644 -- "$sim/../openwrt/stationd/files/stationd.init" "$dir/lib/stationd/stationd.init"
install -m 644 -- "$sim/../tests/package/rc-common-stub.sh" "$dir/lib/stationd/rc.common"
ln -s ../init.d/stationd "$dir/etc/rc.d/S95stationd"
ln -s ../init.d/stationd "$dir/etc/rc.d/K10stationd"
# Run from the sandbox, as every program in it, the script restarts the
# sandbox's daemon.
sed 's|/etc/init\.d/stationd|etc/init.d/stationd|g' "$sim/../openwrt/stationd/files/stationd.hotplug" \
    >"$dir/etc/hotplug.d/net/90-stationd"
ln -s -- "$bindir/mesh-peer" "$dir/bin/mesh-peer"

# library_path TOOL: the directory to put on LD_LIBRARY_PATH for TOOL, or
# nothing when it finds its libraries itself (RUNPATH or RPATH) or its
# ../lib holds no libubox.
library_path() {
    local lib
    lib=$(cd "$(dirname "$1")/.." && pwd)/lib
    readelf -d "$1" 2>/dev/null | grep -qE '\((RUNPATH|RPATH)\)' && return 0
    compgen -G "$lib/libubox.so*" >/dev/null || return 0
    printf '%s' "$lib"
}

# env_line TOOL: the sh line that sets LD_LIBRARY_PATH for TOOL, if it needs one.
env_line() {
    local lib
    lib=$(library_path "$1")
    # shellcheck disable=SC2016 # expanded by the wrapper, not here
    [ -z "$lib" ] || printf 'LD_LIBRARY_PATH=%q${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}; export LD_LIBRARY_PATH\n' "$lib"
}

uci_tool=${STATIOND_UCI:-$bindir/uci}
if [ -z "$(library_path "$uci_tool")" ]; then
    ln -s -- "$uci_tool" "$dir/bin/uci"
else
    printf '#!/bin/sh\n%s\nexec %q "$@"\n' "$(env_line "$uci_tool")" "$uci_tool" >"$dir/bin/uci"
    chmod 755 "$dir/bin/uci"
fi

# The daemon's reply starts `ubus` from PATH with no socket, so the wrapper is
# what puts it on the sandbox's bus. Run from the sandbox with a relative path,
# the socket stays clear of the 107-byte limit however deep the sandbox is.
bus_wrapper() {
    printf '#!/bin/sh
# %s on this sandbox'"'"'s bus socket, whatever its built-in default.
' "$1"
    env_line "$2"
    printf 'cd %q && exec %q -s var/run/ubus.sock "$@"
' "$root" "$2"
}
bus_wrapper ubusd "${STATIOND_UBUSD:-$bindir/ubusd}" >"$dir/bin/ubusd"
bus_wrapper ubus "${STATIOND_UBUS:-$bindir/ubus}" >"$dir/bin/ubus"
chmod 755 "$dir/bin/ubusd" "$dir/bin/ubus"

# shell_quote WORD: WORD in single quotes, safe to paste into a sh script.
shell_quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

daemon=$bindir/stationd
if [ -n "${STATIOND_DAEMON_BIN:-}" ]; then
    daemon=$(cd "$(dirname "$STATIOND_DAEMON_BIN")" && pwd)/$(basename "$STATIOND_DAEMON_BIN")
fi
read -ra launcher <<<"${STATIOND_DAEMON_LAUNCHER:-}"
if [ ${#launcher[@]} -eq 0 ]; then
    ln -s -- "$daemon" "$dir/bin/stationd"
else
    line='exec'
    for word in "${launcher[@]}" "$daemon"; do
        line+=" $(shell_quote "$word")"
    done
    printf '#!/bin/sh\n%s "$@"\n' "$line" >"$dir/bin/stationd"
    chmod 755 "$dir/bin/stationd"
fi
install -m 644 -- "$sim/config/macfilter" "$sim/config/wireless" "$dir/etc/config/"
install -m 644 -- "$sim/stations/"* "$dir/driver/stations/"
: >"$dir/tmp/blacklist"
: >"$dir/driver/blacklist"
: >"$dir/log/wifi.log"
: >"$dir/log/wifi.times"
: >"$dir/log/wlanconfig.log"
: >"$dir/log/peer.log"
: >"$dir/log/init.log"
# What reload_config compares the configuration with next time.
"$dir/bin/reload_config"
