// The configured black list (macfilter's black.mac), loaded again only when
// the files that a load reads may have changed since the last load.
#pragma once

#include "mac_addr.h"

enum configured_list_state {
    // The configuration layer did not start, the package did not load, or a
    // file it would read holds a NUL byte.
    CONFIGURED_LIST_UNAVAILABLE,
    // The list kept from the last refresh, whose files have not changed since.
    CONFIGURED_LIST_UNCHANGED,
    // Loaded by this refresh.
    CONFIGURED_LIST_LOADED,
};

// Makes the list of the configuration as it is now available to
// configured_list_visit. A refresh that did not return
// CONFIGURED_LIST_UNAVAILABLE is ended by configured_list_release before the
// next.
configured_list_state configured_list_refresh();

// Calls visit for every address of the list, in list order; text that is not
// an address is left out.
void configured_list_visit(void (*visit)(const mac_addr *));

void configured_list_release();

struct configured_list_guard {
    ~configured_list_guard() { configured_list_release(); }
};

// The next refresh loads the package whatever its files look like.
void configured_list_forget();

// Loads of the package tried since start.
unsigned long configured_list_loads();
