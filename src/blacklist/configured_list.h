// The configured black list (macfilter's black.mac), loaded again only when
// the files that a load reads may have changed since the last load.
#pragma once

#include "mac_addr.h"

// Makes the list of the configuration as it is now available to
// configured_list_visit. False when the configuration cannot be had: the
// configuration layer did not start, the package did not load, or a file it
// would read holds a NUL byte. A refresh that returned true is ended by
// configured_list_release before the next.
bool configured_list_refresh();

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
