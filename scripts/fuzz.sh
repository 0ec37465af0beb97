#!/usr/bin/env bash
# Builds the libFuzzer build (clang, ASan+UBSan) in build/fuzz and runs every
# harness for SECONDS, as many at once as there are processors. Each starts
# from its seed corpus (fuzz/corpus/<harness>, never written to) and keeps
# what it finds new in build/fuzz/run/<harness>/new. A crash, a failed check,
# a leak or a timeout fails the script, which then prints the harness's log
# and the input that did it (its path and its bytes).
# Usage: scripts/fuzz.sh SECONDS
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
build="$top/build/fuzz"
# shellcheck source=ensure-deps.sh
. "$top/scripts/ensure-deps.sh"
stationd_ensure_fuzz_deps

cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DSTATIOND_FUZZ=ON \
    -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
targets=()
for src in "$top"/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build.build.log" 2>&1 ||
    { tail -n 60 "$build.build.log"; exit 1; }

# Inputs as large as the real ones: bus messages and events run to 64 KiB.
options_for() {
    case $1 in
    fuzz_forward_event | fuzz_forward_query | fuzz_bus_client | fuzz_ubusd | fuzz_status_method)
        echo "-max_len=65536 -dict=$top/fuzz/forward.dict" ;;
    fuzz_blacklist_file | fuzz_pushed_record) echo "-max_len=65536 -dict=$top/fuzz/blacklist.dict" ;;
    fuzz_probe_result) echo "-max_len=4096" ;;
    # Two lengths, a start and up to 64 steps of three bytes; every byte
    # counts, so inputs are not grown slowly from short ones.
    fuzz_configured_list) echo "-max_len=195 -len_control=0" ;;
    fuzz_uci_load) echo "-max_len=16384 -dict=$top/fuzz/uci.dict" ;;
    fuzz_cli_json) echo "-max_len=16384" ;;
    *) echo "" ;;
    esac
}

# run_one HARNESS: fuzzes in a scratch directory of its own (the intake
# harnesses write their sandbox files into it); 0 when nothing was found.
run_one() {
    local name=$1 dir="$build/run/$1"
    rm -rf -- "$dir"
    mkdir -p -- "$dir/work" "$dir/new"
    local opts
    opts=$(options_for "$name")
    # shellcheck disable=SC2086 # options are words
    (cd "$dir/work" && exec "$build/bin/$name" -max_total_time="$seconds" -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$dir/" $opts \
        "$dir/new" "$top/fuzz/corpus/$name") >"$dir/log" 2>&1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
jobs=$(nproc)
declare -A pid_of=()
failed=()
reap_one() {
    local name
    wait -n || true
    for name in "${!pid_of[@]}"; do
        if ! kill -0 "${pid_of[$name]}" 2>/dev/null; then
            wait "${pid_of[$name]}" || failed+=("$name")
            unset "pid_of[$name]"
        fi
    done
}
start=$SECONDS
for name in "${targets[@]}"; do
    while [ "${#pid_of[@]}" -ge "$jobs" ]; do reap_one; done
    run_one "$name" &
    pid_of[$name]=$!
done
while [ "${#pid_of[@]}" -gt 0 ]; do reap_one; done

for name in "${targets[@]}"; do
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/run/$name/log" | grep -o '[0-9]*$' || echo "?")
    printf '%-22s %10s runs\n' "$name" "$runs"
done
echo "fuzzing took $((SECONDS - start)) s (${#targets[@]} harnesses, $seconds s each, $jobs at once)"

if [ "${#failed[@]}" -gt 0 ]; then
    for name in "${failed[@]}"; do
        echo "=== $name found something; its log:" >&2
        tail -n 80 "$build/run/$name/log" >&2
        for input in "$build/run/$name"/crash-* "$build/run/$name"/leak-* \
            "$build/run/$name"/timeout-* "$build/run/$name"/oom-*; do
            [ -f "$input" ] || continue
            echo "--- reproducer $input (replay: cd a scratch dir && $build/bin/$name $input):" >&2
            od -A x -t x1z -v "$input" | head -n 64 >&2
        done
    done
    exit 1
fi
