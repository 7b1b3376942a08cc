// probesim's scan engine and TAP chain on their own, held to the rules of probesim/README.md
// ("Scan engine and TAP chain"): the engine is driven register by register as the probe's
// register file would drive it, without the driver; then the engine inside the probe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jtag.h"
#include "probe.h"

using namespace probesim;

namespace {

struct Regs : ScanRegs {
    uint8_t r[256] = {};
    uint8_t get(unsigned reg) const override { return r[reg & 0xFF]; }
    void set(unsigned reg, uint8_t v) override { r[reg & 0xFF] = v; }
};

// An engine with its registers, driven the way the probe's register writes drive it.
struct Rig {
    Regs regs;
    ScanEngine eng;

    Rig(unsigned gen, const std::string& chain) : eng(gen)
    {
        std::string err;
        EXPECT_TRUE(eng.chain.parse(chain, &err)) << err;
        eng.power_up(regs);
        regs.r[kRegTapNum] = 0x10;
    }
    void wr(unsigned reg, uint8_t v)
    {
        uint8_t old = regs.r[reg];
        regs.r[reg] = v;
        eng.written(regs, reg, old, v);
    }
    uint8_t status() const { return eng.status(regs.r[kRegStatus]); }
    void wr32(unsigned first, uint32_t v)
    {
        for (unsigned i = 0; i < 4; ++i) wr(first + i, (uint8_t)(v >> (8 * i)));
    }
    uint32_t word() const
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)regs.r[36 + i] << (8 * i);
        return v;
    }
    uint32_t low_word() const  // 44 bits 7..0, 43, 42, 41 bits 31..24
    {
        return (uint32_t)regs.r[44] | (uint32_t)regs.r[43] << 8 | (uint32_t)regs.r[42] << 16 |
               (uint32_t)regs.r[41] << 24;
    }
    // One scan: command byte, data, start, (done), read, stop. Returns the read register.
    uint32_t scan(uint8_t cmd, uint32_t data = 0, uint32_t high = 0)
    {
        wr(23, cmd);
        wr32(24, data);
        wr32(64, high);
        wr(22, 1);
        EXPECT_TRUE(status() & kStDone) << "scan of command byte " << (int)cmd << " not done";
        uint32_t w = word();
        wr(22, 3);
        wr(22, 0);
        return w;
    }
    // Command bytes of the EJTAG scans: bit 5 carries up_or_not from generation 32 on and its
    // inverse below.
    uint8_t write_dr(unsigned code, bool up_or_not = true) const
    {
        return (uint8_t)(0xC0 | (up_or_not == (eng.gen() >= 32) ? 0x20 : 0) | code);
    }
    uint8_t write_ir(unsigned code, bool up_or_not = true) const
    {
        return (uint8_t)(0x40 | (up_or_not == (eng.gen() >= 32) ? 0x20 : 0) | code);
    }
    void trst() { eng.jtag_reset(); }
    void ir_lens(std::initializer_list<unsigned> lens)
    {
        unsigned i = 0;
        for (unsigned l : lens) regs.r[ir_len_reg(i++)] = (uint8_t)(l - 1);
    }
};

constexpr unsigned kGens[] = {0x0A, 0x16, 0x1B, 0x20, 0x30};

// ---- chain texts -----------------------------------------------------------------------------

TEST(Chain, ChainTextsAndTheirIrBits)
{
    struct Case {
        const char* spec;
        bool ok;
        size_t taps;
        unsigned ir;
    } cases[] = {
        {"mips", true, 1, 5},
        {"mips,bypass4,riscv", true, 3, 14},
        {"mips20", true, 1, 5},
        {"none", true, 0, 0},
        {"bypass32,bypass32", true, 2, 64},
        {"bypass32,bypass32,bypass1", false, 0, 0},  // 65 IR bits: refused
        {"mips,mips,mips,mips,mips,mips,mips,mips,mips,mips,mips,mips,mips", false, 0, 0},
        {"bypass0", false, 0, 0},
        {"bypass33", false, 0, 0},
        {"arm", false, 0, 0},
        {"mips,,riscv", false, 0, 0},
        {"mips,none", false, 0, 0},
    };
    for (const Case& c : cases) {
        Chain ch;
        std::string err;
        EXPECT_EQ(ch.parse(c.spec, &err), c.ok) << c.spec;
        if (!c.ok) {
            EXPECT_FALSE(err.empty()) << c.spec;
            continue;
        }
        EXPECT_EQ(ch.size(), c.taps) << c.spec;
        EXPECT_EQ(ch.ir_bits(), c.ir) << c.spec;
    }
}

