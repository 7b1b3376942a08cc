// zdevlib's pure parts against stand-in trap stubs and CP3 registers: the printf subset, the
// stat and timeval conversions (the target's byte order is the build's: this runs on the host,
// on qemu-mips and on qemu-mipsel), the CP3 printout, the profiler's tables and output file,
// and the coverage file primitives.
#include "zdev_fakes.h"
#include "zor_cov_io.h"
#include "zor_cp3.h"
#include "zor_gdb_io.h"
#include "zor_profiler.h"

#define INT_MAX 2147483647
#define INT_MIN (-INT_MAX - 1)

static int little_endian(void)
{
    const uint16_t v = 1;
    return *(const uint8_t*)&v == 1;
}

// A word of a file in the target's byte order.
static uint32_t word_at(const uint8_t* p)
{
    uint32_t v;
    zdev_memcpy(&v, p, 4);
    return v;
}
static uint64_t dword_at(const uint8_t* p)
{
    uint64_t v;
    zdev_memcpy(&v, p, 8);
    return v;
}

// ---- printf subset ----------------------------------------------------------------------------

#define PRINTS(want, ...)                                        \
    do {                                                         \
        fake_reset();                                            \
        zor_gdb_printf(__VA_ARGS__);                             \
        CHECK_STR(fake_io.console, want);                        \
        CHECK_EQ(fake_io.console_len, zdev_strlen(want));        \
        CHECK_EQ(fake_io.writes, zdev_strlen(want) ? 1 : 0);     \
        CHECK_EQ(fake_io.console_fd, zdev_strlen(want) ? 1 : 0); \
    } while (0)

static void test_printf(void)
{
    zdev_case = "printf";
    PRINTS("v= 0x1234abcd\n", "v=%x\n", 0x1234ABCDu);
    PRINTS("-45|0|A", "%d|%d|%c", -45, 0, 65);
    PRINTS("7", "%u%d", 7);                // unsupported: nothing, no argument taken
    PRINTS("-2147483648", "%d", INT_MIN);  // the most negative value
    PRINTS("2147483647", "%d", INT_MAX);
    PRINTS(" 0x00000000 0xffffffff", "%x%x", 0u, 0xFFFFFFFFu);
    PRINTS("(null)", "%s", (const char*)0);
    PRINTS("ab|cd", "%s|%S", "ab", "cd");
    PRINTS("B", "%c", 0x1242);  // the low byte
    PRINTS("100", "100%");      // a '%' at the end ends the text
    PRINTS("", "");

    // fprintf goes to its handle.
    fake_reset();
    zor_gdb_fprintf(5, "n=%d", 12);
    CHECK_STR(fake_io.console, "n=12");
    CHECK_EQ(fake_io.console_fd, 5);

    // Text longer than the buffer goes out whole, in writes of at most 1,024 bytes.
    static char lng[1601];
    for (int i = 0; i < 1600; ++i) lng[i] = (char)('a' + i % 26);
    lng[1600] = '\0';
    fake_reset();
    zor_gdb_printf("[%s]%d", lng, -7);
    CHECK_EQ(fake_io.console_len, 1604);
    CHECK(fake_io.longest_write <= ZOR_GDB_PRINT_BUF);
    CHECK_EQ(fake_io.writes, 2);
    CHECK(fake_io.console[0] == '[' && zdev_memeq(fake_io.console + 1, lng, 1600));
    CHECK_STR(fake_io.console + 1601, "]-7");
}

// ---- stat, fstat, gettimeofday ----------------------------------------------------------------

