#include "cjson_string_item.h"

const char *cJSON_GetStringItem(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsString(item)) {
        return nullptr;
    }
    return item->valuestring;
}
