// Configuration access layer: thin operations on libuci records.
//
// uci_api_init .. uci_api_deinit bracket one use of a shared context; the
// records handed out stay valid until uci_api_deinit. Every operation returns
// 0 on success and a negative value on failure.
#pragma once

#include "platform.h"

extern "C" {

int uci_api_init(void);
int uci_api_load_package(const char *name, struct uci_package **package);
int uci_api_lookup_section(struct uci_package *package, const char *name,
                           struct uci_section **section);
// Sets *option only for a list option of that name; leaves it untouched
// otherwise, so a caller may walk a set handle as a list.
int uci_api_lookup_list(struct uci_section *section, const char *name, struct uci_option **option);
void uci_api_deinit(void);

// Reads the string option "package.section.option" with a context of its own.
// buffer must hold limit + 1 bytes. On success it holds the whole value; when
// the option is missing, is not a string or is longer than limit, buffer is
// left empty and the result is negative: a cut value could match a shorter
// text it is compared with. path is not modified.
int uci_api_get_option_lonely(const char *path, char *buffer, int limit);
}
