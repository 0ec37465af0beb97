// Messages written call by call with the builder, the way the bus library and
// the daemon write them, must equal the captures.
#include "vectors.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

constexpr int OBJPATH = 2, OBJID = 3, METHOD = 4, OBJTYPE = 5, SIGNATURE = 6, DATA = 7, STATUS = 1;

std::string request_of(const char *vector) {
    cJSON *json = cJSON_Parse(wire_vector_named(vector).cli_argument.c_str());
    std::string text;
    const cJSON *req = cJSON_GetObjectItemCaseSensitive(json, "request");
    if (cJSON_IsString(req))
        text = req->valuestring;
    cJSON_Delete(json);
    return text;
}

struct hand_built {
    const char *vector;
    uint8_t type;
    uint16_t seq;
    uint32_t peer;
    std::function<void(struct blob_buf *)> build;
};

const hand_built kHandBuilt[] = {
    {"hello", 0, 0, 0xd3671ed9, [](struct blob_buf *) {}},
    {"register_wsplcd_forward", 5, 2, 1,
     [](struct blob_buf *b) {
         blob_put_int32(b, OBJID, 1);
         blob_put_string(b, METHOD, "register");
         void *c = blob_nest_start(b, DATA);
         blobmsg_add_u32(b, "object", 0xd286b53c);
         blobmsg_add_string(b, "pattern", "wsplcd_forward");
         blob_nest_end(b, c);
     }},
    {"send_event_wsplcd_forward", 5, 1, 1,
     [](struct blob_buf *b) {
         blob_put_int32(b, OBJID, 1);
         blob_put_string(b, METHOD, "send");
         void *c = blob_nest_start(b, DATA);
         blobmsg_add_string(b, "id", "wsplcd_forward");
         void *t = blobmsg_open_table(b, "data");
         blobmsg_add_string(b, "from", "node-a");
         blobmsg_add_string(b, "msg", "hello");
         blobmsg_close_table(b, t);
         blob_nest_end(b, c);
     }},
    {"event_delivery_ack", 1, 1, 0,
     [](struct blob_buf *b) {
         blob_put_int32(b, STATUS, 0);
         blob_put_int32(b, OBJID, 0xd286b53c);
     }},
    {"lookup_tarvo_mesh_reply_data", 2, 1, 0,
     [](struct blob_buf *b) {
         blob_put_string(b, OBJPATH, "tarvo_mesh");
         blob_put_int32(b, OBJID, 0xd8b2d25e);
         blob_put_int32(b, OBJTYPE, 0xbb3aefaa);
         void *sig = blob_nest_start(b, SIGNATURE);
         void *m = blobmsg_open_table(b, "tarvo_mesh_cmd");
         blobmsg_add_u32(b, "request", BLOBMSG_TYPE_STRING);
         blobmsg_close_table(b, m);
         blob_nest_end(b, sig);
     }},
    {"invoke_three_level_from_caller", 5, 2, 0xd8b2d25e,
     [](struct blob_buf *b) {
         blob_put_int32(b, OBJID, 0xd8b2d25e);
         blob_put_string(b, METHOD, "tarvo_mesh_cmd");
         void *c = blob_nest_start(b, DATA);
         blobmsg_add_string(b, "request", request_of("invoke_three_level_from_caller").c_str());
         blob_nest_end(b, c);
     }},
    {"invoke_unknown_method_from_caller", 5, 2, 0xd8b2d25e,
     [](struct blob_buf *b) {
         blob_put_int32(b, OBJID, 0xd8b2d25e);
         blob_put_string(b, METHOD, "nosuch");
         blob_nest_end(b, blob_nest_start(b, DATA));
     }},
};

TEST(BlobBuild, HandBuiltMessagesEqualCaptures) {
    struct blob_buf b = {};
    for (const hand_built &h : kHandBuilt) {
        SCOPED_TRACE(h.vector);
        ASSERT_EQ(blob_buf_init(&b, 0), 0);
        h.build(&b);
        EXPECT_EQ(hex(frame_message(h.type, h.seq, h.peer, b)),
                  hex(wire_vector_named(h.vector).bytes));
    }
    blob_buf_free(&b);
}

TEST(BlobBuild, StringNamedFromMatchesWireExample) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "from", "a");
    std::vector<uint8_t> attr(static_cast<uint8_t *>(blob_data(b.head)),
                              static_cast<uint8_t *>(blob_data(b.head)) + blob_len(b.head));
    EXPECT_EQ(hex(attr), "8300000e00046672"
                         "6f6d000061000000");
    blob_buf_free(&b);
}

