// Stand-ins for the trap stubs and the CP3 primitives (zdev_fakes.c).
#ifndef ZDEV_FAKES_H
#define ZDEV_FAKES_H

#include <stdint.h>

#include "zdev_test.h"

// Fixed-size state that the stubs fill and the tests read directly. All zero is the default set by
// fake_reset: no files, calls that succeed, counters at 0. The file buffers alone take 512 KiB, so
// the state lives in globals rather than on a stack.
#define FAKE_FILES 8
#define FAKE_FILE_SIZE 65536
#define FAKE_CONSOLE 4096
#define FAKE_WRITE_LOG 64

struct fake_file {
    int exists, open, fd, pos, size;
    char name[64];
    uint8_t data[FAKE_FILE_SIZE];
};

struct fake_io {
    struct fake_file files[FAKE_FILES];
    int opens, creates, closes, reads, writes, file_writes, longest_write;
    // Bytes stored by each file write, in order; console writes are not logged.
    int write_len[FAKE_WRITE_LOG];
    int fail_open, short_writes;
    int console_fd, console_len;
    char console[FAKE_CONSOLE];
    int printed_len;
    char printed[FAKE_CONSOLE];
    // stat and gettimeofday replies: GDB's words, sent big-endian
    uint32_t stat_words[16];
    int stat_result, stat_calls, stat_record_given, fstat_fd;
    uint32_t tod_words[3], tz_words[2];
    int tod_result, tod_calls, tod_record_given;
};
extern struct fake_io fake_io;

struct fake_cp3 {
    uint32_t control;
    // Counter k has its low word at 2k and its high word at 2k + 1.
    uint32_t reg[8];  // registers 8..15
    int inits, starts, reads;
};
extern struct fake_cp3 fake_cp3;

void fake_reset(void);
struct fake_file* fake_file(const char* name);
void fake_cp3_set(unsigned counter, uint64_t value);
// Advances the four counters.
void fake_cp3_tick(uint64_t d0, uint64_t d1, uint64_t d2, uint64_t d3);

#endif
