#!/usr/bin/env bash
# check_generation.sh GENERATION CXX HEADER_DIR WORK_DIR
#   Compiles each probe of generation_probes.cpp against the stand-in headers
#   in HEADER_DIR, as a build presenting GENERATION writes them (15.05 ... 23.05, current), with
#   the project's flags (GNU C++17, -Wall -Wextra -Werror, platform headers as
#   system headers), and checks that exactly the probes the generation rejects
#   fail to compile.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 GENERATION CXX HEADER_DIR WORK_DIR" >&2; exit 2; }
gen=$1 cxx=$2 headers=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
# The probes that differ by generation are told which it is.
case $gen in
15.05 | 18.06 | 19.07 | 21.02 | 23.05) number=${gen/./} ;;
current) number=9999 ;;
*) echo "unknown generation $gen" >&2; exit 2 ;;
esac

mkdir -p -- "$work/$gen"

# probe | how it is compiled (system: as the project does; iso: -std=c++17;
# plain: headers through -I) | what the compiler says where it is rejected |
# generations that reject it
table='
REMAINING64        | system | remaining64. was not declared            | 15.05 18.06 19.07 21.02
REMAINING_INT      | system | deprecated-declarations                  | 23.05 current
OBJECT_TYPE_MACRO  | system | designator order for field               | 15.05 18.06 19.07 21.02 23.05
METHOD_NOARG_MACRO | system | missing initializer for member .ubus_method::mask | 15.05 18.06 19.07 21.02 23.05
METHOD_MACRO       | system | missing initializer for member .ubus_method::mask | 15.05 18.06 19.07 21.02 23.05
LIST_ENTRY         | iso    | .typeof. cannot be used as a function    | 15.05
UCI_ELEMENTS       | iso    | uci.h.*cannot convert .uci_element       | 15.05
BLOBMSG_WALK       | system | invalid conversion from .void\*. to .blob_attr\*. | 15.05
BLOB_WALK          | system | invalid conversion from .void\*. to .blob_attr\*. | 15.05
BLOBMSG_DOUBLE     | system | BLOBMSG_TYPE_DOUBLE. was not declared    | 15.05
BLOB_ATTR_DOUBLE   | system | BLOB_ATTR_DOUBLE. was not declared       | 15.05
GET_DOUBLE         | system | blobmsg_get_double. was not declared     | 15.05
EVERY_GENERATION   | plain  | libubus.h.*unused parameter .ctx         | 15.05
EVERY_GENERATION   | plain  | blob.h.*void \*. used in arithmetic      | 15.05
EVERY_GENERATION   | system | -                                        |
EVERY_GENERATION   | iso    | uci.h.*cannot convert .uci_element       | 15.05
'
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
failed=0
while IFS='|' read -r probe how says rejecting; do
    probe=$(trim "$probe") how=$(trim "$how") says=$(trim "$says")
    [ -n "$probe" ] || continue
    std=-std=gnu++17 inc=(-isystem "$headers")
    case $how in
    iso) std=-std=c++17 ;;
    plain) inc=(-I "$headers") ;;
    esac
    want=compiles
    for r in $rejecting; do [ "$r" = "$gen" ] && want=fails; done
    log=$work/$gen/$probe.$how.log
    if "$cxx" "$std" -Wall -Wextra -Werror "${inc[@]}" -DPROBE_"$probe" -DHOST_GENERATION="$number" -fsyntax-only \
        "$here/generation_probes.cpp" >"$log" 2>&1; then
        got=compiles
    else
        got=fails
    fi
    # A rejection counts only for the reason the generation has.
    if [ "$got" = fails ] && [ "$want" = fails ] && ! grep -Eq -- "$says" "$log"; then
        got="fails for another reason than '$says'"
    fi
    if [ "$got" = "$want" ]; then
        echo "ok - $gen: $probe ($how) $got"
    else
        echo "FAIL: $gen: $probe ($how) $got, expected it $want" >&2
        sed 's/^/    /' "$log" | head -n 20 >&2
        failed=1
    fi
done <<<"$table"
exit "$failed"
