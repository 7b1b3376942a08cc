// probesim: the RISC-V debug transport module.
#include "riscv_dtm_tap.h"

namespace probesim {

RiscvDtmTap::RiscvDtmTap(unsigned abits, uint32_t idcode, const RiscvConfig& cfg)
    : Tap("riscv", 5, kIdcode),
      abits_(abits),
      idcode_(idcode),
      dm_(std::make_unique<DebugModule>(cfg)),
      busy_window_(cfg.busy)
{
}

uint32_t RiscvDtmTap::dtmcs() const
{
    // version 1 (0.13), abits, dmistat, idle 5.
    return 1u | (abits_ << 4) | ((uint32_t)dmistat_ << 10) | (5u << 12);
}

unsigned RiscvDtmTap::dr_len() const
{
    switch (instruction()) {
        case kIdcode:
        case kDtmcs:
            return 32;
        case kDmi:
            return abits_ + 34;
        default:
            return 1;
    }
}

Bits RiscvDtmTap::dr_capture()
{
    switch (instruction()) {
        case kIdcode:
            return to_bits(idcode_, 32);
        case kDtmcs:
            return to_bits(dtmcs(), 32);
        case kDmi: {
            // A scan that comes while the last access is still in progress finds it busy: the
            // failure is sticky until dmireset, and the scan's own operation is dropped.
            if (busy_left_ > 0) {
                --busy_left_;
                dmistat_ = 3;
            }
            Bits b = to_bits(dmistat_, 2);
            Bits d = to_bits(last_data_, 32), a = to_bits(last_addr_, abits_);
            b.insert(b.end(), d.begin(), d.end());
            b.insert(b.end(), a.begin(), a.end());
            return b;
        }
        default:
            return Bits{0};
    }
}

void RiscvDtmTap::dr_update(const Bits& bits)
{
    if (instruction() == kDtmcs) {
        uint32_t w = word_of(bits, 0);
        if (w & (3u << 16)) {  // dmireset, dmihardreset
            // A debugger that recovers from busy waits longer from then on.
            if (dmistat_ == 3 && busy_window_ > 0 && !dm_->config().busyhold) --busy_window_;
            dmistat_ = 0;
        }
        if (w & (1u << 17)) {
            last_addr_ = last_data_ = 0;
            busy_left_ = 0;
        }
        return;
    }
    if (instruction() != kDmi) return;
    const unsigned op = (unsigned)from_bits(bits, 0, 2);
    const uint32_t data = word_of(bits, 2);
    const uint32_t addr = (uint32_t)from_bits(bits, 34, abits_);
    if (op == 0) return;
    if (dmistat_ != 0) return;  // a sticky error ignores operations until dmireset
    ++ops_;
    last_addr_ = addr;
    dm_->tick();
    if (op == 1) {
        last_data_ = dm_->read(addr);
    } else if (op == 2) {
        dm_->write(addr, data);
        last_data_ = data;
    } else {
        dmistat_ = 2;  // reserved operation: failed
        return;
    }
    busy_left_ = busy_window_;
}

}  // namespace probesim
