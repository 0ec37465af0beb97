// Allocation and release of the records a loaded package is made of.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

void uci_list_init(uci_list *head) {
    head->next = head->prev = head;
}

void uci_list_add_tail(uci_list *head, uci_list *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void uci_list_del(uci_list *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    uci_list_init(node);
}

char *uci_strdup_n(const char *s, size_t n) {
    char *d = static_cast<char *>(malloc(n + 1));
    if (!d)
        return nullptr;
    memcpy(d, s, n);
    d[n] = 0;
    return d;
}

static char *dup(const char *s) {
    return uci_strdup_n(s, strlen(s));
}

uci_element *uci_find_element(uci_list *list, const char *name) {
    uci_element *e;
    uci_foreach_element(list, e) {
        if (e->name && strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

template <typename T> static T *element_new(uci_type type, const char *name) {
    T *r = static_cast<T *>(calloc(1, sizeof(T)));
    if (!r)
        return nullptr;
    uci_list_init(&r->e.list);
    r->e.type = type;
    r->e.name = dup(name);
    if (!r->e.name) {
        free(r);
        return nullptr;
    }
    return r;
}

static void free_items(uci_list *items) {
    uci_element *e, *tmp;
    uci_foreach_element_safe(items, tmp, e) {
        free(e->name);
        free(e);
    }
    uci_list_init(items);
}

static void option_free(uci_option *o) {
    if (o->type == UCI_TYPE_LIST)
        free_items(&o->v.list);
    else
        free(o->v.string);
    free(o->e.name);
    free(o);
}

static void section_free(uci_section *s) {
    uci_element *e, *tmp;
    uci_foreach_element_safe(&s->options, tmp, e) option_free(uci_to_option(e));
    free(s->type);
    free(s->e.name);
    free(s);
}

uci_package *uci_package_new(uci_context *ctx, const char *name, const char *path) {
    uci_package *p = element_new<uci_package>(UCI_TYPE_PACKAGE, name);
    if (!p)
        return nullptr;
    uci_list_init(&p->sections);
    p->ctx = ctx;
    p->path = dup(path);
    if (!p->path) {
        free(p->e.name);
        free(p);
        return nullptr;
    }
    return p;
}

void uci_package_free(uci_package *p) {
    if (!p)
        return;
    uci_element *e, *tmp;
    uci_foreach_element_safe(&p->sections, tmp, e) section_free(uci_to_section(e));
    free(p->path);
    free(p->e.name);
    free(p);
}

uci_section *uci_section_add(uci_package *p, const char *type, const char *name, bool anonymous) {
    uci_section *s = element_new<uci_section>(UCI_TYPE_SECTION, name);
    if (!s)
        return nullptr;
    s->type = dup(type);
    if (!s->type) {
        free(s->e.name);
        free(s);
        return nullptr;
    }
    uci_list_init(&s->options);
    s->package = p;
    s->anonymous = anonymous;
    uci_list_add_tail(&p->sections, &s->e.list);
    return s;
}

uci_option *uci_option_add_string(uci_section *s, const char *name, const char *value) {
    uci_option *o = element_new<uci_option>(UCI_TYPE_OPTION, name);
    if (!o)
        return nullptr;
    o->section = s;
    o->type = UCI_TYPE_STRING;
    o->v.string = dup(value);
    if (!o->v.string) {
        free(o->e.name);
        free(o);
        return nullptr;
    }
    uci_list_add_tail(&s->options, &o->e.list);
    return o;
}

uci_option *uci_option_add_list(uci_section *s, const char *name) {
    uci_option *o = element_new<uci_option>(UCI_TYPE_OPTION, name);
    if (!o)
        return nullptr;
    o->section = s;
    o->type = UCI_TYPE_LIST;
    uci_list_init(&o->v.list);
    uci_list_add_tail(&s->options, &o->e.list);
    return o;
}

bool uci_option_set_string(uci_option *o, const char *value) {
    char *v = dup(value);
    if (!v)
        return false;
    if (o->type == UCI_TYPE_LIST)
        free_items(&o->v.list);
    else
        free(o->v.string);
    o->type = UCI_TYPE_STRING;
    o->v.string = v;
    return true;
}

bool uci_option_append(uci_option *o, const char *value) {
    uci_element *item = static_cast<uci_element *>(calloc(1, sizeof(uci_element)));
    if (!item)
        return false;
    item->type = UCI_TYPE_ITEM;
    item->name = dup(value);
    if (!item->name) {
        free(item);
        return false;
    }
    uci_list_add_tail(&o->v.list, &item->list);
    return true;
}

bool uci_option_make_list(uci_option *o) {
    if (o->type == UCI_TYPE_LIST)
        return true;
    // The old string becomes the first element, so the item takes it over.
    uci_element *item = static_cast<uci_element *>(calloc(1, sizeof(uci_element)));
    if (!item)
        return false;
    item->type = UCI_TYPE_ITEM;
    item->name = o->v.string;
    o->type = UCI_TYPE_LIST;
    uci_list_init(&o->v.list);
    uci_list_add_tail(&o->v.list, &item->list);
    return true;
}

void uci_section_remove(uci_section *s) {
    uci_list_del(&s->e.list);
    section_free(s);
}

void uci_option_remove(uci_option *o) {
    uci_list_del(&o->e.list);
    option_free(o);
}

void uci_item_remove(uci_element *item) {
    uci_list_del(&item->list);
    free(item->name);
    free(item);
}
