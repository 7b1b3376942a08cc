// probesim: the physical memory map of a MIPS target: RAM from 0, the parallel flash at
// 0x1FC00000, the on-chip instruction memory (IMEM) at 0x1F000000 and the devices (the SPI
// master at 0x14000000), with the faults the knobs put into it: ranges nothing decodes, a RAM
// bit that is stuck, and aliases (a physical range that reaches RAM elsewhere).
#ifndef PROBESIM_MIPS_BUS_H
#define PROBESIM_MIPS_BUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mips_target.h"

struct uc_struct;

namespace probesim {

// Faults of the target's bus (`--knob`), applied to every MIPS target.
struct BusKnobs {
    struct Range {
        uint32_t base, len;
    };
    struct Alias {
        uint32_t from, to, len;  // physical [from, from + len) reaches RAM [to, to + len)
    };
    struct Stuck {
        uint32_t addr;  // physical byte address in RAM
        unsigned bit;   // 0..7
        bool value;
    };
    std::vector<Range> unmapped;  // physical ranges nothing decodes: a bus error
    std::vector<Alias> aliases;
    std::vector<Stuck> stuck;
};

// A device reached by loads and stores of 1, 2 or 4 bytes (offset within its window).
class MmioDevice {
   public:
    virtual ~MmioDevice() = default;
    virtual uint32_t mmio_read(uint32_t offset, unsigned size) = 0;
    virtual void mmio_write(uint32_t offset, unsigned size, uint32_t value) = 0;
    virtual void reset() {}
};

// A parallel NOR flash of 64 KB sectors with the JEDEC command interface of AMD-style parts:
// unlock cycles 0xAA and 0x55 (at byte offsets 0xAAA and 0x554 of a 16-bit part, or 0x555 and
// 0x2AA of an 8-bit one), then 0xA0 program (the next write clears bits, it never sets one),
// 0x80 0xAA 0x55 and 0x30 (at the sector) sector erase or 0x10 chip erase; 0xF0 resets the
// command state. Operations finish at once: the next read returns the array.
class NorFlash {
   public:
    static constexpr uint32_t kSector = 0x10000;
    explicit NorFlash(uint32_t size);

    uint32_t size() const { return (uint32_t)bytes_.size(); }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }

    // A store of the core or the handler into the array; true when the array changed.
    bool bus_write(uint32_t offset, uint32_t value, unsigned size, bool big_endian);
    void erase_chip();
    void erase_sector(uint32_t offset);
    // Programs bytes the way the array takes them: each cell keeps only the bits that both the
    // old and the new value have set.
    void program(uint32_t offset, const uint8_t* bytes, size_t n);
    void reset() { state_ = kRead; }

    unsigned programs() const { return programs_; }
    unsigned erases() const { return erases_; }

   private:
    enum State { kRead, kUnlock1, kUnlock2, kProgram, kErase1, kErase2, kErase3 } state_ = kRead;
    std::vector<uint8_t> bytes_;
    unsigned programs_ = 0, erases_ = 0;
};

class MipsBus {
   public:
    MipsBus(const MipsTarget& target, const BusKnobs& knobs);
    ~MipsBus();
    MipsBus(const MipsBus&) = delete;
    MipsBus& operator=(const MipsBus&) = delete;

    bool big_endian() const { return be_; }
    uint32_t ram_size() const { return ram_size_; }
    uint8_t* ram() { return ram_; }
    NorFlash& flash() { return flash_; }
    uint8_t* imem() { return imem_.data(); }
    void attach_spi(MmioDevice* spi) { spi_ = spi; }

    // A data access of 1, 2 or 4 bytes (naturally aligned) at a physical address, the value as
    // the core loads or stores it in its byte order; false for a bus error (nothing decodes the
    // address, or IMEM, which only the IMEM commands reach).
    bool read(uint32_t phys, unsigned size, uint32_t* value);
    bool write(uint32_t phys, unsigned size, uint32_t value);
    // Bytes in memory order into RAM, flash (stored as they are) or IMEM: loading a program.
    bool load(uint32_t phys, const uint8_t* bytes, size_t n);
    // A word of IMEM (offset within it, aligned), as the core sees it.
    uint32_t imem_word(uint32_t offset) const;
    void set_imem_word(uint32_t offset, uint32_t value);

    // Maps the memory into an emulator; false (with a reason) when the map cannot be built.
    bool map(uc_struct* uc, std::string* err);

    // Memory that changed behind the emulator's back since the last call: [lo, hi), physical.
    bool take_dirty(uint32_t* lo, uint32_t* hi);
    void mark_dirty(uint32_t lo, uint32_t hi);

    // Stores of the core that the bus must take over: a store into the flash (the command
    // interface, not the array) and a store over a stuck bit. The emulator's hooks record the
    // store with the bytes it overwrites; `settle` puts the memory right after the store ran.
    void core_wrote(uint32_t phys, unsigned size, uint32_t value);
    bool unsettled() const { return !pending_.empty(); }
    void settle();
    // The stuck bits' bytes (physical), for the emulator's write hooks.
    std::vector<uint32_t> stuck_bytes() const;

   private:
    struct Pending {
        uint32_t phys;
        unsigned size;
        uint32_t value;
        uint8_t old[4];
    };
    // RAM behind a physical address after the aliases and holes: its offset, or false.
    bool ram_offset(uint32_t phys, uint32_t* off) const;
    bool hole(uint32_t phys) const;
    void apply_stuck(uint32_t lo, uint32_t hi);
    uint32_t get(const uint8_t* p, unsigned size) const;
    void put(uint8_t* p, unsigned size, uint32_t value) const;

    bool be_;
    uint32_t ram_size_;
    uint8_t* ram_ = nullptr;  // mmap'ed: pages cost nothing until touched
    NorFlash flash_;
    std::vector<uint8_t> imem_;
    MmioDevice* spi_ = nullptr;
    BusKnobs knobs_;
    bool dirty_ = false;
    uint32_t dirty_lo_ = 0, dirty_hi_ = 0;
    std::vector<Pending> pending_;
};

}  // namespace probesim

#endif
