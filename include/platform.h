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
