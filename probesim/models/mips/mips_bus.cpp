// probesim: a MIPS target's physical memory map and its flash.
#include "mips_bus.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

namespace probesim {

// ---- NorFlash ----------------------------------------------------------------------------------

NorFlash::NorFlash(uint32_t size) : bytes_(size, 0xFF) {}

void NorFlash::erase_chip()
{
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    ++erases_;
}

void NorFlash::erase_sector(uint32_t offset)
{
    const uint32_t at = offset & ~(kSector - 1);
    if (at >= size()) return;
    std::fill(bytes_.begin() + at, bytes_.begin() + std::min(at + kSector, size()), 0xFF);
    ++erases_;
}

void NorFlash::program(uint32_t offset, const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n && offset + i < size(); ++i) bytes_[offset + i] &= b[i];
    ++programs_;
}

bool NorFlash::bus_write(uint32_t offset, uint32_t value, unsigned size, bool be)
{
    const uint8_t cmd = (uint8_t)value;  // commands travel on the low data lines
    const uint32_t a = offset & 0xFFF;
    const bool at1 = a == 0xAAA || a == 0x555, at2 = a == 0x554 || a == 0x2AA;
    if (cmd == 0xF0 && state_ != kProgram) {
        state_ = kRead;
        return false;
    }
    switch (state_) {
        case kRead:
            state_ = cmd == 0xAA && at1 ? kUnlock1 : kRead;
            return false;
        case kUnlock1:
            state_ = cmd == 0x55 && at2 ? kUnlock2 : kRead;
            return false;
        case kUnlock2:
            state_ = cmd == 0xA0 && at1 ? kProgram : cmd == 0x80 && at1 ? kErase1 : kRead;
            return false;
        case kProgram: {
            state_ = kRead;
            uint8_t b[4];
            for (unsigned i = 0; i < size; ++i)
                b[i] = (uint8_t)(value >> (8 * (be ? size - 1 - i : i)));
            program(offset, b, size);
            return true;
        }
        case kErase1:
            state_ = cmd == 0xAA && at1 ? kErase2 : kRead;
            return false;
        case kErase2:
            state_ = cmd == 0x55 && at2 ? kErase3 : kRead;
            return false;
        case kErase3:
            state_ = kRead;
            if (cmd == 0x30) {
                erase_sector(offset);
                return true;
            }
            if (cmd == 0x10 && at1) {
                erase_chip();
                return true;
            }
            return false;
    }
    return false;
}

// ---- MipsBus -----------------------------------------------------------------------------------

