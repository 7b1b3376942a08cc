// Host FTL: the logical space in RAM, optionally written through to a file (see ftl_sim.h).
//
// Backing file: "ZFTL", the size as a little-endian u32, one byte per 4-byte word telling
// whether the word was saved, then the data. It is rewritten whole (through a temporary file
// and a rename) on every save, so a crash never leaves half a file.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ftl.h"
#include "ftl_sim.h"

namespace {

struct Fault {
    uint32_t n = 0;
    uint32_t result = 0;
    // True when this call is the one that fails.
    bool hit()
    {
        if (n == 0) return false;
        return --n == 0;
    }
};

struct Ftl {
    std::mutex m;
    std::vector<uint8_t> data = std::vector<uint8_t>(FTL_SIM_DEFAULT_SIZE);
    std::vector<uint8_t> saved = std::vector<uint8_t>(FTL_SIM_DEFAULT_SIZE / 4);
    std::string file;
    Fault save_fault, load_fault;
    uint32_t saves = 0, loads = 0;
};

Ftl& ftl()
{
    static Ftl* f = new Ftl;
    return *f;
}

const char kMagic[4] = {'Z', 'F', 'T', 'L'};

uint32_t check(const Ftl& f, const void* p, uint32_t offset, uint32_t size)
{
    if (!p || size == 0 || offset % 4 != 0 || size % 4 != 0) return FTL_ERR_PARAM;
    if (offset + size > f.data.size()) return FTL_ERR_RANGE;
    return FTL_OK;
}

bool write_file(const Ftl& f)
{
    const std::string tmp = f.file + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) return false;
    const uint32_t size = uint32_t(f.data.size());
    const uint8_t le[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                           uint8_t(size >> 24)};
    bool ok = std::fwrite(kMagic, 1, 4, out) == 4 && std::fwrite(le, 1, 4, out) == 4 &&
              std::fwrite(f.saved.data(), 1, f.saved.size(), out) == f.saved.size() &&
              std::fwrite(f.data.data(), 1, f.data.size(), out) == f.data.size();
    ok = std::fclose(out) == 0 && ok;
    return ok && std::rename(tmp.c_str(), f.file.c_str()) == 0;
}

bool read_file(Ftl& f, FILE* in)
{
    char magic[4];
    uint8_t le[4];
    if (std::fread(magic, 1, 4, in) != 4 || std::memcmp(magic, kMagic, 4) != 0 ||
        std::fread(le, 1, 4, in) != 4)
        return false;
    const uint32_t size =
        uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
    if (size != f.data.size()) return false;
    std::vector<uint8_t> saved(f.saved.size()), data(f.data.size());
    if (std::fread(saved.data(), 1, saved.size(), in) != saved.size() ||
        std::fread(data.data(), 1, data.size(), in) != data.size())
        return false;
    f.saved = std::move(saved);
    f.data = std::move(data);
    return true;
}

}  // namespace

extern "C" uint32_t ftl_save_to_storage(void* p_data, uint16_t offset, uint16_t size)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    ++f.saves;
    if (f.save_fault.hit()) return f.save_fault.result;
    if (uint32_t err = check(f, p_data, offset, size)) return err;
    std::vector<uint8_t> old_data, old_saved;
    if (!f.file.empty()) {
        old_data = f.data;
        old_saved = f.saved;
    }
    std::memcpy(&f.data[offset], p_data, size);
    std::fill(f.saved.begin() + offset / 4, f.saved.begin() + (offset + size) / 4, 1);
    if (!f.file.empty() && !write_file(f)) {
        // the medium did not take it: the area keeps what it held
        f.data = std::move(old_data);
        f.saved = std::move(old_saved);
        return FTL_ERR_IO;
    }
    return FTL_OK;
}

extern "C" uint32_t ftl_load_from_storage(void* p_data, uint16_t offset, uint16_t size)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    ++f.loads;
    if (f.load_fault.hit()) return f.load_fault.result;
    if (uint32_t err = check(f, p_data, offset, size)) return err;
    for (uint32_t w = offset / 4; w < (uint32_t(offset) + size) / 4; ++w)
        if (!f.saved[w]) return FTL_ERR_NOT_FOUND;
    std::memcpy(p_data, &f.data[offset], size);
    return FTL_OK;
}

extern "C" void ftl_sim_reset(uint32_t size)
{
    if (size == 0) size = FTL_SIM_DEFAULT_SIZE;
    if (size > 0x10000) size = 0x10000;
    size &= ~3u;
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    f.data.assign(size, 0);
    f.saved.assign(size / 4, 0);
    f.file.clear();
    f.save_fault = Fault{};
    f.load_fault = Fault{};
    f.saves = f.loads = 0;
}

extern "C" bool ftl_sim_attach_file(const char* p_path)
{
    if (!p_path || !*p_path) return false;
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    if (FILE* in = std::fopen(p_path, "rb")) {
        const bool ok = read_file(f, in);
        std::fclose(in);
        if (!ok) return false;
    }
    f.file = p_path;
    return write_file(f);
}

extern "C" void ftl_sim_fail_save(uint32_t n, uint32_t result)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    f.save_fault = Fault{n, result};
}

extern "C" void ftl_sim_fail_load(uint32_t n, uint32_t result)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    f.load_fault = Fault{n, result};
}

extern "C" uint32_t ftl_sim_save_count(void)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    return f.saves;
}

extern "C" uint32_t ftl_sim_load_count(void)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    return f.loads;
}

extern "C" bool ftl_sim_peek(uint32_t offset, void* p_out, uint32_t size)
{
    Ftl& f = ftl();
    std::lock_guard<std::mutex> g(f.m);
    if (!p_out || offset > f.data.size() || size > f.data.size() - offset) return false;
    std::memcpy(p_out, f.data.data() + offset, size);
    return true;
}
