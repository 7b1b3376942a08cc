// The write forms of "epr" and "ep" against probesim's in-process link: the register and word
// writes each form makes the probe carry out, in order, and the forms that write nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_support.h"
#include "sim_slot.h"
#include "test_support.h"
#include "zor_ep_parse_args.h"
#include "zor_ep_parse_probe_cmd.h"
#include "zor_ep_parse_util.h"

using simslot::Sim;

namespace {

// The register writes ("r RR=VV") and word writes ("w AAAAAAAA=VVVVVVVV") of a trace.
std::vector<std::string> writes(Sim& sim)
{
    std::vector<std::string> v;
    char t[40];
    for (const probesim::Command& c : sim.link.engine().trace()) {
        if (c.code == probesim::kRegWrite)
            std::snprintf(t, sizeof t, "r %02x=%02x", c.addr & 0xFF, c.value & 0xFF);
        else if (c.code == probesim::kWordWrite)
            std::snprintf(t, sizeof t, "w %08x=%08x", c.addr, c.value);
        else
            continue;
        v.emplace_back(t);
    }
    return v;
}

struct write_case {
    const char* line;  // the command word and its arguments
    std::vector<std::string> writes;
    const char* shown;  // a line the command prints, or null
};

const write_case kCases[] = {
    // Through a pointer: one value is written without a line, a list line by line.
    {"epr @$p 7", {"r 40=07"}, nullptr},
    {"epr @$p l 2 = 1 2",
     {"r 40=01", "r 41=02"},
     "write value 0x00000002 to Probe register num: 0x00000041."},
    // A list that promises more values than the line holds stops at the line end and says so.
    {"epr @$p l 3 = 1 2", {"r 40=01", "r 41=02"}, "Only 2 of 3 values given, the list ends here!"},
    {"epr 50 l 3 = 1 2", {"r 50=01", "r 51=02"}, "Only 2 of 3 values given, the list ends here!"},
    {"ep @$q l 2 = a b",
     {"w ff200300=0000000a", "w ff200304=0000000b"},
     "Write to probe memory address ff200304: 0000000B"},
    // The count of a pointer list is hex and at most 0x10000000.
    {"epr @$p l 10000001 = 1", {}, nullptr},
    {"epr @$nope 1", {}, " variable undefined in ew command!"},
    {"epr .NO_SUCH_REG 1", {}, "Unknown register name: NO_SUCH_REG !"},
    {"epr .spp_tck_clk 7", {"r 31=07"}, nullptr},
    {"epr .SPP_TCK_CLK $undefined", {}, "Variable $undefined undefined !"},
    {"epr 31", {}, nullptr},
};

class ProbeWrites : public testing::TestWithParam<write_case> {
   protected:
    void SetUp() override { console_test::clear_lists(); }
    void TearDown() override { console_test::clear_lists(); }
};

TEST_P(ProbeWrites, ExactWrites)
{
    const write_case& k = GetParam();
    Sim sim(0x16, "mips");
    config[0].is_mips = 1;
    config[0].prompt_mes_show = 1;
    for (const auto& [name, text] : {std::pair{"p", "00000040"}, std::pair{"q", "ff200300"}}) {
        zor_ep_perl_var* v = zor_ep_arg_var(name, 4);
        ASSERT_NE(v, nullptr);
        zor_ep_parse_set_text(v->var_value, text);
    }
    const std::string line = k.line;
    const size_t sp = line.find(' ');
    mem_stream s(line.substr(sp + 1) + "\n");
    testing::internal::CaptureStdout();
    const BOOL ok = line.compare(0, sp, "ep") == 0 ? zor_ep_parse_ep(s, 4) : zor_ep_parse_epr(s, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(writes(sim), k.writes) << out;
    if (k.shown != nullptr) {
        EXPECT_NE(out.find(k.shown), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ProbeWrites, testing::ValuesIn(kCases));

}  // namespace
