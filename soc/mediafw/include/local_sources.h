// The local data sources: a file on the flash file system (littlefs), a file on the FAT volume
// (FatFs, mounted by the application) and a memory block that the application owns.
#pragma once

#include <stdint.h>

#include "data_source.h"
#include "ff.h"
#include "lfs.h"

namespace vorna::media {

class LFSFileSource : public DataSource {
   public:
    explicit LFSFileSource(const char* path);
    // Opening by descriptor is not supported here: the source holds no file.
    LFSFileSource(int fd, long long offset, long long length);
    ~LFSFileSource() override;

    int32_t Check() const override;
    int32_t ReadAt(long offset, void* data, size_t size) override;
    int32_t GetLength(long* size) override;
    uint32_t GetSourceFlags() override { return kSourceFlagFile; }
    RString ToString() override { return name; }

   private:
    lfs_t* lfs = nullptr;
    lfs_file_t* file = nullptr;
    int64_t offset = 0;
    int64_t length = -1;
    Mutex lock;
    RString name;
};

class FileSource : public DataSource {
   public:
    explicit FileSource(const char* path);
    // Opening by descriptor is not supported here: the source holds no file.
    FileSource(int fd, long long offset, long long length);
    ~FileSource() override;

    int32_t Check() const override;
    int32_t ReadAt(long offset, void* data, size_t size) override;
    int32_t GetLength(long* size) override;
    uint32_t GetSourceFlags() override { return kSourceFlagFile; }
    RString ToString() override { return name; }

   private:
    FIL* file = nullptr;
    int64_t offset = 0;
    int64_t length = -1;
    Mutex lock;
    RString name;
};

// The block an application hands to BufferSource: its size in bytes and the address of its
// first byte, two 32-bit words on the chip.
struct BufferSourceDescriptor {
    int32_t size;
    uintptr_t data;
};

class BufferSource : public DataSource {
   public:
    // url: the decimal text of the address of a BufferSourceDescriptor that the application
    // registered with RegisterDescriptor; any other text leaves the source uninitialised.
    explicit BufferSource(const char* url);
    ~BufferSource() override;

    int32_t Check() const override;
    int32_t ReadAt(long offset, void* data, size_t size) override;
    int32_t GetLength(long* size) override;
    uint32_t GetSourceFlags() override { return kSourceFlagBuffer; }
    RString ToString() override { return name; }

    // The descriptors a BufferSource may be built from. A URL can come from a playlist or the
    // network, so only an address the application put here is ever read. 0, or −12 when the
    // table is full; −22 for null.
    static int32_t RegisterDescriptor(const BufferSourceDescriptor* desc);
    static void UnregisterDescriptor(const BufferSourceDescriptor* desc);
    static constexpr int kMaxDescriptors = 8;

   private:
    const uint8_t* data = nullptr;
    int64_t length = -1;
    Mutex lock;
    RString name;
};

}  // namespace vorna::media
