// Bus messages as bytes, for the harnesses that play one end of a bus
// connection: building the few a harness needs, and checking that a stream
// of them is well framed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace bus_bytes {

inline std::string be32(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return std::string(b, 4);
}

inline uint32_t get_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A message attribute (not a named value): header, payload, padding.
inline std::string attr(uint32_t id, const std::string &payload) {
    std::string a = be32(id << 24 | static_cast<uint32_t>(4 + payload.size())) + payload;
    a.append((4 - a.size() % 4) % 4, '\0');
    return a;
}

inline std::string u32(uint32_t id, uint32_t v) {
    return attr(id, be32(v));
}

inline void put_msg(std::vector<uint8_t> &out, uint8_t type, uint16_t seq, uint32_t peer,
                    const std::string &attrs) {
    std::string m;
    m += '\0';
    m += static_cast<char>(type);
    m += static_cast<char>(seq >> 8);
    m += static_cast<char>(seq);
    m += be32(peer);
    m += be32(static_cast<uint32_t>(4 + attrs.size()));
    m += attrs;
    out.insert(out.end(), m.begin(), m.end());
}

// Every message: version 0, a known type, a container length the stream
// holds, and the stream ends at a message boundary. With check_attrs, the
// container must also hold whole attributes (what a relay copies verbatim
// need not).
inline bool well_framed(const std::vector<uint8_t> &stream, bool check_attrs) {
    constexpr uint8_t type_limit = 12; // message types the bus knows
    size_t pos = 0;
    while (pos < stream.size()) {
        if (stream.size() - pos < 12) {
            return false;
        }
        const uint8_t *m = stream.data() + pos;
        const size_t len = get_be32(m + 8) & 0xffffff;
        if (m[0] != 0 || m[1] >= type_limit || len < 4 || stream.size() - pos - 8 < len) {
            return false;
        }
        size_t at = 12;
        while (check_attrs && at < 8 + len) {
            if (8 + len - at < 4) {
                return false;
            }
            const size_t alen = get_be32(m + at) & 0xffffff;
            if (alen < 4 || alen > 8 + len - at) {
                return false;
            }
            at += (alen + 3) & ~size_t{3};
        }
        pos += 8 + len;
    }
    return true;
}

} // namespace bus_bytes
