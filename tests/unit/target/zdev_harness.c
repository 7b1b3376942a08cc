// The harness: formatting, logging and the small memory helpers.
#include "zdev_test.h"

// All text takes one path: zdev_vformat walks the format, and number and emit append to a bounded
// sink. zdev_format writes to the caller's buffer, while zdev_log uses a local one and hands the
// result to zdev_out. Characters that do not fit are still counted, so a returned length of at
// least the buffer size means the text was cut.
int zdev_failures;
const char* zdev_case = "";

size_t zdev_strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Returns 1 for equal, the reverse of memcmp's sense; zero bytes compare equal.
int zdev_memeq(const void* a, const void* b, size_t n)
{
    const unsigned char *x = (const unsigned char*)a, *y = (const unsigned char*)b;
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return 0;
    return 1;
}

void zdev_memset(void* p, int v, size_t n)
{
    unsigned char* d = (unsigned char*)p;
    for (size_t i = 0; i < n; ++i) d[i] = (unsigned char)v;
}

void zdev_memcpy(void* d, const void* s, size_t n)
{
    unsigned char* x = (unsigned char*)d;
    const unsigned char* y = (const unsigned char*)s;
    // Copies upwards, so d must not start inside the source range.
    for (size_t i = 0; i < n; ++i) x[i] = y[i];
}

struct sink {
    char* buf;
    int size, len;
};

static void emit(struct sink* s, char c)
{
    // The last byte is kept for the terminator, but len advances regardless.
    if (s->len + 1 < s->size) s->buf[s->len] = c;
    ++s->len;
}

// v / base and v % base in 32-bit steps (16 bits at a time), so that the freestanding MIPS
// build needs no 64-bit division from the compiler's library.
static unsigned divmod(unsigned long long* v, unsigned base)
{
    unsigned long long q = 0;
    uint32_t r = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        // r stays below base, so cur fits 32 bits for any base up to 65536. For 65537 by 10, the
        // step at shift 16 leaves r = 1, then 65537 / 10 gives 6553 and remainder 7.
        const uint32_t cur = (r << 16) | (uint32_t)((*v >> shift) & 0xFFFFu);
        q |= (unsigned long long)(cur / base) << shift;
        r = cur % base;
    }
    *v = q;
    return r;
}

static void number(struct sink* s, unsigned long long v, unsigned base, int neg, int width,
                   char pad)
{
    // Enough for 64 bits: at most 20 decimal digits, produced lowest first.
    char d[24];
    int n = 0;
    do {
        d[n++] = "0123456789abcdef"[divmod(&v, base)];
    } while (v != 0);
    if (neg) {
        // The sign goes before zeros but after spaces: -45 prints as -0045 with %05d and as two
        // spaces and -45 with %5d.
        if (pad == '0') emit(s, '-');
        --width;
    }
    for (int w = n; w < width; ++w) emit(s, pad);
    if (neg && pad != '0') emit(s, '-');
    while (n > 0) emit(s, d[--n]);
}

int zdev_vformat(char* buf, int size, const char* fmt, va_list ap)
{
    struct sink s = {buf, size, 0};
    for (; *fmt != '\0'; ++fmt) {
        if (*fmt != '%') {
            emit(&s, *fmt);
            continue;
        }
        ++fmt;
        char pad = ' ';
        int width = 0, lng = 0;
        if (*fmt == '0') {
            pad = '0';
            ++fmt;
        }
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        while (*fmt == 'l') {
            ++lng;
            ++fmt;
        }
        switch (*fmt) {
            case 'd': {
                // Only ll fetches a 64-bit argument, so callers must write it for such values.
                long long v = lng >= 2 ? va_arg(ap, long long) : va_arg(ap, int);
                // Negating as unsigned keeps the most negative value from overflowing.
                number(&s, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10, v < 0,
                       width, pad);
                break;
            }
            case 'u':
            case 'x': {
                unsigned long long v =
                    lng >= 2 ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned);
                number(&s, v, *fmt == 'u' ? 10 : 16, 0, width, pad);
                break;
            }
            case 's': {
                const char* p = va_arg(ap, const char*);
                if (p == NULL) p = "(null)";
                while (*p != '\0') emit(&s, *p++);
                break;
            }
            case 'c':
                emit(&s, (char)va_arg(ap, int));
                break;
            case '%':
                emit(&s, '%');
                break;
            default:
                return s.len;
        }
    }
    // A cut text ends at the last byte: 10 characters in a buffer of 8 put the terminator at index
    // 7.
    if (s.size > 0) s.buf[s.len < s.size ? s.len : s.size - 1] = '\0';
    return s.len;
}

int zdev_format(char* buf, int size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = zdev_vformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void zdev_log(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = zdev_vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // n can exceed what was stored, so a 600-character text sends 511.
    zdev_out(buf, n < (int)sizeof buf ? n : (int)sizeof buf - 1);
}
