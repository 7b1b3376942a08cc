// What the bring-up and the service loop make of the TAP layer's failures against probesim's
// in-process link: the TAP error handler's recovery after a board reset, and the report of a
// target reset from outside.
#include <gtest/gtest.h>

#include <string>

#include "jtag.h"
#include "sim_slot.h"
#include "zor_ep_gdb.h"
#include "zor_ep_init.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_tap.h"

using simslot::Sim;

namespace {

// The error handler resets the board and detects once more.
Sim* g_sim = nullptr;
void mend_on_sleep(unsigned)
{
    if (g_sim && g_sim->probe.board_resets() > 0) {
        g_sim->probe.knobs.scan.tdo_stuck = -1;
        g_sim->probe.scan().chain.tdo_stuck = -1;
    }
}

TEST(TapErrHandler, SecondDetectionAfterTheBoardReset)
{
    Sim sim(0x16, "mips,mips,mips", {"tdo-stuck=0"});
    config[0].cpu_type = 0x9460;
    config[0].is_mips = 1;
    g_sim = &sim;
    zor_ep_plat_set_sleep_hook(mend_on_sleep);
    int n = 0;
    testing::internal::CaptureStdout();
    BOOL ok = zor_ep_probe_tap_det(&n) || zor_ep_init_tap_err_handler(&n);
    std::string out = testing::internal::GetCapturedStdout();
    g_sim = nullptr;
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sim.probe.board_resets(), 1u);
    size_t e1 = out.find("Error 1: No tap detected, IDCODE read 0x0!");
    size_t e2 = out.find("Error 2 : TAP detection failed !");
    size_t again = out.find("Detect TAP again after reset target board !");
    ASSERT_NE(e1, std::string::npos) << out;
    ASSERT_NE(e2, std::string::npos) << out;
    ASSERT_NE(again, std::string::npos) << out;
    EXPECT_LT(e1, e2);
    EXPECT_LT(e2, again);
}

TEST(TapErrHandler, ASecondFailureEndsTheProgram)
{
    Sim sim(0x16, "mips", {"tdo-stuck=1", "reset-held"});
    config[0].cpu_type = 0x9460;
    config[0].is_mips = 1;
    int n = 0;
    testing::internal::CaptureStdout();
    BOOL ok = zor_ep_init_tap_err_handler(&n);  // the end returns: ERROR_NO_EXIT
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Target reset is tied to low , please check the connection or the target "
                       "board reset signal !"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error 1: No tap detected, IDCODE read 0x1f!"), std::string::npos);
    EXPECT_EQ(sim.probe.board_resets(), 1u);
}

// ---- a target reset from outside, as the reset watch sees it -----------------------------------

TEST(OutsideReset, LatchedEventIsReportedAndCleared)
{
    Sim sim(0x16, "mips", {"reset-event"});
    unsigned char r = zor_ep_probe_rd_reg(19);
    EXPECT_EQ(r & 0xC0, 0xC0);  // reset input released, event latched
    testing::internal::CaptureStdout();
    zor_ep_gdb_rst_report(r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Target is being reset outside. Please re-connect to ZOR Probe Driver!\n");
    EXPECT_EQ(zor_ep_probe_rd_reg(19) & 0x40, 0);
    probesim::request_outside_reset();  // what the program does on SIGUSR1
    EXPECT_EQ(zor_ep_probe_rd_reg(19) & 0x40, 0x40);
    zor_ep_probe_set_reg(19, 0x20);
    EXPECT_EQ(zor_ep_probe_rd_reg(19) & 0x40, 0);
}

}  // namespace
