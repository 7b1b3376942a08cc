// probesim: the TAP router in front of the debug TAPs of a system on chip.
#ifndef PROBESIM_ICEPICK_TAP_H
#define PROBESIM_ICEPICK_TAP_H

#include "tap.h"

namespace probesim {

// A TAP router with a 6-bit IR in the way of TI's ICEPick (public documentation): 4 IDCODE,
// 5 ICEPICKCODE, 7 CONNECT (8 bits; 0x89 connects), 2 ROUTER (32 bits: bit 31 write, bits 30..24
// the register, 23..0 the value; registers 0x20..0x2F control debug TAP 0..15, bit 8 SelectTAP),
// 0x3F BYPASS. A debug TAP whose SelectTAP was written while connected joins the chain, nearer TDO
// than the router, at the next Update-IR: the stand-in of an ARM debug port (a 4-bit IR).
class IcepickTap : public Tap {
   public:
    enum Instr : uint32_t {
        kRouter = 2,
        kIdcode = 4,
        kIcepickCode = 5,
        kConnect = 7,
        kBypass = 0x3F
    };
    static constexpr uint32_t kIdcodeValue = 0x1B95A02Fu;
    static constexpr uint32_t kIcepickCodeValue = 0x41611C00u;

    IcepickTap();
    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    uint32_t router_reg(unsigned reg) const { return regs_[reg & 0x7F]; }
    bool connected() const { return connect_ == 0x89; }
    // Debug TAPs selected and not yet in the chain (taken by the chain at Update-IR).
    unsigned take_joins();
    unsigned routed() const { return routed_; }

   protected:
    void instruction_changed() override;

   private:
    uint32_t regs_[128] = {};
    uint32_t connect_ = 0;
    uint32_t last_read_ = 0;
    unsigned selected_ = 0, routed_ = 0, pending_ = 0;
};

}  // namespace probesim

#endif
