// The 8051 breakpoints and the watcher's rounds against probesim's 8051 target: comparators and
// the trap programmed from the breakpoint list, hits of code and access breakpoints, counted
// breakpoints passed, and the list cleared on the target at the end; the programming pass
// against recording per-entry operations; the address translations and pass counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "r8051_sim.h"
#include "sleep_hook.h"
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_r8051_bp.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_regs.h"

using r8051_test::Sim;

namespace {

AG_Bps code_bp(unsigned int adr, unsigned int rcount = 1, unsigned char soft = 0)
{
    AG_Bps b{};
    b.type = 0;
    b.enabled = 1;
    b.Adr = adr;
    b.rcount = rcount;
    b.ocount = 1;
    b.soft = soft;
    return b;
}

AG_Bps watch_bp(unsigned int adr, unsigned int acc, unsigned int size)
{
    AG_Bps b{};
    b.type = 2;
    b.enabled = 1;
    b.Adr = adr;
    b.acc = acc;
    b.tsize = size;
    b.rcount = 1;
    return b;
}

// A loop at 0: INC A sixteen times, then at 0x10 MOV DPTR,#0x0100, MOVX @DPTR,A, INC A, and
// SJMP back to 0.
void load_loop(probesim::R8051Core& c)
{
    for (unsigned i = 0; i < 0x10; ++i) c.code[i] = 0x04;
    const unsigned char tail[] = {0x90, 0x01, 0x00, 0xF0, 0x04, 0x80, 0xE9};
    for (unsigned i = 0; i < sizeof tail; ++i) c.code[0x10 + i] = tail[i];
}

class Watch : public ::testing::TestWithParam<unsigned> {
   protected:
    explicit Watch(const std::string& keys = "") : s(GetParam(), keys) {}
    void SetUp() override
    {
        config[0].prompt_mes_show = 1;
        std::snprintf(config[0].prompt, sizeof config[0].prompt, "%s", "8051>");
        MonConf.Opt = ZOR_R8051_OPT_DMA;
        load_loop(s.core());
        hardBpSupport = static_cast<unsigned char>(zor_r8051xc2_HardBreakpoint_number_detection());
        zor_ep_r8051xc2_GetRegs(&REG51);
    }
    void TearDown() override { zor_ep_link_8051_bp_delete_all_nod(&pBhead); }
    void add(const AG_Bps& b) { ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b)); }
    // The watcher from its start to the first stop (at most `rounds` rounds); the rounds'
    // results and all that was printed.
    std::vector<int> watch(std::string* out, int rounds = 40)
    {
        const int start = -1;
        std::vector<int> got;
        testing::internal::CaptureStdout();
        zor_ep_probe_r8051xc2_bp_start(&start);
        for (int i = 0; i < rounds; ++i) {
            got.push_back(zor_ep_probe_r8051xc2_bp_reached(&start));
            if (got.back() == 1) break;
        }
        zor_ep_probe_r8051xc2_bp_end(&start);
        *out = testing::internal::GetCapturedStdout();
        return got;
    }
    Sim s;
    zor_test::sleep_hook no_wait;
};

class WatchNoComparators : public Watch {
   protected:
    WatchNoComparators() : Watch(",comparators=0") {}
};

TEST_P(Watch, HardwareBreakpointStopsAtItsAddressAndIsClearedAfter)
{
    EXPECT_EQ(hardBpSupport, 4);
    add(code_bp(0xFF000010));
    std::string out;
    const std::vector<int> r = watch(&out);
    ASSERT_EQ(r.back(), 1) << out;
    EXPECT_TRUE(s.tap().halted());
    EXPECT_EQ(s.core().pc, 0x10);
    EXPECT_EQ(REG51.nPC & 0xFFFF, 0x10u);
    EXPECT_NE(out.find("Set hardware breakpoint at address C:0x0010 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nTarget stopped at hardware breakpoint C:0x0010 \n\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Clear hardware breakpoint at address C:0x0010 "), std::string::npos);
    EXPECT_NE(out.find("Exit breakpoint polling...\n8051>"), std::string::npos) << out;
    // The comparator holds nothing afterwards.
    zor_ep_probe_r8051xc2_enable_NRR();
    EXPECT_EQ(zor_ep_probe_r8051xc2_NRR_read_write(74, 0, 8, 1) & 7u,
              0u);  // bit 3: the latched hit
    EXPECT_EQ(zor_ep_probe_r8051xc2_NRR_read_write(72, 0, 23, 1), 0u);
}

TEST_P(Watch, CountedBreakpointIsPassedThenStops)
{
    add(code_bp(0xFF000010, 2));
    std::string out;
    const std::vector<int> r = watch(&out);
    ASSERT_EQ(r.back(), 1) << out;
    EXPECT_EQ(std::count(r.begin(), r.end(), 2), 1) << out;
    EXPECT_NE(out.find("..."), std::string::npos);
    EXPECT_LT(out.find("..."), out.find("Target stopped at hardware breakpoint C:0x0010"));
    EXPECT_EQ(s.core().pc, 0x10);
    EXPECT_GT(s.core().a(), 0x10);  // the loop went round once more
}