// Thousands of members across nested tables force many reallocations while
// containers are open; every value must still be where it was written.
TEST(BlobBuild, GrowingBufferKeepsOpenContainersIntact) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    constexpr int kOuter = 40, kInner = 100;
    void *data = blob_nest_start(&b, DATA);
    for (int i = 0; i < kOuter; i++) {
        char name[16];
        snprintf(name, sizeof(name), "t%d", i);
        void *t = blobmsg_open_table(&b, name);
        for (int j = 0; j < kInner; j++) {
            snprintf(name, sizeof(name), "v%d", j);
            blobmsg_add_u32(&b, name, static_cast<uint32_t>(i * 1000 + j));
        }
        void *a = blobmsg_open_array(&b, "list");
        blobmsg_add_string(&b, nullptr, "x");
        blobmsg_close_array(&b, a);
        blobmsg_close_table(&b, t);
    }
    blob_nest_end(&b, data);
    EXPECT_EQ(b.head, b.buf) << "head back at the outermost container";

    struct blob_attr *msg = b.head;
    struct blob_attr *d;
    size_t rem;
    int tables = 0;
    blob_for_each_attr(d, msg, rem) {
        struct blob_attr *t;
        size_t trem;
        blob_for_each_attr(t, d, trem) {
            int values = 0;
            struct blob_attr *v;
            size_t vrem;
            blobmsg_for_each_attr(v, t, vrem) {
                if (blobmsg_type(v) == BLOBMSG_TYPE_INT32) {
                    EXPECT_EQ(blobmsg_get_u32(v), static_cast<uint32_t>(tables * 1000 + values));
                    values++;
                } else {
                    EXPECT_EQ(blobmsg_type(v), BLOBMSG_TYPE_ARRAY);
                    EXPECT_EQ(blobmsg_check_array(v, BLOBMSG_TYPE_STRING), 1);
                }
            }
            EXPECT_EQ(vrem, 0u);
            EXPECT_EQ(values, kInner);
            tables++;
        }
        EXPECT_EQ(trem, 0u);
    }
    EXPECT_EQ(tables, kOuter);
    EXPECT_EQ(rem, 0u);
    blob_buf_free(&b);
}

TEST(BlobBuild, ScalarsReadBackAsWritten) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    blobmsg_add_u8(&b, "b", 1);
    blobmsg_add_u16(&b, "s", 0xbeef);
    blobmsg_add_u32(&b, "i", 0xdeadbeef);
    blobmsg_add_u64(&b, "l", 0x0102030405060708ull);
    blobmsg_add_double(&b, "d", -1.5);
    blobmsg_add_string(&b, "e", "");

    enum { B, S, I, L, D, E, N };
    const struct blobmsg_policy policy[N] = {
        {"b", BLOBMSG_TYPE_BOOL},  {"s", BLOBMSG_TYPE_INT16},  {"i", BLOBMSG_TYPE_INT32},
        {"l", BLOBMSG_TYPE_INT64}, {"d", BLOBMSG_TYPE_DOUBLE}, {"e", BLOBMSG_TYPE_STRING},
    };
    struct blob_attr *tb[N];
    ASSERT_EQ(blobmsg_parse(policy, N, tb, blob_data(b.head),
                            static_cast<unsigned int>(blob_len(b.head))),
              0);
    for (int i = 0; i < N; i++)
        ASSERT_NE(tb[i], nullptr) << policy[i].name;
    EXPECT_TRUE(blobmsg_get_bool(tb[B]));
    EXPECT_EQ(blobmsg_get_u16(tb[S]), 0xbeef);
    EXPECT_EQ(blobmsg_get_u32(tb[I]), 0xdeadbeefu);
    EXPECT_EQ(blobmsg_get_u64(tb[L]), 0x0102030405060708ull);
    EXPECT_EQ(blobmsg_get_double(tb[D]), -1.5);
    EXPECT_STREQ(blobmsg_get_string(tb[E]), "");
    // Big-endian on the wire.
    EXPECT_EQ(memcmp(blobmsg_data(tb[I]), "\xde\xad\xbe\xef", 4), 0);
    blob_buf_free(&b);
}

TEST(BlobBuild, InitReusesBufferAndStartsEmpty) {
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "x", "first");
    void *storage = b.buf;
    blob_buf_init(&b, 2);
    EXPECT_EQ(b.buf, storage);
    EXPECT_EQ(blob_raw_len(b.head), 4u);
    EXPECT_EQ(blob_id(b.head), 2u);
    blob_buf_free(&b);
    EXPECT_EQ(b.buf, nullptr);
}

TEST(BlobBuild, AddBlobCopiesNameTypeAndValue) {
    struct blob_buf src = {}, dst = {};
    blob_buf_init(&src, 0);
    void *t = blobmsg_open_table(&src, "t");
    blobmsg_add_string(&src, "k", "v");
    blobmsg_close_table(&src, t);
    blob_buf_init(&dst, 0);
    blobmsg_add_blob(&dst, static_cast<struct blob_attr *>(blob_data(src.head)));
    EXPECT_TRUE(blob_attr_equal(src.head, dst.head));
    blob_buf_free(&src);
    blob_buf_free(&dst);
}

TEST(BlobBuild, PutRawAppendsWholeAttributes) {
    const wire_vector &v = wire_vector_named("event_delivery_wsplcd_forward");
    struct blob_attr *container = message_container(v);
    struct blob_buf b = {};
    blob_buf_init(&b, 0);
    blob_put_raw(&b, blob_data(container), static_cast<unsigned int>(blob_len(container)));
    EXPECT_TRUE(blob_attr_equal(b.head, container));
    blob_buf_free(&b);
}

} // namespace
