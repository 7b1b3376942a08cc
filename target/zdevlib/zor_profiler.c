/* zdevlib: call-graph profiler. */
#include "zor_profiler.h"

#include "zor_cp3.h"
#include "zor_gdb_io.h"

/* Builds a call graph with counter totals for each function. Each entry counts its caller-callee
   arc, pushes a frame and charges the caller for the time since it last ran; each exit pops the
   frame, charges the function and restarts its caller's self time. Arcs and functions sit in
   arrays chained by index from hash buckets, where index 0 ends a chain. The first entry
   initialises the tables and starts the counters, and saving folds the still open frames into the
   totals before writing them to the host. */
struct zor_prof_tables zor_prof __attribute__((section(".zorprof_bss")));
/* One byte per counter, counter 0 lowest: 0x10 CPU cycles, 0x11 instructions, 0x1A data cache
   misses, 0x1B data cache miss busys. It lies outside zor_prof, so a value set before the first
   entry is kept. */
static uint32_t cp3_ctrl = 0x1B1A1110u;

/* The bounds a linker script may give the profiler's data; without them the tables alone. */
extern char __zorprof_bss_ent[] __attribute__((weak));
extern char __zorprof_bss_end[] __attribute__((weak));

static uint32_t bucket(uint32_t a)
{
    /* Bits 9..2 choose one of the 256 buckets: 0x80001234 gives 0x234 >> 2 = 141. Addresses 0x400
       apart share a chain. */
    return (a & 0x3FFu) >> 2;
}

/* 1 when one of the frames 0 .. depth - 1 belongs to the address. */
static int is_recursive(uint32_t addr, uint32_t depth)
{
    uint32_t i;
    for (i = 0; i < depth; ++i)
        if (zor_prof.stack_array[i].addr == addr) return 1;
    return 0;
}

/* The function's record, created when missing; 0 when the table is full. */
static uint32_t gross_hash_search(uint32_t addr)
{
    /* link points at the index that leads to the next record, first the bucket and then a record's
       next field, so at the chain's end it is the place to hook in a new record. */
    uint32_t* link = &zor_prof.gross_hash[bucket(addr)];
    while (*link != 0) {
        struct zor_prof_func* f = &zor_prof.gross_array[*link];
        if (f->addr == addr) return *link;
        link = &f->next;
    }
    if (zor_prof.gross_count >= ZOR_PROF_FUNCS) {
        /* Counts failed lookups, so one function that found no room can add to it many times. */
        ++zor_prof.dropped_funcs;
        return 0;
    }
    {
        const uint32_t i = zor_prof.gross_count++;
        zor_prof.gross_array[i].addr = addr;
        zor_prof.gross_array[i].next = 0;
        *link = i;
        return i;
    }
}

static void count_arc(uint32_t from, uint32_t self)
{
    /* Hashed by the callee alone; the callers of one function share a chain and are told apart by
       from. */
    uint32_t* link = &zor_prof.arc_hash[bucket(self)];
    while (*link != 0) {
        struct zor_prof_arc* a = &zor_prof.arc_array[*link];
        if (a->pc == self && a->from == from) {
            ++a->count;
            return;
        }
        link = &a->next;
    }
    /* Checked after the search, so arcs already in the table go on counting when it is full. */
    if (zor_prof.arc_count >= ZOR_PROF_ARCS) {
        ++zor_prof.dropped_arcs;
        return;
    }
    {
        const uint32_t i = zor_prof.arc_count++;
        struct zor_prof_arc* a = &zor_prof.arc_array[i];
        a->pc = self;
        a->from = from;
        a->count = 1;
        a->next = 0;
        *link = i;
    }
}

/* The caller has checked that a frame is free. entry serves the inclusive total at exit; resume
   moves forward whenever a callee returns and serves the self total. */
static void push_call(uint32_t addr, const uint64_t* now)
{
    struct zor_prof_frame* f = &zor_prof.stack_array[zor_prof.top++];
    int k;
    f->addr = addr;
    for (k = 0; k < 4; ++k) f->entry[k] = f->resume[k] = now[k];
}

static struct zor_prof_frame* pop_call(void)
{
    /* The frame's contents stay valid until the next push; top must not be 0. */
    return &zor_prof.stack_array[--zor_prof.top];
}

void zor_prof_init(void)
{
    char* p = __zorprof_bss_ent;
    char* end = __zorprof_bss_end;
    if (p == 0 || end == 0 || end < p) {
        p = (char*)&zor_prof;
        end = (char*)(&zor_prof + 1);
    }
    while (p < end) *p++ = 0; /* byte by byte: no library call */
    zor_cp3_init();
    /* Index 0 means "none" in the chains, so records start at 1. */
    zor_prof.arc_count = 1;
    zor_prof.gross_count = 1;
    /* Set after the clearing, which wipes this flag too. */
    zor_prof.g_init = 1;
}

void zor_prof_start(void)
{
    zor_cp3_start(cp3_ctrl);
}

void zor_prof_stop(void)
{
    zor_cp3_stop();
}

uint32_t zor_prof_set_cp3_ctrl(uint32_t control)
{
    /* Reaches the counters at the next zor_prof_start, but zor_prof_save_result writes it to the
       file at once. */
    cp3_ctrl = control;
    return cp3_ctrl;
}

