#!/bin/bash
# Instructions (callgrind's Ir) of one step of the daemon, built from this
# tree and from a base commit, beside the least any pass must do (floor_pass:
# load macfilter, walk black.mac, unload, read the blacklist file), all in one
# run on the same libraries:
#   bash bench/pass_cost.sh [BASE_COMMIT]     (default fa037e4)
# Builds in build/pass-cost/{after,before}; needs valgrind.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-fa037e4}
out=$here/build/pass-cost
jobs=${JOBS:-6}
command -v valgrind >/dev/null || { echo "pass_cost: valgrind is needed" >&2; exit 1; }

build() { # SOURCE DIR
    cmake -S "$1" -B "$2" -DSTATIOND_ROOT=. -DSTATIOND_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        >/dev/null
    cmake --build "$2" -j"$jobs" --target pass_cost floor_pass >/dev/null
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
human() { awk -v n="$1" 'BEGIN { if (n >= 1e6) printf "%.2fM", n / 1e6; else printf "%.1fk", n / 1e3 }'; }

echo "idle pass, Ir (configured + file addresses; the file's first 256 lines are taken)"
printf '| %-11s | %8s | %16s | %16s |\n' sources floor "before $base" after
printf '|%s|%s|%s|%s|\n' ------------- ---------- ------------------ ------------------
for n in 3 256 512 4096; do
    floor=$(ir "$out/after/bin/floor_pass" "$n" "$n")
    before=$(ir "$out/before/bin/pass_cost" idle "$n" "$n")
    after=$(ir "$out/after/bin/pass_cost" idle "$n" "$n")
    printf '| %-11s | %8s | %8s = %5s | %8s = %5s |\n' "$n+$n" "$(human "$floor")" \
        "$(human "$before")" "$(ratio "$before" "$floor")" "$(human "$after")" \
        "$(ratio "$after" "$floor")"
done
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
