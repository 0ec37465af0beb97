# Stands in for the build system's cmake.mk: it installs every package.
PKG_INSTALL:=1
