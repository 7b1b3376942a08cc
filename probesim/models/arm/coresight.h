// probesim: CoreSight register blocks on the ARM debug buses: the identification registers
// every component has, ROM tables (class 0x1 and class 0x9), and plain components whose
// registers hold what is written.
#ifndef PROBESIM_CORESIGHT_H
#define PROBESIM_CORESIGHT_H

#include <cstdint>
#include <map>
#include <vector>

#include "arm_bus.h"

namespace probesim {

// Identification of a component: the fields of its CIDR, PIDR, DEVARCH and DEVTYPE registers.
struct ComponentId {
    unsigned cls = 0x9;         // CIDR1 bits 7..4: 0x1 ROM table, 0x9 CoreSight, 0xE generic IP
    unsigned part = 0;          // PIDR part number, 12 bits
    unsigned designer = 0x43B;  // JEP106: continuation code in bits 11..8, identity below
    unsigned revision = 0;
    uint32_t devarch = 0;
    uint32_t devtype = 0;
    uint32_t devid = 0;
    uint32_t memtype = 0;  // class 0x1 ROM tables: 1 when system memory sits on the bus
};

// A component block: the identification registers (0xFB0..0xFFC), CLAIM, the software lock,
// AUTHSTATUS, and any other register read as stored. Derived blocks take their own registers
// first.
class IdBlock : public Component {
   public:
    explicit IdBlock(const ComponentId& id) : id_(id) {}
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

    const ComponentId& id() const { return id_; }
    // The software lock: locked blocks ignore writes but to LAR (0xFB0); 0xC5ACCE55 unlocks.
    bool has_lock = false;
    bool locked() const { return has_lock && locked_; }
    uint32_t authstatus = 0;

   protected:
    std::map<uint32_t, uint32_t> regs_;

   private:
    ComponentId id_;
    bool locked_ = true;
    uint32_t claim_ = 0;
};

// A ROM table: its entries at 0x000 on, then 0 (the end of the table).
class RomTable : public IdBlock {
   public:
    RomTable(const ComponentId& id, std::vector<uint32_t> entries)
        : IdBlock(id), entries_(std::move(entries))
    {
    }
    bool read(uint32_t offset, uint32_t* value) override;
    bool write(uint32_t offset, uint32_t value) override;

   private:
    std::vector<uint32_t> entries_;
};

// A ROM table's entry for a component at `target`: the offset, present and (class 0x1) the
// 32-bit format; a class 0x9 table's PRESENT field 0b11 is the same two bits.
uint32_t rom_entry(uint32_t table, uint32_t target);

}  // namespace probesim

#endif
