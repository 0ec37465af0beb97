#pragma once

#include "mac_addr.h"

// True when the station is listed on one of the node's access-point
// interfaces; the interfaces are asked in a fixed order until one lists it.
bool probe_station(const mac_addr *addr);
