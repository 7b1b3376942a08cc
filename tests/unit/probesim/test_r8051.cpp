// probesim's 8051 target on its own: the OCDS unit reached through the probe's scan engine in
// its 8051 mode on generations 31, 32 and 33, the sequencer's lists, the memory-access engine
// with banking and program-memory write, the comparators and the trap, the knobs, and the
// Intel HEX reader. The core's instruction set is held to s51 by test_r8051_lockstep.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "probe.h"
#include "r8051_engine.h"
#include "r8051_tap.h"

using namespace probesim;

namespace {

// Word forms of the sequencer's lists.
constexpr uint32_t kReadCtrl = 0x04000081, kReadAcc = 0x02000083, kReadPc = 0x06000085;
constexpr uint32_t kMacOff = 0x02000088;
uint32_t instr_word(uint8_t op, uint8_t a = 0, uint8_t b = 0)
{
    return (uint32_t)op << 24 | (uint32_t)a << 16 | (uint32_t)b << 8 | 0x86;
}
uint32_t exec_word(uint32_t clk = 0)
{
    return 0x84000080u + ((clk | 0x117u) << 8);
}
uint32_t lead_word(uint32_t clk = 0)
{
    return 0xD4000080u + ((clk | 0x14u) << 8);
}
uint32_t end_word(uint32_t s = 0)
{
    return 0x05000080u + ((s | 0x14u) << 8);
}

// A probe with one 8051 TAP, in the 8051 mode, driven as the 8051 back-end drives it: the
// register-access instruction, then the continuous two-part scan, with the command bytes of
// the generation (31 and below: older; 32 and above: newer).
struct Ocds {
    Probe p;
    unsigned gen;
    uint32_t clk = 0;

    explicit Ocds(unsigned g, const std::string& keys = "") : p(g), gen(g)
    {
        std::string err;
        EXPECT_TRUE(p.set_chain("r8051", &err)) << err;
        EXPECT_TRUE(p.set_r8051_targets({"0:r8051" + keys}, &err)) << err;
        p.write_reg(101, 0x40);  // the 8051 mode
        p.write_reg(18, 0x10);   // one TAP, index 0
        p.write_reg(29, 3);      // its IR: 4 bits
        p.write_reg(28, 32);
    }
    R8051Tap& tap() { return *dynamic_cast<R8051Tap*>(&p.scan().chain.tap(0)); }
    R8051Core& core() { return tap().core(); }
    bool newer() const { return gen >= 32; }

