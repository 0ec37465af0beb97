// Building, checking and policy-parsing blobmsg attributes.
extern "C" {
#include <host_generation.h>
#include <libubox/blobmsg.h>
}

#include "nest.h"

#include <errno.h>

namespace {

// The plain attribute kind whose size rule each blobmsg type follows;
// containers and unspec take any size.
constexpr int blob_kind_of[BLOBMSG_TYPE_LAST + 1] = {
    BLOB_ATTR_UNSPEC, BLOB_ATTR_NESTED, BLOB_ATTR_NESTED, BLOB_ATTR_STRING,
    BLOB_ATTR_INT64,  BLOB_ATTR_INT32,  BLOB_ATTR_INT16,  BLOB_ATTR_INT8,
#if HOST_GENERATION >= 1806
    BLOB_ATTR_DOUBLE,
#endif
};

bool name_matches(const struct blob_attr *attr, const char *name) {
    size_t namelen = ubox_name_len(static_cast<const struct blobmsg_hdr *>(blob_data(attr)));
    return strlen(name) == namelen && memcmp(blobmsg_name(attr), name, namelen) == 0;
}

struct blob_attr *blobmsg_new(struct blob_buf *buf, int type, const char *name, size_t payload) {
    size_t namelen = strlen(name);
    if (namelen > UINT16_MAX)
        return nullptr;
    size_t hdrlen = static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned int>(namelen)));
    if (payload > BLOB_ATTR_LEN_MASK - hdrlen)
        return nullptr;
    struct blob_attr *attr = blob_new(buf, type, static_cast<int>(hdrlen + payload));
    if (!attr)
        return nullptr;
    uint32_t be = cpu_to_be32(ubox_attr_header(attr) | BLOB_ATTR_EXTENDED);
    memcpy(&attr->id_len, &be, sizeof(be));
    auto *hdr = static_cast<struct blobmsg_hdr *>(blob_data(attr));
    uint16_t nl = cpu_to_be16(static_cast<uint16_t>(namelen));
    memcpy(&hdr->namelen, &nl, sizeof(nl));
    memcpy(hdr->name, name, namelen); // the NUL and padding are already zero
    return attr;
}

// What the walk does with the attribute at pos, rem bytes before the end of its run.
enum class step { take, stop, invalid };

bool check_attr_len(const struct blob_attr *attr, bool name, size_t len);

step classify(const struct blob_attr *pos, size_t rem, bool name) {
    if (blob_raw_len(pos) < sizeof(struct blob_attr))
        return step::invalid;
    if (blob_pad_len(pos) > rem)
        return step::stop;
    return check_attr_len(pos, name, rem) ? step::take : step::invalid;
}

// Both parsers leave every slot empty first, even when there is nothing to
// read; false for no data.
bool parse_start(int policy_len, struct blob_attr **tb, const void *data, unsigned int len) {
    if (policy_len > 0)
        memset(tb, 0, static_cast<size_t>(policy_len) * sizeof(struct blob_attr *));
    return data && len;
}

#if HOST_GENERATION >= 1907 && HOST_GENERATION < 2102
// 19.07 checks a table or array against its value's length rather than its
// own (a container of fewer than 4 value bytes, or whose name runs past
// them, is refused) and looks at nothing else of it.
bool container_fits_value_len(const struct blob_attr *attr) {
    const size_t len = blobmsg_data_len(attr);
    if (len < sizeof(struct blob_attr) || blob_len(attr) < sizeof(struct blobmsg_hdr))
        return false;
    const auto *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
    const size_t namelen = ubox_name_len(hdr);
    return sizeof(struct blob_attr) + sizeof(struct blobmsg_hdr) + namelen <= len &&
           hdr->name[namelen] == 0 && blob_id(attr) <= BLOBMSG_TYPE_LAST;
}
#endif

