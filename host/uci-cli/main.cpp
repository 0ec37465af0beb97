// uci: reads the configuration through the host library and prints it in the
// router tool's forms, so scripts and tests see the same text on both. Changes
// are saved, uncommitted, in the save directory until commit writes them into
// the package file, as on the router.
#include "../libuci/internal.h"
#include <host_generation.h>

#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *appname = "uci";
bool quiet = false;
bool real_names = false;
// -P: changes are saved, commit does nothing.
bool no_commit = false;

void cli_perror(uci_context *ctx) {
    if (!quiet)
        uci_perror(ctx, appname);
}

void usage() {
    fprintf(stderr,
            "Usage: %s [-c DIR] [-P DIR] [-q] [-X] COMMAND [ARGUMENT]\n"
            "Commands:\n"
            "\tshow     [PACKAGE[.SECTION[.OPTION]]]\n"
            "\tget      PACKAGE.SECTION[.OPTION]\n"
            "\texport   [PACKAGE]\n"
            "\tchanges  [PACKAGE]\n"
            "\tcommit   [PACKAGE]\n"
            "\tset      PACKAGE.SECTION[.OPTION]=VALUE\n"
            "\tdelete   PACKAGE.SECTION[.OPTION][=INDEX]\n"
            "\tadd_list PACKAGE.SECTION.OPTION=VALUE\n"
            "\tdel_list PACKAGE.SECTION.OPTION=VALUE\n"
            "\trevert   PACKAGE[.SECTION[.OPTION]]\n"
            "Options:\n"
            "\t-c DIR  configuration directory (default: %s)\n"
            "\t-P DIR  save changes there; commit does nothing\n"
#if HOST_GENERATION >= 2102
            "\t-t DIR  directory for saved changes\n"
#endif
#if HOST_GENERATION >= 9999
            "\t-C DIR  override configuration directory\n"
#endif
            "\t-q      print no error messages\n"
            "\t-X      show the real names of anonymous sections\n",
            appname, UCI_CONFDIR);
}

// Single quotes, each ' inside written as '\'' so a shell reads it back.
void print_quoted(const char *s) {
    putchar('\'');
    for (; *s; s++) {
        if (*s == '\'')
            fputs("'\\''", stdout);
        else
            putchar(*s);
    }
    putchar('\'');
}

void print_bare(const char *s) {
    for (; *s; s++) {
        if (*s == '\'')
            fputs("'\\''", stdout);
        else
            putchar(*s);
    }
}

bool needs_quotes_in_get(const char *s) {
    return strpbrk(s, " \t\r\n") != nullptr;
}

void print_value(const uci_option *o, bool always_quote) {
    if (o->type == UCI_TYPE_STRING) {
        if (always_quote)
            print_quoted(o->v.string);
        else
            fputs(o->v.string, stdout);
    } else {
        const char *sep = "";
        uci_element *e;
        uci_foreach_element(&o->v.list, e) {
            fputs(sep, stdout);
            if (always_quote || needs_quotes_in_get(e->name))
                print_quoted(e->name);
            else
                fputs(e->name, stdout);
            sep = " ";
        }
    }
    putchar('\n');
}

void show_option(const uci_option *o, const char *pkg, const char *ref) {
    printf("%s.%s.%s=", pkg, ref, o->e.name);
    print_value(o, true);
}

void show_section(const uci_section *s, const char *ref) {
    const char *pkg = s->package->e.name;
    printf("%s.%s=%s\n", pkg, ref, s->type);
    uci_element *e;
    uci_foreach_element(&s->options, e) show_option(uci_to_option(e), pkg, ref);
}

// Anonymous sections appear as @TYPE[i], i counting the earlier sections of
// that type, named ones included.
void show_package(uci_package *p) {
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        if (!s->anonymous || real_names) {
            show_section(s, s->e.name);
            continue;
        }
        int index = 0;
        uci_element *before;
        uci_foreach_element(&p->sections, before) {
            if (before == e)
                break;
            if (strcmp(uci_to_section(before)->type, s->type) == 0)
                index++;
        }
        size_t n = strlen(s->type) + 32;
        char *ref = static_cast<char *>(malloc(n));
        if (!ref)
            return;
        snprintf(ref, n, "@%s[%d]", s->type, index);
        show_section(s, ref);
        free(ref);
    }
}

