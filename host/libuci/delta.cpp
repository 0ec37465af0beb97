// Saved, uncommitted changes: applied on top of a package at every load by
// name, and written by the command-line tool.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char change_command_char(host_uci_command cmd) {
    static const char chars[] = {'+', '-', 0, '@', '^', '|', '~'};
    return chars[cmd];
}

uci_section *find_section(uci_package *p, const char *name) {
    uci_element *e = uci_find_element(&p->sections, name);
    return e ? uci_to_section(e) : nullptr;
}

uci_option *find_option(uci_section *s, const char *name) {
    uci_element *e = uci_find_element(&s->options, name);
    return e ? uci_to_option(e) : nullptr;
}

bool valid_type(const char *s) {
    return uci_valid_package_name(s);
}

char *dup(const char *s) {
    return uci_strdup_n(s, strlen(s));
}

// A section's or an option's value set; an empty value deletes what exists.
int apply_set(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (c.option) {
        if (!s)
            return UCI_ERR_INVAL;
        uci_option *o = find_option(s, c.option);
        if (!c.value[0]) {
            if (o)
                uci_option_remove(o);
            return UCI_OK;
        }
        if (!o)
            return uci_option_add_string(s, c.option, c.value) ? UCI_OK : UCI_ERR_MEM;
        return uci_option_set_string(o, c.value) ? UCI_OK : UCI_ERR_MEM;
    }
    if (!c.value[0]) {
        if (s)
            uci_section_remove(s);
        return UCI_OK;
    }
    if (!valid_type(c.value))
        return UCI_ERR_INVAL;
    if (!s) {
        p->n_section++;
        s = uci_section_add(p, c.value, c.section, false);
        if (!s)
            return UCI_ERR_MEM;
    } else if (strcmp(s->type, c.value) != 0) {
        char *type = dup(c.value);
        if (!type)
            return UCI_ERR_MEM;
        free(s->type);
        s->type = type;
    }
    if (c.cmd == HOST_UCI_CMD_ADD)
        s->anonymous = true;
    return UCI_OK;
}

// Deletes a section or an option, or, given a number, that element of a list.
int apply_remove(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (!s)
        return UCI_ERR_NOTFOUND;
    if (!c.option) {
        uci_section_remove(s);
        return UCI_OK;
    }
    uci_option *o = find_option(s, c.option);
    if (!o)
        return UCI_ERR_NOTFOUND;
    if (o->type == UCI_TYPE_LIST && c.value && c.value[0]) {
        int index;
        if (sscanf(c.value, "%d", &index) != 1)
            return UCI_OK;
        uci_element *e, *tmp;
        uci_foreach_element_safe(&o->v.list, tmp, e) {
            if (index-- == 0) {
                uci_item_remove(e);
                break;
            }
        }
        return UCI_OK;
    }
    uci_option_remove(o);
    return UCI_OK;
}

int apply_rename(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (!s)
        return UCI_ERR_NOTFOUND;
    uci_element *e = &s->e;
    if (c.option) {
        uci_option *o = find_option(s, c.option);
        if (!o)
            return UCI_ERR_NOTFOUND;
        e = &o->e;
    }
    char *name = dup(c.value);
    if (!name)
        return UCI_ERR_MEM;
    free(e->name);
    e->name = name;
    if (!c.option)
        s->anonymous = false;
    return UCI_OK;
}

// Moves the section to position N, counted from 0; past the end it goes last.
int apply_reorder(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (!s)
        return UCI_ERR_NOTFOUND;
    int pos = static_cast<int>(strtoul(c.value, nullptr, 10));
    uci_list_del(&s->e.list);
    uci_list *after = &p->sections;
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        if (pos-- <= 0)
            break;
        after = &e->list;
    }
    uci_list_add_tail(after->next, &s->e.list);
    return UCI_OK;
}

int apply_list_add(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (!s)
        return UCI_ERR_INVAL;
    uci_option *o = find_option(s, c.option);
    if (!o)
        o = uci_option_add_list(s, c.option);
    if (!o || !uci_option_make_list(o) || !uci_option_append(o, c.value))
        return UCI_ERR_MEM;
    return UCI_OK;
}

// Every element equal to the value leaves the list; a string is left alone.
int apply_list_del(uci_package *p, const host_uci_change &c) {
    uci_section *s = find_section(p, c.section);
    if (!s)
        return UCI_ERR_INVAL;
    uci_option *o = find_option(s, c.option);
    if (!o || o->type != UCI_TYPE_LIST)
        return UCI_OK;
    uci_element *e, *tmp;
    uci_foreach_element_safe(&o->v.list, tmp, e) {
        if (strcmp(e->name, c.value) == 0)
            uci_item_remove(e);
    }
    return UCI_OK;
}

