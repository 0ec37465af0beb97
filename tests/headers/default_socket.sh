#!/usr/bin/env bash
# default_socket.sh GENERATION UBUSD UBUS WORK_DIR
#   The bus daemon and CLI of a sandbox build (paths under ".") started
#   without -s meet at the generation's default socket: var/run/ubus.sock up
#   to 19.07, var/run/ubus/ubus.sock from 21.02 on.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 GENERATION UBUSD UBUS WORK_DIR" >&2; exit 2; }
gen=$1 ubusd=$2 ubus=$3 work=$4
case $gen in
15.05 | 18.06 | 19.07) want=var/run/ubus.sock other=var/run/ubus/ubus.sock ;;
21.02 | 23.05 | current) want=var/run/ubus/ubus.sock other=var/run/ubus.sock ;;
*) echo "unknown generation $gen" >&2; exit 2 ;;
esac
rm -rf -- "$work"
mkdir -p -- "$work/var/run/ubus"
cd "$work"
"$ubusd" >ubusd.log 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -S "$want" ] || [ -S "$other" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
done
if [ ! -S "$want" ]; then
    echo "FAIL: $gen: ubusd without -s did not listen on $want; found: $(find var/run | tr '\n' ' ')" >&2
    cat ubusd.log >&2
    exit 1
fi
[ ! -e "$other" ] || { echo "FAIL: $gen: ubusd also made $other" >&2; exit 1; }
"$ubus" list >list.out 2>&1 || {
    echo "FAIL: $gen: ubus without -s did not reach the bus at $want" >&2
    cat list.out >&2
    exit 1
}
echo "ok - $gen: ubusd and ubus meet at $want"