void export_package(uci_package *p) {
    printf("package %s\n", p->e.name);
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        fputs("\nconfig ", stdout);
        print_bare(s->type);
        if (!s->anonymous) {
            putchar(' ');
            print_quoted(s->e.name);
        }
        putchar('\n');
        uci_element *oe;
        uci_foreach_element(&s->options, oe) {
            uci_option *o = uci_to_option(oe);
            if (o->type == UCI_TYPE_STRING) {
                fputs("\toption ", stdout);
                print_bare(o->e.name);
                putchar(' ');
                print_quoted(o->v.string);
                putchar('\n');
                continue;
            }
            uci_element *item;
            uci_foreach_element(&o->v.list, item) {
                fputs("\tlist ", stdout);
                print_bare(o->e.name);
                putchar(' ');
                print_quoted(item->name);
                putchar('\n');
            }
        }
    }
    putchar('\n');
}

enum class command {
    show,
    get,
    export_,
    changes,
    commit,
    set,
    delete_,
    add_list,
    del_list,
    revert,
};

struct saved_dir_path {
    char *path;
    ~saved_dir_path() { free(path); }
};

char *join(const char *dir, const char *name) {
    size_t n = strlen(dir) + strlen(name) + 2;
    char *path = static_cast<char *>(malloc(n));
    if (path)
        snprintf(path, n, "%s/%s", dir, name);
    return path;
}

// Visits the saved changes of one package in the order a load applies them.
template <class Visit> int for_each_change(uci_context *ctx, const char *package, Visit visit) {
    struct state {
        const char *package;
        Visit *visit;
    } st{package, &visit};
    uci_element *dir;
    uci_foreach_element(&ctx->delta_path, dir) {
        saved_dir_path path{join(dir->name, package)};
        if (!path.path)
            return UCI_ERR_MEM;
        char *data = nullptr;
        size_t len = 0;
        if (host_uci_read_file(path.path, &data, &len) != UCI_OK)
            continue;
        int err = host_uci_parse_changes(
            data, len,
            [](void *arg, const host_uci_change &c) {
                state *s = static_cast<state *>(arg);
                if (strcmp(c.package, s->package) == 0)
                    (*s->visit)(c);
            },
            &st);
        free(data);
        if (err != UCI_OK)
            return err;
    }
    return UCI_OK;
}

void print_change(const char *package, const host_uci_change &c) {
    const char *prefix = c.cmd == HOST_UCI_CMD_REMOVE ? "-" : "";
    const char *op = c.cmd == HOST_UCI_CMD_LIST_ADD   ? "+="
                     : c.cmd == HOST_UCI_CMD_LIST_DEL ? "-="
                                                      : "=";
    printf("%s%s.%s", prefix, package, c.section);
    if (c.option)
        printf(".%s", c.option);
    if (c.cmd != HOST_UCI_CMD_REMOVE || c.value) {
        fputs(op, stdout);
        print_quoted(c.value ? c.value : "");
    }
    putchar('\n');
}

int show_changes(uci_context *ctx, uci_package *p) {
    return for_each_change(ctx, p->e.name,
                           [p](const host_uci_change &c) { print_change(p->e.name, c); });
}

void write_export(FILE *f, uci_package *p) {
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        fprintf(f, "\nconfig %s", s->type);
        if (!s->anonymous)
            fprintf(f, " '%s'", s->e.name);
        fputc('\n', f);
        uci_element *oe;
        uci_foreach_element(&s->options, oe) {
            uci_option *o = uci_to_option(oe);
            auto line = [f, o](const char *kind, const char *v) {
                fprintf(f, "\t%s %s '", kind, o->e.name);
                for (; *v; v++) {
                    if (*v == '\'')
                        fputs("'\\''", f);
                    else
                        fputc(*v, f);
                }
                fputs("'\n", f);
            };
            if (o->type == UCI_TYPE_STRING) {
                line("option", o->v.string);
                continue;
            }
            uci_element *item;
            uci_foreach_element(&o->v.list, item) line("list", item->name);
        }
    }
    fputc('\n', f);
}

