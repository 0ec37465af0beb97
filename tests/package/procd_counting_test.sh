#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The procd stand-in's respawn rule on a clock of the test's own: each case
# gives the figures and the run time of every exit in turn, and the exit
# after which procd gives up for good (0: it never does).
# Usage: procd_counting_test.sh
set -eu
PROCD_STUB_LIB=1
# shellcheck source=procd-stub.sh
. "$(dirname "$0")/procd-stub.sh"
failures=0

# THRESHOLD RETRY | RUN TIMES OF THE EXITS | EXIT THAT ENDS IT | WHAT
while IFS='|' read -r figures runs expected what; do
    read -r THRESHOLD RETRY <<<"$figures"
    CRASHES=0 n=0 gave_up=0
    for ran in $runs; do
        n=$((n + 1))
        procd_count_exit "$ran" || { gave_up=$n; break; }
    done
    if [ "$gave_up" = "$expected" ]; then
        echo "ok - $what"
    else
        echo "FAIL: $what: gave up after exit $gave_up, expected $expected" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
3600 5|0 0 0 0 0 0 0|6|five quick exits are respawned, the sixth ends it
3600 5|3599 3599 3599 3599 3599 3599|6|a run one second short of the threshold is a crash
3600 5|0 0 0 0 0 3600 0 0 0 0 0 0|12|a run as long as the threshold sets the count back
3600 5|0 0 0 0 0 90000 0 0 0 0 0 0|12|a longer run sets it back too
3600 1|0 0|2|retry 1: the second quick exit ends it
3600 0|0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0|0|retry 0: thirty quick exits, never given up
60 5|59 59 59 59 59 61 59 59 59 59 59 59|12|another threshold counts the same
CASES

[ "$failures" -eq 0 ]
