// Pushed-address table: the addresses this daemon has put on the driver's
// blacklist, hashed into BLACKMAC_BUCKETS chains and also kept on one list in
// creation order.
#pragma once

#include "platform.h"
#include <stdint.h>

#include "blacklist.h"
#include "mac_addr.h"

struct blackmac_entry {
    mac_addr addr;
    // 0 once a source has confirmed the address in the current pass.
    uint8_t stale;
    list_head bucket_node;
    list_head all_node;
};

// Every entry, oldest first.
extern list_head blackmac_all;

unsigned int blackmac_hash(const mac_addr *addr);
blackmac_entry *blackmac_find(const mac_addr *addr);
// Does not look for an existing entry of the same address: callers find first.
blackmac_entry *blackmac_add(const mac_addr *addr);
// Unlinks and frees entry; copy what is still needed from it before the call.
void blackmac_remove(blackmac_entry *entry);
