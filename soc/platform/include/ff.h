/*
 * The FAT file system's API as the media framework calls it: open for reading, seek, read,
 * size and close. The application mounts the volume. On Linux the stand-in (media_fs.cpp)
 * serves the files of one host folder (media_sim.h) and keeps FatFs's table of lock slots.
 */
#ifndef SOC_FF_H
#define SOC_FF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef char TCHAR;
typedef uint32_t FSIZE_t;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

#define FA_READ 0x01

typedef struct {
    FSIZE_t objsize; /* the file's size */
} FFOBJID;

typedef struct {
    FFOBJID obj;
    FSIZE_t fptr;  /* read position */
    int fd;        /* the stand-in's host descriptor */
    int lockid;    /* lock slot + 1, 0 when closed */
} FIL;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);

#define f_size(fp) ((fp)->obj.objsize)
#define f_tell(fp) ((fp)->fptr)

#ifdef __cplusplus
}
#endif

#endif