    bool wait()
    {
        for (int i = 0; i < 100; ++i)
            if (p.read_reg(48) & 1) return true;
        return false;
    }
    uint32_t captured(unsigned n)
    {
        uint32_t raw = 0;
        for (unsigned i = 0; i < 4; ++i) raw |= (uint32_t)p.read_reg(36 + i) << (8 * i);
        return n >= 32 ? raw : raw >> (32 - n);
    }
    void ir(unsigned code)
    {
        p.write_reg(23, code | (newer() ? 0x60 : 0x40));
        p.write_reg(22, 1);
        EXPECT_TRUE(wait());
        if (newer()) p.write_reg(22, 3);
        p.write_reg(22, 0);
    }
    uint32_t dr_read(unsigned code, unsigned n)
    {
        if (!newer()) p.write_reg(28, n);
        p.write_reg(23, code | 0x80);
        p.write_reg(22, 1);
        EXPECT_TRUE(wait());
        p.write_reg(22, 0);
        return captured(n);
    }
    void dr_write(unsigned code, uint32_t v, unsigned n)
    {
        if (!newer()) p.write_reg(28, n);
        p.write_reg(23, code | (newer() ? 0xE0 : 0xC0));
        p.write_reg(24, (uint8_t)v);
        p.write_reg(25, (uint8_t)(v >> 8));
        p.write_reg(22, 1);
        EXPECT_TRUE(wait());
        if (newer()) p.write_reg(22, 3);
        p.write_reg(22, 0);
    }
    uint32_t access(unsigned reg, uint32_t value, unsigned n, bool read)
    {
        ir(R8051Tap::kOcdsIr);
        const uint32_t w = value * 256 + reg * 2 + (read ? 1 : 0);
        p.write_reg(28, n);
        p.write_reg(23, newer() && !read ? 0xC0 : 0x80);
        p.write_reg(22, 0x50);
        p.write_reg(24, (uint8_t)w);
        p.write_reg(25, (uint8_t)(w >> 8));
        if (n > 8) p.write_reg(26, (uint8_t)(w >> 16));
        if (n > 16) p.write_reg(27, (uint8_t)(w >> 24));
        p.write_reg(22, 0x51);
        EXPECT_TRUE(wait());
        if (newer()) {
            p.write_reg(22, 3);
            p.write_reg(22, 0);
            p.write_reg(54, 0);
        } else {
            p.write_reg(22, 0);
        }
        return captured(n);
    }
    uint32_t rd(unsigned reg, unsigned n = 0)
    {
        return access(reg, 0, n ? n : ocds_len(reg), true);
    }
    uint32_t wr(unsigned reg, uint32_t v) { return access(reg, v, ocds_len(reg), false); }
    bool halted(uint32_t v) const { return (v & (clk | 0x18)) == 0x18; }
    bool stop()
    {
        uint32_t v = rd(kOcdsCtrl);
        if (halted(v)) return true;
        int writes = 0;
        do v = wr(kOcdsCtrl, 0x14);
        while ((v & 0x18) != 0x18 && ++writes < 3);
        return (v & 0x18) == 0x18;
    }
    void inject(uint8_t op, uint8_t a = 0, uint8_t b = 0, uint32_t extra = 0)
    {
        wr(kOcdsInstr, (uint32_t)op << 16 | (uint32_t)a << 8 | b);
        if (stop()) wr(kOcdsCtrl, clk | extra | 0x117);
        wr(kOcdsCtrl, clk | extra | 0x14);
    }
    // Runs a list from probe memory as the back-end does, results at `res`.
    uint8_t run_list(uint16_t at, uint16_t res, const std::vector<uint32_t>& words)
    {
        p.write_reg(8, (uint8_t)at);
        p.write_reg(9, (uint8_t)(at >> 8));
        p.write_reg(4, (uint8_t)res);
        p.write_reg(5, (uint8_t)(res >> 8));
        for (size_t i = 0; i < words.size(); ++i) p.write_word(at + 4 * (uint32_t)i, words[i]);
        p.write_reg(16, 0x40);
        if (gen > 32) p.write_reg(1, 1);
        uint8_t st = 0;
        for (int i = 0; i < 100 && !(st & 0x81); ++i) st = p.read_reg(12);
        if (gen > 32) p.write_reg(1, 0);
        p.write_reg(16, 0);
        return st;
    }
    void load(uint16_t at, const std::vector<uint8_t>& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            core().code[core().code_index((uint16_t)(at + i))] = bytes[i];
    }
};

class OcdsGen : public ::testing::TestWithParam<unsigned> {};

// ---- the OCDS unit through the scan engine --------------------------------------------------

TEST_P(OcdsGen, AccessesThroughTheScanEngine)
{
    Ocds o(GetParam(), ",idcode=0x1234ABCD");
    // Identification word: IR 1, then a 32-bit read.
    o.ir(R8051Tap::kIdcodeIr);
    EXPECT_EQ(o.dr_read(R8051Tap::kIdcodeIr, 32), 0x1234ABCDu);
    // The core comes up halted at 0; a run makes it run, a halt stops it (three writes at most).
    o.load(0, {0x04, 0x80, 0xFD});  // inc a; sjmp -3
    o.wr(kOcdsCtrl, 0x10);
    EXPECT_FALSE(o.halted(o.rd(kOcdsCtrl)));
    EXPECT_TRUE(o.stop());
    EXPECT_TRUE(o.halted(o.rd(kOcdsCtrl)));
    // Injected instructions on the halted core; the accumulator through ocdsacc.
    o.inject(0x74, 0x5A);  // MOV A,#0x5A
    EXPECT_EQ(o.rd(kOcdsAcc), 0x5Au);
    o.inject(0x75, 0xF0, 0x33);  // MOV B,#0x33
    o.inject(0xE5, 0xF0);        // MOV A,B
    EXPECT_EQ(o.rd(kOcdsAcc), 0x33u);
    // The PC: written and read back, and set by an injected LJMP.
    o.wr(kOcdsPc, 0x1234);
    EXPECT_EQ(o.rd(kOcdsPc), 0x1234u);
    o.inject(0x02, 0x00, 0x00);  // LJMP 0
    EXPECT_EQ(o.rd(kOcdsPc), 0u);
    // One step: bit 1 reads 0 once it is done, the PC moved by one instruction.
    o.wr(kOcdsCtrl, 0x16);
    EXPECT_EQ(o.rd(kOcdsCtrl, 2) & 2u, 0u);
    EXPECT_EQ(o.rd(kOcdsPc), 1u);
    EXPECT_EQ(o.rd(kOcdsAcc), 0x34u);
    // A 4-bit read takes the top of the read register; a write returns the value it held.
    o.wr(kOcdsTrc, 0xA);
    EXPECT_EQ(o.wr(kOcdsTrc, 0x5), 0xAu);
    EXPECT_EQ(o.rd(kOcdsTrc), 0x5u);
    // Memory-access register (IR 10): bytes at DPTR in the mode of ocdsmac.
    o.inject(0x90, 0x20, 0x00);  // MOV DPTR,#0x2000
    o.wr(kOcdsMac, 3);
    o.ir(R8051Tap::kMemAccIr);
    o.dr_write(R8051Tap::kMemAccIr, 0xC3, 8);
    o.dr_write(R8051Tap::kMemAccIr, 0x3C, 8);
    EXPECT_EQ(o.core().xdata[0x2000], 0xC3);
    EXPECT_EQ(o.core().xdata[0x2001], 0x3C);
    o.inject(0x90, 0x20, 0x00);
    o.wr(kOcdsMac, 5);
    o.ir(R8051Tap::kMemAccIr);
    EXPECT_EQ(o.dr_read(R8051Tap::kMemAccIr, 8), 0xC3u);
    EXPECT_EQ(o.dr_read(R8051Tap::kMemAccIr, 8), 0x3Cu);
    o.wr(kOcdsMac, 0);
}

TEST_P(OcdsGen, ClockBitAndReset)
{
    Ocds o(GetParam());
    o.clk = 0x40;
    o.wr(kOcdsCtrl, 0x40 | 0x14);  // halted, but bit 6 reads set: not halted for the driver
    EXPECT_FALSE(o.halted(o.rd(kOcdsCtrl)));
    EXPECT_TRUE(o.stop());  // 0x14 clears bit 6
    EXPECT_TRUE(o.halted(o.rd(kOcdsCtrl)));
    o.inject(0x74, 0x77, 0, 0x40);
    o.wr(kOcdsPc, 0x300);
    o.wr(kOcdsCtrl, 0x40 | 0x34);  // reset pulse
    o.wr(kOcdsCtrl, 0x40 | 0x14);
    EXPECT_EQ(o.rd(kOcdsPc), 0u);
    EXPECT_EQ(o.rd(kOcdsAcc), 0u);
}

TEST_P(OcdsGen, NoHaltKnob)
{
    Ocds o(GetParam());
    o.p.knobs.no_halt = true;
    o.p.set_r8051_targets({}, nullptr);  // applies the knobs
    o.load(0, {0x80, 0xFE});
    o.wr(kOcdsCtrl, 0x10);
    EXPECT_FALSE(o.stop());
}

INSTANTIATE_TEST_SUITE_P(Generations, OcdsGen, ::testing::Values(31u, 32u, 33u));

// ---- the sequencer -----------------------------------------------------------------------------

TEST(R8051Sequencer, RegisterReadListLeftAligned)
{
    for (unsigned gen : {31u, 32u, 33u}) {
        Ocds o(gen);
        R8051Core& c = o.core();
        c.pc = 0x8123;
        c.write_direct(kSfrAcc, 0xA1);
        c.write_direct(kSfrPsw, 0x08);  // register bank 1
        c.write_direct(kSfrB, 0xB2);
        c.set_dptr(0xD3D4);
        for (unsigned n = 0; n < 8; ++n) c.iram[8 + n] = (uint8_t)(0x70 + n);
        c.write_direct(kSfrSp, 0x55);
        c.write_direct(kSfrCodeBank, 2);
        c.write_direct(kSfrXdataBank, 3);
        // The back-end's register read: 50 words.
        std::vector<uint32_t> l = {lead_word(), kReadPc, kReadCtrl, kReadAcc};
        for (uint8_t d : {0xD0, 0xF0, 0x83, 0x82})
            l.insert(l.end(), {instr_word(0xE5, d), exec_word(), kReadAcc});
        for (uint8_t r = 0; r < 8; ++r)
            l.insert(l.end(), {instr_word((uint8_t)(0xE8 + r)), exec_word(), kReadAcc});
        for (uint8_t d : {0x81, 0x94, 0x95})
            l.insert(l.end(), {instr_word(0xE5, d), exec_word(), kReadAcc});
        l.push_back(end_word());
        ASSERT_EQ(l.size(), 50u);
        EXPECT_EQ(o.run_list(0x2680, 0x4680, l) & 0x83, 0x01) << gen;
        std::vector<uint32_t> r;
        for (unsigned i = 0; i < 18; ++i) r.push_back(o.p.read_word(0x4680 + 4 * i));
        EXPECT_EQ(r[0], 0x81230000u);
        EXPECT_EQ(r[1] >> 21, 0x1Cu);  // halted, the lead word's 0x14
        EXPECT_EQ(r[1] & 0x1FFFFF, 0u);
        EXPECT_EQ(r[2], 0xA1000000u);
        EXPECT_EQ(r[3] >> 24, 0x08u);  // PSW read while A still held its own value
        EXPECT_EQ(r[4], 0xB2000000u);
        EXPECT_EQ(r[5] >> 24, 0xD3u);
        EXPECT_EQ(r[6] >> 24, 0xD4u);
        for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(r[7 + n], (0x70u + n) << 24);
        EXPECT_EQ(r[15] >> 24, 0x55u);
        EXPECT_EQ(r[16] >> 24, 2u);
        EXPECT_EQ(r[17] >> 24, 3u);
        EXPECT_EQ(o.p.read_word(0x4680 + 4 * 18), 0u);  // nothing stored past the reads
    }
}

TEST(R8051Sequencer, InstructionWordWithBitZeroDoesNotEndTheList)
{
    Ocds o(32);
    // MOV direct,#data (0x75) and MOV R1,#data (0x79) have bit 0 of the top byte set.
    const std::vector<uint32_t> l = {
        lead_word(), instr_word(0x75, 0x30, 0x99), exec_word(), instr_word(0x79, 0x42),
        exec_word(), instr_word(0xE5, 0x30),       exec_word(), kReadAcc,
        end_word(),  instr_word(0x74, 0xEE),       exec_word()};
    EXPECT_EQ(o.run_list(0x0000, 0x8000, l) & 0x83, 0x01);
    EXPECT_EQ(o.p.read_word(0x8000), 0x99000000u);
    EXPECT_EQ(o.core().r(1), 0x42);
    EXPECT_NE(o.core().a(), 0xEE);  // the words after the end word are not run
}

TEST(R8051Sequencer, AbortHangAndPastProbeMemory)
{
    {
        Ocds o(33);
        o.p.knobs.r8051.seq_abort = true;
        o.p.write_reg(101, 0x40);
        EXPECT_EQ(o.run_list(0, 0x8000, {lead_word(), kReadAcc, end_word()}) & 0x81, 0x80);
    }
    {
        Ocds o(33);
        o.p.knobs.r8051.seq_hang = true;
        o.p.write_reg(101, 0x40);
        EXPECT_EQ(o.run_list(0, 0x8000, {lead_word(), kReadAcc, end_word()}) & 0x81, 0);
    }
    {
        // A list without its end word at the top of probe memory stops with the error bit and
        // reads nothing beyond 0xFFFF.
        Ocds o(32);
        EXPECT_EQ(o.run_list(0xFFF8, 0x8000, {kReadAcc, kReadAcc}) & 0x83, 0x82);
        EXPECT_EQ(o.p.read_word(0x8000), 0u);
        EXPECT_EQ(o.p.read_word(0x8004), 0u);
    }
}

// ---- the memory-access engine ------------------------------------------------------------------

// A 4 KB block between probe memory and the core, as the newer probes move it: DPTR set by an
// injected MOV, `ocdsmac`, then the count, the probe address and the engine command.
uint8_t block(Ocds& o, bool write, bool code, uint16_t off, uint32_t count, uint32_t probe_addr = 0)
{
    o.inject(0x90, (uint8_t)(off >> 8), (uint8_t)off);
    o.wr(kOcdsMac, (write ? 2u : 4u) + (code ? 0u : 1u));
    if (!write) o.p.write_reg(1, 0);
    const uint8_t regs[] = {2, 3, 32, 33, 8, 9, 10, 11};
    const uint32_t vals[] = {count,      count >> 8,      count >> 16,      count >> 24,
                             probe_addr, probe_addr >> 8, probe_addr >> 16, probe_addr >> 24};
    for (unsigned i = 0; i < 8; ++i) o.p.write_reg(regs[i], (uint8_t)vals[i]);
    if (write) o.p.write_reg(1, 4);
    o.p.write_reg(1, write ? (o.gen <= 31 ? 6 : 5) : (o.gen <= 31 ? 2 : 1));
    uint8_t st = 0;
    for (int i = 0; i < 100 && !(st & 1); ++i) st = o.p.read_reg(12);
    o.p.write_reg(16, 0);
    o.p.write_reg(1, 0);
    o.wr(kOcdsMac, 0);
    return st;
}

TEST(R8051Memory, BlocksIntoCodeAndXdataBanked)
{
    for (unsigned gen : {31u, 32u, 33u}) {
        Ocds o(gen, ",banks=3");
        std::vector<uint8_t> data(4096);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 13 + gen);
        o.p.write_block(0, data.data(), data.size());
        // Common area, then bank 2 of code and bank 3 of xdata at 0x8000.
        EXPECT_EQ(block(o, true, true, 0x1000, 4096), 0x01);
        o.inject(0x75, 0x94, 2);
        EXPECT_EQ(block(o, true, true, 0x8000, 4096), 0x01);
        o.inject(0x75, 0x95, 3);
        EXPECT_EQ(block(o, true, false, 0x8000, 4096), 0x01);
        R8051Core& c = o.core();
        for (size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(c.code[0x1000 + i], data[i]) << i;
            ASSERT_EQ(c.code[2 * 0x8000 + i], data[i]) << i;
            ASSERT_EQ(c.xdata[3 * 0x8000 + i], data[i]) << i;
        }
        EXPECT_EQ(c.code[0x8000], 0);  // bank 1 untouched
        EXPECT_EQ(c.dptr(), 0x9000);   // DPTR went along
        // And back: bank 3 of xdata read into probe memory at 0xFF20A000.
        EXPECT_EQ(block(o, false, false, 0x8000, 4096, 0xFF20A000), 0x01);
        std::vector<uint8_t> back(4096);
        o.p.read_block(0xFF20A000, back.data(), back.size());
        EXPECT_EQ(back, data);
        // A direction that does not match ocdsmac ends with the error bit.
        o.inject(0x90, 0, 0);
        o.wr(kOcdsMac, 4);
        o.p.write_reg(1, 5);
        EXPECT_EQ(o.p.read_reg(12) & 3, 3);
        o.p.write_reg(1, 0);
        o.wr(kOcdsMac, 0);
    }
}

