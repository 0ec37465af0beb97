/*
 * Circular doubly linked list with the head as sentinel. Everything is a
 * macro or a static inline function, so the header serves C and C++ alike.
 */
#ifndef LIBUBOX_LIST_H
#define LIBUBOX_LIST_H

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <stddef.h>
#include <stdbool.h>
/* clang-format on */
#include <host_generation.h>

/* 15.05 writes container_of and the entry walkers with typeof, which ISO C++
 * rejects and GNU C++ accepts. */
#if HOST_GENERATION < 1806
#ifndef container_of
#define container_of(ptr, type, member)                                                            \
    ({                                                                                             \
        const typeof(((type *)NULL)->member) *__mptr = (ptr);                                      \
        (type *)((char *)__mptr - offsetof(type, member));                                         \
    })
#endif
#endif

#ifndef container_of
#ifdef __cplusplus
#define container_of(ptr, type, member)                                                            \
    (reinterpret_cast<type *>(const_cast<char *>(reinterpret_cast<const char *>(ptr)) -            \
                              offsetof(type, member)))
#else
#define container_of(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))
#endif
#endif

struct list_head {
    struct list_head *next;
    struct list_head *prev;
};

#define LIST_HEAD_INIT(name)                                                                       \
    { &(name), &(name) }
#undef LIST_HEAD
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list) {
    list->next = list;
    list->prev = list;
}

static inline bool list_empty(const struct list_head *head) {
    return head->next == head;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head) {
    return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head) {
    return list->next == head;
}

static inline void _list_add(struct list_head *_new, struct list_head *prev,
                             struct list_head *next) {
    next->prev = _new;
    _new->next = next;
    _new->prev = prev;
    prev->next = _new;
}

static inline void _list_del(struct list_head *entry) {
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
}

/* Clearing the links makes a second removal crash at once instead of
 * silently corrupting whichever list the node used to be on. */
static inline void list_del(struct list_head *entry) {
    _list_del(entry);
    entry->next = NULL;
    entry->prev = NULL;
}

static inline void list_del_init(struct list_head *entry) {
    _list_del(entry);
    INIT_LIST_HEAD(entry);
}

static inline void list_add(struct list_head *_new, struct list_head *head) {
    _list_add(_new, head, head->next);
}

static inline void list_add_tail(struct list_head *_new, struct list_head *head) {
    _list_add(_new, head->prev, head);
}

static inline void list_move(struct list_head *list, struct list_head *head) {
    _list_del(list);
    list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head) {
    _list_del(list);
    list_add_tail(list, head);
}

#define list_entry(ptr, type, field) container_of(ptr, type, field)
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)
#define list_last_entry(ptr, type, field) list_entry((ptr)->prev, type, field)

#define list_for_each(p, head) for ((p) = (head)->next; (p) != (head); (p) = (p)->next)

#define list_for_each_safe(p, n, head)                                                             \
    for ((p) = (head)->next, (n) = (p)->next; (p) != (head); (p) = (n), (n) = (p)->next)

/* 15.05 walks the entries with typeof, later generations with __typeof__. */
#if HOST_GENERATION < 1806
#define list_for_each_entry(p, h, field)                                                           \
    for ((p) = list_first_entry(h, typeof(*(p)), field); &(p)->field != (h);                       \
         (p) = list_entry((p)->field.next, typeof(*(p)), field))

#define list_for_each_entry_safe(p, n, h, field)                                                   \
    for ((p) = list_first_entry(h, typeof(*(p)), field),                                           \
        (n) = list_entry((p)->field.next, typeof(*(p)), field);                                    \
         &(p)->field != (h); (p) = (n), (n) = list_entry((n)->field.next, typeof(*(n)), field))

#define list_for_each_entry_reverse(p, h, field)                                                   \
    for ((p) = list_last_entry(h, typeof(*(p)), field); &(p)->field != (h);                        \
         (p) = list_entry((p)->field.prev, typeof(*(p)), field))
#else
#define list_for_each_entry(p, h, field)                                                           \
    for ((p) = list_first_entry(h, __typeof__(*(p)), field); &(p)->field != (h);                   \
         (p) = list_entry((p)->field.next, __typeof__(*(p)), field))

#define list_for_each_entry_safe(p, n, h, field)                                                   \
    for ((p) = list_first_entry(h, __typeof__(*(p)), field),                                       \
        (n) = list_entry((p)->field.next, __typeof__(*(p)), field);                                \
         &(p)->field != (h);                                                                       \
         (p) = (n), (n) = list_entry((n)->field.next, __typeof__(*(n)), field))

#define list_for_each_entry_reverse(p, h, field)                                                   \
    for ((p) = list_last_entry(h, __typeof__(*(p)), field); &(p)->field != (h);                    \
         (p) = list_entry((p)->field.prev, __typeof__(*(p)), field))
#endif

#endif