// ---- rule 3: where the captured instruction bits stand, by generation ---------------------------

TEST(IrAlignment, CapturedInstructionByGeneration)
{
    for (unsigned gen : kGens) {
        SCOPED_TRACE("gen " + std::to_string(gen));
        // 5-bit IR: the capture 00001.
        Rig a(gen, "mips");
        uint32_t w5 = a.scan(0x01);
        EXPECT_EQ(w5, gen < 32 ? 0x1u : 0x1u << 27);
        EXPECT_EQ(a.low_word(), 0u);
        // A 1-bit IR configured on the same TAP: the first bit out is the capture's 1.
        Rig b(gen, "mips");
        b.ir_lens({1});
        uint32_t w1 = b.scan(0x40);
        EXPECT_EQ(w1, gen < 16 ? 0x1u : gen < 32 ? 0x10u : 0x80000000u);
    }
}

TEST(IrAlignment, LongerIrKeepsTheLastBitsInTheFiveBitWindow)
{
    // An 8-bit IR on a generation-0x1B probe: the window keeps the last 5 bits shifted out.
    Rig r(0x1B, "bypass8");
    r.ir_lens({8});
    EXPECT_EQ(r.scan(0x00), 0u);  // 00000001: the last 5 bits out are 0
    Rig g(0x30, "bypass8");
    g.ir_lens({8});
    EXPECT_EQ(g.scan(0x00), 0x1u << 24);  // all 8 bits at the top of 32
}

// ---- rule 2: when an IR-only scan captures ------------------------------------------------------

// The TAP count by IR scans: a read of IDCODE, then writes of 9 until 9 comes back.
int count_taps(Rig& r)
{
    uint32_t w = r.scan(0x01);
    unsigned shift = r.eng.gen() >= 32 ? 27 : 0;
    if (((w >> shift) & 0x1F) != 1) return -1;
    for (int n = 0; n < 128; ++n)
        if (((r.scan(r.write_ir(9, true)) >> shift) & 0x1F) == 9) return n;
    return 128;
}

TEST(IrCapture, ConsecutiveIrScansShiftThroughTheWholeChain)
{
    struct Case {
        const char* chain;
        int taps;
    } cases[] = {{"mips", 1}, {"mips,riscv", 2}, {"mips,mips,mips", 3}, {"none", 0}};
    for (unsigned gen : {0x16u, 0x1Bu, 0x30u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.chain) + " gen " + std::to_string(gen));
            Rig r(gen, c.chain);
            r.trst();
            ASSERT_EQ(count_taps(r), c.taps);
            for (size_t i = 0; i < r.eng.chain.size(); ++i)
                EXPECT_EQ(r.eng.chain.tap(i).instruction(), 9u) << "TAP " << i;
            // Then IDCODE once per TAP counted, up_or_not clear: every TAP holds IDCODE.
            for (int n = 0; n < c.taps; ++n) (void)r.scan(r.write_ir(1, false));
            for (size_t i = 0; i < r.eng.chain.size(); ++i)
                EXPECT_EQ(r.eng.chain.tap(i).instruction(), 1u) << "TAP " << i;
        }
}

TEST(IrCapture, BareWireReturnsWhatGoesIn)
{
    Rig r(0x16, "none");
    EXPECT_EQ(r.scan(0x01), 1u);           // the code shifted in comes straight out
    EXPECT_EQ(r.scan(r.write_ir(9)), 9u);  // a count of 0
}

TEST(IrCapture, FirstScanAfterTrstOrADrScanCapturesAgain)
{
    Rig r(0x1B, "mips");
    EXPECT_EQ(r.scan(r.write_ir(9)), 1u);  // power-up: captures
    EXPECT_EQ(r.scan(r.write_ir(9)), 9u);  // goes on from the last shift
    r.trst();
    EXPECT_EQ(r.scan(r.write_ir(7)), 1u);
    EXPECT_EQ(r.scan(r.write_ir(7)), 7u);
    (void)r.scan(0x81);  // a DR scan (IDCODE)
    EXPECT_EQ(r.scan(r.write_ir(3)), 1u);
    ASSERT_FALSE(r.eng.trace().empty());
    EXPECT_TRUE(r.eng.trace().back().captured);
}

