#!/bin/sh
# Stands in for the router's /etc/rc.common and procd's helper functions:
# runs an init script as "/etc/rc.common SCRIPT ACTION" does, and instead of
# talking to procd prints each helper call on stdout, one per line, every
# argument in brackets:  set [command] [/usr/sbin/stationd]
#   rc-common-stub.sh SCRIPT start    what start declares to procd
#   rc-common-stub.sh SCRIPT order    START=.. STOP=.. USE_PROCD=..
#   rc-common-stub.sh SCRIPT respawn  THRESHOLD TIMEOUT RETRY, as procd takes
#                                     them (its 3600 5 5 for those not given)
#   rc-common-stub.sh SCRIPT triggers the packages of its reload triggers,
#                                     one a line
#   rc-common-stub.sh SCRIPT reload   runs reload as rc.common does (the
#                                     script's reload_service, else start)
initscript=$1
action=$2

record() {
    printf '%s' "$1"
    shift
    for arg in "$@"; do printf ' [%s]' "$arg"; done
    printf '\n'
}

procd_open_service() { record open_service "$@"; }
procd_close_service() { record close_service; }
procd_open_instance() { record open_instance "$@"; }
procd_close_instance() { record close_instance "$@"; }
procd_set_param() {
    record set "$@"
    [ "$1" != respawn ] || respawn_figures="${2:-3600} ${3:-5} ${4:-5}"
}
procd_append_param() { record append "$@"; }
procd_add_reload_trigger() { record reload_trigger "$@"; }
procd_open_trigger() { record open_trigger "$@"; }
procd_close_trigger() { record close_trigger "$@"; }

# rc.common's defaults, which the script overrides.
start_service() { return 0; }
stop_service() { return 0; }
service_triggers() { return 0; }

# shellcheck source=/dev/null
. "$initscript"

case $action in
start)
    [ "${USE_PROCD:-}" = 1 ] || { echo "$initscript does not set USE_PROCD=1" >&2; exit 1; }
    procd_open_service "$(basename "$initscript")" "$initscript"
    start_service
    service_triggers
    procd_close_service
    ;;
respawn)
    respawn_figures=""
    start_service >/dev/null
    [ -n "$respawn_figures" ] || { echo "$initscript declares no respawn" >&2; exit 1; }
    echo "$respawn_figures"
    ;;
order)
    echo "START=${START:-} STOP=${STOP:-} USE_PROCD=${USE_PROCD:-}"
    ;;
triggers)
    procd_add_reload_trigger() { printf '%s\n' "$@"; }
    service_triggers
    ;;
reload)
    if type reload_service >/dev/null 2>&1; then
        reload_service
    else
        record start
    fi
    ;;
*)
    echo "rc-common-stub.sh: unknown action $action" >&2
    exit 2
    ;;
esac
