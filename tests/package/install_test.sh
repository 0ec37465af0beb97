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
cmp "$build/bin/stationd" "$dest/usr/sbin/stationd" || { echo "FAIL: not the daemon built" >&2; exit 1; }
echo "ok - usr/sbin/stationd installed, nothing else"
