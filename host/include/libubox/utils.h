/* Small helpers shared by the host libubox headers: byte order and array size. */
#ifndef LIBUBOX_UTILS_H
#define LIBUBOX_UTILS_H

/* The same includes, in the same order, as the router's header. */
/* clang-format off */
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/time.h>
#include <stdint.h>
#include <stdbool.h>
#include <unistd.h>
#include <time.h>
#include <endian.h>
/* clang-format on */

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

#ifndef __packed
#define __packed __attribute__((packed))
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define cpu_to_be16(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))
#define cpu_to_be32(x) ((uint32_t)__builtin_bswap32((uint32_t)(x)))
#define cpu_to_be64(x) ((uint64_t)__builtin_bswap64((uint64_t)(x)))
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define cpu_to_be16(x) ((uint16_t)(x))
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be64(x) ((uint64_t)(x))
#else
#error "unknown byte order"
#endif

#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)

#endif
