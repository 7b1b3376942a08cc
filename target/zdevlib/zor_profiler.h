/* zdevlib: call-graph profiler on the CP3 performance counters. A program built with
   function-entry and function-exit instrumentation calls zor_prof_mcount on every entry and
   zor_prof_ecount on every exit; zor_prof_save_result writes "zdev_mon.out" on the host through
   GDB File-I/O, in the target's byte order. */
#ifndef ZOR_PROFILER_H
#define ZOR_PROFILER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOR_PROF_ARCS 512  /* records, index 0 unused */
#define ZOR_PROF_FUNCS 256 /* records, index 0 unused */
#define ZOR_PROF_FRAMES 64
#define ZOR_PROF_BUCKETS 256

struct zor_prof_arc {
    uint32_t pc, from, count, next;
};
struct zor_prof_func {
    uint32_t addr;
    uint64_t inclusive[4];
    uint64_t self[4];
    uint32_t next;
};
struct zor_prof_frame {
    uint32_t addr;
    uint64_t entry[4];
    uint64_t resume[4];
};

/* The profiler's zero-initialised data, one block (the linker script may place it between
   __zorprof_bss_ent and __zorprof_bss_end). */
struct zor_prof_tables {
    uint32_t arc_hash[ZOR_PROF_BUCKETS];
    struct zor_prof_arc arc_array[ZOR_PROF_ARCS];
    uint32_t gross_hash[ZOR_PROF_BUCKETS];
    struct zor_prof_func gross_array[ZOR_PROF_FUNCS];
    struct zor_prof_frame stack_array[ZOR_PROF_FRAMES];
    uint32_t top;
    uint32_t g_init;
    uint32_t arc_count;
    uint32_t gross_count;
    /* What a full table kept out: arcs and functions not recorded, entries beyond the deepest
       frame (their exits are matched and skipped), exits without an open frame. */
    uint32_t dropped_arcs;
    uint32_t dropped_funcs;
    uint32_t deep_frames;
    uint32_t stray_exits;
};
extern struct zor_prof_tables zor_prof;

void zor_prof_mcount(uint32_t from, uint32_t self);
void zor_prof_ecount(void);
void zor_prof_init(void);
void zor_prof_start(void);
void zor_prof_stop(void);
uint32_t zor_prof_set_cp3_ctrl(uint32_t control);
int zor_prof_save_result(void);

#ifdef __cplusplus
}
#endif

#endif
