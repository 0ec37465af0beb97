# shellcheck shell=bash
# Shared by the mesh runner, meshctl, the mesh tests and the benchmark
# (sourced, not run): lays out, starts, changes and tears down a simulated
# mesh in a run directory MESH_DIR:
#   MESH_DIR/nodes         the node table: ID MESH ADDRESS PORT, one node a line
#   MESH_DIR/net           "netns PREFIX" or "loopback"
#   MESH_DIR/namespaces    every network namespace this run made
#   MESH_DIR/ID/           the node's sandbox (make-sandbox.sh); its processes'
#                          pids in ID/var/run/mesh-*.pid
# As root the nodes live in network namespaces of their own, each joined by a
# veth to one bridge in a hub namespace that has no other link: addresses in
# 198.18.0.0/16 (the range set aside for benchmarking networks) exist only
# there, and no namespace has a default route. Otherwise the mesh services
# talk over 127.0.0.1 ports.

MESH_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MESH_PORT=7420

mesh_say() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }

mesh_net_kind() { cut -d' ' -f1 "$MESH_DIR/net"; }
mesh_prefix() { cut -d' ' -f2 "$MESH_DIR/net"; }
mesh_hub() { printf '%shub' "$(mesh_prefix)"; }
mesh_ns_of() { cat "$MESH_DIR/$1/ns"; }
mesh_ids() { awk '{print $1}' "$MESH_DIR/nodes"; }
mesh_has_node() { awk -v id="$1" '$1 == id {found = 1} END {exit !found}' "$MESH_DIR/nodes"; }

# mesh_node_name INDEX COUNT: node-a ... node-z, or node-01 ... for more than 26.
mesh_node_name() {
    if [ "$2" -le 26 ]; then
        printf 'node-%s' "$(printf '%b' "\\$(printf '%03o' $((96 + $1)))")"
    else
        printf 'node-%02d' "$1"
    fi
}

# mesh_init DIR KIND: a fresh run directory; KIND is netns or loopback.
mesh_init() {
    MESH_DIR=$1
    mkdir -p -- "$MESH_DIR"
    MESH_DIR=$(cd "$MESH_DIR" && pwd)
    : >"$MESH_DIR/nodes"
    : >"$MESH_DIR/namespaces"
    if [ "$2" = netns ]; then
        local prefix hub
        # Short (interface and namespace names are limited) and unique to this run.
        prefix="sm$$-"
        echo "netns $prefix" >"$MESH_DIR/net"
        hub="${prefix}hub"
        ip netns add "$hub"
        echo "$hub" >>"$MESH_DIR/namespaces"
        ip -n "$hub" link add br0 type bridge
        ip -n "$hub" link set br0 up
    else
        echo "loopback" >"$MESH_DIR/net"
        # A block of 100 ports of its own for each run, so that runs side by
        # side do not meet: picked from the pid, passing over blocks in use.
        local base try
        for ((try = 0; try < 400; try++)); do
            base=$((20000 + (($$ + try) % 400) * 100))
            command -v ss >/dev/null || break
            [ -z "$(ss -Hnua "sport >= :$base and sport <= :$((base + 99))" 2>/dev/null)" ] && break
        done
        echo "$base" >"$MESH_DIR/port-base"
    fi
}

# mesh_table_add ID MESH ADDRESS PORT: the table is rewritten whole by a
# rename, so that a service never reads half of it.
mesh_table_add() {
    { cat "$MESH_DIR/nodes"; echo "$1 $2 $3 $4"; } >"$MESH_DIR/nodes.next"
    mv -f -- "$MESH_DIR/nodes.next" "$MESH_DIR/nodes"
}

mesh_pidfile() { printf '%s/%s/var/run/mesh-%s.pid' "$MESH_DIR" "$1" "$2"; }

# mesh_spawn ID NAME COMMAND...: starts COMMAND in the node's sandbox (and
# namespace), detached from the caller, pid in mesh-NAME.pid, output in
# log/NAME.out.
mesh_spawn() {
    local id=$1 name=$2 dir=$MESH_DIR/$1
    shift 2
    local wrap=()
    [ -e "$dir/ns" ] && wrap=(ip netns exec "$(cat "$dir/ns")")
    (cd "$dir" && PATH="$dir/bin:$PATH" exec "${wrap[@]}" "$@") </dev/null >>"$dir/log/$name.out" 2>&1 &
    echo "$!" >"$(mesh_pidfile "$id" "$name")"
}

