// probesim's Cortex-M core through its AHB-AP: the DHCSR key and sticky bits, core register
// transfers through DCRSR/DCRDR against Unicorn's own registers, halting debug on the test
// programs of tests/fixtures/arm-m (BKPT, FPB revisions 1 and 2, DWT PC and data matches, single
// steps, vector catch), AIRCR resets, sleep, faults and lock-up, the core's knobs and bad input.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <fstream>
#include <vector>

#include "arm_target.h"

using namespace probesim;

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0u, kDcrsr = 0xE000EDF4u, kDcrdr = 0xE000EDF8u,
                   kDemcr = 0xE000EDFCu, kAircr = 0xE000ED0Cu, kDfsr = 0xE000ED30u,
                   kFpCtrl = 0xE0002000u, kFpComp0 = 0xE0002008u, kDwtComp0 = 0xE0001020u,
                   kDwtMask0 = 0xE0001024u, kDwtFunc0 = 0xE0001028u;
constexpr uint32_t kKey = 0xA05F0000u, kDebugEn = 1, kHalt = 2, kStep = 4;
constexpr uint32_t kSRegRdy = 1u << 16, kSHalt = 1u << 17, kSSleep = 1u << 18, kSLockup = 1u << 19,
                   kSRetire = 1u << 24, kSReset = 1u << 25;
constexpr uint32_t kTrcEna = 1u << 24, kVcCoreReset = 1, kVcHardErr = 1u << 10;

// Directory entries the test programs put at 0x40.
enum Dir {
    kMagic,
    kAdd,
    kTick,
    kStepProbe,
    kStopHere,
    kSleepNow,
    kFaultNow,
    kWatched,
    kCounter,
    kTable,
    kBkptSite,
    kWfiSite,
    kUdfSite
};

std::string program(const std::string& name)
{
    const std::string dir = ZOR_ARM_M_FIXTURES;
    if (dir.empty()) ADD_FAILURE() << "arm-none-eabi-gcc is missing: no Cortex-M test programs";
    return dir + "/" + name + ".elf";
}

// A system m target driven through its AHB-AP, as a debugger would.
struct Core {
    std::shared_ptr<ArmSystem> sys;
    MemAp* ap = nullptr;

    explicit Core(const std::string& keys = "", const ArmKnobs& k = ArmKnobs{})
    {
        ArmTarget t;
        std::string err;
        EXPECT_TRUE(parse_arm_target("0:arm,system=m" + keys, &t, &err)) << err;
        EXPECT_TRUE(build_arm_system(t, k, nullptr, &sys, &err)) << err;
        if (sys) ap = sys->mem_aps[0].get();
    }
    CortexM& cpu() { return *sys->cpu; }
    bool read(uint32_t addr, uint32_t* v)
    {
        ap->write(MemAp::kTar, addr);
        return ap->read(MemAp::kDrw, v);
    }
    uint32_t rd(uint32_t addr)
    {
        uint32_t v = 0;
        EXPECT_TRUE(read(addr, &v)) << std::hex << addr;
        return v;
    }
    void wr(uint32_t addr, uint32_t v)
    {
        ap->write(MemAp::kTar, addr);
        EXPECT_TRUE(ap->write(MemAp::kDrw, v)) << std::hex << addr;
    }
    // A directory entry (a function's without its Thumb bit).
    uint32_t dir(Dir d) { return rd(0x40 + 4 * d) & (d == kMagic ? ~0u : ~1u); }
    void dhcsr(uint32_t ctl) { wr(kDhcsr, kKey | ctl); }
    uint32_t reg(unsigned sel)
    {
        wr(kDcrsr, sel);
        EXPECT_NE(rd(kDhcsr) & kSRegRdy, 0u);
        return rd(kDcrdr);
    }
    void set_reg(unsigned sel, uint32_t v)
    {
        wr(kDcrdr, v);
        wr(kDcrsr, sel | 1u << 16);
    }
    // Reads DHCSR until the core halts; false when it has not after `reads` reads.
    bool wait_halt(unsigned reads = 200)
    {
        for (unsigned i = 0; i < reads; ++i)
            if (rd(kDhcsr) & kSHalt) return true;
        return false;
    }
    // The program at its reset vector, halted there by VC_CORERESET, DFSR cleared.
    void start_halted(uint32_t demcr = kTrcEna)
    {
        wr(kDemcr, demcr | kVcCoreReset);
        dhcsr(kDebugEn);
        wr(kAircr, 0x05FA0004);
        ASSERT_TRUE(cpu().halted());
        wr(kDfsr, 0x1F);
    }
};

