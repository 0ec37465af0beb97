// MAC address text from outside (configuration values, blacklist lines, query
// content): the input, terminated, is parsed as an address. An address that
// parses must survive its way out to text and back unchanged.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mac_addr.h"
#include "terminated_copy.h"

namespace {

[[noreturn]] void broken(const char *what, const char *text) {
    fprintf(stderr, "mac text: %s: \"%s\"\n", what, text);
    abort();
}

constexpr uint8_t UNTOUCHED = 0xa5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = terminated_copy(data, size);
    if (text == nullptr) {
        return 0;
    }

    mac_addr addr;
    memset(&addr, UNTOUCHED, sizeof(addr));
    const int result = mac_from_text(text, &addr);
    if (result != 0) {
        if (result != -1 && result != -2) {
            broken("unexpected result", text);
        }
        for (uint8_t octet : addr.octet) {
            if (octet != UNTOUCHED) {
                broken("address written on failure", text);
            }
        }
        free(text);
        return 0;
    }

    bool all_zero = true;
    for (uint8_t octet : addr.octet) {
        all_zero = all_zero && octet == 0;
    }
    if (all_zero) {
        broken("all-zero address accepted", text);
    }
    const char *canonical = mac_to_text(&addr);
    if (strlen(canonical) != 17) {
        broken("canonical text is not 17 characters", text);
    }
    mac_addr again;
    if (mac_from_text(canonical, &again) != 0 || memcmp(&again, &addr, sizeof(addr)) != 0) {
        broken("canonical text does not read back", text);
    }
    free(text);
    return 0;
}
