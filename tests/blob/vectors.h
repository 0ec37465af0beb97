// Captured bus messages from tests/fixtures/ubus-vectors.json, and helpers to
// frame and compare messages built with blob_buf.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct wire_vector {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string cli_argument; // empty when the capture has none
};

// All vectors of the fixture, loaded once.
const std::vector<wire_vector> &wire_vectors();
const wire_vector &wire_vector_named(const std::string &name);

constexpr size_t kMsgHeader = 8;

// The 8-byte message header (version 0, type, seq, peer) followed by the
// container that buf holds.
std::vector<uint8_t> frame_message(uint8_t type, uint16_t seq, uint32_t peer,
                                   const struct blob_buf &buf);

// The message container of a captured message.
inline struct blob_attr *message_container(const wire_vector &v) {
    if (v.bytes.size() < kMsgHeader + sizeof(struct blob_attr))
        return nullptr;
    return reinterpret_cast<struct blob_attr *>(const_cast<uint8_t *>(v.bytes.data()) + kMsgHeader);
}

std::string hex(const std::vector<uint8_t> &bytes);