TEST(R8051Memory, TransferPastProbeMemoryStops)
{
    Ocds o(32);
    EXPECT_EQ(block(o, false, false, 0, 0x20, 0xFFF0) & 3, 3);
    EXPECT_EQ(o.p.read_word(0xFFFC), 0u);
}

TEST(R8051Memory, MemErrorKnob)
{
    Ocds o(32);
    o.p.knobs.r8051.mem_error = kR8051Error;
    o.p.set_r8051_targets({}, nullptr);
    EXPECT_EQ(block(o, true, false, 0, 16) & 3, 3);
}

// PCON bit 4 makes MOVX reach program memory only when the core implements the write; the
// detection list reads it back.
TEST(R8051Memory, ProgramMemoryWrite)
{
    for (unsigned pmw : {1u, 0u}) {
        Ocds o(32, ",pmw=" + std::to_string(pmw));
        const std::vector<uint32_t> l = {kReadCtrl,
                                         kReadAcc,
                                         instr_word(0xE5, 0x87),
                                         exec_word(),
                                         kReadAcc,
                                         instr_word(0x75, 0x87, 0x10),
                                         exec_word(),
                                         instr_word(0xE5, 0x87),
                                         exec_word(),
                                         kReadAcc,
                                         end_word()};
        ASSERT_EQ(l.size(), 11u);
        EXPECT_EQ(o.run_list(0, 0x400, l) & 0x83, 0x01);
        EXPECT_EQ((o.p.read_word(0x40C) >> 28) & 1, pmw);
        // MOVX @DPTR,A with PCON bit 4: program memory with pmw=1, xdata without.
        o.inject(0x90, 0x01, 0x00);
        o.inject(0x74, 0x6B);
        o.inject(0xF0);
        EXPECT_EQ(o.core().code[0x100], pmw ? 0x6B : 0x00);
        EXPECT_EQ(o.core().xdata[0x100], pmw ? 0x00 : 0x6B);
    }
}

