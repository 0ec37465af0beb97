#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The time between reconciliation passes: 2 s plus the pass when the node is
# idle, and under a burst of queries, with the mesh peer up (each query probes
# many stations) or down (each reply waits out the bus client's deadline),
# never more than that plus the one query that was running when the pass
# fell due: no query starts once a pass is due. The blacklist file churns, so
# that every pass pushes the address it holds.
#
# What is checked holds on a loaded machine: how long a pass or a query takes
# is not bounded. The idle period is read from the daemon's own record (the
# status object's seconds since the last pass began, at every answer); under
# a burst each query's start is set against the end of the pass before it,
# from the time stamps the simulated tools leave.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/commands.sh"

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
# at_least WHAT LOW GAP...: no gap is shorter than LOW seconds (a pass never
# comes early, however loaded the machine).
at_least() {
    local what=$1 low=$2
    shift 2
    [ $# -gt 0 ] || fail "$what: no gaps measured"
    local gap
    for gap in "$@"; do
        awk -v g="$gap" -v l="$low" 'BEGIN { exit !(g >= l) }' ||
            fail "$what: a gap of $gap s between passes, under $low s (gaps: $*)"
    done
}

# rests_since T: for each pass after T, the time from the end of the last
# command of the pass before it to its own first command: the timer's 2 s,
# and what a loaded machine adds to start a command.
rests_since() {
    awk -v since="$1" '
        FILENAME ~ /wifi.times$/ && /addmac_sec 02:c0:/ { sub(",", ".", $1); start[++passes] = $1; next }
        FILENAME ~ /wifi.ends$/ { sub(",", ".", $1); ends[++ended] = $1 }
        END {
            for (i = 2; i <= passes; i++) {
                if (start[i] <= since) continue
                e = start[i - 1]
                for (j = 1; j <= ended; j++) if (ends[j] < start[i] && ends[j] > e) e = ends[j]
                printf "%.2f\n", start[i] - e
            }
        }' "$SB/log/wifi.times" "$SB/log/wifi.ends"
}

# Idle: the first pass comes 2 s after start-up; the four after it.
wait_passes 5
first=$(pass_times | head -n 1)
mapfile -t gaps < <(gaps_since "$first")
at_least "idle node" 1.5 "${gaps[@]}"
mapfile -t rests < <(rests_since "$first")
for rest in "${rests[@]}"; do
    awk -v r="$rest" 'BEGIN { exit !(r >= 1.5 && r <= 3.5) }' ||
        fail "idle node: $rest s from the end of a pass to the next, not 2 s (${rests[*]})"
done
# Every answer of the status call comes between callbacks, after any pass
# that was due: the time since the last pass began stays within 2 s plus a
# pass (whole seconds, so 3 at most), and passes go on.
from=$(status_value passes)
longest=0
for _ in $(seq 20); do
    since=$(status_value seconds_since_pass)
    [ "$since" -le "$longest" ] || longest=$since
    sleep 0.3
done
[ "$longest" -le 3 ] || fail "idle node: $longest s since the last pass at a status answer"
[ "$(status_value passes)" -ge $((from + 2)) ] || fail "idle node: passes stopped"
pass "idle node: gaps between passes ${gaps[*]} s, ${rests[*]} s of them between passes; at most $longest s since a pass began, by the daemon"

# no_query_after_due WHAT PROBES_PER_QUERY FIRST_PROBE T: every query whose
# probes begin after T (its first probe's index, counted from FIRST_PROBE, a
# multiple of PROBES_PER_QUERY) starts less than 2 s after the end of the pass
# before it, with 1 s for a loaded machine to start the probe; and every pass
# after T comes 1.5 s after the one before at the earliest.
no_query_after_due() {
    local what=$1 per=$2 first_probe=$3 since=$4
    mapfile -t gaps < <(gaps_since "$since")
    at_least "$what" 1.5 "${gaps[@]}"
    local late
    late=$(awk -v per="$per" -v first="$first_probe" -v since="$since" '
        FILENAME ~ /wifi.times$/ && /addmac_sec 02:c0:/ { sub(",", ".", $1); start[++passes] = $1; next }
        FILENAME ~ /wifi.ends$/ { sub(",", ".", $1); ends[++ended] = $1; next }
        FILENAME ~ /wlanconfig.times$/ {
            if (FNR > first && (FNR - first - 1) % per == 0) { sub(",", ".", $1); query[++queries] = $1 }
        }
        END {
            worst = 0
            for (q = 1; q <= queries; q++) {
                if (query[q] <= since) continue
                # The last pass begun before the query, and the end of its last command.
                p = 0
                for (i = 1; i <= passes; i++) if (start[i] < query[q]) p = i
                if (p == 0) continue
                e = start[p]
                for (j = 1; j <= ended; j++) if (ends[j] >= start[p] && ends[j] < query[q] && ends[j] > e) e = ends[j]
                if (query[q] - e > worst) worst = query[q] - e
            }
            printf "%.2f\n", worst
        }' "$SB/log/wifi.times" "$SB/log/wifi.ends" "$SB/log/wlanconfig.times")
    awk -v l="$late" 'BEGIN { exit !(l <= 3) }' ||
        fail "$what: a query started $late s after the end of a pass, the pass due after 2 s"
    pass "$what: gaps between passes ${gaps[*]} s; a query started at most $late s after a pass ended"
}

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

# One query of 20 stations on its own: how many probes a query makes.
start=$(now)
probes=$(lines_of log/wlanconfig.log)
post -f node-b -n 100 "$s1" "${absent[@]}"
wait_until 60 replied 1 || fail "no reply to a single query"
echo "one query of 20 stations took $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s"
per_query=$(($(lines_of log/wlanconfig.log) - probes))

start=$(now)
probes=$(lines_of log/wlanconfig.log)
burst 200 20 "$s1" "${absent[@]}"
wait_until 120 replied 21 || fail "not every query of the burst was answered"
wait_passes $(($(passes) + 2))
no_query_after_due "20 queries at once" "$per_query" "$probes" "$start"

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
no_query_after_due "10 queries at once, the mesh peer stopped" 1 "$probes" "$start"
