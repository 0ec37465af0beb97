// Every captured bus message is read back with the attribute walkers and the
// parsers, then rebuilt with blob_buf/blobmsg into the same bytes.
#include "vectors.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The values are the ids found in the captures, so inserting or reordering a name shifts the later
// ones and breaks decoding. They run from 1 to 13 without a gap, which lets A_MAX, 14, size arrays
// indexed by id, with slot 0 unused.
enum msg_attr : int {
    A_STATUS = 1,
    A_OBJPATH,
    A_OBJID,
    A_METHOD,
    A_OBJTYPE,
    A_SIGNATURE,
    A_DATA,
    A_TARGET,
    A_ACTIVE,
    A_NO_REPLY,
    A_SUBSCRIBERS,
    A_USER,
    A_GROUP,
    A_MAX
};

enum class kind { int32, int8, string, blobmsg_run, int32_run };

// Decoding, encoding and the typed parse all choose by this mapping, so a wrong entry shows up in
// each. The default takes in A_STATUS, A_OBJID, A_OBJTYPE and A_TARGET, but also any unknown id,
// which decode_message then expects to be 4 bytes long.
kind kind_of(int id) {
    switch (id) {
    case A_OBJPATH:
    case A_METHOD:
    case A_USER:
    case A_GROUP:
        return kind::string;
    case A_SIGNATURE:
    case A_DATA:
        return kind::blobmsg_run;
    case A_ACTIVE:
    case A_NO_REPLY:
        return kind::int8;
    case A_SUBSCRIBERS:
        return kind::int32_run;
    default:
        return kind::int32;
    }
}

// A decoded attribute: a message attribute (plain) or a blobmsg value.
struct node {
    // The attribute id for a plain attribute, the BLOBMSG_TYPE_ value for a blobmsg one; the
    // encoders switch on it.
    int id = 0;
    std::string name;
    // Holds integers of every width, and for a double its 64-bit pattern, so that no bit is lost
    // before encode_blobmsg copies it back into a double.
    uint64_t number = 0;
    std::string text;
    std::vector<uint8_t> raw; // unspec values
    std::vector<node> children;
};

void decode_blobmsg_run(void *data, size_t len, std::vector<node> &out);

// Calls itself for tables and arrays, so the nodes nest as the attributes do and keep their order.
// The checks use EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value; a failure is recorded and decoding goes on.
node decode_blobmsg(struct blob_attr *attr) {
    EXPECT_TRUE(blob_is_extended(attr));
    // The name is not required here, because array elements carry an empty one.
    EXPECT_TRUE(blobmsg_check_attr(attr, false));
    node n;
    n.id = blobmsg_type(attr);
    n.name = blobmsg_name(attr);
    switch (n.id) {
    case BLOBMSG_TYPE_TABLE:
    case BLOBMSG_TYPE_ARRAY: {
        struct blob_attr *pos;
        size_t rem;
        blobmsg_for_each_attr(pos, attr, rem) n.children.push_back(decode_blobmsg(pos));
        // The walk ends quietly at a child that does not fit, leaving its bytes in rem. Zero
        // proves that the children fill the container exactly.
        EXPECT_EQ(rem, 0u);
        break;
    }
    case BLOBMSG_TYPE_STRING:
        n.text = blobmsg_get_string(attr);
        break;
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_DOUBLE:
        n.number = blobmsg_get_u64(attr);
        break;
    case BLOBMSG_TYPE_INT32:
        n.number = blobmsg_get_u32(attr);
        break;
    case BLOBMSG_TYPE_INT16:
        n.number = blobmsg_get_u16(attr);
        break;
    case BLOBMSG_TYPE_INT8:
        n.number = blobmsg_get_u8(attr);
        break;
    default: {
        auto *p = static_cast<const uint8_t *>(blobmsg_data(attr));
        n.raw.assign(p, p + blobmsg_data_len(attr));
    }
    }
    return n;
}

void decode_blobmsg_run(void *data, size_t len, std::vector<node> &out) {
    struct blob_attr *pos;
    // The run has no header of its own to give a length, so the caller's len seeds the count,
    // which the walker reduces to 0 if all of it is used.
    size_t rem = len;
    __blob_for_each_attr(pos, data, rem) out.push_back(decode_blobmsg(pos));
    EXPECT_EQ(rem, 0u);
}

