/*
 * Exercises the circular intrusive list from platform.h: inserting at both ends, unlinking, and
 * walking while deleting. Items live on the test's stack and are linked through their embedded
 * node, so the list owns nothing and allocates nothing. The tests read the order back with
 * values(), which walks from the head until it comes round to it again, and also check the raw
 * links at the ends.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct item {
    int value;
    struct list_head node;
};

std::vector<int> values(struct list_head *head) {
    std::vector<int> out;
    struct item *p;
    list_for_each_entry(p, head, node) out.push_back(p->value);
    return out;
}

TEST(List, AddTailKeepsInsertionOrderAndAddPrepends) {
    LIST_HEAD(head);
    EXPECT_TRUE(list_empty(&head));
    item a{1, {}}, b{2, {}}, c{3, {}};
    list_add_tail(&a.node, &head);
    list_add_tail(&b.node, &head);
    // list_add links right behind the head, so 3 comes before the 1 and 2 already appended.
    list_add(&c.node, &head);
    EXPECT_EQ(values(&head), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(list_first_entry(&head, struct item, node), &c);
    EXPECT_EQ(head.prev, &b.node);
    EXPECT_EQ(b.node.next, &head) << "circular: the last node leads back to the head";
}

TEST(List, DelClearsLinksToNullAndDelInitToSelf) {
    struct list_head head;
    INIT_LIST_HEAD(&head);
    item a{1, {}}, b{2, {}};
    list_add_tail(&a.node, &head);
    list_add_tail(&b.node, &head);
    list_del(&a.node);
    EXPECT_EQ(a.node.next, nullptr);
    EXPECT_EQ(a.node.prev, nullptr);
    EXPECT_EQ(values(&head), (std::vector<int>{2}));
    list_del_init(&b.node);
    EXPECT_EQ(b.node.next, &b.node);
    EXPECT_EQ(b.node.prev, &b.node);
    EXPECT_TRUE(list_empty(&head));
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

TEST(List, SafeIterationAllowsDeletingTheCurrentEntry) {
    LIST_HEAD(head);
    item items[6];
    for (int i = 0; i < 6; i++) {
        items[i].value = i;
        list_add_tail(&items[i].node, &head);
    }
    struct item *p, *n;
    std::vector<int> seen;
    // n holds the successor before the body runs. list_del nulls the links of p, so a walk that
    // read p->node.next afterwards could not go on.
    list_for_each_entry_safe(p, n, &head, node) {
        seen.push_back(p->value);
        if (p->value % 2 == 0)
            list_del(&p->node);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(values(&head), (std::vector<int>{1, 3, 5}));
    list_for_each_entry_safe(p, n, &head, node) list_del(&p->node);
    EXPECT_TRUE(list_empty(&head));
}

} // namespace
