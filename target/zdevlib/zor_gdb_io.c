/* zdevlib: GDB File-I/O helpers. */
#include "zor_gdb_io.h"

#include <stdarg.h>

/* Carries text and records between the target program and the host debugger. The print functions
   hand their arguments to one formatter, which gathers bytes in a stack buffer and passes them to
   zor_gdb_write. The stat, fstat and gettimeofday wrappers call the matching stub first and
   convert its big-endian reply only when it returns 0. The parameter block address is the one
   piece of state kept between calls. */
uint32_t g_zor_gdb_param_addr = 0x80000090u;

void zor_gdb_set_param_addr(uint32_t addr)
{
    g_zor_gdb_param_addr = addr;
}

uint32_t zor_gdb_get_param_addr(void)
{
    return g_zor_gdb_param_addr;
}

/* ---- formatting ------------------------------------------------------------------------- */

/* The output buffer; full, it goes out and filling starts again, so nothing is written past
   it and no text is lost. */
struct out {
    int fd;
    /* Bytes waiting in buf, 0 to ZOR_GDB_PRINT_BUF; a full buffer stays until one more byte
       arrives or format ends. */
    int len;
    char buf[ZOR_GDB_PRINT_BUF];
};

static void put(struct out* o, char c)
{
    if (o->len == ZOR_GDB_PRINT_BUF) {
        zor_gdb_write(o->fd, o->buf, o->len);
        o->len = 0;
    }
    o->buf[o->len++] = c;
}

static void put_dec(struct out* o, int v)
{
    /* Ten digits are enough for the largest magnitude, 2147483648. */
    char d[10];
    int n = 0;
    /* The magnitude as unsigned, so that the most negative value prints too. */
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    if (v < 0) put(o, '-');
    /* Runs at least once so that 0 prints as "0". Digits come lowest first, -120 giving 0, 2, 1,
       and are then sent out backwards. */
    do {
        d[n++] = (char)('0' + u % 10u);
        u /= 10u;
    } while (u != 0);
    while (n > 0) put(o, d[--n]);
}

static void put_hex(struct out* o, uint32_t v)
{
    static const char digits[] = "0123456789abcdef";
    int shift;
    put(o, ' ');
    put(o, '0');
    put(o, 'x');
    /* Leading zeros stay, so 0x1A gives " 0x0000001a". */
    for (shift = 28; shift >= 0; shift -= 4) put(o, digits[(v >> shift) & 0xFu]);
}

static void format(int fd, const char* fmt, va_list ap)
{
    struct out o;
    o.fd = fd;
    o.len = 0;
    while (*fmt != '\0') {
        char c = *fmt++;
        if (c != '%') {
            put(&o, c);
            continue;
        }
        c = *fmt;
        if (c == '\0') break; /* a '%' at the end ends the text */
        ++fmt;
        switch (c) {
            case 's':
            case 'S': {
                const char* s = va_arg(ap, const char*);
                if (s == 0) s = "(null)";
                while (*s != '\0') put(&o, *s++);
                break;
            }
            case 'c':
                put(&o, (char)(va_arg(ap, int) & 0xFF));
                break;
            case 'd':
                put_dec(&o, va_arg(ap, int));
                break;
            case 'x':
                put_hex(&o, va_arg(ap, uint32_t));
                break;
            /* Thus "%%" prints nothing, and "%5d" prints only "d" and leaves its argument for the
               next conversion. */
            default: /* not supported: nothing printed, no argument taken */
                break;
        }
    }
    /* Sends what is left: 1025 characters go out as 1024 and then 1, and an empty text makes no
       write. */
    if (o.len > 0) zor_gdb_write(fd, o.buf, o.len);
}

void zor_gdb_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    /* Descriptor 1 is the standard output on GDB's side. */
    format(1, fmt, ap);
    va_end(ap);
}

void zor_gdb_fprintf(int fd, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    format(fd, fmt, ap);
    va_end(ap);
}

/* ---- record conversion ------------------------------------------------------------------ */

static int target_big_endian(void)
{
    const uint16_t probe = 0x1234;
    /* A big-endian core stores 0x1234 with 0x12 at the lower address. */
    return *(const uint8_t*)&probe == 0x12;
}

/* A big-endian word from the debugger in the target's order. */
static uint32_t from_gdb(uint32_t w)
{
    if (target_big_endian()) return w;
    /* Reverses the four bytes: a 256 sent as 00 00 01 00 loads as 0x00010000 on a little-endian
       core and becomes 0x00000100. */
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

static void fill_stat(struct stat* st, const stat_gdb_t* g)
{
    st->st_dev = (uint16_t)from_gdb(g->st_dev);
    st->st_ino = (uint16_t)from_gdb(g->st_ino);
    st->st_mode = from_gdb(g->st_mode);
    st->st_nlink = (uint16_t)from_gdb(g->st_nlink);
    st->st_uid = (uint16_t)from_gdb(g->st_uid);
    st->st_gid = (uint16_t)from_gdb(g->st_gid);
    st->st_rdev = (uint16_t)from_gdb(g->st_rdev);
    /* Of the 64-bit values just the low words are taken, as the target's fields hold 32 bits. */
    st->st_size = from_gdb(g->st_size_l);
    st->st_atime = from_gdb(g->st_atime);
    st->st_mtime = from_gdb(g->st_mtime);
    st->st_ctime = from_gdb(g->st_ctime);
    st->st_blksize = from_gdb(g->st_blksize_l);
    st->st_blocks = from_gdb(g->st_blocks_l);
}

int zor_gdb_stat(const char* path, struct stat* st)
{
    stat_gdb_t g;
    int r;
    if (st == 0) return zor_gdb_stat_imp(path, 0);
    r = zor_gdb_stat_imp(path, &g);
    /* On failure the caller's record keeps its old contents, because the reply went into the local
       g. */
    if (r == 0) fill_stat(st, &g);
    return r;
}

int zor_gdb_fstat(int fd, struct stat* st)
{
    stat_gdb_t g;
    int r;
    if (st == 0) return zor_gdb_fstat_imp(fd, 0);
    r = zor_gdb_fstat_imp(fd, &g);
    if (r == 0) fill_stat(st, &g);
    return r;
}

int zor_gdb_gettimeofday(struct timeval* tv, struct timezone* tz)
{
    timeval_gdb_t g;
    int r;
    if (tv == 0) return zor_gdb_gettimeofday_imp(0, tz);
    r = zor_gdb_gettimeofday_imp(&g, tz);
    if (r != 0) return r; /* nothing came back to convert */
    tv->tv_sec = (int32_t)from_gdb(g.tv_sec);
    tv->tv_usec = (int32_t)from_gdb(g.tv_usec_l);
    if (tz != 0) {
        /* The stub was given tz itself, so its two words are swapped in place, once, after a
           successful call. */
        tz->tz_minuteswest = (int32_t)from_gdb((uint32_t)tz->tz_minuteswest);
        tz->tz_dsttime = (int32_t)from_gdb((uint32_t)tz->tz_dsttime);
    }
    return r;
}
