#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The time between reconciliation passes: 2 s plus the pass when the node is
# idle, and never more than that plus one query's time under a burst of
# queries, with the mesh peer up (each query probes many stations) or down
# (each reply waits out the bus client's 2 s). The blacklist file churns, so
# that every pass pushes the address it holds and leaves a time stamp in
# log/wifi.times. Bounds are loose: a loaded 2-core machine must pass.
. "$(dirname "$0")/lib.sh"

s1=02:11:00:00:00:01
absent=()
for i in $(seq 1 19); do absent+=("$(printf '02:11:00:00:99:%02x' "$i")"); done

new_sandbox
printf '%s\n' "$s1" | put_file driver/stations/ath00
node_start_bus "$SB"
node_start_peer "$SB"

# A fresh address in the file every 50 ms.
(
    i=0
    while :; do
        printf '02:c0:00:00:%02x:%02x\n' $((i / 256 % 256)) $((i % 256)) >"$SB/churn.next"
        mv -f -- "$SB/churn.next" "$SB/tmp/blacklist"
        i=$((i + 1))
        sleep 0.05
    done
) &
NODE_PIDS+=($!)
node_start_daemon "$SB"

now() { echo "${EPOCHREALTIME/,/.}"; }
# The start of every pass so far: the time of its add.
pass_times() { grep "addmac_sec 02:c0:" "$SB/log/wifi.times" | cut -d' ' -f1 | tr , .; }
passes() { pass_times | wc -l; }
has_passes() { [ "$(passes)" -ge "$1" ]; }
wait_passes() { wait_until 90 has_passes "$1" || fail "fewer than $1 passes"; }
# gaps_since T: the gaps between consecutive passes that end after T.
gaps_since() { pass_times | awk -v t="$1" 'NR > 1 && $1 > t { printf "%.2f\n", $1 - prev } { prev = $1 }'; }
# within WHAT LOW HIGH GAP...: every gap lies between LOW and HIGH seconds.
within() {
    local what=$1 low=$2 high=$3
    shift 3
    [ $# -gt 0 ] || fail "$what: no gaps measured"
    local gap
    for gap in "$@"; do
        awk -v g="$gap" -v l="$low" -v h="$high" 'BEGIN { exit !(g >= l && g <= h) }' ||
            fail "$what: a gap of $gap s between passes, outside $low..$high s (gaps: $*)"
    done
    pass "$what: gaps between passes $* s"
}

# Idle: the first pass comes 2 s after start-up; measure the four after it.
wait_passes 5
first=$(pass_times | head -n 1)
mapfile -t gaps < <(gaps_since "$first")
within "idle node" 1.5 6 "${gaps[@]}"

# replied N: the peer has N replies.
replied() { [ "$(lines_of log/peer.log)" -ge "$1" ]; }

# burst FIRST_SEQ COUNT ADDR...: COUNT queries at once, each for ADDR...
burst() {
    local seq=$1 count=$2
    shift 2
    local pids=() i
    for ((i = 0; i < count; i++)); do
        post -f node-b -n $((seq + i)) "$@" &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i" || fail "post-query failed"; done
}

# One query of 20 stations on its own, for the figure.
start=$(now)
post -f node-b -n 100 "$s1" "${absent[@]}"
wait_until 60 replied 1 || fail "no reply to a single query"
echo "one query of 20 stations took $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s"

start=$(now)
burst 200 20 "$s1" "${absent[@]}"
wait_until 120 replied 21 || fail "not every query of the burst was answered"
wait_passes $(($(passes) + 2))
mapfile -t gaps < <(gaps_since "$start")
within "20 queries at once" 1.5 8 "${gaps[@]}"

# The peer stopped (still on the bus, answering nothing): each reply waits
# for the bus client's time-out.
kill -STOP "$NODE_PEER_PID"
trap 'status=$?; kill -CONT "$NODE_PEER_PID"; (exit "$status"); e2e_finish' EXIT
probes=$(lines_of log/wlanconfig.log)
probed() { [ "$(lines_of log/wlanconfig.log)" -ge "$1" ]; }
start=$(now)
burst 300 10 "$s1"
wait_until 120 probed $((probes + 10)) || fail "not every query of the burst was probed"
wait_passes $(($(passes) + 2))
mapfile -t gaps < <(gaps_since "$start")
within "10 queries at once, the mesh peer stopped" 1.5 8 "${gaps[@]}"
