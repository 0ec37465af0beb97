// What the two "wsplcd_forward" harnesses share: a working directory in which
// the query path runs to the end without starting any outside program, and a
// check of what the daemon would have run.
//
// The local mesh id is "mesh1" (./etc/config/wireless). Every station probed
// is reported present on the first interface, so each parsed address reaches
// the reply composer; the bus client is never started, its arguments are
// kept instead.
#pragma once

#include "platform.h"

// Mesh id that inputs must carry to get past the mesh id check.
#define FUZZ_MESH_ID "mesh1"

// Creates ./etc/config/wireless and ./tmp in the working directory. Exits the
// process when they cannot be written.
void forward_sandbox_init();

// Takes a query with a sequence number no input is expected to use, so that
// every input meets the same last sequence number whatever ran before it.
// Forgets the commands seen so far.
void forward_sandbox_reset_seq();

// Delivers msg (a DATA attribute holding a run of blobmsg attributes) as a
// "wsplcd_forward" event.
void forward_sandbox_deliver(blob_attr *msg);

// Aborts unless everything run since the reset is what the daemon may run
// for a query from sender: probe commands of a fixed text around a
// canonical address, at most one bus client call whose document reads back
// as three levels addressed to the sender and lists only probed stations.
// sender is nullptr when the event names none.
void forward_sandbox_check(const char *sender);
