#!/bin/sh
# "cmake --install" of a build installs the daemon, and only it, into sbin
# under the prefix, as the package build runs it (DESTDIR, prefix /usr).
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$dest" && find . ! -type d | sort)
if [ "$installed" != "./usr/sbin/stationd" ]; then
    printf 'FAIL: installed files:\n%s\n' "$installed" >&2
    exit 1
fi
[ -x "$dest/usr/sbin/stationd" ] || { echo "FAIL: usr/sbin/stationd is not executable" >&2; exit 1; }
# cmake --install rewrites the RUNPATH that a build on platform libraries
# outside the system directories carries, so the files may differ there. The
# code, the data and what the dynamic section says besides are the build's.
built=$build/bin/stationd
shipped=$dest/usr/sbin/stationd
for section in .text .rodata .data .init_array; do
    objcopy -O binary --only-section="$section" "$built" "$dest/built$section"
    objcopy -O binary --only-section="$section" "$shipped" "$dest/shipped$section"
    cmp -s "$dest/built$section" "$dest/shipped$section" ||
        { echo "FAIL: the installed daemon's $section is not the build's" >&2; exit 1; }
done
dynamic() { readelf -d "$1" | grep -vE '\((RUNPATH|RPATH)\)|entries:' | sed 's/0x[0-9a-f]*//g'; }
[ "$(dynamic "$built")" = "$(dynamic "$shipped")" ] ||
    { echo "FAIL: the installed daemon's dynamic section differs beyond its RUNPATH" >&2; exit 1; }
# Nothing of the build tree stays in what is shipped.
if readelf -d "$shipped" | grep -E '\((RUNPATH|RPATH)\)' | grep -F "$(cd "$build" && pwd)"; then
    echo "FAIL: the installed daemon still looks for libraries in the build tree" >&2
    exit 1
fi
echo "ok - usr/sbin/stationd installed, nothing else"
