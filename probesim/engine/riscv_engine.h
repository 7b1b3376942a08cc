// probesim: the probe's RISC-V transfer engine: whole sequences of DMI accesses (abstract
// register and memory commands, program-buffer memory transfers, blocks of DM registers)
// carried out by the probe, with the data in probe memory. It works while register 101 has bit 7
// set (the RISC-V mode); registers 1 and 12 then mean this engine. See README.md, "RISC-V
// targets".
#ifndef PROBESIM_RISCV_ENGINE_H
#define PROBESIM_RISCV_ENGINE_H

#include <cstdint>

namespace probesim {

class Probe;
class RiscvDtmTap;

constexpr uint8_t kModeRiscv = 0x80;  // register 101
// Engine status bits of register 12.
enum : uint8_t { kRiscvDone = 0x01, kRiscvError = 0x10 };

class RiscvEngine {
   public:
    explicit RiscvEngine(Probe& probe) : p_(probe) {}

    // The RISC-V mode is on and register 18 of the selected bank addresses a RISC-V TAP.
    bool active() const;
    RiscvDtmTap* tap() const;
    bool write_reg(unsigned reg, uint8_t old, uint8_t value);
    bool read_reg(unsigned reg, uint8_t* value) const;

    unsigned long transfers() const { return transfers_; }

   private:
    void run(uint8_t mode);
    uint32_t reg32(unsigned first) const;

    Probe& p_;
    uint8_t status_ = 0;
    unsigned long transfers_ = 0;
};

}  // namespace probesim

#endif
