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

// Adds and deletes the latest pass left for the next one (it stopped after a
// command was killed, or its time for pushes was spent); 0 when it pushed
// everything that was due.
int64_t blackmac_pushes_left();

// Runs the pass at once when its timer is already due, so that a burst of
// queries, each handled to the end before the loop looks at its timers again,
// holds the pass up by one query at most.
void blackmac_sync_if_overdue();

// Has the pass run as soon as the loop is back, as procd's reload trigger
// asks after a change of the configuration; the pass then re-arms the 2 s
// timer as always.
void blackmac_sync_soon();

// The next pass reconciles whole, whatever its sources look like: for tests
// that change the table behind the pass, and for comparing with a pass that
// always reconciles.
void blackmac_sync_forget();
// Passes that reconciled the table with the sources; the others found both
// sources as the last complete pass had left them.
unsigned long blackmac_sync_reconciles();

// Reads the previous run's record of pushed addresses; start-up calls it once.
void pushed_state_load();
