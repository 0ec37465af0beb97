#!/usr/bin/env bash
# Builds everything in a sandbox build (every fixed path relative to the
# working directory) and runs the whole suite through ctest, then the same
# suite on an ASan+UBSan build, then every fuzz harness for 30 s on top of
# its corpus replay. Arguments go to both ctest runs (e.g. -R e2e); with
# arguments, the fuzzing is left out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/ensure-deps.sh"
# clang and its libFuzzer runtime for the fuzzing step.
stationd_ensure_deps clang libclang-rt-14-dev
jobs=$(nproc)

step() {
    local name=$1 build=$2
    shift 2
    local start=$SECONDS
    cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
    echo "== $name: $((SECONDS - start)) s"
}

ctest_args=("$@")
step "normal build" "$top/build/test"

# A finding stops the program that made it with a failing status, and a leak
# counts as one. The e2e tests also look for reports in what the daemon and
# its peers print.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
step "sanitizer build (ASan+UBSan)" "$top/build/asan" -DSTATIOND_SANITIZE=ON

if [ $# -eq 0 ]; then
    start=$SECONDS
    bash "$top/scripts/fuzz.sh" 30
    echo "== fuzzing: $((SECONDS - start)) s"
fi
