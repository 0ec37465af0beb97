#!/usr/bin/env bash
# Usage: router_shell.sh COMMAND...
# Runs COMMAND with busybox's sh as /bin/sh, as on the router: in a private
# mount namespace the busybox binary is bound over /bin/sh, so the daemon's
# shell and every script started through /bin/sh are busybox ash there. The
# router's ash keeps the signal mask it was started with, where the host's
# dash clears it after its first child; what a command inherits is checked
# again here. Exit 77 (skip) when not root or namespaces are refused.
set -euo pipefail
[ $# -gt 0 ] || {
    echo "usage: $0 COMMAND..." >&2
    exit 2
}
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root, to bind busybox over /bin/sh in a private mount namespace"
    exit 77
fi
busybox=$(command -v busybox) || {
    echo "FAIL: busybox is not installed (Debian package busybox; scripts/ensure-deps.sh installs it)" >&2
    exit 1
}
unshare --mount true 2>/dev/null || {
    echo "SKIP: a private mount namespace was refused here"
    exit 77
}
# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --mount --propagation private bash -c '
    set -eu
    mount --bind "$1" /bin/sh
    shift
    # dash has no --help; busybox names itself.
    /bin/sh --help 2>&1 | grep -q "^BusyBox" || {
        echo "FAIL: /bin/sh is still not busybox in the namespace" >&2
        exit 1
    }
    exec "$@"' router_shell "$busybox" "$@"
