#!/bin/sh
# Run by the packages feed's CI on the target with the package installed, as
# "test.sh PACKAGE VERSION". The daemon takes no arguments and never exits on
# its own while the bus is up, so nothing here starts it: the installed files
# are checked instead, under IPKG_INSTROOT when that names an image's root.
[ "$1" = stationd ] || exit 0
root=${IPKG_INSTROOT:-}
failures=0
check() {
    what=$1
    shift
    if "$@"; then echo "ok - $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
elf() { [ "$(dd if="$1" bs=4 count=1 2>/dev/null)" = "$(printf '\177ELF')" ]; }
check "/usr/sbin/stationd is executable" [ -x "$root/usr/sbin/stationd" ]
check "/usr/sbin/stationd is an ELF program" elf "$root/usr/sbin/stationd"
check "/etc/init.d/stationd is executable" [ -x "$root/etc/init.d/stationd" ]
check "/etc/init.d/stationd parses" sh -n "$root/etc/init.d/stationd"
check "/etc/init.d/stationd runs the daemon under procd" grep -q '^USE_PROCD=1$' "$root/etc/init.d/stationd"
check "/etc/hotplug.d/net/90-stationd parses" sh -n "$root/etc/hotplug.d/net/90-stationd"
[ "$failures" -eq 0 ]
