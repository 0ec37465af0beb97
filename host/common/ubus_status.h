/* Status codes of the bus tools that older generations' ubusmsg.h does not
 * name (they arrived in 23.05): the stand-in tools answer with the same
 * figures in every profile. */
#ifndef HOST_COMMON_UBUS_STATUS_H
#define HOST_COMMON_UBUS_STATUS_H

#include <host_generation.h>
#include <ubusmsg.h>

constexpr int HOST_UBUS_STATUS_NO_MEMORY = UBUS_STATUS_CONNECTION_FAILED + 1;
constexpr int HOST_UBUS_STATUS_PARSE_ERROR = UBUS_STATUS_CONNECTION_FAILED + 2;
#if HOST_GENERATION >= 2305
static_assert(HOST_UBUS_STATUS_NO_MEMORY == UBUS_STATUS_NO_MEMORY &&
                  HOST_UBUS_STATUS_PARSE_ERROR == UBUS_STATUS_PARSE_ERROR,
              "the figures the generation names");
#endif

#endif
