#include "table.h"

#include <stdlib.h>
#include <string.h>

list_head blackmac_buckets[BLACKMAC_BUCKETS];
LIST_HEAD(blackmac_all);

unsigned int blackmac_hash(const mac_addr *addr) {
    // Written out: every pass hashes each address of both sources.
    const uint8_t *o = addr->octet;
    const unsigned int sum = 0u + o[0] + o[1] + o[2] + o[3] + o[4] + o[5];
    return sum % BLACKMAC_BUCKETS;
}

blackmac_entry *blackmac_find(const mac_addr *addr) {
    list_head *chain = &blackmac_buckets[blackmac_hash(addr)];
    for (list_head *node = chain->next; node != chain; node = node->next) {
        blackmac_entry *entry = list_entry(node, blackmac_entry, bucket_node);
        if (memcmp(entry->addr.octet, addr->octet, sizeof(addr->octet)) == 0) {
            return entry;
        }
    }
    return nullptr;
}

blackmac_entry *blackmac_add(const mac_addr *addr) {
    if (addr == nullptr) {
        return nullptr;
    }
    auto *entry = static_cast<blackmac_entry *>(malloc(sizeof(blackmac_entry)));
    if (entry == nullptr) {
        return nullptr;
    }
    memset(entry, 0, sizeof(*entry));
    entry->addr = *addr;
    list_add_tail(&entry->bucket_node, &blackmac_buckets[blackmac_hash(addr)]);
    list_add_tail(&entry->all_node, &blackmac_all);
    return entry;
}

void blackmac_remove(blackmac_entry *entry) {
    list_del(&entry->bucket_node);
    list_del(&entry->all_node);
    free(entry);
}
