// Attribute runs assembled from big-endian words, so that lengths and
// padding stay visible in a test's table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using bytes = std::vector<uint8_t>;

inline bytes words(std::initializer_list<uint32_t> ws) {
    bytes out;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}
