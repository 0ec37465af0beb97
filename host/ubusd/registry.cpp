/* Who is connected and what they published: clients, objects and object
 * types, each found by id through a small hash. */
#include "ubusd.h"

#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

constexpr size_t ID_BUCKETS = 256;

static struct list_head client_buckets[ID_BUCKETS];
static struct list_head object_buckets[ID_BUCKETS];
static bool buckets_ready;
LIST_HEAD(ubusd_objects);
static LIST_HEAD(types);

static void init_buckets() {
    if (buckets_ready)
        return;
    for (size_t i = 0; i < ID_BUCKETS; i++) {
        INIT_LIST_HEAD(&client_buckets[i]);
        INIT_LIST_HEAD(&object_buckets[i]);
    }
    buckets_ready = true;
}

static size_t bucket_of(uint32_t id) {
    return (id ^ (id >> 8) ^ (id >> 16) ^ (id >> 24)) % ID_BUCKETS;
}

static uint32_t random_u32() {
    uint32_t v = 0;
    while (getrandom(&v, sizeof(v), 0) != static_cast<ssize_t>(sizeof(v))) {
    }
    return v;
}

uint32_t ubusd_new_id(bool (*taken)(uint32_t)) {
    for (;;) {
        uint32_t id = random_u32();
        if (id >= UBUS_SYSTEM_OBJECT_MAX && !taken(id))
            return id;
    }
}

struct ubusd_client *ubusd_client_find(uint32_t id) {
    init_buckets();
    struct ubusd_client *cl;
    list_for_each_entry(cl, &client_buckets[bucket_of(id)], id_bucket) {
        if (cl->id == id)
            return cl;
    }
    return nullptr;
}

bool ubusd_client_id_taken(uint32_t id) {
    return ubusd_client_find(id) != nullptr;
}

void ubusd_client_index(struct ubusd_client *cl) {
    init_buckets();
    list_add_tail(&cl->id_bucket, &client_buckets[bucket_of(cl->id)]);
}

void ubusd_client_unindex(struct ubusd_client *cl) {
    list_del(&cl->id_bucket);
}

struct ubusd_object *ubusd_object_find(uint32_t id) {
    init_buckets();
    struct ubusd_object *obj;
    list_for_each_entry(obj, &object_buckets[bucket_of(id)], id_bucket) {
        if (obj->id == id)
            return obj;
    }
    return nullptr;
}

static bool object_id_taken(uint32_t id) {
    return ubusd_object_find(id) != nullptr;
}

struct ubusd_object *ubusd_object_find_path(const char *path) {
    struct ubusd_object *obj;
    list_for_each_entry(obj, &ubusd_objects, list) {
        if (obj->path && strcmp(obj->path, path) == 0)
            return obj;
    }
    return nullptr;
}

struct ubusd_object *ubusd_object_new(struct ubusd_client *owner, const char *path,
                                      struct ubusd_type *type) {
    init_buckets();
    struct ubusd_object *obj = static_cast<struct ubusd_object *>(calloc(1, sizeof(*obj)));
    if (!obj)
        return nullptr;
    if (path) {
        obj->path = strdup(path);
        if (!obj->path) {
            free(obj);
            return nullptr;
        }
    }
    obj->id = ubusd_new_id(object_id_taken);
    obj->owner = owner;
    obj->type = type;
    if (type)
        type->refs++;
    list_add_tail(&obj->list, &ubusd_objects);
    list_add_tail(&obj->id_bucket, &object_buckets[bucket_of(obj->id)]);
    return obj;
}

bool ubusd_object_free(struct ubusd_object *obj) {
    bool last_of_type = obj->type && obj->type->refs == 1;
    ubusd_event_forget(obj);
    if (obj->type)
        ubusd_type_put(obj->type);
    list_del(&obj->list);
    list_del(&obj->id_bucket);
    free(obj->path);
    free(obj);
    return last_of_type;
}

struct ubusd_type *ubusd_type_find(uint32_t id) {
    struct ubusd_type *t;
    list_for_each_entry(t, &types, list) {
        if (t->id == id)
            return t;
    }
    return nullptr;
}

static bool type_id_taken(uint32_t id) {
    return ubusd_type_find(id) != nullptr;
}

/* A signature is one named value per method; anything else leaves the object
 * untyped rather than refusing it. */
static bool signature_valid(const uint8_t *sig, size_t len) {
    const uint8_t *pos = sig;
    size_t rem = len;
    while (rem >= 4) {
        size_t alen = ubusd_attr_len(pos);
        if (alen < 4 || ubusd_pad4(alen) > rem)
            break;
        if (!ubusd_blobmsg_valid(pos, rem, true))
            return false;
        pos += ubusd_pad4(alen);
        rem -= ubusd_pad4(alen);
    }
    return true;
}

struct ubusd_type *ubusd_type_new(const uint8_t *sig, size_t len) {
    if (!signature_valid(sig, len))
        return nullptr;
    struct ubusd_type *t = static_cast<struct ubusd_type *>(malloc(sizeof(*t) + len));
    if (!t)
        return nullptr;
    t->id = ubusd_new_id(type_id_taken);
    t->refs = 0;
    t->sig_len = len;
    memcpy(t->sig, sig, len);
    list_add_tail(&t->list, &types);
    return t;
}

void ubusd_type_put(struct ubusd_type *type) {
    if (--type->refs > 0)
        return;
    list_del(&type->list);
    free(type);
}
