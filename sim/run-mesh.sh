#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Builds the daemon and a simulated mesh of N nodes (each a node sandbox with
# its own bus, driver, daemon and mesh service), plays the mesh's scripted
# scenario, then keeps the mesh running until Ctrl-C and prints how to poke it
# (sim/mesh/meshctl). As root the nodes live in network namespaces on a
# bridge of their own; otherwise, or with --loopback, they talk over
# 127.0.0.1 ports, and partitions and slow links are left out.
#
#   bash sim/run-mesh.sh [-n N] [--loopback] [--scenario-only] [--bin DIR] [--dir DIR]
#     -n N             nodes (default 3, at least 3)
#     --loopback       loopback ports even as root
#     --scenario-only  stop after the scenario (exit status 0 when it passed)
#     --bin DIR        use programs already built in DIR instead of building
#     --dir DIR        run directory (default: run/mesh in the tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sim="$top/sim"

count=3 kind=netns scenario_only=0 bindir="" dir="$top/run/mesh"
while [ $# -gt 0 ]; do
    case $1 in
    -n) count=${2:?-n needs a number}; shift ;;
    --loopback) kind=loopback ;;
    --scenario-only) scenario_only=1 ;;
    --bin) bindir=${2:?--bin needs a directory}; shift ;;
    --dir) dir=${2:?--dir needs a directory}; shift ;;
    -h | --help) sed -n '4,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-mesh.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done
if ! [[ $count =~ ^[0-9]+$ ]] || [ "$count" -lt 3 ] || [ "$count" -gt 200 ]; then
    echo "run-mesh.sh: -n takes 3 to 200 nodes" >&2
    exit 2
fi
[ "$(id -u)" -eq 0 ] || kind=loopback

# Only a directory this script laid out earlier is ever wiped; one mesh per
# directory, locked on descriptor 9 until this script ends.
if [ -e "$dir" ] && [ ! -e "$dir/.sim-mesh" ] && [ -n "$(ls -A -- "$dir")" ]; then
    echo "run-mesh.sh: $dir exists and is not a simulated mesh; not touching it" >&2
    exit 1
fi
mkdir -p -- "$dir"
exec 9<"$dir"
if ! flock -n 9; then
    echo "run-mesh.sh: a mesh is already running in $dir; stop it or give --dir DIR" >&2
    exit 1
fi

# shellcheck source=../scripts/ensure-deps.sh
. "$top/scripts/ensure-deps.sh"
[ "$kind" = loopback ] || stationd_ensure_mesh_deps
if [ -z "$bindir" ]; then
    stationd_ensure_deps cmake make g++ gcc libcjson-dev
    build="$top/build/mesh-run"
    mkdir -p "$build"
    echo "Building stationd and the simulated mesh in $build (log: $build/build.log)"
    if ! { cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF &&
        cmake --build "$build" -j 4 --target stationd ubusd ubus uci mesh-peer mesh-service mesh-agent; } \
        >"$build/build.log" 2>&1; then
        tail -n 30 "$build/build.log" >&2
        echo "run-mesh.sh: the build failed (full log: $build/build.log)" >&2
        exit 1
    fi
    bindir="$build/bin"
fi
bindir=$(cd "$bindir" && pwd)

if [ -e "$dir/.sim-mesh" ]; then
    find "$dir" -mindepth 1 -delete
fi
: >"$dir/.sim-mesh"

# shellcheck source=mesh/mesh-lib.sh
. "$sim/mesh/mesh-lib.sh"

