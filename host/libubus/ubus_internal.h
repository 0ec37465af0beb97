/* Library-private parts shared by the libubus files. */
#ifndef UBUS_INTERNAL_H
#define UBUS_INTERNAL_H

extern "C" {
#include <libubus.h>
}

/* A received message, detached from the connection so that handlers may
 * make further calls while they still hold pointers into it. */
struct ubus_rx_msg {
    struct list_head list;
    uint32_t len; /* header plus container */
    uint8_t data[];
};

/* What the library keeps for each connection beyond the public context,
 * whose layout is the router's: the message being received and how much of
 * it has arrived, the published objects, and the loop's flags. Found by
 * the context's address; made at connect, released at shutdown. */
struct ubus_obj_link {
    struct list_head list;
    struct ubus_object *obj;
};

struct ubus_ctx_state {
    struct ubus_ctx_state *next;
    struct ubus_context *ctx;
    void *rx_msg;
    uint32_t rx_cap;
    bool lost_notified;
    bool cancel_poll;
    struct list_head objects; /* of ubus_obj_link */
};

/* The state of a connected context; NULL for one that is not connected. */
struct ubus_ctx_state *ubus_ctx_state_of(const struct ubus_context *ctx);
/* Gives the context a fresh state (dropping any it had); false when out of
 * memory. ubus_shutdown releases it. */
bool ubus_ctx_state_attach(struct ubus_context *ctx);

/* The message currently being built for sending. */
extern struct blob_buf ubus_out_buf;

struct ubus_msghdr_view {
    uint8_t version;
    uint8_t type;
    uint16_t seq;
    uint32_t peer;
};

void ubus_msg_header(const struct ubus_rx_msg *msg, struct ubus_msghdr_view *hdr);
struct blob_attr *ubus_msg_container(struct ubus_rx_msg *msg);
/* Fills attr[] with the container's attributes by id, the last valid one of
 * each id. */
void ubus_parse_attrs(struct blob_attr *container, struct blob_attr **attr);
/* Fills attr[] with the message's attributes by id, the last of each id. */
void ubus_msg_attrs(struct ubus_rx_msg *msg, struct blob_attr **attr);

/* Sends the container as one message; 0 or a UBUS_STATUS_* code. */
int ubus_send_msg(struct ubus_context *ctx, uint16_t seq, struct blob_attr *body, int type,
                  uint32_t peer);
int ubus_start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *body,
                       int type, uint32_t peer);
void ubus_handle_data(struct uloop_fd *u, unsigned int events);
void ubus_poll_data(struct ubus_context *ctx, int timeout);
void ubus_process_pending_msg(struct uloop_timeout *timeout);
/* Called for STATUS and DATA replies. */
void ubus_process_req_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg);
void ubus_process_obj_msg(struct ubus_context *ctx, struct ubus_rx_msg *msg);
void ubus_fail_requests(struct ubus_context *ctx, int status);

#endif
