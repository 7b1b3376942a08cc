// probesim's MIPS core on its own (no driver): the --target syntax, ELF loading, the debug entry
// kinds and the Debug bits they leave, EJTAG Control in and out of debug mode, drseg, the
// processor resets and the probe registers the driver drives around an entry.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "elf_image.h"
#include "mips_sim.h"

using namespace probesim;
using mipssim::program;
using mipssim::Sim;
using mipssim::symbol;

namespace {

// ---- --target ----------------------------------------------------------------------------------

TEST(TargetSyntax, KeysAndTheirBounds)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0:mips", true},
        {"3:mips,endian=le,prid=0x00019300,ram=0x100000,flash=0x10000", true},
        {"1:mips,ejtag=2.0,dma=1,ib=0,db=15", true},
        {"0:mips,prid=00019500,tc=4", true},
        {"0:mips,ejtag=3.1,elf=/x/y.elf", true},
        {"mips", false},     // no TAP
        {"16:mips", false},  // TAP beyond 15
        {"0:arm", false},    // family
        {"0:mips,endian=big", false},
        {"0:mips,ram=0x1000", false},      // below 64 KB
        {"0:mips,ram=0x10001000", false},  // above 256 MB
        {"0:mips,ram=0x10800", false},     // not whole pages
        {"0:mips,flash=0x18000", false},   // not whole sectors
        {"0:mips,flash=0x800000", false},  // beyond the kseg1 window
        {"0:mips,ejtag=2.4", false},
        {"0:mips,dma=2", false},
        {"0:mips,ib=16", false},
        {"0:mips,tc=2", false},  // several TCs on a core without MIPS MT
        {"0:mips,prid=00019500,tc=9", false},
        {"0:mips,prid=xyz", false},
        {"0:mips,speed=1", false},  // unknown key
        {"0:mips,elf", false},      // not key=value
    };
    for (const Case& c : cases) {
        TargetSpec s;
        std::string err;
        EXPECT_EQ(parse_target(c.text, &s, &err), c.ok) << c.text << ": " << err;
        if (!c.ok) {
            EXPECT_FALSE(err.empty()) << c.text;
        }
    }
    TargetSpec s;
    ASSERT_TRUE(
        parse_target("2:mips,endian=le,ram=0x200000,ejtag=2.5,dma=1,ib=1,db=0", &s, nullptr));
    EXPECT_EQ(s.tap, 2u);
    EXPECT_FALSE(s.mips.big_endian);
    EXPECT_EQ(s.mips.ram, 0x200000u);
    EXPECT_EQ(s.mips.ejtag, (int)kEjtag25);
    EXPECT_TRUE(s.mips.dma);
    EXPECT_EQ(s.mips.ib, 1u);
    EXPECT_EQ(s.mips.db, 0u);
    MipsTarget d;  // the defaults
    EXPECT_TRUE(d.big_endian);
    EXPECT_EQ(d.prid, 0x00019300u);
    EXPECT_EQ(d.ram, 16u << 20);
    EXPECT_EQ(d.flash, 4u << 20);
    EXPECT_EQ(d.ejtag, -1);
    EXPECT_FALSE(d.dma);
    EXPECT_EQ(d.ib, 4u);
    EXPECT_EQ(d.db, 2u);
    EXPECT_EQ(d.tc, 1u);
}

TEST(TargetSyntax, TargetsMustNameMipsTapsOnce)
{
    Probe p;
    ASSERT_TRUE(p.set_chain("mips,bypass4,mips", nullptr));
    struct Case {
        std::vector<std::string> targets;
        bool ok;
    } cases[] = {
        {{"0:mips", "2:mips"}, true},
        {{"1:mips"}, false},                // a bypass TAP
        {{"3:mips"}, false},                // beyond the chain
        {{"0:mips", "0:mips"}, false},      // twice
        {{"2:mips,prid=00019500"}, false},  // a 34K needs the TAP after it too
        {{"0:mips,prid=00019500"}, false},  // ... and it must be a mips TAP
    };
    for (const Case& c : cases) {
        std::vector<TargetSpec> specs;
        for (const std::string& t : c.targets) {
            TargetSpec s;
            ASSERT_TRUE(parse_target(t, &s, nullptr)) << t;
            specs.push_back(s);
        }
        std::string err;
        EXPECT_EQ(p.set_targets(specs, &err), c.ok) << c.targets[0] << ": " << err;
    }
    ASSERT_TRUE(p.set_chain("mips,mips", nullptr));
    TargetSpec s;
    ASSERT_TRUE(parse_target("0:mips,prid=00019500,tc=2", &s, nullptr));
    ASSERT_TRUE(p.set_targets({s}, nullptr));
    EXPECT_EQ(p.core(0), p.core(1));  // one core, two VPE TAPs
}

