// probesim: the TAP model and the bypass TAP.
#include "tap.h"

namespace probesim {

Bits to_bits(uint64_t value, unsigned n)
{
    Bits b(n, 0);
    const unsigned m = n < 64 ? n : 64;
    uint8_t* d = b.data();
    for (unsigned i = 0; i < m; ++i) d[i] = (uint8_t)((value >> i) & 1);
    return b;
}

void set_bits(Bits& out, uint64_t value, unsigned n)
{
    out.resize(n);
    const unsigned m = n < 64 ? n : 64;
    uint8_t* d = out.data();
    for (unsigned i = 0; i < m; ++i) d[i] = (uint8_t)((value >> i) & 1);
    for (unsigned i = m; i < n; ++i) d[i] = 0;
}

uint64_t from_bits(const Bits& bits, unsigned first, unsigned n)
{
    uint64_t v = 0;
    if (first >= bits.size()) return 0;
    size_t m = bits.size() - first;
    if (m > n) m = n;
    if (m > 64) m = 64;
    const uint8_t* d = bits.data() + first;
    for (size_t i = 0; i < m; ++i) v |= (uint64_t)(d[i] & 1) << i;
    return v;
}

Tap::Tap(std::string kind, unsigned ir_len, uint32_t reset_instruction)
    : kind_(std::move(kind)), ir_len_(ir_len), reset_ir_(reset_instruction), ir_(reset_instruction)
{
    ir_stages = to_bits(ir_capture(), ir_len_);
}

void Tap::reset()
{
    ir_ = reset_ir_ & ir_mask();
    instruction_changed();
}

void Tap::ir_update(uint32_t value)
{
    ir_ = value & ir_mask();
    instruction_changed();
}

BypassTap::BypassTap(unsigned ir_len)
    : Tap("bypass" + std::to_string(ir_len), ir_len,
          ir_len >= 32 ? 0xFFFFFFFFu : (1u << ir_len) - 1)
{
}

}  // namespace probesim