// The one-bit IR discovery: a 5-bit marker pattern shifted through a 1-bit configured IR comes
// back after the chain's IR length.
int marker_steps(unsigned gen, const char* chain, unsigned pattern)
{
    Rig r(gen, chain);
    r.ir_lens({1});
    r.trst();
    uint64_t acc = 0;
    for (int i = 0; i < 1024; ++i) {
        unsigned bit = i < 3 ? (pattern >> (2 - i)) & 1 : 0;
        uint32_t w = r.scan(r.write_ir(bit, false));
        unsigned out = gen < 16 ? w & 1 : gen < 32 ? (w >> 4) & 1 : w >> 31;
        acc = (acc << 1) | out;
        if ((acc & 7) == pattern) return i;
    }
    return -1;
}

TEST(IrCapture, OneBitDiscoveryFindsTheChainsIrLength)
{
    struct Case {
        const char* chain;
        int ir;
    } cases[] = {{"mips", 5}, {"mips,bypass4", 9}, {"riscv,bypass8,mips", 18}};
    for (unsigned gen : kGens)
        for (const Case& c : cases)
            for (unsigned pattern : {5u, 6u}) {
                SCOPED_TRACE(std::string(c.chain) + " gen " + std::to_string(gen) + " pattern " +
                             std::to_string(pattern));
                EXPECT_EQ(marker_steps(gen, c.chain, pattern) - 2, c.ir);
            }
}

// ---- rule 1: every write updates, whatever bit 5 says; reads never update
// ------------------------

TEST(UpdateFlag, EveryWriteUpdatesWhateverBit5Says)
{
    for (unsigned gen : {0x0Fu, 0x1Bu, 0x30u}) {
        SCOPED_TRACE("gen " + std::to_string(gen));
        Rig r(gen, "mips");
        EjtagTap* t = r.eng.chain.ejtag();
        // The encodings of the EJTAG scans (up_or_not set / clear) and the raw commands.
        (void)r.scan(r.write_dr(9, true), 0x11223344);
        EXPECT_EQ(t->data(), 0x11223344u);
        (void)r.scan(r.write_dr(9, false), 0x55667788);
        EXPECT_EQ(t->data(), 0x55667788u);
        (void)r.scan(0xC9, 0xAAAA0001);
        EXPECT_EQ(t->data(), 0xAAAA0001u);
        (void)r.scan(0xE9, 0xBBBB0002);
        EXPECT_EQ(t->data(), 0xBBBB0002u);
    }
}

TEST(UpdateFlag, ReadScansOnlyCapture)
{
    for (unsigned gen : {0x1Bu, 0x30u})
        for (uint8_t cmd : {0x89, 0xA9}) {
            Rig r(gen, "mips");
            (void)r.scan(r.write_dr(9, true), 0xCAFEF00D);
            // Stale data in the write buffer must not reach the register.
            EXPECT_EQ(r.scan(cmd, 0x12345678), 0xCAFEF00Du);
            EXPECT_EQ(r.scan(cmd, 0x0), 0xCAFEF00Du);
            EXPECT_EQ(r.eng.chain.ejtag()->data(), 0xCAFEF00Du);
        }
}

TEST(UpdateFlag, IrOnlyWritesLoadTheInstructionReadsDoNot)
{
    for (unsigned gen : {0x1Bu, 0x30u})
        for (uint8_t b5 : {0x00, 0x20}) {
            SCOPED_TRACE("gen " + std::to_string(gen) + " bit 5 " + std::to_string(b5));
            Rig r(gen, "mips");
            (void)r.scan((uint8_t)(b5 | EjtagTap::kControl));  // IR-only read
            EXPECT_EQ(r.eng.chain.tap(0).instruction(), (uint32_t)EjtagTap::kIdcode);
            (void)r.scan((uint8_t)(0x40 | b5 | EjtagTap::kControl));
            EXPECT_EQ(r.eng.chain.tap(0).instruction(), (uint32_t)EjtagTap::kControl);
        }
}

// ---- data registers
// ------------------------------------------------------------------------------

