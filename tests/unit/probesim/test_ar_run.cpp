// probesim's A/R cores running programs: halting and restarting (ARMv7 DBGDRCR, ARMv8 through
// the CTI), breakpoint and watchpoint matching, BKPT and HLT, the halting step, reset catch,
// the sticky reset flag, PC sampling and the run-control knobs. The model alone: the tests
// read and write the debug registers on the APB-AP's bus, each access running the cores their
// share, and put the programs (hand-assembled words) into RAM through the AHB-AP's bus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "arm_target.h"

using namespace probesim;

namespace {

constexpr uint32_t kRam = 0x20000000u, kData = 0x20001000u, kDbg = 0x80010000u, kCti = 0x80018000u;

// r0 counts to 100, storing each value at kData, then BKPT (A32, T32) or HLT (A64).
const std::vector<uint32_t> kArm = {0xE3A00000, 0xE3011000, 0xE3421000, 0xE2800001, 0xE5810000,
                                    0xE3500064, 0x1AFFFFFB, 0xE1200071, 0xEAFFFFFE};
// Thumb: movs, movw, movt, adds (+10), str (+12), cmp, bne, bkpt (+18), b ., hlt (+22).
const std::vector<uint16_t> kThumb = {0x2000, 0xF241, 0x0100, 0xF2C2, 0x0100, 0x1C40,
                                      0x6008, 0x2864, 0xD1FB, 0xBE01, 0xE7FE, 0xBA80};
const std::vector<uint32_t> kA64 = {0xD2800000, 0xD2820001, 0xF2A40001, 0x91000400, 0xF9000020,
                                    0xF101901F, 0x54FFFFA1, 0xD4400000, 0x14000000};

struct Sys {
    std::shared_ptr<ArmSystem> sys;
    bool v8 = false;
    explicit Sys(const std::string& spec, const ArmKnobs& k = ArmKnobs{})
    {
        ArmTarget t;
        std::string err;
        EXPECT_TRUE(parse_arm_target(spec, &t, &err)) << err;
        EXPECT_TRUE(build_arm_system(t, k, nullptr, &sys, &err)) << err;
        v8 = t.system == "a8";
        for (unsigned c = 0; c < t.cores; ++c) {
            wr(0xFB0, 0xC5ACCE55, c);
            cti(0xFB0, 0xC5ACCE55, c);
        }
    }
    ArCore& core(unsigned c = 0) { return v8 ? sys->v8[c]->core() : sys->v7[c]->core(); }
    void wr(uint32_t off, uint32_t v, unsigned c = 0)
    {
        sys->apb->write(kDbg + 0x2000 * c + off, 4, v);
    }
    uint32_t rd(uint32_t off, unsigned c = 0)
    {
        uint32_t v = 0;
        sys->apb->read(kDbg + 0x2000 * c + off, 4, &v);
        return v;
    }
    void cti(uint32_t off, uint32_t v, unsigned c = 0)
    {
        sys->apb->write(kCti + 0x1000 * c + off, 4, v);
    }
    void load(const std::vector<uint32_t>& words)
    {
        for (size_t i = 0; i < words.size(); ++i)
            sys->ahb->write(kRam + 4 * (uint32_t)i, 4, words[i]);
    }
    void load16(const std::vector<uint16_t>& hws)
    {
        for (size_t i = 0; i < hws.size(); ++i) sys->ahb->write(kRam + 2 * (uint32_t)i, 2, hws[i]);
    }
    uint32_t ram(uint32_t a)
    {
        uint32_t v = 0;
        sys->ahb->read(a, 4, &v);
        return v;
    }
    bool halted(unsigned c = 0)
    {
        const uint32_t d = rd(0x088, c);
        return v8 ? (d & 0x3F) != 0x02 : (d & 1) != 0;
    }
    // Reads the status until the core halts; false when it does not within `reads`.
    bool wait_halt(unsigned reads = 2000, unsigned c = 0)
    {
        for (unsigned i = 0; i < reads; ++i) {
            const uint32_t d = rd(0x088, c);
            if (v8 ? (d & 0x3F) != 0x02 : (d & 1) != 0) return true;
        }
        return false;
    }
    // ARMv7: halt, halting debug on, PC, restart. ARMv8: halting debug on, the CTI's channel 0
    // to the debug request and 1 to the restart, PC, restart by channel 1.
    void start(uint64_t pc, bool thumb = false, unsigned c = 0)
    {
        if (v8) {
            wr(0x088, 1u << 14, c);  // HDE
            cti(0x000, 1, c);
            cti(0x0A0, 1, c);
            cti(0x0A4, 2, c);
            core(c).set_reg(core(c).config().a64 ? 32 : 15, pc);
            if (!core(c).config().a64) core(c).set_reg(16, 0x1D3 | (thumb ? 0x20u : 0u));
            cti(0x01C, 2, c);  // restart
            cti(0x010, 2, c);  // acknowledge
        } else {
            wr(0x090, 1, c);
            wr(0x088, 1u << 14 | 1u << 13, c);  // HDBGen, ITRen
            core(c).set_reg(16, 0x1D3 | (thumb ? 0x20u : 0u));
            core(c).set_reg(15, pc);
            wr(0x090, 2, c);
        }
    }
    unsigned moe() { return (rd(0x088) >> 2) & 0xF; }
    unsigned status() { return rd(0x088) & 0x3F; }
};

}  // namespace

