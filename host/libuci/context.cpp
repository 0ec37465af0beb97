// The context: configuration directory, loaded packages, last error.
#include "internal.h"
#include <host_generation.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const char *const error_text[] = {
    "Success",   "Out of memory", "Invalid argument", "Entry not found",
    "I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
};
static_assert(sizeof error_text / sizeof error_text[0] == UCI_ERR_LAST, "one text per code");

static char *dup(const char *s) {
    return uci_strdup_n(s, strlen(s));
}

void uci_clear_error(uci_context *ctx) {
    ctx->err = UCI_OK;
    free(ctx->pctx);
    ctx->pctx = nullptr;
}

int uci_set_error(uci_context *ctx, int err) {
    ctx->err = err;
    return err;
}

int uci_set_parse_error(uci_context *ctx, const char *reason, int line, int byte) {
    free(ctx->pctx);
    ctx->pctx = static_cast<uci_parse_context *>(malloc(sizeof(uci_parse_context)));
    if (ctx->pctx) {
        ctx->pctx->reason = reason;
        ctx->pctx->line = line;
        ctx->pctx->byte = byte;
    }
    return uci_set_error(ctx, UCI_ERR_PARSE);
}

namespace {

// One directory on the delta path: an element whose name is the directory.
uci_element *delta_dir_new(const char *dir) {
    uci_element *e = static_cast<uci_element *>(calloc(1, sizeof(uci_element)));
    if (!e)
        return nullptr;
    e->type = UCI_TYPE_PATH;
    e->name = dup(dir);
    if (!e->name) {
        free(e);
        return nullptr;
    }
    uci_list_init(&e->list);
    return e;
}

void delta_dir_free(uci_element *e) {
    uci_list_del(&e->list);
    free(e->name);
    free(e);
}

} // namespace

uci_context *uci_alloc_context(void) {
    uci_context *ctx = static_cast<uci_context *>(calloc(1, sizeof(uci_context)));
    if (!ctx)
        return nullptr;
    uci_list_init(&ctx->root);
    uci_list_init(&ctx->delta_path);
    ctx->flags = static_cast<uci_flags>(UCI_FLAG_STRICT | UCI_FLAG_SAVED_DELTA);
    ctx->confdir = dup(UCI_CONFDIR);
    ctx->savedir = dup(UCI_SAVEDIR);
#if HOST_GENERATION >= 9999
    ctx->conf2dir = dup(UCI_CONF2DIR);
    const bool conf2_ok = ctx->conf2dir != nullptr;
#else
    const bool conf2_ok = true;
#endif
    // The default save directory is on the delta path from the start.
    uci_element *saved = ctx->savedir ? delta_dir_new(ctx->savedir) : nullptr;
    if (saved)
        uci_list_add_tail(&ctx->delta_path, &saved->list);
    if (!ctx->confdir || !saved || !conf2_ok) {
        uci_free_context(ctx);
        return nullptr;
    }
    return ctx;
}

void uci_free_context(uci_context *ctx) {
    if (!ctx)
        return;
    uci_element *e, *tmp;
    uci_foreach_element_safe(&ctx->root, tmp, e) {
        uci_list_del(&e->list);
        uci_package_free(uci_to_package(e));
    }
    uci_foreach_element_safe(&ctx->delta_path, tmp, e) delta_dir_free(e);
    free(ctx->pctx);
    free(ctx->confdir);
    free(ctx->savedir);
#if HOST_GENERATION >= 9999
    free(ctx->conf2dir);
#endif
    free(ctx);
}

namespace {

int set_dir(uci_context *ctx, char **field, const char *dir) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!dir || !*dir)
        return uci_set_error(ctx, UCI_ERR_INVAL);
    char *d = dup(dir);
    if (!d)
        return uci_set_error(ctx, UCI_ERR_MEM);
    free(*field);
    *field = d;
    return UCI_OK;
}

} // namespace

int uci_set_confdir(uci_context *ctx, const char *dir) {
    return set_dir(ctx, ctx ? &ctx->confdir : nullptr, dir);
}

