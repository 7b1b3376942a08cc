// The probe's engines around a MIPS core, on probesim alone: the EJTAG DMA engine (also while the
// core runs), the PC/data sampler, the PDtrace capture, and the faults of the target's bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mips_sim.h"

using namespace probesim;
using mipssim::program;
using mipssim::Sim;
using mipssim::symbol;

namespace {

// Waits (at most two seconds) until the core executed `n` more instructions.
bool ran(MipsCore& c, uint64_t n)
{
    const uint64_t until = c.instructions() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (c.instructions() < until)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// One DMA transfer through the probe's registers, as the driver's single DMA writes them.
struct Dma {
    Sim& s;
    uint8_t run(uint32_t target, uint32_t probe, uint32_t count, uint8_t control)
    {
        s.p.write_reg(2, (uint8_t)count);
        s.p.write_reg(3, (uint8_t)(count >> 8));
        s.p.write_reg(32, (uint8_t)(count >> 16));
        s.p.write_reg(33, (uint8_t)(count >> 24));
        for (unsigned i = 0; i < 4; ++i) s.p.write_reg(8 + i, (uint8_t)(probe >> (8 * i)));
        for (unsigned i = 0; i < 4; ++i) s.p.write_reg(4 + i, (uint8_t)(target >> (8 * i)));
        s.p.write_reg(16, 8);
        s.p.write_reg(1, control);
        const uint8_t st = s.p.read_reg(12);
        s.p.write_reg(1, 0);
        s.p.write_reg(16, 0);
        EXPECT_EQ(s.p.read_reg(12), 0) << "the status clears when the engine stops";
        return st;
    }
};

// ---- DMA ---------------------------------------------------------------------------------------

TEST(DmaEngine, WordsBothWaysInEitherByteOrder)
{
    for (bool be : {true, false}) {
        Sim s("mips20", {std::string("0:mips,dma=1,endian=") + (be ? "be" : "le")});
        Dma d{s};
        for (unsigned i = 0; i < 4; ++i) s.put(0xFF206000 + 4 * i, 0x11111111u * (i + 1));
        EXPECT_EQ(d.run(0x80001000, 0xFF206000, 4, 0x20 | 1 | 0x40), 0x01);
        // Each word lands as the core's sw would store it.
        uint32_t w = 0;
        ASSERT_TRUE(s.core().bus().read(0x1004, 4, &w));
        EXPECT_EQ(w, 0x22222222u);
        uint8_t b0 = 0;
        {
            uint32_t v = 0;
            ASSERT_TRUE(s.core().bus().read(0x1000, 1, &v));
            b0 = (uint8_t)v;
        }
        EXPECT_EQ(b0, 0x11);
        EXPECT_EQ(d.run(0xA0001000, 0xFF203800, 4, 0x20 | 5), 0x01);  // read, through kseg1
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(s.word(0xFF203800 + 4 * i), 0x11111111u * (i + 1));
    }
}

TEST(DmaEngine, ByteExactTransfersUseTheirLanes)
{
    for (bool be : {true, false}) {
        Sim s("mips20", {std::string("0:mips,dma=1,endian=") + (be ? "be" : "le")});
        Dma d{s};
        ASSERT_TRUE(s.core().bus().write(0x2000, 4, 0));
        // A 3-byte write from offset 1: the piece's word staged three times, each byte taken
        // from the lane of its address.
        const uint32_t piece = be ? 0x00A1B2C3u : 0xC3B2A100u;
        for (unsigned i = 0; i < 3; ++i) s.put(0xFF20A000 + 4 * i, piece);
        EXPECT_EQ(d.run(0x80002001, 0xFF20A000, 3, 0x01), 0x01);
        std::vector<uint8_t> got(4);
        for (unsigned i = 0; i < 4; ++i) {
            uint32_t v = 0;
            ASSERT_TRUE(s.core().bus().read(0x2000 + i, 1, &v));
            got[i] = (uint8_t)v;
        }
        EXPECT_EQ(got, (std::vector<uint8_t>{0, 0xA1, 0xB2, 0xC3}));
        // A byte-exact read of the halfword at offset 2: its bytes in their lanes, the lanes
        // below the address 0.
        EXPECT_EQ(d.run(0x80002002, 0xFF20A000, 1, 0x05), 0x01);
        EXPECT_EQ(s.word(0xFF20A000), be ? 0x0000B2C3u : 0xC3B20000u);
    }
}

TEST(DmaEngine, CoresWithoutDmaAndBusErrorsReportTheErrorBit)
{
    {
        Sim s("mips20");  // dma=0
        Dma d{s};
        EXPECT_EQ(d.run(0x80001000, 0xFF206000, 1, 0x25), 0x03);
    }
    {
        Sim s("mips20", {"0:mips,dma=1"}, {"unmapped=0x8000+0x1000"});
        Dma d{s};
        EXPECT_EQ(d.run(0x80007FFC, 0xFF206000, 2, 0x25), 0x03);  // the second word faults
        EXPECT_EQ(d.run(0x80007FFC, 0xFF206000, 1, 0x25), 0x01);
    }
}

TEST(DmaEngine, ReadsWhileTheCoreRuns)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    Sim s("mips20", {"0:mips,dma=1,elf=" + elf});
    Dma d{s};
    const uint32_t ticks = symbol(elf, "ticks");
    ASSERT_TRUE(ran(s.core(), 10000));
    EXPECT_EQ(d.run(ticks, 0xFF206000, 1, 0x25), 0x01);
    const uint32_t t0 = s.word(0xFF206000);
    ASSERT_TRUE(ran(s.core(), 100000));
    EXPECT_EQ(d.run(ticks, 0xFF206000, 1, 0x25), 0x01);
    EXPECT_GT(s.word(0xFF206000), t0);
    EXPECT_TRUE(s.core().running());
    EXPECT_EQ(s.control() & EjtagTap::kDm, 0u);  // never stopped for it
    // The combined transfer: the registers and the status read in one go.
    for (uint8_t r : {1u, 2u, 3u, 32u, 33u}) s.p.write_reg(r, 0);
    s.p.write_reg(2, 1);
    for (unsigned i = 0; i < 4; ++i) s.p.write_reg(8 + i, (uint8_t)(0xFF206000u >> (8 * i)));
    for (unsigned i = 0; i < 4; ++i) s.p.write_reg(4 + i, (uint8_t)(ticks >> (8 * i)));
    s.p.write_reg(16, 8);
    s.p.write_reg(1, 0x25);
    s.p.write_reg(210, 4);
    EXPECT_EQ(s.p.read_reg(12), 0x01);
    EXPECT_EQ(s.p.mips().dma_transfers(), 3u);
}

// ---- PC and data sampling ----------------------------------------------------------------------

void set_dcr(Sim& s, uint32_t bits)
{
    MipsCore::Stop st(s.core());
    uint32_t v = 0;
    ASSERT_EQ(s.core().load(0, 0xFF300000, 4, &v), Access::kOk);
    ASSERT_EQ(s.core().store(0, 0xFF300000, 4, v | bits), Access::kOk);
}

// Reads register 58 until the sampler is no longer busy, for at most two seconds.
bool sampled(Sim& s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.p.read_reg(58) == 1)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// Starts the sampler on the selected TAP, waits until it reports the buffer full, stops it.
void collect(Sim& s)
{
    s.p.write_reg(57, 9);
    EXPECT_TRUE(sampled(s));
    s.p.write_reg(57, 16);
    s.p.write_reg(57, 0);
}

TEST(Sampler, PcSamplesOfTheRunningCore)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    Sim s("mips", {"0:mips,elf=" + elf});
    EXPECT_EQ(s.p.read_reg(58), 0);
    set_dcr(s, kDcrPcse);
    collect(s);
    const uint32_t lo = symbol(elf, "_start"), hi = lo + 0x200;
    for (unsigned k = 0; k < 8192; k += 511) {
        const uint32_t pc = s.window(2 * k), tag = s.window(2 * k + 1);
        EXPECT_GE(pc, lo) << k;
        EXPECT_LT(pc, hi) << k;
        EXPECT_EQ(tag, 0u) << k;  // ASID 0, TC 0
    }
}

