// probesim: the debug transport module TAP of a RISC-V core.
#ifndef PROBESIM_RISCV_DTM_TAP_H
#define PROBESIM_RISCV_DTM_TAP_H

#include <memory>

#include "riscv_dm.h"
#include "tap.h"

namespace probesim {

// A RISC-V debug transport module (External Debug Support 0.13): IDCODE, dtmcs and dmi, with
// the debug module and its harts behind dmi.
class RiscvDtmTap : public Tap {
   public:
    enum Instr : uint32_t { kIdcode = 1, kDtmcs = 0x10, kDmi = 0x11, kBypass = 0x1F };

    RiscvDtmTap(unsigned abits, uint32_t idcode, const RiscvConfig& cfg = RiscvConfig{});

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    unsigned abits() const { return abits_; }
    uint32_t idcode() const { return idcode_; }
    uint32_t dtmcs() const;
    DebugModule& dm() { return *dm_; }
    unsigned dmi_ops() const { return ops_; }

   private:
    unsigned abits_;
    uint32_t idcode_;
    std::unique_ptr<DebugModule> dm_;
    unsigned busy_left_ = 0;
    unsigned busy_window_ = 0;  // the scans busy_left_ starts at: one less after each recovery  //
                                // dmi scans that still find the last access in progress
    uint32_t last_addr_ = 0, last_data_ = 0;
    unsigned dmistat_ = 0;
    unsigned ops_ = 0;
};

}  // namespace probesim

#endif
