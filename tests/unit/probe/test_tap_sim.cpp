// The TAP layer against probesim's in-process link: counting TAPs on chains of EJTAG, bypass and
// RISC-V TAPs, a broken chain, the bank registers, the protocol mode of each family, TAP
// selection, and the raw IR/DR writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jtag.h"
#include "sim_slot.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_attach.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_tap.h"

using simslot::Sim;

namespace {

std::string run_det(Sim& sim, int* n, BOOL* ok)
{
    (void)sim;
    testing::internal::CaptureStdout();
    *ok = zor_ep_probe_tap_det(n);
    return testing::internal::GetCapturedStdout();
}

struct DetCase {
    const char* name;
    unsigned gen;
    const char* chain;
    int count;
};

class TapDet : public testing::TestWithParam<DetCase> {};

TEST_P(TapDet, CountsAndProgramsTheBanks)
{
    const DetCase& c = GetParam();
    Sim sim(c.gen, c.chain);
    config[0].dbg_mes_show = 1;
    int n = -1;
    BOOL ok = 0;
    std::string out = run_det(sim, &n, &ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(n, c.count);
    EXPECT_NE(out.find(std::to_string(c.count) + " TAPs detected!\n"), std::string::npos) << out;
    if (c.count >= 2) {
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(sim.probe.peek_banked(18, (unsigned)(c.count - 1 - i)), (c.count << 4) + i)
                << i;
    } else {
        EXPECT_EQ(sim.probe.peek_banked(18, 0), 16);
    }
    EXPECT_EQ(sim.probe.peek_reg(63), 0);
    // The IDCODE writes after the count leave every TAP holding IDCODE.
    const probesim::Chain& chain = sim.probe.scan().chain;
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(chain.tap(i).instruction(), 1u) << "TAP " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Tap, TapDet,
    testing::Values(DetCase{"three_gen16", 0x16, "mips,mips,mips", 3},
                    DetCase{"one", 0x16, "mips", 1},
                    DetCase{"riscv_and_mips", 0x16, "riscv,mips", 2},
                    DetCase{"bare_wire", 0x16, "none", 0},
                    DetCase{"three_gen30", 0x30, "mips,riscv,mips", 3},
                    DetCase{"five_gen1b", 0x1B, "mips,mips,mips,mips,mips", 5}),
    [](const testing::TestParamInfo<DetCase>& i) { return std::string(i.param.name); });

TEST(TapDet, QuietWithoutDebugMessagesOrAfterTheFirstInit)
{
    Sim sim(0x16, "mips,mips,mips");
    int n = 0;
    BOOL ok = 0;
    config[0].dbg_mes_show = 0;
    EXPECT_EQ(run_det(sim, &n, &ok), "");
    config[0].dbg_mes_show = 1;
    config[0].init_times = 2;
    EXPECT_EQ(run_det(sim, &n, &ok), "");
    EXPECT_EQ(n, 3);
}

// A chain whose TDO is stuck gives no IR capture pattern.
class Broken : public testing::TestWithParam<std::pair<const char*, unsigned>> {};

TEST_P(Broken, NoCapturePattern)
{
    Sim sim(0x16, "mips,mips", {GetParam().first});
    int n = 7;
    BOOL ok = 1;
    std::string out = run_det(sim, &n, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(n, 7);
    char want[64];
    snprintf(want, sizeof want, "Error 1: No tap detected, IDCODE read 0x%x!\n", GetParam().second);
    EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Tap, Broken,
                         testing::Values(std::make_pair("tdo-stuck=0", 0u),
                                         std::make_pair("tdo-stuck=1", 0x1Fu)));

// ---- chain facts, mode, selection -------------------------------------------------------------

TEST(TapParaInit, EighteenRegistersInOrder)
{
    Sim sim(0x30, "mips");
    zor_ep_conf& c = config[0];
    c.tap_total_num = 3;
    c.tap_num = 2;
    c.tap_dr_len = 35;
    for (int i = 0; i < 16; ++i) c.tap_ir_len[i] = i + 1;
    sim.clear();
    ASSERT_TRUE(zor_ep_probe_tap_para_init());
    std::vector<std::pair<unsigned, unsigned>> want = {{18, 0x32}, {28, 35}};
    for (unsigned i = 0; i < 16; ++i) want.emplace_back(SPP_JTAG_IR_NUM_LEN[i], i + 1);
    EXPECT_EQ(sim.reg_writes(), want);
    EXPECT_EQ(sim.probe.peek_reg(121), 16);
}

struct ModeCase {
    const char* name;
    unsigned cpu_type;
    int family;  // 0 MIPS, 1 ARM, 2 8051, 3 RISC-V
    bool swd, v8, a64;
    unsigned start;
    unsigned mode;
    unsigned dr_len;
};

class TapMode : public testing::TestWithParam<ModeCase> {};

TEST_P(TapMode, Register101And28)
{
    const ModeCase& m = GetParam();
    Sim sim(0x30, "mips,mips");
    zor_ep_conf& c = config[1];
    acc_num = 1;
    c.cpu_type = m.cpu_type;
    c.is_mips = m.family == 0;
    c.is_8051 = m.family == 2;
    c.is_riscv = m.family == 3;
    c.arm_swd_en = m.swd;
    c.is_armv8_arch = m.v8;
    c.armv8_el_value = 2;
    c.is_armv8_aarch64[2] = m.a64;
    c.tap_total_num = 2;
    c.acc_tap_num = 2;
    sim.probe.write_reg(101, (uint8_t)m.start);
    ASSERT_TRUE(zor_ep_probe_tap_set_mode());
    EXPECT_EQ(sim.probe.peek_reg(101), m.mode);
    EXPECT_EQ(sim.probe.peek_reg(28), m.dr_len);
    EXPECT_EQ(c.tap_dr_len, (int)m.dr_len);
    // 8051 slots, and MIPS slots beside a MIPS slot 0, stay in the current bank (0).
    const unsigned bank = (m.family == 2 || (m.family == 0 && config[0].is_mips)) ? 0 : 1;
    EXPECT_EQ(sim.probe.bank(), bank);
    EXPECT_EQ(sim.probe.peek_banked(18, bank), 0x21);
    acc_num = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Tap, TapMode,
    testing::Values(ModeCase{"mips", 0x9460, 0, false, false, false, 0x02, 0x00, 32},
                    ModeCase{"mips_swd", 0x9460, 0, true, false, false, 0x00, 0x02, 32},
                    ModeCase{"dft", 0xF000, 0, false, false, false, 0x00, 0x04, 32},
                    ModeCase{"arm", 0xC09, 1, false, false, false, 0x00, 0x01, 35},
                    ModeCase{"arm_swd_v8_a64", 0xD03, 1, true, true, true, 0x00, 0x1B, 35},
                    ModeCase{"arm_clears", 0xC09, 1, false, false, false, 0x1A, 0x01, 35},
                    ModeCase{"i8051", 0x8051, 2, false, false, false, 0x05, 0x40, 32},
                    ModeCase{"riscv", 0x0, 3, false, false, false, 0x01, 0x80, 32}),
    [](const testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST(TapSel, MipsSlotSelectsTheBankOfItsTapOrTap0)
{
    Sim sim(0x16, "mips,mips,mips");
    config[0].cpu_type = 0x9460;
    config[0].is_mips = 1;
    config[0].tap_total_num = 3;
    config[0].acc_tap_num = 2;
    int n = 0;
    BOOL ok = 0;
    (void)run_det(sim, &n, &ok);
    sim.probe.write_reg(63, 0);
    sim.probe.write_reg(13, 0x01);  // PrAcc polling on
    ASSERT_TRUE(zor_ep_probe_tap_sel(1));
    EXPECT_EQ(sim.probe.bank(), 1u);
    EXPECT_EQ(sim.probe.peek_banked(18, 1), 0x31);
    EXPECT_EQ(sim.probe.peek_banked(13, 1) & 0x0D, 0x09);  // polling on again, bit 3 set

    sim.probe.write_reg(63, 0);
    sim.probe.write_reg(13, 0x00);         // polling off
    ASSERT_TRUE(zor_ep_probe_tap_sel(7));  // beyond the chain: TAP 0 in bank 0
    EXPECT_EQ(sim.probe.bank(), 0u);
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 0x30);
    EXPECT_EQ(sim.probe.peek_banked(13, 0) & 0x0D, 0x08);
}

TEST(TapRaw, CommandWithTemporaryLengthsRestoresThem)
{
    Sim sim(0x30, "bypass6,mips");
    zor_ep_conf& c = config[0];
    c.acc_tap_num = 1;
    c.tap_ir_len[0] = 4;
    c.tap_dr_len = 35;
    c.tap_num = 1;
    c.tap_total_num = 2;
    sim.probe.scan().clear_trace();
    sim.clear();
    ASSERT_TRUE(zor_ep_probe_tap_cmd_ir_dr(0, 6, 7, 8, 0x89, TRUE, TRUE));
    EXPECT_EQ(c.tap_ir_len[0], 4);
    EXPECT_EQ(c.tap_dr_len, 35);
    EXPECT_EQ(c.tap_num, 1);
    EXPECT_EQ(sim.probe.peek_reg(29), 4);
    EXPECT_EQ(sim.probe.peek_reg(28), 35);
    const auto& tr = sim.probe.scan().trace();
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(tr[0].code, 7u);
    EXPECT_EQ(tr[0].dr_bits, 8u + 1u);  // 8 bits of TAP 0 and the other TAP's bypass bit
    EXPECT_EQ(tr[0].tdi & 0xFF, 0x89u);
    bool cmd = false;
    for (auto& w : sim.reg_writes()) cmd = cmd || (w.first == 23 && w.second == 0xC7);
    EXPECT_TRUE(cmd);  // DR scan, write, IR 7 (the command byte of a routed command with update)
}

TEST(TapRaw, LongPreConnectionDrGoesInTwoScans)
{
    Sim sim(0x30, "mips");
    zor_ep_conf& c = config[0];
    c.acc_tap_num = 1;
    c.tap_total_num = 1;
    c.set_dr_len = 40;
    unsigned char ir = 0x0A;
    unsigned dr[2] = {0x12345678, 0xAB};
    sim.probe.scan().clear_trace();
    sim.clear();
    ASSERT_TRUE(zor_ep_probe_tap_set_ir_dr(&ir, dr, FALSE));
    const auto& tr = sim.probe.scan().trace();
    ASSERT_EQ(tr.size(), 2u);
    EXPECT_EQ(tr[0].dr_bits, 32u);
    EXPECT_EQ((uint32_t)tr[0].tdi, 0x12345678u);
    EXPECT_EQ(tr[1].dr_bits, 8u);
    EXPECT_EQ(tr[1].tdi & 0xFF, 0xABu);
    bool second_start = false;
    for (auto& w : sim.reg_writes())
        second_start = second_start || (w.first == 22 && w.second == 0x11);
    EXPECT_TRUE(second_start);
}

TEST(TapRaw, TimeOutIsReported)
{
    Sim sim(0x30, "mips", {"scan-hang"});
    config[0].acc_tap_num = 1;
    config[0].set_dr_len = 32;
    unsigned char ir = 1;
    unsigned dr[2] = {0, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_tap_set_ir_dr(&ir, dr, TRUE));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!"),
              std::string::npos);
}

// Chains of TAPs with different IR lengths: the captured instruction path, split.
TEST(TapChain, MixedIrLengthsAreFound)
{
    probesim::Chain chain;
    std::string err;
    ASSERT_TRUE(chain.parse("bypass8,mips,bypass6,bypass4,bypass3", &err)) << err;
    probesim::Bits out = chain.shift_ir(probesim::Bits(chain.ir_bits(), 1), true, false);
    // TDO gives the TAP nearest TDO first, least significant bit first; the split takes the path
    // from the TAP nearest TDI, most significant bit first.
    unsigned long long path = 0;
    for (size_t i = 0; i < out.size(); ++i)
        path |= (unsigned long long)out[out.size() - 1 - i] << i;
    int n = 0, lens[16] = {};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_get_tap_ir_len((int)out.size(), path, &n, lens));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::vector<int>(lens, lens + 5), (std::vector<int>{7, 4, 5, 3, 2}));
}

// ---- attach: a lone ICEPick router ----------------------------------------------------------

class Icepick : public testing::Test {
   protected:
    static void arm_slot_with_configured_chain()
    {
        config[0].cpu_type = 0xC09;
        config[0].is_mips = 0;
        config[0].acc_tap_num = 1;
        config[0].tap_ir_len_set = 1;
        config[0].tap_ir_len[0] = 5;  // one 6-bit IR
        config[0].init_times = 0;
    }
};

TEST_F(Icepick, LoneRouterIsIdentifiedAndRoutesPort9)
{
    Sim sim(0x30, "icepick");
    arm_slot_with_configured_chain();
    int n = 0;
    testing::internal::CaptureStdout();
    BOOL ok = zor_ep_probe_tap_init(&n, config[0].tap_ir_len);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("ICEPick TAP IDCODE is 0x1b95a02f!\n"), std::string::npos) << out;
    const probesim::Chain& chain = sim.probe.scan().chain;
    ASSERT_EQ(chain.size(), 2u);  // the debug port joined nearer TDO than the router
    EXPECT_EQ(chain.tap(0).kind(), "armdp");
    EXPECT_EQ(chain.tap(1).kind(), "icepick");
    const auto& ice = dynamic_cast<const probesim::IcepickTap&>(chain.tap(1));
    EXPECT_TRUE(ice.connected());
    EXPECT_EQ(ice.router_reg(0x01), 0x001000u);
    EXPECT_EQ(ice.router_reg(0x29), 0x102148u);  // port 9: SelectTAP, ForceActive
    // The chain facts afterwards: two TAPs, IR length values 3 and 5.
    EXPECT_EQ(config[0].tap_total_num, 2);
    EXPECT_EQ(config[0].tap_ir_len[0], 3);
    EXPECT_EQ(config[0].tap_ir_len[1], 5);
    EXPECT_EQ(sim.probe.peek_reg(29), 3);
    EXPECT_EQ(sim.probe.peek_reg(30), 5);
}