TEST(CortexM, DhcsrKeyAndStickyBits)
{
    Core c(",elf=" + program("breaks"));
    // (register, value written or none, DHCSR bits looked at, their value in the read after).
    struct Row {
        uint32_t addr;
        bool write;
        uint32_t value, mask, want;
    } rows[] = {
        {kDhcsr, false, 0, kSReset, kSReset},         // after power-on: S_RESET_ST once
        {kDhcsr, false, 0, kSReset, 0},               // ...cleared by the read
        {kDhcsr, true, 0x00000003, 0xF | kSHalt, 0},  // no key: ignored
        {kDhcsr, true, 0xA05E0003, 0xF | kSHalt, 0},  // wrong key
        {kDhcsr, true, 0xA05F0003, 0xF | kSHalt | kSRegRdy, 0x3 | kSHalt | kSRegRdy},
        {kDhcsr, true, 0x00000001, 0xF | kSHalt, 0x3 | kSHalt},   // still halted
        {kDhcsr, true, 0xA05F0001, kSHalt | kSRetire, kSRetire},  // runs, retires
        {kDhcsr, true, 0xA05F0003, kSHalt, kSHalt},
        {kDhcsr, false, 0, kSRetire, 0},  // halted: nothing retired since the last read
        {kDhcsr, true, 0xA05F0001, kSReset, 0},
        {kAircr, true, 0x05FA0004, kSReset, kSReset},  // a reset, once
        {kDhcsr, false, 0, kSReset, 0},
        {kAircr, true, 0x00000004, kSReset, 0},       // no VECTKEY
        {kDhcsr, true, 0xA05F0000, 0xF | kSHalt, 0},  // debug off
    };
    int n = 0;
    for (const Row& r : rows) {
        if (r.write) c.wr(r.addr, r.value);
        EXPECT_EQ(c.rd(kDhcsr) & r.mask, r.want) << "row " << n;
        ++n;
    }
}

TEST(CortexM, DcrsrTransfersReachUnicornsRegisters)
{
    struct Sel {
        unsigned sel;
        int uc;  // Unicorn's register, or 0 for a word that the model builds or keeps
    };
    // Every general register, the stack pointers, FPSCR and S0-S31.
    std::vector<Sel> common;
    for (unsigned r = 0; r <= 12; ++r) common.push_back({r, UC_ARM_REG_R0 + (int)r});
    common.insert(common.end(), {{13, UC_ARM_REG_SP},
                                 {14, UC_ARM_REG_LR},
                                 {17, UC_ARM_REG_MSP},
                                 {18, UC_ARM_REG_PSP},
                                 {0x21, UC_ARM_REG_FPSCR}});
    for (unsigned r = 0; r < 32; ++r) common.push_back({0x40 + r, UC_ARM_REG_S0 + (int)r});
    for (const char* keys : {"", ",core=m33,secure=1", ",core=m33"}) {
        Core c(keys);
        c.dhcsr(kDebugEn | kHalt);
        uc_engine* uc = c.cpu().uc();
        for (const Sel& s : common) {
            const uint32_t v = 0x20001000u + 8 * s.sel;
            c.set_reg(s.sel, v);
            uint32_t got = 0;
            uc_reg_read(uc, s.uc, &got);
            EXPECT_EQ(got & (s.sel == 0x21 ? 0xF7C0009Fu : ~0u),
                      v & (s.sel == 0x21 ? 0xF7C0009Fu : ~0u))
                << keys << " sel " << s.sel;
            const uint32_t w = 0x20002000u + 8 * s.sel;
            uc_reg_write(uc, s.uc, &w);
            EXPECT_EQ(c.reg(s.sel) & (s.sel == 0x21 ? 0xF7C0009Fu : ~0u),
                      w & (s.sel == 0x21 ? 0xF7C0009Fu : ~0u))
                << keys << " sel " << s.sel;
        }
        // PC keeps the Thumb state; xPSR; the CONTROL/FAULTMASK/BASEPRI/PRIMASK word.
        c.set_reg(15, 0x120);
        uint32_t pc = 0, xpsr = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
        EXPECT_EQ(pc, 0x120u);
        EXPECT_NE(xpsr & 0x01000000u, 0u);
        EXPECT_EQ(c.reg(15), 0x120u);
        c.set_reg(16, 0x81000000u);
        EXPECT_EQ(c.reg(16), 0x81000000u);
        c.set_reg(0x14, 0x00012001u);  // FAULTMASK 1, BASEPRI 0x20, PRIMASK 1
        uint32_t basepri = 0, faultmask = 0, primask = 0;
        uc_reg_read(uc, UC_ARM_REG_BASEPRI, &basepri);
        uc_reg_read(uc, UC_ARM_REG_FAULTMASK, &faultmask);
        uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
        EXPECT_EQ(basepri, 0x20u);
        EXPECT_EQ(faultmask, 1u);
        EXPECT_EQ(primask, 1u);
        EXPECT_EQ(c.reg(0x14), 0x00012001u);
        const bool v8 = keys[0] != '\0',
                   secure = std::string(keys).find("secure=1") != std::string::npos;
        if (v8) {
            // The state the core runs in is Unicorn's: MSP_S (secure) or MSP_NS; the other
            // state's registers and the stack limits are kept by the model.
            const unsigned msp_cur = secure ? 0x1A : 0x18, msp_other = secure ? 0x18 : 0x1A;
            c.set_reg(msp_cur, 0x20003000);
            uint32_t msp = 0;
            uc_reg_read(uc, UC_ARM_REG_MSP, &msp);
            EXPECT_EQ(msp, 0x20003000u) << keys;
            c.set_reg(msp_other, 0x20004000);
            EXPECT_EQ(c.reg(msp_other), secure ? 0x20004000u : 0u) << keys;
            // PSP of both states, and the four stack limits (multiples of 8).
            const unsigned psp_cur = secure ? 0x1B : 0x19, psp_other = secure ? 0x19 : 0x1B;
            c.set_reg(psp_cur, 0x20005000);
            uint32_t psp = 0;
            uc_reg_read(uc, UC_ARM_REG_PSP, &psp);
            EXPECT_EQ(psp, 0x20005000u) << keys;
            c.set_reg(psp_other, 0x20006000);
            EXPECT_EQ(c.reg(psp_other), secure ? 0x20006000u : 0u) << keys;
            for (unsigned lim = 0x1C; lim <= 0x1F; ++lim) {
                c.set_reg(lim, 0x2000100Fu + lim);
                const bool present = secure || lim >= 0x1E;  // MSPLIM_S, PSPLIM_S: Secure
                EXPECT_EQ(c.reg(lim), present ? (0x2000100Fu + lim) & ~7u : 0u) << keys << lim;
            }
            EXPECT_EQ(c.reg(secure ? 0x22 : 0x23), 0x00012001u) << keys;
            EXPECT_EQ(c.reg(secure ? 0x23 : 0x22), 0u) << keys;
        }
    }
    // A transfer needs a halted core: refused while it runs, S_REGRDY clear.
    Core c(",elf=" + program("breaks"));
    c.dhcsr(kDebugEn);
    c.wr(kDcrdr, 0x55);
    c.wr(kDcrsr, 0x10000);
    EXPECT_EQ(c.rd(kDhcsr) & kSRegRdy, 0u);
    c.dhcsr(kDebugEn | kHalt);
    EXPECT_NE(c.reg(0), 0x55u);
}