// ARMv7 in ARM and Thumb state: to BKPT, to a breakpoint, a mismatch step, a watchpoint.
TEST(ArRun, Armv7Entries)
{
    for (bool thumb : {false, true}) {
        SCOPED_TRACE(thumb ? "thumb" : "arm");
        const uint32_t str = thumb ? 12 : 16, cmp = thumb ? 14 : 20, bkpt = thumb ? 18 : 28;
        {
            Sys s("0:arm,core=a9");
            thumb ? s.load16(kThumb) : s.load(kArm);
            s.start(kRam | (thumb ? 1 : 0), thumb);
            EXPECT_EQ(s.rd(0x088) & 3u, 2u);  // RESTARTED, running
            ASSERT_TRUE(s.wait_halt()) << (s.core().log.empty() ? "" : s.core().log.back())
                                       << " pc " << s.core().reg(15) << " r0 " << s.core().reg(0);
            EXPECT_EQ(s.moe(), 3u);  // BKPT
            EXPECT_EQ(s.core().reg(15), kRam + bkpt);
            EXPECT_EQ(s.core().reg(0), 100u);
            EXPECT_EQ(s.ram(kData), 100u);
            EXPECT_EQ(s.rd(0x0A0), 0xFFFFFFFFu);  // PCSR reads all ones while halted
        }
        {
            // A breakpoint at the compare: it halts before its first run.
            Sys s("0:arm,core=a15");
            thumb ? s.load16(kThumb) : s.load(kArm);
            s.wr(0x100, kRam + (cmp & ~3u));
            s.wr(0x140, 1u | 3u << 1 | (thumb ? ((cmp & 2) ? 0xCu : 0x3u) : 0xFu) << 5);
            s.start(kRam | (thumb ? 1 : 0), thumb);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.moe(), 1u);
            EXPECT_EQ(s.core().reg(15), kRam + cmp);
            EXPECT_EQ(s.core().reg(0), 1u);
            // A mismatch on the compare's address: one instruction, then a halt.
            s.wr(0x140, 1u | 3u << 1 | (thumb ? ((cmp & 2) ? 0xCu : 0x3u) : 0xFu) << 5 | 4u << 20);
            s.wr(0x090, 2);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.moe(), 1u);
            EXPECT_EQ(s.core().reg(15), kRam + cmp + (thumb ? 2 : 4));
        }
        {
            // A watchpoint on the stored word: the store has not run; DBGWFAR holds its
            // address + 8 (+ 4 in Thumb state).
            Sys s("0:arm,core=a7");
            thumb ? s.load16(kThumb) : s.load(kArm);
            s.wr(0x180, kData);
            s.wr(0x1C0, 1u | 3u << 1 | 2u << 3 | 0xFu << 5);
            s.start(kRam | (thumb ? 1 : 0), thumb);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.moe(), 10u);
            EXPECT_EQ(s.core().reg(15), kRam + str);
            EXPECT_EQ(s.rd(0x018), kRam + str + (thumb ? 4 : 8));
            EXPECT_EQ(s.ram(kData), 0u);
            EXPECT_EQ(s.core().reg(0), 1u);
            // A load-only watchpoint never sees the store: the program runs to BKPT.
            s.wr(0x1C0, 1u | 3u << 1 | 1u << 3 | 0xFu << 5);
            s.wr(0x090, 2);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.moe(), 3u);
        }
    }
}