static void test_records(void)
{
    zdev_case = "records";
    CHECK_EQ(zor_gdb_get_param_addr(), 0x80000090u);
    zor_gdb_set_param_addr(0x80001000u);
    CHECK_EQ(zor_gdb_get_param_addr(), 0x80001000u);
    CHECK_EQ(g_zor_gdb_param_addr, 0x80001000u);
    zor_gdb_set_param_addr(0x80000090u);

    fake_reset();
    const uint32_t words[16] = {0x00010002u, 0xABCD1234u, 0x000081A4u, 0x00030001u,
                                0x000203E8u, 0x000003E9u, 0x00050006u, 0x00000001u,
                                0x00001000u, 0x00000000u, 0x00000200u, 0x00000000u,
                                0x00000008u, 0x5F000001u, 0x5F000002u, 0x5F000003u};
    for (int i = 0; i < 16; ++i) fake_io.stat_words[i] = words[i];
    struct stat st;
    zdev_memset(&st, 0xEE, sizeof st);
    CHECK_EQ(zor_gdb_stat("f", &st), 0);
    CHECK_EQ(st.st_dev, 2);  // the low 16 bits
    CHECK_EQ(st.st_ino, 0x1234);
    CHECK_EQ(st.st_mode, 0x81A4);
    CHECK_EQ(st.st_nlink, 1);
    CHECK_EQ(st.st_uid, 0x03E8);
    CHECK_EQ(st.st_gid, 0x03E9);
    CHECK_EQ(st.st_rdev, 6);
    CHECK_EQ(st.st_size, 4096);  // the low word of the 64-bit size
    CHECK_EQ(st.st_blksize, 512);
    CHECK_EQ(st.st_blocks, 8);
    CHECK_EQ(st.st_atime, 0x5F000001u);
    CHECK_EQ(st.st_mtime, 0x5F000002u);
    CHECK_EQ(st.st_ctime, 0x5F000003u);
    CHECK_EQ(st.st_spare1, 0xEEEEEEEEu);  // spare fields are not written
    CHECK_EQ(st.st_spare4[1], 0xEEEEEEEEu);

    struct stat other;
    CHECK_EQ(zor_gdb_fstat(7, &other), 0);
    CHECK_EQ(fake_io.fstat_fd, 7);
    CHECK_EQ(other.st_size, 4096);

    // Failures pass through and leave the record alone; no record: the stub gets none.
    struct {
        int result;
        int with_record;
    } rows[] = {{-1, 1}, {-1, 0}, {0, 0}};
    for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        fake_io.stat_result = rows[i].result;
        zdev_memset(&st, 0xEE, sizeof st);
        CHECK_EQ(zor_gdb_stat("f", rows[i].with_record ? &st : 0), rows[i].result);
        CHECK_EQ(fake_io.stat_record_given, rows[i].with_record);
        CHECK_EQ(st.st_size, 0xEEEEEEEEu);
    }

    fake_reset();
    fake_io.tod_words[0] = 0x12345678u;
    fake_io.tod_words[1] = 0x00000001u;  // high word of tv_usec: dropped
    fake_io.tod_words[2] = 0x000F423Fu;
    fake_io.tz_words[0] = 0xFFFFFFC4u;  // -60
    fake_io.tz_words[1] = 1;
    struct timeval tv;
    struct timezone tz;
    CHECK_EQ(zor_gdb_gettimeofday(&tv, &tz), 0);
    CHECK_EQ(tv.tv_sec, 0x12345678);
    CHECK_EQ(tv.tv_usec, 999999);
    CHECK_EQ(tz.tz_minuteswest, -60);
    CHECK_EQ(tz.tz_dsttime, 1);
    CHECK_EQ(zor_gdb_gettimeofday(0, 0), 0);
    CHECK_EQ(fake_io.tod_record_given, 0);
    fake_io.tod_result = -1;
    tv.tv_sec = 77;
    CHECK_EQ(zor_gdb_gettimeofday(&tv, 0), -1);
    CHECK_EQ(tv.tv_sec, 77);
}

// ---- CP3 printout -----------------------------------------------------------------------------