TEST(CortexM, ProgramRunsToItsBkptFromTheResetVector)
{
    for (const char* prog : {"breaks", "breaks_m0p", "breaks_m33"}) {
        const std::string core = prog == std::string("breaks")       ? ""
                                 : prog == std::string("breaks_m0p") ? ",core=m0p"
                                                                     : ",core=m33";
        Core c(core + ",elf=" + program(prog));
        ASSERT_EQ(c.dir(kMagic), 0x4D50524Fu) << prog;
        // VC_CORERESET: the core halts at the reset vector.
        c.wr(kDemcr, kTrcEna | kVcCoreReset);
        c.dhcsr(kDebugEn);
        c.wr(kAircr, 0x05FA0004);
        EXPECT_TRUE(c.cpu().halted()) << prog;
        EXPECT_EQ(c.rd(kDfsr), 8u) << prog;  // VCATCH
        EXPECT_EQ(c.reg(15), c.rd(4) & ~1u) << prog;
        EXPECT_EQ(c.reg(17), 0x20020000u) << prog;
        c.wr(kDfsr, 0x1F);
        c.dhcsr(kDebugEn);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
        EXPECT_FALSE(c.cpu().halted()) << prog;
        const uint32_t count = c.rd(c.dir(kCounter));
        EXPECT_GT(count, 0u) << prog;  // .data and .bss set up, main's loop running
        EXPECT_EQ(c.rd(c.dir(kTable) + 12), 4u) << prog;
        c.wr(c.dir(kStopHere), 1);
        ASSERT_TRUE(c.wait_halt()) << prog;
        EXPECT_EQ(c.rd(kDfsr), 2u) << prog;  // BKPT
        EXPECT_EQ(c.reg(15), c.dir(kBkptSite)) << prog;
        // Resuming on the BKPT halts on it again; past it the program goes on.
        c.wr(kDfsr, 0x1F);
        c.dhcsr(kDebugEn);
        EXPECT_TRUE(c.wait_halt(3)) << prog;
        c.set_reg(15, c.dir(kBkptSite) + 2);
        c.dhcsr(kDebugEn);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
        EXPECT_FALSE(c.cpu().halted()) << prog;
        EXPECT_GT(c.rd(c.dir(kCounter)), count) << prog;
    }
}

