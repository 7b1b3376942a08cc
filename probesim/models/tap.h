// probesim: the TAP model every TAP of the chain is built on: real shift stages, an
// instruction register and the data registers its instructions select, so that scans whose
// configured lengths do not match the chain behave as they would on a board. The family TAPs
// live in the folders beside this one (mips/, riscv/, icepick/).
#ifndef PROBESIM_TAP_H
#define PROBESIM_TAP_H

#include <cstdint>
#include <string>
#include <vector>

namespace probesim {

// One bit per element, element 0 first (nearest TDO in a shift register, first shifted in a
// stream).
using Bits = std::vector<uint8_t>;

Bits to_bits(uint64_t value, unsigned n);
// The same into `out`, reusing its storage.
void set_bits(Bits& out, uint64_t value, unsigned n);
uint64_t from_bits(const Bits& bits, unsigned first = 0, unsigned n = 64);

// The 32-bit word of `b` from bit `first` on.
inline uint32_t word_of(const Bits& b, unsigned first)
{
    return (uint32_t)from_bits(b, first, 32);
}

class Tap {
   public:
    Tap(std::string kind, unsigned ir_len, uint32_t reset_instruction);
    virtual ~Tap() = default;

    const std::string& kind() const { return kind_; }
    unsigned ir_len() const { return ir_len_; }
    uint32_t instruction() const { return ir_; }

    // Test-Logic-Reset: the instruction becomes the reset instruction (IDCODE where the TAP
    // has one, else BYPASS).
    virtual void reset();
    // Capture-IR loads 0b...01.
    uint32_t ir_capture() const { return 1; }
    void ir_update(uint32_t value);

    // The data register the current instruction selects: its length, its Capture-DR value
    // and its Update-DR.
    virtual unsigned dr_len() const = 0;
    virtual Bits dr_capture() = 0;
    // Capture-DR into `stages` (the TAP's own stage vector), keeping its storage where the
    // TAP can; the same value as dr_capture().
    virtual void dr_capture_into(Bits& stages) { stages = dr_capture(); }
    virtual void dr_update(const Bits& bits) = 0;

    // Shift stages of the instruction path and of the selected data register.
    Bits ir_stages;
    Bits dr_stages;

   protected:
    virtual void instruction_changed() {}
    uint32_t ir_mask() const { return ir_len_ >= 32 ? 0xFFFFFFFFu : (1u << ir_len_) - 1; }

   private:
    std::string kind_;
    unsigned ir_len_;
    uint32_t reset_ir_;
    uint32_t ir_;
};

// A TAP whose every instruction selects the 1-bit BYPASS register.
class BypassTap : public Tap {
   public:
    explicit BypassTap(unsigned ir_len);
    unsigned dr_len() const override { return 1; }
    Bits dr_capture() override { return Bits{0}; }
    void dr_capture_into(Bits& stages) override { stages.assign(1, 0); }
    void dr_update(const Bits&) override {}
};

}  // namespace probesim

#endif
