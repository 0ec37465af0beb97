// Fuzz input as a C string.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Exactly the input and a terminator, in a block of its own so that ASan
// sees any read past it; the caller frees it. nullptr when out of memory.
inline char *terminated_copy(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) {
        return nullptr;
    }
    if (size > 0) {
        memcpy(text, data, size);
    }
    text[size] = '\0';
    return text;
}