MipsBus::MipsBus(const MipsTarget& t, const BusKnobs& knobs)
    : be_(t.big_endian), ram_size_(t.ram), flash_(t.flash), imem_(kImemSize, 0), knobs_(knobs)
{
    void* p =
        ::mmap(nullptr, ram_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ram_ = p == MAP_FAILED ? nullptr : (uint8_t*)p;
    apply_stuck(0, 0xFFFFFFFFu);
}

MipsBus::~MipsBus()
{
    if (ram_ != nullptr) ::munmap(ram_, ram_size_);
}

bool MipsBus::hole(uint32_t phys) const
{
    for (const BusKnobs::Range& r : knobs_.unmapped)
        if (phys - r.base < r.len) return true;
    return false;
}

bool MipsBus::ram_offset(uint32_t phys, uint32_t* off) const
{
    for (const BusKnobs::Alias& a : knobs_.aliases)
        if (phys - a.from < a.len) {
            phys = a.to + (phys - a.from);
            break;
        }
    if (phys >= ram_size_ || ram_ == nullptr) return false;
    *off = phys;
    return true;
}

uint32_t MipsBus::get(const uint8_t* p, unsigned size) const
{
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= (uint32_t)p[i] << (8 * (be_ ? size - 1 - i : i));
    return v;
}

void MipsBus::put(uint8_t* p, unsigned size, uint32_t v) const
{
    for (unsigned i = 0; i < size; ++i) p[i] = (uint8_t)(v >> (8 * (be_ ? size - 1 - i : i)));
}

void MipsBus::apply_stuck(uint32_t lo, uint32_t hi)
{
    for (const BusKnobs::Stuck& s : knobs_.stuck) {
        if (s.addr < lo || s.addr >= hi || s.addr >= ram_size_ || ram_ == nullptr) continue;
        if (s.value)
            ram_[s.addr] |= (uint8_t)(1u << s.bit);
        else
            ram_[s.addr] &= (uint8_t) ~(1u << s.bit);
    }
}

void MipsBus::mark_dirty(uint32_t lo, uint32_t hi)
{
    if (!dirty_) {
        dirty_lo_ = lo;
        dirty_hi_ = hi;
    } else {
        dirty_lo_ = std::min(dirty_lo_, lo);
        dirty_hi_ = std::max(dirty_hi_, hi);
    }
    dirty_ = true;
}

bool MipsBus::take_dirty(uint32_t* lo, uint32_t* hi)
{
    if (!dirty_) return false;
    *lo = dirty_lo_;
    *hi = dirty_hi_;
    dirty_ = false;
    return true;
}

bool MipsBus::read(uint32_t phys, unsigned size, uint32_t* value)
{
    if (hole(phys)) return false;
    uint32_t off = 0;
    if (ram_offset(phys, &off)) {
        if (off + size > ram_size_) return false;
        *value = get(ram_ + off, size);
        return true;
    }
    if (phys - kFlashBase < flash_.size()) {
        *value = get(flash_.data() + (phys - kFlashBase), size);
        return true;
    }
    if (phys - kSpiBase < 0x1000 && spi_ != nullptr) {
        *value = spi_->mmio_read(phys - kSpiBase, size);
        return true;
    }
    return false;
}

bool MipsBus::write(uint32_t phys, unsigned size, uint32_t value)
{
    if (hole(phys)) return false;
    uint32_t off = 0;
    if (ram_offset(phys, &off)) {
        if (off + size > ram_size_) return false;
        put(ram_ + off, size, value);
        apply_stuck(off, off + size);
        mark_dirty(off, off + size);
        return true;
    }
    if (phys - kFlashBase < flash_.size()) {
        if (flash_.bus_write(phys - kFlashBase, value, size, be_))
            mark_dirty(kFlashBase, kFlashBase + flash_.size());
        return true;
    }
    if (phys - kSpiBase < 0x1000 && spi_ != nullptr) {
        spi_->mmio_write(phys - kSpiBase, size, value);
        return true;
    }
    return false;
}

bool MipsBus::load(uint32_t phys, const uint8_t* b, size_t n)
{
    uint32_t off = 0;
    if (n == 0) return true;
    if (ram_offset(phys, &off) && off + n <= ram_size_) {
        std::memcpy(ram_ + off, b, n);
        apply_stuck(off, (uint32_t)(off + n));
        mark_dirty(off, (uint32_t)(off + n));
        return true;
    }
    if (phys - kFlashBase < flash_.size() && phys - kFlashBase + n <= flash_.size()) {
        std::memcpy(flash_.data() + (phys - kFlashBase), b, n);
        mark_dirty(phys, (uint32_t)(phys + n));
        return true;
    }
    if (phys - kImemBase < kImemSize && phys - kImemBase + n <= kImemSize) {
        std::memcpy(imem_.data() + (phys - kImemBase), b, n);
        mark_dirty(phys, (uint32_t)(phys + n));
        return true;
    }
    return false;
}

uint32_t MipsBus::imem_word(uint32_t offset) const
{
    offset &= (kImemSize - 1) & ~3u;
    return get(imem_.data() + offset, 4);
}

void MipsBus::set_imem_word(uint32_t offset, uint32_t value)
{
    offset &= (kImemSize - 1) & ~3u;
    put(imem_.data() + offset, 4, value);
    mark_dirty(kImemBase + offset, kImemBase + offset + 4);
}

std::vector<uint32_t> MipsBus::stuck_bytes() const
{
    std::vector<uint32_t> v;
    for (const BusKnobs::Stuck& s : knobs_.stuck) v.push_back(s.addr);
    return v;
}

void MipsBus::core_wrote(uint32_t phys, unsigned size, uint32_t value)
{
    Pending p{phys, size, value, {}};
    uint32_t off = 0;
    if (phys - kFlashBase < flash_.size())
        std::memcpy(p.old, flash_.data() + (phys - kFlashBase), std::min(size, 4u));
    else if (ram_offset(phys, &off))
        std::memcpy(p.old, ram_ + off, std::min(size, 4u));
    pending_.push_back(p);
}

void MipsBus::settle()
{
    for (const Pending& p : pending_) {
        if (p.phys - kFlashBase < flash_.size()) {
            // The store went into the array; the flash takes it as a command instead.
            std::memcpy(flash_.data() + (p.phys - kFlashBase), p.old, std::min(p.size, 4u));
            mark_dirty(p.phys, p.phys + p.size);
            if (flash_.bus_write(p.phys - kFlashBase, p.value, p.size, be_))
                mark_dirty(kFlashBase, kFlashBase + flash_.size());
            continue;
        }
        uint32_t off = 0;
        if (ram_offset(p.phys, &off)) apply_stuck(off, off + p.size);
    }
    pending_.clear();
}

bool MipsBus::map(uc_struct* uc, std::string* err)
{
    auto fail = [&](const char* what, uc_err e) {
        if (err) *err = std::string(what) + ": " + uc_strerror(e);
        return false;
    };
    if (ram_ == nullptr) {
        if (err) *err = "cannot allocate the target's RAM";
        return false;
    }
    // RAM less the holes, then the aliases, page by page runs.
    struct Run {
        uint32_t phys, len;
        uint8_t* host;
    };
    std::vector<Run> runs;
    auto add = [&](uint32_t phys, uint8_t* host) {
        if (!runs.empty() && runs.back().phys + runs.back().len == phys &&
            runs.back().host + runs.back().len == host)
            runs.back().len += 0x1000;
        else
            runs.push_back({phys, 0x1000, host});
    };
    auto page_mapped = [&](uint32_t phys) {
        for (uint32_t b = 0; b < 0x1000; b += 4)
            if (hole(phys + b)) return false;
        return true;
    };
    for (uint32_t a = 0; a < ram_size_; a += 0x1000) {
        uint32_t off = 0;
        bool aliased = false;
        for (const BusKnobs::Alias& al : knobs_.aliases) aliased |= a - al.from < al.len;
        if (aliased || !page_mapped(a) || !ram_offset(a, &off)) continue;
        add(a, ram_ + off);
    }
    for (const BusKnobs::Alias& al : knobs_.aliases)
        for (uint32_t a = al.from; a - al.from < al.len; a += 0x1000) {
            uint32_t off = 0;
            if (page_mapped(a) && ram_offset(a, &off) && off + 0x1000 <= ram_size_)
                add(a, ram_ + off);
        }
    for (const Run& r : runs)
        if (uc_err e = uc_mem_map_ptr(uc, r.phys, r.len, UC_PROT_ALL, r.host); e != UC_ERR_OK)
            return fail("mapping RAM", e);
    // The flash is read-only to the emulator: a store is a command, taken over by the bus.
    if (uc_err e = uc_mem_map_ptr(uc, kFlashBase, flash_.size(), UC_PROT_READ | UC_PROT_EXEC,
                                  flash_.data());
        e != UC_ERR_OK)
        return fail("mapping the flash", e);
    if (uc_err e = uc_mem_map_ptr(uc, kImemBase, kImemSize, UC_PROT_ALL, imem_.data());
        e != UC_ERR_OK)
        return fail("mapping IMEM", e);
    if (spi_ != nullptr) {
        auto rd = [](uc_engine*, uint64_t off, unsigned size, void* u) -> uint64_t {
            return ((MmioDevice*)u)->mmio_read((uint32_t)off, size);
        };
        auto wr = [](uc_engine*, uint64_t off, unsigned size, uint64_t v, void* u) {
            ((MmioDevice*)u)->mmio_write((uint32_t)off, size, (uint32_t)v);
        };
        if (uc_err e = uc_mmio_map(uc, kSpiBase, 0x1000, rd, spi_, wr, spi_); e != UC_ERR_OK)
            return fail("mapping the SPI master", e);
    }
    return true;
}

}  // namespace probesim
