#!/bin/sh
# Builds the daemon as shipped (no sandbox root, no tests) from this source
# tree and checks that it needs neither the C++ runtime nor libgcc_s.
# Usage: production_link_check.sh SOURCE_DIR BUILD_DIR [CMAKE_ARG...]
# (the arguments choose the platform, as the build that runs the test has it)
set -eu
src=$1
build=$2
shift 2
cmake -S "$src" -B "$build" -DSTATIOND_ROOT= -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target stationd -j 4 >"$build.build.log" 2>&1 ||
    { cat "$build.build.log"; exit 1; }
needed=$(readelf -d "$build/bin/stationd" | grep NEEDED)
echo "$needed"
if echo "$needed" | grep -E 'libstdc\+\+|libgcc_s'; then
    echo "stationd needs the C++ runtime" >&2
    exit 1
fi
echo "$needed" | grep -q 'libc\.so' || { echo "stationd does not link libc?" >&2; exit 1; }
