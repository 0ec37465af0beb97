#!/usr/bin/env bash
# The router build path, on the stand-ins laid out as an SDK's staging
# directory holds the router's libraries and tools:
#   STAGE/usr/include/{libubox/*.h,libubus.h,ubusmsg.h,uci.h,...}
#   STAGE/usr/lib/lib{ubox,ubus,uci}.so    shared; libubus and libuci need libubox
#   STAGE/usr/sbin/ubusd, STAGE/usr/bin/{ubus,uci}
# The bus tools are built with the upstream default socket
# /var/run/ubus/ubus.sock and, like a firmware build's, carry no RUNPATH, so
# the end-to-end suite only passes if the sandbox points every tool at its own
# socket and at the stage's libraries. Then the project is configured with
# STATIOND_PLATFORM=system on that stage, built with its tests, the daemon's
# NEEDED is checked, and the whole suite runs on it.
# Usage: scripts/system-build.sh [WORK_DIR]   (default build/system)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$top/build/system}
jobs=$(nproc)
stage=$work/stage
rm -rf -- "$stage"
mkdir -p -- "$work"

step() { echo "== system build: $*"; }
fail() {
    echo "system build: $*" >&2
    exit 1
}
quiet() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || {
        tail -n 60 "$log" >&2
        fail "failed: $* (log: $log)"
    }
}

# needed FILE: the shared libraries FILE names as NEEDED, one a line.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }

step "stand-ins staged in $stage"
quiet "$work/stand-ins.configure.log" cmake -S "$top" -B "$work/stand-ins" \
    -DSTATIOND_PLATFORM=host -DSTATIOND_ROOT= -DSTATIOND_HOST_SHARED=ON \
    -DSTATIOND_HOST_UBUS_SOCKET=/var/run/ubus/ubus.sock \
    -DSTATIOND_TESTS=OFF -DSTATIOND_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet "$work/stand-ins.build.log" cmake --build "$work/stand-ins" -j "$jobs" \
    --target host_ubox host_ubus host_uci ubusd ubus uci
quiet "$work/stand-ins.install.log" cmake --install "$work/stand-ins" \
    --component stage --prefix "$stage/usr"
for f in usr/include/libubox/uloop.h usr/include/libubox/blobmsg.h usr/include/libubus.h \
    usr/include/ubusmsg.h usr/include/uci.h usr/lib/libubox.so usr/lib/libubus.so \
    usr/lib/libuci.so usr/sbin/ubusd usr/bin/ubus usr/bin/uci; do
    [ -e "$stage/$f" ] || fail "$f missing from the stage"
done
for lib in libubox libubus libuci; do
    libs=$(needed "$stage/usr/lib/$lib.so")
    if grep -E 'libstdc\+\+|libgcc_s' <<<"$libs"; then
        fail "$lib.so needs the C++ runtime"
    fi
    if [ "$lib" != libubox ] && ! grep -qx 'libubox.so' <<<"$libs"; then
        fail "$lib.so does not need libubox.so: $libs"
    fi
done
# The staged headers as the project will meet them.
quiet "$work/stage-headers.log" bash "$top/tests/headers/check_headers.sh" compile cc c++ \
    "$work/headers" "$stage/usr/include"
quiet "$work/stage-headers.log" bash "$top/tests/headers/check_headers.sh" linkage cc c++ \
    "$work/headers" "$stage/usr/include"
if readelf -d "$stage/usr/sbin/ubusd" | grep -qE '\((RUNPATH|RPATH)\)'; then
    fail "the staged ubusd carries a RUNPATH; a firmware build's does not"
fi
for f in usr/sbin/ubusd usr/lib/libubus.so; do
    [ "$(strings "$stage/$f" | grep -cx /var/run/ubus/ubus.sock)" -gt 0 ] ||
        fail "$f does not default to /var/run/ubus/ubus.sock"
done

step "project on the stage (STATIOND_PLATFORM=system)"
build=$work/project
quiet "$work/project.configure.log" cmake -S "$top" -B "$build" \
    -DSTATIOND_PLATFORM=system -DCMAKE_PREFIX_PATH="$stage/usr" -DSTATIOND_ROOT=. \
    -DSTATIOND_TESTS=ON -DSTATIOND_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
grep -q "using the router's libubox" "$work/project.configure.log" ||
    fail "the project did not take the staged libraries"
grep -q "e2e: bus tools $stage/usr/sbin/ubusd $stage/usr/bin/ubus $stage/usr/bin/uci" \
    "$work/project.configure.log" || fail "the e2e suites do not use the staged bus tools"
quiet "$work/project.build.log" cmake --build "$build" -j "$jobs"

libs=$(needed "$build/bin/stationd")
echo "stationd NEEDED: $(echo $libs)"
unexpected=$(grep -vE '^lib(ubus|ubox|uci)\.so$|^libcjson\.so\.1$|^libc\.so\.6$' <<<"$libs" || true)
[ -z "$unexpected" ] || fail "stationd needs more than libubus, libubox, libuci, libcjson and libc: $unexpected"
for lib in libubus.so libubox.so libuci.so libcjson.so.1 libc.so.6; do
    grep -qx "$lib" <<<"$libs" || fail "stationd does not need $lib"
done

step "the whole suite on the stage: end-to-end on the staged tools, package and daemon tests"
cd "$build"
ctest --output-on-failure -j "${STATIOND_CTEST_JOBS:-$jobs}" -E '^lint\.'