// ---- ELF ---------------------------------------------------------------------------------------

std::vector<uint8_t> tiny_elf(bool be)
{
    // One PT_LOAD of 8 bytes at physical 0x80001000, entry 0x80001004.
    std::vector<uint8_t> f(52 + 32 + 8, 0);
    auto put16 = [&](size_t a, uint32_t v) {
        f[a + (be ? 0 : 1)] = (uint8_t)(v >> 8);
        f[a + (be ? 1 : 0)] = (uint8_t)v;
    };
    auto put32 = [&](size_t a, uint32_t v) {
        put16(a + (be ? 0 : 2), v >> 16);
        put16(a + (be ? 2 : 0), v & 0xFFFF);
    };
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 1, f[5] = be ? 2 : 1, f[6] = 1;
    put16(16, 2);
    put16(18, 8);
    put32(24, 0x80001004);
    put32(28, 52);
    put16(42, 32);
    put16(44, 1);
    put32(52, 1);
    put32(56, 84);
    put32(60, 0x80001000);
    put32(64, 0x80001000);
    put32(68, 8);
    put32(72, 16);
    for (int i = 0; i < 8; ++i) f[84 + i] = (uint8_t)(0x10 + i);
    return f;
}

TEST(ElfImage, HeadersThatPointOutsideOrAreNotMipsAreRefused)
{
    for (bool be : {true, false}) {
        ElfImage img;
        std::string err;
        ASSERT_TRUE(parse_elf(tiny_elf(be), &img, &err)) << err;
        EXPECT_EQ(img.big_endian, be);
        EXPECT_EQ(img.entry, 0x80001004u);
        ASSERT_EQ(img.segments.size(), 1u);
        EXPECT_EQ(img.segments[0].paddr, 0x80001000u);
        EXPECT_EQ(img.segments[0].memsz, 16u);
        EXPECT_EQ(img.segments[0].bytes.size(), 8u);
    }
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"not ELF", 1, 'X'},
        {"64-bit", 4, 2},
        {"unknown encoding", 5, 7},
        {"another machine", 19, 3},
        {"program headers past the end", 29, 0x40},
        {"segment past the end", 59, 0x70},
        {"file size above memory size", 71, 0x20},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = tiny_elf(true);
        f[c.at] = c.value;
        ElfImage img;
        std::string err;
        EXPECT_FALSE(parse_elf(f, &img, &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
    std::vector<uint8_t> cut = tiny_elf(false);
    cut.resize(40);
    ElfImage img;
    EXPECT_FALSE(parse_elf(cut, &img, nullptr));
    EXPECT_FALSE(read_elf("/nonexistent/prog.elf", &img, nullptr));
}

TEST(ElfImage, ProgramsLoadAtTheirPhysicalAddressesAndMustMatchTheCoreByteOrder)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        Sim s("mips",
              {"0:mips,endian=" + std::string(be ? "be" : "le") + ",elf=" + program("breaks", be)});
        MipsCore& c = s.core();
        EXPECT_EQ(c.reset_vector(), symbol(program("breaks", be), "_start"));
        // The first instruction word of the program, as the core fetches it, at physical 0x2000.
        uint32_t w = 0;
        ASSERT_TRUE(c.bus().read(0x2000, 4, &w));
        EXPECT_EQ(w >> 16, 0x3C1Du) << std::hex << w;  // lui sp, ...
    }
    Probe p;
    TargetSpec t;
    ASSERT_TRUE(parse_target("0:mips,endian=le,elf=" + program("breaks", true), &t, nullptr));
    std::string err;
    EXPECT_FALSE(p.set_targets({t}, &err));
    EXPECT_NE(err.find("big-endian"), std::string::npos) << err;
    ASSERT_TRUE(parse_target("0:mips,elf=/nonexistent.elf", &t, nullptr));
    EXPECT_FALSE(p.set_targets({t}, &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

// ---- debug entry -------------------------------------------------------------------------------

std::string target(const std::string& prog, bool be, const std::string& more = "")
{
    return "0:mips,endian=" + std::string(be ? "be" : "le") + ",elf=" + program(prog, be) + more;
}

// The VPE stops in debug mode; Debug, DEPC and the TAP's Control as they are then.
struct Stopped {
    uint32_t debug, depc, control;
};
Stopped stopped(Sim& s)
{
    const unsigned vpe = s.tap().vpe();
    EXPECT_TRUE(s.core().wait_debug(vpe, 2000));
    MipsCore::Stop st(s.core());
    Stopped r{s.core().debug_reg(vpe), s.core().depc(vpe), 0};
    return r;
}

// Waits (at most two seconds) until the core executed `n` more instructions.
bool ran(MipsCore& c, uint64_t n)
{
    const uint64_t until = c.instructions() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (c.instructions() < until)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

void resume(Sim& s, uint32_t depc, bool step = false)
{
    MipsCore::Stop st(s.core());
    s.core().resume(0, s.core().dcr(0), step ? kDebugSst : 0, depc);
}

TEST(DebugEntry, ProgramRunsToItsSdbbpAndStopsBeforeIt)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        Sim s("mips", {target("breaks", be)});
        const std::string elf = program("breaks", be);
        Stopped r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, kDebugDbp);
        EXPECT_TRUE(r.debug & kDebugDm);
        EXPECT_EQ((r.debug >> 15) & 7, (uint32_t)kEjtag26);
        EXPECT_FALSE(r.debug & kDebugDbd);
        EXPECT_EQ(r.depc, symbol(elf, "first_break"));
        const uint32_t c = s.control();
        EXPECT_TRUE(Sim::debug_mode(c)) << std::hex << c;
        {
            MipsCore::Stop st(s.core());
            EXPECT_EQ(s.core().image(0, 0, kImgPc), r.depc);
            EXPECT_EQ(s.core().image(0, 0, kImgDepc), r.depc);
        }
        // Past the SDBBP the program runs to the SDBBP after main, its stores done.
        resume(s, r.depc + 4);
        r = stopped(s);
        EXPECT_EQ(r.depc, symbol(elf, "exit_break"));
        uint32_t w = 0;
        ASSERT_TRUE(s.core().bus().read(symbol(elf, "watched") & 0x1FFFFFFF, 4, &w));
        EXPECT_EQ(w, 0xCAFEF00Du);
        ASSERT_TRUE(s.core().bus().read((symbol(elf, "bytes") + 5) & 0x1FFFFFFF, 1, &w));
        EXPECT_EQ(w, 0x55u);
    }
}

