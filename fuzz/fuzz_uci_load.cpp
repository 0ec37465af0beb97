// Configuration files: the input is the text of a package file. It is loaded
// from a private configuration directory, every record is walked and looked
// up again by name, and the package is unloaded.
#include "platform.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr const char *PACKAGE = "fuzzpkg";

char confdir[64];
char package_path[96];

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "uci reader: %s\n", what);
    abort();
}

void remove_confdir() {
    unlink(package_path);
    rmdir(confdir);
}

bool write_package(const uint8_t *data, size_t size) {
    FILE *file = fopen(package_path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

volatile size_t sink;

// "package.section.option" must resolve to the record it was built from.
void check_lookup(uci_context *ctx, const uci_section *s, const uci_option *o) {
    char path[512];
    const int len = o != nullptr
                        ? snprintf(path, sizeof(path), "%s.%s.%s", PACKAGE, s->e.name, o->e.name)
                        : snprintf(path, sizeof(path), "%s.%s", PACKAGE, s->e.name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) {
        return;
    }
    uci_ptr ptr;
    memset(&ptr, 0, sizeof(ptr));
    if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK) {
        broken("a loaded record cannot be looked up by its path");
    }
    if ((ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) == 0) {
        broken("lookup of a loaded record is incomplete");
    }
    // With two sections of one name the first is found; options keep theirs.
    if (ptr.s == nullptr || strcmp(ptr.s->e.name, s->e.name) != 0) {
        broken("lookup by path found another section");
    }
    if (o != nullptr && (ptr.o == nullptr || strcmp(ptr.o->e.name, o->e.name) != 0)) {
        broken("lookup by path found another option");
    }
}

// Types may hold any printable character; only plain ones fit in "@type[n]".
bool plain_type(const char *type) {
    for (; *type != '\0'; ++type) {
        const char c = *type;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void check_extended_lookup(uci_context *ctx, const uci_section *s, int index) {
    if (!plain_type(s->type)) {
        return;
    }
    char path[512];
    const int len = snprintf(path, sizeof(path), "%s.@%s[%d]", PACKAGE, s->type, index);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(path)) {
        return;
    }
    uci_ptr ptr;
    memset(&ptr, 0, sizeof(ptr));
    if (uci_lookup_ptr(ctx, &ptr, path, true) != UCI_OK || ptr.s != s) {
        broken("@type[index] does not find the section it counts");
    }
}

void walk_package(uci_context *ctx, uci_package *p) {
    uci_element *se;
    uci_foreach_element(&p->sections, se) {
        uci_section *s = uci_to_section(se);
        if (s->package != p || s->type == nullptr || se->name == nullptr) {
            broken("section record incomplete");
        }
        sink = sink + strlen(s->type) + strlen(se->name);
        // Index of s among the sections of its type.
        int index = 0;
        uci_element *before;
        uci_foreach_element(&p->sections, before) {
            if (before == se) {
                break;
            }
            index += strcmp(uci_to_section(before)->type, s->type) == 0 ? 1 : 0;
        }
        check_extended_lookup(ctx, s, index);
        if (!s->anonymous) {
            check_lookup(ctx, s, nullptr);
        }

        uci_element *oe;
        uci_foreach_element(&s->options, oe) {
            uci_option *o = uci_to_option(oe);
            if (o->section != s || oe->name == nullptr) {
                broken("option record incomplete");
            }
            if (o->type == UCI_TYPE_STRING) {
                sink = sink + strlen(o->v.string);
            } else {
                uci_element *item;
                uci_foreach_element(&o->v.list, item) {
                    sink = sink + strlen(item->name);
                }
            }
            if (uci_lookup_option(ctx, s, oe->name) != o) {
                broken("option not found by its name in its section");
            }
            if (!s->anonymous) {
                check_lookup(ctx, s, o);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    snprintf(confdir, sizeof(confdir), "%s", "/tmp/stationd-fuzz-uci.XXXXXX");
    if (mkdtemp(confdir) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    snprintf(package_path, sizeof(package_path), "%s/%s", confdir, PACKAGE);
    atexit(remove_confdir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!write_package(data, size)) {
        return 0;
    }
    uci_context *ctx = uci_alloc_context();
    if (ctx == nullptr) {
        return 0;
    }
    if (uci_set_confdir(ctx, confdir) != UCI_OK) {
        broken("confdir refused");
    }
    uci_package *p = nullptr;
    if (uci_load(ctx, PACKAGE, &p) == UCI_OK) {
        if (p == nullptr) {
            broken("load succeeded without a package");
        }
        walk_package(ctx, p);
        if (uci_unload(ctx, p) != UCI_OK) {
            broken("unload of a loaded package failed");
        }
    } else {
        char *error = nullptr;
        uci_get_errorstr(ctx, &error, "fuzz");
        if (error != nullptr) {
            sink = sink + strlen(error);
        }
        free(error);
    }
    uci_free_context(ctx);
    return 0;
}
