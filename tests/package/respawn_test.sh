#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The real daemon on a sandbox bus, supervised by the procd stand-in with the
# respawn figures the init script declares: after ten bus restarts, a bus
# outage of a minute and six kill -9, it runs again each time and its first
# pass pushes the sources again. The same scenarios with the figures the
# script had before (3600 5 5) end in procd's crash loop.
#
# procd's clock runs 60 times as fast as the wall clock (procd-stub.sh -s 60):
# an hour of its counting takes a minute, the minute's outage one second. The
# daemon's own pass stays every 2 s of the wall clock, so every run here is
# far shorter than the threshold and counts as a crash.
# Usage: respawn_test.sh SOURCE_DIR (STATIOND_BIN_DIR and E2E_WORK_DIR as for
# the end-to-end tests)
set -euo pipefail
src=$1
. "$src/tests/e2e/lib.sh"
. "$src/tests/e2e/passes.sh"

SCALE=60
read -r threshold timeout retry <<<"$(node_respawn_figures)"
pass "the init script declares respawn $threshold $timeout $retry"
expect_eq "retry 0: procd never gives up" 0 "$retry"
# The wait before a start stays below the 2 s pass interval.
[ "$timeout" -lt 2 ] || fail "respawn timeout $timeout s is a pass or more"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02 f1=02:bb:00:00:00:01

procd_events() { grep -c -- "$1" "$SB/log/procd.log" || true; }
starts_beyond() { [ "$(procd_events '^start ')" -gt "$1" ]; }
gave_up() { grep -q 'in a crash loop' "$SB/log/procd.log"; }
instance_runs() { [ -n "$(node_instance "$SB")" ]; }
runs_or_gave_up() { instance_runs || gave_up; }
gone_or_gave_up() { [ "$(node_instance "$SB")" != "$1" ] || gave_up; }
exited_or_gave_up() { [ "$(procd_events '^exit ')" -gt "$1" ] || gave_up; }

# stop_bus: the bus daemon ends and the daemon with it (unless procd has
# given up on it already).
stop_bus() {
    local exits
    exits=$(procd_events '^exit ')
    kill -TERM "$NODE_BUS_PID"
    wait_exit "$NODE_BUS_PID"
    wait_until 30 exited_or_gave_up "$exits" ||
        fail "the daemon did not end with the bus"
}

# first_pass_again WHAT: the daemon started after the last event pushes every
# address of the sources at its first pass, and nothing else.
first_pass_again() {
    local adds
    mapfile -t adds < <(first_pass_adds)
    expect_commands "$1" "${adds[@]}"
}

# Figures of the init script ------------------------------------------------
new_sandbox
configure "$a1" "$a2"
list_in_file "$f1"
node_start_bus "$SB"
node_start_supervised "$SB" -s "$SCALE" "$threshold" "$timeout" "$retry"
first_pass_again "first start: the sources pushed"

for i in $(seq 10); do
    # Counted before the bus goes: procd may start the next instance before
    # the bus is back, and a slow start may still reach the new bus.
    starts=$(procd_events '^start ')
    stop_bus
    node_start_bus "$SB"
    wait_until 30 starts_beyond "$starts" || fail "bus restart $i: the daemon was not started again"
    # The first pass of the daemon that reached the new bus.
    expected=$(first_pass_adds)
    wait_lines log/wifi.log $((SEEN + $(wc -l <<<"$expected")))
    expect_eq "bus restart $i: the first pass" "$expected" "$(lines_after log/wifi.log "$SEEN")"
    SEEN=$((SEEN + $(wc -l <<<"$expected")))
done
expect_commands "ten bus restarts: the daemon still pushes what joins the sources"
expect_eq "the daemon's exit on each bus loss" 10 "$(procd_events '^exit 0 ')"
gave_up && fail "procd gave up"
pass "ten bus restarts within procd's hour: counted as crashes, never given up ($(tail -n 3 "$SB/log/procd.log" | grep -o 'crashes [0-9]*'))"

nobus=$(procd_events '^exit 255 ')
stop_bus
sleep 1 # a minute of procd's clock without a bus
# A daemon started while the bus is away exits 255 at once; on a loaded
# machine the first such start may take longer than the minute.
found_no_bus() { [ "$(procd_events '^exit 255 ')" -gt "$nobus" ]; }
wait_until 30 found_no_bus || fail "no start during the outage"
nobus=$(($(procd_events '^exit 255 ') - nobus))
node_start_bus "$SB"
first_pass_again "a minute's outage: running and pushing once the bus is back"
gave_up && fail "procd gave up"
pass "the outage: $nobus starts that found no bus, never given up"

for i in $(seq 6); do
    wait_until 30 instance_runs || fail "kill $i: no instance runs"
    starts=$(procd_events '^start ')
    kill -KILL "$(node_instance "$SB")"
    wait_until 30 starts_beyond "$starts" || fail "kill -9 $i: the daemon was not started again"
done
first_pass_again "six kill -9: running and pushing after the last one"
gave_up && fail "procd gave up"
node_stop

# The figures the script had before ---------------------------------------
# Each case starts from a restart, which sets procd's count back to 0.
new_sandbox
SEEN=0 SENTINELS=()
configure "$a1"
list_in_file
node_start_bus "$SB"
node_start_supervised "$SB" -s "$SCALE" 3600 5 5
first_pass_again "3600 5 5: first start"
for case in kill bus outage; do
    case $case in
    kill)
        while ! gave_up; do
            wait_until 30 runs_or_gave_up || fail "no instance runs"
            gave_up && break
            killed=$(node_instance "$SB")
            kill -KILL "$killed" 2>/dev/null || true
            wait_until 30 gone_or_gave_up "$killed" || fail "the killed instance still runs"
        done
        ;;
    bus)
        while ! gave_up; do
            stop_bus
            node_start_bus "$SB"
            wait_until 30 runs_or_gave_up || fail "the daemon was not started again"
        done
        ;;
    outage)
        stop_bus
        wait_until 30 gave_up || fail "procd did not give up"
        node_start_bus "$SB"
        ;;
    esac
    expect_eq "3600 5 5, $case: procd's count when it gave up" 6 \
        "$(grep -o 'in a crash loop [0-9]*' "$SB/log/procd.log" | grep -o '[0-9]*$')"
    instance_runs && fail "3600 5 5, $case: an instance runs after the crash loop"
    pass "3600 5 5, $case: procd gave up after the sixth quick exit: $(grep 'in a crash loop' "$SB/log/procd.log")"
    # A restart starts it again with the count at 0.
    before=$(procd_events '^start ')
    sed -i '/in a crash loop/d' "$SB/log/procd.log"
    (cd "$SB" && etc/init.d/stationd restart) || fail "restart after the crash loop failed"
    starts_beyond "$before" || fail "3600 5 5, $case: the restart started nothing"
    first_pass_again "3600 5 5, $case: a restart brings it back"
done
