// The record of what this daemon has pushed, kept in PUSHED_STATE_PATH so that
// a restarted daemon can take back what an earlier run pushed and neither
// source holds any more. The record lives on tmpfs, like the driver's list.
//
// The record on disk always holds at least what the driver may hold from this
// daemon: the pass saves it before pushing any add, and again after deletes.
#pragma once

#include "mac_addr.h"

// Hands push_delete each address of the previous run's record that the table
// does not hold, in the record's order, and then forgets the record. Called
// at the end of every pass that read the configuration; after the first such pass there is nothing
// left to hand out.
void pushed_state_retire(void (*push_delete)(const mac_addr *addr));

// Rewrites the record: the table in creation order, then the previous run's
// addresses not yet retired and not in the table. A fresh file in the same
// directory, renamed over the old one, so a reader never sees half a record
// and a failed save leaves the old one whole. Returns whether it was saved.
bool pushed_state_save();

// The previous run's addresses not yet retired, some of which the table may
// hold as well; the count is 0 once the first pass that read the
// configuration has retired them.
int pushed_state_unretired(const mac_addr **addrs);

// The table has changed since the last save: the record must be saved again.
void pushed_state_changed();
// Whether the record may differ from what pushed_state_save would write now:
// a change since the last save that worked (a failed one changes nothing).
bool pushed_state_dirty();
// Whether addresses of the previous run's record still wait for a pass that
// reads the configuration to retire them.
bool pushed_state_retire_pending();
