// probesim: the 8051 TAP and its debug unit (see r8051_tap.h).
#include "r8051_tap.h"

namespace probesim {

namespace {

uint32_t mask_of(unsigned n)
{
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

}  // namespace

unsigned ocds_len(unsigned reg)
{
    static const uint8_t kLen[48] = {11, 8, 16, 24, 8, 4,                // 64..69
                                     8,  8, 23, 23, 8, 8, 8, 23, 23, 8,  // groups 1, 2
                                     8,  8, 23, 23, 8, 8, 8, 23, 23, 8,  // 3, 4
                                     8,  8, 23, 23, 8, 8, 8, 23, 23, 8,  // 5, 6
                                     8,  8, 23, 23, 8, 8, 8, 23, 23, 8,  // 7, 8
                                     32, 8};                             // 110, 111
    return reg >= 64 && reg <= 111 ? kLen[reg - 64] : 0;
}

R8051Tap::R8051Tap(const R8051Config& cfg)
    : Tap("r8051", cfg.ir_len, kIdcodeIr), cfg_(cfg), core_(cfg.banks, cfg.pmw)
{
    no_halt = cfg.no_halt;
    if (cfg_.comparators > 8) cfg_.comparators = 8;
}

unsigned R8051Tap::dr_len() const
{
    switch (instruction()) {
        case kIdcodeIr:
            return 32;
        case kMemAccIr:
            return 8;
        case kOcdsIr:
            return 40;
        default:
            return 1;
    }
}

Bits R8051Tap::dr_capture()
{
    advance();
    switch (instruction()) {
        case kIdcodeIr:
            return to_bits(cfg_.idcode, 32);
        case kMemAccIr:
            return to_bits(mac_ == 4 || mac_ == 5 ? memacc_read() : 0, 8);
        case kOcdsIr:
            return Bits(40, 0);
        default:
            return Bits{0};
    }
}

void R8051Tap::dr_update(const Bits& bits)
{
    if (instruction() == kMemAccIr && (mac_ == 2 || mac_ == 3))
        memacc_write((uint8_t)from_bits(bits, 0, 8));
}

uint8_t R8051Tap::memacc_read()
{
    const uint16_t dp = core_.dptr();
    uint8_t v = 0;
    if (mac_ == 4)
        v = core_.code[core_.code_index(dp)];
    else if (mac_ == 5)
        v = core_.xdata[core_.xdata_index(dp)];
    else
        return 0;
    core_.set_dptr((uint16_t)(dp + 1));
    return v;
}

void R8051Tap::memacc_write(uint8_t v)
{
    const uint16_t dp = core_.dptr();
    if (mac_ == 2)
        core_.code[core_.code_index(dp)] = v;
    else if (mac_ == 3)
        core_.xdata[core_.xdata_index(dp)] = v;
    else
        return;
    core_.set_dptr((uint16_t)(dp + 1));
}

uint32_t R8051Tap::access(uint32_t word, unsigned nbits)
{
    advance();
    const unsigned reg = (word >> 1) & 0x7F;
    const uint32_t m = mask_of(nbits);
    const uint32_t old = read(reg) & m;
    if (!(word & 1)) write(reg, (word >> 8) & m & mask_of(ocds_len(reg)));
    return old;
}

uint32_t R8051Tap::read(unsigned reg)
{
    switch (reg) {
        case kOcdsCtrl:
            return (ctrl_ & ~(kCtrlStep | kCtrlExec | kCtrlHalted | kCtrlTrap)) |
                   (halted_ ? (uint32_t)kCtrlHalted : 0u) | (trap_ ? (uint32_t)kCtrlTrap : 0u);
        case kOcdsAcc:
            return core_.a();
        case kOcdsPc:
            return core_.pc;
        case kOcdsInstr:
            return instr_;
        case kOcdsMac:
            return mac_;
        case kOcdsTrc:
            return trc_;
        case kOcdsIdcode:
            return cfg_.idcode;
        case kOcdsMemAcc:
            return memacc_read();
        default:
            break;
    }
    // No such register, or a comparator group the core does not have: nothing is kept.
    if (reg < 70 || reg > 109) return 0xFFFFFFFFu;
    const unsigned k = (reg - 70) / 5, field = (reg - 70) % 5;
    if (k >= cfg_.comparators) return 0xFFFFFFFFu;
    const Group& g = groups_[k];
    switch (field) {
        case 0:
            return g.d;
        case 1:
            return g.dm;
        case 2:
            return g.a;
        case 3:
            return g.am;
        default:
            return g.c | (g.hit ? 0x08u : 0);
    }
}

void R8051Tap::write(unsigned reg, uint32_t v)
{
    switch (reg) {
        case kOcdsCtrl:
            write_ctrl(v);
            return;
        case kOcdsAcc:
            core_.write_direct(kSfrAcc, (uint8_t)v);
            return;
        case kOcdsPc:
            core_.pc = (uint16_t)v;
            return;
        case kOcdsInstr:
            instr_ = v;
            return;
        case kOcdsMac:
            mac_ = (uint8_t)v;
            return;
        case kOcdsTrc:
            trc_ = (uint8_t)v;
            return;
        case kOcdsMemAcc:
            memacc_write((uint8_t)v);
            return;
        default:
            break;
    }
    if (reg < 70 || reg > 109) return;
    const unsigned k = (reg - 70) / 5, field = (reg - 70) % 5;
    if (k >= cfg_.comparators) return;
    Group& g = groups_[k];
    switch (field) {
        case 0:
            g.d = v;
            break;
        case 1:
            g.dm = v;
            break;
        case 2:
            g.a = v;
            break;
        case 3:
            g.am = v;
            break;
        default:
            g.c = v & ~0x08u;  // bit 3 is the hit, set by the comparator only
            break;
    }
}

void R8051Tap::clear_hits()
{
    trap_ = false;
    for (Group& g : groups_) g.hit = false;
}

void R8051Tap::write_ctrl(uint32_t v)
{
    ctrl_ = v & 0x7FF;
    if (v & kCtrlReset) {  // reset pulse: the core restarts from 0, halted
        core_.reset();
        clear_hits();
        halted_ = true;
        return;
    }
    if (v & kCtrlExec) {  // 0x117: execute `ocdsinstr` once; 0x115: code-write set-up
        if (halted_ && (v & 0x17) == 0x17)
            (void)core_.execute((uint8_t)(instr_ >> 16), (uint8_t)(instr_ >> 8), (uint8_t)instr_);
        return;
    }
    if (v & kCtrlHaltReq) {
        if (!halted_ && no_halt) return;
        halted_ = true;
        if (v & kCtrlStep) {  // a step clears the latched hits, then executes one instruction
            clear_hits();
            step_one();
        }
        return;
    }
    if (v & kCtrlRun) {  // a latched hit keeps the core halted until a step
        bool hit = trap_;
        for (const Group& g : groups_) hit = hit || g.hit;
        if (!hit) halted_ = false;
    }
}

void R8051Tap::step_one()
{
    if (core_.code_at(core_.pc) == kTrapOpcode) {
        trap_ = true;
        return;
    }
    (void)core_.step();
    (void)movx_hit();
}

bool R8051Tap::code_hit()
{
    const uint32_t at = core_.code_index(core_.pc);
    bool hit = false;
    for (unsigned k = 0; k < cfg_.comparators; ++k) {
        Group& g = groups_[k];
        if ((g.c & 0x17) == 0x07 && at >= (g.a & 0x7FFFFF) && at <= (g.am & 0x7FFFFF))
            g.hit = hit = true;
    }
    return hit;
}

bool R8051Tap::movx_hit()
{
    const R8051Core::Movx& mv = core_.last_movx();
    if (!mv.happened) return false;
    bool hit = false;
    for (unsigned k = 0; k < cfg_.comparators; ++k) {
        Group& g = groups_[k];
        if ((g.c & 0x17) == 0x07 || (g.c & 0x10)) continue;  // code breakpoint; internal data
        if (((g.c & 0x04) != 0) != mv.code) continue;
        const bool kind = mv.write ? (g.c & 0x01) : (g.c & 0x02);
        if (kind && mv.index >= (g.a & 0x7FFFFF) && mv.index <= (g.am & 0x7FFFFF))
            g.hit = hit = true;
    }
    return hit;
}

void R8051Tap::advance(unsigned count)
{
    if (halted_) return;
    bool code_cmp = false, data_cmp = false;
    for (unsigned k = 0; k < cfg_.comparators; ++k) {
        const uint32_t c = groups_[k].c;
        if ((c & 0x17) == 0x07)
            code_cmp = true;
        else if ((c & 0x03) && !(c & 0x10))
            data_cmp = true;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (core_.code_at(core_.pc) == kTrapOpcode) {
            trap_ = halted_ = true;
            return;
        }
        if (code_cmp && code_hit()) {
            halted_ = true;
            return;
        }
        (void)core_.step();
        if (data_cmp && movx_hit()) {
            halted_ = true;
            return;
        }
    }
}

}  // namespace probesim
