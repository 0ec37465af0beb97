// The blacklist job as seen from start-up.
#pragma once

#include "platform.h"

#include "mac_addr.h"
#include "stationd_defs.h"

// Addresses read from the blacklist file in the latest pass that opened it.
// Exported under its plain name.
extern "C" mac_addr dynamic_blackmac[BLACKMAC_FILE_SLOTS];

// Chains of the pushed-address table; start-up makes every head empty before
// the first pass.
extern list_head blackmac_buckets[BLACKMAC_BUCKETS];

// Armed by start-up, re-armed by each pass as its last step.
extern uloop_timeout sync_timer;

// One reconciliation pass (the timer callback); the argument is not used.
void blackmac_sync(uloop_timeout *timer);