TEST(DataScan, ThirtyTwoBitRegistersReadAsTheyAre)
{
    Rig r(0x30, "mips,riscv");
    r.regs.r[kRegTapNum] = 0x20;  // two TAPs, the EJTAG one (nearest TDO) addressed
    EXPECT_EQ(r.scan(0x81), 0x1E1B9A3Fu);
    EXPECT_EQ(r.scan(0x83), 0x40000000u);
    r.regs.r[kRegTapNum] = 0x21;
    EXPECT_EQ(r.scan(0x81), 0x20E10A6Du);
    EXPECT_EQ(r.scan(0x90), 0x00005071u);
    // A chain with a bypass TAP between: three TAPs, IR 5, 4, 5.
    Rig m(0x30, "mips,bypass4,riscv");
    m.ir_lens({5, 4, 5});
    m.regs.r[kRegTapNum] = 0x32;
    EXPECT_EQ(m.scan(0x81), 0x20E10A6Du);
    m.regs.r[kRegTapNum] = 0x30;
    EXPECT_EQ(m.scan(0x81), 0x1E1B9A3Fu);
}

TEST(DataScan, InstructionFromRegister20WhenWrittenSinceTheLastStart)
{
    Rig r(0x30, "mips");
    r.wr(20, EjtagTap::kImpCode);
    EXPECT_EQ(r.scan(0x80), 0x40000000u);  // 23 names instruction 0; 20 wins
    EXPECT_EQ(r.scan(0x81), 0x1E1B9A3Fu);  // not written again: 23's code
}

TEST(DataScan, RiscvDmi41BitsThroughTheLongReadRegister)
{
    Rig r(0x30, "riscv");
    RiscvDtmTap* t = r.eng.chain.riscv();
    r.wr(28, 41);
    auto dmi = [&](uint32_t addr, uint32_t data, unsigned op, bool write) {
        uint64_t v = ((uint64_t)addr << 34) | ((uint64_t)data << 2) | op;
        r.scan(write ? r.write_dr(0x11, true) : 0x91, (uint32_t)v, (uint32_t)(v >> 32));
        uint64_t raw = ((uint64_t)r.word() << 32) | r.low_word();
        return raw >> (64 - 41);
    };
    (void)dmi(0x10, 1, 2, true);           // dmactive
    (void)dmi(0x04, 0x12345678, 2, true);  // data0
    EXPECT_EQ(t->dm().data(0), 0x12345678u);
    (void)dmi(0x04, 0, 1, true);         // read request
    uint64_t got = dmi(0, 0, 0, false);  // capture: address, data, op 0
    EXPECT_EQ((got >> 2) & 0xFFFFFFFF, 0x12345678u);
    EXPECT_EQ(got & 3, 0u);
    EXPECT_EQ(got >> 34, 0x04u);
    EXPECT_EQ(t->dmi_ops(), 3u);
    // A reserved op sets the sticky failure; operations are ignored until dmireset.
    (void)dmi(0x05, 7, 3, true);
    (void)dmi(0x05, 7, 2, true);
    EXPECT_EQ(dmi(0, 0, 0, false) & 3, 2u);
    EXPECT_EQ(t->dm().data(1), 0u);
    r.wr(28, 32);
    EXPECT_EQ(r.scan(0x90) & 0xC00, 0x800u);  // dtmcs dmistat
    (void)r.scan(r.write_dr(0x10, true), 1u << 16);
    EXPECT_EQ(r.scan(0x90), 0x00005071u);
}

TEST(DataScan, ShortDrStandsAtTheTopOfTheWord)
{
    Rig r(0x30, "mips");
    r.wr(28, 8);
    EXPECT_EQ(r.scan(0x81), 0x3Fu << 24);  // the first 8 bits of the IDCODE
}

TEST(DataScan, DrOnlyContinuesAPausedRead)
{
    Rig r(0x30, "mips");
    (void)r.scan(r.write_dr(9, true), 0x89ABCDEF);
    // A 16-bit read of DATA (no update), then the other 16 bits as a DR-only continuation:
    // no new capture, so the bits still in the register come out (a new capture would give
    // 0xCDEF again).
    r.wr(28, 16);
    uint32_t first = r.scan(0x89, 0x00001111);
    EXPECT_EQ(first, 0xCDEFu << 16);
    r.wr(23, 0x89);
    r.wr32(24, 0x2222);
    r.wr(22, 0x11);
    ASSERT_TRUE(r.status() & kStDone);
    EXPECT_EQ(r.word(), 0x89ABu << 16);
    r.wr(22, 0);
    EXPECT_EQ(r.eng.chain.ejtag()->data(), 0x89ABCDEFu) << "a read changed the register";
}

