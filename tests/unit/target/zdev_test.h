// A small test harness for zdevlib's tests, which run on the host and, built freestanding for
// MIPS, under qemu-mips and qemu-mipsel: no C library beyond what zdev_sys provides.
#ifndef ZDEV_TEST_H
#define ZDEV_TEST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Provided per platform (host: the C library; MIPS: Linux system calls).
void zdev_out(const char* s, int n);

// Formats into a buffer: %d %u %x %s %c %% with the '0' flag, a width and l / ll.
int zdev_vformat(char* buf, int size, const char* fmt, va_list ap);
int zdev_format(char* buf, int size, const char* fmt, ...);
// The target printf that zor_cp3 prints with (the build renames printf in zor_cp3.c).
int zdev_test_printf(const char* fmt, ...);
void zdev_log(const char* fmt, ...);

size_t zdev_strlen(const char* s);
int zdev_memeq(const void* a, const void* b, size_t n);
void zdev_memset(void* p, int v, size_t n);
void zdev_memcpy(void* d, const void* s, size_t n);

extern int zdev_failures;
extern const char* zdev_case;

#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            ++zdev_failures;                                                        \
            zdev_log("FAIL %s: %s:%d: %s\n", zdev_case, __FILE__, __LINE__, #cond); \
        }                                                                           \
    } while (0)
#define CHECK_EQ(a, b)                                                                           \
    do {                                                                                         \
        const unsigned long long va_ = (unsigned long long)(a), vb_ = (unsigned long long)(b);   \
        if (va_ != vb_) {                                                                        \
            ++zdev_failures;                                                                     \
            zdev_log("FAIL %s: %s:%d: %s == %s (%llu != %llu)\n", zdev_case, __FILE__, __LINE__, \
                     #a, #b, va_, vb_);                                                          \
        }                                                                                        \
    } while (0)
#define CHECK_STR(got, want)                                                                       \
    do {                                                                                           \
        const char* g_ = (got);                                                                    \
        const char* w_ = (want);                                                                   \
        if (zdev_strlen(g_) != zdev_strlen(w_) || !zdev_memeq(g_, w_, zdev_strlen(w_))) {          \
            ++zdev_failures;                                                                       \
            zdev_log("FAIL %s: %s:%d: \"%s\" != \"%s\"\n", zdev_case, __FILE__, __LINE__, g_, w_); \
        }                                                                                          \
    } while (0)

#endif
