/* Pieces of the bus command-line client. */
#ifndef UBUS_CLI_H
#define UBUS_CLI_H

extern "C" {
#include <libubox/blobmsg.h>
}

#include <string>

/* Adds the members of the JSON object in text to buf; false when the text
 * is not a JSON object. */
bool cli_json_to_blobmsg(struct blob_buf *buf, const char *text);

/* The run of values at data as a JSON table: tab-indented or compact. */
std::string cli_format_table(const void *data, size_t len, bool indent);

/* One method of a signature: {"arg":"Type",...}. */
std::string cli_format_signature(const struct blob_attr *method);

#endif
