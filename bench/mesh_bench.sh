#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The simulated mesh under load (as root: the namespaced network). N nodes;
# every node's station agent asks all the others about the same 8 stations
# (held by the first 8 nodes, one each) at RATE queries a second for SECONDS;
# each rate of the list is one round on the same mesh. Per round, one line:
#   nodes rate per_daemon_qps sent expected answered lost_pct rtt_median_ms
#   rtt_p99_ms cpu_ms_per_query(median,max) pass_late_ms(median,max)
# where a daemon's CPU counts its probes and reply clients (children it waited
# for), per query event it received; a pass's lateness is the mean period
# beyond 2 s over the round. An answer later than the agent's wait counts as
# lost.
#   bash bench/mesh_bench.sh [-n NODES] [-d SECONDS] [-w WAIT_MS] [--bin DIR] RATE...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

nodes=8 seconds=60 wait_ms=5000 bindir=""
while [ $# -gt 0 ]; do
    case $1 in
    -n) nodes=$2; shift ;;
    -d) seconds=$2; shift ;;
    -w) wait_ms=$2; shift ;;
    --bin) bindir=$2; shift ;;
    -h | --help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "mesh_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
[ $# -ge 1 ] || { echo "usage: mesh_bench.sh [-n NODES] [-d SECONDS] [--bin DIR] RATE..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "mesh_bench.sh: the namespaced mesh needs root" >&2; exit 1; }
[ "$nodes" -ge 8 ] || { echo "mesh_bench.sh: at least 8 nodes" >&2; exit 2; }

# shellcheck source=../scripts/ensure-deps.sh
. "$top/scripts/ensure-deps.sh"
stationd_ensure_mesh_deps
if [ -z "$bindir" ]; then
    stationd_ensure_deps cmake make g++ gcc libcjson-dev
    build=$top/build/mesh-bench
    cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF >/dev/null
    cmake --build "$build" -j 4 --target stationd ubusd ubus uci mesh-peer mesh-service mesh-agent >/dev/null
    bindir=$build/bin
fi
bindir=$(cd "$bindir" && pwd)

# shellcheck source=../sim/mesh/mesh-lib.sh
. "$top/sim/mesh/mesh-lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/mesh-bench.XXXXXX")
trap 'mesh_down; rm -rf -- "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mesh_init "$work/mesh" netns
echo "starting $nodes nodes in $work/mesh" >&2
mesh_start "$nodes" "$bindir" >&2
mapfile -t ids < <(mesh_ids)
ifaces=(ath00 ath10 ath02)
stations=()
for k in 1 2 3 4 5 6 7 8; do
    sta=$(printf '02:be:00:00:00:%02x' "$k")
    stations+=("$sta")
    mesh_assoc "$sta" "${ids[k - 1]}" "${ifaces[k % 3]}" >/dev/null
done

daemon_pid() { cat "$(mesh_pidfile "$1" stationd)"; }
# The daemon's own CPU and that of the children it waited for, in clock ticks.
cpu_ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$(daemon_pid "$1")/stat"; }
# snapshot: per daemon its CPU, query events and passes, and when they were
# read. A busy daemon answers its status only after the queries queued before
# it, so the time is taken once it has.
snapshot_one() {
    local status events passes
    status=$( (cd "$MESH_DIR/$1" && bin/ubus -t 240 call stationd status) 2>/dev/null || true)
    events=$(sed -n 's/.*"events": \([0-9]*\).*/\1/p' <<<"$status" | head -n 1)
    passes=$(sed -n 's/.*"passes": \([0-9]*\).*/\1/p' <<<"$status" | head -n 1)
    echo "$1 $(cpu_ticks "$1") ${events:-0} ${passes:-0} $EPOCHREALTIME"
}
# All daemons at once: a saturated one answers only once it has worked
# through the queries queued before the call, which may take minutes.
snapshot() {
    local id waits=()
    for id in "${ids[@]}"; do
        snapshot_one "$id" >"$work/snap.$id" &
        waits+=("$!")
    done
    # The nodes' processes are this shell's children too.
    wait "${waits[@]}"
    for id in "${ids[@]}"; do cat "$work/snap.$id"; done
}
# quantile Q: of the numbers on stdin, sorted.
quantile() { sort -g | awk -v q="$1" '{v[NR] = $1} END {if (NR == 0) {print "-"; exit} i = int(q * NR + 0.999); if (i < 1) i = 1; printf "%.1f", v[i]}'; }

