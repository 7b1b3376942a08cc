// The bring-up against probesim's in-process link, with recording back-ends in place of the
// families' debug units: the generation ranges and their setting errors, TAP discovery and its
// recovery, the reset-input warning, a failing slot dropped and the rest brought up again, the
// console-mode and no-TAP ends, and IDE test mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sim_slot.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_init.h"

using simslot::Sim;

namespace {

// A debug unit per slot: records each start and succeeds unless the slot is set to fail.
struct Units {
    static std::vector<int>& starts()
    {
        static std::vector<int> v;
        return v;
    }
    static std::array<bool, 4>& fail()
    {
        static std::array<bool, 4> f;
        return f;
    }
    static BOOL init(BOOL)
    {
        starts().push_back(acc_num);
        if (fail()[(size_t)acc_num]) return FALSE;
        config[acc_num].tap_enabled = 1;
        return TRUE;
    }
};

class Bringup : public testing::Test {
   protected:
    void SetUp() override
    {
        Units::starts().clear();
        Units::fail().fill(false);
        ops_ = zor_ep_backend_ops{};
        ops_.init = Units::init;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) saved_[f] = zor_ep_backend_install(f, &ops_);
    }
    void TearDown() override
    {
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, saved_[f]);
    }
    static void mips(int s, unsigned cpu = 0x9460)
    {
        config[s].cpu_type = cpu;
        config[s].is_mips = 1;
        config[s].acc_tap_num = (unsigned)s + 1;
    }
    std::string run(int slots, BOOL* ok, int* taps = nullptr, unsigned* gen = nullptr)
    {
        int t = 0;
        unsigned g = 0;
        testing::internal::CaptureStdout();
        *ok = zor_ep_init(taps ? taps : &t, slots, gen ? gen : &g);
        return testing::internal::GetCapturedStdout();
    }
    zor_ep_backend_ops ops_;
    const zor_ep_backend_ops* saved_[ZOR_EP_FAMILY_COUNT] = {};
};

bool has(const std::string& out, const std::string& what)
{
    return out.find(what) != std::string::npos;
}

