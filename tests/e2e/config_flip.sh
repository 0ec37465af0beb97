#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A writer flips macfilter and wireless by rename, as "uci commit" writes
# them, between a clean version and versions holding NUL bytes, while passes,
# queries and status calls run. What libuci reads must be what was checked:
# nothing from a NUL-holding version is ever used (on the router's libuci one
# with many such lines would never return from the load), the daemon answers
# throughout, and it takes the clean version up once the writer stops.
# E2E_FLIP_SECONDS sets how long the writer runs (default 20).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/passes.sh"

a1=02:aa:00:00:00:01 s1=02:11:00:00:00:01
# Only the NUL-holding versions give these: used, one of them was read.
poison=02:ee:00:00:00:01 poisoned_mesh=poisoned
seconds=${E2E_FLIP_SECONDS:-20}

new_sandbox
printf '%s\n' "$s1" | put_file driver/stations/ath00
configure "$a1"
list_in_file
node_start_bus "$SB"
node_start_peer "$SB"
node_start_daemon "$SB"
expect_commands "first pass" "$(add "$a1")"

status_value() {
    (cd "$SB" && bin/ubus -t 3 call stationd status) |
        sed -n "s/^[[:space:]]*\"$1\": \\([^,]*\\),\\{0,1\\}\$/\\1/p"
}

# The versions, made once. A NUL-holding one starts with what it alone
# gives, then COUNT lines holding a NUL byte, then more lines: the router's
# libuci glues such lines and, from about 20 of them on, never returns.
stage=$SB/flip
mkdir -p -- "$stage"
cp -- "$SB/etc/config/macfilter" "$stage/macfilter.clean"
cp -- "$SB/etc/config/wireless" "$stage/wireless.clean"
nul_lines() {
    local i
    for ((i = 0; i < $1; i++)); do printf '# %d \0 x\n' "$i"; done
}
for count in 3 40; do
    {
        printf "config acl 'black'\n\tlist mac '%s'\n" "$poison"
        nul_lines "$count"
        printf "\tlist mac '%s'\n" "$a1"
    } >"$stage/macfilter.nul$count"
    {
        printf "config wifi-iface '5G_sta_bh'\n\toption ssid '%s'\n" "$poisoned_mesh"
        nul_lines "$count"
        printf "\toption mode 'sta'\n"
    } >"$stage/wireless.nul$count"
done

# As fast as renames go (perl, where there is one: a rename costs no
# process), so that the window between a check and a load is met often.
flip() {
    if command -v perl >/dev/null; then
        exec perl -e '
            my ($stage, $sb) = @ARGV;
            for (;;) {
                for my $v ("clean", "nul3", "clean", "nul40") {
                    for my $f ("macfilter", "wireless") {
                        link("$stage/$f.$v", "$stage/$f.next") or die "link: $!";
                        rename("$stage/$f.next", "$sb/etc/config/$f") or die "rename: $!";
                    }
                }
            }' "$stage" "$SB"
    fi
    local version
    while :; do
        for version in clean nul3 clean nul40; do
            cp -- "$stage/macfilter.$version" "$stage/m.next"
            mv -f -- "$stage/m.next" "$SB/etc/config/macfilter"
            cp -- "$stage/wireless.$version" "$stage/w.next"
            mv -f -- "$stage/w.next" "$SB/etc/config/wireless"
        done
    done
}
flip &
writer=$!

passes_before=$(status_value passes)
status_failures=0 calls=0 seq=1000
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
    post -m mesh-lab -n "$seq" "$s1"
    seq=$((seq + 1))
    calls=$((calls + 1))
    if ! (cd "$SB" && timeout 5 bin/ubus -t 3 call stationd status) >/dev/null 2>&1; then
        status_failures=$((status_failures + 1))
    fi
    sleep 0.3
done
kill "$writer"
wait "$writer" 2>/dev/null || true
put_file etc/config/macfilter <"$stage/macfilter.clean"
put_file etc/config/wireless <"$stage/wireless.clean"

expect_eq "status calls not answered during $seconds s of flipping ($calls calls)" 0 "$status_failures"
passes_after=$(status_value passes)
[ "$((passes_after - passes_before))" -ge "$((seconds / 3))" ] ||
    fail "only $((passes_after - passes_before)) passes in $seconds s"
pass "passes went on: $((passes_after - passes_before)) in $seconds s"
if grep -qF -- "$poison" "$SB/log/wifi.log"; then
    fail "an address only a NUL-holding version lists was pushed"
fi
pass "nothing from a NUL-holding macfilter was pushed"
expect_eq "queries counted for another mesh (read from a NUL-holding wireless)" 0 \
    "$(status_value other_mesh)"
[ "$(status_value answered)" -gt 0 ] || fail "no query was answered while the files flipped"
pass "queries answered between the flips: $(status_value answered) of $calls"
expect_commands "the clean version is taken up once the writer stops"
kill -0 "$NODE_DAEMON_PID" || fail "the daemon ended"
