#!/usr/bin/env bash
# The poke instructions have one source, sim/poke.txt, which run-node.sh
# prints; README.md quotes it in the code block after the line
# "<!-- sim/poke.txt -->", below a first line "cd run/node". Fails with a diff
# when the two disagree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quoted=$(awk '
    /^<!-- sim\/poke.txt -->$/ { state = 1; next }
    state == 1 { state = ($0 == "```sh") ? 2 : -1; next }
    state == 2 { state = ($0 == "cd run/node") ? 3 : -1; next }
    state == 3 && $0 == "```" { found = 1; exit }
    state == 3 { print }
    END { exit found ? 0 : 1 }
' "$top/README.md") || {
    echo "README.md: no \"<!-- sim/poke.txt -->\" marker followed by a sh block starting with \"cd run/node\"" >&2
    exit 1
}
if ! diff -u --label sim/poke.txt --label "README.md (quoted)" "$top/sim/poke.txt" - <<<"$quoted"; then
    echo "README.md does not quote sim/poke.txt verbatim" >&2
    exit 1
fi
