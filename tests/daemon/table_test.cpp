#include <gtest/gtest.h>

#include <vector>

#include "table_helpers.h"

namespace {

class PushedAddressTable : public ::testing::Test {
  protected:
    void SetUp() override { reset_pushed_table(); }
    void TearDown() override { reset_pushed_table(); }
};

TEST_F(PushedAddressTable, FindOnEmptyTableGivesNothing) {
    const mac_addr addr{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(blackmac_find(&addr), nullptr);
}

TEST_F(PushedAddressTable, AddressesSharingABucketAreAllFound) {
    // equal byte sums, and sums 64 apart, choose the same chain
    const std::vector<mac_addr> same_bucket = {
        {{0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 1, 0}}, {{0, 0, 0, 0, 0, 65}}, {{1, 0, 0, 0, 0, 0}}};
    for (const mac_addr &addr : same_bucket) {
        EXPECT_EQ(blackmac_hash(&addr), 1u);
        blackmac_entry *entry = blackmac_add(&addr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->stale, 0);
    }
    for (const mac_addr &addr : same_bucket) {
        blackmac_entry *entry = blackmac_find(&addr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(octets_text(entry->addr), octets_text(addr));
    }
    const mac_addr absent{{0, 0, 0, 0, 0, 129}};
    EXPECT_EQ(blackmac_find(&absent), nullptr);
}

TEST_F(PushedAddressTable, RemovedEntryIsGoneAndTheOthersKeepTheirOrder) {
    const std::vector<mac_addr> addrs = {
        {{0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 1, 0}}, {{9, 9, 9, 9, 9, 9}}, {{0, 0, 0, 1, 0, 0}}};
    for (const mac_addr &addr : addrs) {
        ASSERT_NE(blackmac_add(&addr), nullptr);
    }
    blackmac_remove(blackmac_find(&addrs[1]));
    EXPECT_EQ(blackmac_find(&addrs[1]), nullptr);
    EXPECT_NE(blackmac_find(&addrs[3]), nullptr);
    EXPECT_EQ(table_in_creation_order(),
              (std::vector<std::string>{octets_text(addrs[0]), octets_text(addrs[2]),
                                        octets_text(addrs[3])}));
}

TEST_F(PushedAddressTable, RemovingEveryEntryDuringIterationVisitsEachOnceAndEmptiesAll) {
    std::vector<std::string> added;
    for (uint8_t i = 0; i < 200; ++i) {
        const mac_addr addr{{i, static_cast<uint8_t>(i * 7), 0, 0, 0, 1}};
        ASSERT_NE(blackmac_add(&addr), nullptr);
        added.push_back(octets_text(addr));
    }
    std::vector<std::string> visited;
    list_head *node;
    list_head *next;
    list_for_each_safe(node, next, &blackmac_all) {
        blackmac_entry *entry = list_entry(node, blackmac_entry, all_node);
        visited.push_back(octets_text(entry->addr));
        blackmac_remove(entry);
    }
    EXPECT_EQ(visited, added);
    EXPECT_TRUE(list_empty(&blackmac_all));
    for (list_head &bucket : blackmac_buckets) {
        EXPECT_TRUE(list_empty(&bucket));
    }
}

TEST_F(PushedAddressTable, AddOfNullChangesNothing) {
    EXPECT_EQ(blackmac_add(nullptr), nullptr);
    EXPECT_TRUE(list_empty(&blackmac_all));
}

TEST_F(PushedAddressTable, RemovalClearsTheLinksOfTheRemovedNodeOnly) {
    const mac_addr a{{0, 0, 0, 0, 0, 1}};
    const mac_addr b{{0, 0, 0, 0, 1, 0}};
    blackmac_entry *first = blackmac_add(&a);
    blackmac_entry *second = blackmac_add(&b);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    blackmac_remove(first);
    const list_head *bucket = &blackmac_buckets[blackmac_hash(&b)];
    EXPECT_EQ(bucket->next, &second->bucket_node);
    EXPECT_EQ(second->bucket_node.prev, bucket);
    EXPECT_EQ(blackmac_all.next, &second->all_node);
    EXPECT_EQ(second->all_node.next, &blackmac_all);
}

} // namespace