// ---- comparators and the trap ------------------------------------------------------------------

TEST(R8051Breakpoints, ComparatorGroupsKeepTheirValues)
{
    Ocds o(32, ",comparators=4");
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned reg = 70 + 5 * k;
        const uint32_t r = 0x5A + k;
        o.wr(reg, r);
        EXPECT_EQ(o.rd(reg) == r, k < 4) << "group " << k + 1;
    }
    // The walk past group 8 meets numbers that name no register: they keep nothing either.
    o.access(120, 0, 8, false);
    EXPECT_EQ(o.rd(120, 8), 0xFFu);
}

TEST(R8051Breakpoints, CodeComparatorHaltsAndStaysVisible)
{
    Ocds o(33);
    std::vector<uint8_t> prog(0x20, 0x00);  // NOPs, then sjmp 0
    prog.push_back(0x80);
    prog.push_back((uint8_t)-0x22);
    o.load(0, prog);
    o.wr(72, 0x0010);
    o.wr(73, 0x0010);
    o.wr(74, 7);
    o.wr(kOcdsCtrl, 0x10);
    uint32_t ctrl = o.rd(kOcdsCtrl);
    EXPECT_EQ(ctrl & 0x18, 0x18u);
    EXPECT_EQ(o.rd(74, 4) & 8, 8u);
    EXPECT_EQ(o.rd(kOcdsPc), 0x10u);
    // The watcher's next round: a run write, the hit is still there.
    o.wr(kOcdsCtrl, 0x10);
    EXPECT_EQ(o.rd(kOcdsCtrl) & 0x18, 0x18u);
    EXPECT_EQ(o.rd(74, 4) & 8, 8u);
    // Halt, step: the hit clears and the core runs on to the comparator again.
    o.wr(kOcdsCtrl, 0x14);
    o.wr(kOcdsCtrl, 0x16);
    EXPECT_EQ(o.rd(kOcdsPc), 0x11u);
    EXPECT_EQ(o.rd(74, 4) & 8, 0u);
    o.wr(kOcdsCtrl, 0x10);
    EXPECT_EQ(o.rd(kOcdsCtrl) & 0x18, 0x18u);
    EXPECT_EQ(o.rd(kOcdsPc), 0x10u);
    EXPECT_EQ(o.rd(74, 4) & 8, 8u);
}

