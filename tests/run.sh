#!/usr/bin/env bash
# Builds everything in a sandbox build (every fixed path relative to the
# working directory) and runs the whole suite through ctest; then, unless
# arguments chose a part of the suite for ctest, the router build path on
# staged stand-ins (scripts/system-build.sh) and the daemon built for 32-bit
# ARM with the end-to-end suites run on it under qemu-arm (scripts/cross-arm.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/ensure-deps.sh"
stationd_ensure_deps
stationd_ensure_cross_deps
build="$top/build/test"
jobs=$(nproc)
cmake -S "$top" -B "$build" -DSTATIOND_ROOT=. -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")
if [ $# -eq 0 ]; then
    bash "$top/scripts/system-build.sh"
    bash "$top/scripts/cross-arm.sh" "$build"
fi
