// The 8051 memory spaces against probesim's 8051 target on generations 31, 32 and 33: the 4 KB
// blocks of code and xdata (newer and older probes, banks from the tag), the internal data and
// SFR bursts; every transfer leaves A, DPTR, R0, PSW, PCON, both bank registers and `ocdsmac` as
// they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "r8051_sim.h"
#include "zor_ep_dbg_r8051_mem.h"

using r8051_test::Sim;

namespace {

std::vector<unsigned char> pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)((i * 7 + seed) ^ (i >> 8));
    return v;
}

// The core state a transfer must not change.
struct Kept {
    uint8_t a, psw, r0, pcon, cbank, xbank, mac;
    uint16_t dptr;
    bool operator==(const Kept&) const = default;
};

Kept kept(Sim& s)
{
    auto& c = s.core();
    return {c.a(),
            c.psw(),
            c.iram[c.psw() & 0x18],
            c.sfr[0x87 - 0x80],
            c.sfr[0x94 - 0x80],
            c.sfr[0x95 - 0x80],
            s.tap().mac(),
            c.dptr()};
}

class Mem : public ::testing::TestWithParam<unsigned> {
   protected:
    void SetUp() override
    {
        ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
        // A state worth keeping: A with odd parity, DPTR, R0 of bank 1, PCON.
        auto& c = s.core();
        c.write_direct(0xD0, 0x08);  // PSW: register bank 1
        c.write_direct(0xE0, 0x6B);
        c.set_dptr(0x3456);
        c.iram[0x08] = 0x9C;
        c.write_direct(0x87, 0x01);
        before = kept(s);
    }
    void TearDown() override
    {
        const Kept after = kept(s);
        EXPECT_TRUE(after == before)
            << "A " << int(after.a) << " PSW " << int(after.psw) << " R0 " << int(after.r0)
            << " DPTR " << after.dptr << " banks " << int(after.cbank) << "/" << int(after.xbank)
            << " mac " << int(after.mac);
        EXPECT_TRUE(s.tap().halted());
    }
    Sim s{GetParam()};
    Kept before{};
    bool newer() const { return GetParam() >= 32; }
};

TEST_P(Mem, CodeAndXdataBlocksRoundTrip)
{
    const auto data = pattern(5000, 3);
    std::vector<unsigned char> back(5000);
    if (newer()) {
        ASSERT_TRUE(
            zor_r8051xc2_write_xdata_memory_block_4K_by_probe(0x01001000u, data.data(), 5000));
        ASSERT_TRUE(
            zor_r8051xc2_read_xdata_memory_block_4K_by_probe(0x01001000u, back.data(), 5000));
        EXPECT_EQ(back, data);
        ASSERT_TRUE(zor_r8051xc2_write_code_memory_block_4K_by_probe(0xFF000200u, data.data(), 3));
        std::vector<unsigned char> three(3);
        ASSERT_TRUE(zor_r8051xc2_read_code_memory_block_4K_by_probe(0xFF000200u, three.data(), 3));
        EXPECT_EQ(three, std::vector<unsigned char>(data.begin(), data.begin() + 3));
    } else {
        ASSERT_TRUE(zor_r8051xc2_write_xdata_memory_block_4K_by_probe_o(0x1000, data.data(), 5000));
        ASSERT_TRUE(zor_r8051xc2_read_xdata_memory_block_4K_by_probe_o(0x1000, back.data(), 5000));
        EXPECT_EQ(back, data);
    }
    for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(s.core().xdata[0x1000 + i], data[i]) << i;
}

TEST_P(Mem, BankTagsSelectTheBank)
{
    if (!newer()) GTEST_SUCCEED() << "older probes leave the bank register to the caller";
    if (!newer()) return;
    // 8192 bytes at bank 1 offset 0xF000: the second half at 0xFF820000, the common area.
    const auto data = pattern(8192, 11);
    ASSERT_TRUE(zor_r8051xc2_write_code_memory_block_4K_by_probe(0xFF81F000u, data.data(), 8192));
    for (size_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(s.core().code[0x8000 + 0x7000 + i], data[i]) << i;
        ASSERT_EQ(s.core().code[i], data[4096 + i]) << i;
    }
    // Tag 0x82: bank 2; tags 0 and 0x80: bank 1.
    const auto two = pattern(16, 5);
    ASSERT_TRUE(zor_r8051xc2_write_xdata_memory_block_4K_by_probe(0x01829000u, two.data(), 16));
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(s.core().xdata[2 * 0x8000 + 0x1000 + i], two[i]);
    for (unsigned tag : {0x00u, 0x80u}) {
        const auto one = pattern(16, tag + 1);
        ASSERT_TRUE(zor_r8051xc2_write_xdata_memory_block_4K_by_probe(0x01009000u | tag << 16,
                                                                      one.data(), 16));
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(s.core().xdata[0x8000 + 0x1000 + i], one[i]);
    }
}

