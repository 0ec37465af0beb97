// What the driver may hold from the daemon, as the status reply lists it.
#include "pushed_state.h"
#include "stationd_defs.h"
#include "stationd_status.h"
#include "table.h"

namespace {

// One address in the array: a 4-byte header, the empty name's length and
// terminator padded to 4, then 17 characters and a terminator padded to 4.
constexpr size_t PUSHED_ENTRY_BYTES = 8 + 20;
// Everything else in the reply takes well under this.
constexpr size_t REPLY_REST_BYTES = 4096;
static_assert(STATUS_PUSHED_MAX * PUSHED_ENTRY_BYTES + REPLY_REST_BYTES < UBUS_MAX_MSGLEN,
              "the status reply always fits the bus's message limit");

} // namespace

bool blackmac_put_pushed(blob_buf *b) {
    void *array = blobmsg_open_array(b, "pushed");
    if (array == nullptr) {
        return false;
    }
    bool complete = true;
    uint64_t total = 0;
    const auto put = [&](const mac_addr &addr) {
        if (complete && total < STATUS_PUSHED_MAX) {
            complete = blobmsg_add_string(b, "", mac_to_text(&addr)) == 0;
        }
        ++total;
    };
    list_head *node;
    list_for_each(node, &blackmac_all) {
        put(list_entry(node, blackmac_entry, all_node)->addr);
    }
    // Until the first pass that reads the configuration, a restarted daemon's
    // table is empty while the driver still holds what the record names.
    const mac_addr *previous;
    const int previous_count = pushed_state_unretired(&previous);
    uint64_t from_record = 0;
    for (int i = 0; i < previous_count; ++i) {
        if (blackmac_find(&previous[i]) == nullptr) {
            put(previous[i]);
            ++from_record;
        }
    }
    blobmsg_close_array(b, array);
    return complete && blobmsg_add_u64(b, "pushed_total", total) == 0 &&
           blobmsg_add_u8(b, "pushed_truncated", total > STATUS_PUSHED_MAX ? 1 : 0) == 0 &&
           blobmsg_add_u64(b, "pushed_from_record", from_record) == 0;
}
