// The 8051 OCDS access layer against probesim's 8051 target on generations 31, 32 and 33:
// identification, register access, stop, injected instructions, the PC, the reset pulse and
// the chain written into the probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "r8051_sim.h"
#include "sleep_hook.h"

using r8051_test::Sim;

namespace {

class Ocds : public ::testing::TestWithParam<unsigned> {};

TEST_P(Ocds, IdentificationWordAndChain)
{
    Sim s(GetParam(), ",idcode=0x1234ABCD");
    EXPECT_EQ(zor_ep_probe_r8051xc2_get_cpuid(), 0x1234ABCDu);
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_IDCODE), 0x1234ABCDu);
    EXPECT_EQ(config[0].tap_total_num, 1);
    EXPECT_EQ(config[0].tap_num, 0);
    EXPECT_EQ(config[0].tap_ir_len[0], 3);
}

TEST_P(Ocds, RegisterWriteReturnsTheOldValueAndShortReadsTakeTheLowBits)
{
    Sim s(GetParam());
    ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSBPD1, 0x5A);
    EXPECT_EQ(zor_r8051_nrr_wr(ZOR_R8051_OCDSBPD1, 0xC3), 0x5Au);
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_OCDSBPD1), 0xC3u);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSBPD1 + 2, 0x7ABCDE);  // ocdsbpa1, 23 bits
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_OCDSBPD1 + 2), 0x7ABCDEu);
    zor_ep_probe_r8051xc2_enable_NRR();
    // A 4-bit read of the 8-bit comparator takes its low bits.
    EXPECT_EQ(zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSBPD1, 0, 4, 1), 0x3u);
}

TEST_P(Ocds, StopOnHaltedRunningAndStuckCores)
{
    {
        Sim s(GetParam());
        ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
        s.dev.engine().clear_trace();
        EXPECT_TRUE(zor_r8051xc2_target_stop_running(0));
        EXPECT_EQ(s.ctnus_scans(), 1u) << "a halted core costs one read";
        (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSCTRL, ZOR_R8051_CTRL_RUN);
        EXPECT_FALSE(s.tap().halted());
        s.dev.engine().clear_trace();
        EXPECT_TRUE(zor_r8051xc2_target_stop_running(0));
        EXPECT_TRUE(s.tap().halted());
        EXPECT_EQ(s.ctnus_scans(), 3u) << "read, then a halt write that captures the running "
                                          "value and one that captures the halted one";
    }
    {
        Sim s(GetParam(), "", 0, {"no-halt"});
        (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSCTRL, ZOR_R8051_CTRL_RUN);
        s.dev.engine().clear_trace();
        EXPECT_FALSE(zor_r8051xc2_target_stop_running(0));
        EXPECT_EQ(s.ctnus_scans(), 4u) << "one read and three halt writes";
    }
}

TEST_P(Ocds, ClockEnableBitSetIsNotTakenAsHalted)
{
    Sim s(GetParam(), "", 0x40);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSCTRL, 0x40 | ZOR_R8051_CTRL_HALT);
    s.dev.engine().clear_trace();
    EXPECT_TRUE(zor_r8051xc2_target_stop_running(0));
    EXPECT_EQ(s.ctnus_scans(), 2u);
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_OCDSCTRL) & 0x40u, 0u) << "0x14 clears the clock bit";
}

TEST_P(Ocds, InjectedInstructionsAndThePc)
{
    Sim s(GetParam());
    ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
    EXPECT_TRUE(zor_r8051xc2_execute_instruction_with_readvalue(0x74, 0x5A, 0, 0));  // MOV A,#
    EXPECT_EQ(s.core().a(), 0x5A);
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_OCDSACC), 0x5Au);
    EXPECT_TRUE(zor_r8051xc2_execute_instruction_with_readvalue(0x90, 0x12, 0x34, 0));  // DPTR
    EXPECT_EQ(s.core().dptr(), 0x1234);
    zor_r8051xc2_set_pc(0x1234);
    EXPECT_EQ(s.core().pc, 0x1234);
    EXPECT_EQ(zor_r8051_nrr_rd(ZOR_R8051_OCDSPC), 0x1234u);
    WritePC(0xFF812345u);
    EXPECT_EQ(s.core().pc, 0x2345);
    EXPECT_TRUE(s.tap().halted());
}

