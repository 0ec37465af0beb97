# Stands in for the build system's package.mk, as far as the recipe's test
# needs it: the default preparation (unpack, ./src, patches/ applied in
# order), the package's fields, and its install rule run into IPKG_DIR.
PKG_BUILD_DIR ?= $(BUILD_DIR)/$(PKG_NAME)-$(PKG_VERSION)
PKG_INSTALL_DIR ?= $(PKG_BUILD_DIR)/ipkg-install
PKG_UNPACK ?= true

define Build/Patch/Default
	for patch in $(sort $(wildcard ./patches/*.patch)); do patch -d $(PKG_BUILD_DIR) -p1 -s <"$$patch" || exit 1; done
endef
Build/Patch:=$(Build/Patch/Default)
define Build/Prepare/Default
	$(PKG_UNPACK)
	[ ! -d ./src/ ] || $(CP) ./src/. $(PKG_BUILD_DIR)
	$(Build/Patch)
endef
Build/Prepare=$(call Build/Prepare/Default,)

define BuildPackage
  MAINTAINER:=$(PKG_MAINTAINER)
  $(Package/$(1))
  PACKAGE_NAME:=$(1)
endef

prepare:
	mkdir -p $(PKG_BUILD_DIR)
	$(Build/Prepare)

install-ipkg:
	$(call Package/$(PACKAGE_NAME)/install,$(IPKG_DIR))

print-%:
	@echo '$($*)'