TEST(R8051Breakpoints, TrapHaltsWithBitTen)
{
    Ocds o(32, ",comparators=0");
    o.load(0, {0x04, 0x04, 0x04, kTrapOpcode, 0x04, 0x80, 0xFE});
    o.wr(kOcdsCtrl, 0x10);
    const uint32_t ctrl = o.rd(kOcdsCtrl);
    EXPECT_EQ(ctrl & 0x418, 0x418u);
    EXPECT_EQ(o.rd(kOcdsPc), 3u);
    EXPECT_EQ(o.rd(kOcdsAcc), 3u);
    o.wr(kOcdsCtrl, 0x10);  // stays visible through a run write
    EXPECT_EQ(o.rd(kOcdsCtrl) & 0x418, 0x418u);
    // The byte restored, a halt and a step go past it.
    o.core().code[3] = 0x04;
    o.wr(kOcdsCtrl, 0x14);
    o.wr(kOcdsCtrl, 0x16);
    EXPECT_EQ(o.rd(kOcdsCtrl) & 0x400, 0u);
    EXPECT_EQ(o.rd(kOcdsPc), 4u);
}

TEST(R8051Breakpoints, AccessComparatorOnMovx)
{
    Ocds o(32);
    // mov dptr,#0x1234; movx a,@dptr; movx @dptr,a; sjmp .
    o.load(0, {0x90, 0x12, 0x34, 0xE0, 0xF0, 0x80, 0xFE});
    o.wr(72, 0x1234);
    o.wr(73, 0x1235);
    o.wr(74, 1);  // xdata writes
    o.wr(kOcdsCtrl, 0x10);
    EXPECT_EQ(o.rd(kOcdsCtrl) & 0x18, 0x18u);
    EXPECT_EQ(o.rd(kOcdsPc), 5u);  // stopped after the write, not the read
    EXPECT_EQ(o.rd(74, 4) & 8, 8u);
}

