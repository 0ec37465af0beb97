// Station addresses and their text forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Byte 0 is the first pair of hex digits in the text; compared byte for byte.
struct mac_addr {
    uint8_t octet[6];
};
static_assert(sizeof(mac_addr) == 6, "mac_addr must be exactly six bytes");

// Length of the lowercase colon form, the only text of an address that goes
// into a command or a stored record.
constexpr size_t MAC_TEXT_LEN = 17;

// Lowercase colon form (MAC_TEXT_LEN characters) in a buffer shared by every
// caller: the text is valid until the next call. A null address gives "NULL".
const char *mac_to_text(const mac_addr *addr);

// Accepts colon, hyphen or plain (12 hex digits) form; whatever follows the
// sixth field is ignored. Returns 0, -1 (not an address) or -2 (all zeros);
// out is written only on success.
int mac_from_text(const char *text, mac_addr *out);
