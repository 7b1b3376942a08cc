// The DFT probe controller against probesim's DFT mailbox: IR-length discovery of simulated
// chains (and the chains it must refuse), the attach on a generation-15 probe, the ICEPick
// router, and the pattern and demo-board tests on a chain that answers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_slot.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_tap_ctl_v01.h"

using simslot::Sim;

namespace {

constexpr unsigned kGen = 15;

void dft_slot()
{
    config[0].cpu_type = 0xF000;
    config[0].acc_tap_num = 1;
    config[0].rst_jtag_en = 1;
}

struct DiscCase {
    const char* name;
    const char* chain;
    bool found;
    std::vector<int> ir_len;  // less one, entry 0 nearest TDO
    const char* message;
};

class DftDiscovery : public testing::TestWithParam<DiscCase> {};

TEST_P(DftDiscovery, FindsTheChainOrSaysWhy)
{
    const DiscCase& c = GetParam();
    Sim sim(kGen, c.chain);
    dft_slot();
    sim.probe.write_reg(101, 0x04);  // the DFT protocol mode the attach sets first
    int count = -1;
    int lens[16] = {};
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_tap_ctl_v01_ir_discover(&count, lens);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok != 0, c.found) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.found) {
        EXPECT_EQ(count, (int)c.ir_len.size());
        EXPECT_EQ(config[0].tap_total_num, count);
        for (size_t i = 0; i < c.ir_len.size(); ++i) EXPECT_EQ(lens[i], c.ir_len[i]) << i;
    }
    // Every shift was one bit wide and the chain was reset after each pass.
    for (const auto& r : sim.probe.dft().trace()) EXPECT_EQ(r.word, 0x00000106u);
    EXPECT_GE(sim.probe.trst_pulses(), c.found ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DftDiscovery,
    testing::Values(
        DiscCase{"dft_scan_chain", "bypass23", true, {22}, "Find tap IR total length : 23 ;"},
        DiscCase{"mips_and_bypass", "mips,bypass4", true, {4, 3}, "Find tap IR total length : 9 ;"},
        DiscCase{
            "three", "bypass3,mips,bypass8", true, {2, 4, 7}, "Find tap IR total length : 16 ;"},
        DiscCase{"icepick", "icepick", true, {5}, "Find tap IR total length : 6 ;"},
        DiscCase{"sixty_one_bits",
                 "bypass32,bypass29",
                 true,
                 {31, 28},
                 "Find tap IR total length : 61 ;"},
        // The first captured bits would have left the 64-bit accumulator.
        DiscCase{"sixty_two_bits",
                 "bypass32,bypass30",
                 false,
                 {},
                 "IR total length : 62 is longer than 61 bits"},
        DiscCase{"seventeen_taps",
                 "bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,"
                 "bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,bypass3,bypass3",
                 false,
                 {},
                 "Too many taps detected"}),
    [](const testing::TestParamInfo<DiscCase>& i) { return std::string(i.param.name); });

TEST(DftDiscoveryFault, BrokenChainFindsNoPattern)
{
    Sim sim(kGen, "bypass23", {"tdo-stuck=0"});
    dft_slot();
    sim.probe.write_reg(101, 0x04);
    int count = -1, lens[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_tap_ctl_v01_ir_discover(&count, lens));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't discovery the IR length!"), std::string::npos) << out;
    EXPECT_EQ(sim.probe.dft().commands(), 1024u);
    EXPECT_EQ(count, -1);
}

TEST(DftInit, AttachOnOneTapLeavesTheSingleTapRegisters)
{
    Sim sim(kGen, "bypass23");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(config[0].tap_ir_len[0], 22);
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 16);
    EXPECT_EQ(sim.probe.peek_reg(139), 0);
    EXPECT_NE(sim.probe.peek_reg(101) & 0x04, 0);
    EXPECT_EQ(sim.probe.peek_word(0xFF20A004u), 0u);
}

TEST(DftInit, AttachOnTwoTapsWritesTheCount)
{
    Sim sim(kGen, "mips,bypass4");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 0x20);
    EXPECT_EQ(sim.probe.peek_reg(63), 0);
}

TEST(DftInit, FailedDiscoveryIsReturned)
{
    Sim sim(kGen, "bypass23", {"tdo-stuck=1"});
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    (void)testing::internal::GetCapturedStdout();
}

// probesim's router answers an IDCODE the DFT probe does not know: one check, nothing routed.
TEST(DftInit, UnknownIcepickIsCheckedOnceAndNotRouted)
{
    Sim sim(kGen, "icepick");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ICEPick TAP ID is 0x1b95a02f!\ncheck tap stability failed!\n"),
              std::string::npos)
        << out;
    size_t checks = 0;
    for (const auto& r : sim.probe.dft().trace()) checks += (r.word & 0xFF) == 9;
    EXPECT_EQ(checks, 1u);
    EXPECT_EQ(sim.probe.scan().scans(), 0u);  // no routing request reached the scan engine
    EXPECT_EQ(sim.probe.scan().chain.size(), 1u);
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 16);
}

TEST(DftTests, PatternTestPassesOnADftScanChain)
{
    Sim sim(kGen, "bypass23");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    (void)testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_dft_test(0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Read DFT IR/DR correctly times : 0;\n");
}

TEST(DftTests, PatternTestReportsABrokenCapture)
{
    Sim sim(kGen, "bypass23");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    (void)testing::internal::GetCapturedStdout();
    sim.probe.scan().chain.tdo_stuck = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_dft_test(0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Read IR status error!"), std::string::npos) << out;
    EXPECT_NE(out.find("Surprise!"), std::string::npos) << out;
    EXPECT_EQ(out.find("correctly times"), std::string::npos) << out;
}

TEST(DftTests, DemoBoardTestWritesAndReadsTheControlRegister)
{
    Sim sim(kGen, "mips");
    dft_slot();
    int count = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_tap_ctl_v01_init(&count, config[0].tap_ir_len));
    (void)testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_demo_board_test(0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Tap test success 1!\n"), std::string::npos) << out;
    // IR 10 with a DR read, a DR read, then one pass: IR 10 with a DR read, DR write, DR read.
    std::vector<unsigned> codes;
    for (const auto& r : sim.probe.dft().trace()) codes.push_back(r.word & 0xFF);
    const std::vector<unsigned> tail(codes.end() - 5, codes.end());
    EXPECT_EQ(tail, (std::vector<unsigned>{9, 7, 9, 8, 7}));
    EXPECT_EQ(sim.probe.dft().trace().back().dr_bits, 32u);
}

}  // namespace
