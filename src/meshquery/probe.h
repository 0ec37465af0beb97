#pragma once

#include "mac_addr.h"

// A query's probes share one budget, QUERY_PROBE_BUDGET_MS from
// probe_query_begin: a probe starts only with time left and gets at most
// what is left, and an interface whose probe was killed at its deadline is
// not asked again in that query (what holds it, a process of its own
// session keeping the pipe open, say, holds every probe of it). Each check
// not run counts as not found and is counted (probes_skipped). A probe
// outside a query has a budget of its own.
void probe_query_begin();
void probe_query_end();

// True when the station is listed on one of the node's access-point
// interfaces; the interfaces are asked in a fixed order until one lists it.
bool probe_station(const mac_addr *addr);
