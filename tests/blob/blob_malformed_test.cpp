// Reading validates: nothing is read past its container, and malformed
// attributes are refused by the checks and the parsers.
#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "blob_words.h"

namespace {

// The run as the payload of a container, so both walkers can be used.
bytes contained(const bytes &run) {
    // The container's length counts its own 4 header bytes, and the upper byte stays 0, so it has
    // id 0 and is not extended. A run of 16 bytes gets 0x00000014. Nothing is rounded up: a run of
    // 5 bytes gets 9, and its missing padding stays missing.
    bytes out = words({static_cast<uint32_t>(4 + run.size())});
    out.insert(out.end(), run.begin(), run.end());
    return out;
}

// An attribute counts as visited only if it fits whole, padding included. In "second runs past the
// end" the first takes 8 of 16 bytes and the second announces 12 with 8 left, so the count is 1.
// In "padding past the end" 5 bytes are announced, 8 are needed with padding and 5 are there, so
// it is 0.
struct walk_case {
    const char *what;
    bytes run;
    int visited;
};

// 0x83 string attributes named "a" (8 bytes of name header).
const walk_case kWalks[] = {
    {"two good attributes", words({0x03000008, 0x11111111, 0x03000008, 0x22222222}), 2},
    {"second runs past the end", words({0x03000008, 0x11111111, 0x0300000c, 0x22222222}), 1},
    {"length far past the end", words({0x03ffffff, 0x11111111}), 0},
    {"length 0", words({0x03000000, 0x03000008, 0x11111111}), 0},
    {"length 3, less than its header", words({0x03000003, 0x03000008, 0x11111111}), 0},
    {"padding past the end", bytes{0x03, 0x00, 0x00, 0x05, 0x61}, 0},
    {"trailing partial header", bytes{0x03, 0x00, 0x00, 0x04, 0x03, 0x00}, 1},
    {"empty run", bytes{}, 0},
};

TEST(BlobWalk, StopsAtFirstAttributeThatDoesNotFit) {
    for (const walk_case &c : kWalks) {
        SCOPED_TRACE(c.what);
        bytes buf = contained(c.run);
        auto *container = reinterpret_cast<struct blob_attr *>(buf.data());
        int visited = 0;
        struct blob_attr *pos;
        size_t rem;
        blob_for_each_attr(pos, container, rem) visited++;
        EXPECT_EQ(visited, c.visited);
        visited = 0;
        // Unlike blob_for_each_attr, which sets rem from the container, this walker counts down
        // what the caller seeds. For the empty run that is 0, and the walk has to end before it
        // touches data(), which may be null there.
        int irem = static_cast<int>(c.run.size());
        __blob_for_each_attr(pos, c.run.data(), irem) visited++;
        EXPECT_EQ(visited, c.visited);
    }
}

// Both loops add to one counter, so 0 at the end means that neither body ran. Nothing here
// initialises rem; the macros have to set it for a null container too.
TEST(BlobWalk, NullContainerVisitsNothing) {
    struct blob_attr *pos;
    struct blob_attr *none = nullptr;
    size_t rem;
    int visited = 0;
    blob_for_each_attr(pos, none, rem) visited++;
    blobmsg_for_each_attr(pos, none, rem) visited++;
    EXPECT_EQ(visited, 0);
}

TEST(BlobParse, RefusesWrongSizesAndUnterminatedStrings) {
    // The enumerators serve as attribute ids and as indexes into info and tb, so the leading byte
    // of a run picks its rule: 0x03000005 has id 3 and is checked as U8. Slot 0 gets no rule.
    enum { U32 = 1, STR, U8, NEST, MAX };
    struct blob_attr_info info[MAX] = {};
    info[U32].type = BLOB_ATTR_INT32;
    info[STR].type = BLOB_ATTR_STRING;
    info[U8].type = BLOB_ATTR_INT8;
    info[NEST].type = BLOB_ATTR_NESTED;
    // The length in a header word includes the 4 header bytes but not the padding. 0x01000007 thus
    // carries 3 bytes and is refused as an int32 although a full word follows. 0x02000006 with
    // 0x61626363 carries just 0x61 0x62, which has no NUL.
    struct parse_case {
        const char *what;
        bytes run;
        int slot;
        bool taken;
    } cases[] = {
        {"int32 of 4 bytes", words({0x01000008, 7}), U32, true},
        {"int32 of 3 bytes", words({0x01000007, 7}), U32, false},
        {"int32 of 8 bytes", words({0x0100000c, 0, 7}), U32, false},
        {"int8 of 1 byte", words({0x03000005, 0x01000000}), U8, true},
        {"int8 of 2 bytes", words({0x03000006, 0x01000000}), U8, false},
        {"string with its NUL", words({0x02000006, 0x61000000}), STR, true},
        {"string without its NUL", words({0x02000006, 0x61626363}), STR, false},
        {"empty string payload", words({0x02000004}), STR, false},
        {"nested of any size", words({0x04000004}), NEST, true},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes buf = contained(c.run);
        // The slots are not initialised, so the expectation below also relies on blob_parse
        // clearing those it does not fill.
        struct blob_attr *tb[MAX];
        blob_parse(reinterpret_cast<struct blob_attr *>(buf.data()), tb, info, MAX);
        EXPECT_EQ(tb[c.slot] != nullptr, c.taken);
    }
}

TEST(BlobParse, LastOfRepeatedIdWinsAndIdsBeyondMaxAreIgnored) {
    bytes buf = contained(words({0x01000008, 1, 0x01000008, 2, 0x7f000008, 3}));
    struct blob_attr *tb[2];
    // With no info table there is no type check. Id 1 comes twice but is counted once, and 0x7f
    // lies past the two slots, so three attributes give 1.
    EXPECT_EQ(blob_parse(reinterpret_cast<struct blob_attr *>(buf.data()), tb, nullptr, 2), 1);
    EXPECT_EQ(tb[1] ? blob_get_u32(tb[1]) : 0u, 2u);
    EXPECT_EQ(tb[0], nullptr);
}

struct check_case {
    const char *what;
    bytes attr;
    bool need_name;
    bool valid;
};

// The first word holds the extended bit, type and length, the second a 16-bit name length and the
// name with its NUL, padded to 4. In the first row, length 10 less 4 for the header and 4 for the
// name leaves 2 value bytes, "b" and its NUL. With 0x00106100 the name claims 16 bytes of a 6-byte
// payload.
const check_case kChecks[] = {
    {"string named a", words({0x8300000a, 0x00016100, 0x62000000}), false, true},
    {"string without NUL", words({0x8300000a, 0x00016100, 0x62630000}), false, false},
    {"string with no value bytes", words({0x83000008, 0x00016100}), false, false},
    {"name length past the payload", words({0x8300000a, 0x00106100, 0x62000000}), false, false},
    {"name not NUL-terminated", words({0x8300000a, 0x00016162, 0x62000000}), false, false},
    {"payload too short for a name length", words({0x83000005, 0x00000000}), false, false},
    {"empty name where one is required", words({0x8300000a, 0x00000000, 0x62000000}), true, false},
    {"empty name allowed in arrays", words({0x8300000a, 0x00000000, 0x62000000}), false, true},
    {"int32 of 4 bytes", words({0x8500000c, 0x00016100, 7}), false, true},
    {"int32 of 3 bytes", words({0x8500000b, 0x00016100, 7}), false, false},
    {"int8 of 2 bytes", words({0x8700000a, 0x00016100, 0x01010000}), false, false},
    {"int16 of 2 bytes", words({0x8600000a, 0x00016100, 0x01010000}), false, true},
    {"int64 of 4 bytes", words({0x8400000c, 0x00016100, 7}), false, false},
    {"double of 4 bytes", words({0x8800000c, 0x00016100, 7}), false, false},
    {"double of 8 bytes", words({0x88000010, 0x00016100, 0, 7}), false, true},
    {"unknown type code 9", words({0x89000008, 0x00016100}), false, false},
    {"length below its header", words({0x83000002, 0x00016100}), false, false},
    {"empty table", words({0x82000008, 0x00016100}), false, true},
};

TEST(BlobmsgCheck, RefusesMalformedAttributes) {
    for (const check_case &c : kChecks) {
        SCOPED_TRACE(c.what);
        // The check is given no buffer size, so a row must hold at least as many bytes as its
        // header announces, as with 10 announced in 12 held.
        EXPECT_EQ(blobmsg_check_attr(reinterpret_cast<const struct blob_attr *>(c.attr.data()),
                                     c.need_name),
                  c.valid);
    }
}

// Name length 0x00ff is 255, so the padded name header would take 260 bytes of a 4-byte payload.
// In unsigned arithmetic 4 - 260 wraps to a huge length, where the answer has to be 0.
TEST(BlobmsgCheck, DataLengthNeverUnderflowsOnBadNameHeader) {
    bytes attr = words({0x83000008, 0x00ff6100});
    EXPECT_EQ(blobmsg_data_len(reinterpret_cast<const struct blob_attr *>(attr.data())), 0u);
}

TEST(BlobmsgCheck, ArrayCheckCountsAndRefusesBadChildren) {
    // array "" holding int32 7 and int32 9
    bytes good =
        words({0x81000020, 0x00000000, 0x8500000c, 0x00000000, 7, 0x8500000c, 0x00000000, 9});
    EXPECT_EQ(blobmsg_check_array(reinterpret_cast<const struct blob_attr *>(good.data()),
                                  BLOBMSG_TYPE_INT32),
              2);
    EXPECT_EQ(blobmsg_check_array(reinterpret_cast<const struct blob_attr *>(good.data()),
                                  BLOBMSG_TYPE_STRING),
              -1);
    // The first child now announces 11 bytes, which leaves 3 for its int32. Padding still brings
    // it to 12, so the second child stays aligned and the array's length of 32 still holds.
    bytes bad =
        words({0x81000020, 0x00000000, 0x8500000b, 0x00000000, 7, 0x8500000c, 0x00000000, 9});
    EXPECT_EQ(blobmsg_check_array(reinterpret_cast<const struct blob_attr *>(bad.data()),
                                  BLOBMSG_TYPE_INT32),
              -1);
}

// Named values for policy-parse runs.
uint32_t ext(int type, uint32_t len) {
    // len is merged in without a mask, so it must stay below 0x01000000 or it would change the
    // type. It counts the 4 header bytes: ext(BLOBMSG_TYPE_STRING, 12) is 0x8300000c.
    return 0x80000000u | static_cast<uint32_t>(type) << 24 | len;
}

// Each char passes through uint8_t first, since a negative one would sign-extend into the bytes
// above it. Four bytes are read, so the argument needs three characters before its NUL: "xyz"
// gives 0x78797a00.
bytes str_a(const char *four_bytes_value) {
    // "a" = value, where the value is 3 chars + NUL
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(four_bytes_value[0])) << 24 |
                 static_cast<uint32_t>(static_cast<uint8_t>(four_bytes_value[1])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(four_bytes_value[2])) << 8 |
                 static_cast<uint8_t>(four_bytes_value[3]);
    return words({ext(BLOBMSG_TYPE_STRING, 12), 0x00016100, v});
}

