// The IR-length split of a captured instruction path and the chain facts loaded into the
// probe, without a probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_probe_tap.h"

namespace {

struct SplitCase {
    const char* name;
    int bits;
    unsigned long long value;
    bool ok;
    std::vector<int> lens;  // stored values (length - 1), entry 0 nearest TDO
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, Lengths)
{
    const SplitCase& c = GetParam();
    int lens[16];
    for (int& l : lens) l = -7;
    int n = -1;
    testing::internal::CaptureStdout();
    BOOL ok = zor_ep_probe_tap_get_tap_ir_len(c.bits, c.value, &n, lens);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok != 0, c.ok) << out;
    if (!c.ok) {
        EXPECT_NE(out.find("Too many taps detected ! Probe can't handle it!"), std::string::npos);
        EXPECT_EQ(n, -1);
        return;
    }
    ASSERT_EQ(n, (int)c.lens.size());
    for (int i = 0; i < n; ++i) EXPECT_EQ(lens[i], c.lens[i]) << i;
    EXPECT_EQ(lens[n < 16 ? n : 15], n < 16 ? -7 : lens[15]);  // nothing written beyond
    EXPECT_NE(
        out.find("Total Tap number : " + std::to_string(n) + " ; end of IR length discovery!"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Tap, Split,
    testing::Values(
        // bits 3 and 9 set: the TAP nearest TDI has 4 bits, the one nearest TDO 6
        SplitCase{"two", 10, (1ull << 3) | (1ull << 9), true, {5, 3}},
        SplitCase{"one5", 5, 1ull << 4, true, {4}},
        // 3-, 4-, 6- and 8-bit bypass TAPs and a 5-bit EJTAG TAP, nearest TDO first 8,5,6,4,3
        SplitCase{"mixed",
                  26,
                  (1ull << 2) | (1ull << 6) | (1ull << 12) | (1ull << 17) | (1ull << 25),
                  true,
                  {7, 4, 5, 3, 2}},
        SplitCase{"none", 8, 0, true, {}},
        SplitCase{"sixteen", 16, 0xFFFF, true, std::vector<int>(16, 0)},
        SplitCase{"seventeen", 17, 0x1FFFF, false, {}},
        // a path longer than the 64 bits it is held in is refused, not shifted past bit 63
        SplitCase{"too_long", 65, 1ull << 63, false, {}}),
    [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

}  // namespace
