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
    // What the driver has been given for the address (blackmac_push).
    uint8_t push;
    list_head bucket_node;
    list_head all_node;
};

enum blackmac_push : uint8_t {
    // Its add was made (the script ran to its end, whatever its status).
    PUSH_MADE,
    // Not yet given to the driver: a new entry, or one a pass stopped before.
    PUSH_DUE,
    // Its latest add or delete was killed at its deadline: the driver may
    // hold it or not. Pushed again after the others, so that an address whose
    // command keeps hanging holds none of them back.
    PUSH_RETRY,
};

// Every entry, oldest first.
extern list_head blackmac_all;

unsigned int blackmac_hash(const mac_addr *addr);
blackmac_entry *blackmac_find(const mac_addr *addr);
// Does not look for an existing entry of the same address: callers find first.
// The entry starts as PUSH_MADE.
blackmac_entry *blackmac_add(const mac_addr *addr);
// Unlinks and frees entry; copy what is still needed from it before the call.
void blackmac_remove(blackmac_entry *entry);