bytes int32_a(uint32_t v) {
    return words({ext(BLOBMSG_TYPE_INT32, 12), 0x00016100, v});
}
bytes int64_a(uint32_t v) {
    return words({ext(BLOBMSG_TYPE_INT64, 16), 0x00016100, 0, v});
}
bytes str_b() {
    return words({ext(BLOBMSG_TYPE_STRING, 12), 0x00016200, 0x62620000});
}

// No padding is added between parts, so each must be a multiple of 4 bytes long, as words() makes
// them, for the next header to be found.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct policy_case {
    const char *what;
    bytes run;
    int ret;
    // Expected slot contents: "" = empty, otherwise the string value, or
    // "#n" for an int32 value n.
    const char *a;
    const char *b;
};

// A bad attribute inside the run differs from one that overruns it. The string ending in 0x7a
// gives -1 and hides the good "xyz" behind it. The one announcing 40 bytes with 12 left merely
// ends the walk, so the result is 0. In both rows "b", taken earlier, is kept.
const policy_case kPolicy[] = {
    {"both taken", cat({str_a("xyz"), str_b()}), 0, "xyz", "bb"},
    {"first duplicate wins", cat({str_a("one"), str_a("two")}), 0, "one", ""},
    {"wrong type skipped, later right type taken", cat({int32_a(5), str_a("yes")}), 0, "yes", ""},
    {"int64 never fills an int32 slot", cat({int64_a(5), str_b()}), 0, "", "bb"},
    {"invalid attribute stops with -1, earlier slots kept",
     cat({str_b(), words({ext(BLOBMSG_TYPE_STRING, 12), 0x00016100, 0x78797a7a}), str_a("xyz")}),
     -1, "", "bb"},
    {"length below header stops with -1", cat({str_b(), words({0x83000002}), str_a("xyz")}), -1, "",
     "bb"},
    {"attribute past the end is never read",
     cat({str_b(), words({ext(BLOBMSG_TYPE_STRING, 40), 0x00016100, 0x78797a00})}), 0, "", "bb"},
    {"plain attributes skipped", cat({words({0x03000008, 0x00016100}), str_b()}), 0, "", "bb"},
    {"unknown names ignored",
     cat({words({ext(BLOBMSG_TYPE_STRING, 12), 0x00017a00, 0x7a7a7a00}), str_b()}), 0, "", "bb"},
    {"empty run", bytes{}, -EINVAL, "", ""},
};

