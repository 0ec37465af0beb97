#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The mesh runner's six scenarios at 3 nodes (station found, roam, daemon
# killed and restarted, partition and heal, a second mesh, a blacklist on
# every node), on the network named by the argument: netns (root only; 77,
# skipped, otherwise) or loopback. Then nothing of the run is left: no
# process working in its directory, no namespace it made.
#   mesh_scenarios.sh netns|loopback
. "$(dirname "$0")/lib.sh"

kind=${1:?netns or loopback}
if [ "$kind" = netns ] && [ "$(id -u)" -ne 0 ]; then
    echo "the namespaced mesh needs root; skipped"
    trap - EXIT
    exit 77
fi
args=()
[ "$kind" = loopback ] && args=(--loopback)

mkdir -p -- "$E2E_WORK_DIR"
SB=$(mktemp -d "$E2E_WORK_DIR/mesh-$kind.XXXXXX")
E2E_SANDBOXES+=("$SB")
out=$SB.out
E2E_SANDBOXES+=("$out")

status=0
# Each node's logs are searched for sanitizer reports like any sandbox's.
bash "$E2E_SIM_DIR/run-mesh.sh" --bin "$STATIOND_BIN_DIR" --dir "$SB/run" --scenario-only "${args[@]}" \
    >"$out" 2>&1 || status=$?
for node in "$SB"/run/*/log; do E2E_SANDBOXES+=("${node%/log}"); done
if [ "$status" -ne 0 ]; then
    cat "$out" >&2
    for log in "$SB"/run/*/log/*.out; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2
    done
    fail "run-mesh.sh --scenario-only exited with $status"
fi
oks=$(grep -c '^\[[0-9:]*\] ok: ' "$out" || true)
# Cut and heal are checked apart; loopback has neither.
expected=7
[ "$kind" = loopback ] && expected=5
expect_eq "scenarios passed ($kind)" "$expected" "$oks"
grep -q '^== Scenario passed$' "$out" || fail "no closing line: $(tail -n 5 "$out")"
pass "the mesh's scenarios at 3 nodes on $kind: $oks checks"

# Nothing the run started is left working in its directory.
left=""
for cwd in /proc/[0-9]*/cwd; do
    target=$(readlink "$cwd" 2>/dev/null) || continue
    case $target in "$SB/run"/*) left+=" ${cwd%/cwd}" ;; esac
done
[ -z "$left" ] || fail "processes left in the run's nodes:$left"
if [ "$kind" = netns ]; then
    prefix=$(cut -d' ' -f2 "$SB/run/net")
    [ -n "$prefix" ] || fail "no namespace prefix recorded"
    ns_left=$(ip netns list | awk -v p="$prefix" 'index($1, p) == 1 {print $1}')
    [ -z "$ns_left" ] || fail "namespaces left: $ns_left"
fi
pass "the run left no process and no namespace behind"
