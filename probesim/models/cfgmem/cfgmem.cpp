// probesim: the configuration memory's TAP.
#include "cfgmem.h"

#include <cstdio>

namespace probesim {

CfgMemTap::CfgMemTap(unsigned ir_len)
    : Tap("cfgmem" + std::to_string(ir_len), ir_len, kIdcodeIr), data_(kDataBits, 0)
{
}

void CfgMemTap::reset()
{
    resetting_ = true;
    Tap::reset();
    resetting_ = false;
}

unsigned CfgMemTap::dr_len() const
{
    switch (instruction()) {
        case kIdcodeIr:
            return 32;
        case kDataIr:
            return kDataBits;
        default:
            return 1;
    }
}

Bits CfgMemTap::dr_capture()
{
    switch (instruction()) {
        case kIdcodeIr:
            return to_bits(kIdcode, 32);
        case kDataIr:
            return data_;
        default:
            return Bits{0};
    }
}

void CfgMemTap::dr_update(const Bits& bits)
{
    char head[32];
    std::snprintf(head, sizeof head, "dr %02x %zu ", (unsigned)instruction(), bits.size());
    std::string line = head;
    for (uint8_t b : bits) line += (char)('0' + (b & 1));
    record_.push_back(line);
    if (instruction() == kDataIr && bits.size() == kDataBits) data_ = bits;
}

void CfgMemTap::instruction_changed()
{
    if (resetting_) return;
    char line[16];
    std::snprintf(line, sizeof line, "ir %02x", (unsigned)instruction());
    record_.push_back(line);
}

}  // namespace probesim
