// A MIPS core behind an ARM JTAG-AP in the slot's inner view: the debug handler's mailbox is
// the virtual probe's memory and the core runs the handler only while the model's PrAcc server
// answers its processor accesses, so the memory read's polls run that server. The virtual
// probe, its software TAP and the JTAG-AP transport run against probesim's debug port, whose
// JTAG-AP port 3 holds the core.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ejtag_tap.h"
#include "sim_slot.h"
#include "zor_ep_dbg_mips_mem.h"
#include "zor_ep_global.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_jtag_ap.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

using simslot::Sim;

namespace {

constexpr unsigned kDcr = 0xFF300000u;  // drseg: the Debug Control Register
constexpr unsigned kRamWord = 0xA0001000u;

class JtagApMem : public testing::Test {
   protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.probe.dap().add_jtag_ap(3, "mips", &err)) << err;
        saved_tm_out_ = TM_OUT_MAX;
        TM_OUT_MAX = 200;  // a handler that never answers gives up soon
        zor_ep_conf& c = config[0];
        c.run = 0;  // the core stands in debug mode, as after a bring-up
        c.is_arm_jtag_ap = 1;
        c.is_mips = 1;
        c.cpu_type = 0x4024;
        c.ejtag_ver = 0x40000000u;
        c.ejtag_endian = 1;
        c.tck_enable = 1;
        c.arm_jtag_ap_port_num = 3;
        c.arm_ap_cur_num = 0;
        arm_jtag_ap_conf[0] = c;  // the outer view: the real probe
        arm_jtag_ap_in_reset = 1;
        arm_jtag_ap_in_ir_no_update = arm_jtag_ap_in_dr_no_update = 0;
        before_ = zor_ep_vir_tap_set_jtag_ap(&zor_ep_probe_arm_jtag_ap_ops);

        testing::internal::CaptureStdout();
        ASSERT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
        (void)testing::internal::GetCapturedStdout();
        // The inner view: the model, one EJTAG TAP of a 5-bit IR and 32-bit data registers.
        c.virtual_jtag_en = 1;
        ASSERT_EQ(zor_ep_pc_dr_route(), ZOR_EP_LINK_VIRTUAL);
        zor_ep_pc_dr_set_reg(28, 32);
        zor_ep_pc_dr_set_reg(29, 4);
        // The core stops in debug mode; the model serves its accesses from now on.
        tap().probe_break();
        ASSERT_TRUE(tap().core().wait_debug(tap().vpe(), 2000));
        zor_ep_pc_dr_set_reg(13, 9);  // PrAcc polling on, ProbEn
    }
    void TearDown() override
    {
        zor_ep_pc_dr_set_reg(13, 0);
        TM_OUT_MAX = saved_tm_out_;
        (void)zor_ep_vir_tap_set_jtag_ap(before_);
        config[0].virtual_jtag_en = 0;
        arm_jtag_ap_conf[0] = config[0];
    }
    probesim::EjtagTap& tap() { return *sim.probe.dap().port_chain()->ejtag(0); }

    // One "m" request through the MIPS memory read; its reply ("<false>" when it failed).
    std::string read(unsigned addr, unsigned len)
    {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "m%08x,%x", addr, len);
        std::vector<char> reply(256, '\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = text;
        req.rec_len = n;
        req.send_buf = reply.data();
        BOOL ok = 0;
        testing::internal::CaptureStdout();
        ok = zor_ep_dbg_mips_m(&req);
        out_ = testing::internal::GetCapturedStdout();
        if (!ok) return "<false>";
        return std::string(reply.data(), static_cast<size_t>(req.send_len));
    }
    static std::string hex8(unsigned v)
    {
        char t[16];
        std::snprintf(t, sizeof t, "%08x", v);
        return t;
    }

    Sim sim{0x30, "bypass4"};
    const zor_ep_vir_jtag_ap_ops* before_ = nullptr;
    long saved_tm_out_ = 0;
    std::string out_;
};

TEST_F(JtagApMem, ReadsAreAnsweredByTheHandlerThroughTheModelsPrAccServer)
{
    const unsigned dcr = tap().core().dcr(tap().vpe());
    uint8_t* ram = tap().core().bus().ram();
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    std::copy(std::begin(bytes), std::end(bytes), ram + (kRamWord & 0x1FFFFFFFu));
    const struct {
        unsigned addr, len;
        std::string reply;
    } cases[] = {
        {kDcr, 4, hex8(dcr)},           // the breakpoint discovery's first read
        {kRamWord, 4, "12345678"},      // a whole word
        {kRamWord + 1, 4, "3456789a"},  // across a word boundary
        {kRamWord + 3, 3, "789abc"},    // a head and a tail
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.addr, c.len), c.reply) << std::hex << c.addr << "\n" << out_;
        // The mailbox is left clear for the next command.
        unsigned cmd = 1, done = 1;
        (void)zor_ep_pc_dr_mem_rd(ZOR_EP_PMEM_CMD_WORD, &cmd);
        (void)zor_ep_pc_dr_mem_rd(ZOR_EP_PMEM_DONE_WORD, &done);
        EXPECT_EQ(cmd, 0u);
        EXPECT_EQ(done, 0u);
    }
}

}  // namespace
