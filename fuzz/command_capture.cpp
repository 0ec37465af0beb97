#include "command_capture.h"

#include <dlfcn.h>
#include <string.h>

namespace {

const char *capture_prefix;
int (*capture_take)(const char *command);

} // namespace

void command_capture_start(const char *prefix, int (*take)(const char *command)) {
    capture_prefix = prefix;
    capture_take = take;
}

bool is_canonical_addr(const std::string &text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok) {
            return false;
        }
    }
    return true;
}

extern "C" int system(const char *command) {
    if (command != nullptr && capture_take != nullptr &&
        strncmp(command, capture_prefix, strlen(capture_prefix)) == 0) {
        return capture_take(command);
    }
    using system_fn = int (*)(const char *);
    static const auto real_system = reinterpret_cast<system_fn>(dlsym(RTLD_NEXT, "system"));
    return real_system != nullptr ? real_system(command) : -1;
}
