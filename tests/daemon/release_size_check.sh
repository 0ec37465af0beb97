#!/bin/sh
# Builds the daemon as shipped in Release from this source tree, on shared
# platform libraries as on the router (the stand-ins staged shared when the
# build that runs the test uses them), and checks that stripped it stays
# within the flash budget.
# Usage: release_size_check.sh SOURCE_DIR BUILD_DIR LIMIT_BYTES host|system [CMAKE_ARG...]
set -eu
src=$1
build=$2
limit=$3
platform=$4
shift 4
mkdir -p "$build"
quiet() { # LOG COMMAND...
    log=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
}
if [ "$platform" = host ]; then
    quiet "$build/stand-ins.log" cmake -S "$src" -B "$build/stand-ins" -DSTATIOND_PLATFORM=host \
        -DSTATIOND_ROOT= -DSTATIOND_HOST_SHARED=ON -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF "$@"
    quiet "$build/stand-ins.build.log" cmake --build "$build/stand-ins" -j 4 \
        --target host_ubox host_ubus host_uci ubusd ubus uci
    rm -rf "$build/stage"
    quiet "$build/stand-ins.install.log" cmake --install "$build/stand-ins" --component stage \
        --prefix "$build/stage/usr"
    CMAKE_PREFIX_PATH=$build/stage/usr
    export CMAKE_PREFIX_PATH
fi
quiet "$build/daemon.log" cmake -S "$src" -B "$build/daemon" -DSTATIOND_PLATFORM=system \
    -DSTATIOND_ROOT= -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF "$@" -DCMAKE_BUILD_TYPE=Release
quiet "$build/daemon.build.log" cmake --build "$build/daemon" --target stationd -j 4
strip -o "$build/stationd.stripped" "$build/daemon/bin/stationd"
size=$(wc -c <"$build/stationd.stripped")
echo "stripped Release stationd: $size bytes (limit $limit)"
size -A "$build/stationd.stripped"
[ "$size" -le "$limit" ] || { echo "stationd is over $limit bytes" >&2; exit 1; }