TEST_P(Watch, StartOnABreakpointStepsOffIt)
{
    add(code_bp(0xFF000010));
    std::string out;
    ASSERT_EQ(watch(&out).back(), 1) << out;
    const uint8_t a = s.core().a();
    // Halted on it: the next run goes off it and round the loop to it again.
    ASSERT_EQ(watch(&out).back(), 1) << out;
    EXPECT_EQ(s.core().pc, 0x10);
    EXPECT_EQ(s.core().a(), (uint8_t)(a + 0x11));
}

TEST_P(Watch, WriteWatchpointOnXdataStopsAfterTheWrite)
{
    add(watch_bp(0x01000100, 2, 1));
    std::string out;
    ASSERT_EQ(watch(&out).back(), 1) << out;
    EXPECT_NE(out.find("Set hardware access breakpoint at address C:0x0100 "), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nWatchpoint: Target stopped at C:0x0014 \n\n"), std::string::npos) << out;
    EXPECT_EQ(s.core().xdata[0x100], 0x10);
}

TEST_P(WatchNoComparators, SoftwareBreakpointIsSeenWithoutComparators)
{
    EXPECT_EQ(hardBpSupport, 0);
    add(code_bp(0xFF000010, 1, 1));
    std::string out;
    const std::vector<int> r = watch(&out);
    ASSERT_EQ(r.back(), 1) << out;
    EXPECT_NE(out.find("Set software breakpoint at address C:0x0010 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nTarget stopped at software breakpoint C:0x0010 \n\n"), std::string::npos)
        << out;
    EXPECT_EQ(s.core().pc, 0x10);
    // The code byte is the program's again.
    EXPECT_EQ(s.core().code[0x10], 0x90);
    // A hardware entry has no comparator: refused, with no division by zero.
    zor_ep_link_8051_bp_delete_all_nod(&pBhead);
    add(code_bp(0xFF000008));
    testing::internal::CaptureStdout();
    EXPECT_EQ(SaCBreaks(1, 0), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No more hardware breakpoints for C:0x0008 (0 totally supported)\n"),
              std::string::npos)
        << out;
}

TEST(Bp8051Sim, SoftwareBreakpointInABankAboveOne)
{
    // Bank 3 shows at 0x9000 while the code bank register holds 3.
    const unsigned phys = 3 * 0x8000 + 0x1000;
    Sim big(33, ",banks=4");
    zor_test::sleep_hook no_wait;
    config[0].prompt_mes_show = 1;
    MonConf.Opt = ZOR_R8051_OPT_DMA;
    big.core().code[phys] = 0x04;
    zor_ep_r8051xc2_GetRegs(&REG51);
    AG_Bps b = code_bp(0xFF839000, 1, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetClrBp_SBp(1, &b), 1);
    EXPECT_EQ(big.core().code[phys], 0xA5);
    EXPECT_EQ(b.OriginalInstruction, 0x04);
    EXPECT_EQ(SetClrBp_SBp(0, &b), 1);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(big.core().code[phys], 0x04);
    EXPECT_EQ(big.core().code[0x1000], 0x00);  // the common area is untouched
}

INSTANTIATE_TEST_SUITE_P(Gens, Watch, ::testing::Values(32u, 33u));
INSTANTIATE_TEST_SUITE_P(Gens, WatchNoComparators, ::testing::Values(33u));

// ---- the programming pass against recorders ------------------------------------------------

std::vector<std::string>* g_rec = nullptr;

BOOL rec_set_clr(BOOL set, AG_Bps* b)
{
    char t[48];
    std::snprintf(t, sizeof t, "%s %08x g%u", set ? "set" : "clr", b->Adr, b->hardbpOccupied);
    g_rec->push_back(t);
    return 1;
}

BOOL rec_soft(BOOL set, AG_Bps* b)
{
    char t[48];
    std::snprintf(t, sizeof t, "%s soft %08x", set ? "set" : "clr", b->Adr);
    g_rec->push_back(t);
    return 1;
}

class Pass : public ::testing::Test {
   protected:
    void SetUp() override
    {
        g_rec = &rec;
        zor_r8051_set_bp_hooks(&hooks);
        config[0].prompt_mes_show = 1;
    }
    void TearDown() override
    {
        zor_r8051_set_bp_hooks(nullptr);
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
        hardBpSupport = 0;
        g_rec = nullptr;
    }
    std::string run(BOOL set, BOOL expect = 1)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(SaCBreaks(set, 0), expect);
        return testing::internal::GetCapturedStdout();
    }
    std::string show()
    {
        testing::internal::CaptureStdout();
        (void)zor_ep_link_8051_bp_show_all(&pBhead);
        return testing::internal::GetCapturedStdout();
    }
    zor_r8051_bp_hooks hooks{rec_set_clr, rec_soft};
    std::vector<std::string> rec;
};

