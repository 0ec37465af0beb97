# Stands in for the build system's rules.mk: only what the recipe and the
# stand-in package.mk use.
CP:=cp -fpR
INSTALL_DIR:=install -d -m0755
INSTALL_BIN:=install -m0755
INSTALL_DATA:=install -m0644
qstrip=$(strip $(subst ",,$(1)))
