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
// Unlinks and frees one record with everything below it.
void uci_section_remove(uci_section *s);
void uci_option_remove(uci_option *o);
void uci_item_remove(uci_element *item);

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

// Saved, uncommitted changes: one a line in the save directory's file named
// after the package, applied on top of the package file at every load by
// name. The commands, in the order of the router's command characters.
enum host_uci_command {
    HOST_UCI_CMD_ADD,
    HOST_UCI_CMD_REMOVE,
    HOST_UCI_CMD_CHANGE,
    HOST_UCI_CMD_RENAME,
    HOST_UCI_CMD_REORDER,
    HOST_UCI_CMD_LIST_ADD,
    HOST_UCI_CMD_LIST_DEL,
};

struct host_uci_change {
    host_uci_command cmd;
    const char *package;
    const char *section;
    // Null when the line names none.
    const char *option;
    const char *value;
};

// Calls visit for every line of a saved-changes text that parses, in order;
// the change's texts live until visit returns. UCI_OK, or UCI_ERR_MEM when
// the line buffer would outgrow its cap (NUL bytes, as in a package file).
int host_uci_parse_changes(const char *text, size_t len,
                           void (*visit)(void *arg, const host_uci_change &change), void *arg);

// Applies one change to a loaded package, as a load applies a saved line.
int host_uci_apply_change(uci_package *p, const host_uci_change &change);

// Reads a whole regular file: UCI_OK, UCI_ERR_NOTFOUND (missing, not a
// regular file), UCI_ERR_IO or UCI_ERR_MEM. *data is malloc'ed.
int host_uci_read_file(const char *path, char **data, size_t *len);

// The saved-changes files a load by name applies, in order: one per
// directory on the context's delta path.
int host_uci_load_changes(uci_context *ctx, uci_package *p);

// Appends one change to the package's file in the save directory, in the
// router's form; creates the directory when missing.
int host_uci_save_change(uci_context *ctx, const host_uci_change &change);

// Writes one change line in the router's form.
void host_uci_write_change(FILE *f, const host_uci_change &change);
