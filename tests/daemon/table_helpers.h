// Test-side access to the pushed-address table, which lives for the whole
// test process: every test starts from an empty one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "table.h"

inline void reset_pushed_table() {
    // start-up's preparation, done once per process
    if (blackmac_buckets[0].next == nullptr) {
        for (list_head &head : blackmac_buckets) {
            INIT_LIST_HEAD(&head);
        }
    }
    list_head *node;
    list_head *next;
    list_for_each_safe(node, next, &blackmac_all) {
        blackmac_remove(list_entry(node, blackmac_entry, all_node));
    }
    // The pass would otherwise take the emptied table for the one it left.
    blackmac_sync_forget();
}

inline std::string octets_text(const mac_addr &addr) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", addr.octet[0], addr.octet[1],
                  addr.octet[2], addr.octet[3], addr.octet[4], addr.octet[5]);
    return text;
}

inline std::vector<std::string> table_in_creation_order() {
    std::vector<std::string> out;
    list_head *node;
    list_for_each(node, &blackmac_all) {
        out.push_back(octets_text(list_entry(node, blackmac_entry, all_node)->addr));
    }
    return out;
}
