/*
 * The flash file system's API as the media framework calls it: mount with a configuration,
 * open read-only, stat, seek from the start, read, close, unmount. On Linux the stand-in
 * (media_fs.cpp) serves the files of one host folder (media_sim.h).
 */
#ifndef SOC_LFS_H
#define SOC_LFS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lfs_size_t;
typedef int32_t lfs_ssize_t;
typedef int32_t lfs_soff_t;

enum lfs_error {
    LFS_ERR_OK = 0,
    LFS_ERR_IO = -5,
    LFS_ERR_NOENT = -2,
    LFS_ERR_INVAL = -22,
    LFS_ERR_NOMEM = -12,
};

enum lfs_open_flags {
    LFS_O_RDONLY = 1,
};

enum lfs_whence_flags {
    LFS_SEEK_SET = 0,
    LFS_SEEK_CUR = 1,
    LFS_SEEK_END = 2,
};

enum lfs_type {
    LFS_TYPE_REG = 0x001,
    LFS_TYPE_DIR = 0x002,
};

struct lfs_config {
    /* the block device's context (on Linux: the host folder's path) */
    void* context;
    lfs_size_t block_size;
    lfs_size_t block_count;
};

struct lfs_info {
    uint8_t type;
    lfs_size_t size;
    char name[256];
};

typedef struct lfs {
    const struct lfs_config* cfg;
    int mounted;
} lfs_t;

typedef struct lfs_file {
    int fd;
    lfs_soff_t pos;
} lfs_file_t;

/* The application's file system configuration. */
extern const struct lfs_config g_lfs_cfg;

int lfs_mount(lfs_t* lfs, const struct lfs_config* config);
int lfs_unmount(lfs_t* lfs);
int lfs_stat(lfs_t* lfs, const char* path, struct lfs_info* info);
int lfs_file_open(lfs_t* lfs, lfs_file_t* file, const char* path, int flags);
int lfs_file_close(lfs_t* lfs, lfs_file_t* file);
lfs_ssize_t lfs_file_read(lfs_t* lfs, lfs_file_t* file, void* buffer, lfs_size_t size);
lfs_soff_t lfs_file_seek(lfs_t* lfs, lfs_file_t* file, lfs_soff_t off, int whence);

#ifdef __cplusplus
}
#endif

#endif
