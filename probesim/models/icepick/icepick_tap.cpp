// probesim: the ICEPick TAP router.
#include "icepick_tap.h"

namespace probesim {

IcepickTap::IcepickTap() : Tap("icepick", 6, kIdcode) {}

unsigned IcepickTap::dr_len() const
{
    switch (instruction()) {
        case kIdcode:
        case kIcepickCode:
        case kRouter:
            return 32;
        case kConnect:
            return 8;
        default:
            return 1;
    }
}

Bits IcepickTap::dr_capture()
{
    switch (instruction()) {
        case kIdcode:
            return to_bits(kIdcodeValue, 32);
        case kIcepickCode:
            return to_bits(kIcepickCodeValue, 32);
        case kConnect:
            return to_bits(connect_, 8);
        case kRouter:
            return to_bits(last_read_, 32);
        default:
            return Bits{0};
    }
}

void IcepickTap::dr_update(const Bits& bits)
{
    if (instruction() == kConnect) {
        connect_ = (uint32_t)from_bits(bits, 0, 8);
    } else if (instruction() == kRouter) {
        uint32_t w = (uint32_t)from_bits(bits, 0, 32);
        unsigned reg = (w >> 24) & 0x7F;
        if (!(w >> 31)) {
            last_read_ = regs_[reg] | (reg << 24);
        } else if (connected()) {
            regs_[reg] = w & 0xFFFFFF;
            if (reg >= 0x20 && reg < 0x30 && (w & 0x100)) selected_ |= 1u << (reg - 0x20);
            last_read_ = (w & 0x7FFFFFFF);
        }
    }
}

void IcepickTap::instruction_changed()
{
    pending_ |= selected_ & ~routed_;
}

unsigned IcepickTap::take_joins()
{
    unsigned n = 0;
    for (unsigned p = 0; p < 16; ++p)
        if (pending_ & (1u << p)) ++n;
    routed_ |= pending_;
    pending_ = 0;
    return n;
}

}  // namespace probesim
