// The router's platform headers, with C linkage.
//
// Of these only libubus.h and uci.h open an extern "C" block of their own; a
// C++ file that reached a libubox header first would declare uloop_init,
// blobmsg_parse, ... with C++ linkage and fail to link against libubox.so.
// Every C++ file of the project includes the platform through this header.
#pragma once

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>
#include <libubus.h>
#include <uci.h>
}

// Milliseconds until the timeout is due (negative once overdue, -1 when not
// pending). uloop_timeout_remaining64 exists only on libubox from late 2021;
// there the int uloop_timeout_remaining is deprecated, elsewhere it is all
// there is. The build finds out which (STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64).
static inline int64_t platform_timeout_remaining_ms(uloop_timeout *timeout) {
#ifdef STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64
    return uloop_timeout_remaining64(timeout);
#else
    return uloop_timeout_remaining(timeout);
#endif
}