// Writes the package with its saved changes over the file it was loaded
// from (a fresh file renamed over it), then empties the saved changes.
int commit_package(uci_context *ctx, uci_package *p) {
    int changes = 0;
    int err = for_each_change(ctx, p->e.name, [&changes](const host_uci_change &) { changes++; });
    if (err != UCI_OK || changes == 0)
        return err;
    saved_dir_path target{realpath(p->path, nullptr)};
    saved_dir_path dir_copy{target.path ? strdup(target.path) : nullptr};
    if (!target.path || !dir_copy.path)
        return UCI_ERR_IO;
    saved_dir_path temp{join(dirname(dir_copy.path), ".uci-XXXXXX")};
    if (!temp.path)
        return UCI_ERR_MEM;
    struct stat st;
    int fd = stat(target.path, &st) == 0 ? mkstemp(temp.path) : -1;
    if (fd < 0)
        return UCI_ERR_IO;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(temp.path);
        return UCI_ERR_IO;
    }
    write_export(f, p);
    bool ok = fflush(f) == 0 && fsync(fd) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || chmod(temp.path, st.st_mode & 07777) != 0 || rename(temp.path, target.path) != 0) {
        unlink(temp.path);
        return UCI_ERR_IO;
    }
    saved_dir_path saved{join(ctx->savedir, p->e.name)};
    if (!saved.path)
        return UCI_ERR_MEM;
    int sfd = open(saved.path, O_WRONLY | O_CLOEXEC);
    if (sfd >= 0) {
        if (flock(sfd, LOCK_EX) == 0)
            err = ftruncate(sfd, 0) == 0 ? UCI_OK : UCI_ERR_IO;
        close(sfd);
    }
    return err;
}

// Keeps the saved lines that the path does not name; a line that does not
// parse leaves the file as it was.
int revert_changes(uci_context *ctx, const uci_ptr &ptr) {
    saved_dir_path path{join(ctx->savedir, ptr.p->e.name)};
    if (!path.path)
        return UCI_ERR_MEM;
    char *data = nullptr;
    size_t len = 0;
    if (host_uci_read_file(path.path, &data, &len) != UCI_OK)
        return UCI_OK;
    struct filter {
        const uci_ptr *ptr;
        FILE *kept;
        size_t lines;
        size_t parsed;
    } st{&ptr, tmpfile(), 0, 0};
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n' || i + 1 == len)
            st.lines++;
    }
    if (!st.kept) {
        free(data);
        return UCI_ERR_IO;
    }
    int err = host_uci_parse_changes(
        data, len,
        [](void *arg, const host_uci_change &c) {
            filter *f = static_cast<filter *>(arg);
            f->parsed++;
            bool match = true;
            if (f->ptr->section && strcmp(f->ptr->section, c.section) != 0)
                match = false;
            if (match && f->ptr->option && (!c.option || strcmp(f->ptr->option, c.option) != 0))
                match = false;
            if (!match) {
                host_uci_change kept = c;
                kept.package = f->ptr->p->e.name;
                host_uci_write_change(f->kept, kept);
            }
        },
        &st);
    free(data);
    if (err == UCI_OK && st.parsed == st.lines) {
        long size = ftell(st.kept);
        rewind(st.kept);
        int fd = open(path.path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0) {
            char buf[4096];
            size_t got;
            while (size > 0 && (got = fread(buf, 1, sizeof buf, st.kept)) > 0) {
                if (write(fd, buf, got) != static_cast<ssize_t>(got))
                    break;
            }
        }
        if (fd >= 0)
            close(fd);
    }
    fclose(st.kept);
    return UCI_OK;
}

