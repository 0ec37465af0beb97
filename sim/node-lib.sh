# shellcheck shell=bash
# Shared by the node runner and the end-to-end tests (sourced, not run):
# starts and stops the processes of a simulated node laid out by
# make-sandbox.sh. Every process runs with the sandbox as its working
# directory, which is where the sandbox build looks for all its fixed paths.

NODE_PIDS=()

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; fails after
# SECONDS.
wait_until() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The bus client runs inside the sandbox so that the socket path stays
# relative and short (socket paths are limited to 107 bytes).
node_bus_up() {
    [ -S "$1/var/run/ubus.sock" ] && (cd "$1" && bin/ubus list >/dev/null 2>&1)
}

node_peer_up() {
    [ "$(cd "$1" && bin/ubus list tarvo_mesh 2>/dev/null)" = tarvo_mesh ]
}

# node_start_bus DIR: the bus daemon on DIR/var/run/ubus.sock.
node_start_bus() {
    (cd "$1" && exec bin/ubusd) >>"$1/log/ubusd.out" 2>&1 &
    NODE_BUS_PID=$!
    NODE_PIDS+=("$NODE_BUS_PID")
    wait_until 20 node_bus_up "$1" || {
        echo "the bus daemon did not come up in $1; the end of its log ($1/log/ubusd.out):" >&2
        tail -n 20 "$1/log/ubusd.out" >&2
        return 1
    }
}

# node_start_peer DIR: the mesh control peer; its summary lines go to
# DIR/log/peer.out, its decoded documents to DIR/log/peer.log.
node_start_peer() {
    (cd "$1" && exec bin/mesh-peer -s var/run/ubus.sock -l log/peer.log) >>"$1/log/peer.out" 2>&1 &
    NODE_PEER_PID=$!
    NODE_PIDS+=("$NODE_PEER_PID")
    wait_until 20 node_peer_up "$1" || {
        echo "the mesh peer did not register tarvo_mesh in $1; the end of its log ($1/log/peer.out):" >&2
        tail -n 20 "$1/log/peer.out" >&2
        node_acl_hint "$1/log/peer.out"
        return 1
    }
}

# node_acl_hint LOG: a bus daemon that applies access lists (the router's own
# ubusd does, to every client whose uid is not 0) refuses an object from an
# unprivileged client with "Invalid argument"; says so when LOG shows that.
node_acl_hint() {
    [ "$(id -u)" -ne 0 ] && grep -q 'Invalid argument' "$1" 2>/dev/null || return 0
    echo "the bus refused the object with \"Invalid argument\" while running as uid $(id -u):" \
        "a bus daemon that applies access lists to clients other than root (the router's own" \
        "ubusd) refuses it; run the suites as root against such a bus (the stand-in ubusd has" \
        "no access lists)" >&2
}

# node_start_daemon DIR [ARG...]: the daemon, with the sandbox's tools first on
# PATH; what its commands print goes to DIR/log/stationd.out.
node_start_daemon() {
    local dir=$1
    shift
    (cd "$dir" && PATH="$PWD/bin:$PATH" exec bin/stationd "$@") >>"$dir/log/stationd.out" 2>&1 &
    NODE_DAEMON_PID=$!
    NODE_PIDS+=("$NODE_DAEMON_PID")
}

# node_signal SIGNAL PID...: SIGNAL to each PID that is still a child of
# this shell. Once a child has ended and the shell has reaped it, its pid is
# free for any process: on a busy machine pids wrap within seconds, and a
# plain kill of a remembered pid can end a stranger.
node_signal() {
    local sig=$1 pid stat ppid
    shift
    for pid; do
        [ -n "$pid" ] || continue
        { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        read -r _ ppid _ <<<"${stat##*) }"
        [ "$ppid" = "$$" ] || [ "$ppid" = "$BASHPID" ] || continue
        kill "-$sig" "$pid" 2>/dev/null || true
    done
}

# node_stop: SIGTERM to everything started here that still runs, newest
# first (background jobs of a non-interactive shell ignore SIGINT), then reap
# them.
node_stop() {
    local pid i
    for ((i = ${#NODE_PIDS[@]} - 1; i >= 0; i--)); do
        node_signal TERM "${NODE_PIDS[i]}"
    done
    for pid in "${NODE_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    NODE_PIDS=()
}

# node_respawn_figures: the respawn threshold, timeout and retry that the
# package's init script declares to procd.
node_respawn_figures() {
    local top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    sh "$top/tests/package/rc-common-stub.sh" "$top/openwrt/stationd/files/stationd.init" respawn
}

# node_start_supervised DIR [-s SCALE] THRESHOLD TIMEOUT RETRY: the daemon as
# node_start_daemon starts it, under the procd stand-in with these respawn
# figures. The instance's pid is in DIR/var/run/stationd.instance, the
# stand-in's events in DIR/log/procd.log; etc/init.d/stationd restart
# restarts the daemon through it.
node_start_supervised() {
    local dir=$1
    shift
    (cd "$dir" && PATH="$PWD/bin:$PATH" exec bin/procd-stub -p var/run/stationd.instance -l log/procd.log \
        "$@" -- bin/stationd) >>"$dir/log/stationd.out" 2>&1 &
    NODE_PROCD_PID=$!
    NODE_PIDS+=("$NODE_PROCD_PID")
    echo "$NODE_PROCD_PID" >"$dir/var/run/procd-stub.pid"
}

# node_stop_service DIR: stops the procd stand-in supervising DIR's daemon,
# also one that etc/init.d/stationd start made, and waits (5 s at most) until
# it has stopped the daemon and gone. The pid file is emptied, as the init
# script's stop empties it, so that no later call signals its pid again.
node_stop_service() {
    local pid tries=0
    pid=$(cat "$1/var/run/procd-stub.pid" 2>/dev/null) || return 0
    [ -n "$pid" ] || return 0
    : >"$1/var/run/procd-stub.pid"
    kill -TERM "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}

# node_instance DIR: the pid of the supervised daemon now running, if any.
node_instance() { cat "$1/var/run/stationd.instance" 2>/dev/null; }