std::vector<node> decode_message(const wire_vector &v) {
    std::vector<node> out;
    struct blob_attr *container = message_container(v);
    struct blob_attr *pos;
    size_t rem;
    blob_for_each_attr(pos, container, rem) {
        node n;
        n.id = static_cast<int>(blob_id(pos));
        EXPECT_FALSE(blob_is_extended(pos));
        switch (kind_of(n.id)) {
        case kind::int32:
            EXPECT_EQ(blob_len(pos), 4u);
            n.number = blob_get_u32(pos);
            break;
        case kind::int8:
            EXPECT_EQ(blob_len(pos), 1u);
            n.number = blob_get_u8(pos);
            break;
        case kind::string:
            n.text = blob_get_string(pos);
            // The text stops at the first NUL, so this holds only if that NUL is the last payload
            // byte: "root" must have a length of 5. Padding is not part of blob_len.
            EXPECT_EQ(blob_len(pos), n.text.size() + 1);
            break;
        case kind::blobmsg_run:
            decode_blobmsg_run(blob_data(pos), blob_len(pos), n.children);
            break;
        case kind::int32_run: {
            struct blob_attr *sub;
            size_t subrem;
            // The entries are plain attributes with ids of their own. The ids are kept because
            // encode_message writes each number back under the same one.
            blob_for_each_attr(sub, pos, subrem) {
                node c;
                c.id = static_cast<int>(blob_id(sub));
                c.number = blob_get_u32(sub);
                n.children.push_back(c);
            }
            break;
        }
        }
        out.push_back(n);
    }
    EXPECT_EQ(rem, 0u) << "trailing bytes in " << v.name;
    return out;
}

// Mirrors decode_blobmsg case by case. A table or array is closed only after its children have
// been added, since its length has to cover them. The narrowing casts lose nothing, as each number
// was read at the width it is written with.
void encode_blobmsg(struct blob_buf *b, const node &n) {
    const char *name = n.name.c_str();
    switch (n.id) {
    case BLOBMSG_TYPE_TABLE:
    case BLOBMSG_TYPE_ARRAY: {
        void *c =
            n.id == BLOBMSG_TYPE_TABLE ? blobmsg_open_table(b, name) : blobmsg_open_array(b, name);
        for (const node &child : n.children)
            encode_blobmsg(b, child);
        blob_nest_end(b, c);
        break;
    }
    case BLOBMSG_TYPE_STRING:
        blobmsg_add_string(b, name, n.text.c_str());
        break;
    case BLOBMSG_TYPE_INT64:
        blobmsg_add_u64(b, name, n.number);
        break;
    case BLOBMSG_TYPE_DOUBLE: {
        double d;
        memcpy(&d, &n.number, sizeof(d));
        blobmsg_add_double(b, name, d);
        break;
    }
    case BLOBMSG_TYPE_INT32:
        blobmsg_add_u32(b, name, static_cast<uint32_t>(n.number));
        break;
    case BLOBMSG_TYPE_INT16:
        blobmsg_add_u16(b, name, static_cast<uint16_t>(n.number));
        break;
    case BLOBMSG_TYPE_INT8:
        blobmsg_add_u8(b, name, static_cast<uint8_t>(n.number));
        break;
    default:
        blobmsg_add_field(b, n.id, name, n.raw.data(), static_cast<unsigned int>(n.raw.size()));
    }
}

void encode_message(struct blob_buf *b, const std::vector<node> &attrs) {
    // Starts a fresh container with id 0 and drops what the last message left, which lets one
    // blob_buf serve all the vectors.
    blob_buf_init(b, 0);
    for (const node &n : attrs) {
        switch (kind_of(n.id)) {
        case kind::int32:
            blob_put_u32(b, n.id, static_cast<uint32_t>(n.number));
            break;
        case kind::int8:
            blob_put_u8(b, n.id, static_cast<uint8_t>(n.number));
            break;
        case kind::string:
            blob_put_string(b, n.id, n.text.c_str());
            break;
        case kind::blobmsg_run: {
            void *c = blob_nest_start(b, n.id);
            for (const node &child : n.children)
                encode_blobmsg(b, child);
            blob_nest_end(b, c);
            break;
        }
        case kind::int32_run: {
            void *c = blob_nest_start(b, n.id);
            for (const node &child : n.children)
                blob_put_u32(b, child.id, static_cast<uint32_t>(child.number));
            blob_nest_end(b, c);
            break;
        }
        }
    }
}

