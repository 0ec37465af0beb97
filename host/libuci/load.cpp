// Loading and unloading packages.
#include "internal.h"
#include <host_generation.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct file_text {
    char *data = nullptr;
    size_t len = 0;
    ~file_text() { free(data); }
};

char *join_path(const char *dir, const char *name) {
    size_t n = strlen(dir) + strlen(name) + 2;
    char *path = static_cast<char *>(malloc(n));
    if (path)
        snprintf(path, n, "%s/%s", dir, name);
    return path;
}

// The file a load by name reads: on current firmware the override
// directory's file when anything exists at that path, else the
// configuration directory's.
char *package_path(uci_context *ctx, const char *name) {
#if HOST_GENERATION >= 9999
    if (ctx->conf2dir) {
        char *path = join_path(ctx->conf2dir, name);
        struct stat st;
        if (!path || stat(path, &st) == 0)
            return path;
        free(path);
    }
#endif
    return join_path(ctx->confdir, name);
}

struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

int host_uci_read_file(const char *path, char **data, size_t *len) {
    *data = nullptr;
    *len = 0;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return UCI_ERR_NOTFOUND;
    fd_guard f{open(path, O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return UCI_ERR_IO;
    file_text out;
    size_t cap = 0;
    for (;;) {
        if (out.len == cap) {
            size_t ncap = cap ? cap * 2 : 4096;
            char *d = static_cast<char *>(realloc(out.data, ncap));
            if (!d)
                return UCI_ERR_MEM;
            out.data = d;
            cap = ncap;
        }
        ssize_t n = read(f.fd, out.data + out.len, cap - out.len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return UCI_ERR_IO;
        if (n == 0)
            break;
        out.len += static_cast<size_t>(n);
    }
    *data = out.data;
    *len = out.len;
    out.data = nullptr;
    return UCI_OK;
}

int uci_load(uci_context *ctx, const char *name, uci_package **package) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!name)
        return uci_set_error(ctx, UCI_ERR_INVAL);

    // A name starting with "/" or "./" is a file path; the package is named
    // after its last part.
    const char *pkg_name = name;
    char *path = nullptr;
    const bool by_name = !(name[0] == '/' || (name[0] == '.' && name[1] == '/'));
    if (!by_name) {
        pkg_name = strrchr(name, '/') + 1;
        if (!uci_valid_package_name(pkg_name))
            return uci_set_error(ctx, UCI_ERR_INVAL);
        path = uci_strdup_n(name, strlen(name));
    } else {
        if (!uci_valid_package_name(name))
            return uci_set_error(ctx, UCI_ERR_INVAL);
        path = package_path(ctx, name);
    }
    if (!path)
        return uci_set_error(ctx, UCI_ERR_MEM);
    struct path_guard {
        char *p;
        ~path_guard() { free(p); }
    } guard{path};

    if (uci_find_element(&ctx->root, pkg_name))
        return uci_set_error(ctx, UCI_ERR_DUPLICATE);

    file_text text;
    int err = host_uci_read_file(path, &text.data, &text.len);
    if (err != UCI_OK)
        return uci_set_error(ctx, err);

    uci_package *p = uci_package_new(ctx, pkg_name, path);
    if (!p)
        return uci_set_error(ctx, UCI_ERR_MEM);
    uci_parse_result res = uci_parse_text(p, text.data, text.len);
    if (res.err != UCI_OK) {
        uci_package_free(p);
        if (res.err == UCI_ERR_PARSE)
            return uci_set_parse_error(ctx, res.reason, res.line, res.byte);
        return uci_set_error(ctx, res.err);
    }
    // Only a package loaded by name has saved changes.
    p->has_delta = by_name;
    if (by_name) {
        err = host_uci_load_changes(ctx, p);
        if (err != UCI_OK) {
            uci_package_free(p);
            return uci_set_error(ctx, err);
        }
    }
    uci_list_add_tail(&ctx->root, &p->e.list);
    if (package)
        *package = p;
    return UCI_OK;
}

int uci_unload(uci_context *ctx, uci_package *p) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!p)
        return uci_set_error(ctx, UCI_ERR_INVAL);
    uci_list_del(&p->e.list);
    uci_package_free(p);
    return UCI_OK;
}
