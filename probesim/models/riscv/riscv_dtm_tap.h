// probesim: the debug transport module TAP of a RISC-V core.
#ifndef PROBESIM_RISCV_DTM_TAP_H
#define PROBESIM_RISCV_DTM_TAP_H

#include "tap.h"

namespace probesim {

// A RISC-V debug transport module (External Debug Support 0.13): IDCODE, dtmcs and dmi, with a
// plain register file behind dmi where the debug module will sit.
class RiscvDtmTap : public Tap {
   public:
    enum Instr : uint32_t { kIdcode = 1, kDtmcs = 0x10, kDmi = 0x11, kBypass = 0x1F };

    RiscvDtmTap(unsigned abits, uint32_t idcode);

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    unsigned abits() const { return abits_; }
    uint32_t dtmcs() const;
    std::vector<uint32_t>& dm() { return dm_; }
    unsigned dmi_ops() const { return ops_; }

   private:
    unsigned abits_;
    uint32_t idcode_;
    std::vector<uint32_t> dm_;
    uint32_t last_addr_ = 0, last_data_ = 0;
    unsigned dmistat_ = 0;
    unsigned ops_ = 0;
};

}  // namespace probesim

#endif
