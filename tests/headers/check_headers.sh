#!/usr/bin/env bash
# check_headers.sh compile|linkage CC CXX WORK_DIR INCLUDE_DIR...
#   compile: every header under the INCLUDE_DIRs, alone in a translation unit, as
#            gnu99 C and, inside extern "C", as C++17.
#   linkage: which names a C++ file gets with C linkage when it includes a
#            header bare: none from the libubox headers, all from libubus.h
#            and uci.h, and the libubox ones too when libubus.h comes first.
# HEADERS_CXX_STD (default c++17) and HEADERS_INCLUDE (default -I; -isystem
# as the project includes them) say how the C++ side is compiled: the oldest
# generation's headers need gnu++17 and pass only as system headers.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 compile|linkage CC CXX WORK_DIR INCLUDE_DIR..." >&2; exit 2; }
mode=$1 cc=$2 cxx=$3 work=$4
shift 4
inc_dirs=("$@")
inc=()
for d in "${inc_dirs[@]}"; do inc+=("${HEADERS_INCLUDE:--I}" "$d"); done
cxx_std=-std=${HEADERS_CXX_STD:-c++17}
mkdir -p -- "$work"
warn=(-Wall -Wextra -Werror)
failed=0

check_compile() {
    local h tu
    while IFS= read -r h; do
        tu=$work/$(echo "$h" | tr '/.' '__')
        printf '#include <%s>\n' "$h" >"$tu.c"
        printf 'extern "C" {\n#include <%s>\n}\n' "$h" >"$tu.cpp"
        if ! "$cc" -std=gnu99 "${warn[@]}" "${inc[@]}" -fsyntax-only "$tu.c"; then
            echo "FAIL: $h does not compile alone as C" >&2
            failed=1
        fi
        if ! "$cxx" "$cxx_std" "${warn[@]}" "${inc[@]}" -fsyntax-only "$tu.cpp"; then
            echo "FAIL: $h does not compile alone inside extern \"C\" as C++ ($cxx_std)" >&2
            failed=1
        fi
        echo "ok - $h"
    done < <(for d in "${inc_dirs[@]}"; do (cd "$d" && find . -name '*.h'); done |
        sed 's|^\./||' | sort -u)
}

# expect_linkage C|C++ FUNCTION HEADER...: includes the headers bare, in that
# order, in a C++ file that calls FUNCTION, and checks the symbol it refers to.
expect_linkage() {
    local want=$1 fn=$2 h obj sym
    shift 2
    local tu=$work/linkage.cpp
    : >"$tu"
    for h in "$@"; do printf '#include <%s>\n' "$h" >>"$tu"; done
    printf 'void *take_address() { return reinterpret_cast<void *>(&%s); }\n' "$fn" >>"$tu"
    obj=$work/linkage.o
    "$cxx" "$cxx_std" "${warn[@]}" "${inc[@]}" -c "$tu" -o "$obj"
    sym=$(nm -u "$obj" | awk '{print $2}' | grep -- "$fn" || true)
    if { [ "$want" = C ] && [ "$sym" != "$fn" ]; } || { [ "$want" = C++ ] && [ "$sym" = "$fn" ]; }; then
        echo "FAIL: $fn after including $* has the wrong linkage (symbol: ${sym:-none}, want $want)" >&2
        failed=1
        return
    fi
    echo "ok - $fn after $*: $want linkage ($sym)"
}

check_linkage() {
    expect_linkage C++ uloop_init libubox/uloop.h
    expect_linkage C++ blob_buf_init libubox/blob.h
    expect_linkage C++ blobmsg_parse libubox/blobmsg.h
    expect_linkage C++ uloop_init libubox/uloop.h libubus.h
    expect_linkage C uloop_init libubus.h libubox/uloop.h
    expect_linkage C blobmsg_parse libubus.h
    expect_linkage C ubus_connect libubus.h
    expect_linkage C uci_alloc_context uci.h
}

case $mode in
compile) check_compile ;;
linkage) check_linkage ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
exit "$failed"