// There is no bounds check, so the caller must make sure that off + 3 is inside the vector. The
// casts come before the shifts because a byte such as 0xd2 shifted by 24 would not fit a signed
// int. Bytes d2 86 b5 3c give 0xd286b53c.
uint32_t be32_at(const std::vector<uint8_t> &v, size_t off) {
    return static_cast<uint32_t>(v[off]) << 24 | static_cast<uint32_t>(v[off + 1]) << 16 |
           static_cast<uint32_t>(v[off + 2]) << 8 | v[off + 3];
}

TEST(WireVectors, FixtureHoldsEveryCapture) {
    // The other tests loop over the fixture and some would pass with nothing in it, so its size is
    // pinned here.
    EXPECT_EQ(wire_vectors().size(), 40u);
}

TEST(WireVectors, EveryVectorRebuildsByteForByte) {
    struct blob_buf b = {};
    for (const wire_vector &v : wire_vectors()) {
        SCOPED_TRACE(v.name);
        ASSERT_GE(v.bytes.size(), kMsgHeader + 4);
        EXPECT_EQ(v.bytes[0], 0);
        struct blob_attr *container = message_container(v);
        EXPECT_EQ(blob_id(container), 0u);
        EXPECT_FALSE(blob_is_extended(container));
        EXPECT_EQ(blob_raw_len(container), v.bytes.size() - kMsgHeader);

        encode_message(&b, decode_message(v));
        // The header fields come from the capture itself: byte 1, bytes 2 and 3 as a big-endian
        // 16-bit value (01 02 gives 0x0102), and the 32 bits at offset 4. The comparison is
        // therefore about how the attributes are rebuilt.
        std::vector<uint8_t> built =
            frame_message(v.bytes[1], static_cast<uint16_t>(v.bytes[2] << 8 | v.bytes[3]),
                          be32_at(v.bytes, 4), b);
        EXPECT_EQ(hex(built), hex(v.bytes));
    }
    blob_buf_free(&b);
}

// blob_parse with the message attribute kinds takes every attribute of every
// capture (all are well formed).
TEST(WireVectors, EveryMessageAttributePassesTypedParse) {
    struct blob_attr_info info[A_MAX] = {};
    for (int id = 1; id < A_MAX; id++) {
        switch (kind_of(id)) {
        case kind::int32:
            info[id].type = BLOB_ATTR_INT32;
            break;
        case kind::int8:
            info[id].type = BLOB_ATTR_INT8;
            break;
        case kind::string:
            info[id].type = BLOB_ATTR_STRING;
            break;
        // Covers both kinds of run, which have no fixed size for blob_parse to check.
        default:
            info[id].type = BLOB_ATTR_NESTED;
        }
    }
    for (const wire_vector &v : wire_vectors()) {
        SCOPED_TRACE(v.name);
        struct blob_attr *tb[A_MAX];
        int found = blob_parse(message_container(v), tb, info, A_MAX);
        // blob_parse counts a repeated id once while decode_message lists every attribute, so
        // equal numbers mean that none was refused and that no id occurs twice.
        EXPECT_EQ(static_cast<size_t>(found), decode_message(v).size());
    }
}