TEST_F(Icepick, AnUnknownIdcodeFailsTheStabilityCheck)
{
    Sim sim(0x30, "bypass6");
    arm_slot_with_configured_chain();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_icepick_attach(9, 0));  // the end returned (ERROR_NO_EXIT)
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("check tap stability failed!"), std::string::npos) << out;
    EXPECT_EQ(sim.probe.scan().chain.size(), 1u);
}

TEST(IcepickIds, Accepted)
{
    for (unsigned id : {0x2B94E02Fu, 0x3B95C02Fu, 0x0B95A02Fu, 0x1B95A02Fu})
        EXPECT_TRUE(zor_ep_probe_icepick_idcode_ok(id)) << std::hex << id;
    EXPECT_FALSE(zor_ep_probe_icepick_idcode_ok(0x1B95A02E));
    EXPECT_FALSE(zor_ep_probe_icepick_idcode_ok(0));
}

TEST(ArmAttach, ConfiguredChainPicksTheArmTap)
{
    // IR length values 4, 3, 7 and slot 0 configured for TAP 1 (a 5-bit IR, not an ARM TAP): the
    // hint names TAP 2, which becomes the slot's TAP.
    Sim sim(0x30, "riscv,bypass4,bypass8");
    config[0].cpu_type = 0xC09;
    config[0].is_mips = 0;
    config[0].acc_tap_num = 1;
    config[0].tap_ir_len_set = 1;
    config[0].tap_ir_len[0] = 4;
    config[0].tap_ir_len[1] = 3;
    config[0].tap_ir_len[2] = 7;
    config[0].init_times = 0;
    int n = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_init(&n, config[0].tap_ir_len));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Please check cfg file setting: ACC_JTAG_TAP_NUM! Now Setting is 2\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(config[0].tap_num, 1);
    EXPECT_EQ(config[0].acc_tap_num, 2u);
    EXPECT_EQ(sim.probe.peek_reg(18) & 0xFF, 0x31);
}