stopped=0 sleeper=""
stop_all() {
    [ "$stopped" = 1 ] && return
    stopped=1
    [ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null || true
    mesh_down
}
trap stop_all EXIT
trap 'echo; mesh_say "stopping the mesh"; stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

say() { mesh_say "$@"; }
narrate() { printf '\n== %s\n' "$*"; }
fail() {
    say "FAILED: $*" >&2
    echo "logs are in $MESH_DIR/*/log" >&2
    exit 1
}
ok() { say "ok: $*"; }

mesh_init "$dir" "$kind" 9<&-
echo "$bindir" >"$MESH_DIR/bindir"
mesh_start "$count" "$bindir" 9<&- || fail "the mesh did not come up"
if [ "$kind" = netns ]; then
    say "$count nodes up, each in a network namespace of its own on a bridge in namespace $(mesh_hub) (198.18.0.0/16, no other link, no default route)"
else
    say "$count nodes up, their mesh services on 127.0.0.1 ports"
fi
sed 's/^/    /' "$MESH_DIR/nodes"

ctl() {
    say "\$ meshctl $*"
    "$sim/mesh/meshctl" -d "$MESH_DIR" "$@" | sed 's/^/    /'
}
# ask NODE ARGS...: the agent on NODE; its output in $asked, the nodes that
# answered (sorted, one a line) in $answered.
ask() {
    say "\$ meshctl query $*"
    asked=$(mesh_query "$@") || fail "the agent failed: $asked"
    printf '%s\n' "$asked" | sed 's/^/    /'
    answered=$(printf '%s\n' "$asked" | awk '$2 == "answered" {print $1}' | sort -u | paste -sd' ')
}
status_of() { (cd "$MESH_DIR/$1" && bin/ubus -t 5 call stationd status); }
# counter NODE NAME: one integer member of the node's status.
counter() { status_of "$1" | sed -n "s/.*\"$2\": \\(-\\{0,1\\}[0-9]*\\).*/\\1/p" | head -n 1; }

sta=02:11:00:00:10:01 sta2=02:11:00:00:10:02

narrate "A station associated on node-b's ath10 is found from node-a: one answer, from node-b"
ctl assoc "$sta" node-b ath10
ask node-a "$sta"
[ "$answered" = node-b ] || fail "expected an answer from node-b only, got: ${answered:-none}"
ok "only node-b answered"

narrate "It roams to node-c's ath00: the next query is answered by node-c only"
ctl roam "$sta" node-c ath00
ask node-a "$sta"
[ "$answered" = node-c ] || fail "expected an answer from node-c only, got: ${answered:-none}"
ok "only node-c answered"

narrate "node-c's daemon is killed: node-b answers for what it holds, node-c nothing; restarted, node-c answers again"
ctl assoc "$sta2" node-b ath02
ctl kill node-c
ask node-a "$sta" "$sta2"
[ "$answered" = node-b ] || fail "expected node-b alone while node-c's daemon is down, got: ${answered:-none}"
ctl restart node-c
ask node-a "$sta" "$sta2"
[ "$answered" = "node-b node-c" ] || fail "expected node-b and node-c, got: ${answered:-none}"
ok "node-c answered again once restarted"

if [ "$kind" = netns ]; then
    narrate "node-c is cut off: node-a hears node-b only, within the agent's bound; no daemon is held up"
    ctl cut node-c
    start=$SECONDS
    ask node-a -w 2000 "$sta" "$sta2"
    took=$((SECONDS - start))
    [ "$answered" = node-b ] || fail "expected node-b alone while node-c is cut off, got: ${answered:-none}"
    [ "$took" -le 10 ] || fail "the agent took $took s with a 2 s bound"
    # node-c itself answers a query posted on its own bus; its reply goes
    # nowhere, and neither that nor the cut holds its loop up.
    before=$(counter node-c answered)
    say "\$ (node-c) bin/post-query -f node-a $sta"
    (cd "$MESH_DIR/node-c" && bin/post-query -f node-a "$sta")
    answered_more() { [ "$(counter node-c answered)" -gt "$before" ]; }
    mesh_wait 20 answered_more || fail "node-c did not answer a query on its own bus while cut off"
    [ "$(counter node-c reply_timeouts)" = 0 ] || fail "node-c's reply waited out its deadline"
    sleep 3
    for id in $(mesh_ids); do
        since=$(counter "$id" seconds_since_pass)
        if [ -z "$since" ] || [ "$since" -gt 6 ]; then
            fail "$id's last pass began ${since:-?} s ago"
        fi
    done
    ok "node-b alone answered, in ${took} s; every daemon answers its status and runs its passes on time"
    ctl heal node-c
    ask node-a "$sta" "$sta2"
    [ "$answered" = "node-b node-c" ] || fail "expected node-b and node-c after the heal, got: ${answered:-none}"
    ok "healed, node-c answers again"
else
    narrate "Partitions need the namespaced network (run as root): scenario left out"
fi

narrate "A second mesh (mesh id mesh-two) on the same network: this mesh's nodes never answer its queries"
ctl second-mesh
ignored_before=$(counter node-b other_mesh)
ask other-a -t node-a,node-b,node-c "$sta" "$sta2"
[ -z "$answered" ] || fail "this mesh answered the second mesh: $answered"
reached() { [ "$(counter node-b other_mesh)" -gt "$ignored_before" ]; }
mesh_wait 10 reached || fail "the second mesh's query never reached node-b"
ok "its query reached node-b, which ignored it as another mesh's; no answer"

narrate "A station blacklisted on every node through tmp/blacklist: each node's driver blocks it within a pass"
blocked=02:5e:00:00:00:c1
ctl blacklist "$blocked"
all_block() {
    local id
    for id in $(mesh_ids); do grep -qxF -- "$blocked" "$MESH_DIR/$id/driver/blacklist" || return 1; done
}
mesh_wait 10 all_block || fail "not every driver blocked $blocked"
ok "every node's driver blacklist holds $blocked"

if [ "$scenario_only" = 1 ]; then
    narrate "Scenario passed"
    exit 0
fi

printf '\n== The mesh keeps running; press Ctrl-C to stop it. In another terminal:\n'
ctlpath="$sim/mesh/meshctl -d $MESH_DIR"
cat <<POKE
  m="$ctlpath"
  \$m nodes                                  # the node table: id, mesh id, address, port
  \$m query node-a $sta              # ask every other node; who answered, and how fast
  \$m query node-a -t node-b -w 500 $sta2
  \$m roam $sta node-b ath10         # leave every node, join node-b's 5 GHz interface
  \$m disassoc $sta node-b
  \$m kill node-c ; \$m restart node-c
  \$m cut node-c ; \$m heal node-c            # root only: nftables in node-c's namespace
  \$m slow node-b 80 20 ; \$m unslow node-b   # root only: 80 ms +- 20 ms each way (vde)
  \$m blacklist 02:5e:00:00:00:c2
  \$m status node-a                          # the daemon's own counters
  # each node's sandbox and logs: $MESH_DIR/NODE (log/, driver/, tmp/blacklist)
POKE
while :; do
    sleep 3600 9<&- &
    sleeper=$!
    wait "$sleeper" || true
done