TEST_P(Ocds, MemoryAccessRegisterMovesBytesAtDptr)
{
    Sim s(GetParam());
    ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
    (void)zor_r8051xc2_execute_instruction_with_readvalue(0x90, 0x01, 0x00, 0);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_XDATA_WR);
    zor_ep_probe_r8051xc2_write_OCDSMEMACC(0xA7);
    EXPECT_EQ(s.core().xdata[0x100], 0xA7);
    (void)zor_r8051xc2_execute_instruction_with_readvalue(0x90, 0x01, 0x00, 0);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_XDATA_RD);
    EXPECT_EQ(zor_ep_probe_r8051xc2_read_OCDSMEMACC(), 0xA7u);
    (void)zor_r8051_nrr_wr(ZOR_R8051_OCDSMAC, ZOR_R8051_MAC_OFF);
}

TEST_P(Ocds, ResetPulse)
{
    Sim s(GetParam());
    zor_test::sleep_hook no_wait;
    ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
    zor_r8051xc2_set_pc(0x4000);
    testing::internal::CaptureStdout();
    zor_ep_r8051xc2_rst_target();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Reset done."), std::string::npos);
    EXPECT_EQ(s.core().pc, 0);
    EXPECT_EQ(s.core().sp(), 7);
    EXPECT_TRUE(s.tap().halted());
}

TEST_P(Ocds, HungScanReportsAndReadsZero)
{
    Sim s(GetParam(), "", 0, {"scan-hang"});
    testing::internal::CaptureStdout();
    const unsigned v = zor_r8051_nrr_rd(ZOR_R8051_OCDSPC);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, 0u);
    EXPECT_NE(out.find("SPP to"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Generations, Ocds, ::testing::Values(31u, 32u, 33u));

}  // namespace

#include "zor_ep_dbg_r8051_ide.h"

namespace {

using Writes = std::vector<std::pair<unsigned, unsigned>>;

// The exact register writes of one OCDS register write (ocdsbpd1 := 0x5A, 8 bits) after the
// instruction is selected, per generation.
TEST(OcdsWrites, RegisterWriteSequencePerGeneration)
{
    const Writes older = {{28, 8},    {23, 0x80}, {22, 0x50}, {24, 0x8C},
                          {25, 0x5A}, {22, 0x51}, {22, 0}};
    const Writes newer = {{28, 8},    {23, 0xC0}, {22, 0x50}, {24, 0x8C}, {25, 0x5A},
                          {22, 0x51}, {22, 3},    {22, 0},    {54, 0}};
    for (unsigned gen : {31u, 32u, 33u}) {
        Sim s(gen);
        zor_ep_probe_r8051xc2_enable_NRR();
        s.dev.engine().clear_trace();
        (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSBPD1, 0x5A, 8, 0);
        EXPECT_EQ(s.reg_writes(), gen >= 32 ? newer : older) << "gen " << gen;
        // The instruction scan: control byte with the update bit in the generation's sense.
        s.dev.engine().clear_trace();
        zor_ep_probe_r8051xc2_enable_NRR();
        const Writes w = s.reg_writes();
        const unsigned ctl = gen >= 32 ? 0x6B : 0x4B;
        EXPECT_NE(std::find(w.begin(), w.end(), std::make_pair(23u, ctl)), w.end()) << gen;
    }
}

TEST(OcdsWrites, ComparatorCountStopsAtEight)
{
    for (int n : {0, 3, 8}) {
        Sim s(33, ",comparators=" + std::to_string(n));
        ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
        EXPECT_EQ(zor_r8051xc2_HardBreakpoint_number_detection(), n);
        // No access past group 8 (register 105) is made.
        for (const probesim::Command& c : s.dev.engine().trace()) {
            if (c.code == probesim::kRegWrite && (c.addr & 0xFF) == 24) {
                EXPECT_LE((c.value & 0xFF) >> 1, 110u);
            }
        }
    }
}

}  // namespace