TEST(BlobmsgParse, PolicySemantics) {
    const struct blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_STRING}, {"b", BLOBMSG_TYPE_STRING}};
    for (const policy_case &c : kPolicy) {
        SCOPED_TRACE(c.what);
        struct blob_attr *tb[2];
        // The slots start out non-null, so a null found below proves that blobmsg_parse cleared
        // them, even when it returns -EINVAL.
        memset(tb, 0x5a, sizeof(tb));
        bytes run = c.run;
        EXPECT_EQ(blobmsg_parse(policy, 2, tb, run.empty() ? nullptr : run.data(),
                                static_cast<unsigned int>(run.size())),
                  c.ret);
        const char *want[2] = {c.a, c.b};
        for (int i = 0; i < 2; i++) {
            if (!*want[i]) {
                EXPECT_EQ(tb[i], nullptr) << policy[i].name;
                continue;
            }
            ASSERT_NE(tb[i], nullptr) << policy[i].name;
            EXPECT_STREQ(blobmsg_get_string(tb[i]), want[i]);
        }
    }
}

TEST(BlobmsgParse, UnspecPolicyAcceptsAnyType) {
    const struct blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_UNSPEC}};
    bytes run = int64_a(9);
    struct blob_attr *tb[1];
    ASSERT_EQ(blobmsg_parse(policy, 1, tb, run.data(), static_cast<unsigned int>(run.size())), 0);
    ASSERT_NE(tb[0], nullptr);
    EXPECT_EQ(blobmsg_get_u64(tb[0]), 9u);
}