// The debugger writes a BKPT over the first instruction of tick() while the program's loop runs
// it: the core runs at each bus access before the access lands, so the write must reach the code
// the core executes after it (Unicorn's translation of the old instruction dropped), and only
// once it has landed.
TEST(CortexM, ACodeWriteWhileTheCoreRunsTakesEffect)
{
    for (const char* prog : {"breaks", "breaks_m0p", "breaks_m33"}) {
        const std::string core = prog == std::string("breaks")       ? ""
                                 : prog == std::string("breaks_m0p") ? ",core=m0p"
                                                                     : ",core=m33";
        Core c(core + ",elf=" + program(prog));
        c.start_halted();
        c.dhcsr(kDebugEn);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);  // tick() translated and run many times
        ASSERT_FALSE(c.cpu().halted()) << prog;
        const uint32_t tick = c.dir(kTick), word = tick & ~3u;
        const unsigned shift = 8 * (tick & 2);
        const uint32_t old = c.rd(word);
        c.wr(word, (old & ~(0xFFFFu << shift)) | 0xBE01u << shift);
        ASSERT_TRUE(c.wait_halt()) << prog;
        EXPECT_EQ(c.rd(kDfsr), 2u) << prog;  // BKPT
        EXPECT_EQ(c.reg(15), tick) << prog;
        // The instruction back: the core runs past it again.
        c.wr(word, old);
        c.wr(kDfsr, 0x1F);
        const uint32_t count = c.rd(c.dir(kCounter));
        c.dhcsr(kDebugEn);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
        EXPECT_FALSE(c.cpu().halted()) << prog;
        EXPECT_GT(c.rd(c.dir(kCounter)), count) << prog;
    }
}

TEST(CortexM, FpbAndDwtComparatorsHalt)
{
    // (core keys, comparator register, value from the breakpoint's address, DFSR, comparator
    // whose FUNCTION must show MATCHED).
    struct Case {
        const char* keys;
        const char* prog;
        uint32_t reg;
        int kind;  // 0 FPB rev 1, 1 FPB rev 2, 2 DWT v7-M PC, 3 DWT v8-M PC
    } cases[] = {
        {"", "breaks", kFpComp0, 0},
        {",fpb=2", "breaks", kFpComp0, 1},
        {",core=m33", "breaks_m33", kFpComp0, 1},
        {"", "breaks", kDwtComp0, 2},
        {",core=m33", "breaks_m33", kDwtComp0, 3},
    };
    for (const Case& k : cases) {
        Core c(std::string(k.keys) + ",elf=" + program(k.prog));
        c.start_halted();
        const uint32_t at = c.dir(kTick);
        switch (k.kind) {
            case 0:
                c.wr(kFpCtrl, 3);
                c.wr(k.reg, (at & 0x1FFFFFFCu) | (at & 2 ? 0x80000001u : 0x40000001u));
                break;
            case 1:
                c.wr(kFpCtrl, 3);
                c.wr(k.reg, at | 1);
                break;
            case 2:
                c.wr(kDwtComp0, at);
                c.wr(kDwtMask0, 1);
                c.wr(kDwtFunc0, 0x404);
                break;
            default:
                c.wr(kDwtComp0, at);
                c.wr(kDwtFunc0, 0x412);
                break;
        }
        c.dhcsr(kDebugEn);
        ASSERT_TRUE(c.wait_halt()) << k.keys << " " << k.kind;
        EXPECT_EQ(c.reg(15), at) << k.keys << " " << k.kind;
        EXPECT_EQ(c.rd(kDfsr), k.kind < 2 ? 2u : 4u) << k.keys << " " << k.kind;
        if (k.kind >= 2) {
            EXPECT_NE(c.rd(kDwtFunc0) & (1u << 24), 0u);  // MATCHED...
            EXPECT_EQ(c.rd(kDwtFunc0) & (1u << 24), 0u);  // ...cleared by the read
        }
    }
    // FPB revision 1 compares code below 0x20000000 only; a disabled unit matches nothing.
    Core c(",elf=" + program("breaks"));
    c.start_halted();
    c.wr(kFpCtrl, 2);  // KEY, ENABLE clear
    const uint32_t at = c.dir(kTick);
    c.wr(kFpComp0, (at & 0x1FFFFFFCu) | 0xC0000001u);
    c.dhcsr(kDebugEn);
    EXPECT_FALSE(c.wait_halt(20));
    EXPECT_EQ(c.rd(kFpCtrl), 0x00000260u);  // rev 1, 2 literal, 6 code comparators
    c.wr(kFpCtrl, 1);                       // without KEY: ignored
    EXPECT_EQ(c.rd(kFpCtrl) & 1, 0u);
}

