// Shared between the parts of the host UCI library; not installed.
#pragma once

extern "C" {
#include <uci.h>
}

struct uci_parse_context {
    const char *reason;
    int line;
    int byte;
};

// Forgets the outcome of the previous call, as every entry point does first.
void uci_clear_error(uci_context *ctx);
int uci_set_error(uci_context *ctx, int err);
int uci_set_parse_error(uci_context *ctx, const char *reason, int line, int byte);

char *uci_strdup_n(const char *s, size_t n);

void uci_list_init(uci_list *head);
void uci_list_add_tail(uci_list *head, uci_list *node);
void uci_list_del(uci_list *node);

uci_element *uci_find_element(uci_list *list, const char *name);

uci_package *uci_package_new(uci_context *ctx, const char *name, const char *path);
void uci_package_free(uci_package *p);
uci_section *uci_section_add(uci_package *p, const char *type, const char *name, bool anonymous);
uci_option *uci_option_add_string(uci_section *s, const char *name, const char *value);
uci_option *uci_option_add_list(uci_section *s, const char *name);
bool uci_option_set_string(uci_option *o, const char *value);
bool uci_option_append(uci_option *o, const char *value);
bool uci_option_make_list(uci_option *o);

// The file parser: fills p from the text, or reports the first error.
struct uci_parse_result {
    int err;
    const char *reason;
    int line;
    int byte;
};
uci_parse_result uci_parse_text(uci_package *p, const char *text, size_t len);

// Package names given to the loader (also what a section type may be);
// option and section names.
bool uci_valid_package_name(const char *s);
bool uci_valid_name(const char *s);

// True for a non-empty s whose every character passes ok.
template <class Ok> bool uci_nonempty_all(const char *s, Ok ok) {
    if (!*s)
        return false;
    for (; *s; s++) {
        if (!ok(static_cast<unsigned char>(*s)))
            return false;
    }
    return true;
}
