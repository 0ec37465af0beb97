# Sourced by the run and test commands: makes sure the Debian packages the
# caller needs are present. As root it installs what is missing; otherwise it
# names the packages, prints the lines to run as root, and fails.

# stationd_install_missing [--need-armhf] PACKAGE...: installs those of the
# packages that are not installed; --need-armhf first adds the armhf
# architecture to dpkg unless it is there already.
stationd_install_missing() {
    local add_armhf=0 missing="" p
    if [ "${1:-}" = --need-armhf ]; then
        shift
        dpkg --print-foreign-architectures | grep -qx armhf || add_armhf=1
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        { [ "$add_armhf" = 0 ] || dpkg --add-architecture armhf; } &&
            apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
            echo "apt-get install failed for:$missing" >&2
            return 1
        }
    else
        echo "Missing packages:$missing" >&2
        echo "Install them by running this as root:" >&2
        [ "$add_armhf" = 0 ] || echo "  dpkg --add-architecture armhf" >&2
        echo "  apt-get update && apt-get install -y$missing" >&2
        return 1
    fi
}

#   stationd_ensure_deps [PACKAGE...]
# Without arguments: everything the full build with tests and benchmarks needs.
stationd_ensure_deps() {
    if [ $# -eq 0 ]; then
        set -- cmake make g++ gcc libcjson-dev libgtest-dev libbenchmark-dev binutils procps clang-format patch \
            python3 clang busybox
    fi
    stationd_install_missing "$@"
}

# The 32-bit ARM cross build and its run under user-mode emulation: the cross
# compiler, qemu-arm, and cJSON built for armhf (Debian multiarch).
stationd_ensure_cross_deps() {
    stationd_install_missing --need-armhf g++-arm-linux-gnueabihf qemu-user libcjson-dev:armhf
}

# clang and its libFuzzer runtime for the fuzzing run.
stationd_ensure_fuzz_deps() {
    stationd_install_missing clang libclang-rt-14-dev
}

# The simulated mesh's network as root: partitions (nftables) and slow links
# (a user-space hub and delay line).
stationd_ensure_mesh_deps() {
    stationd_install_missing iproute2 nftables vde-switch vde-wirefilter
}
