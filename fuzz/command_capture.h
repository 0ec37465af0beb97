// The daemon's outside programs, taken by a harness instead of run: a driver
// tool per input would cost milliseconds, and its effects are what the
// harness checks. A harness links this in place of the daemon's own runner,
// so every command the daemon gives comes here; one that no capture takes
// (another form, or a program where a shell command was expected), or one
// given without a deadline, aborts the run.
#pragma once

#include <string>

// From now on every shell command that starts with prefix goes to take,
// whose return is the command's wait status; prefix must outlive the harness.
// With "" every shell command goes to take, which checks its whole form.
void command_capture_start(const char *prefix, int (*take)(const char *command));

// From now on every program started without a shell goes to take, with its
// file name and argument list; its return is the wait status.
void program_capture_start(int (*take)(const char *file, char *const argv[]));

// The lowercase colon form, the only address text a command may carry.
bool is_canonical_addr(const std::string &text);
