// String-member lookup added to cJSON's interface.
#pragma once

#include <cjson/cJSON.h>

extern "C" {
// Text of the first member called exactly name, or null when there is none or
// it is not a string.
const char *cJSON_GetStringItem(const cJSON *object, const char *name);
}