static void test_cp3(void)
{
    zdev_case = "cp3";
    struct {
        uint32_t control;
        uint64_t values[4];
        const char* text;
    } rows[] = {
        {0x1B1A1110u,
         {5, 6, 7, 8},
         "counter control = 0x1b1a1110\n"
         "counter0 = 000000000005 CPU cycles.\n"
         "counter1 = 000000000006 Instructions.\n"
         "counter2 = 000000000007 Dcache Misses.\n"
         "counter3 = 000000000008 Dcache Miss Busys.\n"
         "\n"},
        {0x00000013u,
         {42, 1, 2, 3},
         "counter control = 0x00000013\ncounter0 = 000000000042 Icache Miss Busys.\n\n\n\n\n"},
        {0x1F000000u,
         {0, 0, 0, 0x123456789ABull},
         "counter control = 0x1f000000\n\n\n\ncounter3 = 1250999896491 undefined.\n\n"},
        {0x0F0E0D0Cu, {1, 2, 3, 4}, "counter control = 0x0f0e0d0c\n\n\n\n\n\n"},
    };
    for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        fake_reset();
        zor_cp3_print_counters(rows[i].control, rows[i].values);
        CHECK_STR(fake_io.printed, rows[i].text);
    }
    fake_reset();
    fake_cp3.reg[1] = 0x0001;  // counter 0: high 1, low 2
    fake_cp3.reg[0] = 2;
    fake_cp3_set(1, 7);
    fake_cp3_set(2, 0xFFFF00000000ull);
    fake_cp3_set(3, 9);
    CHECK_EQ(zor_cp3_get_counter(0), 4294967298ull);
    CHECK_EQ(zor_cp3_get_counter(7), 9);  // any other number: counter 3
    uint64_t v[4];
    zor_cp3_get_counters(v);
    CHECK_EQ(v[0], 4294967298ull);
    CHECK_EQ(v[1], 7);
    CHECK_EQ(v[2], 0xFFFF00000000ull);
    CHECK_EQ(v[3], 9);
}

// ---- profiler ---------------------------------------------------------------------------------

// The output file as the profile viewer reads it.
struct mon {
    uint32_t funcs_at, n, arcs_at, m, ctrl, size;
    const uint8_t* data;
};

static struct mon read_mon(void)
{
    struct mon r;
    zdev_memset(&r, 0, sizeof r);
    struct fake_file* f = fake_file("zdev_mon.out");
    CHECK(f != 0);
    if (!f) return r;
    r.data = f->data;
    r.size = (uint32_t)f->size;
    r.funcs_at = word_at(f->data + 8);
    r.n = word_at(f->data + 12);
    r.arcs_at = word_at(f->data + 16);
    r.m = word_at(f->data + 20);
    r.ctrl = word_at(f->data + 24);
    return r;
}

// Function record of an address in the file: its inclusive and self counts of counter k.
static int mon_func(const struct mon* r, uint32_t addr, unsigned k, uint64_t* incl, uint64_t* self)
{
    for (uint32_t i = 0; i < r->n; ++i) {
        const uint8_t* p = r->data + r->funcs_at + 72 * i;
        if (word_at(p) != addr) continue;
        CHECK_EQ(word_at(p + 4), 0);
        *incl = dword_at(p + 8 + 8 * k);
        *self = dword_at(p + 40 + 8 * k);
        return 1;
    }
    return 0;
}

static uint32_t mon_arc(const struct mon* r, uint32_t pc, uint32_t from)
{
    for (uint32_t i = 0; i < r->m; ++i) {
        const uint8_t* p = r->data + r->arcs_at + 12 * i;
        if (word_at(p) == pc && word_at(p + 4) == from) return word_at(p + 8);
    }
    return 0;
}

static void enter(uint32_t from, uint32_t fn, uint64_t ticks)
{
    fake_cp3_tick(ticks, 1, 0, 0);
    zor_prof_mcount(from, fn);
}
static void leave(uint64_t ticks)
{
    fake_cp3_tick(ticks, 1, 0, 0);
    zor_prof_ecount();
}

