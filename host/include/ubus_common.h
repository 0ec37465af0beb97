/* Limits shared by the bus client library and its users. */
#ifndef UBUS_COMMON_H
#define UBUS_COMMON_H

#include <stdbool.h>

/* Most subscribers one notification is sent to at once. */
#define UBUS_MAX_NOTIFY_PEERS 16

#endif