TEST(BlobmsgParse, ArrayParseTakesByPosition) {
    // Names are null because position decides. The int32 5 meets a string policy: slot 1 stays
    // empty, but the position is used up, so "bb" lands in slot 2. The mismatch does not change
    // the result from 0.
    const struct blobmsg_policy policy[] = {{nullptr, BLOBMSG_TYPE_INT32},
                                            {nullptr, BLOBMSG_TYPE_STRING},
                                            {nullptr, BLOBMSG_TYPE_STRING}};
    bytes run = cat({int32_a(4), int32_a(5), str_b()});
    struct blob_attr *tb[3];
    ASSERT_EQ(blobmsg_parse_array(policy, 3, tb, run.data(), static_cast<unsigned int>(run.size())),
              0);
    ASSERT_NE(tb[0], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[0]), 4u);
    EXPECT_EQ(tb[1], nullptr) << "wrong type at position 1";
    ASSERT_NE(tb[2], nullptr);
    EXPECT_STREQ(blobmsg_get_string(tb[2]), "bb");
}

TEST(BlobmsgWalk, TableWalkStopsAtChildRunningPastTheTable) {
    // table "t" announcing 24 bytes: name header, one good int32 child, and a
    // second child header whose length reaches beyond the table.
    bytes table = words({ext(BLOBMSG_TYPE_TABLE, 28), 0x00017400, ext(BLOBMSG_TYPE_INT32, 12),
                         0x00016100, 7, ext(BLOBMSG_TYPE_INT32, 12), 0x00016100});
    struct blob_attr *pos;
    size_t rem;
    int visited = 0;
    // The name header and first child use 16 of the 24 bytes. The second child announces 12 with 8
    // left, so the body runs once.
    blobmsg_for_each_attr(pos, reinterpret_cast<struct blob_attr *>(table.data()), rem) {
        EXPECT_EQ(blobmsg_get_u32(pos), 7u);
        visited++;
    }
    EXPECT_EQ(visited, 1);
}

} // namespace