// A core whose fetches all fault (the exception vector itself decodes nothing) still stops
// for a break request, and a step of an instruction that faults ends at the vector.
TEST(DebugEntry, FaultingFetchesStillStopForABreakAndEndAStep)
{
    NEED_PROGRAMS();
    constexpr uint32_t kNowhere = 0x90000000u;  // kseg0 over nothing: every fetch a bus error
    for (bool step : {false, true}) {
        SCOPED_TRACE(step ? "step" : "break");
        Sim s("mips", {target("breaks", true)});
        (void)stopped(s);
        {
            MipsCore::Stop st(s.core());
            // Vectors at EBase + 0x180, BEV and EXL clear: the vector faults again.
            s.core().set_image(0, 0, kImgEbase, kNowhere);
            s.core().set_image(0, 0, kImgStatus, 0);
        }
        resume(s, kNowhere, step);
        if (!step) s.core().request_break(0);
        const Stopped r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, step ? kDebugDss : kDebugDint) << std::hex << r.debug;
        // (A break may come before the core started: it then stops where it would resume.)
        if (step || r.depc != kNowhere) {
            EXPECT_EQ(r.depc, kNowhere + 0x180) << std::hex << r.depc;
        }
    }
}

// Programs a channel block in drseg through the core, the way the handler does.
void channel(Sim& s, uint32_t block, uint32_t addr, uint32_t mask, uint32_t ctl, uint32_t value = 0)
{
    MipsCore::Stop st(s.core());
    ASSERT_EQ(s.core().store(0, block, 4, addr), Access::kOk);
    ASSERT_EQ(s.core().store(0, block + 8, 4, mask), Access::kOk);
    if (block >= 0xFF302000u) {
        ASSERT_EQ(s.core().store(0, block + 0x20, 4, value), Access::kOk);
    }
    ASSERT_EQ(s.core().store(0, block + 0x18, 4, ctl), Access::kOk);
}

