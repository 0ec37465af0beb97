#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "mac_addr.h"

namespace {

using octets = std::array<uint8_t, 6>;

octets octets_of(const mac_addr &addr) {
    octets out;
    std::memcpy(out.data(), addr.octet, out.size());
    return out;
}

struct accepted_case {
    const char *text;
    octets expected;
};

TEST(MacFromText, AcceptsTheThreeFormsAndIgnoresWhatFollowsTheSixthField) {
    const accepted_case cases[] = {
        {"00:1a:2B:3c:4D:5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"00-1a-2B-3c-4D-5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"001a2B3c4D5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"001a2b3c4d5e\n", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"0:1:2:3:4:5", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
        // eleven digits pass the length test only thanks to the newline
        {"001a2b3c4d5\n", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x05}},
        {"001a2b 3c4d5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"  001a2b3c4d5e", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"aa:bb:cc:dd:ee:ff trailing text", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        // a colon anywhere selects the colon form, even with hyphens about
        {"aa:bb:cc:dd:ee:ff-01", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        // a sign counts against the two characters; the low 8 bits are kept
        {"-1:02:03:04:05:06", {0xff, 0x02, 0x03, 0x04, 0x05, 0x06}},
    };
    for (const accepted_case &c : cases) {
        SCOPED_TRACE(c.text);
        mac_addr out;
        std::memset(&out, 0x77, sizeof(out));
        ASSERT_EQ(mac_from_text(c.text, &out), 0);
        EXPECT_EQ(octets_of(out), c.expected);
    }
}

struct refused_case {
    const char *text;
    int expected;
};

TEST(MacFromText, RefusesShortAllZeroAndIncompleteTextsWithoutWritingOut) {
    const refused_case cases[] = {
        {"", -1},
        {"\n", -1},
        {"001a2b3c4d5", -1},
        {"00:00:00:00:00:00", -2},
        {"00-00-00-00-00-00", -2},
        {"000000000000", -2},
        {"0:0:0:0:0:0\n", -2},
        // texts that stop matching before the sixth field are no address
        {"aa:bb:cc", -1},
        {"aa-bb-cc-dd-ee", -1},
        {"zzzzzzzzzzzz", -1},
        {"001a2b3c4dxx", -1},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.text);
        mac_addr out;
        std::memset(&out, 0x77, sizeof(out));
        EXPECT_EQ(mac_from_text(c.text, &out), c.expected);
        EXPECT_EQ(octets_of(out), (octets{0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    }
}

TEST(MacToText, WritesLowercaseColonForm) {
    const mac_addr addr{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
    EXPECT_STREQ(mac_to_text(&addr), "00:1a:2b:3c:4d:5e");
    const mac_addr high{{0xff, 0xa0, 0x0b, 0xc0, 0xde, 0x01}};
    EXPECT_STREQ(mac_to_text(&high), "ff:a0:0b:c0:de:01");
}

TEST(MacToText, NullGivesConstantTextAndLeavesSharedBufferAlone) {
    const mac_addr addr{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    const char *shared = mac_to_text(&addr);
    const char *null_text = mac_to_text(nullptr);
    EXPECT_STREQ(null_text, "NULL");
    EXPECT_NE(null_text, shared);
    EXPECT_STREQ(shared, "01:02:03:04:05:06");
}

TEST(MacToText, EachCallOverwritesTheSharedBuffer) {
    const mac_addr first{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    const mac_addr second{{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
    const char *first_text = mac_to_text(&first);
    const char *second_text = mac_to_text(&second);
    EXPECT_EQ(first_text, second_text);
    EXPECT_STREQ(first_text, "aa:bb:cc:dd:ee:ff");
}

TEST(MacToText, WritesWhatTheFormattedPrintGivesForEveryOctetValueInEveryPosition) {
    for (int position = 0; position < 6; ++position) {
        for (int value = 0; value < 256; ++value) {
            mac_addr addr{{0x10, 0x32, 0x54, 0x76, 0x98, 0xba}};
            addr.octet[position] = static_cast<uint8_t>(value);
            const uint8_t *o = addr.octet;
            char expected[64];
            snprintf(expected, sizeof(expected), "%02x:%02x:%02x:%02x:%02x:%02x", o[0], o[1], o[2],
                     o[3], o[4], o[5]);
            const char *text = mac_to_text(&addr);
            ASSERT_STREQ(text, expected);
            // the shared buffer holds nothing after the terminator
            for (size_t i = MAC_TEXT_LEN; i < 64; ++i) {
                ASSERT_EQ(text[i], '\0');
            }
        }
    }
}

TEST(MacCodec, EveryParsedAddressPrintsBackToItsCanonicalText) {
    for (const char *text : {"aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF", "AABBCCDDEEFF"}) {
        SCOPED_TRACE(text);
        mac_addr addr;
        ASSERT_EQ(mac_from_text(text, &addr), 0);
        EXPECT_STREQ(mac_to_text(&addr), "aa:bb:cc:dd:ee:ff");
    }
}

} // namespace

namespace {

// The parse as the C library's formatted input defines it, kept beside the
// codec's own shortcut for the usual shapes.
int reference_parse(const char *text, octets &out) {
    unsigned int f[6] = {0, 0, 0, 0, 0, 0};
    int n;
    if (std::strchr(text, ':') != nullptr) {
        n = std::sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &f[0], &f[1], &f[2], &f[3], &f[4],
                        &f[5]);
    } else if (std::strchr(text, '-') != nullptr) {
        n = std::sscanf(text, "%02x-%02x-%02x-%02x-%02x-%02x", &f[0], &f[1], &f[2], &f[3], &f[4],
                        &f[5]);
    } else if (std::strlen(text) < 12) {
        return -1;
    } else {
        n = std::sscanf(text, "%02x%02x%02x%02x%02x%02x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    }
    if (n != 6) {
        return -1;
    }
    if ((f[0] | f[1] | f[2] | f[3] | f[4] | f[5]) == 0) {
        return -2;
    }
    for (int i = 0; i < 6; ++i) {
        out[i] = static_cast<uint8_t>(f[i] & 0xff);
    }
    return 0;
}

TEST(MacFromText, AgreesWithTheFormattedInputScanOnMixedTexts) {
    // texts of address-like pieces, so that most come close to parsing
    const char *pieces[] = {"0", "a", "F",  "9", "00", "1b", "C3", ":",
                            "-", " ", "\n", "+", "x",  "0x", "g"};
    unsigned int state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const unsigned int length = 1 + next() % 20;
        for (unsigned int i = 0; i < length; ++i) {
            text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        SCOPED_TRACE(text);
        octets expected{0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        const int expected_result = reference_parse(text.c_str(), expected);
        mac_addr got;
        std::memset(&got, 0x55, sizeof(got));
        ASSERT_EQ(mac_from_text(text.c_str(), &got), expected_result);
        ASSERT_EQ(octets_of(got), expected);
    }
}

TEST(MacFromText, AgreesWithTheFormattedInputScanOnEveryAddressShape) {
    for (const char *text :
         {"00:1a:2b:3c:4d:5e", "00-1A-2b-3C-4d-5E", "001a2b3c4d5e", "001A2B3C4D5E\n",
          "00:1a:2b:3c:4d:5e:77", "001a2b3c4d5e77", "00:1a:2b:3c:4d:5", "00:1a:2b:3c:4d",
          "0x:1a:2b:3c:4d:5e", "00:1a:2b-3c:4d:5e", "ff:ff:ff:ff:ff:ff"}) {
        SCOPED_TRACE(text);
        octets expected{0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        const int expected_result = reference_parse(text, expected);
        mac_addr got;
        std::memset(&got, 0x55, sizeof(got));
        EXPECT_EQ(mac_from_text(text, &got), expected_result);
        EXPECT_EQ(octets_of(got), expected);
    }
}

} // namespace