TEST(CortexM, DwtDataMatchesHaltAfterTheAccess)
{
    struct Case {
        const char* keys;
        const char* prog;
        uint32_t function;
        bool fires;
    } cases[] = {
        {"", "breaks", 0x806, true},                // ARMv7-M write, word
        {"", "breaks", 0x805, false},               // read: the program only writes `watched`
        {"", "breaks", 0x807, true},                // access
        {",core=m33", "breaks_m33", 0x815, true},   // ARMv8-M write, debug event, word
        {",core=m33", "breaks_m33", 0x805, false},  // no debug event: MATCHED only
        {",core=m0p", "breaks_m0p", 0x6, true},
    };
    for (const Case& k : cases) {
        Core c(std::string(k.keys) + ",elf=" + program(k.prog));
        c.start_halted();
        const uint32_t watched = c.dir(kWatched);
        c.wr(kDwtComp0, watched);
        c.wr(kDwtMask0, 2);
        c.wr(kDwtFunc0, k.function);
        c.dhcsr(kDebugEn);
        const bool halted = c.wait_halt(20);
        EXPECT_EQ(halted, k.fires) << k.keys << " " << std::hex << k.function;
        if (!halted) {
            EXPECT_EQ(c.rd(kDwtFunc0) & (1u << 24),
                      (k.function & 0x30) == 0 && k.keys[0] ? 1u << 24 : 0u);
            continue;
        }
        // Every store to `watched` halts, the start-up's clearing of .bss first; the value
        // is in memory at the halt.
        unsigned halts = 0;
        while (halts < 20 && c.rd(watched) == 0) {
            EXPECT_EQ(c.rd(kDfsr), 4u) << k.keys;  // DWTTRAP
            EXPECT_NE(c.rd(kDwtFunc0) & (1u << 24), 0u);
            EXPECT_EQ(c.rd(kDwtFunc0) & (1u << 24), 0u);
            c.wr(kDfsr, 0x1F);
            c.dhcsr(kDebugEn);
            ASSERT_TRUE(c.wait_halt(20));
            ++halts;
        }
        EXPECT_EQ(c.rd(watched), 1u) << k.keys;  // the first sum of the loop
    }
    // ARMv7-M value matching (comparator 1, DATAVADDR0 = 0): halts once `watched` holds the
    // value, whatever the writes before it.
    Core c(",elf=" + program("breaks"));
    c.start_halted();
    c.wr(kDwtComp0, c.dir(kWatched));
    c.wr(kDwtMask0, 2);
    c.wr(kDwtComp0 + 16, 15);  // the running sum 1, 3, 6, 10, 11, 13, 16: never 15 ...
    c.wr(kDwtFunc0 + 16, 0x906);
    EXPECT_EQ(c.rd(kDwtFunc0 + 16) & 0x100, 0x100u);  // DATAVMATCH supported here
    c.dhcsr(kDebugEn);
    EXPECT_FALSE(c.wait_halt(20));
    c.dhcsr(kDebugEn | kHalt);
    // A sum the loop reaches later: 10k + 1 past the present one.
    c.wr(kDwtComp0 + 16, (c.rd(c.dir(kWatched)) / 10 + 3) * 10 + 1);
    c.dhcsr(kDebugEn);
    ASSERT_TRUE(c.wait_halt(20));
    EXPECT_EQ(c.rd(kDfsr) & 4u, 4u);
    EXPECT_EQ(c.rd(c.dir(kWatched)), c.rd(kDwtComp0 + 16));
    c.wr(kDwtFunc0 + 32, 0x906);  // comparator 2 of an M4 matches no values
    EXPECT_EQ(c.rd(kDwtFunc0 + 32) & 0x100, 0u);
}

TEST(CortexM, Armv8mDwtPairsAddressLimitsAndValues)
{
    // Comparator 0 and its pair in comparator 1 on `watched`: (FUNCTION 0, FUNCTION 1, COMP 1
    // from the address, whether the loop's stores halt).
    struct Case {
        uint32_t f0, f1;
        int comp1;  // COMP1 = watched + comp1 (a limit), or the value (-1: a sum never
                    // stored; -2: one stored)
        bool fires;
    } cases[] = {
        {0x415, 0x017, 3, true},    // write, address limit over the word
        {0x415, 0x017, -3, false},  // a limit below the address: an empty range
        {0x00D, 0x81B, -1, false},  // write with the value 15, never stored
        {0x00D, 0x81B, -2, true},   // write with a value the loop stores
    };
    for (const Case& k : cases) {
        Core c(",core=m33,elf=" + program("breaks_m33"));
        c.start_halted();
        EXPECT_NE(c.rd(kDwtFunc0 + 16) & (1u << 31), 0u);  // comparator 1 takes a limit
        EXPECT_EQ(c.rd(kDwtFunc0) & (1u << 31), 0u);
        const uint32_t w = c.dir(kWatched);
        c.wr(kDwtComp0, k.comp1 == -3 ? w + 8 : w);
        c.wr(kDwtComp0 + 16, k.comp1 == -1   ? 15u
                             : k.comp1 == -2 ? 3u
                             : k.comp1 == -3 ? w
                                             : w + (uint32_t)k.comp1);
        c.wr(kDwtFunc0 + 16, k.f1);
        c.wr(kDwtFunc0, k.f0);
        c.dhcsr(kDebugEn);
        EXPECT_EQ(c.wait_halt(30), k.fires) << std::hex << k.f0 << " " << k.f1 << " " << k.comp1;
        if (!k.fires) continue;
        EXPECT_EQ(c.rd(kDfsr), 4u);
        if (k.comp1 == -2) {
            EXPECT_EQ(c.rd(w), 3u);  // halted after the store of the value
        }
    }
}