struct load_state {
    uci_package *p;
    int err;
};

void apply_loaded(void *arg, const host_uci_change &c) {
    load_state *state = static_cast<load_state *>(arg);
    // A change for another package, or one that does not apply, is skipped.
    if (strcmp(c.package, state->p->e.name) != 0)
        return;
    if (host_uci_apply_change(state->p, c) == UCI_ERR_MEM)
        state->err = UCI_ERR_MEM;
}

int make_dir_for(uci_context *ctx) {
    struct stat st;
    if (stat(ctx->savedir, &st) == 0)
        return S_ISDIR(st.st_mode) ? UCI_OK : UCI_ERR_IO;
    mode_t mode = 0700;
    if (stat(ctx->confdir, &st) == 0)
        mode = st.st_mode & 07777;
    if (mkdir(ctx->savedir, mode) != 0 && errno != EEXIST)
        return UCI_ERR_IO;
    return UCI_OK;
}

} // namespace

int host_uci_apply_change(uci_package *p, const host_uci_change &c) {
    switch (c.cmd) {
    case HOST_UCI_CMD_ADD:
    case HOST_UCI_CMD_CHANGE:
        return c.value ? apply_set(p, c) : UCI_ERR_INVAL;
    case HOST_UCI_CMD_REMOVE:
        return apply_remove(p, c);
    case HOST_UCI_CMD_RENAME:
        return apply_rename(p, c);
    case HOST_UCI_CMD_REORDER:
        return apply_reorder(p, c);
    case HOST_UCI_CMD_LIST_ADD:
        return c.value ? apply_list_add(p, c) : UCI_ERR_INVAL;
    case HOST_UCI_CMD_LIST_DEL:
        return c.value ? apply_list_del(p, c) : UCI_ERR_INVAL;
    }
    return UCI_ERR_INVAL;
}

int host_uci_load_changes(uci_context *ctx, uci_package *p) {
    uci_element *dir;
    uci_foreach_element(&ctx->delta_path, dir) {
        size_t n = strlen(dir->name) + strlen(p->e.name) + 2;
        char *path = static_cast<char *>(malloc(n));
        if (!path)
            return UCI_ERR_MEM;
        snprintf(path, n, "%s/%s", dir->name, p->e.name);
        char *data = nullptr;
        size_t len = 0;
        // A file that is missing or cannot be read contributes nothing.
        int err = host_uci_read_file(path, &data, &len);
        free(path);
        if (err == UCI_ERR_MEM)
            return err;
        if (err != UCI_OK)
            continue;
        load_state state{p, UCI_OK};
        err = host_uci_parse_changes(data, len, apply_loaded, &state);
        free(data);
        if (err != UCI_OK)
            return err;
        if (state.err != UCI_OK)
            return state.err;
    }
    return UCI_OK;
}

void host_uci_write_change(FILE *f, const host_uci_change &c) {
    const char prefix[2] = {change_command_char(c.cmd), 0};
    fprintf(f, "%s%s.%s", prefix, c.package, c.section);
    if (c.option)
        fprintf(f, ".%s", c.option);
    if (c.cmd == HOST_UCI_CMD_REMOVE && !c.value) {
        fputc('\n', f);
        return;
    }
    fputs("='", f);
    for (const char *v = c.value; *v; v++) {
        if (*v == '\'')
            fputs("'\\''", f);
        else
            fputc(*v, f);
    }
    fputs("'\n", f);
}

int host_uci_save_change(uci_context *ctx, const host_uci_change &c) {
    int err = make_dir_for(ctx);
    if (err != UCI_OK)
        return err;
    size_t n = strlen(ctx->savedir) + strlen(c.package) + 2;
    char *path = static_cast<char *>(malloc(n));
    if (!path)
        return UCI_ERR_MEM;
    snprintf(path, n, "%s/%s", ctx->savedir, c.package);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    free(path);
    if (fd < 0)
        return UCI_ERR_IO;
    // Other writers append under the same lock.
    FILE *f = flock(fd, LOCK_EX) == 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        close(fd);
        return UCI_ERR_IO;
    }
    host_uci_write_change(f, c);
    return fclose(f) == 0 ? UCI_OK : UCI_ERR_IO;
}
