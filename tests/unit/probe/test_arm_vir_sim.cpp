// The virtual probe's ARM DAP engine (its ARM register map) driven by the ARM debug-port layer,
// its scans going out through the software TAP controller and the JTAG-AP transport to an ARM
// debug port on port 3 of probesim's JTAG-AP: DP and AP registers (modes 1 and 2), MEM-AP words
// (mode 3), AHB bursts (mode 9) and the M-profile read-all (mode 13) give what the probe's own
// engine gives; a mode the model lacks ends with the error bit. On an ARMv7-A system the A/R
// core's modes (4 one instruction, 5 one register, 6 a list) reach the core's ITR and DCC.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "arm_target.h"
#include "debug_blocks.h"
#include "sim_slot.h"
#include "zor_ep_pc_driver.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_arm_jtag_ap.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_vir_probe.h"
#include "zor_ep_vir_tap.h"

using simslot::Sim;

namespace {

// The model's ARM map is chosen by interface type 4, which the dispatcher does not route to the
// model: these entries put the type in place for each call of the virtual link.
struct ArmMap {
    int saved;
    ArmMap() : saved(config[acc_num].if_type)
    {
        config[acc_num].if_type = ZOR_EP_IF_VIRTUAL_ARM_PROBE;
    }
    ~ArmMap() { config[acc_num].if_type = saved; }
};
const zor_ep_link_ops& vir()
{
    return zor_ep_vir_link_ops;
}
unsigned char rd_reg(unsigned int r)
{
    ArmMap m;
    return vir().rd_reg(r);
}
BOOL wr_reg(unsigned int r, unsigned int v)
{
    ArmMap m;
    return vir().wr_reg(r, v);
}
BOOL burst(unsigned int first, unsigned char* buf, unsigned int n)
{
    ArmMap m;
    return vir().reg_burst_read(first, buf, n);
}
BOOL wr_mem(spp_sec_tp* s)
{
    ArmMap m;
    return vir().wr_mem(s);
}
BOOL block_write(spp_sec_tp* s)
{
    ArmMap m;
    return vir().block_write(s);
}
BOOL block_read(spp_sec_tp* s)
{
    ArmMap m;
    return vir().block_read(s);
}
BOOL wr_all(zor_ep_pc_dr_tp* b)
{
    ArmMap m;
    return vir().wr_all(b);
}
unsigned char wr_sel(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int reg)
{
    ArmMap m;
    return vir().wr_sel(s, b, reg);
}
BOOL wr_sel2(spp_sec_tp* s, zor_ep_pc_dr_tp* b, unsigned int first, unsigned int n,
             unsigned char* buf)
{
    ArmMap m;
    return vir().wr_sel2(s, b, first, n, buf);
}

class VirArm : public testing::Test {
   protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(sim.probe.dap().add_jtag_ap(3, "armdp", &err)) << err;
        ops = vir();
        ops.rd_reg = rd_reg;
        ops.wr_reg = wr_reg;
        ops.reg_burst_read = burst;
        ops.wr_mem = wr_mem;
        ops.block_write = block_write;
        ops.block_read = block_read;
        ops.wr_all = wr_all;
        ops.wr_sel = wr_sel;
        ops.wr_sel2 = wr_sel2;
        (void)zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, &ops);
        config[0].is_arm_jtag_ap = 1;
        config[0].is_mips = 0;
        config[0].arm_jtag_ap_port_num = 3;
        config[0].arm_ap_cur_num = 0;
        arm_jtag_ap_conf[0] = config[0];  // the outer view: the real probe
        arm_jtag_ap_in_reset = 1;
        arm_jtag_ap_in_ir_no_update = arm_jtag_ap_in_dr_no_update = 0;
        before_ = zor_ep_vir_tap_set_jtag_ap(&zor_ep_probe_arm_jtag_ap_ops);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
        (void)testing::internal::GetCapturedStdout();
        // The inner view: the model, set up for the one JTAG-DP TAP on the port.
        config[0].virtual_jtag_en = 1;
        ASSERT_EQ(zor_ep_pc_dr_route(), ZOR_EP_LINK_VIRTUAL);
        ASSERT_TRUE(zor_ep_pc_dr_init());
        config[0].tap_total_num = 1;
        config[0].tap_num = 0;
        config[0].tap_ir_len[0] = 3;
        config[0].arm_secure_access = 1;
        ASSERT_TRUE(zor_ep_probe_tap_para_init());
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(101, 1));  // the DAP mode of the model's engine
        unsigned v = 0x50000000;
        ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
    }
    void TearDown() override
    {
        (void)zor_ep_vir_tap_set_jtag_ap(before_);
        (void)zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, nullptr);
        arm_jtag_ap_conf[0] = config[0];
    }
    probesim::ArmBus& ram()
    {
        auto* t = dynamic_cast<probesim::ArmDpTap*>(&sim.probe.dap().port_chain()->tap(0));
        return *t->system()->ahb;
    }

    Sim sim{0x30, "bypass4"};
    zor_ep_link_ops ops{};
    const zor_ep_vir_jtag_ap_ops* before_ = nullptr;
};

