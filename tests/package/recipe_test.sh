#!/bin/sh
# The package recipe read by make against stand-ins of the build system's
# rules.mk, package.mk and cmake.mk (recipe-stub/): its fields, the bus
# socket option as menuconfig sets it, the default preparation with a
# patch from patches/ applied, and what it installs.
# Usage: recipe_test.sh SOURCE_DIR
set -eu
src=$1
pkg=$src/openwrt/stationd
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check() {
    what=$1
    shift
    if "$@"; then echo "ok - $what"; else fail "$what"; fi
}
not() { ! "$@"; }

# A copy of the package directory away from the tree, as a feed or SDK may
# hold it, with the tree named on the make line.
cp -R "$pkg" "$work/stationd"
recipe() {
    make -s -C "$work/stationd" TOPDIR="$here/recipe-stub" INCLUDE_DIR="$here/recipe-stub" \
        BUILD_DIR="$work/build" STATIOND_SRC_DIR="$src" "$@"
}
# value VARIABLE [MAKE ARGUMENT...]: the variable as the recipe sets it.
value() {
    name=$1
    shift
    recipe "$@" "print-$name" 2>&1
}

# The version moves with the sources: the project's version (the one the
# sources state), then the source revision, the tree's or the published
# commit's; without either, the project's version alone.
project_version=$(sed -n 's/^project(stationd VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
check "the recipe's version $(value STATIOND_VERSION) is the sources' $project_version" \
    [ "$(value STATIOND_VERSION)" = "$project_version" ]
if revision=$(git -C "$src" rev-parse --short=8 HEAD 2>/dev/null); then
    check "from a checkout: version $(value PKG_VERSION)" [ "$(value PKG_VERSION)" = "$project_version~$revision" ]
fi
mkdir -p "$work/no-git"
cp -R "$src/CMakeLists.txt" "$work/no-git/"
check "from a tree that is no checkout: version $(value PKG_VERSION STATIOND_SRC_DIR="$work/no-git")" \
    [ "$(value PKG_VERSION STATIOND_SRC_DIR="$work/no-git")" = "$project_version" ]
commit=0123456789abcdef0123456789abcdef01234567
published() { value "$1" STATIOND_SOURCE_VERSION=$commit; }
check "published: fetched with git at the commit" \
    [ "$(published PKG_SOURCE_PROTO) $(published PKG_SOURCE_VERSION)" = "git $commit" ]
check "published: version $(published PKG_VERSION)" [ "$(published PKG_VERSION)" = "$project_version~01234567" ]
unpack=$(published PKG_UNPACK)
check "published: the build system's own unpacking, not the tree's copy: $unpack" \
    [ "${unpack#*"$src"}" = "$unpack" ]
check "from the tree: no git source" [ -z "$(value PKG_SOURCE_PROTO)$(value PKG_SOURCE_VERSION)" ]

maintainer=$(value PKG_MAINTAINER)
check "maintainer: $maintainer" [ -n "$maintainer" ]
url=$(value URL)
check "URL: $url" [ -n "$url" ]
depends=$(value DEPENDS)
for dep in +libubox +libubus +libuci +cJSON +ubus; do
    case " $depends " in
    *" $dep "*) echo "ok - depends on $dep" ;;
    *) fail "DEPENDS lacks $dep: $depends" ;;
    esac
done
# cmake.mk installs every package; the recipe does not say it again.
check "no PKG_INSTALL of its own" [ -z "$(grep -n '^PKG_INSTALL' "$pkg/Makefile" || true)" ]

# The socket: a menuconfig symbol that reconfigures when it changes, whose
# default is the daemon's own, and that reaches cmake.
check "PKG_CONFIG_DEPENDS lists the socket option" \
    [ "$(value PKG_CONFIG_DEPENDS)" = CONFIG_STATIOND_UBUS_SOCKET ]
check "Config.in declares it" grep -q -x 'config STATIOND_UBUS_SOCKET' "$pkg/Config.in"
default=$(sed -n 's/^[[:space:]]*default "\(.*\)"$/\1/p' "$pkg/Config.in")
cmake_default=$(sed -n 's/^set(STATIOND_UBUS_SOCKET "\([^"]*\)".*/\1/p' "$src/CMakeLists.txt")
check "its default $default is the daemon's $cmake_default" [ "$default" = "$cmake_default" ]
for path in /var/run/ubus.sock /var/run/ubus/ubus.sock; do
    check "its help names $path" grep -q -F " $path" "$pkg/Config.in"
done
# .config holds the string in quotes; empty leaves the platform's default.
for path in /var/run/ubus/ubus.sock ""; do
    options=$(value CMAKE_OPTIONS "CONFIG_STATIOND_UBUS_SOCKET=\"$path\"")
    case " $options " in
    *" -DSTATIOND_UBUS_SOCKET=$path "*) echo "ok - the option \"$path\" reaches cmake" ;;
    *) fail "CMAKE_OPTIONS with \"$path\": $options" ;;
    esac
done

# The default preparation: the daemon's sources and nothing else, then the
# package's patches.
mkdir -p "$work/stationd/patches" "$work/a" "$work/b"
cp "$src/LICENSE" "$work/a/LICENSE"
{ echo patched; cat "$src/LICENSE"; } >"$work/b/LICENSE"
(cd "$work" && diff -u a/LICENSE b/LICENSE >stationd/patches/001-mark.patch) || true
if recipe prepare >"$work/prepare.log" 2>&1; then
    built=$work/build/stationd-$(value PKG_VERSION)
    check "prepared: the daemon's sources, no tests, stand-ins or simulation" \
        [ "$(cd "$built" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')" = "./CMakeLists.txt ./LICENSE ./cmake ./include ./src " ]
    check "patches/ applied" cmp -s "$work/b/LICENSE" "$built/LICENSE"
else
    cat "$work/prepare.log" >&2
    fail "make prepare failed"
    built=$work/build/none
fi

# What the package installs, from a build's install tree.
mkdir -p "$built/ipkg-install/usr/sbin"
printf '#!/bin/sh\n' >"$built/ipkg-install/usr/sbin/stationd"
if recipe install-ipkg IPKG_DIR="$work/ipkg" >"$work/install.log" 2>&1; then
    check "installs the daemon, the init script and the hotplug hook" \
        [ "$(cd "$work/ipkg" && find . ! -type d | sort | tr '\n' ' ')" = \
        "./etc/hotplug.d/net/90-stationd ./etc/init.d/stationd ./usr/sbin/stationd " ]
    check "the init script is executable" [ -x "$work/ipkg/etc/init.d/stationd" ]
    check "the hotplug hook is the shipped one" cmp -s "$pkg/files/stationd.hotplug" \
        "$work/ipkg/etc/hotplug.d/net/90-stationd"
    # The feed CI's check of what was installed, here on the install tree,
    # with a program in the daemon's place, then with a script there.
    cp "$(command -v cat)" "$work/ipkg/usr/sbin/stationd"
    check "test.sh passes on what the package installs" \
        env IPKG_INSTROOT="$work/ipkg" sh "$pkg/test.sh" stationd "$(value PKG_VERSION)" >/dev/null
    printf '#!/bin/sh\n' >"$work/ipkg/usr/sbin/stationd"
    check "test.sh fails on a daemon that is no program" \
        not env IPKG_INSTROOT="$work/ipkg" sh "$pkg/test.sh" stationd "$(value PKG_VERSION)" >/dev/null 2>&1
else
    cat "$work/install.log" >&2
    fail "make install-ipkg failed"
fi

[ "$failures" -eq 0 ]
