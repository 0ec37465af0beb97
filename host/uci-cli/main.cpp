// uci: reads the configuration through the host library and prints it in the
// router tool's forms, so scripts and tests see the same text on both.
extern "C" {
#include <uci.h>
}

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char *appname = "uci";
bool quiet = false;
bool real_names = false;

void cli_perror(uci_context *ctx) {
    if (!quiet)
        uci_perror(ctx, appname);
}

void usage() {
    fprintf(stderr,
            "Usage: %s [-c DIR] [-q] [-X] COMMAND [ARGUMENT]\n"
            "Commands:\n"
            "\tshow   [PACKAGE[.SECTION[.OPTION]]]\n"
            "\tget    PACKAGE.SECTION[.OPTION]\n"
            "\texport [PACKAGE]\n"
            "Options:\n"
            "\t-c DIR  configuration directory (default: %s)\n"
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

enum class command { show, get, export_ };

// Looks the path up on a copy: the library cuts its text up in place.
int lookup(uci_context *ctx, const char *path, uci_ptr *ptr, char **copy) {
    *copy = strdup(path);
    if (!*copy) {
        ctx->err = UCI_ERR_MEM;
        return UCI_ERR_MEM;
    }
    return uci_lookup_ptr(ctx, ptr, *copy, true);
}

int run_on_path(uci_context *ctx, command cmd, const char *path) {
    uci_ptr ptr;
    char *copy = nullptr;
    int rc = 0;
    if (lookup(ctx, path, &ptr, &copy) != UCI_OK) {
        cli_perror(ctx);
        rc = 1;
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
    for (char **c = configs; *c && rc == 0; c++)
        rc = run_on_path(ctx, cmd, *c);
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
    while ((opt = getopt(argc, argv, "+c:qX")) != -1) {
        switch (opt) {
        case 'c':
            if (uci_set_confdir(ctx, optarg) != UCI_OK) {
                cli_perror(ctx);
                return 1;
            }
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

    command cmd;
    if (strcmp(name, "show") == 0 && nargs <= 1)
        cmd = command::show;
    else if (strcmp(name, "get") == 0 && nargs == 1)
        cmd = command::get;
    else if (strcmp(name, "export") == 0 && nargs <= 1)
        cmd = command::export_;
    else {
        usage();
        return 255;
    }
    return nargs == 0 ? run_on_all(ctx, cmd) : run_on_path(ctx, cmd, args[0]);
}