bool check_attr_len(const struct blob_attr *attr, bool name, size_t len) {
    if (len < sizeof(struct blob_attr))
        return false;
    size_t raw = blob_raw_len(attr);
    if (raw < sizeof(struct blob_attr) || raw > len)
        return false;
    int type = static_cast<int>(blob_id(attr));
    if (type > BLOBMSG_TYPE_LAST)
        return false;
    if (blob_is_extended(attr)) {
        const auto *hdr = static_cast<const struct blobmsg_hdr *>(blob_data(attr));
        size_t payload = blob_len(attr);
        if (payload < sizeof(struct blobmsg_hdr))
            return false;
        size_t namelen = ubox_name_len(hdr);
        if (static_cast<size_t>(blobmsg_hdrlen(static_cast<unsigned int>(namelen))) > payload)
            return false;
        if (hdr->name[namelen] != 0)
            return false;
        if (name && namelen == 0)
            return false;
    } else if (name) {
        return false;
    }
    return blob_check_type(blobmsg_data(attr), static_cast<unsigned int>(blobmsg_data_len(attr)),
                           blob_kind_of[type]);
}

} // namespace

extern "C" {

#if HOST_GENERATION >= 1907
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len) {
    return check_attr_len(attr, name, len);
}
#endif

bool blobmsg_check_attr(const struct blob_attr *attr, bool name) {
    return check_attr_len(attr, name, blob_raw_len(attr));
}

// Counts the children as the router's walk meets them: it ends at the first
// one whose padded length is under a header or over what is left, so bytes
// at the end that make no whole attribute are not looked at. A child the
// walk takes must pass the check and, unless type is BLOBMSG_TYPE_UNSPEC,
// be of that type.
int blobmsg_check_array(const struct blob_attr *attr, int type) {
#if HOST_GENERATION >= 2102
    if (type > BLOBMSG_TYPE_LAST || !check_attr_len(attr, false, blob_raw_len(attr)))
        return -1;
#elif HOST_GENERATION >= 1907
    if (type > BLOBMSG_TYPE_LAST || !container_fits_value_len(attr))
        return -1;
#endif
    int kind = blobmsg_type(attr);
    if (kind != BLOBMSG_TYPE_ARRAY && kind != BLOBMSG_TYPE_TABLE)
        return -1;
    bool named = kind == BLOBMSG_TYPE_TABLE;
    auto *pos = static_cast<const struct blob_attr *>(blobmsg_data(attr));
    size_t rem = blobmsg_data_len(attr);
    int count = 0;
    while (rem >= sizeof(struct blob_attr) && blob_pad_len(pos) <= rem &&
           blob_pad_len(pos) >= sizeof(struct blob_attr)) {
        if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != type)
            return -1;
        if (!check_attr_len(pos, named, rem))
            return -1;
        count++;
        rem -= blob_pad_len(pos);
        pos = blob_next(pos);
    }
    return count;
}

bool blobmsg_check_attr_list(const struct blob_attr *attr, int type) {
    return blobmsg_check_array(attr, type) >= 0;
}

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len) {
    if (!parse_start(policy_len, tb, data, len))
        return -EINVAL;
    auto *pos = static_cast<struct blob_attr *>(data);
    size_t rem = len;
    while (rem >= sizeof(struct blob_attr)) {
        step s = classify(pos, rem, false);
        if (s == step::invalid)
            return -1;
        if (s == step::stop)
            break;
        if (blob_is_extended(pos)) {
            for (int i = 0; i < policy_len; i++) {
                if (!policy[i].name || tb[i])
                    continue;
                if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != policy[i].type)
                    continue;
                if (name_matches(pos, policy[i].name))
                    tb[i] = pos;
            }
        }
        rem -= blob_pad_len(pos);
        pos = blob_next(pos);
    }
    return 0;
}

int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len) {
    if (!parse_start(policy_len, tb, data, len))
        return -EINVAL;
    auto *pos = static_cast<struct blob_attr *>(data);
    size_t rem = len;
    for (int i = 0; i < policy_len && rem >= sizeof(struct blob_attr); i++) {
        step s = classify(pos, rem, false);
        if (s == step::invalid)
            return -1;
        if (s == step::stop)
            break;
        if (policy[i].type == BLOBMSG_TYPE_UNSPEC || blobmsg_type(pos) == policy[i].type)
            tb[i] = pos;
        rem -= blob_pad_len(pos);
        pos = blob_next(pos);
    }
    return 0;
}

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len) {
    struct blob_attr *attr = blobmsg_new(buf, type, name ? name : "", len);
    if (!attr)
        return -1;
    if (len)
        memcpy(blobmsg_data(attr), data, len);
    return 0;
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array) {
    if (!buf->head)
        return nullptr;
    return ubox_nest_into(buf, blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE,
                                           name ? name : "", 0));
}

} // extern "C"
