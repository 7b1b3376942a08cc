// A data source on a file of the flash file system, which the source mounts itself.

#include "local_sources.h"

#define LOG_TAG "LFSFileSource"

namespace vorna::media {

LFSFileSource::LFSFileSource(const char* path) : name(MakeSourceName("LFSFileSource", path))
{
    vornaLogPrint(2, 0, LOG_TAG, "%s", path ? path : "<null>");
    lfs = static_cast<lfs_t*>(OsalMemAlloc(sizeof(lfs_t), LOG_TAG, __LINE__));
    file = static_cast<lfs_file_t*>(OsalMemAlloc(sizeof(lfs_file_t), LOG_TAG, __LINE__));
    if (lfs == nullptr || file == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "fail to alloc LFSFileSource[FIL].");
        OsalMemFree(lfs);
        OsalMemFree(file);
        lfs = nullptr;
        file = nullptr;
        return;
    }
    memset(lfs, 0, sizeof *lfs);
    memset(file, 0, sizeof *file);
    lfs_mount(lfs, &g_lfs_cfg);
    struct lfs_info info;
    if (path == nullptr || lfs_file_open(lfs, file, path, LFS_O_RDONLY) < 0) {
        vornaLogPrint(6, 0, LOG_TAG, "open fail[%s]", path ? path : "<null>");
        OsalMemFree(file);
        file = nullptr;
        return;
    }
    if (lfs_stat(lfs, path, &info) < 0) {
        // an open file whose size cannot be read is not usable either
        vornaLogPrint(6, 0, LOG_TAG, "open fail[%s]", path);
        lfs_file_close(lfs, file);
        OsalMemFree(file);
        file = nullptr;
        return;
    }
    length = int64_t(info.size);
    vornaLogPrint(3, 0, LOG_TAG, "open success , length[%d]", int(length));
}

LFSFileSource::LFSFileSource(int /*fd*/, long long /*offset*/, long long /*length*/) : length(0)
{
    vornaLogPrint(3, 0, LOG_TAG, "RTOS not support ");
}

LFSFileSource::~LFSFileSource()
{
    if (file != nullptr) {
        lfs_file_close(lfs, file);
        OsalMemFree(file);
        file = nullptr;
    }
    if (lfs != nullptr) {
        lfs_unmount(lfs);
        OsalMemFree(lfs);
        lfs = nullptr;
    }
}

int32_t LFSFileSource::Check() const
{
    return file != nullptr ? kStatusOk : kStatusNoInit;
}

int32_t LFSFileSource::ReadAt(long read_offset, void* data, size_t size)
{
    if (file == nullptr) return kStatusNoInit;
    if (read_offset < 0) return kStatusBadValue;
    if (data == nullptr || size == 0) return kStatusInvalidOperation;
    Mutex::Autolock l(lock);
    if (length >= 0) {
        if (read_offset >= length) return 0;
        if (int64_t(size) > length - read_offset) size = size_t(length - read_offset);
    }
    long pos = long(offset + read_offset);
    lfs_soff_t r = lfs_file_seek(lfs, file, lfs_soff_t(pos), LFS_SEEK_SET);
    if (r < 0) {
        vornaLogPrint(6, 0, LOG_TAG, "rewind to %ld failed, result=%d", pos, int(r));
        return kStatusUnknownError;
    }
    return lfs_file_read(lfs, file, data, lfs_size_t(size));
}

int32_t LFSFileSource::GetLength(long* size)
{
    Mutex::Autolock l(lock);
    if (file == nullptr) return kStatusNoInit;
    vornaLogPrint(3, 0, LOG_TAG, "GetLength, length[%d]", int(length));
    *size = long(length);
    return kStatusOk;
}

}  // namespace vorna::media
