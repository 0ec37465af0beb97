#include "system_override.h"

#include <dlfcn.h>

namespace {
bool commands_cannot_start = false;
}

void set_commands_cannot_start(bool cannot_start) {
    commands_cannot_start = cannot_start;
}

extern "C" int system(const char *command) {
    using system_fn = int (*)(const char *);
    static const auto real_system = reinterpret_cast<system_fn>(dlsym(RTLD_NEXT, "system"));
    if (commands_cannot_start) {
        return -1;
    }
    return real_system(command);
}
