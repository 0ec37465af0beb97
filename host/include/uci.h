/*
 * Host build of the UCI configuration library: reads packages from a
 * configuration directory and hands out the same records, constants and
 * lookup helpers as the router's library, so client code builds against
 * either one unchanged.
 */
#ifndef STATIOND_HOST_UCI_H
#define STATIOND_HOST_UCI_H

#ifdef __cplusplus
extern "C" {
#endif

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include "uci_config.h"
#include <stdbool.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdint.h>
#include <stddef.h>
/* clang-format on */
#include <host_generation.h>

/* Where packages and saved changes live by default, as this build is
 * configured. */
#define UCI_CONFDIR "@HOST_UCI_CONFDIR@"
#define UCI_SAVEDIR "@HOST_UCI_SAVEDIR@"
#if HOST_GENERATION >= 9999
#define UCI_CONF2DIR "@HOST_UCI_CONF2DIR@"
#endif

enum {
    UCI_OK = 0,
    UCI_ERR_MEM,
    UCI_ERR_INVAL,
    UCI_ERR_NOTFOUND,
    UCI_ERR_IO,
    UCI_ERR_PARSE,
    UCI_ERR_DUPLICATE,
    UCI_ERR_UNKNOWN,
    UCI_ERR_LAST
};

struct uci_list {
    struct uci_list *next;
    struct uci_list *prev;
};

enum uci_type {
    UCI_TYPE_UNSPEC = 0,
    UCI_TYPE_DELTA = 1,
    UCI_TYPE_PACKAGE = 2,
    UCI_TYPE_SECTION = 3,
    UCI_TYPE_OPTION = 4,
    UCI_TYPE_PATH = 5,
    UCI_TYPE_BACKEND = 6,
    UCI_TYPE_ITEM = 7,
    UCI_TYPE_HOOK = 8,
};

enum uci_option_type {
    UCI_TYPE_STRING = 0,
    UCI_TYPE_LIST = 1,
};

enum uci_flags {
    UCI_FLAG_STRICT = (1 << 0),
    UCI_FLAG_PERROR = (1 << 1),
    UCI_FLAG_EXPORT_NAME = (1 << 2),
    UCI_FLAG_SAVED_DELTA = (1 << 3),
};

struct uci_element {
    struct uci_list list;
    enum uci_type type;
    char *name;
};

struct uci_parse_context;

struct uci_context {
    /* loaded packages */
    struct uci_list root;
    /* details of the last file parse failure, NULL when there is none */
    struct uci_parse_context *pctx;
    enum uci_flags flags;
    char *confdir;
    char *savedir;
#if HOST_GENERATION >= 9999
    /* the override directory, NULL for none */
    char *conf2dir;
#endif
    /* directories whose saved changes a load by name applies, in order */
    struct uci_list delta_path;
    int err;
    const char *func;
};

struct uci_package {
    struct uci_element e;
    struct uci_list sections;
    struct uci_context *ctx;
    bool has_delta;
    char *path;
    void *priv;
    int n_section;
};

struct uci_section {
    struct uci_element e;
    struct uci_list options;
    struct uci_package *package;
    bool anonymous;
    char *type;
};

struct uci_option {
    struct uci_element e;
    struct uci_section *section;
    enum uci_option_type type;
    union {
        struct uci_list list;
        char *string;
    } v;
};

struct uci_ptr {
    enum uci_type target;
    enum {
        UCI_LOOKUP_DONE = (1 << 0),
        UCI_LOOKUP_COMPLETE = (1 << 1),
        UCI_LOOKUP_EXTENDED = (1 << 2),
    } flags;

    struct uci_package *p;
    struct uci_section *s;
    struct uci_option *o;
    struct uci_element *last;

    const char *package;
    const char *section;
    const char *option;
    const char *value;
};

/* Every record starts with its element, whose links come first. 15.05 reaches
 * the records through a container_of written with typeof, which ISO C++
 * rejects (its inline lookups below expand it too). */
#ifndef container_of
#if HOST_GENERATION < 1806
#define container_of(ptr, type, member)                                                            \
    ({                                                                                             \
        const typeof(((type *)NULL)->member) *__mptr = (ptr);                                      \
        (type *)((char *)__mptr - offsetof(type, member));                                         \
    })
#else
#define container_of(ptr, type, member) ((type *)((char *)ptr - offsetof(type, member)))
#endif
#endif
#define list_to_element(ptr) container_of(ptr, struct uci_element, list)
#define uci_to_package(ptr) container_of(ptr, struct uci_package, e)
#define uci_to_section(ptr) container_of(ptr, struct uci_section, e)
#define uci_to_option(ptr) container_of(ptr, struct uci_option, e)

#define uci_foreach_element(_list, _ptr)                                                           \
    for (_ptr = list_to_element((_list)->next); &_ptr->list != (_list);                            \
         _ptr = list_to_element(_ptr->list.next))

#define uci_foreach_element_safe(_list, _tmp, _ptr)                                                \
    for (_ptr = list_to_element((_list)->next), _tmp = list_to_element(_ptr->list.next);           \
         &_ptr->list != (_list); _ptr = _tmp, _tmp = list_to_element(_ptr->list.next))

#define uci_list_empty(list) ((list)->next == (list))

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);
int uci_set_confdir(struct uci_context *ctx, const char *dir);
/* Where saved, uncommitted changes are written; the directory is added to the
 * end of the delta path. */
int uci_set_savedir(struct uci_context *ctx, const char *dir);
#if HOST_GENERATION >= 9999
/* A file of the package's name there is loaded instead of the one in the
 * configuration directory; NULL or "" turns that off. */
int uci_set_conf2dir(struct uci_context *ctx, const char *dir);
#endif

int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
int uci_unload(struct uci_context *ctx, struct uci_package *p);

/* Resolves PACKAGE[.SECTION[.OPTION]][=VALUE]. str is cut up in place: the
 * name fields of ptr point into it afterwards. */
int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str, bool extended);
int uci_lookup_next(struct uci_context *ctx, struct uci_element **e, struct uci_list *list,
                    const char *name);

/* Names of the packages in the configuration directory, sorted; one
 * allocation holding a NULL-terminated array, released with free(). */
int uci_list_configs(struct uci_context *ctx, char ***list);

void uci_perror(struct uci_context *ctx, const char *str);
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *str);

static inline struct uci_package *uci_lookup_package(struct uci_context *ctx, const char *name) {
    struct uci_element *e = NULL;
    if (uci_lookup_next(ctx, &e, &ctx->root, name) == 0)
        return uci_to_package(e);
    return NULL;
}

static inline struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p,
                                                     const char *name) {
    struct uci_element *e = NULL;
    if (uci_lookup_next(ctx, &e, &p->sections, name) == 0)
        return uci_to_section(e);
    return NULL;
}

static inline struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s,
                                                   const char *name) {
    struct uci_element *e = NULL;
    if (uci_lookup_next(ctx, &e, &s->options, name) == 0)
        return uci_to_option(e);
    return NULL;
}

static inline const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s,
                                                   const char *name) {
    struct uci_option *o = uci_lookup_option(ctx, s, name);
    if (!o || o->type != UCI_TYPE_STRING)
        return NULL;
    return o->v.string;
}

#ifdef __cplusplus
}
#endif

#endif
