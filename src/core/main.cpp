// Start-up, the event loop and shutdown. All further work arrives through the
// reconciliation timer and the bus event handler.
#include "platform.h"
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "blacklist.h"
#include "bus_deadline.h"
#include "meshquery.h"
#include "stationd_defs.h"
#include "stationd_status.h"

static ubus_context *bus_ctx;

// The library's own handler ends the loop only while the socket is still
// registered, but the loop has already dropped a hung-up socket by the time
// the handler runs, so without this the daemon would run on deaf.
static void bus_connection_lost(ubus_context *) {
    uloop_end();
}

int main(int, char **) {
    // The daemon has no terminal and takes up every change of its sources at
    // the next pass, so a hangup means nothing to it, and its default action
    // would end the daemon in the middle of a pass. Commands start with the
    // default again.
    signal(SIGHUP, SIG_IGN);
    memset(dynamic_blackmac, 0, sizeof(dynamic_blackmac));
    for (list_head &head : blackmac_buckets) {
        INIT_LIST_HEAD(&head);
    }
    pushed_state_load();

    bus_deadline_install();
    // A bus daemon that accepts but never says hello: the signal makes the
    // library's read of the hello fail, and the connect with it.
    bool armed = bus_deadline_arm(-1, BUS_CONNECT_DEADLINE_MS, bus_overrun::interrupt);
    bus_ctx = ubus_connect(UBUS_SOCKET_PATH);
    bus_deadline_disarm(armed);
    if (bus_ctx == nullptr) {
        exit(-1);
    }
    bus_ctx->connection_lost = bus_connection_lost;
    bus_deadline_wrap_callbacks(bus_ctx);

    // Each registration waits for the bus daemon's answer; one that does not
    // come in time is a lost bus.
    ubus_event_handler forward_handler;
    memset(&forward_handler, 0, sizeof(forward_handler));
    forward_handler.cb = handle_forward_event;
    armed = bus_deadline_arm(bus_ctx->sock.fd, BUS_STEP_DEADLINE_MS, bus_overrun::exit_lost);
    ubus_register_event_handler(bus_ctx, &forward_handler, "wsplcd_forward");
    bus_deadline_disarm(armed);
    // Diagnostics only: the daemon works the same without the object.
    armed = bus_deadline_arm(bus_ctx->sock.fd, BUS_STEP_DEADLINE_MS, bus_overrun::exit_lost);
    status_object_add(bus_ctx);
    bus_deadline_disarm(armed);

    memset(&sync_timer, 0, sizeof(sync_timer));
    sync_timer.cb = blackmac_sync;
    uloop_timeout_set(&sync_timer, SYNC_INTERVAL_MS);

    uloop_init();
    // The same registration ubus_add_uloop makes: readable, left blocking.
    uloop_fd_add(&bus_ctx->sock, ULOOP_READ | ULOOP_BLOCKING);
    uloop_run();

    ubus_free(bus_ctx);
    uloop_done();
    return 0;
}
