// The record of what this daemon has pushed, kept in PUSHED_STATE_PATH so that
// a restarted daemon can take back what an earlier run pushed and neither
// source holds any more. The record lives on tmpfs, like the driver's list.
//
// The record on disk always holds at least what the driver may hold from this
// daemon: the pass saves it before pushing any add, and again after deletes.
#pragma once

#include <stdint.h>

#include "mac_addr.h"

// What became of one command given to the driver.
enum class push_result {
    made,        // ran to its end, whatever its status
    killed,      // killed at its deadline: the driver may hold the change or not
    not_started, // no process could be made, or the daemon is ending
};

// Hands push_delete each address of the previous run's record that the table
// does not hold, in the record's order: with retry false those not yet tried,
// with retry true those whose delete was killed before. An address whose
// delete was made is forgotten, and so is one the table holds; at the first
// delete that was not made the walk stops, leaving it and the rest to a later
// pass. Returns whether every delete it started was made.
bool pushed_state_retire(bool retry, push_result (*push_delete)(const mac_addr *addr));

// Rewrites the record: the table in creation order, then the previous run's
// addresses not yet retired and not in the table. A fresh file in the same
// directory, renamed over the old one, so a reader never sees half a record
// and a failed save leaves the old one whole. Returns whether it was saved.
bool pushed_state_save();

// The previous run's addresses not yet retired, some of which the table may
// hold as well; the count is 0 once passes that read the configuration have
// retired them all.
int pushed_state_unretired(const mac_addr **addrs);

// The table has changed since the last save: the record must be saved again.
void pushed_state_changed();
// Whether the record may differ from what pushed_state_save would write now:
// a change since the last save that worked (a failed one changes nothing).
bool pushed_state_dirty();

// Saves that failed since start-up.
uint32_t pushed_state_save_failures();
// Whether the record holds every address the driver may hold from this
// daemon: no change waits for a save that has not yet worked.
bool pushed_state_saved();

// Whether addresses of the previous run's record still wait for a pass that
// reads the configuration to retire them.
bool pushed_state_retire_pending();
