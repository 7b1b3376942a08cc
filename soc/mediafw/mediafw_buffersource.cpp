// A data source on a memory block of the application, named by the decimal address of its
// descriptor. Only descriptors the application registered are read.

#include "local_sources.h"

namespace vorna::media {

namespace {

// The registered descriptors. The table is set up before any task runs a source and changed
// only under its lock.
struct DescriptorTable {
    Mutex lock;
    const BufferSourceDescriptor* slots[BufferSource::kMaxDescriptors] = {};
};

DescriptorTable& table()
{
    static DescriptorTable t;
    return t;
}

// The address in decimal text: digits only, no sign, no overflow.
bool parse_address(const char* text, uintptr_t* out)
{
    if (text == nullptr || *text == 0) return false;
    uintptr_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        uintptr_t d = uintptr_t(*p - '0');
        if (v > (UINTPTR_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

}  // namespace

int32_t BufferSource::RegisterDescriptor(const BufferSourceDescriptor* desc)
{
    if (desc == nullptr) return kStatusBadValue;
    DescriptorTable& t = table();
    Mutex::Autolock l(t.lock);
    for (auto& s : t.slots)
        if (s == desc) return kStatusOk;
    for (auto& s : t.slots)
        if (s == nullptr) {
            s = desc;
            return kStatusOk;
        }
    return kStatusNoMemory;
}

void BufferSource::UnregisterDescriptor(const BufferSourceDescriptor* desc)
{
    DescriptorTable& t = table();
    Mutex::Autolock l(t.lock);
    for (auto& s : t.slots)
        if (s == desc) s = nullptr;
}

BufferSource::BufferSource(const char* url) : name(MakeSourceName("BufferSource", url))
{
    uintptr_t address;
    if (!parse_address(url, &address)) return;
    const BufferSourceDescriptor* desc = nullptr;
    {
        DescriptorTable& t = table();
        Mutex::Autolock l(t.lock);
        for (auto* s : t.slots)
            if (s != nullptr && uintptr_t(s) == address) desc = s;
    }
    if (desc == nullptr) return;
    length = int64_t(desc->size);
    data = reinterpret_cast<const uint8_t*>(desc->data);
}

BufferSource::~BufferSource()
{
    data = nullptr;
    length = -1;
}

int32_t BufferSource::Check() const
{
    return data != nullptr && length >= 0 ? kStatusOk : kStatusNoInit;
}

int32_t BufferSource::ReadAt(long read_offset, void* out, size_t size)
{
    if (data == nullptr || length < 0) return kStatusNoInit;
    if (read_offset < 0) return kStatusBadValue;
    if (out == nullptr || size == 0) return kStatusInvalidOperation;
    Mutex::Autolock l(lock);
    if (read_offset >= length) return 0;
    int64_t n = length - read_offset;
    if (int64_t(size) < n) n = int64_t(size);
    memcpy(out, data + read_offset, size_t(n));
    return int32_t(n);
}

int32_t BufferSource::GetLength(long* size)
{
    Mutex::Autolock l(lock);
    if (data == nullptr || length < 0) return kStatusNoInit;
    *size = long(length);
    return kStatusOk;
}

}  // namespace vorna::media