TEST_F(Bringup, ThreeTapsOnGeneration16)
{
    Sim sim(0x16, "mips,mips,mips");
    for (int s = 0; s < 3; ++s) mips(s);
    config[0].dbg_mes_show = 1;
    BOOL ok = 0;
    int taps = 0;
    unsigned gen = 0;
    std::string out = run(3, &ok, &taps, &gen);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "ZOR Probe FPGA version : v1.6")) << out;
    EXPECT_TRUE(has(out, "3 TAPs detected!")) << out;
    EXPECT_EQ(taps, 3);
    EXPECT_EQ(gen, 0x16u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(config[s].tap_num, 3);
        EXPECT_EQ(config[s].config_num, 3);
        EXPECT_EQ(config[s].debug_num, 3);
        EXPECT_EQ(config[s].fpga_ver, 0x16u);
        EXPECT_EQ(config[s].tap_total_num, 3);
    }
    EXPECT_EQ(sim.probe.peek_banked(18, 2), 0x30);
    EXPECT_EQ(sim.probe.peek_banked(18, 1), 0x31);
    // Bank 0 ends with slot 0's own TAP, written when the protocol mode is set for it.
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 0x30);
    EXPECT_EQ(Units::starts(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(acc_num, 2);  // the owner stays at the last slot started
    EXPECT_GE(sim.probe.probe_resets(), 1u);
    EXPECT_EQ(sim.probe.board_resets(), 0u);
}

struct SettingCase {
    const char* name;
    unsigned gen;
    unsigned cpu;
    bool is_mips;
    const char* family;
};

class SettingError : public Bringup, public testing::WithParamInterface<SettingCase> {};

TEST_P(SettingError, StopsBeforeDiscovery)
{
    const SettingCase& c = GetParam();
    Sim sim(c.gen, "mips");
    config[0].cpu_type = c.cpu;
    config[0].is_mips = c.is_mips;
    BOOL ok = 1;
    std::string out = run(1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has(out, std::string("Setting error! This probe is just for ") + c.family +
                             "!\nPlease Check the \"PROCESSOR\" type in the cfg file!\n"))
        << out;
    EXPECT_EQ(sim.probe.scan().scans(), 0u);
    EXPECT_TRUE(Units::starts().empty());
}

INSTANTIATE_TEST_SUITE_P(Init, SettingError,
                         testing::Values(SettingCase{"arm_on_gen20", 0x14, 0xC09, false, "MIPS"},
                                         SettingCase{"i8051_on_gen40", 0x28, 0x8051, false, "ARM"},
                                         SettingCase{"mips_on_gen40", 0x28, 0x9460, true, "ARM"},
                                         SettingCase{"mips_on_gen10", 0x0A, 0x9460, true, "DFT"}),
                         [](const testing::TestParamInfo<SettingCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(Bringup, Generation27UsesTheMipsAttachWithItsIrDiscovery)
{
    // Two 5-bit EJTAG TAPs: the one-bit IR discovery finds 10 bits and splits them.
    Sim sim(0x1B, "mips,mips");
    mips(0);
    BOOL ok = 0;
    int taps = 0;
    std::string out = run(1, &ok, &taps);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "Begin to discovery IR length!\n")) << out;
    EXPECT_TRUE(has(out,
                    "\tIR total length at 1st time : 10, IRData = 0x00001085; \n"
                    "\tIR total length at 2nd time : 10, IRData = 0x00001086;\n"))
        << out;
    EXPECT_TRUE(has(out, "Tap 0 IR length = 5;\nTap 1 IR length = 5;\n")) << out;
    EXPECT_TRUE(has(out, "Find tap IR total length : 10 ;\n")) << out;
    EXPECT_FALSE(has(out, "Error 2 : TAP detection failed !")) << out;
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(config[0].tap_ir_len[0], 4);
    EXPECT_EQ(config[0].tap_ir_len[1], 4);
    EXPECT_EQ(sim.probe.board_resets(), 0u);
    EXPECT_EQ(Units::starts(), (std::vector<int>{0}));
}

TEST_F(Bringup, Generation48TakesTheConfiguredIrLengthsForAMipsSlot)
{
    // On a universal probe the MIPS attach counts the configured TAPs ("TAP_IR_LEN").
    Sim sim(0x30, "mips,bypass4,mips");
    mips(0);
    config[0].acc_tap_num = 3;
    config[0].tap_ir_len_set = 1;
    const int lens[16] = {4, 3, 4};
    std::copy(lens, lens + 16, config[0].tap_ir_len);
    BOOL ok = 0;
    int taps = 0;
    std::string out = run(1, &ok, &taps);
    ASSERT_TRUE(ok) << out;
    EXPECT_FALSE(has(out, "Error 2 : TAP detection failed !")) << out;
    EXPECT_EQ(taps, 3);
    // Register 18: three TAPs, the third one addressed.
    EXPECT_EQ(sim.probe.peek_banked(18, sim.probe.bank()), 0x32);
}

TEST_F(Bringup, BrokenChainEndsAfterTheSecondAttempt)
{
    Sim sim(0x16, "mips,mips", {"tdo-stuck=0"});
    mips(0);
    mips(1);
    BOOL ok = 1;
    std::string out = run(2, &ok);
    EXPECT_FALSE(ok);  // the end returned (ERROR_NO_EXIT): no chain to go on with
    EXPECT_TRUE(Units::starts().empty());
    EXPECT_TRUE(has(out, "Error 1: No tap detected, IDCODE read 0x0!")) << out;
    EXPECT_TRUE(has(out, "Error 2 : TAP detection failed !")) << out;
    EXPECT_EQ(sim.probe.board_resets(), 1u);
}

TEST_F(Bringup, ResetInputHeldLowIsWarned)
{
    Sim sim(0x16, "mips", {"reset-held"});
    mips(0);
    BOOL ok = 0;
    std::string out = run(1, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out,
                    "Target reset is tied to low , please check the connection or the target "
                    "board reset signal !"))
        << out;
}

