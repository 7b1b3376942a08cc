// The JTAG clock commands against probesim's in-process link: what "etck", "tck_en" and
// "tck_dis" leave in the probe's clock registers (49, the divisor code, and 209, the clock
// switch), in slot 0's clock fields and in the handler's poll limit, and when the MIPS handler
// polling is stopped around the change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_slot.h"
#include "test_support.h"
#include "zor_ep_parse_probe_cmd.h"
#include "zor_ep_probe_map.h"

using simslot::Sim;

namespace {

constexpr unsigned kClkCtl = 209;

struct etck_case {
    const char* arg;
    unsigned gen;     // probe generation of slot 0 and the current slot
    int code_before;  // slot 0's code before
    int code;         // slot 0's code after (and register 49)
    long tm_out;      // TM_OUT_MAX after (the value before is 1234)
    bool polling;     // handler polling stopped and started around the change
    bool refused;
};

const etck_case kEtck[] = {
    {"1M", 0x16, 7, 15, 20000, true, false},
    {"1mhz", 0x16, 7, 15, 20000, true, false},  // any letter case
    {"16M", 0x30, 7, 0, 2000, true, false},
    {"16K", 0x16, 7, 255, 64000, true, false},
    {"512k", 0x16, 7, 31, 40000, true, false},
    // The ARM-only generations have no handler polling to stop.
    {"4M", 0x20, 7, 3, 5000, false, false},
    {"8MHz", 0x2F, 7, 1, 4000, false, false},
    // The configuration key's names are not the console's: refused, and the clock is set again
    // from the code slot 0 keeps.
    {"64K", 0x16, 7, 7, 1234, true, true},
    {"32M", 0x16, 15, 15, 1234, true, true},
    {"1", 0x16, 7, 7, 1234, true, true},
};

// Register writes (register, value) the probe received since the last clear.
std::vector<std::pair<unsigned, unsigned>> writes_of(Sim& sim, unsigned reg)
{
    std::vector<std::pair<unsigned, unsigned>> v;
    for (const auto& w : sim.reg_writes())
        if (w.first == reg) v.push_back(w);
    return v;
}

class ClockCmds : public testing::TestWithParam<etck_case> {
   protected:
    void SetUp() override { saved_ = TM_OUT_MAX; }
    void TearDown() override { TM_OUT_MAX = saved_; }
    long saved_ = 0;
};

TEST_P(ClockCmds, Etck)
{
    const etck_case& k = GetParam();
    Sim sim(k.gen, "mips");
    config[0].fpga_ver = k.gen;
    config[0].tck_freq = k.code_before;
    config[0].prompt_mes_show = 0;  // "+Q": a refusal is shown all the same
    config[0].ejtag_ver = 0x40000000;
    TM_OUT_MAX = 1234;
    sim.probe.write_reg(ZOR_EP_PREG_PRACC_CTL, 9);
    sim.clear();
    mem_stream s(std::string(k.arg) + "\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_parse_etck(s));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].tck_freq, k.code);
    EXPECT_EQ(TM_OUT_MAX, k.tm_out);
    EXPECT_EQ(out.find("TCK Frequency setting value error! Please Check in user doc!") !=
                  std::string::npos,
              k.refused)
        << out;
    EXPECT_EQ(writes_of(sim, ZOR_EP_PREG_TCK_CLK),
              (std::vector<std::pair<unsigned, unsigned>>{{ZOR_EP_PREG_TCK_CLK, k.code}}));
    EXPECT_EQ(writes_of(sim, kClkCtl), (std::vector<std::pair<unsigned, unsigned>>{{kClkCtl, 1}}));
    const auto polls = writes_of(sim, ZOR_EP_PREG_PRACC_CTL);
    if (k.polling) {
        ASSERT_EQ(polls.size(), 2u);
        EXPECT_EQ(polls[0].second & 1, 0u);  // stopped before the change
        EXPECT_EQ(polls[1].second & 1, 1u);  // and started again after it
    } else {
        EXPECT_TRUE(polls.empty());
    }
    EXPECT_EQ(sim.probe.peek_reg(ZOR_EP_PREG_TCK_CLK), k.code);
}

INSTANTIATE_TEST_SUITE_P(Codes, ClockCmds, testing::ValuesIn(kEtck));

TEST(ClockSwitch, TckDisThenEtckTurnsTheClockOnInTheProbeOnly)
{
    const long saved = TM_OUT_MAX;
    Sim sim(0x16, "mips");
    config[0].tck_freq = 7;
    config[0].rtck_en = 1;  // the returned clock: 5 instead of 1 in register 209
    mem_stream none("\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_parse_tck_disable(none));
    EXPECT_EQ(sim.probe.peek_reg(kClkCtl), 0);
    EXPECT_EQ(config[0].tck_enable, 0);
    mem_stream one("1M\n");
    EXPECT_TRUE(zor_ep_parse_etck(one));
    EXPECT_EQ(sim.probe.peek_reg(kClkCtl), 5);
    EXPECT_EQ(config[0].tck_enable, 0);  // the slot still counts the clock as off
    mem_stream again("\n");
    EXPECT_TRUE(zor_ep_parse_tck_enable(again));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].tck_enable, 1);
    EXPECT_EQ(sim.probe.peek_reg(kClkCtl), 5);
    TM_OUT_MAX = saved;
}

}  // namespace
