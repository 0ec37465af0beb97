#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A driver reload empties the driver's blacklist; the package's hotplug
# script restarts the daemon for each of its interfaces that comes up, and
# the first pass of the new daemon pushes the union of the sources again,
# without an address that left them meanwhile. The hook stays quiet for
# other interfaces and other events.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 a2=02:aa:00:00:00:02
f1=02:bb:00:00:00:01 f2=02:bb:00:00:00:02

restarts() { grep -c -x restart "$SB/log/init.log" || true; }
driver_list() { sort "$SB/driver/blacklist"; }
union() { printf '%s\n' "${CONFIGURED[@]}" "${LISTED[@]}" "${SENTINELS[@]}" | sort; }
driver_holds_union() { [ "$(driver_list)" = "$(union)" ]; }
reload() { (cd "$SB" && PATH="$SB/bin:$PATH" sbin/wifi reload); }

new_sandbox
configure "$a1" "$a2"
list_in_file "$f1" "$f2"
node_start_bus "$SB"
# shellcheck disable=SC2046 # three figures
node_start_supervised "$SB" $(node_respawn_figures)
mapfile -t adds < <(first_pass_adds)
expect_commands "first start: the sources pushed" "${adds[@]}"

# f2 leaves the file just before the reload: whether or not a pass took it
# back first, the new daemon must not push it again.
list_in_file "$f1"
before=$(lines_of log/wifi.log)
first_instance=$(node_instance "$SB")
reload
# The line is written when the reload is done; before it, only a pass of the
# daemon that ran meanwhile, taking f2 back.
reloaded=$(grep -n -x reload "$SB/log/wifi.log" | cut -d: -f1)
[ -n "$reloaded" ] || fail "the reload did not reach the driver"
meanwhile=""
[ "$reloaded" -eq $((before + 1)) ] || meanwhile=$(sed -n "$((before + 1)),$((reloaded - 1))p" "$SB/log/wifi.log")
[ -z "$meanwhile" ] || expect_eq "commands during the reload" "$(del "$f2")" "$meanwhile"
expect_eq "one restart for each of ath00, ath02, ath10" 3 "$(restarts)"
[ "$(node_instance "$SB")" != "$first_instance" ] || fail "the daemon was not restarted"
wait_until 30 driver_holds_union || fail "the driver's list is not the union again: $(driver_list | tr '\n' ' ')"
pass "after the reload the driver's list is the union of the sources again"

# What the daemon gave the driver since the reload, up to the add of a fresh
# address that marks a later pass: one first pass, the adds of the union, and
# then the delete of f2 only if its record still held it (no pass before the
# reload had taken it back).
mapfile -t adds < <(first_pass_adds)
mark=02:ff:00:00:ff:ff
SENTINELS+=("$mark")
list_in_file "${LISTED[@]}"
marked() { grep -qxF -- "$(add "$mark")" "$SB/log/wifi.log"; }
wait_until 30 marked || fail "the address after the reload was not pushed"
after_reload=$(lines_after log/wifi.log "$reloaded" | sed "/^$(add "$mark")\$/,\$d")
if [ "$after_reload" != "$(joined "${adds[@]}")" ]; then
    expect_eq "the first pass after the reload" "$(joined "${adds[@]}" "$(del "$f2")")" "$after_reload"
fi
pass "the first pass after the reload pushed the union, and $f2, gone from the file, not again"
SEEN=$(grep -n -x -F -- "$(add "$mark")" "$SB/log/wifi.log" | cut -d: -f1)
expect_commands "the daemon after the reload pushes the next change and nothing else"

# The hook acts only on an interface of the daemon's coming up.
instance=$(node_instance "$SB")
while read -r action interface; do
    (cd "$SB" && ACTION=$action INTERFACE=$interface PATH="$SB/bin:$PATH" \
        sh -c '[ -f "$1" ] && . "$1"' hotplug etc/hotplug.d/net/90-stationd) ||
        fail "the hook failed for $action $interface"
done <<'EVENTS'
remove ath00
remove ath10
add eth0
add ath01
add ath000
add br-lan
EVENTS
expect_eq "restarts for other interfaces and events" 3 "$(restarts)"
expect_eq "the daemon's instance after those events" "$instance" "$(node_instance "$SB")"
pass "other interfaces and events leave the daemon alone"

# A service that is not enabled is left as it is, even on a reload.
rm -- "$SB/etc/rc.d/S95stationd"
reload
expect_eq "restarts of a service not enabled" 3 "$(restarts)"
expect_eq "the daemon's instance after a reload while not enabled" "$instance" "$(node_instance "$SB")"
pass "a reload leaves a service that is not enabled alone"
