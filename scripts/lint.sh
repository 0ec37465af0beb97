#!/usr/bin/env bash
# Static checks, each of which must come out silent:
#   clang-format  every C/C++ file in the tree that git knows of,
#   clang-tidy    the sources of src/, host/, sim/ and fuzz/ in a build's
#                 compile database (the repo's .clang-tidy),
#   cppcheck      the same folders.
# Usage: scripts/lint.sh BUILD_DIR    a configured build (compile_commands.json)
#        scripts/lint.sh --format-only
# Exits 1 on any finding, 2 on a usage error, 77 when --format-only finds no
# clang-format (ctest counts that as skipped).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 2

usage() {
    echo "usage: $0 BUILD_DIR | --format-only" >&2
    exit 2
}
[ $# -eq 1 ] || usage

# Tracked files plus new ones not yet added, as long as they exist.
c_files() {
    local f
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp'
    else
        find src include host sim fuzz tests bench -type f \
            \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null
    fi | sort -u | while IFS= read -r f; do
        [ -f "$f" ] && printf '%s\0' "$f"
    done
}

check_format() {
    echo "== clang-format"
    c_files | xargs -0 clang-format --dry-run --Werror
}

check_tidy() {
    local db="$1/compile_commands.json"
    echo "== clang-tidy ($db)"
    if [ ! -f "$db" ]; then
        echo "no $db: configure the build first" >&2
        return 1
    fi
    python3 - "$db" "$top" <<'EOF' | xargs -0 -r -n 1 -P "$(nproc)" \
        clang-tidy -p "$1" --quiet --warnings-as-errors='*' 2> >(grep -v ' generated\.$' >&2)
import json, os, sys
db, top = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, top)
    if rel.split(os.sep)[0] in ("src", "host", "sim", "fuzz") and path not in seen:
        seen.add(path)
        sys.stdout.write(path + "\0")
EOF
}

# The stand-in headers as current upstream presents them (host_generation.h
# is generated into a build directory; the older forms are C macros and
# compute with void * on purpose).
check_cppcheck() {
    echo "== cppcheck"
    cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr --quiet \
        --error-exitcode=1 --suppressions-list=scripts/cppcheck-suppressions.txt \
        -D__BYTE_ORDER__=1234 -D__ORDER_LITTLE_ENDIAN__=1234 -D__ORDER_BIG_ENDIAN__=4321 \
        -D__GNUC__ -DHOST_GENERATION=9999 -I include -I host/include src host sim fuzz
}

if [ "$1" = "--format-only" ]; then
    if ! command -v clang-format >/dev/null; then
        echo "clang-format not found" >&2
        exit 77
    fi
    check_format || exit 1
    exit 0
fi
case "$1" in -*) usage ;; esac
build=$(cd "$1" 2>/dev/null && pwd) || {
    echo "no build directory $1" >&2
    exit 2
}

failed=0
for tool in clang-format clang-tidy cppcheck python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not found" >&2
        failed=1
    fi
done
[ $failed -eq 0 ] || exit 1
check_format || failed=1
check_tidy "$build" || failed=1
check_cppcheck || failed=1
if [ $failed -ne 0 ]; then
    echo "lint: findings above" >&2
    exit 1
fi
echo "lint: clean"
