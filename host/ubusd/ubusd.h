/* Bus daemon internals shared between its files. One thread, one epoll loop:
 * no locking anywhere. */
#ifndef UBUSD_H
#define UBUSD_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libubox/list.h>
#include <ubusmsg.h>

#include "../common/ubus_status.h"
}

constexpr size_t UBUSD_HDR_LEN = 12; /* message header plus container header */
/* What waits for a client that does not read, as the router's bus daemon
 * keeps it: up to 19.07 a ring of 32 messages, from 21.02 on up to the
 * message limit in bytes. A message past it is dropped (the client stays). */
constexpr size_t UBUSD_CLIENT_BACKLOG = 32;
constexpr size_t UBUSD_CLIENT_MAX_TXQ_LEN = UBUS_MAX_MSGLEN;
constexpr size_t UBUSD_NAME_LEN = 64;

struct ubusd_chunk;

struct ubusd_client {
    struct list_head list;
    struct list_head id_bucket;
    int fd;
    uint32_t id;
    bool dead;
    bool want_write;
    char user[UBUSD_NAME_LEN];
    char group[UBUSD_NAME_LEN];

    uint8_t *in;    /* header, then the whole message once its size is known */
    size_t in_cap;  /* allocated size of in */
    size_t in_need; /* bytes the current message needs in total */
    size_t in_got;  /* bytes received so far */

    struct ubusd_chunk *out_head;
    struct ubusd_chunk *out_tail;
    size_t out_bytes;
    size_t out_count; /* messages waiting, the one being written included */
};

struct ubusd_type {
    struct list_head list;
    uint32_t id;
    int refs;
    size_t sig_len;
    uint8_t sig[]; /* the SIGNATURE payload exactly as it was registered */
};

struct ubusd_pattern {
    struct ubusd_pattern *next;
    bool prefix; /* registered with a trailing '*', stored without it */
    size_t len;
    char text[];
};

struct ubusd_object {
    struct list_head list;
    struct list_head id_bucket;
    uint32_t id;
    struct ubusd_client *owner;
    char *path;
    struct ubusd_type *type;
    struct ubusd_pattern *patterns;
};

/* A received message: the raw bytes and its attributes by id. */
struct ubusd_msg {
    const uint8_t *raw;
    size_t len;
    uint8_t type;
    uint16_t seq;
    uint32_t peer;
    const uint8_t *attr[UBUS_ATTR_MAX];
};

/* wire.cpp: attribute access and message building */
uint32_t ubusd_get_be32(const void *p);
void ubusd_put_be32(void *p, uint32_t v);
size_t ubusd_pad4(size_t n);
size_t ubusd_attr_len(const uint8_t *attr);       /* length including header */
const uint8_t *ubusd_attr_data(const uint8_t *a); /* payload */
size_t ubusd_attr_data_len(const uint8_t *a);
bool ubusd_parse_msg(struct ubusd_msg *msg, const uint8_t *raw, size_t len);
uint32_t ubusd_attr_u32(const uint8_t *attr);
const char *ubusd_attr_str(const uint8_t *attr);

void ubusd_msg_start(uint8_t type, uint16_t seq, uint32_t peer);
void ubusd_msg_put_u32(int id, uint32_t v);
void ubusd_msg_put_string(int id, const char *s);
void ubusd_msg_put_raw(int id, const void *payload, size_t len);
/* Appends already formatted attributes verbatim. */
void ubusd_msg_put_attrs(const void *attrs, size_t len);
/* Finishes the message under construction; NULL when it outgrew the limit. */
const uint8_t *ubusd_msg_finish(size_t *len);

struct ubusd_policy {
    const char *name;
    int type;
};
/* Fills slots from a run of named values, first match wins. Returns 0, or -1
 * when an invalid value stopped the parse, or -22 for an empty run. */
int ubusd_blobmsg_parse(const struct ubusd_policy *policy, int n, const uint8_t **slots,
                        const uint8_t *run, size_t len);
const uint8_t *ubusd_blobmsg_value(const uint8_t *attr, size_t *len);
bool ubusd_blobmsg_valid(const uint8_t *attr, size_t room, bool need_name);

/* conn.cpp */
void ubusd_conn_accept(int listen_fd, int epoll_fd);
void ubusd_conn_handle(struct ubusd_client *cl, uint32_t events);
void ubusd_send(struct ubusd_client *cl, const uint8_t *data, size_t len);
void ubusd_send_status(struct ubusd_client *cl, const struct ubusd_msg *req, int status);
void ubusd_drop(struct ubusd_client *cl);
void ubusd_reap(void);
struct ubusd_client *ubusd_client_find(uint32_t id);

/* registry.cpp */
uint32_t ubusd_new_id(bool (*taken)(uint32_t));
bool ubusd_client_id_taken(uint32_t id);
void ubusd_client_index(struct ubusd_client *cl);
void ubusd_client_unindex(struct ubusd_client *cl);
struct ubusd_object *ubusd_object_find(uint32_t id);
struct ubusd_object *ubusd_object_find_path(const char *path);
struct ubusd_object *ubusd_object_new(struct ubusd_client *owner, const char *path,
                                      struct ubusd_type *type);
/* Returns true when the object was the last user of its type. */
bool ubusd_object_free(struct ubusd_object *obj);
struct ubusd_type *ubusd_type_new(const uint8_t *sig, size_t len);
struct ubusd_type *ubusd_type_find(uint32_t id);
void ubusd_type_put(struct ubusd_type *type);
extern struct list_head ubusd_objects;

/* proto.cpp */
void ubusd_proto_hello(struct ubusd_client *cl);
void ubusd_proto_receive(struct ubusd_client *cl, uint8_t *raw, size_t len);
void ubusd_proto_client_gone(const struct ubusd_client *cl);

/* events.cpp */
int ubusd_event_invoke(struct ubusd_client *cl, const char *method, const uint8_t *data_attr);
void ubusd_event_object(struct ubusd_object *obj, bool added);
void ubusd_event_forget(struct ubusd_object *obj);

#endif