TEST(Sampler, DataSamplesAndAnIdleCore)
{
    NEED_PROGRAMS();
    {
        const std::string elf = program("spin", false);
        Sim s("mips", {"0:mips,endian=le,elf=" + elf});
        set_dcr(s, kDcrDase);
        collect(s);
        // The loads and stores of the program: the start-up's clearing of .bss, then ticks,
        // last and the stack.
        const uint32_t ticks = symbol(elf, "ticks"), last = symbol(elf, "last");
        const uint32_t bss = symbol(elf, "__bss_start"), bss_end = symbol(elf, "__bss_end");
        unsigned globals = 0;
        for (unsigned k = 0; k < 8192; ++k) {
            const uint32_t a = s.window(2 * k);
            EXPECT_TRUE((a >= bss && a < bss_end) || (a >= 0x80030000u && a < 0x80040000u))
                << std::hex << a;
            globals += a == ticks || a == last;
        }
        EXPECT_GT(globals, 1000u);
    }
    {
        Sim s;  // no program: the idle loop at the reset vector
        set_dcr(s, kDcrPcse);
        collect(s);
        EXPECT_EQ(s.window(0), 0xBFC00000u);
        EXPECT_EQ(s.window(2 * 8191), 0xBFC00000u);
    }
}

TEST(Sampler, TheBufferHoldsTheFirstTapStarted)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    Sim s("mips,mips", {"1:mips,elf=" + elf});
    for (unsigned t : {0u, 1u}) {
        s.select(t);
        set_dcr(s, kDcrPcse);
    }
    // Start TAP 1 (the program) first, then TAP 0 (idle); stop in index order.
    s.select(1);
    s.p.write_reg(57, 9);
    s.select(0);
    s.p.write_reg(57, 9);
    EXPECT_TRUE(sampled(s));
    for (unsigned t : {0u, 1u}) {
        s.select(t);
        s.p.write_reg(57, 16);
        s.p.write_reg(57, 0);
    }
    EXPECT_GE(s.window(0), symbol(elf, "_start"));
    EXPECT_LT(s.window(0), symbol(elf, "_start") + 0x200);
}