static void test_profiler(void)
{
    zdev_case = "profiler first entry";
    fake_reset();
    zdev_memset(&zor_prof, 0x5A, sizeof zor_prof);  // init clears whatever was there
    zor_prof.g_init = 0;
    fake_cp3_set(0, 100);  // cleared by the initialisation
    zor_prof_mcount(0x80001000u, 0x80002000u);
    CHECK_EQ(fake_cp3.inits, 1);
    CHECK_EQ(fake_cp3.control, 0x1B1A1110u);
    CHECK_EQ(zor_prof.g_init, 1);
    CHECK_EQ(zor_prof.arc_count, 2);
    CHECK_EQ(zor_prof.top, 1);
    CHECK_EQ(zor_prof.gross_count, 1);  // no caller: nothing charged, no record yet
    CHECK_EQ(zor_prof.stack_array[0].entry[0], 0);
    CHECK_EQ(zor_prof.stack_array[0].addr, 0x80002000u);
    CHECK_EQ(fake_cp3.starts, 1);
    CHECK_EQ(zor_prof.dropped_arcs, 0);

    // main calls a three times and b once, a calls c, f recurses twice. Counter 0 ticks as
    // given before every hook, counter 1 counts the hooks.
    zdev_case = "profiler call graph";
    enum { MAIN = 0x80001100u, A = 0x80001200u, B = 0x80001300u, C = 0x80001400u, F = 0x80001500u };
    fake_reset();
    zor_prof_init();
    zor_prof_start();
    enter(0x80000010u, MAIN, 0);
    for (int i = 0; i < 3; ++i) {
        enter(MAIN + 0x10, A, 10);  // main: 10 of its own before each call
        enter(A + 0x8, C, 5);       // a: 5 of its own, then c
        leave(20);                  // c: 20
        leave(3);                   // a: 3 more
    }
    enter(MAIN + 0x20, B, 1);
    leave(7);
    enter(MAIN + 0x30, F, 2);
    enter(F + 0x4, F, 4);
    enter(F + 0x4, F, 4);
    leave(6);
    leave(6);
    leave(6);
    leave(9);           // main returns
    zor_prof_ecount();  // an exit with no open frame is ignored
    CHECK_EQ(zor_prof.stray_exits, 1);
    CHECK_EQ(zor_prof_save_result(), 0);
    struct mon r = read_mon();
    CHECK_EQ(r.funcs_at, 64);
    CHECK_EQ(r.n, 5);
    CHECK_EQ(r.arcs_at, 64 + 72 * 5);
    CHECK_EQ(r.m, 6);
    CHECK_EQ(r.ctrl, 0x1B1A1110u);
    CHECK_EQ(r.size, 64 + 72 * 5 + 12 * 6);
    CHECK_EQ(word_at(r.data), 0);
    CHECK_EQ(word_at(r.data + 28), 0);
    const struct {
        uint32_t pc, from, count;
    } arcs[] = {{MAIN, 0x80000010u, 1}, {A, MAIN + 0x10, 3}, {C, A + 0x8, 3},
                {B, MAIN + 0x20, 1},    {F, MAIN + 0x30, 1}, {F, F + 0x4, 2}};
    for (unsigned i = 0; i < sizeof arcs / sizeof arcs[0]; ++i)
        CHECK_EQ(mon_arc(&r, arcs[i].pc, arcs[i].from), arcs[i].count);
    const struct {
        uint32_t fn;
        uint64_t incl, self;
    } funcs[] = {
        {MAIN, 3 * 38 + 8 + 2 + 26 + 9, 3 * 10 + 1 + 2 + 9},
        {A, 3 * 28, 3 * 8},  // each activation: 5 of its own, c 20, 3 more
        {C, 60, 60},
        {B, 7, 7},
        {F, 26, 26},  // inclusive only the outermost activation: 4 + 4 + 6 + 6 + 6
    };
    uint64_t incl = 0, self = 0;
    for (unsigned i = 0; i < sizeof funcs / sizeof funcs[0]; ++i) {
        CHECK(mon_func(&r, funcs[i].fn, 0, &incl, &self));
        CHECK_EQ(incl, funcs[i].incl);
        CHECK_EQ(self, funcs[i].self);
    }

    // Saving with frames open adds their elapsed counts once; a second save only what came
    // since the first.
    zdev_case = "profiler open frames";
    fake_reset();
    zor_prof_init();
    enter(0x10, MAIN, 0);
    enter(MAIN + 4, F, 5);
    enter(F + 4, F, 5);
    fake_cp3_tick(10, 0, 0, 0);
    CHECK_EQ(zor_prof_save_result(), 0);
    r = read_mon();
    CHECK(mon_func(&r, MAIN, 0, &incl, &self));
    CHECK_EQ(incl, 20);
    CHECK(mon_func(&r, F, 0, &incl, &self));
    CHECK_EQ(incl, 15);  // the outer f only
    fake_cp3_tick(4, 0, 0, 0);
    CHECK_EQ(zor_prof_save_result(), 0);
    r = read_mon();
    CHECK(mon_func(&r, MAIN, 0, &incl, &self));
    CHECK_EQ(incl, 24);
    CHECK(mon_func(&r, F, 0, &incl, &self));
    CHECK_EQ(incl, 19);

    // Three functions and four arcs: 328 bytes, the arcs at 280.
    zdev_case = "profiler file size";
    fake_reset();
    zor_prof_init();
    enter(0x10, MAIN, 1);
    enter(MAIN + 4, A, 1);
    leave(1);
    enter(MAIN + 8, A, 1);
    leave(1);
    enter(MAIN + 12, B, 1);
    leave(1);
    leave(1);
    CHECK_EQ(zor_prof_save_result(), 0);
    r = read_mon();
    CHECK_EQ(r.size, 328);
    CHECK_EQ(r.arcs_at, 280);
    CHECK_EQ(r.n, 3);
    CHECK_EQ(r.m, 4);

    // The file cannot be opened: the message, -1, and a later save still works.
    zdev_case = "profiler open failure";
    fake_io.fail_open = 1;
    fake_io.console_len = 0;
    CHECK_EQ(zor_prof_save_result(), -1);
    CHECK_STR(fake_io.console, "ERROR: unable to open the zdev_mon.out\n");
    fake_io.fail_open = 0;
    CHECK_EQ(zor_prof_save_result(), 0);

    // Full tables: nothing is written past them, what is left out is counted, and every exit
    // still pairs with its entry.
    zdev_case = "profiler full tables";
    fake_reset();
    zor_prof_init();
    enter(0x10, MAIN, 1);
    for (uint32_t i = 0; i < 600; ++i) {  // 600 callees: 255 functions, 511 arcs
        enter(MAIN + 4, 0x90000000u + 4 * i, 1);
        leave(1);
    }
    CHECK_EQ(zor_prof.arc_count, ZOR_PROF_ARCS);
    CHECK_EQ(zor_prof.dropped_arcs, 601 - 511);
    CHECK_EQ(zor_prof.gross_count, ZOR_PROF_FUNCS);
    CHECK(zor_prof.dropped_funcs > 0);
    leave(1);
    CHECK_EQ(zor_prof.top, 0);
    fake_reset();
    zor_prof_init();
    for (uint32_t i = 0; i < 70; ++i) enter(0x20 + 4 * i, 0x80003000u, 1);  // 64 frames deep
    CHECK_EQ(zor_prof.top, ZOR_PROF_FRAMES);
    CHECK_EQ(zor_prof.deep_frames, 6);
    for (uint32_t i = 0; i < 70; ++i) leave(1);
    CHECK_EQ(zor_prof.top, 0);
    CHECK_EQ(zor_prof.deep_frames, 0);
    CHECK_EQ(zor_prof.stray_exits, 0);

    zdev_case = "profiler control word";
    CHECK_EQ(zor_prof_set_cp3_ctrl(0x00001312u), 0x00001312u);
    zor_prof_start();
    CHECK_EQ(fake_cp3.control, 0x00001312u);
    zor_prof_stop();
    CHECK_EQ(fake_cp3.control, 0);
    zor_prof_set_cp3_ctrl(0x1B1A1110u);
}