// Decides, as the router's library does, whether a change is saved at all:
// setting what is already there, or deleting what is not there, saves nothing.
int save_section_change(uci_context *ctx, command cmd, uci_ptr &ptr) {
    host_uci_change c{};
    c.package = ptr.p->e.name;
    c.section = ptr.section;
    c.option = ptr.option;
    c.value = ptr.value;
    const bool complete = (ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) != 0;
    switch (cmd) {
    case command::set:
        if (!ptr.value || !(ptr.s || (!ptr.option && ptr.section)))
            return UCI_ERR_INVAL;
        if (!ptr.value[0]) {
            if (!complete)
                return UCI_OK;
            c.cmd = HOST_UCI_CMD_REMOVE;
            c.value = nullptr;
            break;
        }
        if (!ptr.option && !uci_valid_package_name(ptr.value))
            return UCI_ERR_INVAL;
        if (ptr.o && ptr.o->type == UCI_TYPE_STRING && strcmp(ptr.o->v.string, ptr.value) == 0)
            return UCI_OK;
        if (!ptr.option && ptr.s && strcmp(ptr.s->type, ptr.value) == 0)
            return UCI_OK;
        c.cmd = HOST_UCI_CMD_CHANGE;
        break;
    case command::add_list:
        if (!ptr.s || !ptr.value || !ptr.option)
            return UCI_ERR_INVAL;
        c.cmd = HOST_UCI_CMD_LIST_ADD;
        break;
    case command::del_list:
        if (!ptr.s || !ptr.value)
            return UCI_ERR_INVAL;
        if (!ptr.o || ptr.o->type != UCI_TYPE_LIST)
            return UCI_OK;
        c.cmd = HOST_UCI_CMD_LIST_DEL;
        break;
    default: {
        if (!complete)
            return UCI_ERR_NOTFOUND;
        if (!ptr.s)
            return UCI_ERR_INVAL;
        c.cmd = HOST_UCI_CMD_REMOVE;
        if (ptr.o && ptr.o->type == UCI_TYPE_LIST && ptr.value && ptr.value[0]) {
            int index = 0;
            sscanf(ptr.value, "%d", &index);
            int count = 0;
            uci_element *e;
            uci_foreach_element(&ptr.o->v.list, e) count++;
            if (index < 0 || index >= count)
                return UCI_OK;
        } else {
            c.value = nullptr;
        }
        break;
    }
    }
    return host_uci_save_change(ctx, c);
}

// Looks the path up on a copy: the library cuts its text up in place.
int lookup(uci_context *ctx, const char *path, uci_ptr *ptr, char **copy) {
    *copy = strdup(path);
    if (!*copy) {
        ctx->err = UCI_ERR_MEM;
        return UCI_ERR_MEM;
    }
    return uci_lookup_ptr(ctx, ptr, *copy, true);
}

int run_section_command(uci_context *ctx, command cmd, const char *path) {
    uci_ptr ptr;
    char *copy = nullptr;
    int rc = 0;
    if (lookup(ctx, path, &ptr, &copy) != UCI_OK) {
        cli_perror(ctx);
        rc = 1;
    } else if (cmd == command::revert) {
        if (ptr.value)
            rc = 1;
        else
            revert_changes(ctx, ptr);
    } else if (cmd == command::delete_ && ptr.value) {
        int index;
        rc = sscanf(ptr.value, "%d", &index) == 1 ? 0 : 1;
    }
    if (rc == 0 && cmd != command::revert) {
        int err = save_section_change(ctx, cmd, ptr);
        if (err != UCI_OK) {
            ctx->err = err;
            cli_perror(ctx);
            rc = 1;
        }
    }
    free(copy);
    return rc;
}

