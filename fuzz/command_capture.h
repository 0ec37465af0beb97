// Shell commands the daemon gives, taken by a harness instead of run: a
// driver tool per input would cost milliseconds, and its effects are what the
// harness checks. Commands of any other form are libFuzzer's own (fork mode,
// merging, minimising) and run as usual.
#pragma once

#include <string>

// From now on every command that starts with prefix goes to take, whose
// return is the command's status; prefix must outlive the harness.
void command_capture_start(const char *prefix, int (*take)(const char *command));

// The lowercase colon form, the only address text a command may carry.
bool is_canonical_addr(const std::string &text);