// The directory goes to the end of the delta path; the ones already there,
// the default among them, stay and are still read first.
int uci_set_savedir(uci_context *ctx, const char *dir) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!dir)
        return uci_set_error(ctx, UCI_ERR_INVAL);
    uci_element *e = uci_find_element(&ctx->delta_path, dir);
    if (e) {
        uci_list_del(&e->list);
    } else {
        e = delta_dir_new(dir);
        if (!e)
            return uci_set_error(ctx, UCI_ERR_MEM);
    }
    uci_list_add_tail(&ctx->delta_path, &e->list);
    char *d = dup(dir);
    if (!d)
        return uci_set_error(ctx, UCI_ERR_MEM);
    free(ctx->savedir);
    ctx->savedir = d;
    return UCI_OK;
}

#if HOST_GENERATION >= 9999
// Null or empty: no override directory.
int uci_set_conf2dir(uci_context *ctx, const char *dir) {
    char *d = nullptr;
    if (dir && dir[0]) {
        d = dup(dir);
        if (!d)
            return UCI_ERR_MEM;
    }
    free(ctx->conf2dir);
    ctx->conf2dir = d;
    return UCI_OK;
}
#endif

void uci_get_errorstr(uci_context *ctx, char **dest, const char *prefix) {
    int err = ctx ? ctx->err : UCI_ERR_INVAL;
    if (err < 0 || err >= UCI_ERR_LAST)
        err = UCI_ERR_UNKNOWN;
    const char *sep = prefix ? ": " : "";
    if (!prefix)
        prefix = "";
    char detail[160] = "";
    if (err == UCI_ERR_PARSE && ctx && ctx->pctx && ctx->pctx->reason) {
        snprintf(detail, sizeof detail, " (%s) at line %d, byte %d", ctx->pctx->reason,
                 ctx->pctx->line, ctx->pctx->byte);
    }
    if (!dest) {
        fprintf(stderr, "%s%s%s%s\n", prefix, sep, error_text[err], detail);
        return;
    }
    size_t n = strlen(prefix) + strlen(sep) + strlen(error_text[err]) + strlen(detail) + 1;
    *dest = static_cast<char *>(malloc(n));
    if (*dest)
        snprintf(*dest, n, "%s%s%s%s", prefix, sep, error_text[err], detail);
}

void uci_perror(uci_context *ctx, const char *prefix) {
    uci_get_errorstr(ctx, nullptr, prefix);
}

static int compare_names(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int uci_list_configs(uci_context *ctx, char ***list) {
    if (!ctx || !list)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    DIR *dir = opendir(ctx->confdir);
    if (!dir)
        return uci_set_error(ctx, UCI_ERR_NOTFOUND);
    // Two passes over one listing: count and size, then fill one block.
    size_t count = 0, bytes = 0;
    auto is_package = [dir](const char *name) {
        struct stat st;
        return name[0] != '.' && uci_valid_package_name(name) &&
               fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISREG(st.st_mode);
    };
    for (dirent *d; (d = readdir(dir));) {
        if (is_package(d->d_name)) {
            count++;
            bytes += strlen(d->d_name) + 1;
        }
    }
    char **out = static_cast<char **>(malloc((count + 1) * sizeof(char *) + bytes));
    if (!out) {
        closedir(dir);
        return uci_set_error(ctx, UCI_ERR_MEM);
    }
    char *text = reinterpret_cast<char *>(out + count + 1);
    size_t n = 0, used = 0;
    rewinddir(dir);
    // The directory may change between the passes: stay inside the block.
    for (dirent *d; (d = readdir(dir)) && n < count;) {
        size_t len = strlen(d->d_name) + 1;
        if (used + len > bytes || !is_package(d->d_name))
            continue;
        memcpy(text + used, d->d_name, len);
        out[n++] = text + used;
        used += len;
    }
    out[n] = nullptr;
    closedir(dir);
    qsort(out, n, sizeof(char *), compare_names);
    *list = out;
    return UCI_OK;
}
