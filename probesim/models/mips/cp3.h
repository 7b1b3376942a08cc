// probesim: the performance counters of coprocessor 3 on the in-house MIPS-family cores. The
// emulator executes coprocessor-3 words as no-ops, so the core's code hook hands every one to
// this model before it runs: mfc3/cfc3 put their value into the target register then (the no-op
// leaves it), mtc3/ctc3 take theirs. Control register 0 holds one byte per counter (bit 4
// enables it, bits 3..0 the event); counter n is general register 8 + 2n (low word) and 9 + 2n
// (high, 16 bits: 48-bit counters). Counted as the emulator executes: event 0 cycles (one per
// instruction), 1 instructions, 4 stores, 5 loads, 6 loads or stores; the cache events (2, 3,
// 10, 11) and the undefined ones stay 0, as on a core whose caches never miss.
#ifndef PROBESIM_CP3_H
#define PROBESIM_CP3_H

#include <cstdint>

namespace probesim {

class Cp3Counters {
   public:
    static constexpr uint32_t kOpcode = 0x13;
    static bool is_cp3(uint32_t instr) { return (instr >> 26) == kOpcode; }

    // A coprocessor-3 move about to execute: `gpr` reads and writes the core's general
    // registers. False for a coprocessor-3 word that is no move (it stays a no-op).
    template <class Gpr>
    bool move(uint32_t instr, Gpr&& gpr)
    {
        const unsigned rs = (instr >> 21) & 0x1F, rt = (instr >> 16) & 0x1F,
                       rd = (instr >> 11) & 0x1F;
        switch (rs) {
            case 0:  // mfc3
                if (rt != 0) gpr(rt, true, reg(rd));
                return true;
            case 2:  // cfc3
                if (rt != 0) gpr(rt, true, rd == 0 ? control_ : 0);
                return true;
            case 4:  // mtc3
                set_reg(rd, gpr(rt, false, 0));
                return true;
            case 6:  // ctc3
                if (rd == 0) control_ = gpr(rt, false, 0);
                return true;
            default:
                return false;
        }
    }

    // One instruction executed.
    void count(uint32_t instr)
    {
        if (control_ == 0) return;
        const uint32_t op = instr >> 26;
        const bool load = (op >= 0x20 && op <= 0x26) || op == 0x30 || op == 0x31 || op == 0x35;
        const bool store =
            (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x38 || op == 0x39 || op == 0x3D;
        for (unsigned k = 0; k < 4; ++k) {
            const uint32_t c = (control_ >> (8 * k)) & 0xFF;
            if (!(c & 0x10)) continue;
            const unsigned ev = c & 0xF;
            if (ev == 0 || ev == 1 || (ev == 4 && store) || (ev == 5 && load) ||
                (ev == 6 && (load || store)))
                bump(k);
        }
    }

    uint32_t control() const { return control_; }
    // Registers 8..15 (others read 0 and take no write).
    uint32_t reg(unsigned r) const { return r >= 8 && r <= 15 ? regs_[r - 8] : 0; }
    void set_reg(unsigned r, uint32_t v)
    {
        if (r >= 8 && r <= 15) regs_[r - 8] = v;
    }
    uint64_t counter(unsigned k) const
    {
        return (uint64_t)(regs_[2 * k + 1] & 0xFFFF) << 32 | regs_[2 * k];
    }
    void reset()
    {
        control_ = 0;
        for (uint32_t& r : regs_) r = 0;
    }

   private:
    void bump(unsigned k)
    {
        if (++regs_[2 * k] == 0) regs_[2 * k + 1] = (regs_[2 * k + 1] + 1) & 0xFFFF;
    }

    uint32_t control_ = 0;
    uint32_t regs_[8] = {};
};

}  // namespace probesim

#endif
