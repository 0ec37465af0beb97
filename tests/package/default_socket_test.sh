#!/usr/bin/env bash
# A daemon built as the package builds it, with no bus socket named, finds the
# bus where its platform's own bus daemon and CLI meet without -s: on an older
# generation's profile /var/run/ubus.sock, on a newer one
# /var/run/ubus/ubus.sock; with the bus only at the other path it exits 255
# as with no bus at all. Each run has a private /var/run (a mount namespace),
# so the real paths are used and no other bus is touched; the daemon only
# reads what it finds under /tmp and /etc.
# Usage: default_socket_test.sh SOURCE_DIR WORK_DIR [CMAKE_ARG...]
# On the stand-ins (no -DSTATIOND_PLATFORM=system among the arguments) both
# kinds of generation are built; on the system platform its own, with the
# bus tools STATIOND_UBUSD and STATIOND_UBUS.
set -euo pipefail
src=$1
work=$2
shift 2

in_private_run() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare -m --propagation private "$@"
    else
        unshare -r -m --propagation private "$@"
    fi
}
# Run inside the namespace: BUILD's bus daemon without -s; the socket it made
# must be WANT, the daemon must reach it and add its object, and with the bus
# moved to the other path the daemon must exit 255.
inside() {
    local ubusd=$1 ubus=$2 daemon=$3 want=$4 other pid status
    mount -t tmpfs none /var/run
    mkdir -p /var/run/ubus
    "$ubusd" >"$work/ubusd.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        [ -S /var/run/ubus.sock ] || [ -S /var/run/ubus/ubus.sock ] && break
        sleep 0.05
    done
    if [ -z "$want" ]; then
        for want in /var/run/ubus.sock /var/run/ubus/ubus.sock ""; do
            [ ! -S "$want" ] || break
        done
        [ -n "$want" ] || { echo "FAIL: the bus daemon made no socket" >&2; cat "$work/ubusd.log" >&2; return 1; }
    fi
    [ -S "$want" ] || { echo "FAIL: ubusd without -s made no $want: $(find /var/run -type s)" >&2; return 1; }
    "$daemon" >"$work/stationd.out" 2>&1 &
    local daemon_pid=$!
    local listed=""
    for _ in $(seq 100); do
        listed=$("$ubus" list stationd 2>/dev/null) && [ "$listed" = stationd ] && break
        kill -0 "$daemon_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$daemon_pid" "$pid" 2>/dev/null || true
    wait "$daemon_pid" "$pid" 2>/dev/null || true
    [ "$listed" = stationd ] || {
        echo "FAIL: the daemon's object never showed on the bus at $want" >&2
        cat "$work/ubusd.log" "$work/stationd.out" >&2
        return 1
    }
    echo "ok - connects to the bus at $want"

    case $want in
    /var/run/ubus.sock) other=/var/run/ubus/ubus.sock ;;
    *) other=/var/run/ubus.sock ;;
    esac
    rm -f /var/run/ubus.sock /var/run/ubus/ubus.sock
    "$ubusd" -s "$other" >>"$work/ubusd.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        [ -S "$other" ] && break
        sleep 0.05
    done
    status=0
    timeout 20 "$daemon" >>"$work/stationd.out" 2>&1 || status=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$status" = 255 ] || { echo "FAIL: with the bus only at $other the daemon ended with $status, not 255" >&2; return 1; }
    echo "ok - a bus at $other is not used"
}

# build_as_package DIR CMAKE_ARG...: the daemon as the recipe configures it
# (no sandbox, no socket named), and on the stand-ins their bus tools.
build_as_package() {
    local dir=$1 targets=(stationd)
    shift
    case " $* " in *" -DSTATIOND_PLATFORM=system "*) ;; *) targets+=(ubusd ubus) ;; esac
    mkdir -p "$dir"
    if ! { cmake -S "$src" -B "$dir" -DSTATIOND_ROOT= -DSTATIOND_UBUS_SOCKET= -DSTATIOND_TESTS=OFF \
        -DSTATIOND_BENCH=OFF "$@" && cmake --build "$dir" --target "${targets[@]}" -j 4; } >"$dir.log" 2>&1; then
        cat "$dir.log"
        return 1
    fi
}

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if [ "${1:-}" = --inside ]; then
    shift
    inside "$@"
    exit
fi
if ! in_private_run sh -c 'mount -t tmpfs none /var/run' 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare)"
    exit 77
fi

args=("$@")
case " ${args[*]} " in
*" -DSTATIOND_PLATFORM=system "*)
    build_as_package "$work/system" "${args[@]}"
    : "${STATIOND_UBUSD:?}" "${STATIOND_UBUS:?}"
    # A firmware build's tools and libraries carry no RUNPATH.
    libs=$(dirname "$STATIOND_UBUSD")/../lib
    if [ -e "$libs/libubox.so" ]; then
        export LD_LIBRARY_PATH="$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    fi
    in_private_run bash "$self" "$src" "$work" --inside "$STATIOND_UBUSD" "$STATIOND_UBUS" \
        "$work/system/bin/stationd" ""
    ;;
*)
    # The generation given among the arguments is replaced by each kind's.
    plain=()
    for a in "${args[@]}"; do
        case $a in -DSTATIOND_HOST_GENERATION=*) ;; *) plain+=("$a") ;; esac
    done
    for case_ in "19.07 /var/run/ubus.sock" "21.02 /var/run/ubus/ubus.sock"; do
        read -r gen want <<<"$case_"
        build_as_package "$work/$gen" "${plain[@]}" -DSTATIOND_HOST_GENERATION="$gen"
        echo "# built on the $gen profile"
        in_private_run bash "$self" "$src" "$work" --inside "$work/$gen/bin/ubusd" \
            "$work/$gen/bin/ubus" "$work/$gen/bin/stationd" "$want"
    done
    ;;
esac