TEST_F(VirArm, DebugAndAccessPortRegisters)
{
    unsigned v = 0, ack = 0;
    ASSERT_TRUE(zor_ep_probe_arm_dp_get_reg(0, &v, &ack));
    EXPECT_EQ(v, 0x2BA01477u);
    EXPECT_EQ(ack, 2u);
    ASSERT_TRUE(zor_ep_probe_arm_dp_get_reg(1, &v, &ack));
    EXPECT_EQ(v & 0xF0000000u, 0xF0000000u);  // both power-up acknowledges
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 63, &v, false));  // mode 2: IDR
    EXPECT_EQ(v, 0x24770011u);
    v = 0x20000010;
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 1, &v, true));  // TAR
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 1, &v, false));
    EXPECT_EQ(v, 0x20000010u);
    // Mode 1 on an AP register of the bank SELECT names.
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(2, &v));
    ASSERT_TRUE(zor_ep_probe_arm_ap_get_reg(1, &v, &ack));
    EXPECT_EQ(v, 0x20000010u);
}

TEST_F(VirArm, MemoryWordsBurstsAndTheReadAll)
{
    unsigned w = 0xCAFEF00D, r = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_wr_32(0, 0x20000040, &w, 4, 1));  // mode 3
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_wr_32(0, 0x20000040, &r, 4, 0));
    EXPECT_EQ(r, 0xCAFEF00Du);
    uint8_t b = 0;
    ASSERT_TRUE(ram().peek(0x20000041, &b));
    EXPECT_EQ(b, 0xF0);

    std::vector<unsigned> out(300), in(300);
    for (unsigned i = 0; i < 300; ++i) out[i] = 0x3C000000u + i * 7;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, 0x20000F00, 4, 300,
                                                                  out.data()));  // mode 9
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(0x20000F00, 4, 300, in.data()));
    EXPECT_EQ(in, out);
    ASSERT_TRUE(ram().peek(0x20001000, &b));
    EXPECT_EQ(b, (uint8_t)(out[64] & 0xFF));

    unsigned v = 0xA05F0003;  // halt, then R3 = 0x12345678 through DCRDR and DCRSR
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF0, &v, 1));
    v = 0x12345678;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF8, &v, 1));
    v = 0x10003;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF4, &v, 1));
    std::vector<unsigned> regs(33, 0xEEEEEEEE);
    ASSERT_TRUE(zor_ep_probe_arm_m3_read_all_reg(0xE000EDF8, 4, 32, regs.data()));  // mode 13
    EXPECT_EQ(regs[3], 0x12345678u);
    EXPECT_EQ(regs[32], 0xEEEEEEEEu);
}