TEST_P(Mem, InternalDataRoundTripAcrossTheHalves)
{
    auto& c = s.core();
    for (unsigned i = 0; i < 256; ++i)
        if (i != 0x08) c.iram[i] = (uint8_t)(i ^ 0xA5);
    std::vector<unsigned char> back(32);
    ASSERT_TRUE(zor_r8051xc2_read_internal_data_memory_probe_burst(0x70, back.data(), 32));
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(back[i], (0x70 + i) ^ 0xA5) << i;
    const auto data = pattern(40, 9);
    // 0x60..0x87: both writes; R0 (0x08) is outside.
    ASSERT_TRUE(zor_r8051xc2_write_internal_data_memory_probe_burst(0x60, data.data(), 40));
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(c.iram[0x60 + i], data[i]) << i;
    std::vector<unsigned char> b2(40);
    ASSERT_TRUE(zor_r8051xc2_read_internal_data_memory_probe_burst(0x60, b2.data(), 40));
    EXPECT_EQ(b2, data);
    EXPECT_EQ(c.iram[0x5F], 0x5F ^ 0xA5);
    EXPECT_EQ(c.iram[0x88], 0x88 ^ 0xA5);
}

TEST_P(Mem, SfrReadGivesPswAndAAsTheyWereAndBoundsTheArea)
{
    auto& c = s.core();
    c.write_direct(0xB0, 0x5C);  // P3
    std::vector<unsigned char> all(128);
    ASSERT_TRUE(zor_r8051xc2_read_sfr_register_block_probe_burst(0x80, all.data(), 128));
    EXPECT_EQ(all[0xD0 - 0x80], before.psw);
    EXPECT_EQ(all[0xE0 - 0x80], before.a);
    EXPECT_EQ(all[0x82 - 0x80], 0x56);
    EXPECT_EQ(all[0x83 - 0x80], 0x34);
    EXPECT_EQ(all[0xB0 - 0x80], 0x5C);
    // Below 0x80 and past 0xFF read 0.
    std::vector<unsigned char> edge(4, 0xEE);
    ASSERT_TRUE(zor_r8051xc2_read_sfr_register_block_probe_burst(0x7E, edge.data(), 4));
    EXPECT_EQ(edge, (std::vector<unsigned char>{0, 0, c.sfr[0], c.sfr[1]}));
    std::vector<unsigned char> top(4, 0xEE);
    ASSERT_TRUE(zor_r8051xc2_read_sfr_register_block_probe_burst(0xFE, top.data(), 4));
    EXPECT_EQ(top, (std::vector<unsigned char>{c.sfr[0x7E], c.sfr[0x7F], 0, 0}));
    const unsigned char v[2] = {0x12, 0x34};
    ASSERT_TRUE(zor_r8051xc2_write_sfr_register_block_probe_burst(0xA0, v, 2));  // P2, 0xA1
    EXPECT_EQ(c.sfr[0x20], 0x12);
    EXPECT_EQ(c.sfr[0x21], 0x34);
}

INSTANTIATE_TEST_SUITE_P(Generations, Mem, ::testing::Values(31u, 32u, 33u));

}  // namespace

#include "zor_ep_dbg_r8051_bank.h"

namespace {

TEST_P(Mem, OneKilobytePiecesBankedWithPconAndRestore)
{
    auto& c = s.core();
    const auto data = pattern(2500, 21);
    ASSERT_TRUE(zor_r8051xc2_write_code_memory_little(0xFF829000u, data.data(), 2500));
    for (size_t i = 0; i < 2500; ++i) ASSERT_EQ(c.code[2 * 0x8000 + 0x1000 + i], data[i]) << i;
    std::vector<unsigned char> back(2500);
    ASSERT_TRUE(zor_r8051xc2_read_code_memory_little(0xFF829000u, back.data(), 2500));
    EXPECT_EQ(back, data);
    const auto x = pattern(49, 2);
    ASSERT_TRUE(zor_r8051xc2_write_xdata_memory_little(0x01001000u, x.data(), 49));
    for (size_t i = 0; i < 49; ++i) EXPECT_EQ(c.xdata[0x1000 + i], x[i]);
    std::vector<unsigned char> xb(49);
    ASSERT_TRUE(zor_r8051xc2_read_xdata_memory_little(0x01001000u, xb.data(), 49));
    EXPECT_EQ(xb, x);
}

TEST_P(Mem, BankInformation)
{
    auto& c = s.core();
    zor_r8051xc2_set_pc(0x9000);
    c.write_direct(0x94, 0);
    c.write_direct(0xE0, before.a);
    bankinfo_s b{};
    ASSERT_TRUE(zor_r8051xc2_bankinfo(&b));
    EXPECT_EQ(b.nPC, 0xFF809000u);
    EXPECT_EQ(b.acc, before.a);
    EXPECT_EQ(b.pagesel, 0);
    EXPECT_EQ(b.d_pagesel, before.xbank);
    c.write_direct(0x94, before.cbank);
    zor_r8051xc2_set_pc(0x1234);
    ASSERT_TRUE(zor_r8051xc2_bankinfo(&b));
    EXPECT_EQ(b.nPC, 0xFF001234u);
}

}  // namespace