// ---- coverage files ---------------------------------------------------------------------------

static void test_coverage(void)
{
    zdev_case = "coverage open";
    fake_reset();
    zdev_memset(&zorcov_var, 0, sizeof zorcov_var);
    CHECK_EQ(zor_cov_open("a.gcda"), 1);
    CHECK_EQ(fake_io.creates, 1);
    CHECK_EQ(zorcov_var.overread, 0xFFFFFFFFu);
    CHECK_EQ(zor_cov_open("b.gcda"), 0);
    CHECK_STR(fake_io.console, "File b.gcda open error!\n");
    CHECK_EQ(zor_cov_close(), 0);

    // 1,025 words: one block of 1,024 when the 1,025th comes, the last with the next seek.
    zdev_case = "coverage blocks";
    CHECK_EQ(zor_cov_open("a.gcda"), 1);
    for (uint32_t i = 0; i < 1024; ++i) zor_cov_write_unsigned(i);
    CHECK_EQ(fake_io.file_writes, 0);
    zor_cov_write_unsigned(1024);
    CHECK_EQ(fake_io.file_writes, 1);
    CHECK_EQ(fake_io.write_len[0], 4096);
    // A counter across the block end spills its high word into the next block.
    for (uint32_t i = 1025; i < 2047; ++i) zor_cov_write_unsigned(i);
    zor_cov_write_counter(0x0000000700000006ll);  // words 2047 and 2048
    zor_cov_write_unsigned(2049);
    CHECK_EQ(fake_io.file_writes, 2);
    zor_cov_seek(0);
    CHECK_EQ(fake_io.file_writes, 3);
    CHECK_EQ(zorcov_var.start, 2050);
    CHECK_EQ(zor_cov_close(), 0);
    struct fake_file* f = fake_file("a.gcda");
    CHECK_EQ(f->size, 4 * 2050);
    int ok = 1;
    for (uint32_t i = 0; i < 2047; ++i) ok &= word_at(f->data + 4 * i) == i;
    CHECK(ok);
    CHECK_EQ(word_at(f->data + 4 * 2047), 6);  // low word first
    CHECK_EQ(word_at(f->data + 4 * 2048), 7);
    CHECK_EQ(word_at(f->data + 4 * 2049), 2049);

    // Reading it back, across the block ends; past the end: zeros, counted.
    zdev_case = "coverage read";
    CHECK_EQ(zor_cov_open("a.gcda"), 1);
    ok = 1;
    for (uint32_t i = 0; i < 2047; ++i) ok &= zor_cov_read_unsigned() == i;
    CHECK(ok);
    CHECK_EQ(zor_cov_read_counter(), 0x0000000700000006ll);
    CHECK_EQ(zorcov_var.overread, 0xFFFFFFFFu);
    CHECK_EQ(zor_cov_read_counter(), 0);  // one word left: nothing, overread + 1
    CHECK_EQ(zorcov_var.overread, 0);
    CHECK_EQ(zor_cov_read_unsigned(), 0);
    CHECK_EQ(zorcov_var.overread, 1);
    // A seek after reading writes nothing back.
    const int writes = fake_io.file_writes;
    zor_cov_seek(1);
    CHECK_EQ(fake_io.file_writes, writes);
    CHECK_EQ(zorcov_var.start, 1);
    CHECK_EQ(zor_cov_read_unsigned(), 1);
    CHECK_EQ(zor_cov_close(), 0);
    CHECK_EQ(f->size, 4 * 2050);

    // A negative counter written or read marks the error close returns; a short write 1.
    zdev_case = "coverage errors";
    CHECK_EQ(zor_cov_open("c.gcda"), 1);
    zor_cov_write_counter(-1);
    zor_cov_seek(0);
    CHECK_EQ(zor_cov_close(), -1);
    f = fake_file("c.gcda");
    CHECK_EQ(f->size, 8);
    CHECK_EQ(word_at(f->data), 0xFFFFFFFFu);
    CHECK_EQ(word_at(f->data + 4), 0xFFFFFFFFu);
    CHECK_EQ(zor_cov_open("c.gcda"), 1);
    (void)zor_cov_read_counter();
    CHECK_EQ(zor_cov_close(), -1);
    CHECK_EQ(zor_cov_open("c.gcda"), 1);
    fake_io.short_writes = 1;
    zor_cov_write_unsigned(5);
    zor_cov_seek(0);
    fake_io.short_writes = 0;
    CHECK_EQ(zor_cov_close(), 1);

    // close flushes nothing: the words written since the last seek are dropped.
    zdev_case = "coverage close";
    CHECK_EQ(zor_cov_open("d.gcda"), 1);
    zor_cov_write_unsigned(9);
    CHECK_EQ(zor_cov_close(), 0);
    CHECK_EQ(fake_file("d.gcda")->size, 0);

    // A record stream: tag and length, counters, a summary of length 9.
    zdev_case = "coverage records";
    CHECK_EQ(zor_cov_open("e.gcda"), 1);
    zor_cov_write_tag_length(0x01A10000u, 4);
    zor_cov_write_counter(0x100000002ll);
    zor_cov_write_counter(3);
    struct zorcov_summary s = {0xC0FFEEu, {5, 2, 0x200000001ull, 7, 0x300000000ull}};
    zor_cov_write_summary(0xA1000000u, &s);
    zor_cov_seek(0);
    CHECK_EQ(zor_cov_close(), 0);
    f = fake_file("e.gcda");
    const uint32_t want[] = {0x01A10000u, 4, 2, 1, 3, 0, 0xA1000000u, 9, 0xC0FFEEu,
                             5,           2, 1, 2, 7, 0, 0,           3};
    CHECK_EQ(f->size, sizeof want);
    for (unsigned i = 0; i < sizeof want / 4; ++i) CHECK_EQ(word_at(f->data + 4 * i), want[i]);
    CHECK_EQ(zor_cov_open("e.gcda"), 1);
    CHECK_EQ(zor_cov_read_unsigned(), 0x01A10000u);
    CHECK_EQ(zor_cov_read_unsigned(), 4);
    CHECK_EQ(zor_cov_read_counter(), 0x100000002ll);
    CHECK_EQ(zor_cov_read_counter(), 3);
    CHECK_EQ(zor_cov_read_unsigned(), 0xA1000000u);
    CHECK_EQ(zor_cov_read_unsigned(), 9);
    struct zorcov_summary back;
    zor_cov_read_summary(&back);
    CHECK_EQ(back.checksum, 0xC0FFEEu);
    CHECK_EQ(back.ctrs.num, 5);
    CHECK_EQ(back.ctrs.runs, 2);
    CHECK_EQ(back.ctrs.sum_all, 0x200000001ull);
    CHECK_EQ(back.ctrs.run_max, 7);
    CHECK_EQ(back.ctrs.sum_max, 0x300000000ull);
    CHECK_EQ(zor_cov_close(), 0);

    // A failed open keeps its handle: the next open is refused until close.
    zdev_case = "coverage failed open";
    fake_io.fail_open = 1;
    CHECK_EQ(zor_cov_open("f.gcda"), 0);
    fake_io.fail_open = 0;
    CHECK_EQ(zor_cov_open("f.gcda"), 0);
    CHECK_EQ(zor_cov_close(), 0);
    CHECK_EQ(zor_cov_open("f.gcda"), 1);
    CHECK_EQ(zor_cov_close(), 0);
}

int main(void)
{
    test_printf();
    test_records();
    test_cp3();
    test_profiler();
    test_coverage();
    zdev_log("zdevlib tests (%s-endian): %d failure(s)\n", little_endian() ? "little" : "big",
             zdev_failures);
    return zdev_failures != 0;
}