// ARMv8 in AArch64 and AArch32: HLT, breakpoint, watchpoint with EDWAR, the halting step, the
// CTI's halt.
TEST(ArRun, Armv8Entries)
{
    for (const char* spec : {"0:arm,core=a72", "0:arm,core=a53,state=a32"}) {
        SCOPED_TRACE(spec);
        const bool a64 = std::string(spec).find("a32") == std::string::npos;
        auto prog = [&](Sys& s) { a64 ? s.load(kA64) : s.load16(kThumb); };
        const uint32_t str = a64 ? 16 : 12, hlt = a64 ? 28 : 22, cmp = a64 ? 20 : 14;
        {
            Sys s(spec);
            EXPECT_EQ(s.status(), 0x13u);
            prog(s);
            if (!a64) {
                // BKPT is no debug event on ARMv8, and the branch to itself is skipped: both
                // become NOPs so that the program reaches its HLT.
                s.sys->ahb->write(kRam + 18, 2, 0xBF00);
                s.sys->ahb->write(kRam + 20, 2, 0xBF00);
            }
            s.start(kRam, !a64);
            EXPECT_EQ(s.status(), 0x02u);
            EXPECT_NE(s.rd(0x314) & 0x800u, 0u);  // sticky debug restart, cleared by the read
            EXPECT_EQ(s.rd(0x314) & 0x800u, 0u);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.status(), 0x2Fu);  // HLT
            EXPECT_EQ(s.core().reg(a64 ? 32 : 15), kRam + hlt);
            EXPECT_EQ(s.core().reg(0), 100u);
            EXPECT_EQ((s.rd(0x088) >> 10) & 0xF, a64 ? 0xFu : 0xCu);  // RW
        }
        {
            Sys s(spec);
            prog(s);
            s.wr(0x400, kRam + (cmp & ~3u));
            s.wr(0x408, 1u | 3u << 1 | (a64 ? 0xFu : ((cmp & 2) ? 0xCu : 0x3u)) << 5);
            s.start(kRam, !a64);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.status(), 0x07u);
            EXPECT_EQ(s.core().reg(a64 ? 32 : 15), kRam + cmp);
            s.wr(0x408, 0);
            // The halting step: one instruction.
            s.wr(0x024, 4);
            s.cti(0x01C, 2);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.status(), 0x1Bu);
            EXPECT_EQ(s.core().reg(a64 ? 32 : 15), kRam + cmp + (a64 ? 4 : 2));
            s.wr(0x024, 0);
            // A watchpoint: the data address in EDWAR.
            s.wr(0x800, kData);
            s.wr(0x808, 1u | 3u << 1 | 3u << 3 | 0xFFu << 5);
            s.cti(0x01C, 2);
            ASSERT_TRUE(s.wait_halt());
            EXPECT_EQ(s.status(), 0x2Bu);
            EXPECT_EQ(s.rd(0x030), kData);
            EXPECT_EQ(s.rd(0x034), 0u);
            EXPECT_EQ(s.core().reg(a64 ? 32 : 15), kRam + str);
        }
    }
}

