// The test binary provides the C library's system() itself so that a test can
// make every command fail to start, as when the process table is full.
#pragma once

void set_commands_cannot_start(bool cannot_start);
