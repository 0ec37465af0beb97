// What the "wsplcd_forward" harnesses share: a working directory in which
// the query path runs to the end without starting any outside program, a
// simulated driver, and a check of everything the daemon did for an event
// against what the event asks for.
//
// The local mesh id is "mesh1" (./etc/config/wireless). Every shell command
// the daemon gives is taken here; one that is not a probe of the fixed form
// aborts at once. A probe "runs" by writing what the simulated driver
// answers for that interface and station into the probe's result file. The
// bus client is never started; its arguments are kept instead.
#pragma once

#include "platform.h"

#include <string>

// Mesh id that inputs must carry to get past the mesh id check.
#define FUZZ_MESH_ID "mesh1"

// Interfaces in the order the daemon asks them: ath00, ath10, ath02.
constexpr int FUZZ_PROBE_INTERFACES = 3;

// What the driver tool and grep leave in the result file of interface index
// (0..2) for the station addr (lowercase colon form).
using driver_answer_fn = std::string (*)(int interface_index, const std::string &addr);

// The default driver: the low three bits of the station's last octet say
// where it is associated (bit 0 ath00, bit 1 ath10, bit 2 ath02; none: not
// associated anywhere), so that the query's own addresses choose every path.
std::string driver_answer_from_address(int interface_index, const std::string &addr);

// Creates ./etc/config/wireless and ./tmp in the working directory and takes
// every command. Exits the process when the files cannot be written.
void forward_sandbox_init();

// Replaces the simulated driver (the default is driver_answer_from_address).
void forward_sandbox_set_driver(driver_answer_fn answer);

// Delivers msg (a DATA attribute holding a run of blobmsg attributes) as a
// "wsplcd_forward" event, then the same event again, after a query with a
// sequence number no input is expected to use has been taken (so every input
// meets the same state). Aborts unless for each delivery the probes, the
// reply and the status counters are exactly what the event asks for: no
// answer for another mesh or a repeated seq (the second delivery is always
// one), each listed address probed on the interfaces in order up to the
// first that lists it, and the found ones, in the order of the lines and
// once per line, in a reply addressed to the sender.
void forward_sandbox_run(blob_attr *msg);