// ---- PDtrace -----------------------------------------------------------------------------------

// The capture's 64-bit trace words, read through the probe's block command from 0x200000.
std::vector<uint64_t> capture(Sim& s, uint32_t bytes)
{
    std::vector<uint8_t> b(bytes);
    s.p.read_block(0x200000, b.data(), b.size());
    std::vector<uint64_t> w;
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | b[i + k];
        w.push_back(v);
    }
    return w;
}

uint32_t pointer(Sim& s)
{
    uint32_t p = 0;
    for (unsigned r = 0; r < 4; ++r) p |= (uint32_t)s.p.read_reg(28 + r) << (8 * r);
    return p;
}

void start_trace(Sim& s)
{
    s.p.write_reg(40, s.p.read_reg(40) | 0x80);
    EXPECT_TRUE(s.p.read_reg(40) & 0x80);
    s.p.write_reg(40, s.p.read_reg(40) & ~0x80);
    EXPECT_FALSE(s.p.read_reg(40) & 0x80);
}

TEST(PdTrace, RecordsTheTakenBranchesAsTf3Messages)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    Sim s("mips", {"0:mips,elf=" + elf});
    EXPECT_NE(s.p.read_reg(45), 0);  // no recording
    s.p.write_reg(47, 0x81);         // 1 MB
    start_trace(s);
    EXPECT_EQ(s.p.read_reg(45), 0);  // recording
    ASSERT_TRUE(ran(s.core(), 20000));
    s.p.write_reg(40, s.p.read_reg(40) | 0x10);  // stop
    EXPECT_TRUE(s.p.read_reg(40) & 0x10);
    EXPECT_NE(s.p.read_reg(45), 0);
    const uint32_t bytes = pointer(s) - 0x200000;
    ASSERT_GT(bytes, 64u);
    ASSERT_EQ(bytes % 8, 0u);
    const std::vector<uint64_t> w = capture(s, bytes);
    const uint32_t lo = symbol(elf, "_start"), hi = lo + 0x200, step = symbol(elf, "step");
    bool saw_step = false;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        // Header nibble 1; a TF3 (first bits 0, 0) of TType TPC with the branch target as AD.
        EXPECT_EQ(w[i] & 0xF, 1u) << i;
        const uint64_t msg = w[i] >> 4;
        EXPECT_EQ(msg & 3, 0u) << i;
        EXPECT_EQ((msg >> 5) & 7, 1u) << i;
        const uint32_t ad = (uint32_t)(msg >> 10);
        EXPECT_GE(ad, lo) << i;
        EXPECT_LT(ad, hi) << i;
        saw_step |= ad == step;
    }
    EXPECT_TRUE(saw_step);
    EXPECT_EQ(w.back(), 1u);  // the closing word
    // Beyond what was recorded the capture reads 0.
    std::vector<uint8_t> after(8);
    s.p.read_block(0x200000 + bytes, after.data(), 8);
    EXPECT_EQ(after, std::vector<uint8_t>(8, 0));
}