// Looks up "a/b/c" through nested tables with blobmsg_parse.
struct blob_attr *member(struct blob_attr *data_attr, const char *path) {
    // The message attribute is plain, so its payload is already the run of named members. Deeper
    // levels have a name header, which blobmsg_data skips. For "data/from" the first pass finds
    // "data", the second looks for "from" inside it.
    void *data = blob_data(data_attr);
    unsigned int len = static_cast<unsigned int>(blob_len(data_attr));
    std::string rest = path;
    for (;;) {
        size_t slash = rest.find('/');
        std::string seg = rest.substr(0, slash);
        // The policy borrows the text of seg, which lives until the end of this pass. The slot
        // filled from it points into the message data, so it can be returned.
        const struct blobmsg_policy policy[] = {{seg.c_str(), BLOBMSG_TYPE_UNSPEC}};
        struct blob_attr *tb[1];
        // A malformed attribute on the same level also gives null, even if the wanted member was
        // found before it.
        if (blobmsg_parse(policy, 1, tb, data, len) != 0 || !tb[0])
            return nullptr;
        if (slash == std::string::npos)
            return tb[0];
        data = blobmsg_data(tb[0]);
        len = static_cast<unsigned int>(blobmsg_data_len(tb[0]));
        rest = rest.substr(slash + 1);
    }
}

struct blob_attr *message_attr(const wire_vector &v, int id) {
    struct blob_attr *pos;
    size_t rem;
    // The walk goes on after a match, so the last attribute with the id is returned, and null if
    // there is none.
    struct blob_attr *found = nullptr;
    blob_for_each_attr(pos, message_container(v), rem) if (static_cast<int>(blob_id(pos)) == id)
        found = pos;
    return found;
}

// type says which of number and text is compared; the other is a filler. It also picks the reader
// for a plain message attribute, although its values are blobmsg types.
struct expected_value {
    const char *vector;
    int attr;
    const char *member; // nullptr: the message attribute itself
    int type;           // BLOBMSG_TYPE_STRING or BLOBMSG_TYPE_INT32
    uint32_t number;
    const char *text;
};

const expected_value kExpected[] = {
    {"add_object_event_handler_reply_data", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 0xd286b53c, ""},
    {"register_wsplcd_forward", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 1, ""},
    {"register_wsplcd_forward", A_METHOD, nullptr, BLOBMSG_TYPE_STRING, 0, "register"},
    {"register_wsplcd_forward", A_DATA, "object", BLOBMSG_TYPE_INT32, 0xd286b53c, ""},
    {"register_wsplcd_forward", A_DATA, "pattern", BLOBMSG_TYPE_STRING, 0, "wsplcd_forward"},
    {"send_event_wsplcd_forward", A_METHOD, nullptr, BLOBMSG_TYPE_STRING, 0, "send"},
    {"send_event_wsplcd_forward", A_DATA, "id", BLOBMSG_TYPE_STRING, 0, "wsplcd_forward"},
    {"send_event_wsplcd_forward", A_DATA, "data/from", BLOBMSG_TYPE_STRING, 0, "node-a"},
    {"event_delivery_wsplcd_forward", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 0xd286b53c, ""},
    {"event_delivery_wsplcd_forward", A_METHOD, nullptr, BLOBMSG_TYPE_STRING, 0, "wsplcd_forward"},
    {"event_delivery_wsplcd_forward", A_DATA, "from", BLOBMSG_TYPE_STRING, 0, "node-a"},
    {"event_delivery_wsplcd_forward", A_DATA, "msg", BLOBMSG_TYPE_STRING, 0, "hello"},
    {"event_delivery_ack", A_STATUS, nullptr, BLOBMSG_TYPE_INT32, 0, ""},
    {"event_delivery_ack", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 0xd286b53c, ""},
    {"add_object_tarvo_mesh", A_OBJPATH, nullptr, BLOBMSG_TYPE_STRING, 0, "tarvo_mesh"},
    {"add_object_tarvo_mesh", A_SIGNATURE, "tarvo_mesh_cmd/request", BLOBMSG_TYPE_INT32, 3, ""},
    {"add_object_tarvo_mesh_reply_data", A_OBJTYPE, nullptr, BLOBMSG_TYPE_INT32, 0xbb3aefaa, ""},
    {"lookup_tarvo_mesh_reply_data", A_OBJPATH, nullptr, BLOBMSG_TYPE_STRING, 0, "tarvo_mesh"},
    {"lookup_tarvo_mesh_reply_data", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 0xd8b2d25e, ""},
    {"lookup_tarvo_mesh_reply_data", A_OBJTYPE, nullptr, BLOBMSG_TYPE_INT32, 0xbb3aefaa, ""},
    {"lookup_tarvo_mesh_reply_data", A_SIGNATURE, "tarvo_mesh_cmd/request", BLOBMSG_TYPE_INT32, 3,
     ""},
    {"invoke_tarvo_mesh_cmd_to_owner", A_USER, nullptr, BLOBMSG_TYPE_STRING, 0, "root"},
    {"invoke_tarvo_mesh_cmd_to_owner", A_GROUP, nullptr, BLOBMSG_TYPE_STRING, 0, "root"},
    {"invoke_tarvo_mesh_cmd_to_owner", A_DATA, "request", BLOBMSG_TYPE_STRING, 0, "hello"},
    {"invoke_unknown_method_owner_status", A_STATUS, nullptr, BLOBMSG_TYPE_INT32, 3, ""},
    {"lookup_missing_reply_status", A_STATUS, nullptr, BLOBMSG_TYPE_INT32, 4, ""},
    {"owner_data_reply", A_DATA, "result", BLOBMSG_TYPE_STRING, 0, "ok"},
    {"remove_object_reply_data", A_OBJID, nullptr, BLOBMSG_TYPE_INT32, 0xd8b2d25e, ""},
};

