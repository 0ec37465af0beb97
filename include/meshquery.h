// The mesh association query job as seen from start-up.
#pragma once

#include "platform.h"

// Bus event callback for "wsplcd_forward" events.
void handle_forward_event(ubus_context *ctx, ubus_event_handler *handler, const char *type,
                          blob_attr *msg);

// The sequence number of the last query taken, -1 before any.
int last_taken_query_seq();