// The CTI: channel 0 halts, channel 1 restarts; with the gate closed a pulse stays with its
// own core, open it reaches the other's.
TEST(ArRun, CtiPulsesAndTheGate)
{
    Sys s("0:arm,core=a72,cores=2");
    s.load({0x14000000});  // b .
    for (unsigned c = 0; c < 2; ++c) s.start(kRam, false, c);
    EXPECT_FALSE(s.halted(0));
    EXPECT_FALSE(s.halted(1));
    s.cti(0x140, 0, 0);  // gate closed on core 0's CTI
    s.cti(0x01C, 1, 0);
    EXPECT_TRUE(s.halted(0));
    EXPECT_FALSE(s.halted(1));
    EXPECT_EQ(s.status(), 0x13u);
    EXPECT_EQ(s.sys->ctis[0]->debug_request_pending(), true);
    // A restart while the debug request stands halts again at once; acknowledged it runs.
    s.cti(0x01C, 2, 0);
    EXPECT_TRUE(s.halted(0));
    s.cti(0x010, 1, 0);
    s.cti(0x01C, 2, 0);
    EXPECT_FALSE(s.halted(0));
    s.cti(0x140, 1, 0);  // channel 0 open
    s.cti(0x01C, 1, 0);
    EXPECT_TRUE(s.halted(0));
    EXPECT_TRUE(s.halted(1));
    // PC sampling: all ones while halted, the loop's address while running.
    EXPECT_EQ(s.rd(0x0A0, 1), 0xFFFFFFFFu);
    s.cti(0x010, 1, 1);
    s.cti(0x01C, 2, 1);
    EXPECT_EQ(s.rd(0x0A0, 1), kRam);
    EXPECT_EQ(s.rd(0x0AC, 1), 0u);
    // Without the CTI's global enable nothing moves.
    s.cti(0x000, 0, 1);
    s.cti(0x01C, 1, 1);
    EXPECT_FALSE(s.halted(1));
}

// Resets: the sticky reset flag (cleared by its read), reset catch on both architectures.
TEST(ArRun, ResetsAndResetCatch)
{
    {
        Sys s("0:arm,core=a9");
        EXPECT_NE(s.rd(0x314) & 8u, 0u);
        EXPECT_EQ(s.rd(0x314) & 8u, 0u);
        s.load({0xEAFFFFFE});
        s.start(kRam);
        EXPECT_EQ(s.rd(0x0A0), kRam + 8);  // DBGPCSR: + 8 in ARM state
        s.wr(0x01C, 1);                    // reset vector catch
        s.core().reset_addr = kRam;
        s.wr(0x310, 2);  // warm reset request
        EXPECT_TRUE(s.halted());
        EXPECT_EQ(s.moe(), 5u);
        EXPECT_EQ(s.core().reg(15), kRam);
        EXPECT_NE(s.rd(0x314) & 8u, 0u);
        s.wr(0x01C, 0);
        s.wr(0x310, 2);  // no catch: it runs
        EXPECT_FALSE(s.halted());
    }
    {
        Sys s("0:arm,core=a53");
        s.load({0x14000000});
        s.core().reset_addr = kRam;
        s.wr(0x024, 2);  // EDECR.RCE
        s.wr(0x310, 2);  // EDPRCR.CWRR
        EXPECT_TRUE(s.halted());
        EXPECT_EQ(s.status(), 0x27u);
        EXPECT_EQ(s.core().reg(32), kRam);
    }
}

// ar-no-halt, ar-halt-after-reset, ar-restart-stuck; ITR words on a running core.
TEST(ArRun, Knobs)
{
    {
        ArmKnobs k;
        k.ar_no_halt = true;
        Sys s("0:arm,core=a9", k);
        s.load({0xEAFFFFFE});
        s.wr(0x090, 1);
        EXPECT_FALSE(s.halted());
    }
    {
        ArmKnobs k;
        k.ar_no_halt = true;
        Sys s("0:arm,core=a72", k);
        s.load({0x14000000});
        s.start(kRam);
        s.cti(0x01C, 1);
        EXPECT_FALSE(s.halted());
    }
    {
        ArmKnobs k;
        k.ar_halt_after_reset = true;
        Sys s("0:arm,core=a15", k);
        s.load({0xEAFFFFFE});
        s.core().reset_addr = kRam;
        s.wr(0x090, 1);
        EXPECT_FALSE(s.halted());
        s.wr(0x310, 2);
        s.wr(0x090, 1);
        EXPECT_TRUE(s.halted());
    }
    {
        ArmKnobs k;
        k.ar_restart_stuck = true;
        Sys s("0:arm,core=r5", k);
        s.wr(0x090, 1);
        EXPECT_TRUE(s.halted());
        s.wr(0x090, 2);
        EXPECT_TRUE(s.halted());
        EXPECT_EQ(s.rd(0x088) & 2u, 0u);  // never RESTARTED
    }
}

