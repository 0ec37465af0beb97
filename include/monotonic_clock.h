// Milliseconds on the monotonic clock, which no change of the wall clock
// moves: what every deadline and budget of the daemon is measured on.
#pragma once

#include <stdint.h>
#include <time.h>

inline int64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