uint32_t drseg(Sim& s, uint32_t addr)
{
    MipsCore::Stop st(s.core());
    uint32_t v = 0;
    EXPECT_EQ(s.core().load(0, addr, 4, &v), Access::kOk);
    return v;
}

TEST(DebugEntry, InstructionChannelStopsAtItsAddressAndSetsItsStatusBit)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        Sim s("mips", {target("breaks", be)});
        const std::string elf = program("breaks", be);
        Stopped r = stopped(s);  // at first_break
        // Channel 1 on main's SDBBP 1 (exit_break).
        channel(s, 0xFF301200, symbol(elf, "exit_break"), 0, 1);
        resume(s, r.depc + 4);
        r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, kDebugDib);
        EXPECT_EQ(r.depc, symbol(elf, "exit_break"));
        EXPECT_EQ(drseg(s, 0xFF301000) & 0x7FFF, 2u);
        // The bit stays across a resume until a 0 is written to it.
        channel(s, 0xFF301200, 0, 0, 0);
        resume(s, r.depc);
        r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, kDebugDbp);  // the SDBBP itself now
        EXPECT_EQ(drseg(s, 0xFF301000) & 0x7FFF, 2u);
        {
            MipsCore::Stop st(s.core());
            ASSERT_EQ(s.core().store(0, 0xFF301000, 4, 0xFFFFFFFD), Access::kOk);
        }
        EXPECT_EQ(drseg(s, 0xFF301000) & 0x7FFF, 0u);
    }
}

TEST(DebugEntry, DataChannelStopsBeforeTheLoadOrStore)
{
    NEED_PROGRAMS();
    struct Case {
        uint32_t ctl;  // control beyond "enabled, every value lane masked"
        uint32_t cause;
    } cases[] = {
        {1u << 12, kDebugDdbs},  // loads excluded: the store stops
        {1u << 13, kDebugDdbl},  // stores excluded: the load stops
    };
    for (bool be : {true, false})
        for (const Case& k : cases) {
            Sim s("mips", {target("breaks", be)});
            const std::string elf = program("breaks", be);
            const uint32_t watched = symbol(elf, "watched");
            Stopped r = stopped(s);
            channel(s, 0xFF302100, watched, 0, 0x3C0FF1u | k.ctl);
            resume(s, r.depc + 4);
            r = stopped(s);
            EXPECT_EQ(r.debug & kDebugCauses, k.cause);
            EXPECT_EQ(drseg(s, 0xFF302000) & 0x7FFF, 1u);
            // DEPC is the load or store itself, which has not happened.
            uint32_t w = 0;
            ASSERT_TRUE(s.core().bus().read(r.depc & 0x1FFFFFFF, 4, &w));
            EXPECT_EQ(w >> 26, k.cause == kDebugDdbs ? 0x2Bu : 0x23u) << std::hex << w;
            ASSERT_TRUE(s.core().bus().read(watched & 0x1FFFFFFF, 4, &w));
            EXPECT_EQ(w, 0x11223344u);
        }
}

TEST(DebugEntry, DataValueCompareAndByteLanes)
{
    NEED_PROGRAMS();
    // bytes[5] = 0x55: a byte store in lane L of its word; lanes are address offsets.
    enum Lanes { kAll, kOnlyL, kOnlyOther };
    struct Case {
        Lanes lanes;
        int value;  // -1: no value compare
        bool stops;
    } cases[] = {
        {kAll, -1, true},     {kOnlyL, -1, true},    {kOnlyOther, -1, false},
        {kOnlyL, 0x55, true}, {kOnlyL, 0x66, false}, {kAll, 0x55, true},
    };
    for (bool be : {true, false})
        for (const Case& k : cases) {
            Sim s("mips", {target("breaks", be)});
            const std::string elf = program("breaks", be);
            const uint32_t a = symbol(elf, "bytes") + 5, lane = a & 3;
            Stopped r = stopped(s);
            uint32_t ctl = 0x3C0001u | (1u << 12);  // enabled, lanes 4..7 ignored, no loads
            if (k.lanes == kOnlyL) ctl |= (0xFu << 14) & ~(1u << (14 + lane));
            if (k.lanes == kOnlyOther) ctl |= (0xFu << 14) & ~(1u << (14 + ((lane + 1) & 3)));
            ctl |= k.value < 0 ? 0xFF0u : 0xFF0u & ~(1u << (4 + lane));
            const uint32_t value =
                k.value < 0 ? 0 : (uint32_t)k.value << (8 * (be ? 3 - lane : lane));
            channel(s, 0xFF302100, a & ~3u, 0, ctl, value);
            resume(s, r.depc + 4);
            r = stopped(s);
            EXPECT_EQ((r.debug & kDebugCauses) == kDebugDdbs, k.stops)
                << (be ? "be " : "le ") << k.lanes << " " << k.value;
        }
}

