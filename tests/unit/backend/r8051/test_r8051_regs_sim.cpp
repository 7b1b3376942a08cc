// The 8051 register set and the program-memory-write detection against probesim's 8051 target.
#include <gtest/gtest.h>

#include "r8051_sim.h"
#include "zor_ep_dbg_r8051_regs.h"

using r8051_test::Sim;

namespace {

class Regs : public ::testing::TestWithParam<unsigned> {};

TEST_P(Regs, ReadWriteRoundTripWithParityAndBanks)
{
    Sim s(GetParam());
    ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
    auto& c = s.core();
    c.write_direct(0xD0, 0x00);
    for (unsigned n = 0; n < 8; ++n) c.iram[n] = (uint8_t)(0x10 + n);
    c.write_direct(0xE0, 0x07);  // three bits: parity 1
    c.write_direct(0xF0, 0x42);
    c.write_direct(0x81, 0x30);
    c.set_dptr(0xBEEF);
    c.write_direct(0x94, 2);
    c.write_direct(0x95, 1);
    zor_r8051xc2_set_pc(0x8123);
    RG51 r{};
    r.ports[3] = 0x77;
    r.nCycles = 99;
    zor_ep_r8051xc2_GetRegs(&r);
    EXPECT_EQ(r.nPC, 0xFF828123u);
    EXPECT_EQ(r.acc, 0x07);
    EXPECT_EQ(r.psw, 0x01) << "the parity of A as the core has it";
    EXPECT_EQ(r.b, 0x42);
    EXPECT_EQ(r.sp, 0x30);
    EXPECT_EQ(r.dph, 0xBE);
    EXPECT_EQ(r.dpl, 0xEF);
    for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(r.Rn[n], 0x10 + n);
    EXPECT_EQ(r.pagesel, 2);
    EXPECT_EQ(r.d_pagesel, 1);
    EXPECT_EQ(r.ports[3], 0x77);
    EXPECT_EQ(r.nCycles, 99);
    EXPECT_EQ(c.a(), 0x07) << "A put back";
    // Bank register 0: no tag.
    c.write_direct(0x94, 0);
    zor_ep_r8051xc2_GetRegs(&r);
    EXPECT_EQ(r.nPC, 0xFF008123u);

    // Write: R0..R7 into the bank selected before, then PSW selecting bank 2.
    RG51 w = r;
    for (unsigned n = 0; n < 8; ++n) w.Rn[n] = (uint8_t)(0xA0 + n);
    w.acc = 0x01;
    w.psw = 0x10 | 0x01;
    w.b = 0x24;
    w.sp = 0x50;
    w.dpl = 0x11;
    w.dph = 0x22;
    w.pagesel = 1;
    w.d_pagesel = 2;
    zor_ep_r8051xc2_SetRegs(&w);
    for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(c.iram[n], 0xA0 + n);
    EXPECT_EQ(c.psw() & 0x18, 0x10);
    EXPECT_EQ(c.a(), 0x01);
    EXPECT_EQ(c.b(), 0x24);
    EXPECT_EQ(c.sp(), 0x50);
    EXPECT_EQ(c.dptr(), 0x2211);
    EXPECT_EQ(c.sfr[0x94 - 0x80], 1);
    EXPECT_EQ(c.sfr[0x95 - 0x80], 2);
    RG51 again{};
    zor_ep_r8051xc2_GetRegs(&again);
    EXPECT_EQ(again.psw, w.psw);
    EXPECT_EQ(again.acc, w.acc);
    EXPECT_TRUE(s.tap().halted());
}

TEST_P(Regs, ProgramMemoryWriteDetection)
{
    for (int pmw : {1, 0}) {
        Sim s(GetParam(), pmw ? ",pmw=1" : ",pmw=0");
        ASSERT_TRUE(zor_r8051xc2_target_stop_running(0));
        s.core().write_direct(0x87, 0x01);
        s.core().write_direct(0xE0, 0x3C);
        EXPECT_EQ(zor_r8051xc2_pmw_implemented_detection(), pmw);
        EXPECT_EQ(s.core().sfr[0x87 - 0x80], 0x01);
        EXPECT_EQ(s.core().a(), 0x3C);
        EXPECT_TRUE(s.tap().halted());
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, Regs, ::testing::Values(31u, 32u, 33u));

}  // namespace