TEST_F(VirArm, AnUnmappedBurstReportsTheStickyError)
{
    std::vector<unsigned> buf(4);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(0x30000000, 4, 4, buf.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Sticky Error: 07!"), std::string::npos) << out;
}

TEST_F(VirArm, TheWholeModeIsTakenAndAMissingOneFails)
{
    // 9 is no longer run as 1, 13 not as 5: a burst of 0 words ends cleanly, and modes the model
    // lacks end at once with done and the error bit (4, 5 and 6 are the A/R core's, below).
    for (unsigned mode : {7u, 8u, 10u, 11u, 12u, 14u, 15u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(54, mode));
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(22, 1));
        EXPECT_EQ(zor_ep_pc_dr_rd_reg(48) & 3, 3u);
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(22, 0));
    }
    ASSERT_TRUE(zor_ep_pc_dr_set_reg(54, 9));
    for (unsigned r = 90; r < 94; ++r) ASSERT_TRUE(zor_ep_pc_dr_set_reg(r, 0));
    ASSERT_TRUE(zor_ep_pc_dr_set_reg(56, 0x21));
    ASSERT_TRUE(zor_ep_pc_dr_set_reg(22, 1));
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(48) & 3, 1u);
    ASSERT_TRUE(zor_ep_pc_dr_set_reg(22, 0));
}

}  // namespace

// ---- the A/R core's modes: an ARMv7-A system behind the port's debug port ----------------------

namespace {

class VirArCore : public VirArm {
   protected:
    void SetUp() override
    {
        VirArm::SetUp();
        if (HasFatalFailure()) return;
        auto* dp = dynamic_cast<probesim::ArmDpTap*>(&sim.probe.dap().port_chain()->tap(0));
        ASSERT_NE(dp, nullptr);
        std::string err;
        probesim::ArmTarget t;
        ASSERT_TRUE(probesim::parse_arm_target("0:arm,system=a7", &t, &err)) << err;
        ASSERT_TRUE(probesim::build_arm_system(t, probesim::ArmKnobs{}, probesim::JtagApMaker{},
                                               &sys, &err))
            << err;
        dp->set_system(sys);
        ASSERT_EQ(sys->v7.size(), 1u);
        unsigned pwr = 0x50000000;  // the new debug port powered up
        ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &pwr));
        config[0].arm_ap_cur_num = (unsigned)sys->apb_ap;
        config[0].arm_ap_dbgbase = kBase;
        config[0].is_armv8_arch = 0;
        ASSERT_TRUE(zor_ep_probe_arm_ap_init((unsigned)sys->apb_ap, 0));
        // Unlocked, halted, ITR enabled.
        unsigned v = 0xC5ACCE55;
        ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0xFB0, &v, 1));
        v = 1;
        ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0x90, &v, 1));
        v = 1u << 13;
        ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0x88, &v, 1));
        ASSERT_TRUE(core().halted);
    }
    probesim::ArCore& core() { return sys->v7[0]->core(); }
    uint8_t peek(uint32_t a)
    {
        uint8_t b = 0;
        EXPECT_TRUE(sys->ahb->peek(a, &b));
        return b;
    }
    static constexpr uint32_t kBase = 0x80010000;
    std::shared_ptr<probesim::ArmSystem> sys;
};

TEST_F(VirArCore, OneInstructionAndOneRegister)
{
    reg r{};
    r.value = 0x12345678;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 3));  // mode 5
    EXPECT_EQ(core().reg(3), 0x12345678u);
    unsigned w = 0xE1A04003;                                                           // MOV R4, R3
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_exec_code_jtag((int)sys->apb_ap, kBase, &w));  // mode 4
    EXPECT_EQ(core().reg(4), 0x12345678u);
    r.value = 0x20000040;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 15));  // the restart address
    EXPECT_EQ(core().reg(15), 0x20000040u);
}

TEST_F(VirArCore, ListsCarryInstructionsAddressesAndResults)
{
    for (unsigned i = 0; i < 15; ++i) core().set_reg(i, 0x1000u + i);
    std::vector<unsigned> regs(64, 0);
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(regs.data()));  // mode 6, op 23
    for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(regs[i], 0x1000u + i) << i;

    // The APB lists: bytes from lane 1 and words across the 1 KB boundary at 0x20000400.
    std::vector<unsigned char> bytes(11), words(96);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(0xB0 + i);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (unsigned char)(3 * i + 1);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x200003FD, 1, 11, bytes.data(), 0));
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x200007E0, 4, 24, words.data(), 0));
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(peek(0x200003FDu + (uint32_t)i), bytes[i]) << i;
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(peek(0x200007E0u + (uint32_t)i), words[i]) << i;
    std::vector<unsigned> back(24, 0);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x200007E0, 4, 24, back.data(), 0));
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], words[4 * i] | words[4 * i + 1] << 8 | words[4 * i + 2] << 16 |
                               (unsigned)words[4 * i + 3] << 24)
            << i;
    config[0].byte_hw_read = 1;
    unsigned three[3] = {0, 0, 0};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x200003FF, 1, 3, three, 0));
    config[0].byte_hw_read = 0;
    EXPECT_EQ(three[0], 0xB2u);
    EXPECT_EQ(three[2], 0xB4u);
}

