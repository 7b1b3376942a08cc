// probesim: access ports behind an ARM debug port: the AP interface, the MEM-AP (AHB and APB
// flavours) after ADIv5.2, and the AP that is not there.
#ifndef PROBESIM_MEM_AP_H
#define PROBESIM_MEM_AP_H

#include <cstdint>
#include <memory>

#include "arm_bus.h"

namespace probesim {

// One access port: 64 word registers (address 0x00..0xFC). A false return is an access that
// ends in an error (the DP's STICKYERR).
class AccessPort {
   public:
    virtual ~AccessPort() = default;
    virtual bool read(uint32_t addr, uint32_t* value) = 0;
    virtual bool write(uint32_t addr, uint32_t value) = 0;
};

// An AP number nothing answers at: reads 0, writes are ignored.
class AbsentAp : public AccessPort {
   public:
    bool read(uint32_t, uint32_t* value) override
    {
        *value = 0;
        return true;
    }
    bool write(uint32_t, uint32_t) override { return true; }
};

class MemAp : public AccessPort {
   public:
    enum Kind { kAhb, kApb };
    enum : uint32_t {
        kCsw = 0x00,
        kTar = 0x04,
        kTarHigh = 0x08,
        kDrw = 0x0C,
        kBd0 = 0x10,
        kBaseHigh = 0xF0,
        kCfg = 0xF4,
        kBase = 0xF8,
        kIdr = 0xFC,
    };
    static constexpr uint32_t kAhbIdr = 0x24770011u, kApbIdr = 0x44770002u;

    // `base`: the BASE register (0xFFFFFFFF: the legacy value of no debug entry);
    // `tarinc`: the incrementer covers 2^(9+tarinc) bytes (0: 1 KB, as ADIv5 guarantees);
    // `large`: TAR and BASE have an upper half (CFG.LA).
    MemAp(Kind kind, std::shared_ptr<ArmBus> bus, uint32_t base, unsigned tarinc, bool spiden,
          bool large);

    bool read(uint32_t addr, uint32_t* value) override;
    bool write(uint32_t addr, uint32_t value) override;

    ArmBus& bus() { return *bus_; }
    uint32_t csw() const;
    uint32_t tar() const { return tar_; }
    unsigned long transfers() const { return transfers_; }

   private:
    bool transfer(bool write, uint32_t* value);
    bool access(uint32_t addr, unsigned size, bool write, uint32_t* lanes);
    void increment(unsigned bytes);

    Kind kind_;
    std::shared_ptr<ArmBus> bus_;
    uint32_t base_;
    unsigned tarinc_;
    bool spiden_, large_;
    unsigned size_ = 2, addrinc_ = 0;
    uint32_t prot_ = 0x23;  // CSW bits 30..24 (HNONSEC in bit 30 on AHB)
    bool dbgsw_ = true;
    uint32_t tar_ = 0, tar_high_ = 0;
    unsigned long transfers_ = 0;
};

}  // namespace probesim

#endif