TEST(CortexM, SingleStepsMoveThePcByTheInstructionsSize)
{
    for (const char* keys : {"", ",core=m0p"}) {
        const bool v6 = keys[0] != '\0';
        Core c(std::string(keys) + ",elf=" + program(v6 ? "breaks_m0p" : "breaks"));
        c.start_halted();
        const uint32_t at = c.dir(kStepProbe);
        c.set_reg(15, at);
        const uint32_t sizes[] = {2, v6 ? 2u : 4u, 2};
        uint32_t pc = at;
        for (uint32_t size : sizes) {
            c.dhcsr(kDebugEn | kStep);
            EXPECT_TRUE(c.cpu().halted());
            EXPECT_EQ(c.rd(kDfsr) & 1u, 1u);  // HALTED
            c.wr(kDfsr, 0x1F);
            EXPECT_NE(c.rd(kDhcsr) & kSRetire, 0u);
            pc += size;
            EXPECT_EQ(c.reg(15), pc) << keys;
        }
        EXPECT_EQ(c.reg(0), 3u);
        EXPECT_EQ(c.reg(1), v6 ? 0x12u : 0x1234u);
    }
}

TEST(CortexM, AircrResetsWithTheKeyOnly)
{
    Core c(",elf=" + program("breaks"));
    c.dhcsr(kDebugEn);
    for (int i = 0; i < 3; ++i) c.rd(kDhcsr);
    c.rd(kDhcsr);
    const uint32_t entry = c.rd(4) & ~1u;
    // (AIRCR value, resets after it)
    struct Row {
        uint32_t value;
        unsigned long resets;
    } rows[] = {{0x00000004, 0}, {0x05FB0004, 0}, {0x05FA0000, 0},
                {0x05FA0004, 1}, {0x05FA0002, 2}, {0x05FA0001, 3}};
    for (const Row& r : rows) {
        c.wr(kAircr, r.value);
        EXPECT_EQ(c.cpu().resets(), r.resets) << std::hex << r.value;
    }
    // After a reset with the catch set the core waits at the reset handler, MSP loaded.
    c.wr(kDemcr, kTrcEna | kVcCoreReset);
    c.wr(kAircr, 0x05FA0004);
    EXPECT_NE(c.rd(kDhcsr) & (kSReset | kSHalt), 0u);
    EXPECT_EQ(c.reg(15), entry);
    EXPECT_EQ(c.reg(17), 0x20020000u);
    EXPECT_EQ(c.reg(16) & 0x010001FFu, 0x01000000u);
    EXPECT_EQ(c.rd(kAircr) & 0xFFFF8000u, 0xFA050000u);  // VECTKEYSTAT, little-endian
}

TEST(CortexM, WfiSleepsUntilAHaltAndFaultsLockUpOrCatch)
{
    {
        Core c(",elf=" + program("breaks"));
        c.start_halted();
        c.dhcsr(kDebugEn);
        c.wr(c.dir(kSleepNow), 1);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
        EXPECT_NE(c.rd(kDhcsr) & kSSleep, 0u);
        const uint32_t count = c.rd(c.dir(kCounter));
        EXPECT_EQ(c.rd(c.dir(kCounter)), count);  // asleep: nothing runs
        c.dhcsr(kDebugEn | kHalt);
        EXPECT_EQ(c.rd(kDhcsr) & (kSSleep | kSHalt), kSHalt);
        EXPECT_EQ(c.reg(15), c.dir(kWfiSite) + 2);
    }
    // (HardFault handler written into the vector table, VC_HARDERR): an undefined
    // instruction locks the core up unless its HardFault is caught.
    struct Case {
        bool handler, catch_harderr;
        bool lockup;
    } cases[] = {{false, false, true}, {false, true, true}, {true, true, false}};
    for (const Case& k : cases) {
        Core c(",elf=" + program("breaks"));
        c.start_halted(kTrcEna | (k.catch_harderr ? kVcHardErr : 0));
        if (k.handler) c.wr(12, c.dir(kAdd) | 1);
        c.dhcsr(kDebugEn);
        c.wr(c.dir(kFaultNow), 1);
        for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
        const uint32_t dhcsr = c.rd(kDhcsr);
        EXPECT_EQ((dhcsr & kSLockup) != 0, k.lockup) << k.handler << k.catch_harderr;
        if (k.lockup) {
            EXPECT_EQ(dhcsr & kSHalt, 0u);
            c.dhcsr(kDebugEn | kHalt);  // a halt ends the lock-up
            EXPECT_EQ(c.rd(kDhcsr) & (kSHalt | kSLockup), kSHalt);
            continue;
        }
        EXPECT_NE(dhcsr & kSHalt, 0u);
        EXPECT_EQ(c.rd(kDfsr), 8u);  // VCATCH
        EXPECT_EQ(c.reg(15), c.dir(kAdd));
        EXPECT_EQ(c.reg(16) & 0x1FF, 3u);                    // HardFault
        EXPECT_EQ(c.rd(0xE000ED28) & (1u << 16), 1u << 16);  // CFSR.UNDEFINSTR
        // The stacked return address is the UDF.
        EXPECT_EQ(c.rd(c.reg(13) + 24), c.dir(kUdfSite));
        EXPECT_EQ(c.reg(14), 0xFFFFFFF9u);
    }
    // Without a program the reset handler address has no Thumb bit: the core locks up.
    Core c;
    c.dhcsr(kDebugEn);
    EXPECT_NE(c.rd(kDhcsr) & kSLockup, 0u);
}