int run_on_path(uci_context *ctx, command cmd, const char *path) {
    uci_ptr ptr;
    char *copy = nullptr;
    int rc = 0;
    if (lookup(ctx, path, &ptr, &copy) != UCI_OK) {
        cli_perror(ctx);
        rc = 1;
    } else if (cmd == command::changes) {
        show_changes(ctx, ptr.p);
    } else if (cmd == command::commit) {
        if (!no_commit) {
            int err = commit_package(ctx, ptr.p);
            if (err != UCI_OK) {
                ctx->err = err;
                cli_perror(ctx);
                rc = 1;
            }
        }
    } else if (cmd == command::export_) {
        export_package(ptr.p);
    } else if (cmd == command::get && ptr.value) {
        rc = 1;
    } else if (!(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) {
        ctx->err = UCI_ERR_NOTFOUND;
        cli_perror(ctx);
        rc = 1;
    } else if (cmd == command::get) {
        if (ptr.last->type == UCI_TYPE_SECTION)
            printf("%s\n", ptr.s->type);
        else if (ptr.last->type == UCI_TYPE_OPTION)
            print_value(ptr.o, false);
    } else if (ptr.last->type == UCI_TYPE_PACKAGE) {
        show_package(ptr.p);
    } else if (ptr.last->type == UCI_TYPE_SECTION) {
        show_section(ptr.s, ptr.s->e.name);
    } else {
        show_option(ptr.o, ptr.p->e.name, ptr.s->e.name);
    }
    free(copy);
    return rc;
}

int run_on_all(uci_context *ctx, command cmd) {
    char **configs = nullptr;
    if (uci_list_configs(ctx, &configs) != UCI_OK) {
        cli_perror(ctx);
        return 1;
    }
    int rc = 0;
    // changes and commit go on past a package that fails, as on the router.
    const bool each = cmd == command::changes || cmd == command::commit;
    for (char **c = configs; *c && (rc == 0 || each); c++) {
        int r = run_on_path(ctx, cmd, *c);
        if (!each)
            rc = r;
    }
    free(configs);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0][0]) {
        const char *slash = strrchr(argv[0], '/');
        appname = slash ? slash + 1 : argv[0];
    }
    uci_context *ctx = uci_alloc_context();
    if (!ctx) {
        fprintf(stderr, "%s: Out of memory\n", appname);
        return 1;
    }
    struct ctx_guard {
        uci_context *ctx;
        ~ctx_guard() { uci_free_context(ctx); }
    } guard{ctx};

    int opt;
#if HOST_GENERATION >= 9999
    const char *options = "+c:C:P:qt:X";
#elif HOST_GENERATION >= 2102
    const char *options = "+c:P:qt:X";
#else
    const char *options = "+c:P:qX";
#endif
    while ((opt = getopt(argc, argv, options)) != -1) {
        switch (opt) {
        case 'c':
            if (uci_set_confdir(ctx, optarg) != UCI_OK) {
                cli_perror(ctx);
                return 1;
            }
            break;
#if HOST_GENERATION >= 9999
        case 'C':
            uci_set_conf2dir(ctx, optarg);
            break;
#endif
        case 'P':
            uci_set_savedir(ctx, optarg);
            no_commit = true;
            break;
        case 't':
            uci_set_savedir(ctx, optarg);
            break;
        case 'q':
            quiet = true;
            break;
        case 'X':
            real_names = true;
            break;
        default:
            usage();
            return 255;
        }
    }
    int nargs = argc - optind;
    if (nargs < 1) {
        usage();
        return 255;
    }
    const char *name = argv[optind];
    char **args = argv + optind + 1;
    nargs--;

    struct entry {
        const char *name;
        command cmd;
        // Takes a package, or every package when none is given.
        bool package_wide;
    };
    static const entry commands[] = {
        {"show", command::show, true},          {"get", command::get, false},
        {"export", command::export_, true},     {"changes", command::changes, true},
        {"commit", command::commit, true},      {"set", command::set, false},
        {"delete", command::delete_, false},    {"add_list", command::add_list, false},
        {"del_list", command::del_list, false}, {"revert", command::revert, false},
    };
    const entry *found = nullptr;
    for (const entry &e : commands) {
        if (strcmp(name, e.name) == 0 && (nargs == 1 || (nargs == 0 && e.package_wide)))
            found = &e;
    }
    if (!found) {
        usage();
        return 255;
    }
    const command cmd = found->cmd;
    if (nargs == 0)
        return run_on_all(ctx, cmd);
    switch (cmd) {
    case command::set:
    case command::delete_:
    case command::add_list:
    case command::del_list:
    case command::revert:
        return run_section_command(ctx, cmd, args[0]);
    default:
        return run_on_path(ctx, cmd, args[0]);
    }
}