TEST(DebugEntry, DelaySlotEntriesReportTheBranch)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        const std::string elf = program("delay", be);
        const uint32_t slot_word = symbol(elf, "slot_word");
        struct Case {
            const char* branch;
            uint32_t ctl;  // data channel control, 0: none (the SDBBP)
            uint32_t cause;
        } cases[] = {
            {"branch_load", 0x3C0FF1u | (1u << 13), kDebugDdbl},
            {"branch_store", 0x3C0FF1u | (1u << 12), kDebugDdbs},
            {"branch_sdbbp", 0, kDebugDbp},
        };
        for (const Case& k : cases) {
            Sim s("mips", {target("delay", be)});
            s.halt();  // the program ran once already: its word and t2 back as they were
            ASSERT_TRUE(s.core().bus().write(slot_word & 0x1FFFFFFF, 4, 0x01020304));
            {
                MipsCore::Stop st(s.core());
                s.core().set_image(0, 0, 10, 0);
            }
            if (k.ctl) channel(s, 0xFF302100, slot_word, 0, k.ctl);
            resume(s, symbol(elf, "main"));
            Stopped r = stopped(s);
            EXPECT_EQ(r.debug & kDebugCauses, k.cause) << k.branch;
            EXPECT_TRUE(r.debug & kDebugDbd) << k.branch;
            EXPECT_EQ(r.depc, symbol(elf, k.branch)) << k.branch;
            if (k.ctl) {  // the load or store has not happened
                uint32_t w = 0;
                ASSERT_TRUE(s.core().bus().read(slot_word & 0x1FFFFFFF, 4, &w));
                EXPECT_EQ(w, 0x01020304u) << k.branch;
                MipsCore::Stop st(s.core());
                if (k.cause == kDebugDdbl) {
                    EXPECT_EQ(s.core().image(0, 0, 10), 0u);  // t2 not loaded
                }
            }
        }
    }
}

TEST(DebugEntry, SingleStepTakesABranchWithItsDelaySlot)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        const std::string elf = program("delay", be);
        Sim s("mips", {target("delay", be)});
        s.halt();
        resume(s, symbol(elf, "jump_step"), true);
        Stopped r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, kDebugDss);
        EXPECT_TRUE(r.debug & kDebugSst);  // SSt stays as the debugger left it
        EXPECT_EQ(r.depc, symbol(elf, "after_step"));
        MipsCore::Stop st(s.core());
        EXPECT_EQ(s.core().image(0, 0, 11), 9u);  // t3, set in the delay slot
    }
}

TEST(DebugEntry, BreakRequestStopsARunningCoreAndItRunsOnAfterwards)
{
    NEED_PROGRAMS();
    for (bool be : {true, false}) {
        const std::string elf = program("spin", be);
        Sim s("mips", {target("spin", be)});
        ASSERT_TRUE(s.core().running());
        uint32_t c = s.control();
        EXPECT_EQ(c & (EjtagTap::kDm | EjtagTap::kPrAcc | EjtagTap::kEjtagBrk), 0u);
        s.write(EjtagTap::kControl, EjtagTap::kProbEn | EjtagTap::kProbTrap | EjtagTap::kEjtagBrk);
        Stopped r = stopped(s);
        EXPECT_EQ(r.debug & kDebugCauses, kDebugDint);
        EXPECT_GE(r.depc, symbol(elf, "_start"));
        EXPECT_LT(r.depc, symbol(elf, "_start") + 0x200);
        c = s.control();
        EXPECT_TRUE(Sim::debug_mode(c)) << std::hex << c;
        EXPECT_EQ(s.read(EjtagTap::kAddress), EjtagTap::kDebugVector);
        const uint32_t ticks = symbol(elf, "ticks") & 0x1FFFFFFF;
        uint32_t t0 = 0, t1 = 0;
        ASSERT_TRUE(s.core().bus().read(ticks, 4, &t0));
        resume(s, r.depc);
        ASSERT_TRUE(ran(s.core(), 100000));
        {
            MipsCore::Stop st(s.core());
            ASSERT_TRUE(s.core().bus().read(ticks, 4, &t1));
        }
        EXPECT_GT(t1, t0);
    }
}

