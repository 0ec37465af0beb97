// The pushed-address table as the status reply lists it.
#include "stationd_status.h"
#include "table.h"

bool blackmac_put_pushed(blob_buf *b, const char *name) {
    void *array = blobmsg_open_array(b, name);
    if (array == nullptr) {
        return false;
    }
    bool complete = true;
    list_head *node;
    list_for_each(node, &blackmac_all) {
        const blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        if (blobmsg_add_string(b, "", mac_to_text(&entry->addr)) != 0) {
            complete = false;
            break;
        }
    }
    blobmsg_close_array(b, array);
    return complete;
}