tick=$(getconf CLK_TCK)
printf 'nodes\trate/node\tq/s/daemon\tsent\texpected\tanswered\tlost%%\trtt_p50_ms\trtt_p99_ms\tcpu_ms/query(p50,max)\tpass_late_ms(p50,max)\n'
for rate in "$@"; do
    awk -v r="$rate" -v d="$seconds" 'BEGIN {exit !(r * d >= 1)}' || {
        echo "mesh_bench.sh: at $rate a second a node asks less than once in $seconds s" >&2
        exit 2
    }
done
round=0
for rate in "$@"; do
    round=$((round + 1))
    snapshot >"$work/before"
    pids=()
    i=0
    for id in "${ids[@]}"; do
        i=$((i + 1))
        # Spread the first queries over one period, so that the nodes do not
        # all ask at the same instant; sequence numbers never meet across nodes.
        offset=$(awk -v i="$i" -v n="$nodes" -v r="$rate" 'BEGIN {printf "%d", (i - 1) * 1000 / (n * r)}')
        (cd "$MESH_DIR/$id" && exec bin/mesh-agent -s var/run/ubus.sock -i "$id" -p "$MESH_DIR/nodes" \
            -r "$rate" -d "$seconds" -w "$wait_ms" -o "$offset" -n $((round * 100000000 + i * 1000000)) \
            "${stations[@]}") >"$work/agent.$id" 2>&1 &
        pids+=("$!")
    done
    wait "${pids[@]}" || true
    snapshot >"$work/after"
    sent=0 expected=0 answered=0
    for ((i = 0; i < nodes; i++)); do
        id=${ids[i]}
        s=$(awk '$1 == "sent" {print $2}' "$work/agent.$id")
        s=${s:-0}
        sent=$((sent + s))
        holders=8
        [ "$i" -lt 8 ] && holders=7
        expected=$((expected + s * holders))
        answered=$((answered + $(grep -c '^rtt ' "$work/agent.$id" || true)))
    done
    rtt50=$(cat "$work"/agent.* | awk '$1 == "rtt" {print $3}' | quantile 0.5)
    rtt99=$(cat "$work"/agent.* | awk '$1 == "rtt" {print $3}' | quantile 0.99)
    join "$work/before" "$work/after" |
        awk -v t="$tick" '{
            ev = $7 - $3; cpu = ($6 - $2) * 1000 / t; p = $8 - $4; el = $9 - $5
            per = 0; if (ev > 0) per = cpu / ev
            late = el * 1000; if (p > 0) late = (el / p - 2) * 1000
            printf "%s %.2f %.0f\n", $1, per, late
        }' >"$work/daemons"
    cpu50=$(awk '{print $2}' "$work/daemons" | quantile 0.5)
    cpumax=$(awk '{print $2}' "$work/daemons" | quantile 1)
    late50=$(awk '{print $3}' "$work/daemons" | quantile 0.5)
    latemax=$(awk '{print $3}' "$work/daemons" | quantile 1)
    lost=$(awk -v e="$expected" -v a="$answered" 'BEGIN {l = 0; if (e > 0) l = (e - a) * 100 / e; printf "%.1f", l}')
    perd=$(awk -v r="$rate" -v n="$nodes" 'BEGIN {printf "%.2f", r * (n - 1)}')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s,%s\t%s,%s\n' "$nodes" "$rate" "$perd" "$sent" "$expected" \
        "$answered" "$lost" "$rtt50" "$rtt99" "$cpu50" "$cpumax" "$late50" "$latemax"
    # The daemons' queues drain before the next round.
    sleep $((wait_ms / 1000 + 2))
done
