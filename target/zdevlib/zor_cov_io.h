/* zdevlib: word-level primitives of coverage data files (.gcda: 32-bit words with tags,
   lengths, 64-bit counters low word first and summary records), carried out on the host
   through GDB File-I/O. One file is open at a time. Words are in the target's byte order. */
#ifndef ZOR_COV_IO_H
#define ZOR_COV_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOR_COV_BLOCK 1024 /* words written or read per File-I/O call */

struct zorcov_var_t {
    int file;          /* File-I/O handle, 0 when none is open */
    uint32_t start;    /* file position (words) of the buffer's first word */
    uint32_t offset;   /* words consumed (reading) or filled (writing) */
    uint32_t length;   /* valid words (reading) */
    uint32_t overread; /* words asked for beyond the end of the file */
    int error;         /* 1 after a short write, -1 after a negative counter */
    int mode;          /* -1 while written words wait in the buffer */
    uint32_t buffer[ZOR_COV_BLOCK + 1];
};
extern struct zorcov_var_t zorcov_var;

struct zorcov_ctr_summary {
    uint32_t num;
    uint32_t runs;
    uint64_t sum_all;
    uint64_t run_max;
    uint64_t sum_max;
};
struct zorcov_summary {
    uint32_t checksum;
    struct zorcov_ctr_summary ctrs;
};

int zor_cov_open(const char* name);
int zor_cov_close(void);
uint32_t zor_cov_read_unsigned(void);
int64_t zor_cov_read_counter(void);
void zor_cov_read_summary(struct zorcov_summary* summary);
void zor_cov_seek(uint32_t position);
void zor_cov_write_tag_length(uint32_t tag, uint32_t length);
void zor_cov_write_unsigned(uint32_t value);
void zor_cov_write_counter(int64_t value);
void zor_cov_write_summary(uint32_t tag, const struct zorcov_summary* summary);

#ifdef __cplusplus
}
#endif

#endif