TEST(DebugEntry, CoreWithoutProgramIdlesAtItsResetVector)
{
    Sim s;
    EXPECT_FALSE(s.core().running());  // parked in its idle loop
    EXPECT_EQ(s.control() & EjtagTap::kDm, 0u);
    s.request_break();
    Stopped r = stopped(s);
    EXPECT_EQ(r.debug & kDebugCauses, kDebugDint);
    EXPECT_EQ(r.depc, 0xBFC00000u);
}

// ---- resets ------------------------------------------------------------------------------------

TEST(Resets, ProcessorResetRestartsAtTheEntryPointKeepingRam)
{
    NEED_PROGRAMS();
    for (bool ejtagboot : {false, true}) {
        const std::string elf = program("breaks", true);
        Sim s("mips", {target("breaks", true)});
        (void)stopped(s);
        ASSERT_TRUE(s.core().bus().write(0x30000, 4, 0x600DF00D));
        const unsigned before = s.core().resets();
        s.write(EjtagTap::kControl, EjtagTap::kProbEn | EjtagTap::kProbTrap);  // Rocc cleared
        if (ejtagboot) s.ir_only(EjtagTap::kEjtagBoot);
        s.write(EjtagTap::kControl, EjtagTap::kPrRst | EjtagTap::kProbEn | EjtagTap::kProbTrap);
        EXPECT_EQ(s.core().resets(), before + 1);
        const uint32_t c = s.control();
        EXPECT_TRUE(c & EjtagTap::kRocc);
        EXPECT_EQ(c & EjtagTap::kPrRst, 0u);  // EJTAG 2.6: the reset is done at once
        Stopped r = stopped(s);
        if (ejtagboot) {
            EXPECT_EQ(r.debug & kDebugCauses, kDebugDint);
            EXPECT_EQ(r.depc, symbol(elf, "_start"));
        } else {
            EXPECT_EQ(r.depc, symbol(elf, "first_break"));  // ran from the entry point again
        }
        uint32_t w = 0;
        ASSERT_TRUE(s.core().bus().read(0x30000, 4, &w));
        EXPECT_EQ(w, 0x600DF00Du);
        s.ir_only(EjtagTap::kNormalBoot);
        EXPECT_FALSE(s.tap().ejtagboot());
    }
}

TEST(Resets, Ejtag20HoldsTheCoreInResetUntilPrRstIsWrittenZero)
{
    NEED_PROGRAMS();
    Sim s("mips20", {target("spin", true)});
    s.write(EjtagTap::kControl, 0x802CA000u);
    s.write(EjtagTap::kControl, 0x803DA000u);  // PrRst and PerRst: held
    EXPECT_FALSE(s.core().running());
    uint32_t c = s.control();
    EXPECT_TRUE(c & EjtagTap::kPrRst);
    EXPECT_TRUE(c & EjtagTap::kPerRst);
    s.write(EjtagTap::kControl, 0x802C8000u);  // released
    EXPECT_TRUE(s.core().running());
    EXPECT_EQ(s.control() & (EjtagTap::kPrRst | EjtagTap::kPerRst), 0u);
}