// ---- rule 4: EJTAG ALL --------------------------------------------------------------------------

TEST(EjtagAll, ThreeSegmentsControlDataAddress)
{
    Rig r(0x30, "mips");
    EjtagTap* t = r.eng.chain.ejtag();
    // Write: Control, Data, Address as segments 1..3.
    r.wr(23, r.write_dr(11, true));
    r.wr32(24, EjtagTap::kProbEn | EjtagTap::kProbTrap);
    r.wr(22, 1);
    EXPECT_EQ(r.status() & (kStDone | kStSegment), kStSegment);
    r.wr32(24, 0xDA7A0001);
    r.wr(22, 3);
    EXPECT_EQ(r.status() & kStSegment, 0);
    r.wr(22, 1);
    EXPECT_EQ(r.status() & (kStDone | kStSegment), kStSegment);
    r.wr32(24, 0xADD00002);
    r.wr(22, 3);
    r.wr(22, 1);
    EXPECT_EQ(r.status() & kStDone, kStDone);
    r.wr(22, 3);
    r.wr(22, 0);
    EXPECT_EQ(t->data(), 0xDA7A0001u);
    EXPECT_EQ(t->address(), 0xADD00002u);
    EXPECT_EQ(t->control() & (EjtagTap::kProbEn | EjtagTap::kProbTrap),
              EjtagTap::kProbEn | EjtagTap::kProbTrap);
    // Read: the three words in the same order, nothing changed.
    std::vector<uint32_t> got;
    r.wr(23, 0x8B);
    r.wr(22, 1);
    got.push_back(r.word());
    r.wr(22, 3);
    r.wr(22, 1);
    got.push_back(r.word());
    r.wr(22, 3);
    r.wr(22, 1);
    EXPECT_TRUE(r.status() & kStDone);
    r.wr(22, 0);
    got.push_back(r.word());
    EXPECT_EQ(got, (std::vector<uint32_t>{t->control(), 0xDA7A0001u, 0xADD00002u}));
    EXPECT_EQ(t->data(), 0xDA7A0001u);
    int segments = 0;
    for (const auto& s : r.eng.trace()) segments += s.kind == ScanEngine::Scan::AllSegment;
    EXPECT_EQ(segments, 6);
}

TEST(EjtagAll, NotInRiscvOr8051Mode)
{
    Rig r(0x30, "mips");
    r.regs.r[kRegMode] = 0x80;
    r.wr(23, 0x8B);
    r.wr(22, 1);
    EXPECT_EQ(r.status() & (kStDone | kStSegment), kStDone);  // one plain 32-bit scan
}

// ---- rule 5 and the knobs
// ------------------------------------------------------------------------

TEST(Refused, MoreThan64ConfiguredIrBits)
{
    Rig r(0x30, "mips");
    r.regs.r[kRegTapNum] = 0x30;
    r.ir_lens({32, 32, 5});
    r.wr(23, 0x01);
    r.wr(22, 1);
    EXPECT_EQ(r.status() & 3, 3);
    EXPECT_EQ(r.word(), 0u);
    ASSERT_FALSE(r.eng.trace().empty());
    EXPECT_TRUE(r.eng.trace().back().refused);
    r.wr(22, 0);
    r.ir_lens({32, 27, 5});  // exactly 64: shifted
    (void)r.scan(0x01);
    EXPECT_FALSE(r.eng.trace().back().refused);
    EXPECT_EQ(r.eng.trace().back().ir_bits, 64u);
}

TEST(Knobs, HangBusyMasterErrorCorrupt)
{
    {
        Rig r(0x30, "mips");
        r.eng.knobs.hang = 2;
        (void)r.scan(0x81);
        r.wr(23, 0x81);
        r.wr(22, 1);
        EXPECT_EQ(r.status(), 0);  // never done
        r.wr(22, 0);
        r.wr(22, 1);
        EXPECT_EQ(r.status(), 0);
    }
    {
        Rig r(0x30, "mips");
        r.eng.knobs.busy = true;
        EXPECT_EQ(r.status() & kStDone, kStDone);
        r.wr(22, 0);
        EXPECT_EQ(r.status() & kStDone, kStDone);
    }
    for (unsigned v : {1u, 2u}) {
        Rig r(0x30, "mips");
        r.eng.knobs.master_error = v;
        r.wr(23, 0x80 | 28);
        r.wr(22, 1);
        EXPECT_EQ(r.status(), v == 1 ? 0x03 : 0x07);
        r.wr(22, 0);
        r.wr(23, 0x81);  // other instructions are not touched
        r.wr(22, 1);
        EXPECT_EQ(r.status(), kStDone);
    }
    {
        Rig r(0x30, "mips");
        r.eng.knobs.corrupt = 0x00000008;
        EXPECT_EQ(r.scan(0x81), 0x1E1B9A3Fu ^ 8u);
    }
}