void zor_prof_mcount(uint32_t from, uint32_t self)
{
    uint64_t now[4];
    int k;
    if (!zor_prof.g_init) {
        zor_prof_init();
        zor_prof_start();
    }
    count_arc(from, self);
    zor_cp3_get_counters(now);
    /* Without a frame of its own, the call's time stays in the self total of the deepest recorded
       frame. */
    if (zor_prof.top >= ZOR_PROF_FRAMES) {
        ++zor_prof.deep_frames; /* its exit is skipped too */
        return;
    }
    push_call(self, now);
    if (zor_prof.top > 1) {
        /* The new frame is at top - 1, its caller at top - 2; the first function has none. */
        const struct zor_prof_frame* caller = &zor_prof.stack_array[zor_prof.top - 2];
        const uint32_t r = gross_hash_search(caller->addr);
        if (r != 0)
            for (k = 0; k < 4; ++k) zor_prof.gross_array[r].self[k] += now[k] - caller->resume[k];
    }
}

void zor_prof_ecount(void)
{
    uint64_t now[4];
    const struct zor_prof_frame* f;
    uint32_t r;
    int k;
    /* Entries without a frame are the innermost ones, so their exits come first. */
    if (zor_prof.deep_frames > 0) {
        --zor_prof.deep_frames;
        return;
    }
    if (zor_prof.top == 0) {
        ++zor_prof.stray_exits;
        return;
    }
    /* Popped before the recursion test, which would otherwise find the frame itself. */
    f = pop_call();
    zor_cp3_get_counters(now);
    r = gross_hash_search(f->addr);
    if (r != 0) {
        struct zor_prof_func* fn = &zor_prof.gross_array[r];
        /* Only the outermost call adds inclusive time. If A runs from 100 to 250 and calls itself
           from 150 to 180, the inner exit adds nothing and the outer adds 150, while self gets 50
           + 30 + 70. */
        if (!is_recursive(f->addr, zor_prof.top))
            for (k = 0; k < 4; ++k) fn->inclusive[k] += now[k] - f->entry[k];
        for (k = 0; k < 4; ++k) fn->self[k] += now[k] - f->resume[k];
    }
    if (zor_prof.top > 0) {
        struct zor_prof_frame* caller = &zor_prof.stack_array[zor_prof.top - 1];
        /* Keeps the callee's time out of the caller's self total. */
        for (k = 0; k < 4; ++k) caller->resume[k] = now[k];
    }
}

static void put32(uint8_t* p, uint32_t v)
{
    /* the target's byte order: the word as it lies in memory */
    const uint8_t* s = (const uint8_t*)&v;
    int i;
    for (i = 0; i < 4; ++i) p[i] = s[i];
}

static void put64(uint8_t* p, uint64_t v)
{
    const uint8_t* s = (const uint8_t*)&v;
    int i;
    for (i = 0; i < 8; ++i) p[i] = s[i];
}

int zor_prof_save_result(void)
{
    uint64_t now[4];
    uint8_t rec[72];
    uint32_t i, n, m;
    int fd, k;
    zor_cp3_get_counters(now);
    /* Functions still running get their inclusive time up to now, again just for the outermost
       frame of each address. */
    for (i = zor_prof.top; i-- > 0;) {
        struct zor_prof_frame* f = &zor_prof.stack_array[i];
        if (is_recursive(f->addr, i)) continue;
        {
            const uint32_t r = gross_hash_search(f->addr);
            for (k = 0; k < 4; ++k) {
                if (r != 0) zor_prof.gross_array[r].inclusive[k] += now[k] - f->entry[k];
                /* Moving entry forward lets a later exit or a second save add only the time since
                   this one. */
                f->entry[k] = now[k];
            }
        }
    }
    fd = zor_gdb_open("zdev_mon.out", ZOR_GDB_O_RDWR | ZOR_GDB_O_CREAT | ZOR_GDB_O_TRUNC, 0666);
    if (fd < 0) {
        zor_gdb_printf("ERROR: unable to open the zdev_mon.out\n");
        return -1;
    }
    n = zor_prof.gross_count - 1;
    m = zor_prof.arc_count - 1;
    zor_gdb_lseek(fd, 8, ZOR_GDB_SEEK_SET);
    put32(rec, 64);
    put32(rec + 4, n);
    /* The arcs follow the functions: with n = 3 they start at 64 + 216 = 280. */
    put32(rec + 8, 64 + 72 * n);
    put32(rec + 12, m);
    zor_gdb_write(fd, rec, 16);
    zor_gdb_lseek(fd, 24, ZOR_GDB_SEEK_SET);
    put32(rec, cp3_ctrl);
    zor_gdb_write(fd, rec, 4);
    zor_gdb_lseek(fd, 64, ZOR_GDB_SEEK_SET);
    for (i = 1; i <= n; ++i) {
        const struct zor_prof_func* f = &zor_prof.gross_array[i];
        put32(rec, f->addr);
        /* Fills bytes 4..7, so that the 64-bit totals start at 8 (inclusive) and 40 (self). */
        put32(rec + 4, 0);
        for (k = 0; k < 4; ++k) {
            put64(rec + 8 + 8 * k, f->inclusive[k]);
            put64(rec + 40 + 8 * k, f->self[k]);
        }
        zor_gdb_write(fd, rec, 72);
    }
    /* No seek is needed, as the function records end exactly where the header says the arcs begin. */
    for (i = 1; i <= m; ++i) {
        const struct zor_prof_arc* a = &zor_prof.arc_array[i];
        put32(rec, a->pc);
        put32(rec + 4, a->from);
        put32(rec + 8, a->count);
        zor_gdb_write(fd, rec, 12);
    }
    zor_gdb_close(fd);
    return 0;
}
