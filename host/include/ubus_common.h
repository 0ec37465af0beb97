/* Shared by the bus client library and its users. The router's header holds
 * the signature markers of the bus's own tools, which nothing here uses. */
#ifndef UBUS_COMMON_H
#define UBUS_COMMON_H

#include <stdbool.h>

#endif
