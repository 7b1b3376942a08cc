/* zdevlib: GDB File-I/O helpers of programs that run on a MIPS target under the probe driver.
   The program reaches the host through trap stubs (outside this library) that fill the File-I/O
   parameter block and stop the core with SDBBP 5; the driver turns the block into a GDB "F"
   request. This module formats text for the write stub and converts GDB's big-endian stat and
   timeval records into the target's own. */
#ifndef ZOR_GDB_IO_H
#define ZOR_GDB_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GDB File-I/O open flags and lseek origins. */
#define ZOR_GDB_O_RDONLY 0x0
#define ZOR_GDB_O_WRONLY 0x1
#define ZOR_GDB_O_RDWR 0x2
#define ZOR_GDB_O_APPEND 0x8
#define ZOR_GDB_O_CREAT 0x200
#define ZOR_GDB_O_TRUNC 0x400
#define ZOR_GDB_O_EXCL 0x800
#define ZOR_GDB_SEEK_SET 0
#define ZOR_GDB_SEEK_CUR 1
#define ZOR_GDB_SEEK_END 2

/* Size of the formatters' output buffer; longer text goes out in several writes. */
#define ZOR_GDB_PRINT_BUF 1024

/* The stat record as GDB's File-I/O delivers it: big-endian words, 64-bit values high first. */
typedef struct {
    uint32_t st_dev, st_ino, st_mode, st_nlink, st_uid, st_gid, st_rdev;
    uint32_t st_size_h, st_size_l, st_blksize_h, st_blksize_l, st_blocks_h, st_blocks_l;
    uint32_t st_atime, st_mtime, st_ctime;
} stat_gdb_t;

typedef struct {
    uint32_t tv_sec, tv_usec_h, tv_usec_l;
} timeval_gdb_t;

/* The target's own records, laid out as its standard library has them. A program built with
   that library defines ZOR_HAVE_TARGET_LIBC and takes them from its headers. */
#ifndef ZOR_HAVE_TARGET_LIBC
struct stat {
    uint16_t st_dev;
    uint16_t st_ino;
    uint32_t st_mode;
    uint16_t st_nlink;
    uint16_t st_uid;
    uint16_t st_gid;
    uint16_t st_rdev;
    uint32_t st_size;
    uint32_t st_atime, st_spare1, st_mtime, st_spare2, st_ctime, st_spare3;
    uint32_t st_blksize, st_blocks;
    uint32_t st_spare4[2];
};
struct timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};
struct timezone {
    int32_t tz_minuteswest;
    int32_t tz_dsttime;
};
#endif

/* Address of the File-I/O parameter block, read by the trap stubs. */
extern uint32_t g_zor_gdb_param_addr;
void zor_gdb_set_param_addr(uint32_t addr);
uint32_t zor_gdb_get_param_addr(void);

/* printf subset: %s %S %c %d %x (" 0x" and eight digits); no flags or widths. */
void zor_gdb_printf(const char* fmt, ...);
void zor_gdb_fprintf(int fd, const char* fmt, ...);

int zor_gdb_stat(const char* path, struct stat* st);
int zor_gdb_fstat(int fd, struct stat* st);
int zor_gdb_gettimeofday(struct timeval* tv, struct timezone* tz);

/* The trap stubs, one GDB File-I/O call each (outside this library). */
int zor_gdb_open(const char* name, int flags, int mode);
int zor_gdb_close(int fd);
int zor_gdb_read(int fd, void* buf, int len);
int zor_gdb_write(int fd, const void* buf, int len);
int zor_gdb_lseek(int fd, int offset, int whence);
int zor_gdb_stat_imp(const char* path, stat_gdb_t* st);
int zor_gdb_fstat_imp(int fd, stat_gdb_t* st);
int zor_gdb_gettimeofday_imp(timeval_gdb_t* tv, void* tz);

#ifdef __cplusplus
}
#endif

#endif
