#!/bin/bash
# Instructions (callgrind's Ir) of one step of the daemon, built from this
# tree and from a base commit, beside the least an idle pass can do
# (limit_pass: stat the package and its saved changes, read the blacklist
# file, see that nothing changed) and the least any pass that loads the
# package must do (floor_pass: load macfilter, walk black.mac, unload, read
# the blacklist file), all in one run on the same libraries; then the CPU
# time of idle passes back to back, the daemon's and the limit's runs taking
# turns, and the system calls of an idle pass (with strace):
#   bash bench/pass_cost.sh [BASE_COMMIT]     (default fa037e4)
# Builds in build/pass-cost/{after,before} (PASS_COST_DIR), with
# PASS_COST_CMAKE_ARGS added to both configurations (e.g. another platform
# prefix); needs valgrind.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-fa037e4}
out=${PASS_COST_DIR:-$here/build/pass-cost}
jobs=${JOBS:-6}
command -v valgrind >/dev/null || { echo "pass_cost: valgrind is needed" >&2; exit 1; }

build() { # SOURCE DIR
    # shellcheck disable=SC2086
    cmake -S "$1" -B "$2" -DSTATIOND_ROOT=. -DSTATIOND_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${PASS_COST_CMAKE_ARGS:-} >/dev/null
    cmake --build "$2" -j"$jobs" --target pass_cost floor_pass limit_pass >/dev/null
}

mkdir -p "$out"
build "$here" "$out/after"
# The base tree with this tree's benchmark programs, which use only what the
# daemon had then.
rm -rf "$out/before-src"
mkdir -p "$out/before-src"
git -C "$here" archive "$base" | tar -x -C "$out/before-src"
rm -rf "$out/before-src/bench"
cp -r "$here/bench" "$out/before-src/bench"
build "$out/before-src" "$out/before"

# Ir of measured_step in one run of PROGRAM ARGS...
ir() {
    local file
    file=$(mktemp "$out/callgrind.XXXXXX")
    valgrind --tool=callgrind --toggle-collect=measured_step --callgrind-out-file="$file" \
        "$@" >/dev/null 2>&1 || { echo "pass_cost: $* failed" >&2; exit 1; }
    sed -n 's/^summary: //p' "$file"
    rm -f "$file"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (a / b < 0.1 ? "%.4fx" : "%.2fx"), a / b }'; }
human() { awk -v n="$1" 'BEGIN { if (n >= 1e6) printf "%.2fM", n / 1e6; else printf "%.1fk", n / 1e3 }'; }

echo "idle pass, Ir (configured + file addresses; the file's first 256 lines are taken)"
printf '| %-11s | %8s | %8s | %16s | %16s | %8s |\n' sources limit floor "before $base" after \
    "after/limit"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------- ---------- ---------- ------------------ \
    ------------------ ----------
for n in 3 256 512 4096; do
    limit=$(ir "$out/after/bin/limit_pass" "$n" "$n")
    floor=$(ir "$out/after/bin/floor_pass" "$n" "$n")
    before=$(ir "$out/before/bin/pass_cost" idle "$n" "$n")
    after=$(ir "$out/after/bin/pass_cost" idle "$n" "$n")
    printf '| %-11s | %8s | %8s | %8s = %5s | %8s = %5s | %8s |\n' "$n+$n" "$(human "$limit")" \
        "$(human "$floor")" "$(human "$before")" "$(ratio "$before" "$floor")" "$(human "$after")" \
        "$(ratio "$after" "$floor")" "$(ratio "$after" "$limit")"
done
echo "(before and after = against the floor)"

# CPU nanoseconds per idle pass, PASSES passes back to back, ROUNDS runs of
# each program taking turns; the median of each and of the rounds' ratios.
passes=${PASSES:-20000}
rounds=${ROUNDS:-5}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "CPU per idle pass, ns ($passes passes back to back, the base's $((passes / 20 + 1)); $rounds runs of each taking turns)"
printf '| %-11s | %8s | %8s | %8s | %12s |\n' sources limit before after "after/limit"
printf '|%s|%s|%s|%s|%s|\n' ------------- ---------- ---------- ---------- --------------
for n in 512 4096; do
    l=() b=() a=() r=()
    for ((i = 0; i < rounds; i++)); do
        lv=$("$out/after/bin/limit_pass" "$n" "$n" "$passes")
        av=$("$out/after/bin/pass_cost" idle "$n" "$n" "$passes")
        bv=$("$out/before/bin/pass_cost" idle "$n" "$n" $((passes / 20 + 1)))
        l+=("$lv") a+=("$av") b+=("$bv")
        r+=("$(awk -v a="$av" -v l="$lv" 'BEGIN { print a / l }')")
    done
    printf '| %-11s | %8s | %8s | %8s | %11.2fx |\n' "$n+$n" \
        "$(printf '%s\n' "${l[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)" \
        "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${r[@]}" | median)"
done

# System calls of one idle pass: a run with 1000 more passes less one without.
if command -v strace >/dev/null; then
    # the calls column of strace's summary line
    calls() { strace -f -c -o "$out/strace.txt" "$@" >/dev/null 2>&1; awk '$NF == "total" { print $4 }' "$out/strace.txt"; }
    echo
    echo "system calls per idle pass at 512+512"
    lim=$(($(calls "$out/after/bin/limit_pass" 512 512 1000) - $(calls "$out/after/bin/limit_pass" 512 512)))
    aft=$(($(calls "$out/after/bin/pass_cost" idle 512 512 1000) - $(calls "$out/after/bin/pass_cost" idle 512 512)))
    bef=$(($(calls "$out/before/bin/pass_cost" idle 512 512 1000) - $(calls "$out/before/bin/pass_cost" idle 512 512)))
    awk -v l="$lim" -v b="$bef" -v a="$aft" \
        'BEGIN { printf "limit %.1f, before %.1f, after %.1f\n", l / 1000, b / 1000, a / 1000 }'
fi
echo
echo "other steps at 512+512, Ir"
printf '| %-42s | %9s | %9s |\n' step before after
printf '|%s|%s|%s|\n' -------------------------------------------- ----------- -----------
row() { # LABEL ARGS...
    local label=$1
    shift
    printf '| %-42s | %9s | %9s |\n' "$label" "$(human "$(ir "$out/before/bin/pass_cost" "$@")")" \
        "$(human "$(ir "$out/after/bin/pass_cost" "$@")")"
}
row "pass with 8 adds (record rewritten)" adds 512 512
row "status: the pushed table (768) in a reply" status 512 512
row "start-up: reading a 1024-address record" startup 0 1024
