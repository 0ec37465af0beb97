/*
 * Bus client library: a connection to the bus daemon, objects with methods
 * that others call, synchronous and asynchronous calls, and events.
 * Single-threaded; everything runs on the uloop thread.
 */
#ifndef LIBUBUS_H
#define LIBUBUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <libubox/list.h>
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <stdint.h>
#include "ubusmsg.h"
#include "ubus_common.h"
/* clang-format on */
#include <host_generation.h>

/* Most subscribers one notification is sent to at once. */
#define UBUS_MAX_NOTIFY_PEERS 16

struct ubus_context;
struct ubus_msg_src;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_object_data;
struct ubus_event_handler;
struct ubus_subscriber;
struct ubus_notify_request;

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
                                      void *priv);
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
                                      uint32_t id);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);

#if HOST_GENERATION < 2406
/* Up to 23.05 the macros name members out of declaration order (C++ rejects
 * that) and leave members out (-Wextra warns where they are used). */
#define UBUS_OBJECT_TYPE(_name, _methods)                                                          \
    { .name = _name, .id = 0, .n_methods = ARRAY_SIZE(_methods), .methods = _methods }

#define __UBUS_METHOD_NOARG(_name, _handler, _tags)                                                \
    .name = _name, .handler = _handler, .tags = _tags

#define __UBUS_METHOD(_name, _handler, _policy, _tags)                                             \
    __UBUS_METHOD_NOARG(_name, _handler, _tags), .policy = _policy, .n_policy = ARRAY_SIZE(_policy)

#define UBUS_METHOD(_name, _handler, _policy)                                                      \
    { __UBUS_METHOD(_name, _handler, _policy, 0) }
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                          \
    { __UBUS_METHOD(_name, _handler, _policy, 0), .mask = _mask }
#define UBUS_METHOD_NOARG(_name, _handler)                                                         \
    { __UBUS_METHOD_NOARG(_name, _handler, 0) }
#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                           \
    { __UBUS_METHOD(_name, _handler, _policy, _tags) }
#define UBUS_METHOD_TAG_NOARG(_name, _handler, _tags)                                              \
    { __UBUS_METHOD_NOARG(_name, _handler, _tags) }
#else
#define UBUS_OBJECT_TYPE(_name, _methods)                                                          \
    {                                                                                              \
        .name = _name, .id = 0, .methods = _methods,                                               \
        .n_methods = (int)(sizeof(_methods) / sizeof((_methods)[0]))                               \
    }

#define __UBUS_METHOD_BASE(_name, _handler, _mask, _tags)                                          \
    .name = _name, .handler = _handler, .mask = _mask, .tags = _tags

#define __UBUS_METHOD(_name, _handler, _mask, _policy, _tags)                                      \
    __UBUS_METHOD_BASE(_name, _handler, _mask, _tags),                                             \
        .policy = _policy, .n_policy = (int)(sizeof(_policy) / sizeof((_policy)[0]))

#define UBUS_METHOD(_name, _handler, _policy)                                                      \
    { __UBUS_METHOD(_name, _handler, 0, _policy, 0) }
#define UBUS_METHOD_MASK(_name, _handler, _policy, _mask)                                          \
    { __UBUS_METHOD(_name, _handler, _mask, _policy, 0) }
#define UBUS_METHOD_NOARG(_name, _handler)                                                         \
    { __UBUS_METHOD_BASE(_name, _handler, 0, 0), .policy = NULL, .n_policy = 0 }
#define UBUS_METHOD_TAG(_name, _handler, _policy, _tags)                                           \
    { __UBUS_METHOD(_name, _handler, 0, _policy, _tags) }

#endif

struct ubus_method {
    const char *name;
    ubus_handler_t handler;

    unsigned long mask;
    unsigned long tags;
    const struct blobmsg_policy *policy;
    int n_policy;
};

struct ubus_object_type {
    const char *name;
    uint32_t id;

    const struct ubus_method *methods;
    int n_methods;
};

/* The router's objects and context keep an AVL tree (libubox/avl.h, which
 * these stand-ins do not provide) and its receive buffer; the stand-in
 * library keeps its own state in a table of its own, keyed by the context. */
struct ubus_object {
    const char *name;
    uint32_t id;

    const char *path;
    struct ubus_object_type *type;

    ubus_state_handler_t subscribe_cb;
    bool has_subscribers;

    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_event_handler {
    struct ubus_object obj;

    ubus_event_handler_t cb;
};

struct ubus_context {
    struct list_head requests;
    struct list_head pending;

    struct uloop_fd sock;
    struct uloop_timeout pending_timer;

    uint32_t local_id;
    uint16_t request_seq;
#if HOST_GENERATION >= 1806
    bool cancel_poll;
#endif
    int stack_depth;

    void (*connection_lost)(struct ubus_context *ctx);
};

struct ubus_object_data {
    uint32_t id;
    uint32_t type_id;
    const char *path;
    struct blob_attr *signature;
};

struct ubus_acl_key {
    const char *user;
    const char *group;
    const char *object;
};

struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint16_t seq;

    struct ubus_acl_key acl;

    /* internal use */
    bool deferred;
    int fd;
#if HOST_GENERATION >= 1806
    int req_fd;
#endif
};

struct ubus_request {
    struct list_head list;

    struct list_head pending;
    int status_code;
    bool status_msg;
    bool blocked;
    bool cancelled;
    bool notify;

    uint32_t peer;
    uint16_t seq;

    ubus_data_handler_t raw_data_cb;
    ubus_data_handler_t data_cb;
    ubus_fd_handler_t fd_cb;
    ubus_complete_handler_t complete_cb;

#if HOST_GENERATION >= 1806
    int fd;
#endif

    struct ubus_context *ctx;
    void *priv;
};

/* NULL path: the built-in default socket. NULL result: no bus there. */
struct ubus_context *ubus_connect(const char *path);
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);
void ubus_free(struct ubus_context *ctx);
void ubus_shutdown(struct ubus_context *ctx);

const char *ubus_strerror(int error);

static inline void ubus_add_uloop(struct ubus_context *ctx) {
    uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
}

/* Reads and handles whatever the bus has sent. */
static inline void ubus_handle_event(struct ubus_context *ctx) {
    ctx->sock.cb(&ctx->sock, ULOOP_READ);
}

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

static inline void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                      struct ubus_request_data *new_req) {
#if HOST_GENERATION >= 1806
    (void)ctx;
#endif
    *new_req = *req;
    req->deferred = true;
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret);

/* Starts a call; the request record must stay valid until it completes.
 * The stand-in passes no descriptors: an fd other than -1 is refused with
 * UBUS_STATUS_NOT_SUPPORTED. */
#if HOST_GENERATION >= 1806
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd);
static inline int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                                    struct blob_attr *msg, struct ubus_request *req) {
    return ubus_invoke_async_fd(ctx, obj, method, msg, req, -1);
}
#else
int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                      struct blob_attr *msg, struct ubus_request *req);
#endif
/* Waits for the request to complete; timeout in ms, 0 for no limit. */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);
/* Lets the request complete from the loop through its complete_cb. */
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

/* Synchronous call: returns the status the object's owner answered with, or
 * UBUS_STATUS_TIMEOUT when none came within timeout ms (0: no limit). */
#if HOST_GENERATION >= 1806
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);
static inline int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method,
                              struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
                              int timeout) {
    return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}
#else
int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout);
#endif

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern);

static inline int ubus_unregister_event_handler(struct ubus_context *ctx,
                                                struct ubus_event_handler *ev) {
    return ubus_remove_object(ctx, &ev->obj);
}

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);

#ifdef __cplusplus
}
#endif

#endif
