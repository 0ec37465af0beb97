# Sourced by the run and test commands: makes sure the Debian packages the
# build needs, and those given as arguments, are present. As root it
# installs what is missing; otherwise it names the packages and fails.
stationd_ensure_deps() {
    # Arguments name more packages that the caller needs.
    local pkgs="cmake make g++ gcc libcjson-dev libgtest-dev libbenchmark-dev binutils procps $*"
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
        echo "Install them with: sudo apt-get install -y$missing" >&2
        return 1
    fi
}
