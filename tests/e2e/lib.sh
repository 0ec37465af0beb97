# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced by every end-to-end test. The programs come from STATIOND_BIN_DIR
# (a sandbox build), sandboxes go under E2E_WORK_DIR; each test makes its
# own, so tests run in parallel. A sandbox is kept when its test fails.
set -euo pipefail

E2E_SIM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sim" && pwd)
: "${STATIOND_BIN_DIR:?set STATIOND_BIN_DIR to the bin directory of a sandbox build}"
: "${E2E_WORK_DIR:=${TMPDIR:-/tmp}}"
# shellcheck source=../../sim/node-lib.sh
. "$E2E_SIM_DIR/node-lib.sh"

E2E_SANDBOXES=()
E2E_CHECKS=0

# A sanitizer build's programs report into the log of what they print; a
# report fails the test even when the program's exit went unchecked (the
# daemon and its peers are stopped by a signal at the end of every test).
sanitizer_reports() {
    local sb
    for sb in "${E2E_SANDBOXES[@]}"; do
        grep -lE '^(==[0-9]+==ERROR: |SUMMARY: (Address|Leak|Undefined)Sanitizer)|runtime error: ' \
            "$sb"/log/*.out 2>/dev/null || true
    done
}

e2e_finish() {
    local status=$?
    node_stop
    local reports
    reports=$(sanitizer_reports)
    if [ -n "$reports" ]; then
        echo "FAIL: sanitizer reports in: $reports" >&2
        # shellcheck disable=SC2086 # one file name a line, no spaces
        cat $reports >&2
        echo "sandboxes kept for a look: ${E2E_SANDBOXES[*]}" >&2
        exit 1
    fi
    if [ "$status" -eq 0 ]; then
        rm -rf -- "${E2E_SANDBOXES[@]}"
        echo "$E2E_CHECKS passed, 0 failed"
    else
        echo "sandboxes kept for a look: ${E2E_SANDBOXES[*]}" >&2
    fi
}
trap e2e_finish EXIT

# new_sandbox: lays out a fresh node and sets SB to it.
new_sandbox() {
    mkdir -p -- "$E2E_WORK_DIR"
    SB=$(mktemp -d "$E2E_WORK_DIR/$(basename "$0" .sh).XXXXXX")
    E2E_SANDBOXES+=("$SB")
    bash "$E2E_SIM_DIR/make-sandbox.sh" "$SB" "$STATIOND_BIN_DIR"
}

fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$SB"/log/*; do
        [ -s "$log" ] || continue
        echo "--- ${log#"$SB"/}" >&2
        tail -n 40 "$log" >&2
    done
    exit 1
}

pass() {
    E2E_CHECKS=$((E2E_CHECKS + 1))
    echo "ok - $*"
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    if [ "$2" != "$3" ]; then
        fail "$1"$'\n'"expected:"$'\n'"$2"$'\n'"actual:"$'\n'"$3"
    fi
}

# Writes FILE (relative to the sandbox) whole, by a rename, so that the
# daemon never reads it half-written.
put_file() {
    local file=$SB/$1
    mkdir -p -- "$SB/staging"
    cat >"$SB/staging/next"
    mv -f -- "$SB/staging/next" "$file"
}

lines_of() { wc -l <"$SB/$1"; }

# lines_after FILE N: the lines of FILE after its first N.
lines_after() { tail -n "+$(($2 + 1))" "$SB/$1"; }

has_lines() { [ "$(lines_of "$1")" -ge "$2" ]; }

# wait_lines FILE N: waits until FILE has at least N lines; the deadline is
# generous because a reconciliation pass runs only every 2 s.
wait_lines() {
    wait_until 30 has_lines "$1" "$2" || fail "$1 did not reach $2 lines"
}

exited() {
    ! kill -0 "$1" 2>/dev/null || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# wait_exit PID: waits for a background process of this shell to end and
# sets EXIT_STATUS to its status.
wait_exit() {
    wait_until 30 exited "$1" || fail "process $1 did not end"
    local status=0
    wait "$1" || status=$?
    # shellcheck disable=SC2034 # read by the caller
    EXIT_STATUS=$status
}

post() { (cd "$SB" && bin/post-query "$@"); }