TEST(PdTrace, AFullBufferEndsTheRecordingAndNoBufferRecordsNothing)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    Sim s("mips", {"0:mips,elf=" + elf});
    s.p.write_reg(47, 0x01);  // 8 KB
    start_trace(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.p.read_reg(45) == 0 && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_NE(s.p.read_reg(45), 0);
    EXPECT_EQ(pointer(s), 0x200000u + 0x2000u);
    s.p.write_reg(47, 0x00);  // no buffer
    start_trace(s);
    EXPECT_NE(s.p.read_reg(45), 0);
    EXPECT_EQ(pointer(s), 0x200000u);
}

// ---- bus knobs ---------------------------------------------------------------------------------

TEST(BusKnobs, StuckBitAndAlias)
{
    Sim s("mips", {}, {"stuck-bit=0x1001:3:1", "alias=0x800000:0x10000:0x1000"});
    s.halt();
    s.clear();
    // The stuck bit reads 1 whoever writes the byte: the handler, the bus.
    s.set_window(0, 0);
    ASSERT_TRUE(s.command(3, 0x80001000, 4, 0x33337777));
    s.clear();
    ASSERT_TRUE(s.command(2, 0x80001000, 1));
    EXPECT_EQ(s.window(0), 0x00080000u);  // byte 1 of a big-endian word: bits 23..16
    s.clear();
    // The alias: a store through 0x800000 lands at 0x10000, and a load sees it both ways.
    s.set_window(0, 0xFEEDFACE);
    ASSERT_TRUE(s.command(3, 0x80800010, 4, 0x33337777));
    s.clear();
    ASSERT_TRUE(s.command(2, 0x80010010, 1));
    EXPECT_EQ(s.window(0), 0xFEEDFACEu);
    s.clear();
}

TEST(BusKnobs, TheCoreItselfSeesThemToo)
{
    NEED_PROGRAMS();
    const std::string elf = program("spin", true);
    const uint32_t ticks = symbol(elf, "ticks") & 0x1FFFFFFF;
    char stuck[64], alias[64];
    std::snprintf(stuck, sizeof stuck, "stuck-bit=0x%x:0:1", ticks + 3);  // the low bit of ticks
    std::snprintf(alias, sizeof alias, "alias=0x900000:0x%x:0x1000", ticks & ~0xFFFu);
    Sim s("mips", {"0:mips,elf=" + elf}, {stuck, alias});
    ASSERT_TRUE(ran(s.core(), 100000));
    MipsCore::Stop st(s.core());
    uint32_t t = 0, a = 0;
    ASSERT_TRUE(s.core().bus().read(ticks, 4, &t));
    EXPECT_EQ(t & 1, 1u);  // every value the program stores has its low bit set
    ASSERT_TRUE(s.core().bus().read(0x900000 + (ticks & 0xFFF), 4, &a));
    EXPECT_EQ(a, t);
}

}  // namespace
