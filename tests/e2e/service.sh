#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The service as the router runs it: the sandbox's etc/init.d/stationd
# starts, stops, restarts, enables and disables the daemon under the procd
# stand-in, and a change of macfilter posted as reload_config posts it
# reaches the daemon through the init script's reload trigger, without
# waiting for the 2 s poll.
. "$(dirname "$0")/lib.sh"

a1=02:5e:00:00:00:a1 a2=02:5e:00:00:00:a2 d1=02:5e:00:00:00:d1

init() { (cd "$SB" && etc/init.d/stationd "$@"); }
instance() { node_instance "$SB"; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
supervisor_gone() { ! alive "$(cat "$SB/var/run/procd-stub.pid" 2>/dev/null)"; }
passes() { (cd "$SB" && bin/ubus call stationd status) | sed -n 's/^\t\t"passes": \([0-9]*\),$/\1/p'; }
trap 'status=$?; node_stop_service "$SB"; (exit "$status"); e2e_finish' EXIT

new_sandbox
node_start_bus "$SB"

init start || fail "start failed"
first=$(instance)
alive "$first" || fail "no daemon after start"
wait_driver_line() { grep -qxF -- "config_acl black $1" "$SB/log/wifi.log"; }
wait_until 20 wait_driver_line "addmac_sec $a2" || fail "the first pass never came"
init start || fail "a second start failed"
expect_eq "a second start leaves the daemon alone" "$first" "$(instance)"
pass "start runs the daemon under the procd stand-in; starting again changes nothing"

init stop || fail "stop failed"
alive "$first" && fail "the daemon runs on after stop"
supervisor_gone || fail "the procd stand-in runs on after stop"
init stop || fail "stop of a stopped service failed"
init start || fail "start after stop failed"
second=$(instance)
{ alive "$second" && [ "$second" != "$first" ]; } || fail "no new daemon after stop and start"
pass "stop ends the daemon and its supervision; start brings it back"

init restart || fail "restart failed"
third=$(instance)
{ alive "$third" && [ "$third" != "$second" ]; } || fail "restart did not start a new daemon"
alive "$second" && fail "the daemon before the restart runs on"
init stop
init restart || fail "restart of a stopped service failed"
alive "$(instance)" || fail "restart did not start a stopped service"
pass "restart starts the daemon afresh, also when it was stopped"

init enabled || fail "the sandbox's service is not enabled"
init disable
init enabled && fail "enabled after disable"
links() { (cd "$SB/etc/rc.d" && printf '%s ' *); }
expect_eq "no links after disable" "* " "$(links)"
init enable
init enabled || fail "not enabled after enable"
expect_eq "the links enable makes" "K10stationd S95stationd " "$(links)"
pass "enable, disable and enabled keep the rc.d links as rc.common does"

# The reload method has the pass run at once: ten calls give ten passes more
# in far less time than the 2 s poll alone needs for as many (18 s).
before=$(passes)
start=$SECONDS
for _ in 1 2 3 4 5 6 7 8 9 10; do
    (cd "$SB" && bin/ubus call stationd reload) || fail "ubus call stationd reload failed"
    sleep 0.3
done
ten_more() { [ "$(passes)" -ge $((before + 10)) ]; }
wait_until 10 ten_more || fail "ten reloads gave $(($(passes) - before)) passes"
elapsed=$((SECONDS - start))
[ "$elapsed" -lt 18 ] || fail "ten reloads took $elapsed s: the poll alone could have made the passes"
pass "each call of the reload method runs a pass ($elapsed s for ten)"

# A change of macfilter, committed and posted as on a router: the trigger
# runs the init script's reload, and the pass it asks for pushes the address.
reloads() { grep -c -x reload "$SB/log/init.log" || true; }
reloads_before=$(reloads)
printf "\tlist mac '%s'\n" "$d1" >>"$SB/etc/config/macfilter"
(cd "$SB" && bin/reload_config) || fail "reload_config failed"
has_reloaded() { [ "$(reloads)" -gt "$reloads_before" ]; }
wait_until 20 has_reloaded || fail "the trigger never ran etc/init.d/stationd reload"
wait_until 20 wait_driver_line "addmac_sec $d1" || fail "the committed address was not pushed"
grep -qxF "config.change macfilter" "$SB/log/procd.log" || fail "no config.change for macfilter"
pass "a committed change of macfilter reaches the daemon through the reload trigger"

# A package the service has no trigger on, or no change at all, reloads nothing.
reloads_before=$(reloads)
echo "config interface 'lan'" >"$SB/etc/config/network"
(cd "$SB" && bin/reload_config) || fail "reload_config failed"
(cd "$SB" && bin/reload_config) || fail "reload_config failed"
sleep 1.5
expect_eq "reloads after a change of network only" "$reloads_before" "$(reloads)"
pass "other packages' changes do not reload the daemon"

# With the service stopped, procd holds no trigger for it.
init stop
printf "\tlist mac '%s'\n" "$a1" >>"$SB/etc/config/macfilter"
(cd "$SB" && bin/reload_config) || fail "reload_config failed"
sleep 1.5
expect_eq "reloads while stopped" "$reloads_before" "$(reloads)"
pass "a stopped service is not reloaded"
