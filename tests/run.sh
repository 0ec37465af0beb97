#!/usr/bin/env bash
# Builds everything in a sandbox build (every fixed path relative to the
# working directory) and runs the whole suite through ctest, then the same
# suite on an ASan+UBSan build. Unless arguments chose a part of the suite for
# ctest (they go to both runs, e.g. -R e2e), it then builds everything
# against each older firmware generation's profile of the stand-ins and runs
# the suite there (the end-to-end suites on the oldest), runs the router build
# path on staged stand-ins (scripts/system-build.sh), the daemon built for
# 32-bit ARM with the end-to-end suites run on it under qemu-arm
# (scripts/cross-arm.sh), and every fuzz harness for 30 s on top of its
# corpus replay (scripts/fuzz.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/ensure-deps.sh"
stationd_ensure_deps
stationd_ensure_fuzz_deps
stationd_ensure_cross_deps
stationd_ensure_mesh_deps
jobs=$(nproc)
# The end-to-end and package tests mostly wait on the daemon's 2 s passes, so
# on a small machine ctest runs more of them at once than there are
# processors; the builds keep to the processors. The later steps' scripts
# take the same figure.
export STATIOND_CTEST_JOBS=${STATIOND_CTEST_JOBS:-$((jobs < 6 ? 6 : jobs))}

# Each step's time from clean on 2 cores and on 15 (docs/testing.md), said
# as it starts so that a long run shows where it is.
expected() {
    case $1 in
    1) echo "8 min on 2 cores, 3 min on 15" ;;
    2) echo "9 min on 2 cores, 3 min on 15" ;;
    3) echo "18 min on 2 cores, 6.5 min on 15" ;;
    4) echo "5 min on 2 cores, 2.5 min on 15" ;;
    5) echo "5 min on 2 cores, 3 min on 15" ;;
    6) echo "5 min on 2 cores, 1.5 min on 15" ;;
    esac
}

steps=0
total_steps=6
[ $# -eq 0 ] || total_steps=2
step_names=()
step_times=()
step_start=0

begin_step() {
    step_names+=("$1")
    step_start=$SECONDS
    echo "== step $((steps + 1)) of $total_steps starts: $1 (from clean about $(expected $((steps + 1))))"
}

end_step() {
    step_times+=($((SECONDS - step_start)))
    echo "== step $((steps + 1)) of $total_steps done: ${step_names[$steps]}: ${step_times[$steps]} s"
    steps=$((steps + 1))
}

# The table of what ran, also when a step failed (set -e ended the script).
step_table() {
    local i
    printf '\n%-4s %-45s %8s\n' step name seconds
    for i in "${!step_names[@]}"; do
        printf '%-4s %-45s %8s\n' $((i + 1)) "${step_names[$i]}" "${step_times[$i]:-failed}"
    done
}
on_exit() {
    local status=$?
    [ "$status" -ne 0 ] || return 0
    [ "${#step_names[@]}" -gt "$steps" ] || step_names+=("(before the steps)")
    step_table
    echo "steps: $steps passed, 1 failed"
}
trap on_exit EXIT

step() {
    local name=$1 build=$2
    shift 2
    begin_step "$name"
    cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$STATIOND_CTEST_JOBS" "${ctest_args[@]}")
    end_step
}

# timed NAME COMMAND...: runs COMMAND as a step.
timed() {
    begin_step "$1"
    shift
    "$@"
    end_step
}

ctest_args=("$@")
step "normal build" "$top/build/test"

# A finding stops the program that made it with a failing status, and a leak
# counts as one. The e2e tests also look for reports in what the daemon and
# its peers print.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    step "sanitizer build (ASan+UBSan)" "$top/build/asan" -DSTATIOND_SANITIZE=ON

# generations: the daemon, sim, tests, benchmarks and fuzz harnesses built
# with -Werror against each older generation's profile of the stand-ins (the
# normal build is current's), the headers' checks, unit tests and corpus
# replays run on each, and the end-to-end suites on the oldest, 15.05. The
# package tests and the shipped binary's checks build the project again
# themselves; the normal build has run them.
generations() {
    local gen build
    for gen in 15.05 18.06 19.07 21.02 23.05; do
        build=$top/build/gen-$gen
        echo "== generation $gen in $build"
        cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DSTATIOND_HOST_GENERATION="$gen" >/dev/null
        cmake --build "$build" -j "$jobs"
        local skip='^(package\.|lint\.|daemon\.(production|release)_)'
        [ "$gen" = 15.05 ] || skip='^(package\.|lint\.|daemon\.(production|release)_|e2e\.)'
        (cd "$build" && ctest --output-on-failure -j "$STATIOND_CTEST_JOBS" -E "$skip")
    done
}

if [ $# -eq 0 ]; then
    timed "every firmware generation's profile" generations
    timed "router build path on staged stand-ins" bash "$top/scripts/system-build.sh"
    timed "ARM cross build under qemu-arm" bash "$top/scripts/cross-arm.sh" "$top/build/test"
    timed "fuzzing" bash "$top/scripts/fuzz.sh" 30
fi
# Any failing step has ended the script already (set -e).
step_table
echo "steps: $steps passed, 0 failed"