TEST(ArmAttach, ConfiguredTapBeyondTheChainIsReported)
{
    Sim sim(0x30, "bypass4");
    config[0].cpu_type = 0xC09;
    config[0].is_mips = 0;
    config[0].acc_tap_num = 3;
    config[0].tap_ir_len_set = 1;
    config[0].tap_ir_len[0] = 3;
    config[0].init_times = 0;
    int n = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_init(&n, config[0].tap_ir_len));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("Error: These is Only 1 TAP Number, But Setting ACC_JTAG_TAP_NUM = 3 in cfg!\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(config[0].acc_tap_num, 1u);  // the first ARM TAP is taken instead
}

// ---- the TAP self-test of the EJTAG control register -----------------------------------------

class ControlTest : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(ControlTest, TwoPasses)
{
    std::vector<std::string> knobs;
    if (*GetParam().first) knobs.push_back(GetParam().first);
    Sim sim(0x16, "mips", knobs);
    config[0].cpu_type = 0x4000;
    config[0].is_mips = 1;
    config[0].acc_tap_num = 1;
    config[0].ejtag_ver = 0x40000000;
    testing::internal::CaptureStdout();
    BOOL ok = zor_ep_probe_test_tap();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string pass = "Test write/read EJTAG control REGISTER success!\n";
    if (GetParam().second) {
        EXPECT_TRUE(ok) << out;
        EXPECT_NE(out.find(pass + pass), std::string::npos) << out;
    } else {
        // bit 3 (DM) read back set fails the first pass
        EXPECT_FALSE(ok) << out;
        EXPECT_EQ(out.find(pass), std::string::npos) << out;
        EXPECT_NE(out.find("write EJTAG control REGISTER error happened,and write to cpu = "
                           "0x8000c000;but get 0x"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("JTAG signals Stability Check Failed!\nPlease Check JTAG connection!\n"
                           "Do you use 2.5V Probe to connect 3.3V Target Board by wire jumper?..."),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(config[0].dbg_mes_show, 1);
}

INSTANTIATE_TEST_SUITE_P(Tap, ControlTest,
                         testing::Values(std::make_pair("", true),
                                         std::make_pair("scan-corrupt=0x8", false)));

}  // namespace
