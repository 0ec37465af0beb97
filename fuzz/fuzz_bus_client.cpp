// Client side of the bus library: the input is what the bus daemon sends to
// a connected client, bytes on the socket after the greeting. The client has
// published an object with two methods, registered an event handler and
// started a call that waits for its answer, so that INVOKE, STATUS, DATA and
// event deliveries all find something to reach. The stream then ends.
//
// Checked besides the sanitizers: the waiting call completes exactly once
// and hears nothing after that, a handler's arguments lie inside what was
// received, and the client never writes a malformed message.
#include <libubus.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bus_bytes.h"
#include "ubus_internal.h"

namespace {

// Ids the seeds use; the daemon side of the greeting is left out.
constexpr uint32_t OBJECT_ID = 0x1000;
constexpr uint32_t OBJECT_TYPE_ID = 0x1001;
constexpr uint32_t EVENT_OBJECT_ID = 0x1002;
constexpr uint32_t CALLEE_ID = 0x2000; // the object the waiting call went to

struct run_state {
    int completions;
    int data_after_completion;
    int events;
    int invokes;
};
run_state state;

[[noreturn]] void violated(const char *what) {
    fprintf(stderr, "bus client harness: %s\n", what);
    abort();
}

// A handler's message must be a whole attribute; ASan sees any read past it.
void touch_attr(const blob_attr *msg) {
    if (msg == nullptr) {
        return;
    }
    const auto *bytes = reinterpret_cast<const volatile uint8_t *>(msg);
    const size_t len = blob_pad_len(msg);
    if (len < sizeof(blob_attr)) {
        violated("a handler got an attribute shorter than its header");
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < blob_raw_len(msg); ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    (void)sum;
}

int echo_method(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *method,
                blob_attr *msg) {
    ++state.invokes;
    touch_attr(msg);
    (void)strlen(method);
    ubus_send_reply(ctx, req, msg);
    return UBUS_STATUS_OK;
}

// Calls out while handling a call: what arrives meanwhile is queued.
int nested_method(ubus_context *ctx, ubus_object *, ubus_request_data *, const char *,
                  blob_attr *msg) {
    ++state.invokes;
    touch_attr(msg);
    if (ctx->stack_depth > 2) {
        return UBUS_STATUS_OK;
    }
    return ubus_invoke(ctx, CALLEE_ID, "inner", msg, nullptr, nullptr, 0);
}

const blobmsg_policy method_policy[] = {{"text", BLOBMSG_TYPE_STRING}};
const ubus_method methods[] = {
    {"echo", echo_method, 0, 0, method_policy, 1},
    {"nested", nested_method, 0, 0, nullptr, 0},
};
ubus_object_type object_type = {"fuzz", 0, methods, 2};

void event_cb(ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg) {
    ++state.events;
    touch_attr(msg);
    (void)strlen(type);
    // What the daemon does with an event.
    const blobmsg_policy policy[] = {{"from", BLOBMSG_TYPE_STRING}, {"msg", BLOBMSG_TYPE_STRING}};
    blob_attr *attrs[2] = {nullptr, nullptr};
    if (msg != nullptr) {
        blobmsg_parse(policy, 2, attrs, blob_data(msg), blob_len(msg));
    }
    for (blob_attr *attr : attrs) {
        if (attr != nullptr) {
            (void)strlen(static_cast<const char *>(blobmsg_data(attr)));
        }
    }
}

void call_data(ubus_request *, int, blob_attr *msg) {
    if (state.completions > 0) {
        ++state.data_after_completion;
    }
    touch_attr(msg);
}

void call_complete(ubus_request *, int) {
    ++state.completions;
}

// The daemon's side: answers written before the client asks, then the input,
// then the end of the stream; meanwhile everything the client writes is
// read and checked.
struct daemon_side {
    int fd;
    const uint8_t *input;
    size_t input_len;
    std::vector<uint8_t> received;
};

void *run_daemon_side(void *arg) {
    auto *side = static_cast<daemon_side *>(arg);
    size_t done = 0;
    while (done < side->input_len) {
        const ssize_t n = send(side->fd, side->input + done, side->input_len - done, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    shutdown(side->fd, SHUT_WR);
    uint8_t buf[4096];
    for (ssize_t n; (n = read(side->fd, buf, sizeof(buf))) > 0;) {
        side->received.insert(side->received.end(), buf, buf + n);
    }
    return nullptr;
}

void setup_client(ubus_context *ctx, int fd) {
    memset(ctx, 0, sizeof(*ctx));
    INIT_LIST_HEAD(&ctx->requests);
    INIT_LIST_HEAD(&ctx->pending);
    ctx->sock.fd = fd;
    ctx->sock.cb = ubus_handle_data;
    ctx->pending_timer.cb = ubus_process_pending_msg;
    ctx->connection_lost = [](ubus_context *) {};
    ctx->local_id = 0x3000;
    if (!ubus_ctx_state_attach(ctx)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    // The answers to the set-up requests, in the order they are made:
    // seq 1 publishes the object, seq 2 the event handler's object, seq 3
    // registers the pattern with the event object (id 1).
    std::vector<uint8_t> answers;
    bus_bytes::put_msg(answers, UBUS_MSG_DATA, 1, 0,
                       bus_bytes::u32(UBUS_ATTR_OBJID, OBJECT_ID) +
                           bus_bytes::u32(UBUS_ATTR_OBJTYPE, OBJECT_TYPE_ID));
    bus_bytes::put_msg(answers, UBUS_MSG_STATUS, 1, 0, bus_bytes::u32(UBUS_ATTR_STATUS, 0));
    bus_bytes::put_msg(answers, UBUS_MSG_DATA, 2, 0,
                       bus_bytes::u32(UBUS_ATTR_OBJID, EVENT_OBJECT_ID));
    bus_bytes::put_msg(answers, UBUS_MSG_STATUS, 2, 0, bus_bytes::u32(UBUS_ATTR_STATUS, 0));
    bus_bytes::put_msg(answers, UBUS_MSG_STATUS, 3, UBUS_SYSTEM_OBJECT_EVENT,
                       bus_bytes::u32(UBUS_ATTR_STATUS, 0));
    if (write(fds[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) {
        violated("the set-up answers did not fit the socket");
    }

    ubus_context ctx;
    setup_client(&ctx, fds[0]);
    state = run_state{};
    object_type.id = 0;
    ubus_object object;
    memset(&object, 0, sizeof(object));
    object.name = "fuzz";
    object.type = &object_type;
    object.methods = methods;
    object.n_methods = 2;
    ubus_event_handler handler;
    memset(&handler, 0, sizeof(handler));
    handler.cb = event_cb;
    if (ubus_add_object(&ctx, &object) != 0 ||
        ubus_register_event_handler(&ctx, &handler, "wsplcd_forward") != 0) {
        violated("set-up failed");
    }
    // seq 4, to CALLEE_ID: answered, or not, by the input.
    ubus_request call;
    if (ubus_invoke_async(&ctx, CALLEE_ID, "call", nullptr, &call) != 0) {
        violated("the call could not be sent");
    }
    call.data_cb = call_data;
    call.raw_data_cb = call_data;
    call.complete_cb = call_complete;
    ubus_complete_request_async(&ctx, &call);

    daemon_side side{fds[1], data, size, {}};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_daemon_side, &side) != 0) {
        violated("no thread");
    }
    while (!ctx.sock.eof) {
        ubus_poll_data(&ctx, -1);
    }
    ubus_shutdown(&ctx);
    pthread_join(thread, nullptr);
    close(fds[1]);

    if (state.completions != 1) {
        violated("the waiting call did not complete exactly once");
    }
    if (state.data_after_completion != 0) {
        violated("the waiting call heard data after it completed");
    }
    if (!bus_bytes::well_framed(side.received, true)) {
        violated("the client wrote a malformed message");
    }
    return 0;
}