# mesh_alive ID NAME: whether the node's NAME runs. Only a process working in
# the node's sandbox is the node's: once the one recorded has ended, its pid
# may be another's (a zombie has no working directory either).
mesh_alive() {
    local pid
    pid=$(cat "$(mesh_pidfile "$1" "$2")" 2>/dev/null) || return 1
    [ -n "$pid" ] && [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$(cd "$MESH_DIR/$1" && pwd -P)" ]
}

# mesh_stop_proc ID NAME: SIGTERM, then waits up to 5 s for the end; SIGKILL
# only to one that still runs.
mesh_stop_proc() {
    local file pid i
    file=$(mesh_pidfile "$1" "$2")
    pid=$(cat "$file" 2>/dev/null) || return 0
    if mesh_alive "$1" "$2"; then kill -TERM "$pid" 2>/dev/null || true; fi
    for ((i = 0; i < 50; i++)); do
        mesh_alive "$1" "$2" || break
        sleep 0.1
    done
    ! mesh_alive "$1" "$2" || kill -KILL "$pid" 2>/dev/null || true
    rm -f -- "$file"
}

mesh_bus_up() { [ -S "$1/var/run/ubus.sock" ] && (cd "$1" && bin/ubus list >/dev/null 2>&1); }
mesh_object_up() { [ "$(cd "$MESH_DIR/$1" && bin/ubus list "$2" 2>/dev/null)" = "$2" ]; }

# mesh_wait SECONDS COMMAND...: the node runner's wait_until.
if ! declare -F wait_until >/dev/null; then
    # shellcheck source=../node-lib.sh
    . "$(dirname "${BASH_SOURCE[0]}")/../node-lib.sh"
fi
mesh_wait() { wait_until "$@"; }

mesh_start_daemon() { mesh_spawn "$1" stationd bin/stationd; }

# mesh_node_add ID MESH INDEX BINDIR: lays out the node, puts it on the
# network and starts its bus, mesh service and daemon. Its station tables
# start empty.
mesh_node_add() {
    local id=$1 mesh=$2 index=$3 bindir=$4 dir=$MESH_DIR/$1 addr port
    bash "$MESH_LIB_DIR/../make-sandbox.sh" "$dir" "$bindir" >/dev/null
    ln -s -- "$bindir/mesh-service" "$bindir/mesh-agent" "$dir/bin/"
    sed -i "s/option ssid .*/option ssid '$mesh'/" "$dir/etc/config/wireless"
    local f
    for f in "$dir"/driver/stations/*; do : >"$f"; done
    if [ "$(mesh_net_kind)" = netns ]; then
        local ns hub
        ns="$(mesh_prefix)$index"
        hub=$(mesh_hub)
        ip netns add "$ns"
        echo "$ns" >>"$MESH_DIR/namespaces"
        echo "$ns" >"$dir/ns"
        ip -n "$hub" link add "v$index" type veth peer name eth0 netns "$ns"
        ip -n "$hub" link set "v$index" master br0 up
        addr="198.18.$((index / 250)).$((index % 250 + 1))"
        ip -n "$ns" addr add "$addr/16" dev eth0
        ip -n "$ns" link set eth0 up
        ip -n "$ns" link set lo up
        port=$MESH_PORT
    else
        addr=127.0.0.1
        port=$(($(cat "$MESH_DIR/port-base") + index))
    fi
    mesh_table_add "$id" "$mesh" "$addr" "$port"
    mesh_spawn "$id" ubusd bin/ubusd
    mesh_wait 20 mesh_bus_up "$dir" || { echo "bus of $id did not come up" >&2; return 1; }
    mesh_spawn "$id" mesh-service bin/mesh-service -s var/run/ubus.sock -i "$id" -p "$MESH_DIR/nodes"
    mesh_wait 20 mesh_object_up "$id" tarvo_mesh || {
        echo "the mesh service of $id did not come up:" >&2
        cat "$dir/log/mesh-service.out" >&2
        return 1
    }
    mesh_start_daemon "$id"
    mesh_wait 20 mesh_object_up "$id" stationd || { echo "stationd of $id did not come up" >&2; return 1; }
}

# mesh_static_arp: every node knows every other node's link address, so that
# a busy mesh does not lose its first datagrams to address resolution.
mesh_static_arp() {
    [ "$(mesh_net_kind)" = netns ] || return 0
    local id ns mac batch
    batch=$MESH_DIR/arp.batch
    : >"$batch"
    while read -r id _ addr _; do
        ns=$(mesh_ns_of "$id")
        mac=$(ip -n "$ns" -o link show eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
        echo "neigh replace $addr lladdr $mac dev eth0 nud permanent" >>"$batch"
    done <"$MESH_DIR/nodes"
    for id in $(mesh_ids); do
        ip -n "$(mesh_ns_of "$id")" -batch "$batch" 2>/dev/null || true
    done
}

# mesh_start COUNT BINDIR [MESH]: COUNT nodes of mesh MESH (default mesh-lab).
mesh_start() {
    local count=$1 bindir=$2 mesh=${3:-mesh-lab} i
    for ((i = 1; i <= count; i++)); do
        mesh_node_add "$(mesh_node_name "$i" "$count")" "$mesh" "$i" "$bindir" || return 1
    done
    mesh_static_arp
}

# mesh_down: every process of every node, the delays, then the namespaces.
mesh_down() {
    [ -n "${MESH_DIR:-}" ] && [ -f "$MESH_DIR/nodes" ] || return 0
    local id ns
    for id in $(mesh_ids); do
        mesh_unslow_quiet "$id"
        mesh_stop_proc "$id" stationd
        mesh_stop_proc "$id" mesh-service
        mesh_stop_proc "$id" ubusd
    done
    while read -r ns; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
    done <"$MESH_DIR/namespaces"
    : >"$MESH_DIR/namespaces"
}

# --- changing the world; each prints what it did ---

mesh_need_node() { mesh_has_node "$1" || { echo "no node $1 in this mesh" >&2; return 2; }; }
mesh_need_root() {
    [ "$(mesh_net_kind)" = netns ] || {
        echo "$1 needs the namespaced network (a mesh started as root)" >&2
        return 2
    }
}

mesh_valid_iface() {
    case $1 in ath00 | ath10 | ath02) ;; *) echo "no interface $1 (ath00, ath10, ath02)" >&2; return 2 ;; esac
}
mesh_valid_station() {
    [[ $1 =~ ^[0-9a-f]{2}(:[0-9a-f]{2}){5}$ ]] || { echo "not a station address: $1" >&2; return 2; }
}

# Station tables are rewritten whole by a rename: the probe never reads half.
mesh_table_edit() {
    local file=$1
    shift
    "$@" <"$file" >"$file.next" || true
    mv -f -- "$file.next" "$file"
}

mesh_assoc() {
    local sta=$1 id=$2 iface=$3
    mesh_valid_station "$sta" && mesh_need_node "$id" && mesh_valid_iface "$iface" || return 2
    local file=$MESH_DIR/$id/driver/stations/$iface
    if ! grep -qxF -- "$sta" "$file"; then
        { cat -- "$file"; echo "$sta"; } >"$file.next"
        mv -f -- "$file.next" "$file"
    fi
    echo "associated $sta with $id $iface"
}

mesh_disassoc() {
    local sta=$1 id=$2 file
    mesh_valid_station "$sta" && mesh_need_node "$id" || return 2
    for file in "$MESH_DIR/$id"/driver/stations/*; do
        if grep -qxF -- "$sta" "$file"; then
            mesh_table_edit "$file" grep -vxF -- "$sta"
            echo "disassociated $sta from $id $(basename "$file")"
        fi
    done
}

mesh_roam() {
    local sta=$1 id=$2 iface=$3 other
    mesh_valid_station "$sta" && mesh_need_node "$id" && mesh_valid_iface "$iface" || return 2
    for other in $(mesh_ids); do
        mesh_disassoc "$sta" "$other" | sed 's/^/roam: /'
    done
    mesh_assoc "$sta" "$id" "$iface" | sed 's/^/roam: /'
}

mesh_kill() {
    mesh_need_node "$1" || return 2
    local pid
    pid=$(cat "$(mesh_pidfile "$1" stationd)" 2>/dev/null) || { echo "stationd of $1 is not running"; return 0; }
    mesh_stop_proc "$1" stationd
    echo "killed stationd of $1 (pid $pid)"
}

mesh_restart() {
    mesh_need_node "$1" || return 2
    mesh_alive "$1" stationd && mesh_stop_proc "$1" stationd
    mesh_start_daemon "$1"
    mesh_wait 20 mesh_object_up "$1" stationd || { echo "stationd of $1 did not come up" >&2; return 1; }
    echo "started stationd of $1 (pid $(cat "$(mesh_pidfile "$1" stationd)"))"
}

mesh_cut() {
    mesh_need_node "$1" && mesh_need_root cut || return 2
    ip netns exec "$(mesh_ns_of "$1")" nft -f - <<'NFT'
table inet meshcut {
    chain in { type filter hook input priority 0; policy accept; iifname "eth0" drop; }
    chain out { type filter hook output priority 0; policy accept; oifname "eth0" drop; }
}
NFT
    echo "cut $1 off: nftables in its namespace drops everything on its link"
}

mesh_heal() {
    mesh_need_node "$1" && mesh_need_root heal || return 2
    ip netns exec "$(mesh_ns_of "$1")" nft delete table inet meshcut 2>/dev/null || true
    echo "healed $1: its link carries traffic again"
}

mesh_index_of() { basename "$(mesh_ns_of "$1")" | sed "s/^$(mesh_prefix)//"; }

# mesh_slow ID MS JITTER: the node's link runs through a user-space hub and a
# wirefilter that delays both directions.
mesh_slow() {
    local id=$1 ms=$2 jitter=${3:-0}
    mesh_need_node "$id" && mesh_need_root slow || return 2
    [[ $ms =~ ^[0-9]+$ && $jitter =~ ^[0-9]+$ ]] || { echo "delay and jitter are whole milliseconds" >&2; return 2; }
    mesh_unslow_quiet "$id"
    local i hub vde
    i=$(mesh_index_of "$id")
    hub=$(mesh_hub)
    vde=$MESH_DIR/$id/vde
    mkdir -p -- "$vde"
    ip -n "$hub" link add "s$i" type bridge
    ip -n "$hub" tuntap add "a$i" mode tap
    ip -n "$hub" tuntap add "b$i" mode tap
    ip -n "$hub" link set "v$i" master "s$i"
    ip -n "$hub" link set "a$i" master "s$i"
    ip -n "$hub" link set "b$i" master br0
    ip -n "$hub" link set "s$i" up
    ip -n "$hub" link set "a$i" up
    ip -n "$hub" link set "b$i" up
    ip netns exec "$hub" vde_switch --daemon --hub --tap "a$i" --sock "$vde/sw" --pidfile "$vde/switch.pid" \
        </dev/null >"$vde/switch.log" 2>&1
    mesh_wait 10 test -e "$vde/sw/ctl" || { echo "vde_switch did not start" >&2; return 1; }
    # shellcheck disable=SC2016 # expanded by that shell
    ip netns exec "$hub" setsid -f sh -c 'echo $$ >"$1/filter.pid"; sleep infinity | wirefilter -v "$1/sw:tap://$2" -d "$3+$4"' \
        sh "$vde" "b$i" "$ms" "$jitter" </dev/null >"$vde/filter.log" 2>&1
    echo "slowed $id: ${ms} ms delay, ${jitter} ms jitter, each way"
}

mesh_unslow_quiet() {
    local id=$1 vde=$MESH_DIR/$1/vde i hub pid
    [ -d "$vde" ] || return 0
    i=$(mesh_index_of "$id")
    hub=$(mesh_hub)
    pid=$(cat "$vde/filter.pid" 2>/dev/null) && kill -TERM -- "-$pid" 2>/dev/null
    pid=$(cat "$vde/switch.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null
    ip -n "$hub" link set "v$i" master br0 2>/dev/null
    ip -n "$hub" link del "a$i" 2>/dev/null
    ip -n "$hub" link del "b$i" 2>/dev/null
    ip -n "$hub" link del "s$i" 2>/dev/null
    rm -rf -- "$vde"
    return 0
}

mesh_unslow() {
    mesh_need_node "$1" && mesh_need_root unslow || return 2
    mesh_unslow_quiet "$1"
    echo "$1's link is direct again"
}

# mesh_second BINDIR [COUNT]: a second mesh (mesh id mesh-two) of COUNT nodes
# (default 1) on the same network.
mesh_second() {
    local bindir=$1 count=${2:-1} base i id
    base=$(($(wc -l <"$MESH_DIR/nodes") + 1))
    for ((i = 0; i < count; i++)); do
        id="other-$(printf '%b' "\\$(printf '%03o' $((97 + i)))")"
        mesh_has_node "$id" && continue
        mesh_node_add "$id" mesh-two $((base + i)) "$bindir" || return 1
        echo "second mesh: $id (mesh id mesh-two) on the same network"
    done
    mesh_static_arp
}

mesh_blacklist() {
    local sta=$1 id
    mesh_valid_station "$sta" || return 2
    for id in $(mesh_ids); do echo "$sta" >>"$MESH_DIR/$id/tmp/blacklist"; done
    echo "appended $sta to tmp/blacklist on every node"
}

# mesh_query ID [AGENT OPTION...] STATION...: the station agent on node ID.
mesh_query() {
    local id=$1
    shift
    mesh_need_node "$id" || return 2
    (cd "$MESH_DIR/$id" && bin/mesh-agent -s var/run/ubus.sock -i "$id" -p "$MESH_DIR/nodes" "$@")
}
