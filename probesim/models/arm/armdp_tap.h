// probesim: the JTAG-DP TAP of an ARM debug port (ADIv5.2 chapter B3): a 4-bit IR with ABORT
// (8), DPACC (0xA), APACC (0xB) and IDCODE (0xE); every other code selects BYPASS.
//
// DPACC and APACC are 35 bits: RnW in bit 0, A[3:2] in bits 2..1, the data in bits 34..3.
// Capture-DR loads the ACK of the previous transaction (OK/FAULT 0b010, WAIT 0b001) in bits
// 2..0 and the previous read's result in bits 34..3; Update-DR starts the transaction shifted
// in, unless the capture said WAIT. Reads are posted: their result comes with the next
// DPACC/APACC scan, and RDBUFF returns the last AP read.
#ifndef PROBESIM_ARMDP_TAP_H
#define PROBESIM_ARMDP_TAP_H

#include <memory>

#include "arm_dp.h"
#include "arm_target.h"
#include "tap.h"

namespace probesim {

class ArmDpTap : public Tap {
   public:
    enum Instr : uint32_t { kAbort = 8, kDpacc = 0xA, kApacc = 0xB, kIdcode = 0xE, kBypass = 0xF };
    enum : unsigned { kAckOk = 2, kAckWait = 1 };
    static constexpr uint32_t kDefaultIdcode = 0x4BA00477u;

    explicit ArmDpTap(std::shared_ptr<ArmDp> dp, uint32_t idcode = kDefaultIdcode);

    unsigned dr_len() const override;
    Bits dr_capture() override;
    void dr_capture_into(Bits& stages) override;
    void dr_update(const Bits& bits) override;
    void reset() override;

    ArmDp& dp() { return *dp_; }
    uint32_t idcode = kDefaultIdcode;
    // The system behind the debug port (its DP becomes this TAP's).
    void set_system(std::shared_ptr<ArmSystem> sys);
    ArmSystem* system() { return system_.get(); }

    // One scan of the 35-bit register of `instruction` (ABORT, DPACC, APACC) as a master that
    // reaches this TAP directly would run it: IR update, Capture-DR, Update-DR with `request`.
    // Returns the captured 35 bits (ACK in 2..0, the previous result in 34..3).
    uint64_t transact(uint32_t instruction, uint64_t request);

   private:
    uint64_t capture_value();       // Capture-DR of the current instruction, dr_len() bits
    void update_value(uint64_t v);  // Update-DR with the 35 bits of v
    std::shared_ptr<ArmDp> dp_;
    std::shared_ptr<ArmSystem> system_;
    uint32_t result_ = 0;     // the last transaction's read result
    bool ap_issued_ = false;  // an AP access started and not yet acknowledged
    bool waited_ = false;     // this scan's capture said WAIT: its update is dropped
};

}  // namespace probesim

#endif
