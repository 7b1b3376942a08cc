// probesim: the DFT probe's command mailbox (see dft_mailbox.h and README.md).
#include "dft_mailbox.h"

#include "probe.h"

namespace probesim {

namespace {

constexpr unsigned kRegDftHigh = 139;  // high nibbles of the TAP count and index

struct Facts {
    unsigned count = 1, index = 0;
};

Facts facts(Probe& p)
{
    const unsigned r18 = p.peek_reg(kRegTapNum), r139 = p.peek_reg(kRegDftHigh);
    Facts f;
    f.count = ((r139 & 0xF0) + (r18 >> 4)) & 0xFF;
    f.index = ((r139 & 0x0F) << 4) + (r18 & 0x0F);
    if (f.count == 0) f.count = 1;
    return f;
}

// A length field of 8 bits holding the length less one: 0xFF is a scan of no bits.
unsigned len8(uint32_t field)
{
    field &= 0xFF;
    return field == 0xFF ? 0 : field + 1;
}

uint64_t word_pair(Probe& p, uint32_t addr)
{
    return (uint64_t)p.peek_word(addr) | (uint64_t)p.peek_word(addr + 4) << 32;
}

// The instruction path: the addressed TAP's bits, the configured number of ones for the others.
Bits ir_stream(Probe& p, const Facts& f, unsigned tap, unsigned bits, uint64_t value,
               unsigned* offset)
{
    Bits s;
    for (unsigned i = 0; i < f.count || i <= tap; ++i) {
        if (i == tap) {
            *offset = (unsigned)s.size();
            Bits v = to_bits(value, bits > 64 ? 64 : bits);
            s.insert(s.end(), v.begin(), v.end());
        } else {
            s.insert(s.end(), (size_t)p.peek_reg(ir_len_reg(i)) + 1, 1);
        }
    }
    return s;
}

// The data path: one bypass bit for every other TAP.
Bits dr_stream(const Facts& f, unsigned tap, const Bits& data)
{
    Bits s((size_t)tap, 1);
    s.insert(s.end(), data.begin(), data.end());
    for (unsigned i = tap + 1; i < f.count; ++i) s.push_back(1);
    return s;
}

// Captured bits as reply words, the last partial word's bits at its top.
std::vector<uint32_t> top_aligned(const Bits& out, unsigned first, unsigned bits, unsigned words)
{
    std::vector<uint32_t> w(words, 0);
    for (unsigned j = 0; j < bits && first + j < out.size(); ++j)
        if (out[first + j] && j / 32 < words) w[j / 32] |= 1u << (j % 32);
    if (bits % 32 != 0 && bits / 32 < words) w[bits / 32] <<= 32 - bits % 32;
    return w;
}

}  // namespace

void DftMailbox::written(Probe& p, uint32_t addr, uint32_t value)
{
    if (addr != kDftStatus || value != 0 || !(p.peek_reg(kRegMode) & kModeDft)) return;
    ++commands_;
    if (hang_from != 0 && commands_ >= hang_from) return;
    execute(p);
}

void DftMailbox::execute(Probe& p)
{
    if (p.trst_pulses() != seen_trst_) {
        seen_trst_ = p.trst_pulses();
        shifting_ = false;
    }
    Chain& chain = p.scan().chain;
    const uint32_t word = p.peek_word(kDftCmdWord);
    const unsigned code = word & 0xFF;
    const unsigned cfg = (word >> 8) & 0xFF;
    const Facts f = facts(p);
    Run run;
    run.word = word;
    std::vector<uint32_t> reply;
    const bool one_bit = code == 6 && cfg == 1;
    if (!one_bit) shifting_ = false;

    if (one_bit) {
        // A run of one-bit shifts walks the whole instruction path: the first enters
        // Shift-IR through Capture-IR, the later ones go on shifting, none updates.
        const Bits out =
            chain.shift_ir(Bits{(uint8_t)(p.peek_word(kDftCmdWord + 4) & 1)}, !shifting_, false);
        shifting_ = true;
        run.ir_bits = 1;
        reply.push_back(out.empty() ? 0 : (uint32_t)out[0] << 31);
    } else if (code == 5 || code == 6) {
        const unsigned tap = word >> 24, bits = len8(word >> 16);
        const uint64_t v = code == 6 ? word_pair(p, kDftCmdWord + 4) : 0;
        unsigned at = 0;
        const Bits s = ir_stream(p, f, tap, bits, v, &at);
        const Bits out = bits == 0 ? Bits{} : chain.shift_ir(s, true, code == 6);
        run.tap = tap;
        run.ir_bits = (unsigned)s.size();
        run.tdi = v;
        reply = top_aligned(out, at, bits, bits / 32 + 1);
    } else if (code == 7 || code == 8) {
        const unsigned bits = word >> 16;
        Bits data;
        for (unsigned j = 0; j < bits; ++j)
            data.push_back(code == 8 ? (p.peek_word(kDftCmdWord + 4 + 4 * (j / 32)) >> (j % 32)) & 1
                                     : 0);
        const Bits s = dr_stream(f, f.index, data);
        const Bits out = bits == 0 ? Bits{} : chain.shift_dr(s, true, true);
        run.tap = f.index;
        run.dr_bits = (unsigned)s.size();
        run.tdi = from_bits(data, 0, bits < 64 ? bits : 64);
        reply = top_aligned(out, f.index, bits, (bits + 31) / 32);
    } else if (code == 9 || code == 10) {
        const unsigned dr_bits = word >> 16, ir_bits = len8(word >> 8);
        const unsigned ir_words = ir_bits > 32 ? 2 : 1;
        const uint64_t ir =
            ir_words == 2 ? word_pair(p, kDftCmdWord + 4) : p.peek_word(kDftCmdWord + 4);
        unsigned at = 0;
        const Bits is = ir_stream(p, f, f.index, ir_bits, ir, &at);
        const Bits ir_out = ir_bits == 0 ? Bits{} : chain.shift_ir(is, true, true);
        const uint32_t data_at = kDftCmdWord + 4 + 4 * ir_words;
        Bits data;
        for (unsigned j = 0; j < dr_bits; ++j)
            data.push_back(code == 10 ? (p.peek_word(data_at + 4 * (j / 32)) >> (j % 32)) & 1 : 0);
        const Bits s = dr_stream(f, f.index, data);
        const Bits out = dr_bits == 0 ? Bits{} : chain.shift_dr(s, true, true);
        run.tap = f.index;
        run.ir_bits = (unsigned)is.size();
        run.dr_bits = (unsigned)s.size();
        run.tdi = ir;
        reply = top_aligned(out, f.index, dr_bits, (dr_bits + 31) / 32);
        // The extra reply word: the addressed TAP's captured instruction, from bit 0.
        reply.push_back((uint32_t)from_bits(ir_out, at, ir_bits < 32 ? ir_bits : 32));
    }
    trace_.push_back(run);
    for (size_t i = 0; i < reply.size(); ++i) p.poke_word(kDftReply + 4 * (uint32_t)i, reply[i]);
    p.poke_word(kDftStatus, kDftDone);
}

}  // namespace probesim
