// Probe-free parts of the bring-up: which core types each probe generation serves, the handler
// image of each core type, and the copy of the chain facts to the other slots.
#include <gtest/gtest.h>

#include <string>

#include "zor_ep_conf.h"
#include "zor_ep_init.h"
#include "zor_ep_probe_fw.h"

namespace {

struct GenCase {
    unsigned gen;
    unsigned cpu;
    bool served;
};

class GenServes : public testing::TestWithParam<GenCase> {};

TEST_P(GenServes, Table)
{
    const GenCase& c = GetParam();
    EXPECT_EQ(zor_ep_init_gen_serves(c.gen, c.cpu) != 0, c.served)
        << std::hex << "gen 0x" << c.gen << " cpu 0x" << c.cpu;
}

INSTANTIATE_TEST_SUITE_P(
    Init, GenServes,
    testing::Values(
        GenCase{0x0A, 0xF000, true}, GenCase{0x0F, 0x9460, false}, GenCase{0x10, 0x9460, true},
        GenCase{0x16, 0x4034, true}, GenCase{0x16, 15, true}, GenCase{0x14, 0xC09, false},
        GenCase{0x1F, 0x1281, true}, GenCase{0x1F, 0xF000, false}, GenCase{0x20, 0xC09, true},
        GenCase{0x28, 0x8051, false}, GenCase{0x2F, 0x1FF, true}, GenCase{0x2F, 0x9460, false},
        GenCase{0x2F, 0xC0F, false},  // an A-profile code the ARM probe list lacks
        GenCase{0x30, 0x8051, true}, GenCase{0x30, 0xF000, true}, GenCase{0xFF, 0x12345, true}));

struct FwCase {
    unsigned cpu;
    const char* file;
    int ejtag_ver;
};

class FwTable : public testing::TestWithParam<FwCase> {};

TEST_P(FwTable, FileAndEjtagVersion)
{
    int ver = -1;
    EXPECT_STREQ(zor_ep_probe_fw_file(GetParam().cpu, &ver), GetParam().file);
    EXPECT_EQ(ver, GetParam().ejtag_ver);
}

INSTANTIATE_TEST_SUITE_P(
    Fw, FwTable,
    testing::Values(
        FwCase{0x9581, "zor_ep_fw_9581.bin", 0}, FwCase{0x9481, "zor_ep_fw_9581.bin", 0},
        FwCase{0x9580, "zor_ep_fw_9580.bin", 0}, FwCase{0x9571, "zor_ep_fw_9571.bin", 0},
        FwCase{0x9471, "zor_ep_fw_9471.bin", 0}, FwCase{0x9470, "zor_ep_fw_9470.bin", 0},
        FwCase{0, "zor_ep_fw_9470.bin", 0}, FwCase{0x9460, "zor_ep_fw_9460.bin", 0},
        FwCase{0x9316, "zor_ep_fw_9316.bin", 0}, FwCase{0x4000, "zor_ep_fw_mips4k.bin", 0x40000000},
        FwCase{0x401C, "zor_ep_fw_mips4k.bin", 0x40000000},
        FwCase{0x4024, "zor_ep_fw_mips4k.bin", 0x40000000},
        FwCase{0x4074, "zor_ep_fw_mips4k.bin", 0x40000000},
        FwCase{0x4034, "zor_ep_fw_mips34k.bin", 0x60000000},
        FwCase{0x5004, "zor_ep_fw_mips34k.bin", 0x60000000},
        FwCase{0x5074, "zor_ep_fw_mips34k.bin", 0x60000000}, FwCase{0xC09, "zor_ep_fw_9460.bin", 0},
        FwCase{0x1281, "zor_ep_fw_9460.bin", 0}));

TEST(FwTable, DetectedTypesMustBeListed)
{
    EXPECT_TRUE(zor_ep_probe_fw_known(0x4034));
    EXPECT_FALSE(zor_ep_probe_fw_known(0));  // a detection that found nothing
    EXPECT_FALSE(zor_ep_probe_fw_known(0xC09));
    EXPECT_FALSE(zor_ep_probe_fw_known(0xFFFFFFFF));
}

TEST(ConfTapSync, CopiesSlot0FactsButKeepsOwnIrLengths)
{
    for (int s = 0; s < 4; ++s) zor_ep_conf_set_defaults(s);
    config[0].tap_total_num = 3;
    config[0].fpga_ver = 0x16;
    config[0].tap_dr_len = 32;
    for (int i = 0; i < 16; ++i) config[0].tap_ir_len[i] = 4;
    config[2].tap_ir_len_set = 1;
    for (int i = 0; i < 16; ++i) config[2].tap_ir_len[i] = 7;
    config[3].tap_total_num = 9;
    EXPECT_TRUE(zor_ep_init_conf_tap_sync(3));
    for (int s = 1; s < 3; ++s) {
        EXPECT_EQ(config[s].tap_total_num, 3);
        EXPECT_EQ(config[s].fpga_ver, 0x16u);
        EXPECT_EQ(config[s].tap_dr_len, 32);
    }
    EXPECT_EQ(config[1].tap_ir_len[15], 4);
    EXPECT_EQ(config[2].tap_ir_len[0], 7);  // set by the slot itself
    EXPECT_EQ(config[3].tap_total_num, 9);  // beyond debug_num
    for (int s = 0; s < 4; ++s) zor_ep_conf_set_defaults(s);
}

}  // namespace
