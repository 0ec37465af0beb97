// Outside programs the daemon starts and waits for: the driver script, the
// probe pipelines and the bus client. They all go through here, so that every
// wait follows the same rules and a harness can take the commands instead.
#pragma once

// Returned instead of a wait status when no process could be made, or, once
// SIGINT or SIGTERM has told the daemon to end, instead of starting one.
constexpr int COMMAND_NOT_STARTED = -1;
// Returned instead of a wait status when the deadline passed first, or SIGINT
// or SIGTERM arrived first; the command's process group has been killed.
constexpr int COMMAND_TIMED_OUT = -2;

// Runs text through the shell ("/bin/sh -c text") and waits for it, at most
// deadline_ms. Returns the wait status, or one of the two values above.
int run_shell_command(const char *text, int deadline_ms);

// Starts file, found through PATH, with argv (no shell) and waits for it, at
// most deadline_ms. Returns the wait status, or one of the two values above.
int run_program(const char *file, char *const argv[], int deadline_ms);
