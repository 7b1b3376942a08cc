// A scripted DAP engine for the A/R-profile list tests, on the scripted probe: at each start
// (rising bit 0 of register 22) it looks at the mode in register 54 and
//   3  one MEM-AP word: reads answer from the core's debug registers (DSCR with TXfull after a
//      set number of reads) and writes are recorded (DTRRX and DTRTX keep the last word);
//   4  one instruction, 5 one core register: recorded;
//   6  the list at 0xFF200200 (and the address table at 0xFF209000) recorded; DAP_LIST_EXEC
//      words run on a small system-register file (MRC/MCR p15, MRS/MSR), so that reads give
//      what was written, and every DTRTX transfer puts a word into the result window;
//   9  an AHB burst read from the test's RAM into the window.
// The status of each start is `status` (done by default); `never_done` leaves bit 0 clear.
#ifndef PROBE_FAKE_AR_ENGINE_H
#define PROBE_FAKE_AR_ENGINE_H

#include <cstdint>
#include <map>
#include <vector>

#include "fake_probe.h"

namespace fake {

struct ArEngine {
    Probe* p = nullptr;
    uint32_t base = 0x80010000;
    // Debug registers by address; DSCR reads count.
    std::map<uint32_t, uint32_t> dbg;
    uint32_t dscr = 0;
    int dscr_reads = 0;
    int txfull_from = 1;  // TXfull shows from this DSCR read on (0: never)
    std::map<uint32_t, uint32_t> ram;
    // System registers by their read opcode with Rt 0 (A32: MRC form; A64: MRS form).
    std::map<uint32_t, uint64_t> sys;
    // What the engine saw.
    std::vector<uint32_t> execs;                       // mode 4 data words
    std::vector<std::pair<uint32_t, uint32_t>> mode5;  // (request, data)
    std::vector<std::vector<uint32_t>> lists;          // mode 6 lists, end word included
    std::vector<std::vector<uint32_t>> tables;         // the address table words of each list
    std::vector<std::pair<uint32_t, uint32_t>> words;  // mode 3 writes (address, value)
    std::vector<std::pair<uint32_t, uint32_t>> ahb;    // mode 9 reads (TAR, count)
    unsigned char status = 1;
    bool never_done = false;
    bool a64 = false, t32 = false;
    uint32_t dtrrx = 0, dtrtx = 0;

    void attach(Probe& probe)
    {
        p = &probe;
        probe.on_start = [this](Probe&) { start(); };
    }
    uint32_t reg_word(unsigned first) const { return p->word(first); }

    static uint32_t key_a32(uint32_t op) { return (op | 0x00100000u) & ~0xF000u; }
    static uint32_t key_a64(uint32_t op) { return (op | 0x00200000u) & ~0x1Fu; }

    void start()
    {
        const unsigned mode = p->regs[54];
        if (mode == 3) word_access();
        if (mode == 4) execs.push_back(reg_word(24));
        if (mode == 5) mode5.push_back({p->regs[56], reg_word(24)});
        if (mode == 6) list();
        if (mode == 9) burst();
        p->regs[48] = never_done ? (unsigned char)(status & ~1u) : status;
    }
    void word_access()
    {
        const uint32_t a = reg_word(84);
        if (p->regs[56] & 1) {
            uint32_t v = dbg[a];
            if (a == base + 0x88) {
                ++dscr_reads;
                v = dscr;
                if (txfull_from != 0 && dscr_reads >= txfull_from) v |= 1u << 29;
            }
            if (a == base + 0x8C) v = dtrtx;
            p->set_word(36, v);
        } else {
            const uint32_t v = reg_word(24);
            words.push_back({a, v});
            dbg[a] = v;
            if (a == base + 0x80) dtrrx = v;
            if (a == base + 0x8C) dtrtx = v;
        }
    }
    void burst()
    {
        const uint32_t tar = reg_word(84), n = reg_word(90), off = reg_word(96);
        ahb.push_back({tar, n});
        for (uint32_t i = 0; i < n; ++i) p->mem[0xFF20A000u + off + 4 * i] = ram[tar + 4 * i];
    }
    uint32_t a32_form(uint32_t w) const { return t32 ? (w << 16 | w >> 16) : w; }
    void list()
    {
        std::vector<uint32_t> l;
        unsigned addrs = 0;
        for (uint32_t i = 0; i < 9088; ++i) {
            const uint32_t cw = p->mem[0xFF200200u + 4 * i];
            l.push_back(cw);
            if (cw == 0) break;
            if ((cw & 0xFF) == 16) ++addrs;
            if ((cw & 0xFF) == 23) {
                for (uint32_t k = 0; k < (cw >> 16); ++k)
                    l.push_back(p->mem[0xFF200200u + 4 * (i + 1 + k)]);
                i += cw >> 16;
            }
        }
        lists.push_back(l);
        std::vector<uint32_t> t;
        for (unsigned k = 0; k < addrs * (a64 ? 2u : 1u); ++k)
            t.push_back(p->mem[0xFF209000u + 4 * k]);
        tables.push_back(t);
        run_exec(l);
    }
    // The EXEC words of a list on the register file: X0/R0..R15 as 64-bit values.
    void run_exec(const std::vector<uint32_t>& l)
    {
        uint64_t r[32] = {};
        unsigned out = 0;
        auto put = [&](uint32_t v) { p->mem[0xFF20A000u + 4 * out++] = v; };
        if (l.empty() || (l[0] & 0xFF) != 23) return;
        const unsigned n = l[0] >> 16;
        for (unsigned k = 1; k <= n && k < l.size(); ++k) {
            const uint32_t w = l[k];
            if (a64) {
                const unsigned rt = w & 0x1F;
                if ((w & ~0x1Fu) == 0xD5330400u)
                    r[rt] = (uint64_t)dtrtx << 32 | dtrrx;
                else if ((w & ~0x1Fu) == 0xD5130400u) {
                    put((uint32_t)(r[rt] >> 32));
                    put((uint32_t)r[rt]);
                } else if ((w & ~0x1Fu) == 0xD5130500u)
                    put((uint32_t)r[rt]);
                else if ((w & 0xFFF00000u) == 0xD5300000u)
                    r[rt] = sys[key_a64(w)];
                else if ((w & 0xFFF00000u) == 0xD5100000u)
                    sys[key_a64(w | 0x00200000u)] = r[rt];
                continue;
            }
            const uint32_t a = t32 ? (w << 16 | w >> 16) : w;
            const unsigned rt = (a >> 12) & 0xF;
            if ((a & 0xFFFF0FFFu) == 0xEE100E15u)
                r[rt] = dtrrx;
            else if ((a & 0xFFFF0FFFu) == 0xEE000E15u)
                put((uint32_t)r[rt]);
            else if ((a & 0xFF100010u) == 0xEE100010u)
                r[rt] = sys[key_a32(a)];
            else if ((a & 0xFF100010u) == 0xEE000010u)
                sys[key_a32(a)] = r[rt];
        }
    }
};

}  // namespace fake

#endif