TEST(WireVectors, CapturedValuesReadBack) {
    for (const expected_value &e : kExpected) {
        SCOPED_TRACE(std::string(e.vector) + " attr " + std::to_string(e.attr) + " " +
                     (e.member ? e.member : ""));
        struct blob_attr *attr = message_attr(wire_vector_named(e.vector), e.attr);
        ASSERT_NE(attr, nullptr);
        // Plain attributes need the blob_ readers. The blobmsg_ readers used for members skip a
        // name header, which a plain attribute does not have.
        if (!e.member) {
            if (e.type == BLOBMSG_TYPE_STRING)
                EXPECT_STREQ(blob_get_string(attr), e.text);
            else
                EXPECT_EQ(blob_get_u32(attr), e.number);
            continue;
        }
        struct blob_attr *m = member(attr, e.member);
        ASSERT_NE(m, nullptr);
        // member() accepts any type, so the type needs a check of its own.
        EXPECT_EQ(blobmsg_type(m), e.type);
        if (e.type == BLOBMSG_TYPE_STRING)
            EXPECT_STREQ(blobmsg_get_string(m), e.text);
        else
            EXPECT_EQ(blobmsg_get_u32(m), e.number);
    }
}

// The strings a CLI call or send carried arrive as the JSON-decoded text of
// its argument, raw control bytes included.
TEST(WireVectors, CliArgumentStringsArriveDecoded) {
    int checked = 0;
    for (const wire_vector &v : wire_vectors()) {
        if (v.cli_argument.empty())
            continue;
        SCOPED_TRACE(v.name);
        cJSON *json = cJSON_Parse(v.cli_argument.c_str());
        ASSERT_NE(json, nullptr);
        struct blob_attr *method = message_attr(v, A_METHOD);
        struct blob_attr *data = message_attr(v, A_DATA);
        ASSERT_NE(method, nullptr);
        ASSERT_NE(data, nullptr);
        // A "send" message holds the argument in a nested table "data", as in "data/from"; for
        // other methods its members sit directly in A_DATA. Since member() splits at '/', a key of
        // the argument must not contain one.
        std::string prefix = strcmp(blob_get_string(method), "send") == 0 ? "data/" : "";
        const cJSON *item;
        cJSON_ArrayForEach(item, json) {
            ASSERT_TRUE(cJSON_IsString(item));
            struct blob_attr *m = member(data, (prefix + item->string).c_str());
            ASSERT_NE(m, nullptr) << item->string;
            EXPECT_EQ(blobmsg_type(m), BLOBMSG_TYPE_STRING);
            EXPECT_STREQ(blobmsg_get_string(m), item->valuestring);
            checked++;
        }
        // The item pointers lead into this tree, so it is freed only after the last comparison.
        cJSON_Delete(json);
    }
    // Without this floor the test would pass if no vector had an argument.
    EXPECT_GE(checked, 4);
}

} // namespace
