// probesim: the EJTAG TAP of a MIPS core.
#ifndef PROBESIM_EJTAG_TAP_H
#define PROBESIM_EJTAG_TAP_H

#include "tap.h"

namespace probesim {

// An EJTAG TAP (5-bit IR) with a stand-in for the core behind it: the core enters debug mode
// on a break request, the probe's processor-access handshake, resets.
class EjtagTap : public Tap {
   public:
    enum Instr : uint32_t {
        kIdcode = 1,
        kImpCode = 3,
        kAddress = 8,
        kData = 9,
        kControl = 10,
        kAll = 11,
        kEjtagBoot = 12,
        kNormalBoot = 13,
        kBypass = 0x1F,
    };
    // Control register bits.
    enum : uint32_t {
        kRocc = 1u << 31,
        kPerRst = 1u << 20,
        kPrnw = 1u << 19,
        kPrAcc = 1u << 18,
        kPrRst = 1u << 16,
        kProbEn = 1u << 15,
        kProbTrap = 1u << 14,
        kEjtagBrk = 1u << 12,
        kDm = 1u << 3,
    };
    static constexpr uint32_t kDebugVector = 0xFF200200u;

    // `v26`: EJTAG 2.6 (ImpCode 0x40000000, PrRst clears itself once the reset is done);
    // otherwise EJTAG 2.0 (ImpCode 0, PrRst holds the core in reset until written 0).
    EjtagTap(bool v26, uint32_t idcode);

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_update(const Bits& bits) override;

    uint32_t control() const;
    uint32_t address() const { return address_; }
    uint32_t data() const { return data_; }
    bool in_debug() const { return dm_; }
    bool v26() const { return v26_; }
    unsigned processor_resets() const { return resets_; }
    bool ejtagboot() const { return boot_ind_; }

    // Knobs of the core: PrRst never clears; the core ignores break requests.
    bool prrst_stuck = false;
    bool no_halt = false;

    // Power-up (also a TRST does not touch the core).
    void power_up();

   protected:
    void instruction_changed() override;

   private:
    void write_control(uint32_t w);
    void processor_reset();
    void take_break();

    bool v26_;
    uint32_t idcode_;
    uint32_t address_ = 0, data_ = 0;
    bool rocc_ = true, prrst_ = false, perrst_ = false, pracc_ = false, prnw_ = false;
    bool proben_ = false, probtrap_ = false, ejtagbrk_ = false, dm_ = false;
    uint32_t other_ = 0;     // the DMA fields of an EJTAG 2.0 control register (stored)
    bool boot_ind_ = false;  // EJTAGBOOT given: the next reset starts in debug mode
    unsigned resets_ = 0;
};

}  // namespace probesim

#endif
