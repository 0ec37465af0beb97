// blobmsg_check_array answers as the router's libubox of the generation
// does: the walk over the children ends at the first one that makes no
// whole attribute, and what lies after it is not looked at.
#include "platform.h"

#include <host_generation.h>

#include <gtest/gtest.h>

#include <vector>

#include "blob_words.h"

namespace {

struct check_case {
    const char *what;
    bytes attr;
    int type;
    // what 15.05 and 18.06 answer, what 19.07 answers, what 21.02 and later answer
    int before_1907;
    int in_1907;
    int from_2102;
};

// 0x82: extended table, 0x81: extended array, 0x85: extended int32.
// 0x00036162 0x63000000: the name header of "abc" (8 bytes);
// 0x00000000: the empty name's header (4 bytes).
const check_case kChecks[] = {
    {"table \"abc\" of 20 bytes whose 8 data bytes are 0xff",
     words({0x82000014, 0x00036162, 0x63000000, 0xffffffff, 0xffffffff}), BLOBMSG_TYPE_UNSPEC, 0,
     -1, 0},
    {"table \"\" with one int32 and then 4 zero bytes",
     words({0x82000018, 0x00000000, 0x8500000c, 0x00016100, 7, 0x00000000}), BLOBMSG_TYPE_UNSPEC, 1,
     1, 1},
    {"array \"\" of two int32 and 3 bytes that make no header",
     []() {
         bytes b =
             words({0x81000023, 0x00000000, 0x8500000c, 0x00016100, 7, 0x8500000c, 0x00016100, 9});
         b.insert(b.end(), {0xff, 0xff, 0xff});
         return b;
     }(),
     BLOBMSG_TYPE_INT32, 2, 2, 2},
    {"empty table \"\"", words({0x82000008, 0x00000000}), BLOBMSG_TYPE_UNSPEC, 0, -1, 0},
    {"a type past the last one, no whole child",
     words({0x82000014, 0x00036162, 0x63000000, 0xffffffff, 0xffffffff}), BLOBMSG_TYPE_LAST + 1, 0,
     -1, -1},
    {"a type other than unspec that no child has",
     words({0x82000014, 0x00000000, 0x8500000c, 0x00016100, 7}), -1, -1, -1, -1},
    {"a whole child that fails its check before the trailing bytes",
     words({0x82000018, 0x00000000, 0x8500000b, 0x00016100, 7, 0xffffffff}), BLOBMSG_TYPE_UNSPEC,
     -1, -1, -1},
};

TEST(BlobmsgCheckArray, CountsTheWholeChildrenAsTheGenerationDoes) {
    for (const check_case &c : kChecks) {
        SCOPED_TRACE(c.what);
#if HOST_GENERATION >= 2102
        const int expected = c.from_2102;
#elif HOST_GENERATION >= 1907
        const int expected = c.in_1907;
#else
        const int expected = c.before_1907;
#endif
        EXPECT_EQ(
            blobmsg_check_array(reinterpret_cast<const struct blob_attr *>(c.attr.data()), c.type),
            expected);
    }
}

} // namespace