TEST_F(Bringup, ResetInputNotWatchedBelowGeneration21)
{
    Sim sim(0x14, "mips", {"reset-held"});
    mips(0);
    BOOL ok = 0;
    std::string out = run(1, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_FALSE(has(out, "Target reset is tied to low")) << out;
}

TEST_F(Bringup, BoardResetOnRequest)
{
    Sim sim(0x16, "mips");
    mips(0);
    config[0].rst_board = true;
    BOOL ok = 0;
    (void)run(1, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(sim.probe.board_resets(), 1u);
}

TEST_F(Bringup, FailingSlotIsDroppedAndTheRestBroughtUpAgain)
{
    Sim sim(0x16, "mips,mips,mips");
    for (int s = 0; s < 3; ++s) mips(s);
    config[1].dbg_mes_show = 1;
    Units::fail()[1] = true;
    BOOL ok = 0;
    std::string out = run(3, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(has(out,
                    "This tap can't be initialized!\n"
                    "/*******************************************************/\n"
                    "           TAP 2 Initialize Failed  !   \n"
                    "/*******************************************************/\n"
                    "Re-Trigger pre-halted processor!\n"))
        << out;
    // Slot 0, slot 1 (fails), then the rerun: slot 0 again and slot 2, slot 1 skipped.
    EXPECT_EQ(Units::starts(), (std::vector<int>{0, 1, 0, 2}));
    EXPECT_GE(sim.probe.probe_resets(), 2u);
    EXPECT_FALSE(config[1].tap_enabled);
}

TEST_F(Bringup, Slot0FailingOnASingleTapChainIsTheEnd)
{
    Sim sim(0x16, "mips");
    mips(0);
    Units::fail()[0] = true;
    BOOL ok = 1;
    std::string out = run(1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has(out, "There is a tap can't be initialized!")) << out;
}

TEST_F(Bringup, Slot0FailingOnALongerChainGoesOn)
{
    Sim sim(0x16, "mips,mips");
    mips(0);
    mips(1);
    Units::fail()[0] = true;
    BOOL ok = 0;
    std::string out = run(2, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "There is a tap can't be initialized!")) << out;
    EXPECT_EQ(Units::starts(), (std::vector<int>{0, 1}));
}

TEST_F(Bringup, NoTapUpEndsTheProgram)
{
    Sim sim(0x16, "mips,mips");
    mips(0);
    mips(1);
    Units::fail()[0] = Units::fail()[1] = true;
    BOOL ok = 1;
    std::string out = run(2, &ok);
    EXPECT_FALSE(ok);  // the end returned (ERROR_NO_EXIT)
    EXPECT_TRUE(has(out, "No tap can be initialized!")) << out;
}

TEST_F(Bringup, TwoConsoleSlotsAreRefused)
{
    Sim sim(0x16, "mips,mips");
    mips(0);
    mips(1);
    config[0].prompt_mode = 1;
    config[1].prompt_mode = 1;
    BOOL ok = 1;
    std::string out = run(2, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has(out, "Only one tap can be set to prompt mode!")) << out;
}

TEST_F(Bringup, OneConsoleSlotIsFine)
{
    Sim sim(0x16, "mips,mips");
    mips(0);
    mips(1);
    config[1].prompt_mode = 1;
    BOOL ok = 0;
    std::string out = run(2, &ok);
    EXPECT_TRUE(ok) << out;
}

TEST_F(Bringup, IdeTestModeSkipsTheProbe)
{
    Sim sim(0x16, "mips,mips");
    mips(0);
    mips(1);
    config[0].ide_test_mode = 1;
    config[0].tap_enabled = 1;
    config[0].fpga_ver = 20;
    BOOL ok = 0;
    std::string out = run(2, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(sim.link.engine().commands(), 0u);
    EXPECT_EQ(Units::starts(), (std::vector<int>{1}));
    EXPECT_EQ(config[1].fpga_ver, 20u);
}

TEST_F(Bringup, ArmProbeGenerationDiscoversTheChain)
{
    // Generation 32-47 serves ARM cores through the ARM attach, which discovers the chain's IR
    // lengths when TAP_IR_LEN is not set.
    Sim sim(0x28, "bypass4");
    config[0].cpu_type = 0xC09;
    config[0].is_mips = 0;
    BOOL ok = 0;
    std::string out = run(1, &ok);
    EXPECT_TRUE(has(out, "Find tap IR total length : 4 ;")) << out;
    EXPECT_FALSE(has(out, "TAP detection failed")) << out;
    EXPECT_TRUE(ok);
}

TEST_F(Bringup, ArmProbeGenerationWithABrokenChain)
{
    // A TDO stuck low: the discovery finds nothing, and the TAP error handler's second attempt
    // fails too.
    Sim sim(0x28, "bypass4", {"tdo-stuck=0"});
    config[0].cpu_type = 0xC09;
    config[0].is_mips = 0;
    BOOL ok = 1;
    std::string out = run(1, &ok);
    EXPECT_TRUE(has(out, "TDO is always LOW, please check the JTAG connect!")) << out;
    EXPECT_TRUE(has(out, "Error 2 : TAP detection failed !")) << out;
    EXPECT_FALSE(ok);
}

}  // namespace
