// "stop" and a register read on a running core stop an ARM core through its back-end's halt
// (the table's entry), a RISC-V hart through its back-end's halt as well (a halt without
// reset-halt, not the break-in, which would leave a "T02" pending); "rp" resets a RISC-V hart
// through its back-end's reset entry. "mw" and "md" halt a running ARM core before they read,
// through the same entry, and leave a halted one alone. The debug-port words refuse MIPS and
// 8051 slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST_F(ArmStop, ReadsHaltARunningArmCoreFirst)
{
    zor_test::rec_backends backends;
    config[0].is_mips = 0;
    struct row {
        const char* line;
        unsigned int cpu_type;
        BOOL run;
        const char* read;  // the operation that reads
    } rows[] = {
        {"mw 20000000", 0xC09, 1, "m"}, {"mw 20000000", 0xC24, 1, "m"}, {"md .pc", 0xC09, 1, "p"},
        {"mw .pc", 0xC24, 1, "p"},      {"mw 20000000", 0xC09, 0, "m"}, {"md .pc", 0xC24, 0, "p"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.line) + (r.run ? " running" : " halted"));
        config[0].cpu_type = r.cpu_type;
        config[0].run = r.run;
        zor_test::rec_calls.clear();
        (void)cmd(r.line);  // the recording back-end answers no data: only the order counts
        std::vector<std::string> ops;
        for (const zor_test::rec_call& c : zor_test::rec_calls)
            if (c.family == ZOR_EP_FAMILY_ARM) ops.push_back(c.op);
        const std::vector<std::string> want =
            r.run ? std::vector<std::string>{"halt", r.read} : std::vector<std::string>{r.read};
        EXPECT_EQ(ops, want);
        EXPECT_EQ(config[0].run, 0);
    }
}

TEST_F(ArmStop, TheDebugPortWordsRefuseMipsAnd8051Slots)
{
    zor_test::rec_backends backends;
    for (int family : {0, 1}) {
        config[0].is_mips = family == 0;
        config[0].is_8051 = family == 1;
        for (const char* line : {"mwdp 0", "ewdp 4 50000000", "mwap c", "ewap 4 0"}) {
            SCOPED_TRACE(std::string(line) + (family == 0 ? " MIPS" : " 8051"));
            zor_test::rec_calls.clear();
            EXPECT_EQ(cmd(line), 1);
            EXPECT_NE(out.find("This Core is not ARM!"), std::string::npos) << out;
            EXPECT_TRUE(zor_test::rec_calls.empty());
        }
    }
    config[0].is_8051 = 0;
}

}  // namespace