TEST(Resets, BoardResetRestartsEveryCoreAndTheFastTriggerStopsThemAtTheirEntry)
{
    NEED_PROGRAMS();
    const std::string elf = program("breaks", true);
    Sim s("mips,mips", {target("breaks", true), "1:mips,elf=" + elf});
    (void)stopped(s);
    ASSERT_TRUE(s.core(1).wait_debug(0, 2000));
    const unsigned r0 = s.core(0).resets(), r1 = s.core(1).resets();
    s.p.write_reg(13, 0x80);  // board reset
    s.p.write_reg(13, 0);
    EXPECT_EQ(s.core(0).resets(), r0 + 1);
    EXPECT_EQ(s.core(1).resets(), r1 + 1);
    EXPECT_EQ(stopped(s).depc, symbol(elf, "first_break"));  // ran again from the entry
    // The fast trigger: 13 = 0x30, 22 = 0x21: the selected core resets into debug mode.
    s.select(1);
    s.p.write_reg(13, 0x30);
    const unsigned long scans = s.p.scan().scans();
    s.p.write_reg(22, 0x21);
    EXPECT_EQ(s.p.scan().scans(), scans);  // not a scan
    EXPECT_EQ(s.p.read_reg(48) & 0x11, 0x11);
    {
        MipsCore::Stop st(s.core(1));
        EXPECT_TRUE(s.core(1).in_debug(0));
        EXPECT_EQ(s.core(1).depc(0), symbol(elf, "_start"));
    }
    // Still armed: a board reset brings both up in debug mode at their entry points.
    s.p.write_reg(13, 0x80);
    s.p.write_reg(13, 0);
    for (size_t i = 0; i < 2; ++i) {
        MipsCore::Stop st(s.core(i));
        EXPECT_EQ(s.core(i).debug_reg(0) & kDebugCauses, kDebugDint) << i;
        EXPECT_EQ(s.core(i).depc(0), symbol(elf, "_start")) << i;
    }
    // 22 without bit 5 disarms; 0x21 after an instruction in register 20 is a scan.
    s.p.write_reg(22, 0);
    EXPECT_FALSE(s.p.mips().fast_trigger_armed());
    s.p.write_reg(20, 1);
    s.p.write_reg(23, 0x81);
    s.p.write_reg(22, 0x21);
    EXPECT_EQ(s.p.scan().scans(), scans + 1);
    s.p.write_reg(22, 0);
}

// ---- probe registers around the entry ----------------------------------------------------------

TEST(ProbeRegisters, BreakRequestReachesOnlyTheSelectedTap)
{
    Sim s("mips,mips,mips");
    for (unsigned sel : {2u, 0u}) {
        s.select(sel);
        s.p.write_reg(13, 11);
        s.p.write_reg(13, 9);
        for (unsigned i = 0; i < 3; ++i) {
            MipsCore::Stop st(s.core(i));
            EXPECT_EQ(s.core(i).in_debug(0), i == 2 || (sel == 0 && i == 0)) << sel << " " << i;
        }
    }
}

TEST(ProbeRegisters, PollingStatusAndCoreStatus)
{
    Sim s;
    struct Case {
        uint8_t r13;
        uint8_t r14;
    } cases[] = {{9, 0x09}, {8, 0x08}, {1, 0x09}, {0, 0x08}, {11, 0x09}, {10, 0x08}};
    for (const Case& c : cases) {
        s.p.write_reg(13, c.r13);
        EXPECT_EQ(s.p.read_reg(14), c.r14) << (int)c.r13;
        EXPECT_EQ(s.p.read_reg(13), c.r13);
    }
    // In debug mode register 15 shows PrAcc (bit 4), ProbEn (bit 3) and DM (bit 6).
    EXPECT_EQ(s.p.read_reg(15) & 0x58, 0x58);
    // Register 17 stores what is written (bit 5: the byte order of block transfers).
    for (uint8_t v : {0x48, 0x68, 0x20, 0x00}) {
        s.p.write_reg(17, v);
        EXPECT_EQ(s.p.read_reg(17), v);
    }
}

TEST(ProbeRegisters, SleepingAndPoweredOffCores)
{
    {
        Sim s("mips", {}, {"core-sleep"});
        EXPECT_TRUE(s.control() & EjtagTap::kDoze);
        s.request_break();  // a break request wakes it into debug mode
        Stopped r = stopped(s);
        EXPECT_TRUE(r.debug & kDebugDoze);
        EXPECT_FALSE(s.control() & EjtagTap::kDoze);
    }
    {
        Sim s("mips", {}, {"core-off=3"});
        EXPECT_EQ(s.p.read_reg(14) & 0x08, 0);
        s.request_break();  // waits: the core is off
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.control(), 0u) << i;
        // Powered up after three reads: the pending break takes it into debug mode.
        EXPECT_TRUE(Sim::debug_mode(s.control()));
        EXPECT_EQ(s.p.read_reg(14) & 0x08, 0x08);
    }
    {
        // Powered on at first; its program powers it off each time it runs on.
        Sim s("mips", {}, {"off-on-run=2"});
        s.request_break();
        Stopped r = stopped(s);
        resume(s, r.depc);
        s.request_break();  // waits: the core is off
        for (int i = 0; i < 2; ++i) EXPECT_EQ(s.control(), 0u) << i;
        EXPECT_TRUE(Sim::debug_mode(s.control()));
        // A single step leaves it powered.
        r = stopped(s);
        resume(s, r.depc, true);
        EXPECT_NE(s.control(), 0u);
    }
}

// ---- identity and drseg ------------------------------------------------------------------------