// ---- Intel HEX
// -----------------------------------------------------------------------------------

TEST(R8051Hex, LoadsAndRefusesBadRecords)
{
    R8051Core c;
    std::string err;
    EXPECT_TRUE(c.load_hex_text(":03001000020030BB\n:00000001FF\n", &err)) << err;
    EXPECT_EQ(c.code[0x10], 0x02);
    EXPECT_EQ(c.code[0x12], 0x30);
    const struct {
        const char* text;
        const char* err;
    } bad[] = {
        {":03001000020030BB\n:03002000020030FF\n", "2: bad checksum"},
        {":02FFFF000102FD\n", "1: a record past 64 KB"},
        {":020000040001F9\n", "1: a record past 64 KB (extended address) is not taken"},
        {"\n\n:03001\n", "3: not a HEX record"},
        {":0400100002003069\n", "1: the byte count does not match the record"},
    };
    for (const auto& b : bad) {
        R8051Core d;
        EXPECT_FALSE(d.load_hex_text(b.text, &err)) << b.text;
        EXPECT_EQ(err, b.err) << b.text;
    }
}

}  // namespace

namespace {

TEST(R8051Knobs, CommandLineForms)
{
    Knobs k;
    std::string err;
    EXPECT_TRUE(set_knob(k, "seq-abort", &err)) << err;
    EXPECT_TRUE(set_knob(k, "seq-hang", &err)) << err;
    EXPECT_TRUE(set_knob(k, "mem-error", &err)) << err;
    EXPECT_TRUE(k.r8051.seq_abort && k.r8051.seq_hang);
    EXPECT_EQ(k.r8051.mem_error, kR8051Error);
    EXPECT_TRUE(set_knob(k, "mem-error=0x10", &err)) << err;
    EXPECT_EQ(k.r8051.mem_error, kR8051Stale);
    EXPECT_FALSE(set_knob(k, "mem-error=x", &err));
    // A stale bit with done: the transfer still completes.
    Ocds o(32);
    o.p.knobs = k;
    o.p.knobs.r8051.seq_abort = o.p.knobs.r8051.seq_hang = false;
    o.p.set_r8051_targets({}, nullptr);
    o.p.write_block(0, reinterpret_cast<const uint8_t*>("\x11\x22"), 2);
    EXPECT_EQ(block(o, true, false, 0x40, 2), 0x11);
    EXPECT_EQ(o.core().xdata[0x41], 0x22);
}

}  // namespace