TEST(CortexM, KnobsOfTheCore)
{
    {
        ArmKnobs k;
        k.m_no_halt = true;
        Core c(",elf=" + program("breaks"), k);
        c.dhcsr(kDebugEn | kHalt);
        EXPECT_FALSE(c.wait_halt(100));
    }
    {
        ArmKnobs k;
        k.m_lockup = true;
        Core c(",elf=" + program("breaks"), k);
        c.dhcsr(kDebugEn);
        EXPECT_NE(c.rd(kDhcsr) & kSLockup, 0u);
        EXPECT_EQ(c.rd(c.dir(kCounter)), 0u);
        c.dhcsr(kDebugEn | kHalt);
        EXPECT_EQ(c.rd(kDhcsr) & (kSHalt | kSLockup), kSHalt);
        c.dhcsr(kDebugEn);  // and again at the next run
        EXPECT_EQ(c.rd(kDhcsr) & (kSHalt | kSLockup), kSLockup);
    }
    {
        ArmKnobs k;
        k.m_cpuid = 0x410FC230;
        Core c("", k);
        EXPECT_EQ(c.rd(0xE000ED00), 0x410FC230u);
    }
    {
        // m-sleep: the running core sleeps and takes the debug power down with it; a power-up
        // request brings the power back, the core sleeps on until it is halted.
        ArmKnobs k;
        k.m_sleep = true;
        Core c(",elf=" + program("breaks"), k);
        ArmDp& dp = *c.sys->dp;
        dp.dp_write(1, 0x50000000);
        uint32_t ctrl = 0;
        dp.dp_read(1, &ctrl);
        EXPECT_NE(ctrl & (1u << 29), 0u);
        c.dhcsr(kDebugEn | kHalt);
        c.dhcsr(kDebugEn);  // resume: to sleep
        EXPECT_NE(c.rd(kDhcsr) & kSSleep, 0u);
        dp.dp_read(1, &ctrl);
        EXPECT_EQ(ctrl & (3u << 28), 0u);  // CDBGPWRUPREQ and CDBGPWRUPACK down
        dp.dp_write(1, ctrl | 1u << 28);
        dp.dp_read(1, &ctrl);
        EXPECT_NE(ctrl & (1u << 29), 0u);
        EXPECT_NE(c.rd(kDhcsr) & kSSleep, 0u);
        c.dhcsr(kDebugEn | kHalt);
        EXPECT_EQ(c.rd(kDhcsr) & (kSSleep | kSHalt), kSHalt);
    }
}

