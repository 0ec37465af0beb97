// Finding records by name and resolving PACKAGE[.SECTION[.OPTION]] paths.
#include "internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

int uci_lookup_next(uci_context *ctx, uci_element **e, uci_list *list, const char *name) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!e || !list || !name)
        return uci_set_error(ctx, UCI_ERR_INVAL);
    uci_element *found = uci_find_element(list, name);
    if (!found)
        return uci_set_error(ctx, UCI_ERR_NOTFOUND);
    *e = found;
    return UCI_OK;
}

namespace {

bool printable(const char *s) {
    return uci_nonempty_all(s, [](unsigned char c) { return c >= 32 && c <= 126; });
}

char *cut(char **rest, char sep) {
    char *start = *rest;
    if (!start)
        return nullptr;
    char *at = strchr(start, sep);
    if (at) {
        *at = 0;
        *rest = at + 1;
    } else {
        *rest = nullptr;
    }
    return start;
}

bool split_path(uci_ptr *ptr, char *str) {
    memset(ptr, 0, sizeof *ptr);
    char *eq = strchr(str, '=');
    if (eq) {
        *eq = 0;
        ptr->value = eq + 1;
    }
    char *rest = str;
    ptr->package = cut(&rest, '.');
    ptr->section = cut(&rest, '.');
    ptr->option = cut(&rest, '.');
    if (rest)
        return false;
    ptr->target = ptr->option    ? UCI_TYPE_OPTION
                  : ptr->section ? UCI_TYPE_SECTION
                                 : UCI_TYPE_PACKAGE;
    if (!printable(ptr->package))
        return false;
    if (ptr->option && !uci_valid_name(ptr->option))
        return false;
    return true;
}

// "@TYPE[N]" or "@[N]"; N counts from the end when negative. 1: found,
// 0: out of range, -1: not that form.
int find_extended(uci_package *p, const char *ref, uci_section **out) {
    if (ref[0] != '@')
        return -1;
    const char *open = strchr(ref, '[');
    size_t reflen = strlen(ref);
    if (!open || reflen < 2 || ref[reflen - 1] != ']')
        return -1;
    const char *type = ref + 1;
    size_t type_len = static_cast<size_t>(open - type);
    char index_text[32];
    size_t index_len = static_cast<size_t>(ref + reflen - 1 - (open + 1));
    if (index_len >= sizeof index_text)
        return -1;
    memcpy(index_text, open + 1, index_len);
    index_text[index_len] = 0;
    char *end;
    errno = 0;
    long index = strtol(index_text, &end, 10);
    if (*end != 0)
        return -1;

    auto matches = [&](const uci_section *s) {
        return type_len == 0 ||
               (strlen(s->type) == type_len && memcmp(s->type, type, type_len) == 0);
    };
    long count = 0;
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        if (matches(uci_to_section(e)))
            count++;
    }
    if (index < 0)
        index += count;
    if (index < 0 || index >= count)
        return 0;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        if (matches(s) && index-- == 0) {
            *out = s;
            return 1;
        }
    }
    return 0;
}

} // namespace

int uci_lookup_ptr(uci_context *ctx, uci_ptr *ptr, char *str, bool extended) {
    if (!ctx)
        return UCI_ERR_INVAL;
    uci_clear_error(ctx);
    if (!ptr)
        return uci_set_error(ctx, UCI_ERR_INVAL);
    if (str) {
        if (!split_path(ptr, str)) {
            memset(ptr, 0, sizeof *ptr);
            return uci_set_error(ctx, UCI_ERR_PARSE);
        }
    } else if (!ptr->package) {
        return uci_set_error(ctx, UCI_ERR_INVAL);
    }
    bool plain_section = !ptr->section || uci_valid_name(ptr->section);
    ptr->flags = plain_section ? uci_ptr::UCI_LOOKUP_DONE
                               : static_cast<decltype(ptr->flags)>(uci_ptr::UCI_LOOKUP_DONE |
                                                                   uci_ptr::UCI_LOOKUP_EXTENDED);

    uci_package *p = ptr->p;
    if (!p) {
        uci_element *e = uci_find_element(&ctx->root, ptr->package);
        if (e) {
            p = uci_to_package(e);
        } else {
            int err = uci_load(ctx, ptr->package, &p);
            if (err != UCI_OK)
                return err;
        }
    }
    ptr->p = p;
    ptr->last = &p->e;

    if (ptr->section) {
        uci_section *s = nullptr;
        if (plain_section) {
            uci_element *e = uci_find_element(&p->sections, ptr->section);
            s = e ? uci_to_section(e) : nullptr;
        } else {
            if (!extended)
                return uci_set_error(ctx, UCI_ERR_INVAL);
            int r = find_extended(p, ptr->section, &s);
            if (r < 0)
                return uci_set_error(ctx, UCI_ERR_INVAL);
            if (s)
                ptr->section = s->e.name;
        }
        if (!s)
            return UCI_OK;
        ptr->s = s;
        ptr->last = &s->e;
        if (ptr->option) {
            uci_element *e = uci_find_element(&s->options, ptr->option);
            if (!e)
                return UCI_OK;
            ptr->o = uci_to_option(e);
            ptr->last = e;
        }
    }
    ptr->flags = static_cast<decltype(ptr->flags)>(ptr->flags | uci_ptr::UCI_LOOKUP_COMPLETE);
    return UCI_OK;
}