TEST_F(VirArCore, AListOnACoreThatIsNotHaltedEndsWithTheErrorBit)
{
    unsigned v = 2;  // restart
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0x90, &v, 1));
    std::vector<unsigned> regs(64, 0);
    testing::internal::CaptureStdout();
    // The core takes no instruction: the transfers never fill DTRTX.
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(regs.data()));
    (void)testing::internal::GetCapturedStdout();
}

// The same lists on an ARMv8-A core in AArch64 (the engine's own words in their A64 forms).
class VirArCore64 : public VirArm {
   protected:
    void SetUp() override
    {
        VirArm::SetUp();
        if (HasFatalFailure()) return;
        auto* dp = dynamic_cast<probesim::ArmDpTap*>(&sim.probe.dap().port_chain()->tap(0));
        ASSERT_NE(dp, nullptr);
        std::string err;
        probesim::ArmTarget t;
        ASSERT_TRUE(probesim::parse_arm_target("0:arm,system=a8,core=a53", &t, &err)) << err;
        ASSERT_TRUE(probesim::build_arm_system(t, probesim::ArmKnobs{}, probesim::JtagApMaker{},
                                               &sys, &err))
            << err;
        dp->set_system(sys);
        ASSERT_EQ(sys->v8.size(), 1u);
        unsigned pwr = 0x50000000;
        ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &pwr));
        zor_ep_conf& c = config[0];
        c.arm_ap_cur_num = (unsigned)sys->apb_ap;
        c.arm_ap_dbgbase = kBase;
        c.is_armv8_arch = 1;
        for (auto& b : c.is_armv8_aarch64) b = 1;
        c.armv8_el_value = 1;
        ASSERT_TRUE(zor_ep_pc_dr_set_reg(101, 1 | 8 | 16));
        ASSERT_TRUE(zor_ep_probe_arm_ap_init((unsigned)sys->apb_ap, 0));
        unsigned v = 0xC5ACCE55;
        ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0xFB0, &v, 1));
        v = 0;
        ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32((unsigned)sys->apb_ap, kBase + 0x300, &v, 1));
        ASSERT_TRUE(core().halted);
    }
    void TearDown() override
    {
        config[0].is_armv8_arch = 0;
        for (auto& b : config[0].is_armv8_aarch64) b = 0;
        VirArm::TearDown();
    }
    probesim::ArCore& core() { return sys->v8[0]->core(); }
    uint8_t peek(uint32_t a)
    {
        uint8_t b = 0;
        EXPECT_TRUE(sys->ahb->peek(a, &b));
        return b;
    }
    static constexpr uint32_t kBase = 0x80010000;
    std::shared_ptr<probesim::ArmSystem> sys;
};

TEST_F(VirArCore64, RegistersAndMemoryThroughTheA64Words)
{
    reg r{};
    r.value = 0x0123456789ABCDEFull;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg_jtag(&r, 7));
    EXPECT_EQ(core().reg(7), 0x0123456789ABCDEFull);
    std::vector<unsigned> regs(64, 0);
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs_jtag(regs.data()));
    EXPECT_EQ(regs[14], 0x01234567u);
    EXPECT_EQ(regs[15], 0x89ABCDEFu);
    std::vector<unsigned char> bytes(7), words(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(0xC0 + i);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (unsigned char)(5 * i + 2);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x200003FE, 1, 7, bytes.data(), 0));
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_write_apb_ap_memory_jtag(0x20000800, 4, 10, words.data(), 0));
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(peek(0x200003FEu + (uint32_t)i), bytes[i]) << i;
    std::vector<unsigned> back(10, 0);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory_jtag(0x20000800, 4, 10, back.data(), 0));
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], words[4 * i] | words[4 * i + 1] << 8 | words[4 * i + 2] << 16 |
                               (unsigned)words[4 * i + 3] << 24)
            << i;
}

}  // namespace
