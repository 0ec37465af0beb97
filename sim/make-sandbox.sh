#!/usr/bin/env bash
# Lays out a fresh simulated node in DIR, using the programs built in BINDIR:
#   DIR/bin/            wlanconfig, post-query, and links to the built
#                       stationd, ubusd, ubus, uci and mesh-peer
#   DIR/sbin/wifi       the simulated firmware wifi script
#   DIR/etc/config/     macfilter and wireless
#   DIR/tmp/blacklist   the dynamic blacklist file (empty)
#   DIR/var/run/        where the bus socket appears
#   DIR/driver/         the simulated driver: blacklist, stations/IFACE
#   DIR/log/            wifi.log, wifi.times, wlanconfig.log, peer.log
# DIR must not exist yet or be empty.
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
mkdir -p -- "$dir"/{bin,sbin,etc/config,tmp,var/run,driver/stations,log}

install -m 755 -- "$sim/wifi" "$dir/sbin/wifi"
install -m 755 -- "$sim/wlanconfig" "$sim/post-query" "$dir/bin/"
for prog in stationd ubusd ubus uci mesh-peer; do
    ln -s -- "$bindir/$prog" "$dir/bin/$prog"
done
install -m 644 -- "$sim/config/macfilter" "$sim/config/wireless" "$dir/etc/config/"
install -m 644 -- "$sim/stations/"* "$dir/driver/stations/"
: >"$dir/tmp/blacklist"
: >"$dir/driver/blacklist"
: >"$dir/log/wifi.log"
: >"$dir/log/wifi.times"
: >"$dir/log/wlanconfig.log"
: >"$dir/log/peer.log"
