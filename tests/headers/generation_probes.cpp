// What a C++ file of the project may meet in the platform headers of each
// firmware generation. Each probe is one section, chosen with -DPROBE_<name>;
// check_generation.sh holds which generations reject which probe.
// The list probe takes list.h alone, so that nothing else can be what fails.
extern "C" {
#include <libubox/list.h>
#ifndef PROBE_LIST_ENTRY
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
#include <uci.h>
#endif
}

namespace {

struct item {
    int value;
    list_head node;
};

#ifndef PROBE_LIST_ENTRY
int handler(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *) {
    return 0;
}

const blobmsg_policy policy[] = {{"name", BLOBMSG_TYPE_STRING}};
#endif

} // namespace

#ifdef PROBE_REMAINING64
int64_t probe(uloop_timeout *t) {
    return uloop_timeout_remaining64(t);
}
#endif

#ifdef PROBE_REMAINING_INT
int probe(uloop_timeout *t) {
    return uloop_timeout_remaining(t);
}
#endif

#ifdef PROBE_OBJECT_TYPE_MACRO
const ubus_method methods[1] = {};
ubus_object_type probe = UBUS_OBJECT_TYPE("probe", methods);
#endif

#ifdef PROBE_METHOD_NOARG_MACRO
const ubus_method probe[] = {UBUS_METHOD_NOARG("probe", handler)};
#endif

#ifdef PROBE_METHOD_MACRO
const ubus_method probe[] = {UBUS_METHOD("probe", handler, policy)};
#endif

#ifdef PROBE_LIST_ENTRY
int probe(list_head *head) {
    int sum = 0;
    item *p;
    list_for_each_entry(p, head, node) sum += p->value;
    return sum + list_first_entry(head, item, node)->value;
}
#endif

#ifdef PROBE_UCI_ELEMENTS
int probe(uci_package *package) {
    int n = 0;
    uci_element *e;
    uci_foreach_element(&package->sections, e) n += uci_to_section(e)->anonymous;
    return n;
}
#endif

#ifdef PROBE_BLOBMSG_WALK
int probe(blob_attr *table) {
    int n = 0;
    blob_attr *pos;
    size_t rem;
    blobmsg_for_each_attr(pos, table, rem) n++;
    return n;
}
#endif

#ifdef PROBE_BLOB_WALK
int probe(blob_attr *container) {
    int n = 0;
    blob_attr *pos;
    size_t rem;
    blob_for_each_attr(pos, container, rem) n++;
    return n;
}
#endif

#ifdef PROBE_BLOBMSG_DOUBLE
int probe() {
    return BLOBMSG_TYPE_DOUBLE;
}
#endif

#ifdef PROBE_BLOB_ATTR_DOUBLE
int probe() {
    return BLOB_ATTR_DOUBLE;
}
#endif

#ifdef PROBE_GET_DOUBLE
double probe(blob_attr *attr) {
    return blobmsg_get_double(attr);
}
#endif

// What the project writes, which every generation takes: the object type and
// its methods filled in by member, the list and element walkers in GNU C++,
// the iteration over a run with an explicit cast, and the int remaining time
// where the 64-bit one is missing.
#ifdef PROBE_EVERY_GENERATION
ubus_method methods[1];
ubus_object_type type;
void fill() {
    methods[0].name = "probe";
    methods[0].handler = handler;
    type.name = "probe";
    type.methods = methods;
    type.n_methods = 1;
}
int walk(list_head *head, uci_package *package, blob_attr *table) {
    int n = 0;
    item *p;
    list_for_each_entry(p, head, node) n += p->value;
    uci_element *e;
    uci_foreach_element(&package->sections, e) n += uci_to_section(e)->anonymous;
    blob_attr *pos;
    size_t rem = blobmsg_data_len(table);
    __blob_for_each_attr(pos, blobmsg_data(table), rem) n += blobmsg_type(pos) == BLOBMSG_TYPE_INT8;
    return n;
}
#if HOST_GENERATION >= 2305
int64_t left(uloop_timeout *t) {
    return uloop_timeout_remaining64(t);
}
#else
int64_t left(uloop_timeout *t) {
    return uloop_timeout_remaining(t);
}
#endif
#endif