TEST(CortexM, IdentificationAndTheProgramsOwnScsAccesses)
{
    struct Case {
        const char* keys;
        uint32_t cpuid, fp_ctrl, dwt_numcomp;
    } cases[] = {
        {"", 0x410FC241u, 0x00000260u, 4},          {",core=m0", 0x410CC200u, 0x00000040u, 2},
        {",core=m0p", 0x410CC601u, 0x00000040u, 2}, {",core=m3", 0x412FC231u, 0x00000260u, 4},
        {",core=m7", 0x411FC272u, 0x10000080u, 4},  {",core=m23", 0x411CD200u, 0x10000040u, 2},
        {",core=m33", 0x410FD213u, 0x10000080u, 4}, {",fpb=2,dwt=2", 0x410FC241u, 0x10000060u, 2},
    };
    for (const Case& k : cases) {
        Core c(k.keys);
        EXPECT_EQ(c.rd(0xE000ED00), k.cpuid) << k.keys;
        EXPECT_EQ(c.rd(kFpCtrl), k.fp_ctrl) << k.keys;
        EXPECT_EQ(c.rd(0xE0001000) >> 28, k.dwt_numcomp) << k.keys;
    }
    // Caches, and their maintenance registers logged.
    Core cached(",core=m7,cache=1");
    EXPECT_EQ(cached.rd(0xE000ED78), 0x09000003u);
    cached.wr(0xE000ED84, 0);
    EXPECT_EQ(cached.rd(0xE000ED80), 0xF00FE019u);
    cached.wr(0xE000EF70, 0x20000040);  // DCCIMVAC
    cached.wr(0xE000EF60, 0x40000000);  // DCISW
    ASSERT_EQ(cached.cpu().cache_ops().size(), 2u);
    EXPECT_EQ(cached.cpu().cache_ops()[0], std::make_pair(0xF70u, 0x20000040u));
    EXPECT_EQ(Core(",core=m7").rd(0xE000ED78), 0u);
    // ARMv8-M security registers.
    Core s(",core=m33,secure=1");
    EXPECT_EQ(s.rd(0xE000EFB8), 0xFFu);                  // DAUTHSTATUS
    EXPECT_EQ(s.rd(0xE000EE08) & (1u << 16), 1u << 16);  // DSCSR.CDS
    EXPECT_EQ(s.rd(kDhcsr) & (1u << 20), 1u << 20);      // S_SDE
    EXPECT_EQ(s.rd(0xE000EDD0), 0u);                     // SAU_CTRL
    EXPECT_EQ(s.rd(0xE000ED94), 0u);                     // MPU_CTRL
    EXPECT_EQ(Core(",core=m33").rd(0xE000EFB8), 0x0Fu);
    // DEVARCH names ARMv8-M's DWT and FPB (v2.0, their own comparator formats: a debugger that
    // reads 0 there programs ARMv7-M's, whose watchpoints never halt an ARMv8-M core); the
    // earlier cores' units read 0.
    EXPECT_EQ(Core(",core=m33").rd(0xE0001FBC), 0x47701A02u);
    EXPECT_EQ(Core(",core=m33").rd(0xE0002FBC), 0x47701A03u);
    EXPECT_EQ(Core(",core=m23").rd(0xE0001FBC), 0x47701A02u);
    EXPECT_EQ(Core("").rd(0xE0001FBC), 0u);
    // The program's start-up writes CPACR through its own store to the SCS. PCSR samples the
    // running core's PC (0xFFFFFFFF while halted); CYCCNT counts while CYCCNTENA is set.
    Core c(",elf=" + program("breaks"));
    c.start_halted();
    EXPECT_EQ(c.rd(0xE000101C), 0xFFFFFFFFu);
    c.wr(0xE0001000, 1);  // CYCCNTENA
    c.dhcsr(kDebugEn);
    for (int i = 0; i < 5; ++i) c.rd(kDhcsr);
    EXPECT_EQ(c.rd(0xE000ED88), 0x00F00000u);
    const uint32_t pcsr = c.rd(0xE000101C);
    EXPECT_LT(pcsr, 0x400u);
    EXPECT_EQ(pcsr & 1, 0u);
    const uint32_t cyc = c.rd(0xE0001004);
    EXPECT_GE(c.rd(0xE0001004), cyc + 1000);  // the read ran another slice
    // An AHB-AP access where nothing is answers with a bus error.
    uint32_t v = 0;
    EXPECT_FALSE(c.read(0x60000000, &v));
}

TEST(CortexM, BadTargetsNameTheirKey)
{
    const std::string dir = testing::TempDir();
    {
        std::ofstream f(dir + "/not_arm.elf", std::ios::binary);
        unsigned char h[52] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        h[18] = 8;  // MIPS
        f.write(reinterpret_cast<const char*>(h), sizeof h);
    }
    struct Bad {
        std::string spec;
        const char* key;
        bool parse;  // the target text parses; building the system fails
    } bad[] = {
        {"0:arm,system=m,core=m5", "core", false},
        {"0:arm,system=m,core=a9", "core", false},
        {"0:arm,system=a7,elf=x.elf", "elf", true},
        {"0:arm,core=m4,cache=1", "cache", false},
        {"0:arm,core=m4,secure=1", "secure", false},
        {"0:arm,fpb=3", "fpb", false},
        {"0:arm,elf=" + dir + "/missing.elf", "elf", true},
        {"0:arm,elf=" + dir + "/not_arm.elf", "elf", true},
        {"0:arm,ram=0x20000000+0x20000,elf=" + program("breaks"), "elf", true},
    };
    for (const Bad& b : bad) {
        ArmTarget t;
        std::string err;
        EXPECT_EQ(parse_arm_target(b.spec, &t, &err), b.parse) << b.spec;
        if (b.parse) {
            std::shared_ptr<ArmSystem> sys;
            EXPECT_FALSE(build_arm_system(t, ArmKnobs{}, nullptr, &sys, &err)) << b.spec;
        }
        EXPECT_EQ(err.rfind(b.key, 0), 0u) << b.spec << ": " << err;
    }
}

}  // namespace
