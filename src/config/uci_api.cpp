// Configuration access layer on libuci.
#include "uci_api.h"

#include <stddef.h>
#include <string.h>

#include "config_watch.h"
#include "stationd_defs.h"

namespace {

// Longest "package.section.option" path taken by uci_api_get_option_lonely.
constexpr size_t OPTION_PATH_MAX = 128;

// A context that reads only the daemon's copies. libuci starts every context
// with its default save directory on the delta path, and uci_set_savedir adds
// to that path rather than replacing it, so the other directories are taken
// off for the context's life and put back for libuci to free.
struct copy_context {
    uci_context *ctx;
    uci_list detached;
};

void list_append(uci_list *head, uci_list *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void list_unlink(uci_list *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

const uci_element *element_of(const uci_list *node) {
    // The links come first in every element.
    static_assert(offsetof(uci_element, list) == 0, "a list node is its element");
    return reinterpret_cast<const uci_element *>(node);
}

void detach_other_delta_dirs(copy_context *c, const char *savedir) {
    c->detached.next = c->detached.prev = &c->detached;
    uci_list *node = c->ctx->delta_path.next;
    while (node != &c->ctx->delta_path) {
        uci_list *next = node->next;
        const uci_element *dir = element_of(node);
        if (dir->name == nullptr || strcmp(dir->name, savedir) != 0) {
            list_unlink(node);
            list_append(&c->detached, node);
        }
        node = next;
    }
}

void close_copy_context(copy_context *c) {
    if (c->ctx == nullptr) {
        return;
    }
    while (c->detached.next != &c->detached) {
        uci_list *node = c->detached.next;
        list_unlink(node);
        list_append(&c->ctx->delta_path, node);
    }
    // Freeing the context unloads every package loaded through it.
    uci_free_context(c->ctx);
    c->ctx = nullptr;
}

bool open_copy_context(copy_context *c) {
    c->ctx = uci_alloc_context();
    if (c->ctx == nullptr) {
        return false;
    }
    c->detached.next = c->detached.prev = &c->detached;
    // Without a copy (none could be written) the files checked where they are.
    const bool in_place = package_load_in_place();
    const char *confdir = in_place ? package_source_dir(PACKAGE_FILE) : PACKAGE_COPY_CONFDIR;
    const char *savedir =
        in_place ? package_source_dir(PACKAGE_SAVED_CHANGES) : PACKAGE_COPY_SAVEDIR;
    if (uci_set_confdir(c->ctx, confdir) != UCI_OK || uci_set_savedir(c->ctx, savedir) != UCI_OK) {
        close_copy_context(c);
        return false;
    }
#ifdef STATIOND_HAVE_UCI_CONF2DIR
    // The copy already is the override file where one exists.
    if (uci_set_conf2dir(c->ctx, in_place ? package_source_dir(PACKAGE_OVERRIDE) : "") != UCI_OK) {
        close_copy_context(c);
        return false;
    }
#endif
    detach_other_delta_dirs(c, savedir);
    return true;
}

struct copy_context_guard {
    copy_context c;
    ~copy_context_guard() { close_copy_context(&c); }
};

copy_context api;

// The files of the package last read by uci_api_get_option_lonely (every
// query reads the mesh id), checked for NUL bytes only when they may have
// changed.
char lonely_package[WATCH_PACKAGE_MAX];
package_watch lonely_watch;

// Whether the package the path names has its copy ready to load. A path
// naming its package as a file ("/..." or "./...") is refused: libuci would
// read that file itself, unchecked.
bool lonely_package_ready(const char *path) {
    const size_t len = strcspn(path, "./");
    if (len == 0 || len >= WATCH_PACKAGE_MAX || path[len] == '/') {
        return false;
    }
    if (strncmp(lonely_package, path, len) != 0 || lonely_package[len] != '\0') {
        memcpy(lonely_package, path, len);
        lonely_package[len] = '\0';
        package_watch_forget(&lonely_watch);
    }
    const package_check_result check = package_watch_check(&lonely_watch, lonely_package);
    return check == PACKAGE_UNCHANGED || check == PACKAGE_MAY_HAVE_CHANGED;
}

} // namespace

int uci_api_init(void) {
    uci_api_deinit();
    return open_copy_context(&api) ? 0 : -1;
}

int uci_api_load_package(const char *name, uci_package **package) {
    if (api.ctx == nullptr || name == nullptr || package == nullptr) {
        return -1;
    }
    uci_package *loaded = nullptr;
    if (uci_load(api.ctx, name, &loaded) != UCI_OK || loaded == nullptr) {
        return -1;
    }
    *package = loaded;
    return 0;
}

int uci_api_lookup_section(uci_package *package, const char *name, uci_section **section) {
    if (api.ctx == nullptr || package == nullptr || name == nullptr || section == nullptr) {
        return -1;
    }
    uci_section *found = uci_lookup_section(api.ctx, package, name);
    if (found == nullptr) {
        return -1;
    }
    *section = found;
    return 0;
}

int uci_api_lookup_list(uci_section *section, const char *name, uci_option **option) {
    if (api.ctx == nullptr || section == nullptr || name == nullptr || option == nullptr) {
        return -1;
    }
    uci_option *found = uci_lookup_option(api.ctx, section, name);
    if (found == nullptr || found->type != UCI_TYPE_LIST) {
        return -1;
    }
    *option = found;
    return 0;
}

void uci_api_deinit(void) {
    close_copy_context(&api);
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
    if (!lonely_package_ready(path_copy)) {
        return -1;
    }

    copy_context_guard guard{};
    if (!open_copy_context(&guard.c)) {
        return -1;
    }
    uci_ptr ptr;
    memset(&ptr, 0, sizeof(ptr));
    if (uci_lookup_ptr(guard.c.ctx, &ptr, path_copy, true) != UCI_OK) {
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
