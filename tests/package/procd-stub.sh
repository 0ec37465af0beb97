#!/usr/bin/env bash
# Stands in for procd supervising one service instance, with procd's respawn
# rule: an exit of an instance that ran less than THRESHOLD seconds counts as
# a crash, any longer run sets the count back to 0; once the count exceeds
# RETRY (and RETRY is not 0) the instance is not respawned again, and the
# crash-loop line is logged. Otherwise it is started again TIMEOUT seconds
# after its exit. A restart (SIGHUP here, as "/etc/init.d/NAME restart" asks
# procd) stops the instance, sets the count back to 0 and starts it at once,
# also after a crash loop. SIGTERM stops the instance and the stand-in.
#
#   procd-stub.sh [-s SCALE] [-p PIDFILE] [-l LOG] THRESHOLD TIMEOUT RETRY -- COMMAND [ARG...]
#     -s SCALE    procd's seconds pass SCALE times as fast: the instance's run
#                 time is multiplied by SCALE (whole seconds, rounded down, as
#                 procd counts them) and TIMEOUT is waited for as TIMEOUT/SCALE
#                 real seconds. Default 1.
#     -p PIDFILE  the running instance's pid, emptied while none runs
#     -l LOG      one line per event (default: stdout):
#                   start PID
#                   exit STATUS ran SECONDS crashes COUNT
#                   respawn in SECONDS
#                   Instance NAME::instance1 s in a crash loop COUNT crashes, SECONDS seconds since last crash
#                   restart
#
# Sourced with PROCD_STUB_LIB=1 it only defines the counting rule,
# procd_count_exit, for tests that run it on a clock of their own.

# procd_count_exit RUNTIME: counts an exit after RUNTIME whole seconds in
# CRASHES against THRESHOLD and RETRY; fails when procd gives up for good.
procd_count_exit() {
    if [ "$1" -lt "$THRESHOLD" ]; then
        CRASHES=$((CRASHES + 1))
    else
        CRASHES=0
    fi
    [ "$RETRY" -eq 0 ] || [ "$CRASHES" -le "$RETRY" ]
}

procd_stub_main() {
    scale=1 pidfile=/dev/null log=/dev/stdout
    while getopts s:p:l: opt; do
        case $opt in
        s) scale=$OPTARG ;;
        p) pidfile=$OPTARG ;;
        l) log=$OPTARG ;;
        *) exit 2 ;;
        esac
    done
    shift $((OPTIND - 1))
    if [ $# -lt 5 ] || [ "$4" != -- ]; then
        echo "usage: procd-stub.sh [-s SCALE] [-p PIDFILE] [-l LOG] THRESHOLD TIMEOUT RETRY -- COMMAND [ARG...]" >&2
        exit 2
    fi
    THRESHOLD=$1 TIMEOUT=$2 RETRY=$3
    shift 4
    for figure in "$THRESHOLD" "$TIMEOUT" "$RETRY" "$scale"; do
        case $figure in '' | *[!0-9]*) echo "procd-stub.sh: not a whole number: $figure" >&2; exit 2 ;; esac
    done
    name=$(basename "$1")
    CRASHES=0

    say() { printf '%s\n' "$*" >>"$log"; }
    now_us() { echo "${EPOCHREALTIME/./}"; }

    pid="" waiter="" restart=0 stop=0
    # shellcheck disable=SC2317 # run from the traps
    interrupt() {
        [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null
        [ -z "$waiter" ] || kill -TERM "$waiter" 2>/dev/null
    }
    trap 'restart=1; interrupt' HUP
    trap 'stop=1; interrupt' TERM INT

    # pause REAL_SECONDS: sleeps unless a signal asks for something else.
    pause() {
        sleep "$1" &
        waiter=$!
        wait "$waiter" 2>/dev/null
        waiter=""
    }

    while [ "$stop" = 0 ]; do
        if [ "$restart" = 1 ]; then
            CRASHES=0
            say restart
        fi
        restart=0
        "$@" &
        pid=$!
        started_us=$(now_us)
        echo "$pid" >"$pidfile"
        say "start $pid"
        # A trapped signal ends the wait early; the instance's own end gives its
        # status once it is gone.
        while :; do
            status=0
            wait "$pid" || status=$?
            [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null && continue
            break
        done
        pid=""
        : >"$pidfile"
        ran=$((($(now_us) - started_us) * scale / 1000000))
        [ "$stop" = 0 ] || break
        [ "$restart" = 0 ] || continue
        if procd_count_exit "$ran"; then
            say "exit $status ran $ran crashes $CRASHES"
            say "respawn in $TIMEOUT"
            pause "$(awk -v t="$TIMEOUT" -v s="$scale" 'BEGIN { printf "%.3f", t / s }')"
            continue
        fi
        say "exit $status ran $ran crashes $CRASHES"
        say "Instance $name::instance1 s in a crash loop $CRASHES crashes, $ran seconds since last crash"
        # procd keeps the service and waits for a restart or a stop.
        while [ "$restart" = 0 ] && [ "$stop" = 0 ]; do pause 1; done
    done
}

if [ "${PROCD_STUB_LIB:-}" != 1 ]; then
    set -u
    procd_stub_main "$@"
fi
