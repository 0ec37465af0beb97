// Configuration access layer on libuci.
#include "uci_api.h"

#include <string.h>

#include "config_watch.h"
#include "stationd_defs.h"

namespace {

// Longest "package.section.option" path taken by uci_api_get_option_lonely.
constexpr size_t OPTION_PATH_MAX = 128;

uci_context *api_ctx;

// The files of the package last read by uci_api_get_option_lonely (every
// query reads the mesh id), checked for NUL bytes only when they may have
// changed.
constexpr size_t PACKAGE_NAME_MAX = 64;
char lonely_package[PACKAGE_NAME_MAX];
package_watch lonely_watch;

// A path naming its package as a file ("/..." or "./...") is not checked.
bool lonely_package_holds_nul(const char *path) {
    const size_t len = strcspn(path, "./");
    if (len == 0 || len >= PACKAGE_NAME_MAX || path[len] == '/') {
        return false;
    }
    if (strncmp(lonely_package, path, len) != 0 || lonely_package[len] != '\0') {
        memcpy(lonely_package, path, len);
        lonely_package[len] = '\0';
        package_watch_forget(&lonely_watch);
    }
    return package_watch_check(&lonely_watch, lonely_package) == PACKAGE_HOLDS_NUL;
}

uci_context *open_context() {
    uci_context *ctx = uci_alloc_context();
    if (ctx == nullptr) {
        return nullptr;
    }
    if constexpr (STATIOND_ROOT_LEN > 0) {
        if (uci_set_confdir(ctx, UCI_CONFDIR_PATH) != UCI_OK ||
            uci_set_savedir(ctx, UCI_SAVEDIR_PATH) != UCI_OK) {
            uci_free_context(ctx);
            return nullptr;
        }
    }
    return ctx;
}

struct context_guard {
    uci_context *ctx;
    ~context_guard() {
        if (ctx != nullptr) {
            uci_free_context(ctx);
        }
    }
};

} // namespace

int uci_api_init(void) {
    uci_api_deinit();
    api_ctx = open_context();
    return api_ctx != nullptr ? 0 : -1;
}

int uci_api_load_package(const char *name, uci_package **package) {
    if (api_ctx == nullptr || name == nullptr || package == nullptr) {
        return -1;
    }
    uci_package *loaded = nullptr;
    if (uci_load(api_ctx, name, &loaded) != UCI_OK || loaded == nullptr) {
        return -1;
    }
    *package = loaded;
    return 0;
}

int uci_api_lookup_section(uci_package *package, const char *name, uci_section **section) {
    if (api_ctx == nullptr || package == nullptr || name == nullptr || section == nullptr) {
        return -1;
    }
    uci_section *found = uci_lookup_section(api_ctx, package, name);
    if (found == nullptr) {
        return -1;
    }
    *section = found;
    return 0;
}

int uci_api_lookup_list(uci_section *section, const char *name, uci_option **option) {
    if (api_ctx == nullptr || section == nullptr || name == nullptr || option == nullptr) {
        return -1;
    }
    uci_option *found = uci_lookup_option(api_ctx, section, name);
    if (found == nullptr || found->type != UCI_TYPE_LIST) {
        return -1;
    }
    *option = found;
    return 0;
}

void uci_api_deinit(void) {
    if (api_ctx != nullptr) {
        // Freeing the context unloads every package loaded through it.
        uci_free_context(api_ctx);
        api_ctx = nullptr;
    }
}

int uci_api_get_option_lonely(const char *path, char *buffer, int limit) {
    if (buffer == nullptr || limit < 0) {
        return -1;
    }
    buffer[0] = '\0';
    if (path == nullptr) {
        return -1;
    }
    // uci_lookup_ptr cuts its argument into pieces in place; the caller's
    // text must come back as it was.
    char path_copy[OPTION_PATH_MAX];
    const size_t path_len = strlen(path);
    if (path_len >= sizeof(path_copy)) {
        return -1;
    }
    memcpy(path_copy, path, path_len + 1);
    if (lonely_package_holds_nul(path_copy)) {
        return -1;
    }

    context_guard guard{open_context()};
    if (guard.ctx == nullptr) {
        return -1;
    }
    uci_ptr ptr;
    memset(&ptr, 0, sizeof(ptr));
    if (uci_lookup_ptr(guard.ctx, &ptr, path_copy, true) != UCI_OK) {
        return -1;
    }
    if ((ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) == 0 || ptr.o == nullptr ||
        ptr.o->type != UCI_TYPE_STRING || ptr.o->v.string == nullptr) {
        return -1;
    }
    const size_t value_len = strlen(ptr.o->v.string);
    if (value_len > static_cast<size_t>(limit)) {
        return -1;
    }
    memcpy(buffer, ptr.o->v.string, value_len + 1);
    return 0;
}
