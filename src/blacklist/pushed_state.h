// The record of what this daemon has pushed, kept in PUSHED_STATE_PATH so that
// a restarted daemon can take back what an earlier run pushed and neither
// source holds any more. The record lives on tmpfs, like the driver's list.
#pragma once

#include "mac_addr.h"

// Hands push_delete each address of the previous run's record that the table
// does not hold, in the record's order, and then forgets the record. Called
// at the end of every pass that read the configuration; after the first such
// pass there is nothing left to hand out.
void pushed_state_retire(void (*push_delete)(const mac_addr *addr));

// Rewrites the record from the table: a fresh file in the same directory,
// renamed over the old one, so a reader never sees half a record.
void pushed_state_save();
