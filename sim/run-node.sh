#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317 # helpers run through traps and wait_until
# Builds the daemon and a simulated mesh node, starts them in a sandbox and
# shows live what the daemon does: each change it pushes to the simulated
# driver's blacklist and each reply the mesh peer receives. A short scripted
# scenario runs first; then the node keeps running until Ctrl-C.
#
#   bash sim/run-node.sh [--scenario-only] [--bin DIR] [--dir DIR]
#     --scenario-only  stop after the scenario (exit status 0 when it passed)
#     --bin DIR        use programs already built in DIR instead of building
#     --dir DIR        sandbox directory (default: run/node in the tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sim="$top/sim"

scenario_only=0 bindir="" dir="$top/run/node"
while [ $# -gt 0 ]; do
    case $1 in
    --scenario-only) scenario_only=1 ;;
    --bin) bindir=${2:?--bin needs a directory}; shift ;;
    --dir) dir=${2:?--dir needs a directory}; shift ;;
    -h | --help) sed -n '4,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-node.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

# Only a directory this script laid out earlier is ever wiped.
if [ -e "$dir" ] && [ ! -e "$dir/.sim-node" ] && [ -n "$(ls -A -- "$dir")" ]; then
    echo "run-node.sh: $dir exists and is not a simulated node; not touching it" >&2
    exit 1
fi
# One node per directory: the lock on the directory is held on descriptor 9
# until this script ends, however it ends. The node's processes do not
# inherit it.
mkdir -p -- "$dir"
exec 9<"$dir"
if ! flock -n 9; then
    echo "run-node.sh: a node is already running in $dir (started by another run-node.sh);" >&2
    echo "  stop that one with Ctrl-C, or run a second node in a directory of its own:" >&2
    echo "  bash sim/run-node.sh --dir DIR" >&2
    exit 1
fi

if [ -z "$bindir" ]; then
    # shellcheck source=../scripts/ensure-deps.sh
    . "$top/scripts/ensure-deps.sh"
    # The run builds neither the tests nor the benchmarks.
    stationd_ensure_deps cmake make g++ gcc libcjson-dev
    build="$top/build/node"
    mkdir -p "$build"
    echo "Building stationd and the simulated node in $build (log: $build/build.log)"
    if ! { cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF &&
        cmake --build "$build" -j "$(nproc)" --target stationd ubusd ubus uci mesh-peer; } >"$build/build.log" 2>&1; then
        tail -n 30 "$build/build.log" >&2
        echo "run-node.sh: the build failed (full log: $build/build.log)" >&2
        exit 1
    fi
    bindir="$build/bin"
fi

# Emptied, not removed: the lock stays on the directory itself.
if [ -e "$dir/.sim-node" ]; then
    find "$dir" -mindepth 1 -delete
fi
bash "$sim/make-sandbox.sh" "$dir" "$bindir"
: >"$dir/.sim-node"
dir=$(cd "$dir" && pwd)

# shellcheck source=node-lib.sh
. "$sim/node-lib.sh"

stopped=0
stop_all() {
    [ "$stopped" = 1 ] && return
    stopped=1
    node_stop_service "$dir"
    node_stop
}
trap stop_all EXIT
trap 'echo; say "stopping the node"; stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

say() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }
narrate() { printf '\n== %s\n' "$*"; }
fail() {
    say "FAILED: $*" >&2
    echo "logs are in $dir/log" >&2
    exit 1
}

format_driver() {
    local _config _black cmd addr
    while read -r _config _black cmd addr; do
        if [ "$_config" = reload ]; then
            say "driver     reloaded: blacklist emptied, hotplug scripts run"
            continue
        fi
        case $cmd in
        addmac_sec) say "driver     blacklist += $addr" ;;
        delmac_sec) say "driver     blacklist -= $addr" ;;
        *) say "driver     refused: $_config $_black $cmd $addr" ;;
        esac
    done
}
format_peer() {
    local line
    while IFS= read -r line; do say "mesh peer  $line"; done
}

# What happened since the last look, in the order each log saw it.
driver_seen=0 peer_seen=0
show_new() {
    local n
    n=$(wc -l <"$dir/log/wifi.log")
    if [ "$n" -gt "$driver_seen" ]; then
        sed -n "$((driver_seen + 1)),${n}p" "$dir/log/wifi.log" | format_driver
        driver_seen=$n
    fi
    n=$(wc -l <"$dir/log/peer.out")
    if [ "$n" -gt "$peer_seen" ]; then
        sed -n "$((peer_seen + 1)),${n}p" "$dir/log/peer.out" | format_peer
        peer_seen=$n
    fi
}

