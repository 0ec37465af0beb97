#include "mac_addr.h"

#include <stdio.h>
#include <string.h>

// Bytes past the text are never written, so they stay zero.
static char mac_text_buf[64];
static_assert(MAC_TEXT_LEN + 1 <= sizeof(mac_text_buf), "the text and its terminator fit");

const char *mac_to_text(const mac_addr *addr) {
    if (addr == nullptr) {
        return "NULL";
    }
    static const char digits[] = "0123456789abcdef";
    char *out = mac_text_buf;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            *out++ = ':';
        }
        *out++ = digits[addr->octet[i] >> 4];
        *out++ = digits[addr->octet[i] & 0x0f];
    }
    *out = '\0';
    return mac_text_buf;
}

namespace {

// Value of each byte as a hex digit, -1 for anything else.
struct hex_digit_table {
    int8_t value[256];
    constexpr hex_digit_table() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
        }
        for (int d = 0; d < 10; ++d) {
            value['0' + d] = static_cast<int8_t>(d);
        }
        for (int d = 0; d < 6; ++d) {
            value['a' + d] = static_cast<int8_t>(10 + d);
            value['A' + d] = static_cast<int8_t>(10 + d);
        }
    }
};
constexpr hex_digit_table hex_digits;

int hex_digit(char c) {
    return hex_digits.value[static_cast<unsigned char>(c)];
}

// Six pairs of hex digits with the separator between them (none for the
// plain form) and nothing else before the sixth: the usual shape of an
// address, and one where the scan below reads exactly these digits. Reading
// them directly spares a pass over 512 addresses most of its time.
bool read_hex_pairs(const char *text, char separator, unsigned int field[6]) {
    const ptrdiff_t stride = separator != '\0' ? 3 : 2;
    for (ptrdiff_t i = 0; i < 6; ++i) {
        const char *pair = text + i * stride;
        if (i > 0 && stride == 3 && pair[-1] != separator) {
            return false;
        }
        const int high = hex_digit(pair[0]);
        if (high < 0) {
            return false;
        }
        const int low = hex_digit(pair[1]);
        if (low < 0) {
            return false;
        }
        field[i] = static_cast<unsigned int>(high * 16 + low);
    }
    return true;
}

int scan_fields(const char *text, char separator, unsigned int f[6]) {
    switch (separator) {
    case ':':
        return sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &f[0], &f[1], &f[2], &f[3], &f[4],
                      &f[5]);
    case '-':
        return sscanf(text, "%02x-%02x-%02x-%02x-%02x-%02x", &f[0], &f[1], &f[2], &f[3], &f[4],
                      &f[5]);
    default:
        return sscanf(text, "%02x%02x%02x%02x%02x%02x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    }
}

} // namespace

int mac_from_text(const char *text, mac_addr *out) {
    // A separator anywhere decides the form; only the plain form has a
    // length check, in which a trailing newline counts.
    char separator;
    if (strchr(text, ':') != nullptr) {
        separator = ':';
    } else if (strchr(text, '-') != nullptr) {
        separator = '-';
    } else if (strlen(text) < 12) {
        return -1;
    } else {
        separator = '\0';
    }
    unsigned int field[6] = {0, 0, 0, 0, 0, 0};
    // A text that stops matching before the sixth field is not an address.
    if (!read_hex_pairs(text, separator, field) && scan_fields(text, separator, field) != 6) {
        return -1;
    }
    if ((field[0] | field[1] | field[2] | field[3] | field[4] | field[5]) == 0) {
        return -2;
    }
    for (int i = 0; i < 6; ++i) {
        out->octet[i] = static_cast<uint8_t>(field[i] & 0xffu);
    }
    return 0;
}
