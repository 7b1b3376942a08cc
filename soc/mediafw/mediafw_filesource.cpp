// A data source on a file of the FAT volume, which the application has mounted.

#include "local_sources.h"

#define LOG_TAG "FileSource"

namespace vorna::media {

FileSource::FileSource(const char* path) : name(MakeSourceName("FileSource", path))
{
    vornaLogPrint(2, 0, LOG_TAG, "%s", path ? path : "<null>");
    file = static_cast<FIL*>(OsalMemAlloc(sizeof(FIL), LOG_TAG, __LINE__));
    if (file == nullptr) {
        vornaLogPrint(6, 0, LOG_TAG, "fail to alloc FileSource[FIL].");
        return;
    }
    memset(file, 0, sizeof *file);
    if (path == nullptr || f_open(file, path, FA_READ) != FR_OK) {
        vornaLogPrint(6, 0, LOG_TAG, "open fail[%s]", path ? path : "<null>");
        OsalMemFree(file);
        file = nullptr;
        return;
    }
    length = int64_t(f_size(file));
    vornaLogPrint(3, 0, LOG_TAG, "open success , length[%d]", int(length));
}

FileSource::FileSource(int /*fd*/, long long /*offset*/, long long /*length*/) : length(0)
{
    vornaLogPrint(3, 0, LOG_TAG, "RTOS not support ");
}

FileSource::~FileSource()
{
    if (file != nullptr) {
        // closing gives back the volume's lock slot of the file
        f_close(file);
        OsalMemFree(file);
        file = nullptr;
    }
}

int32_t FileSource::Check() const
{
    return file != nullptr ? kStatusOk : kStatusNoInit;
}

int32_t FileSource::ReadAt(long read_offset, void* data, size_t size)
{
    if (file == nullptr) return kStatusNoInit;
    vornaLogPrint(2, 0, LOG_TAG, "[readAtIn]offset=%ld,len=%ld", read_offset, long(size));
    if (read_offset < 0) return kStatusBadValue;
    if (data == nullptr || size == 0) return kStatusInvalidOperation;
    Mutex::Autolock l(lock);
    if (length >= 0) {
        if (read_offset >= length) return 0;
        if (int64_t(size) > length - read_offset) size = size_t(length - read_offset);
    }
    long pos = long(offset + read_offset);
    if (f_lseek(file, FSIZE_t(pos)) != FR_OK) {
        vornaLogPrint(6, 0, LOG_TAG, "rewind to %ld failed", pos);
        return kStatusUnknownError;
    }
    UINT got = 0;
    // a failed read is an error, not the end of the stream
    if (f_read(file, data, UINT(size), &got) != FR_OK) return kStatusUnknownError;
    return int32_t(got);
}

int32_t FileSource::GetLength(long* size)
{
    Mutex::Autolock l(lock);
    if (file == nullptr) return kStatusNoInit;
    vornaLogPrint(3, 0, LOG_TAG, "GetLength, length[%d]", int(length));
    *size = long(length);
    return kStatusOk;
}

}  // namespace vorna::media