driver_did() { grep -qxF -- "config_acl black $1 $2" "$dir/log/wifi.log"; }
wait_driver() {
    wait_until 20 driver_did "$1" "$2" || fail "the daemon never ran: /sbin/wifi config_acl black $1 $2"
    show_new
}
driver_holds() {
    local addr
    for addr in "$@"; do grep -qxF -- "$addr" "$dir/driver/blacklist" || return 1; done
}
replies() { wc -l <"$dir/log/peer.log"; }
probes() { wc -l <"$dir/log/wlanconfig.log"; }
replies_beyond() { [ "$(replies)" -gt "$1" ]; }
probes_reach() { [ "$(probes)" -ge "$1" ]; }
post() {
    say "\$ bin/post-query $*"
    (cd "$dir" && bin/post-query "$@")
}

node_start_bus "$dir" 9<&-
: >"$dir/log/peer.out"
node_start_peer "$dir" 9<&-
# shellcheck disable=SC2046 # three figures
node_start_supervised "$dir" $(node_respawn_figures) 9<&-
say "node up in $dir: ubusd (var/run/ubus.sock), mesh peer (tarvo_mesh), stationd (respawned by the procd stand-in as the init script asks: log/procd.log)"

narrate "Configured addresses (etc/config/macfilter, section black, list mac) are pushed at the first pass"
wait_driver addmac_sec 02:5e:00:00:00:a1
wait_driver addmac_sec 02:5e:00:00:00:a2

narrate "An address written to tmp/blacklist is pushed, and taken back when it leaves the file"
say "\$ echo 02:5e:00:00:00:b1 >> tmp/blacklist"
echo 02:5e:00:00:00:b1 >>"$dir/tmp/blacklist"
wait_driver addmac_sec 02:5e:00:00:00:b1
say "\$ : > tmp/blacklist"
: >"$dir/tmp/blacklist"
wait_driver delmac_sec 02:5e:00:00:00:b1

narrate "A query for a station on ath10 and one that is nowhere: the reply names the one found"
before=$(replies)
post -f node-b -n 1 02:11:00:00:10:01 02:11:00:00:99:99
wait_until 20 replies_beyond "$before" || fail "no reply reached the mesh peer"
show_new
expected='{"request":{"cmd":20,"msg":{"type":"assoc_reply","mesh_id":"mesh-lab","seq":"1","content":"02:11:00:00:10:01\n"},"destination":["node-b"]}}'
[ "$(tail -n 1 "$dir/log/peer.log")" = "$expected" ] || fail "unexpected reply: $(tail -n 1 "$dir/log/peer.log")"

narrate "A query for a station associated nowhere: probed on ath00, ath10 and ath02, no reply"
before=$(replies)
probed=$(probes)
post -f node-b -n 2 02:11:00:00:99:98
wait_until 20 probes_reach $((probed + 3)) || fail "the station was not probed"
show_new
say "then one that is answered: queries are taken in order, so its reply shows the one before was handled"
post -f node-b -n 3 02:11:00:00:10:01
wait_until 20 replies_beyond "$before" || fail "no reply to the follow-up query reached the mesh peer"
show_new
expected='{"request":{"cmd":20,"msg":{"type":"assoc_reply","mesh_id":"mesh-lab","seq":"3","content":"02:11:00:00:10:01\n"},"destination":["node-b"]}}'
if [ "$(replies)" != $((before + 1)) ] || [ "$(tail -n 1 "$dir/log/peer.log")" != "$expected" ]; then
    fail "a reply was sent for a station that is not here: $(tail -n +"$((before + 1))" "$dir/log/peer.log")"
fi
say "no reply sent for the station that is not here"

narrate "A driver reload empties the driver's blacklist; the package's hotplug hook restarts the daemon, whose first pass pushes it again"
say "\$ sbin/wifi reload"
(cd "$dir" && PATH="$dir/bin:$PATH" sbin/wifi reload) || fail "sbin/wifi reload failed"
say "etc/hotplug.d/net/90-stationd restarted stationd $(grep -c -x restart "$dir/log/init.log") times (ath00, ath02, ath10 came up)"
wait_until 20 driver_holds 02:5e:00:00:00:a1 02:5e:00:00:00:a2 || fail "the configured addresses were not pushed again"
show_new

narrate "What the daemon reports of its own work"
say "\$ bin/ubus call stationd status"
(cd "$dir" && bin/ubus call stationd status) || fail "stationd did not answer its status"

if [ "$scenario_only" = 1 ]; then
    narrate "Scenario passed"
    exit 0
fi

printf '\n== The node keeps running; press Ctrl-C to stop it. In another terminal:\n'
printf '  cd %s\n' "$dir"
sed 's/^/  /' "$sim/poke.txt"
echo

{ tail -n "+$((driver_seen + 1))" -F --pid="$$" "$dir/log/wifi.log" 2>/dev/null | format_driver; } 9<&- &
{ tail -n "+$((peer_seen + 1))" -F --pid="$$" "$dir/log/peer.out" 2>/dev/null | format_peer; } 9<&- &

# etc/init.d/stationd stop and start come and go with the procd stand-in;
# the node lives as long as its bus.
status=0
wait "$NODE_BUS_PID" || status=$?
say "the bus daemon exited with status $status"
exit 1
