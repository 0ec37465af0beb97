#!/usr/bin/env bash
# Builds the host stand-ins and the daemon for 32-bit ARM (unsigned char,
# 32-bit long) with Debian's cross toolchain, then runs the end-to-end suites
# with the ARM daemon under qemu-arm while the rest of the node (bus daemon,
# mesh peer, command-line tools, simulated driver) runs natively from a
# sandbox build. Also builds the daemon as shipped (no sandbox root), checks
# the libraries it needs and prints its stripped size. The ARM builds use
# the stand-ins as the oldest firmware generation (15.05) presents them: that
# is the router they stand for.
#
#   bash scripts/cross-arm.sh [NATIVE_BUILD_DIR]
#     NATIVE_BUILD_DIR  the sandbox build whose e2e tests run (default
#                       build/test, as tests/run.sh makes it; built here when
#                       missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=ensure-deps.sh
. "$top/scripts/ensure-deps.sh"
stationd_ensure_deps
stationd_ensure_cross_deps

native=${1:-$top/build/test}
cross=$top/build/cross-arm
release=$top/build/cross-arm-release
toolchain=$top/cmake/arm-linux-gnueabihf.cmake
sysroot=/usr/arm-linux-gnueabihf
# The cross toolchain's own C library (libc6-armhf-cross) goes with its
# loader. Left to the host's /etc/ld.so.cache, the loader would take
# libc.so.6 from the armhf multiarch package that libcjson-dev:armhf pulls
# in: another build of glibc, whose private interface with this loader
# differs, so that the first pthread_create segfaults. cJSON still comes
# from the multiarch directory.
launcher="qemu-arm -L $sysroot -E LD_LIBRARY_PATH=$sysroot/lib"
jobs=$(nproc)

say() { echo "== cross-arm: $*"; }

# build DIR TARGET CMAKE_ARG...: configures and builds quietly, showing the
# log only when something fails.
build() {
    local dir=$1 target=$2
    shift 2
    mkdir -p "$dir"
    if ! { cmake -S "$top" -B "$dir" "$@" && cmake --build "$dir" -j "$jobs" --target "$target"; } \
        >"$dir.log" 2>&1; then
        tail -n 40 "$dir.log" >&2
        echo "cross-arm: the build in $dir failed (log: $dir.log)" >&2
        exit 1
    fi
}

say "native sandbox build in $native"
build "$native" all -DSTATIOND_ROOT=.

say "ARM sandbox build in $cross"
build "$cross" all -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSTATIOND_PLATFORM=host -DSTATIOND_ROOT=. \
    -DSTATIOND_HOST_GENERATION=15.05 -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF
readelf -h "$cross/bin/stationd" | grep -q 'Machine: *ARM$' || {
    echo "cross-arm: $cross/bin/stationd is not an ARM binary" >&2
    exit 1
}

say "ARM daemon as shipped in $release"
build "$release" stationd -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSTATIOND_PLATFORM=host -DSTATIOND_ROOT= \
    -DSTATIOND_HOST_GENERATION=15.05 -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
needed=$(readelf -d "$release/bin/stationd" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
echo "NEEDED: $needed"
# The stand-ins link in statically; only the C library and cJSON remain.
if [ "$needed" != "libc.so.6 libcjson.so.1 " ]; then
    echo "cross-arm: the ARM daemon needs more than libc and libcjson: $needed" >&2
    exit 1
fi
arm-linux-gnueabihf-strip -o "$release/stationd.stripped" "$release/bin/stationd"
echo "stripped size: $(stat -c %s "$release/stationd.stripped") bytes"

# The harnesses' seed corpora on ARM: the parsers of the daemon and of the
# stand-ins meet every byte value with unsigned char.
# Every ARM program here must load the loader's own libc.
# shellcheck disable=SC2086 # the launcher is a command line
libc=$($launcher "$sysroot/lib/ld-linux-armhf.so.3" --list "$cross/bin/stationd" |
    sed -n 's/^[[:space:]]*libc\.so\.6 => \([^ ]*\) .*/\1/p')
case $libc in
"$sysroot"/lib/*) ;;
*)
    echo "cross-arm: under '$launcher' the ARM programs load libc from '$libc', not from $sysroot/lib" >&2
    exit 1
    ;;
esac

say "fuzz seed corpora under qemu-arm"
for harness in "$cross"/bin/fuzz_*; do
    name=$(basename "$harness")
    work=$cross/fuzz-work/$name
    rm -rf -- "$work"
    mkdir -p -- "$work"
    # shellcheck disable=SC2086 # the launcher is a command line
    (cd "$work" && $launcher "$harness" "$top/fuzz/corpus/$name") || {
        echo "cross-arm: $name failed on its seed corpus under qemu-arm" >&2
        exit 1
    }
done

say "end-to-end suites with the ARM daemon under $launcher"
export STATIOND_DAEMON_BIN=$cross/bin/stationd STATIOND_DAEMON_LAUNCHER=$launcher
# The ARM daemon is built on the oldest profile, whose libuci has no override
# directory; the native tests were configured for their own.
export E2E_DAEMON_UCI_OVERRIDE=0
probe=$(mktemp -d)
bash "$top/sim/make-sandbox.sh" "$probe/sb" "$native/bin"
grep -q "qemu-arm.*$cross/bin/stationd" "$probe/sb/bin/stationd" || {
    echo "cross-arm: the sandbox does not run the ARM daemon" >&2
    exit 1
}
rm -rf -- "$probe"
cd "$native"
ctest --output-on-failure -j "${STATIOND_CTEST_JOBS:-$jobs}" -R '^e2e\.'
