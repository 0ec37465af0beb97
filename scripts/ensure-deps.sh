# Sourced by the run and test commands: makes sure the Debian packages the
# caller needs are present. As root it installs what is missing; otherwise it
# names the packages, prints the line to run as root, and fails.
#   stationd_ensure_deps [PACKAGE...]
# Without arguments: everything the full build with tests and benchmarks needs.
stationd_ensure_deps() {
    local pkgs="cmake make g++ gcc libcjson-dev libgtest-dev libbenchmark-dev binutils procps"
    [ $# -eq 0 ] || pkgs="$*"
    local missing="" p
    for p in $pkgs; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
            echo "apt-get install failed for:$missing" >&2
            return 1
        }
    else
        echo "Missing packages:$missing" >&2
        echo "Install them by running this line as root:" >&2
        echo "  apt-get update && apt-get install -y$missing" >&2
        return 1
    fi
}
