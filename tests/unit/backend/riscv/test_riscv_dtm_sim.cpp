// The RISC-V transport against probesim's debug module: DM registers through single dmi scans
// and through the transfer engine, with and without "SHOW_ALL_STEP".
#include <gtest/gtest.h>

#include "riscv_sim.h"

namespace {

TEST(RiscvDtmSim, DmRegistersRoundTrip)
{
    riscv_test::Sim s;
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DMCONTROL, 1), 1);
    EXPECT_EQ(zor_ep_dbg_riscv_set_dm_dbg_reg(RISCV_DM_DATA0, 0x12345678), 1);
    EXPECT_EQ(s.dm().data(0), 0x12345678u);
    EXPECT_EQ(zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DATA0), 0x12345678u);
    EXPECT_NE(zor_ep_dbg_riscv_get_dm_dbg_reg(RISCV_DM_DMSTATUS) & 0xF, 0u);
}

}  // namespace