// ---- the EJTAG core stand-in --------------------------------------------------------------------

TEST(EjtagCore, SoftResetOf26ClearsItself)
{
    Rig r(0x30, "mips");
    EjtagTap* t = r.eng.chain.ejtag();
    (void)r.scan(r.write_dr(10, true), 0xC000);  // ProbEn, ProbTrap; Rocc cleared
    EXPECT_EQ(r.scan(0x8A) & EjtagTap::kRocc, 0u);
    (void)r.scan(r.write_ir(EjtagTap::kEjtagBoot, true));
    (void)r.scan(r.write_dr(10, true), 0x1D000);  // PrRst + EjtagBrk
    uint32_t c = r.scan(0x8A);
    EXPECT_EQ(c & EjtagTap::kPrRst, 0u);
    EXPECT_TRUE(c & EjtagTap::kRocc);
    EXPECT_EQ(t->processor_resets(), 1u);
    // Out of reset with EJTAGBOOT: in debug mode, fetching from the debug vector.
    EXPECT_TRUE(t->in_debug());
    EXPECT_EQ(c & 0x48808u, 0x48008u);
    EXPECT_EQ(r.scan(0x88), EjtagTap::kDebugVector);
    // PrAcc written 1 changes nothing; written 0 it completes the fetch, and the core's next
    // access (the handler waiting for a command) follows at once.
    (void)r.scan(r.write_dr(10, true), 0x0000C000u | EjtagTap::kPrAcc);
    EXPECT_TRUE(r.scan(0x8A) & EjtagTap::kPrAcc);
    EXPECT_EQ(r.scan(0x88), EjtagTap::kDebugVector);
    (void)r.scan(r.write_dr(10, true), 0x0000C000u);
    EXPECT_TRUE(r.scan(0x8A) & EjtagTap::kPrAcc);
    EXPECT_EQ(r.scan(0x88), 0xFF20001Cu);
}

TEST(EjtagCore, KnobsPrRstStuckAndNoHalt)
{
    Rig r(0x30, "mips");
    EjtagTap* t = r.eng.chain.ejtag();
    t->prrst_stuck = true;
    (void)r.scan(r.write_dr(10, true), 0x1D000);
    EXPECT_TRUE(r.scan(0x8A) & EjtagTap::kPrRst);
    (void)r.scan(r.write_dr(10, true), 0xC000);
    EXPECT_EQ(r.scan(0x8A) & EjtagTap::kPrRst, 0u);
    Rig h(0x30, "mips");
    EjtagTap* u = h.eng.chain.ejtag();
    u->no_halt = true;
    (void)h.scan(h.write_dr(10, true), 0xD000);
    uint32_t c = h.scan(0x8A);
    EXPECT_TRUE(c & EjtagTap::kEjtagBrk);
    EXPECT_FALSE(c & EjtagTap::kDm);
}

TEST(EjtagCore, Ejtag20HoldsResetUntilWrittenZero)
{
    Rig r(0x1B, "mips20");
    EjtagTap* t = r.eng.chain.ejtag();
    EXPECT_EQ(r.scan(0x83), 0x4000u);  // ImpCode of EJTAG 2.0, NoDMA
    (void)r.scan(r.write_dr(8, true), 0xFF200000);
    EXPECT_EQ(t->address(), 0xFF200000u);
    (void)r.scan(r.write_dr(10, true), 0x802CA000);
    (void)r.scan(r.write_dr(10, true), 0x803DA000);  // PrRst and PerRst
    uint32_t c = r.scan(0x8A);
    EXPECT_TRUE(c & EjtagTap::kPrRst);
    EXPECT_TRUE(c & EjtagTap::kPerRst);
    (void)r.scan(r.write_dr(10, true), 0x802C8000);
    c = r.scan(0x8A);
    EXPECT_EQ(c & (EjtagTap::kPrRst | EjtagTap::kPerRst), 0u);
    EXPECT_EQ(t->processor_resets(), 1u);
}

