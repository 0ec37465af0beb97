/* Test peer: publishes object "tarvo_mesh" on the bus and answers its
 * methods.
 *   bus_owner SOCKET OUTFILE [own-lost]
 * tarvo_mesh_cmd {request}  writes the request bytes to OUTFILE, replies
 *                            {"result":"ok","length":N}
 * echo {...}                 replies with the message it got
 * silent                     never answers
 * fail {code}                answers with status code
 * Prints "ready" once the object is on the bus. With own-lost, losing the
 * bus ends the loop and the program prints "lost". */
#include "platform.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct blob_buf reply;
static const char *out_path;

enum { REQUEST, REQUEST_MAX };
static const struct blobmsg_policy request_policy[REQUEST_MAX] = {
    {"request", BLOBMSG_TYPE_STRING},
};

enum { CODE, CODE_MAX };
static const struct blobmsg_policy code_policy[CODE_MAX] = {
    {"code", BLOBMSG_TYPE_INT32},
};

static int handle_cmd(struct ubus_context *ctx, struct ubus_object *obj,
                      struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
    (void)obj;
    (void)method;
    struct blob_attr *tb[REQUEST_MAX];
    blobmsg_parse(request_policy, REQUEST_MAX, tb, blob_data(msg),
                  static_cast<unsigned>(blob_len(msg)));
    if (!tb[REQUEST])
        return UBUS_STATUS_INVALID_ARGUMENT;
    const char *text = blobmsg_get_string(tb[REQUEST]);
    FILE *f = fopen(out_path, "wb");
    if (f) {
        fwrite(text, 1, strlen(text), f);
        fclose(f);
    }
    blob_buf_init(&reply, 0);
    blobmsg_add_string(&reply, "result", "ok");
    blobmsg_add_u32(&reply, "length", static_cast<uint32_t>(strlen(text)));
    ubus_send_reply(ctx, req, reply.head);
    return 0;
}

static int handle_echo(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
    (void)obj;
    (void)method;
    blob_buf_init(&reply, 0);
    blob_put_raw(&reply, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    ubus_send_reply(ctx, req, reply.head);
    return 0;
}

static int handle_silent(struct ubus_context *ctx, struct ubus_object *obj,
                         struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
    (void)obj;
    (void)method;
    (void)msg;
    struct ubus_request_data never;
    ubus_defer_request(ctx, req, &never);
    return 0;
}

static int handle_fail(struct ubus_context *ctx, struct ubus_object *obj,
                       struct ubus_request_data *req, const char *method, struct blob_attr *msg) {
    (void)ctx;
    (void)obj;
    (void)req;
    (void)method;
    struct blob_attr *tb[CODE_MAX];
    blobmsg_parse(code_policy, CODE_MAX, tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    return tb[CODE] ? static_cast<int>(blobmsg_get_u32(tb[CODE])) : UBUS_STATUS_UNKNOWN_ERROR;
}

static const struct ubus_method methods[] = {
    UBUS_METHOD("tarvo_mesh_cmd", handle_cmd, request_policy),
    UBUS_METHOD_NOARG("echo", handle_echo),
    UBUS_METHOD_NOARG("silent", handle_silent),
    UBUS_METHOD("fail", handle_fail, code_policy),
};

static struct ubus_object_type object_type = UBUS_OBJECT_TYPE("tarvo_mesh", methods);

static struct ubus_object object;

static void lost(struct ubus_context *ctx) {
    (void)ctx;
    printf("lost\n");
    fflush(stdout);
    uloop_end();
}

static void announce_ready(struct uloop_timeout *t) {
    (void)t;
    printf("ready\n");
    fflush(stdout);
}

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    out_path = argv[2];
    struct ubus_context *ctx = ubus_connect(argv[1]);
    if (!ctx)
        return 1;
    if (argc > 3 && strcmp(argv[3], "own-lost") == 0)
        ctx->connection_lost = lost;
    object.name = "tarvo_mesh";
    object.type = &object_type;
    object.methods = methods;
    object.n_methods = static_cast<int>(sizeof(methods) / sizeof(methods[0]));
    if (ubus_add_object(ctx, &object) != 0)
        return 1;
    uloop_init();
    ubus_add_uloop(ctx);
    /* Announced from inside the loop: a stop signal that came before the
     * loop started would be forgotten when it starts. */
    struct uloop_timeout announce = {};
    announce.cb = announce_ready;
    uloop_timeout_set(&announce, 0);
    int sig = uloop_run();
    printf("loop ended %d\n", sig);
    fflush(stdout);
    ubus_free(ctx);
    uloop_done();
    return 0;
}
