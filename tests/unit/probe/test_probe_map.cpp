// The probe's register name table and its lookup.
#include <gtest/gtest.h>

#include <string>

#include "zor_ep_probe_map.h"

namespace {

TEST(ProbeRegNames, LookupCases)
{
    const struct {
        const char* name;
        int row;
    } cases[] = {
        {"SPP_RST_REG", 19},
        {"spp_rst_reg", 19},
        {"Spp_Rst_Reg", 19},
        {"10", 16},
        {"c", 12},
        {"C", 12},
        {"0", 0},
        {"13", -1},
        {"d", -1},
        {"", -1},
        {"SPP_RST_RE", -1},
        {"SPP_RST_REGX", -1},
        {"SPP_PC_SAMPLE_CUN1", 53},
        {"spp_pracc_ctl", 13},
        {"SPP_CMD_STU", 48},
    };
    for (const auto& c : cases) EXPECT_EQ(zor_ep_probe_reg_lookup(c.name), c.row) << c.name;
    EXPECT_EQ(zor_ep_probe_reg_lookup(nullptr), -1);
}

TEST(ProbeRegNames, LongNamesMatchNoRow)
{
    std::string name = "SPP_PC_SAMPLE_CUN1";
    name.resize(32, 'X');
    EXPECT_EQ(zor_ep_probe_reg_lookup(name.c_str()), -1);
    name.resize(31);
    EXPECT_EQ(zor_ep_probe_reg_lookup(name.c_str()), -1);
}

TEST(ProbeRegNames, TableShape)
{
    // Rows 0 to 12 and 16 hold their number in lowercase hex; rows 54 to 255 are empty.
    const char* hex = "0123456789abc";
    for (int r = 0; r <= 12; ++r) EXPECT_EQ(std::string(PROBE_REG[r]), std::string(1, hex[r]));
    EXPECT_STREQ(PROBE_REG[16], "10");
    for (int r = 13; r <= 53; ++r) {
        if (r == 16) continue;
        EXPECT_EQ(std::string(PROBE_REG[r]).rfind("SPP_", 0), 0u) << r;
    }
    for (int r = 54; r < 256; ++r) EXPECT_EQ(PROBE_REG[r][0], '\0') << r;
    // Every filled name finds its own row.
    for (int r = 0; r <= 53; ++r) EXPECT_EQ(zor_ep_probe_reg_lookup(PROBE_REG[r]), r);
    static_assert(zor_ep_probe_reg_lookup("SPP_TCK_CLK") == 49);
}

TEST(ProbeMemory, Range)
{
    EXPECT_TRUE(zor_ep_is_probe_mem(0xFF200000u));
    EXPECT_TRUE(zor_ep_is_probe_mem(0xFF2FFFFFu));
    EXPECT_FALSE(zor_ep_is_probe_mem(0xFF1FFFFFu));
    EXPECT_FALSE(zor_ep_is_probe_mem(0xFF300000u));
    EXPECT_FALSE(zor_ep_is_probe_mem(0x1FF200000ull));
}

}  // namespace
