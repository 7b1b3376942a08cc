// The virtual probe, its software TAP controller and the JTAG-AP transport together against
// probesim's debug port with a JTAG-AP whose port 3 holds an EJTAG TAP: the port scan, EJTAG
// scans started through the model's command registers, and the TAP reset of register 19.
#include <gtest/gtest.h>

#include <string>

#include "ejtag_tap.h"
#include "sim_slot.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_jtag_ap.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

using simslot::Sim;

namespace {

constexpr unsigned kMipsIdcode = 0x1E1B9A3Fu;  // probesim's EJTAG TAP

class JtagApSim : public testing::Test {
   protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.probe.dap().add_jtag_ap(3, "mips", &err)) << err;
        config[0].is_arm_jtag_ap = 1;
        config[0].is_mips = 1;
        config[0].arm_jtag_ap_port_num = 3;
        config[0].arm_ap_cur_num = 0;
        arm_jtag_ap_conf[0] = config[0];  // the outer view: the real probe
        arm_jtag_ap_in_reset = 1;
        arm_jtag_ap_in_ir_no_update = arm_jtag_ap_in_dr_no_update = 0;
        before_ = zor_ep_vir_tap_set_jtag_ap(&zor_ep_probe_arm_jtag_ap_ops);
    }
    void TearDown() override
    {
        (void)zor_ep_vir_tap_set_jtag_ap(before_);
        arm_jtag_ap_conf[0] = config[0];
    }
    // The inner view on the virtual probe, the model set up for one EJTAG TAP.
    void inner()
    {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
        (void)testing::internal::GetCapturedStdout();
        config[0].virtual_jtag_en = 1;
        ASSERT_EQ(zor_ep_pc_dr_route(), ZOR_EP_LINK_VIRTUAL);
        ASSERT_TRUE(zor_ep_pc_dr_init());
        zor_ep_pc_dr_set_reg(28, 32);
        zor_ep_pc_dr_set_reg(29, 4);
    }
    // One IR-then-DR read through the model's command registers.
    unsigned ir_dr_read(unsigned ir)
    {
        zor_ep_pc_dr_set_reg(23, 0x80 | ir);
        zor_ep_pc_dr_set_reg(22, 1);
        EXPECT_EQ(zor_ep_pc_dr_rd_reg(48) & 1, 1u);
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (unsigned)zor_ep_pc_dr_rd_reg(36 + i) << (8 * i);
        zor_ep_pc_dr_set_reg(22, 0);
        return v;
    }

    Sim sim{0x30, "bypass4"};
    const zor_ep_vir_jtag_ap_ops* before_ = nullptr;
};

TEST_F(JtagApSim, PortScanSelectsTheConnectedPort)
{
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tPORT N = 3 is CONNECTED!\n\tSucceed to complete TRST Reset logic!\n");
    EXPECT_EQ(sim.probe.dap().jtag_ap()->read(probesim::JtagAp::kPortSel), 8u);
    EXPECT_EQ(sim.probe.dap().jtag_ap()->trst_pulses(), 1u);
    EXPECT_EQ(sim.probe.dap().jtag_ap()->state(), probesim::JtagAp::kReset);
}

TEST_F(JtagApSim, ModelCommandsReachTheEjtagTapBehindThePort)
{
    inner();
    EXPECT_EQ(ir_dr_read(1), kMipsIdcode);  // IDCODE
    // Control after power-up: Rocc (the core was reset) until the read's update clears it.
    EXPECT_EQ(ir_dr_read(10), 1u << 31);
    EXPECT_EQ(ir_dr_read(10), 0u);
    EXPECT_EQ(sim.probe.dap().jtag_ap()->errors(), 0u);
    EXPECT_EQ(sim.probe.dap().jtag_ap()->state(), probesim::JtagAp::kIdle);
    // The probe's own chain saw nothing of it.
    EXPECT_EQ(sim.probe.scan().scans(), 0u);
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
}

TEST_F(JtagApSim, WritesOfTheControlRegisterGoThrough)
{
    inner();
    for (unsigned i = 0; i < 4; ++i) zor_ep_pc_dr_set_reg(24 + i, (0x0000C000u >> (8 * i)) & 0xFF);
    zor_ep_pc_dr_set_reg(23, 0x80 | 0x40 | 10);  // IR then DR, write
    zor_ep_pc_dr_set_reg(22, 1);
    zor_ep_pc_dr_set_reg(22, 0);
    EXPECT_NE(ir_dr_read(10) & 0xC000u, 0u);  // ProbEn and ProbTrap stay as written
}

TEST_F(JtagApSim, RegisterNineteenResetsTheTapBehindThePort)
{
    inner();
    const unsigned before = sim.probe.dap().jtag_ap()->trst_pulses();
    (void)ir_dr_read(10);
    zor_ep_pc_dr_set_reg(19, 0x02);
    EXPECT_EQ(sim.probe.dap().jtag_ap()->trst_pulses(), before + 1);
    EXPECT_EQ(sim.probe.dap().port_chain()->ejtag(0)->instruction(), 1u);  // back to IDCODE
    EXPECT_EQ(ir_dr_read(1), kMipsIdcode);
}

}  // namespace
