/* ubus: command-line client of the bus. */
#include "cli.h"

extern "C" {
#include <libubus.h>
}
#include "../common/ubus_status.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

/* Returned by a command for a usage error; the exit status is then 254. */
constexpr int BAD_USAGE = -2;

int timeout_s = 30;
bool timeout_given;
bool simple_output;
bool verbose;
struct blob_buf msg_buf;

int usage(const char *prog) {
    fprintf(stderr,
            "Usage: %s [<options>] <command> [arguments...]\n"
            "Options:\n"
            " -s <socket>:\t\tConnect to this bus socket\n"
            " -t <timeout>:\t\tTime limit in seconds for call, duration of listen\n"
            " -S:\t\t\tSimplified output (for scripts)\n"
            " -v:\t\t\tMore verbose output\n"
            "Commands:\n"
            " - list [<path>]\t\t\tList objects\n"
            " - call <path> <method> [<message>]\tCall an object method\n"
            " - listen [<path>...]\t\t\tListen for events\n"
            " - send <type> [<message>]\t\tSend an event\n",
            prog);
    return 1;
}

void print_call_data(struct ubus_request *req, int type, struct blob_attr *msg) {
    (void)req;
    (void)type;
    std::string text = cli_format_table(blob_data(msg), blob_len(msg), !simple_output);
    printf("%s\n", text.c_str());
}

/* When stderr is not a terminal the failure names the whole command, and the
 * status comes back negated as the exit code. */
int call_failed(int ret, int argc, char **argv) {
    if (simple_output || isatty(fileno(stderr)))
        return ret;
    fprintf(stderr, "Command failed: ubus call ");
    for (int i = 0; i < argc; i++)
        fprintf(stderr, "%s ", argv[i]);
    fprintf(stderr, "(%s)\n", ubus_strerror(ret));
    return -ret;
}

int cmd_call(struct ubus_context *ctx, int argc, char **argv) {
    if (argc < 2 || argc > 3)
        return BAD_USAGE;
    blob_buf_init(&msg_buf, 0);
    if (argc == 3 && !cli_json_to_blobmsg(&msg_buf, argv[2]))
        return call_failed(HOST_UBUS_STATUS_PARSE_ERROR, argc, argv);
    uint32_t id = 0;
    int ret = ubus_lookup_id(ctx, argv[0], &id);
    if (ret)
        return ret;
    ret = ubus_invoke(ctx, id, argv[1], msg_buf.head, print_call_data, nullptr, timeout_s * 1000);
    if (ret)
        return call_failed(ret, argc, argv);
    return 0;
}

int cmd_send(struct ubus_context *ctx, int argc, char **argv) {
    if (argc < 1 || argc > 2)
        return BAD_USAGE;
    blob_buf_init(&msg_buf, 0);
    if (argc == 2 && !cli_json_to_blobmsg(&msg_buf, argv[1]))
        return HOST_UBUS_STATUS_PARSE_ERROR;
    return ubus_send_event(ctx, argv[0], msg_buf.head);
}

void print_event(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                 struct blob_attr *msg) {
    (void)ctx;
    (void)ev;
    std::string text = cli_format_table(blob_data(msg), blob_len(msg), false);
    printf("{ \"%s\": %s }\n", type, text.c_str());
    fflush(stdout);
}

void listen_done(struct uloop_timeout *t) {
    (void)t;
    uloop_end();
}

int cmd_listen(struct ubus_context *ctx, int argc, char **argv) {
    static struct ubus_event_handler listener;
    memset(&listener, 0, sizeof(listener));
    listener.cb = print_event;
    static const char *const everything[] = {"*"};
    const char *const *patterns = argc ? argv : everything;
    int n = argc ? argc : 1;
    for (int i = 0; i < n; i++) {
        int ret = ubus_register_event_handler(ctx, &listener, patterns[i]);
        if (ret) {
            if (!simple_output)
                fprintf(stderr, "Error while registering for event '%s': %s\n", patterns[i],
                        ubus_strerror(ret));
            return -1;
        }
    }
    static struct uloop_timeout stop_timer;
    memset(&stop_timer, 0, sizeof(stop_timer));
    stop_timer.cb = listen_done;
    uloop_init();
    ubus_add_uloop(ctx);
    if (timeout_given && timeout_s > 0)
        uloop_timeout_set(&stop_timer, timeout_s * 1000);
    uloop_run();
    uloop_done();
    return 0;
}

void print_object(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv) {
    (void)ctx;
    (void)priv;
    if (!verbose) {
        printf("%s\n", obj->path);
        return;
    }
    printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature)
        return;
    struct blob_attr *method;
    size_t rem;
    // Over the run itself: blob_for_each_attr's form differs between generations.
    rem = blob_len(obj->signature);
    // cppcheck-suppress cstyleCast ; the cast is in the C header's iteration macro
    __blob_for_each_attr(method, blob_data(obj->signature), rem) {
        if (!blobmsg_check_attr(method, false))
            continue;
        printf("\t\"%s\":%s\n", blobmsg_name(method), cli_format_signature(method).c_str());
    }
}

int cmd_list(struct ubus_context *ctx, int argc, char **argv) {
    if (argc > 1)
        return BAD_USAGE;
    return ubus_lookup(ctx, argc ? argv[0] : nullptr, print_object, nullptr);
}

struct command {
    const char *name;
    int (*run)(struct ubus_context *ctx, int argc, char **argv);
};

constexpr command commands[] = {
    {"call", cmd_call},
    {"send", cmd_send},
    {"listen", cmd_listen},
    {"list", cmd_list},
};

} // namespace

int main(int argc, char **argv) {
    const char *prog = argv[0];
    const char *socket_path = nullptr;
    int ch;
    while ((ch = getopt(argc, argv, "vs:t:S")) != -1) {
        switch (ch) {
        case 's':
            socket_path = optarg;
            break;
        case 't':
            timeout_s = atoi(optarg);
            timeout_given = true;
            break;
        case 'S':
            simple_output = true;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return usage(prog);
        }
    }
    argc -= optind;
    argv += optind;
    if (argc < 1)
        return usage(prog);

    struct ubus_context *ctx = ubus_connect(socket_path);
    if (!ctx) {
        if (!simple_output)
            fprintf(stderr, "Failed to connect to ubus\n");
        return -1;
    }

    int ret = BAD_USAGE;
    for (const command &c : commands) {
        if (strcmp(c.name, argv[0]) == 0) {
            ret = c.run(ctx, argc - 1, argv + 1);
            break;
        }
    }
    if (ret > 0 && !simple_output)
        fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
    else if (ret == BAD_USAGE)
        usage(prog);
    ubus_free(ctx);
    return ret;
}