TEST(Identity, ImpCodeByChainWordAndTarget)
{
    struct Case {
        const char* chain;
        const char* target;
        uint32_t impcode;
        uint32_t debug_version;
    } cases[] = {
        {"mips", nullptr, 0x40000000u, 2},
        {"mips20", nullptr, 0x00004000u, 0},         // EJTAG 2.0, no DMA
        {"mips20", "0:mips,dma=1", 0x00000000u, 0},  // with EJTAG DMA
        {"mips", "0:mips,ejtag=2.0,dma=1", 0x00000000u, 0},
        {"mips", "0:mips,ejtag=2.5", 0x20000000u, 1},
        {"mips", "0:mips,ejtag=3.1", 0x60000000u, 3},
        {"mips20", "0:mips,ejtag=2.6", 0x40000000u, 2},  // ejtag= holds over the chain word
        {"mips,mips", "0:mips,prid=00019500,tc=2", 0x60000002u, 3},  // the 34K's VPE 1
    };
    for (const Case& c : cases) {
        Sim s(c.chain, c.target ? std::vector<std::string>{c.target} : std::vector<std::string>{});
        EXPECT_EQ(s.read(EjtagTap::kImpCode), c.impcode)
            << c.chain << " " << (c.target ? c.target : "");
        EXPECT_EQ(s.read(EjtagTap::kIdcode), 0x1E1B9A3Fu);
        s.request_break();
        EXPECT_EQ((stopped(s).debug >> 15) & 7, c.debug_version) << c.chain;
    }
}

TEST(Drseg, DcrStatusRegistersAndChannelLayouts)
{
    struct Case {
        const char* target;
        uint32_t dcr;       // at reset
        uint32_t ibs, dbs;  // channel counts and ASID support
        uint32_t ib1, db1;  // channel 1's blocks
    } cases[] = {
        {"0:mips", 0x2043021Au, 0x44000000u, 0x42000000u, 0xFF301200u, 0xFF302200u},
        {"0:mips,endian=le,ib=2,db=0", 0x0041021Au, 0x42000000u, 0x40000000u, 0xFF301200u, 0},
        {"0:mips,ejtag=2.0,ib=0,db=3", 0x2042021Au, 0x40000000u, 0x43000000u, 0, 0xFF300210u},
    };
    for (const Case& c : cases) {
        Sim s("mips", {c.target});
        s.request_break();
        (void)stopped(s);
        const bool old = std::string(c.target).find("2.0") != std::string::npos;
        EXPECT_EQ(drseg(s, 0xFF300000) & ~kDcrProbEn, c.dcr) << c.target;
        EXPECT_EQ(drseg(s, old ? 0xFF300004 : 0xFF301000), c.ibs) << c.target;
        EXPECT_EQ(drseg(s, old ? 0xFF300008 : 0xFF302000), c.dbs) << c.target;
        MipsCore::Stop st(s.core());
        // Only the PC-sampling, sampling-rate and interrupt-enable bits are writable.
        ASSERT_EQ(s.core().store(0, 0xFF300000, 4, 0xFFFFFFFF), Access::kOk);
        uint32_t v = 0;
        ASSERT_EQ(s.core().load(0, 0xFF300000, 4, &v), Access::kOk);
        EXPECT_EQ(v & ~kDcrProbEn, c.dcr | kDcrWritable) << c.target;
        // Channel registers read back as written; a channel the core lacks reads 0.
        const uint32_t ctl_at = old ? 4 : 0x18;
        if (c.ib1) {
            ASSERT_EQ(s.core().store(0, c.ib1 + ctl_at, 4, 0x800001u), Access::kOk);
            ASSERT_EQ(s.core().load(0, c.ib1 + ctl_at, 4, &v), Access::kOk);
            EXPECT_EQ(v, 0x800001u);
            EXPECT_EQ(s.core().ib(0, 1).ctl, 0x800001u);
        }
        if (c.db1) {
            ASSERT_EQ(s.core().store(0, c.db1, 4, 0x80001234u), Access::kOk);
            EXPECT_EQ(s.core().db(0, 1).addr, 0x80001234u);
        }
        ASSERT_EQ(s.core().load(0, old ? 0xFF300100u + 14 * 16 : 0xFF301100u + 14 * 0x100, 4, &v),
                  Access::kOk);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(s.core().load(0, 0xFF3F0000, 4, &v), Access::kBusError);
    }
}

}  // namespace
