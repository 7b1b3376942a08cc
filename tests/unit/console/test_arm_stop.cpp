// "stop" and a register read on a running core stop an ARM core through its back-end's halt
// (the table's entry), a RISC-V hart through its back-end's halt as well (a halt without
// reset-halt, not the break-in, which would leave a "T02" pending); "rp" resets a RISC-V hart
// through its back-end's reset entry.
#include <gtest/gtest.h>

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"

namespace {

using console_test::ConsoleTest;

class ArmStop : public ConsoleTest {
   protected:
    bool called(int family, const char* op) const
    {
        for (const zor_test::rec_call& c : zor_test::rec_calls)
            if (c.family == family && c.op == op) return true;
        return false;
    }
};

TEST_F(ArmStop, StopHaltsAnArmCoreAndARiscvHart)
{
    zor_test::rec_backends backends;
    config[0].is_mips = 0;
    config[0].cpu_type = 0xC24;
    zor_test::rec_calls.clear();
    EXPECT_EQ(cmd("stop"), 1);
    EXPECT_TRUE(called(ZOR_EP_FAMILY_ARM, "halt"));
    EXPECT_FALSE(called(ZOR_EP_FAMILY_ARM, "brk3_core"));
    config[0].is_riscv = 1;
    zor_test::rec_calls.clear();
    EXPECT_EQ(cmd("stop"), 1);
    EXPECT_TRUE(called(ZOR_EP_FAMILY_RISCV, "halt"));
    EXPECT_FALSE(called(ZOR_EP_FAMILY_RISCV, "brk3_core"));
    zor_test::rec_calls.clear();
    EXPECT_EQ(cmd("rp"), 1);
    EXPECT_TRUE(called(ZOR_EP_FAMILY_RISCV, "rst_target"));
}

}  // namespace