TEST(EjtagCore, BreakRequestEntersDebugMode)
{
    Rig r(0x30, "mips");
    (void)r.scan(r.write_dr(10, true), 0xD000);  // ProbEn, ProbTrap, EjtagBrk
    uint32_t c = r.scan(0x8A);
    EXPECT_EQ(c & 0x48808u, 0x48008u);
    EXPECT_EQ(c & EjtagTap::kEjtagBrk, 0u);
}

}  // namespace

// ---- the engine inside the probe
// -----------------------------------------------------------------

namespace {

TEST(ProbeScanKnobs, ParseEveryScanKnob)
{
    struct Case {
        const char* spec;
        bool ok;
    } cases[] = {{"scan-hang", true},      {"scan-hang=5", true},      {"scan-busy", true},
                 {"master-error=2", true}, {"scan-corrupt=0x8", true}, {"scan-corrupt", false},
                 {"prrst-stuck", true},    {"no-halt", true},          {"corrupt-reg=24", true},
                 {"corrupt-reg", false},   {"scan-hang=x", false}};
    for (const Case& c : cases) {
        Knobs k;
        std::string err;
        EXPECT_EQ(set_knob(k, c.spec, &err), c.ok) << c.spec << ": " << err;
    }
    Knobs k;
    ASSERT_TRUE(set_knob(k, "scan-hang=5", nullptr));
    ASSERT_TRUE(set_knob(k, "master-error=2", nullptr));
    ASSERT_TRUE(set_knob(k, "scan-corrupt=0x80000001", nullptr));
    ASSERT_TRUE(set_knob(k, "corrupt-reg=0x118", nullptr));
    EXPECT_EQ(k.scan.hang, 5u);
    EXPECT_EQ(k.scan.master_error, 2u);
    EXPECT_EQ(k.scan.corrupt, 0x80000001u);
    EXPECT_EQ(k.corrupt_reg, std::vector<unsigned>{0x18});
    EXPECT_NE(knob_help().find("scan-hang"), std::string::npos);
}

TEST(ProbeScanKnobs, RegisterWritesDriveTheEngine)
{
    Probe p(0x30);
    ASSERT_TRUE(p.set_chain("mips,riscv", nullptr));
    EXPECT_FALSE(p.set_chain("mips,arm", nullptr));  // refused: the chain stays
    EXPECT_EQ(p.scan().chain.size(), 2u);
    EXPECT_EQ(p.peek_reg(28), 32);
    EXPECT_EQ(p.peek_reg(29), 4);
    EXPECT_EQ(p.peek_reg(121), 4);
    // Two TAPs, the second addressed: a DR read of IDCODE.
    p.write_reg(18, 0x21);
    p.write_reg(23, 0x81);
    p.write_reg(22, 1);
    EXPECT_EQ(p.read_reg(48) & 1, 1);
    uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) w |= (uint32_t)p.read_reg(36 + i) << (8 * i);
    EXPECT_EQ(w, 0x20E10A6Du);
    p.write_reg(22, 0);
    EXPECT_EQ(p.read_reg(48), 0);
    // TRST puts the instructions back; a probe logic reset stops the engine.
    EXPECT_EQ(p.scan().chain.tap(1).instruction(), 1u);
    p.write_reg(19, 2);
    EXPECT_EQ(p.trst_pulses(), 1u);
    p.knobs.scan.busy = true;
    EXPECT_EQ(p.read_reg(48) & 1, 1);
    p.knobs.scan.busy = false;
    p.knobs.corrupt_reg.push_back(24);
    p.write_reg(24, 0x5A);
    EXPECT_EQ(p.read_reg(24), 0xA5);
    // The core knobs reach the EJTAG TAPs at the next start.
    p.knobs.no_halt = true;
    p.write_reg(18, 0x20);
    p.write_reg(23, 0xEA);  // write CONTROL with update (generation 48)
    for (unsigned i = 0; i < 4; ++i) p.write_reg(24 + i, (uint8_t)(0xD000u >> (8 * i)));
    p.write_reg(22, 1);
    EXPECT_FALSE(p.scan().chain.ejtag()->in_debug());
    EXPECT_TRUE(p.scan().chain.ejtag()->control() & EjtagTap::kEjtagBrk);
}

}  // namespace
