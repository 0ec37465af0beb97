// The configured black list, kept from the last load of macfilter.
#include "configured_list.h"

#include <string.h>

#include "config_watch.h"
#include "stationd_defs.h"
#include "uci_api.h"

namespace {

// The addresses parsed at the last load, in list order. A longer list is not
// kept: it is loaded, and walked from libuci's records, every pass.
mac_addr kept[CONFIGURED_LIST_KEPT_MAX];
int kept_count;
bool kept_valid;
// The package stays loaded from refresh to release when its list is too long
// to keep.
uci_option *loaded_list;
bool package_loaded;
package_watch watch;
unsigned long loads;

template <class Visit> void walk_records(uci_option *option, Visit visit) {
    if (option == nullptr) {
        return;
    }
    uci_element *element;
    uci_foreach_element(&option->v.list, element) {
        mac_addr addr;
        memset(&addr, 0, sizeof(addr));
        if (mac_from_text(element->name, &addr) == 0) {
            visit(&addr);
        }
    }
}

// Loads the package and keeps its list when it fits. The package stays
// loaded when it does not, or when a list is walked from its records.
bool load() {
    ++loads;
    if (uci_api_init() != 0) {
        return false;
    }
    uci_package *package = nullptr;
    if (uci_api_load_package("macfilter", &package) != 0) {
        uci_api_deinit();
        return false;
    }
    uci_section *section = nullptr;
    uci_option *option = nullptr;
    if (uci_api_lookup_section(package, "black", &section) == 0) {
        uci_api_lookup_list(section, "mac", &option);
    }
    int count = 0;
    walk_records(option, [&count](const mac_addr *addr) {
        if (count < CONFIGURED_LIST_KEPT_MAX) {
            kept[count] = *addr;
        }
        ++count;
    });
    if (count <= CONFIGURED_LIST_KEPT_MAX) {
        kept_count = count;
        kept_valid = true;
        uci_api_deinit();
        return true;
    }
    loaded_list = option;
    package_loaded = true;
    return true;
}

} // namespace

configured_list_state configured_list_refresh() {
    const package_check_result check = package_watch_check(&watch, "macfilter");
    if (check == PACKAGE_UNCHANGED && kept_valid) {
        return CONFIGURED_LIST_UNCHANGED;
    }
    kept_valid = false;
    if (check == PACKAGE_HOLDS_NUL || check == PACKAGE_NOT_COPIED) {
        return CONFIGURED_LIST_UNAVAILABLE;
    }
    if (!load()) {
        // A later pass tries again, whatever the files look like then.
        package_watch_forget(&watch);
        return CONFIGURED_LIST_UNAVAILABLE;
    }
    return CONFIGURED_LIST_LOADED;
}

void configured_list_visit(void (*visit)(const mac_addr *)) {
    if (package_loaded) {
        walk_records(loaded_list, visit);
        return;
    }
    for (int i = 0; i < kept_count; ++i) {
        visit(&kept[i]);
    }
}

void configured_list_release() {
    if (package_loaded) {
        uci_api_deinit();
        package_loaded = false;
        loaded_list = nullptr;
    }
}

void configured_list_forget() {
    kept_valid = false;
    package_watch_forget(&watch);
}

unsigned long configured_list_loads() {
    return loads;
}
