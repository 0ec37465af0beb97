// A read that blocks for good (a FIFO opened without O_NONBLOCK, say) would
// hang the test: the alarm ends it instead.
#pragma once

#include <unistd.h>

struct hang_guard {
    hang_guard() { alarm(20); }
    ~hang_guard() { alarm(0); }
    hang_guard(const hang_guard &) = delete;
    hang_guard &operator=(const hang_guard &) = delete;
};