// A program that runs away (a branch to itself) is bounded per access; elf= loads a program.
TEST(ArRun, ElfAndRunaway)
{
    const std::string dir = testing::TempDir();
    auto elf = [&](const std::string& name, bool is64, unsigned machine, uint32_t addr,
                   const std::vector<uint32_t>& code) {
        std::vector<uint8_t> b(is64 ? 64 + 56 : 52 + 32, 0);
        const std::vector<uint8_t> id = {0x7F, 'E', 'L', 'F', (uint8_t)(is64 ? 2 : 1), 1, 1};
        std::copy(id.begin(), id.end(), b.begin());
        auto put = [&](size_t at, uint64_t v, unsigned n) {
            for (unsigned i = 0; i < n; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
        };
        put(16, 2, 2);
        put(18, machine, 2);
        const size_t ph = is64 ? 64 : 52, data = b.size();
        if (is64) {
            put(24, addr, 8);
            put(32, ph, 8);
            put(54, 56, 2);
            put(56, 1, 2);
            put(ph, 1, 4);
            put(ph + 8, data, 8);
            put(ph + 16, addr, 8);
            put(ph + 24, addr, 8);
            put(ph + 32, 4 * code.size(), 8);
            put(ph + 40, 4 * code.size(), 8);
        } else {
            put(24, addr, 4);
            put(28, ph, 4);
            put(42, 32, 2);
            put(44, 1, 2);
            put(ph, 1, 4);
            put(ph + 4, data, 4);
            put(ph + 8, addr, 4);
            put(ph + 12, addr, 4);
            put(ph + 16, 4 * code.size(), 4);
            put(ph + 20, 4 * code.size(), 4);
        }
        for (uint32_t w : code)
            for (unsigned i = 0; i < 4; ++i) b.push_back((uint8_t)(w >> (8 * i)));
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
        return dir + "/" + name;
    };
    {
        Sys s("0:arm,core=a9,elf=" + elf("a32.elf", false, 40, kRam, kArm));
        s.wr(0x088, 1u << 14);  // HDBGen: the program is already running
        ASSERT_TRUE(s.wait_halt());
        EXPECT_EQ(s.moe(), 3u);
        EXPECT_EQ(s.core().reg(0), 100u);
    }
    {
        Sys s("0:arm,core=a72,elf=" + elf("a64.elf", true, 183, kRam, kA64));
        EXPECT_EQ(s.core().reg(32), kRam);
        s.wr(0x088, 1u << 14);
        s.cti(0x000, 1);
        s.cti(0x0A4, 2);
        s.cti(0x01C, 2);
        ASSERT_TRUE(s.wait_halt());
        EXPECT_EQ(s.status(), 0x2Fu);
    }
    {
        // The branch to itself: every access runs it a bounded number of times.
        Sys s("0:arm,core=a9");
        s.load({0xEAFFFFFE});
        s.start(kRam);
        for (int i = 0; i < 100; ++i) (void)s.rd(0x088);
        EXPECT_FALSE(s.halted());
        s.wr(0x090, 1);
        EXPECT_TRUE(s.halted());
        EXPECT_EQ(s.core().reg(15), kRam);
    }
    struct Bad {
        std::string spec;
        const char* key;
    } bad[] = {{"0:arm,core=a9,elf=" + elf("m64.elf", true, 183, kRam, kA64), "elf"},
               {"0:arm,core=a72,elf=" + elf("m32.elf", false, 40, kRam, kArm), "elf"},
               {"0:arm,core=a9,elf=" + elf("out.elf", false, 40, 0x40000000u, kArm), "elf"},
               {"0:arm,core=a9,elf=" + dir + "/missing.elf", "elf"}};
    for (const Bad& b : bad) {
        ArmTarget t;
        std::string err;
        ASSERT_TRUE(parse_arm_target(b.spec, &t, &err)) << err;
        std::shared_ptr<ArmSystem> sys;
        EXPECT_FALSE(build_arm_system(t, ArmKnobs{}, nullptr, &sys, &err)) << b.spec;
        EXPECT_EQ(err.rfind(b.key, 0), 0u) << err;
    }
    // brps=/wrps= reach DBGDIDR and ID_AA64DFR0.
    Sys a("0:arm,core=a9,brps=3,wrps=2");
    EXPECT_EQ(a.rd(0x000) >> 24, 0x12u);
    Sys b("0:arm,core=a53,brps=16,wrps=8");
    EXPECT_EQ((b.rd(0xD28) >> 12) & 0xF, 15u);
    EXPECT_EQ((b.rd(0xD28) >> 20) & 0xF, 7u);
}

// The C programs of tests/fixtures/arm-a (ARM, Thumb, AArch64): a breakpoint on tick(), a
// watchpoint on `watched`, then the trap instruction once the test sets `stop_here`.
TEST(ArRun, FixturePrograms)
{
    struct Case {
        const char* core;
        const char* program;
        bool thumb;
    } cases[] = {
        {"a9", "breaks_arm", false}, {"a7", "breaks_thumb", true}, {"a72", "breaks_a64", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string elf = std::string(ZOR_ARM_A_FIXTURES) + "/" + c.program + ".elf";
        ASSERT_TRUE(std::ifstream(elf).good())
            << elf << " was not built: gcc-arm-linux-gnueabihf or gcc-aarch64-linux-gnu is missing";
        Sys s(std::string("0:arm,core=") + c.core + ",elf=" + elf);
        const bool a64 = s.v8;
        ASSERT_EQ(s.ram(0x20000040), 0x41524D41u);
        const uint32_t tick = s.ram(0x20000048) & ~1u, watched = s.ram(0x20000050),
                       stop_here = s.ram(0x20000054), trap = s.ram(0x20000058) & ~1u;
        // Halt first (ARMv7 runs from the start), then a breakpoint on tick().
        if (!a64) s.wr(0x090, 1);
        s.wr(a64 ? 0x088 : 0x088, a64 ? 1u << 14 : (1u << 14 | 1u << 13));
        const uint32_t bvr = a64 ? 0x400 : 0x100, bcr = a64 ? 0x408 : 0x140;
        const uint32_t wvr = a64 ? 0x800 : 0x180, wcr = a64 ? 0x808 : 0x1C0;
        s.wr(bvr, tick & ~3u);
        s.wr(bcr, 1u | 3u << 1 | (c.thumb ? ((tick & 2) ? 0xCu : 0x3u) : 0xFu) << 5);
        auto resume = [&] {
            if (a64) {
                s.cti(0x000, 1);
                s.cti(0x0A4, 2);
                s.cti(0x01C, 2);
                s.cti(0x010, 2);
            } else {
                s.wr(0x090, 2);
            }
        };
        resume();
        ASSERT_TRUE(s.wait_halt());
        EXPECT_EQ(a64 ? s.status() : s.moe(), a64 ? 0x07u : 1u);
        EXPECT_EQ(s.core().reg(a64 ? 32 : 15), tick);
        // A store watchpoint on `watched`.
        s.wr(bcr, 0);
        s.wr(wvr, watched);
        s.wr(wcr, 1u | 3u << 1 | 2u << 3 | 0xFu << 5);
        const uint32_t before = s.ram(watched);
        resume();
        ASSERT_TRUE(s.wait_halt());
        EXPECT_EQ(a64 ? s.status() : s.moe(), a64 ? 0x2Bu : 10u);
        if (a64) {
            EXPECT_EQ(s.rd(0x030), watched);
        }
        EXPECT_EQ(s.ram(watched), before);  // the store has not run
        // The trap.
        s.wr(wcr, 0);
        s.sys->ahb->write(stop_here, 4, 1);
        resume();
        ASSERT_TRUE(s.wait_halt());
        EXPECT_EQ(a64 ? s.status() : s.moe(), a64 ? 0x2Fu : 3u);
        EXPECT_EQ(s.core().reg(a64 ? 32 : 15), trap);
        EXPECT_NE(s.ram(watched), 0u);
    }
}
