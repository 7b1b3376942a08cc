// The 8051 single-exchange memory paths, the main-flash erase and the transfer through the
// probe's data window against probesim's 8051 target on generations 31 and 33: the bytes land
// where they belong, each keeps to its area, and A, DPTR and R0 are what they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r8051_sim.h"
#include "sleep_hook.h"
#include "zor_ep_dbg_r8051_mem.h"
#include "zor_ep_dbg_r8051_single.h"

using r8051_test::Sim;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes pattern(size_t n, unsigned seed)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (unsigned char)(i * 11 + seed);
    return v;
}

class Single : public ::testing::TestWithParam<unsigned> {
   protected:
    void SetUp() override
    {
        auto& c = s.core();
        c.write_direct(0xE0, 0x6B);
        c.set_dptr(0x3456);
        c.iram[0] = 0x9C;  // R0 of bank 0
    }
    struct Kept {
        uint8_t a, r0, mac;
        uint16_t dptr;
        bool operator==(const Kept&) const = default;
    };
    Kept kept() { return {s.core().a(), s.core().iram[0], s.tap().mac(), s.core().dptr()}; }
    Sim s{GetParam()};
    zor_test::sleep_hook no_wait;
};

TEST_P(Single, CodeAndXdataRoundTrips)
{
    auto& c = s.core();
    const Kept before = kept();
    const Bytes code = pattern(20, 1), xd = pattern(20, 2);
    EXPECT_EQ(zor_r8051xc2_write_code_memory(0x0200, code.data(), 20), 1);
    EXPECT_EQ(Bytes(c.code.begin() + 0x200, c.code.begin() + 0x214), code);
    EXPECT_EQ(kept().mac, 0);
    c.set_dptr(0x3456);  // the code write does not keep DPTR
    EXPECT_EQ(zor_r8051xc2_write_external_data_memory(0x0300, xd.data(), 20), 1);
    EXPECT_EQ(Bytes(c.xdata.begin() + 0x300, c.xdata.begin() + 0x314), xd);
    EXPECT_EQ(kept(), before);
    Bytes back(20);
    EXPECT_EQ(zor_r8051xc2_read_code_memory(0x0200, back.data(), 20), 1);
    EXPECT_EQ(back, code);
    EXPECT_EQ(zor_r8051xc2_read_external_data_memory(0x0300, back.data(), 20), 1);
    EXPECT_EQ(back, xd);
    EXPECT_EQ(kept(), before);
    // The end of the 16-bit space ends a transfer.
    Bytes tail(4, 0xEE);
    EXPECT_EQ(zor_r8051xc2_read_external_data_memory(0xFFFE, tail.data(), 4), 1);
    EXPECT_EQ(tail[2], 0);
    EXPECT_EQ(tail[3], 0);
}

TEST_P(Single, InternalAndSfrKeepToTheirAreas)
{
    auto& c = s.core();
    const Kept before = kept();
    const Bytes low = pattern(8, 3), hi = pattern(8, 4);
    EXPECT_EQ(zor_r8051xc2_write_internal_data_memory(0x30, low.data(), 8), 1);
    EXPECT_EQ(zor_r8051xc2_write_internal_data_memory(0xC0, hi.data(), 8), 1);
    EXPECT_EQ(Bytes(c.iram + 0x30, c.iram + 0x38), low);
    EXPECT_EQ(Bytes(c.iram + 0xC0, c.iram + 0xC8), hi);
    EXPECT_EQ(c.sfr[0xC0 - 0x80], 0);  // the upper RAM, not the SFRs
    EXPECT_EQ(kept(), before);
    Bytes back(8);
    EXPECT_EQ(zor_r8051xc2_read_internal_data_memory(0x30, back.data(), 8), 1);
    EXPECT_EQ(back, low);
    EXPECT_EQ(zor_r8051xc2_read_internal_data_memory(0xC0, back.data(), 8), 1);
    EXPECT_EQ(back, hi);
    EXPECT_EQ(kept(), before);
    const unsigned char p1 = 0x5A;
    EXPECT_EQ(zor_r8051xc2_write_sfr_register_block(0x90, &p1, 1), 1);
    EXPECT_EQ(c.sfr[0x10], 0x5A);
    unsigned char got = 0;
    EXPECT_EQ(zor_r8051xc2_read_sfr_register_block(0x90, &got, 1), 1);
    EXPECT_EQ(got, 0x5A);
    EXPECT_EQ(kept(), before);
    // Outside its area a read gives 0 and a write touches nothing.
    Bytes edge(4, 0xEE);
    c.iram[0x7E] = 0x11;
    c.iram[0x7F] = 0x22;
    c.iram[0x80] = 0x33;
    EXPECT_EQ(zor_r8051xc2_read_internal_low_128_bytes_data_memory(0x7E, edge.data(), 4), 1);
    EXPECT_EQ(edge, (Bytes{0x11, 0x22, 0, 0}));
    EXPECT_EQ(zor_r8051xc2_read_sfr_register_block(0x40, edge.data(), 4), 1);
    EXPECT_EQ(edge, Bytes(4, 0));
    const Bytes four = pattern(4, 9);
    EXPECT_EQ(zor_r8051xc2_write_internal_low_128_bytes_data_memory(0x7E, four.data(), 4), 1);
    EXPECT_EQ(c.iram[0x7F], four[1]);
    EXPECT_EQ(c.iram[0x80], 0x33);
}

TEST_P(Single, MainFlashEraseEndsAtItsBound)
{
    // The simulated core has no flash controller: the done bit never comes.
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_r8051xc2_erase_main_flash(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Main flash erase time out!"), std::string::npos) << out;
    EXPECT_EQ(s.core().code[1], 0x01);
    EXPECT_EQ(s.core().sfr[0x8F - 0x80], 0x02);
    EXPECT_TRUE(s.tap().halted());
}

TEST_P(Single, DataWindowTransfer)
{
    auto& c = s.core();
    const Kept before = kept();
    const Bytes data = pattern(301, 5);
    Bytes in = data;
    EXPECT_EQ(zor_r8051xc2_mem_dma(0x1234, 301, in.data(), 0, 1), 1);
    EXPECT_EQ(Bytes(c.xdata.begin() + 0x1234, c.xdata.begin() + 0x1234 + 301), data);
    EXPECT_EQ(kept(), before);
    Bytes back(301);
    EXPECT_EQ(zor_r8051xc2_mem_dma(0x1234, 301, back.data(), 1, 1), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(kept(), before);
    for (unsigned i = 0; i < 16; ++i) c.code[0x40 + i] = (unsigned char)(0xC0 + i);
    Bytes code(16);
    EXPECT_EQ(zor_r8051xc2_mem_dma(0x40, 16, code.data(), 1, 0), 1);
    EXPECT_EQ(code, Bytes(c.code.begin() + 0x40, c.code.begin() + 0x50));
}

INSTANTIATE_TEST_SUITE_P(Gens, Single, ::testing::Values(31u, 33u));

}  // namespace