TEST_F(Pass, OneComparatorThreeEntries)
{
    hardBpSupport = 1;
    for (AG_Bps b : {code_bp(0xFF000010), code_bp(0xFF000020), watch_bp(0x01000100, 2, 1)})
        ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    const std::string out = run(1);
    EXPECT_EQ(rec, (std::vector<std::string>{"set ff000010 g0"}));
    EXPECT_NE(out.find("No more hardware breakpoints for C:0x0020 (1 totally supported)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("No more hardware breakpoints for C:0x0100 (1 totally supported)\n"),
              std::string::npos)
        << out;
    rec.clear();
    (void)run(0);
    // Clearing counts only code entries; the access entry goes through its own comparator.
    EXPECT_EQ(rec, (std::vector<std::string>{"clr ff000010 g0", "clr 01000100 g0"}));
}

TEST_F(Pass, TwoComparatorsFourEntriesAndTheListing)
{
    hardBpSupport = 2;
    for (AG_Bps b : {code_bp(0xFF000010), code_bp(0xFF819000, 3), watch_bp(0x01000100, 1, 2),
                     code_bp(0xFF000040, 1, 1), code_bp(0xFF000050)})
        ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    (void)run(1);
    EXPECT_EQ(
        rec, (std::vector<std::string>{"set ff000010 g0", "set ff819000 g5", "set soft ff000040"}));
    EXPECT_EQ(show(),
              "1 : Hardware Breakpoint at address C:0x0010 recount 1\n"
              "2 : Hardware Breakpoint at address B01:0x9000 recount 3\n"
              "3* : Read watchpoint at address C:0x0100 recount 1\n"
              "4 : Software Breakpoint at address C:0x0040 recount 1\n"
              "5* : Hardware Breakpoint at address C:0x0050 recount 1\n");
}

TEST_F(Pass, SoftwareWatchStopsThePass)
{
    hardBpSupport = 4;
    AG_Bps w = watch_bp(0x01000100, 2, 1);
    w.soft = 1;
    for (AG_Bps b : {code_bp(0xFF000010), w, code_bp(0xFF000020)})
        ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    const std::string out = run(1, 0);
    EXPECT_EQ(rec, (std::vector<std::string>{"set ff000010 g0"}));
    EXPECT_NE(out.find("Software breakpoint for watch is not supported."), std::string::npos);
}

TEST_F(Pass, ListMessages)
{
    AG_Bps b = code_bp(0xFF000010);
    ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    b.rcount = 4;  // another count: updated silently
    EXPECT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    EXPECT_FALSE(zor_ep_link_8051_bp_delete_nod(&pBhead, 0xFF829000));
    EXPECT_FALSE(zor_ep_link_8051_bp_delete_nod_index(&pBhead, 7));
    EXPECT_TRUE(zor_ep_link_8051_bp_delete_nod_index(&pBhead, 1));
    EXPECT_FALSE(zor_ep_link_8051_bp_delete_nod_index(&pBhead, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Address C:0x0010 already has a breakpoint!\n"
              "Address B02:0x9000 is not a breakpoint(please add '0x' before address) \n"
              "7 is not a valid breakpoint index. \n"
              "Hardware Breakpoint at address C:0x0010 cleared.\n"
              "Bp link table for 8051 is empty!\n");
    EXPECT_EQ(pBhead, nullptr);
}

TEST(Bp8051, TranslationsAndPassCounting)
{
    REG51.pagesel = 2;
    REG51.d_pagesel = 3;
    struct row {
        unsigned adr, phys, dphys;
    } rows[] = {
        {0xFF859000, 0x29000, 0xFF029000},    {0xFF001234, 0x1234, 0xFF001234},
        {0xFF009000, 0x11000, 0xFF019000},    {0x01818000, 0x01818000, 0x01008000},
        {0x01009000, 0x01009000, 0x01019000}, {0xF3000040, 0xF3000040, 0xF3000040},
    };
    for (const row& r : rows) {
        EXPECT_EQ(logic2phys(r.adr), r.phys) << std::hex << r.adr;
        EXPECT_EQ(d_logic2phys(r.adr), r.dphys) << std::hex << r.adr;
    }
    EXPECT_EQ(zor_r8051_access_control(0x01000200, 2), 1u);
    EXPECT_EQ(zor_r8051_access_control(0x01000200, 1), 2u);
    EXPECT_EQ(zor_r8051_access_control(0xF3000020, 0), 19u);
    EXPECT_EQ(zor_r8051_access_control(0xFF000020, 1), 6u);
    EXPECT_EQ(zor_r8051_access_control(0xF4000020, 1), 0u);
    REG51 = {};

    AG_Bps b = code_bp(0xFF000010, 3);
    ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    EXPECT_EQ(BrkWalk(0xFF000010), 0u);
    EXPECT_EQ(BrkWalk(0xFF000010), 0u);
    EXPECT_EQ(pBhead->rcount, 1u);
    EXPECT_EQ(BrkWalk(0xFF000010), 1u);
    EXPECT_EQ(BrkWalk(0xFF000011), 2u);
    EXPECT_EQ(IsBreak(0xFF000010), 0u);
    EXPECT_EQ(IsBreak(0xFF000011), 2u);
    zor_ep_link_8051_bp_delete_all_nod(&pBhead);
}

}  // namespace
