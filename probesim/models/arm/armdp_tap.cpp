// probesim: the JTAG-DP TAP.
#include "armdp_tap.h"

namespace probesim {

ArmDpTap::ArmDpTap(std::shared_ptr<ArmDp> dp, uint32_t id)
    : Tap("armdp", 4, kIdcode), idcode(id), dp_(std::move(dp))
{
}

void ArmDpTap::set_system(std::shared_ptr<ArmSystem> sys)
{
    system_ = std::move(sys);
    dp_ = system_->dp;
    idcode = system_->spec.idcode;
    result_ = 0;
    ap_issued_ = waited_ = false;
}

void ArmDpTap::reset()
{
    Tap::reset();
    waited_ = false;
}

unsigned ArmDpTap::dr_len() const
{
    switch (instruction()) {
        case kAbort:
        case kDpacc:
        case kApacc:
            return 35;
        case kIdcode:
            return 32;
        default:
            return 1;
    }
}

uint64_t ArmDpTap::capture_value()
{
    switch (instruction()) {
        case kIdcode:
            return idcode;
        case kDpacc:
        case kApacc: {
            unsigned ack = kAckOk;
            waited_ = false;
            // An AP access still in progress makes the next AP access wait; a DP access
            // waits for nothing (the AP access completes behind it).
            if (ap_issued_ && instruction() == kApacc) {
                if (dp_->take_wait()) {
                    ack = kAckWait;
                    waited_ = true;
                } else {
                    ap_issued_ = false;
                }
            }
            return (uint64_t)result_ << 3 | ack;
        }
        case kAbort:
            return (uint64_t)result_ << 3 | kAckOk;
        default:
            return 0;
    }
}

Bits ArmDpTap::dr_capture()
{
    const uint64_t v = capture_value();
    return to_bits(v, dr_len());
}

void ArmDpTap::dr_capture_into(Bits& stages)
{
    const uint64_t v = capture_value();
    set_bits(stages, v, dr_len());
}

void ArmDpTap::dr_update(const Bits& bits)
{
    update_value(from_bits(bits, 0, 35));
}

void ArmDpTap::update_value(uint64_t v)
{
    const uint32_t ins = instruction();
    if (ins != kAbort && ins != kDpacc && ins != kApacc) return;
    const bool rnw = v & 1;
    const unsigned a = (v >> 1) & 3;
    uint32_t data = (uint32_t)(v >> 3);
    if (ins == kAbort) {
        // DAPABORT cancels a transaction that is still waiting.
        dp_->abort(data);
        if (data & 1) ap_issued_ = false;
        return;
    }
    if (waited_) return;  // the host repeats this request
    if (ins == kDpacc) {
        ap_issued_ = false;
        if (rnw)
            dp_->dp_read(a, &result_);
        else
            dp_->dp_write(a, data);
        return;
    }
    if (rnw) {
        dp_->ap_read(a, &data);
        result_ = data;
    } else {
        dp_->ap_write(a, data);
    }
    ap_issued_ = true;
}

uint64_t ArmDpTap::transact(uint32_t instruction, uint64_t request)
{
    // The same steps as a scan through the chain, on values: the engine runs hundreds of these
    // per command and the bit vectors cost more than the transaction itself.
    ir_update(instruction);
    const unsigned len = dr_len();
    const uint64_t captured = capture_value() & (len >= 64 ? ~0ull : (1ull << len) - 1);
    const uint64_t shifted = request & ((1ull << 35) - 1);
    update_value(shifted);
    // The shift stages are left as they are: a chain scan reaches Shift-DR and Update-DR only
    // through Capture-DR, which loads them afresh.
    return captured;
}

}  // namespace probesim
