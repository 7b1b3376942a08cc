// The byte source every media stream is read through: the player core asks whether it is
// usable, how long it is and for bytes at an offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "media_status.h"
#include "vorna_base.h"

namespace vorna::media {

// Bits of GetSourceFlags.
enum : uint32_t {
    kSourceFlagNetwork = 3,  // the HTTP source (bits 0 and 1)
    kSourceFlagFile = 4,     // a file on littlefs or FatFs
    kSourceFlagBuffer = 8,   // a memory block of the application
};

class DataSourceBase {
   public:
    // 0 when the source can deliver bytes, else −19; takes no lock.
    virtual int32_t Check() const = 0;
    // Copies up to size bytes from byte offset of the stream into data: the count copied, 0 at
    // the end of the stream, or a negative status.
    virtual int32_t ReadAt(long offset, void* data, size_t size) = 0;
    // Stores the total length (low 32 bits) and returns 0, or −19 when it is unknown.
    virtual int32_t GetLength(long* /*size*/) { return kStatusNoInit; }
    virtual uint32_t GetSourceFlags() { return 0; }
    // A copy of the source's name.
    virtual RString ToString() { return RString("<unspecified>"); }
    virtual void Close() {}
    virtual ~DataSourceBase() = default;
};

class DataSource : public DataSourceBase, public virtual RefPtr {
   public:
    // Bytes cached ahead of the reader; the local sources have none (final_status −19).
    virtual long GetCachedDataSize(long* final_status)
    {
        *final_status = kStatusNoInit;
        return 0;
    }
    virtual int32_t GetEstimatedBandwidth(long* bandwidth)
    {
        *bandwidth = 0;
        return kStatusNoInit;
    }
    virtual void Disconnect() {}
};

// The name of a local source: "<null>" without a path, else "Class(path)".
inline RString MakeSourceName(const char* class_name, const char* path)
{
    if (path == nullptr) return RString("<null>");
    size_t c = strlen(class_name), p = strlen(path);
    char* buf = static_cast<char*>(OsalMemAlloc(c + p + 3, "DataSource", __LINE__));
    if (buf == nullptr) return RString();
    memcpy(buf, class_name, c);
    buf[c] = '(';
    memcpy(buf + c + 1, path, p);
    buf[c + 1 + p] = ')';
    buf[c + 2 + p] = 0;
    RString name(buf);
    OsalMemFree(buf);
    return name;
}

}  // namespace vorna::media
