// The A/R-profile lists and core access on probesim's halted A/R core (its executor behind the
// probe's DAP engine, modes 4, 5 and 6): values written through the lists read back from the
// core, MIDR and SCTLR through the coprocessor transfers, APB-AP memory against the AHB view of
// the same RAM with the D-cache clean in the core's log, the DCC wait bound, the cache
// geometry of the core report, and the error recovery after an aborted instruction.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ar_core.h"
#include "arm_target.h"
#include "debug_blocks.h"
#include "sim_slot.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_apb.h"
#include "zor_ep_probe_arm_banked.h"
#include "zor_ep_probe_arm_core.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_arm_list.h"
#include "zor_ep_probe_tap.h"

using simslot::Sim;

namespace {

constexpr uint32_t kBase = 0x80010000, kRam = 0x20000000;

struct ArSim {
    Sim sim;
    explicit ArSim(const std::string& target = "0:arm,system=a7,core=a9",
                   probesim::ArmKnobs knobs = {})
        : sim(0x30, "armdp")
    {
        std::string err;
        probesim::ArmTarget t;
        EXPECT_TRUE(probesim::parse_arm_target(target, &t, &err)) << err;
        EXPECT_TRUE(sim.probe.dap().set_arm_targets({t}, knobs, &err)) << err;
        config[0].tap_total_num = 1;
        config[0].tap_num = 0;
        config[0].tap_dr_len = 32;
        config[0].tap_ir_len[0] = 3;
        config[0].is_mips = 0;
        config[0].arm_secure_access = 1;
        config[0].error_no_exit = 1;
        config[0].run = 0;
        config[0].is_armv8_arch = 0;
        config[0].armv8_el_value = 0;
        for (auto& b : config[0].is_armv8_aarch64) b = 0;
        EXPECT_TRUE(zor_ep_probe_tap_para_init());
        sim.probe.write_reg(101, 1);
        unsigned v = 0x50000000;
        EXPECT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
        EXPECT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
        EXPECT_TRUE(zor_ep_probe_arm_ap_init(1, 0));
        config[0].arm_ap_cur_num = 1;
        config[0].arm_ap_dbgbase = kBase;
        // Unlocked, halted, ITR enabled.
        dbg_write(0xFB0, 0xC5ACCE55);
        dbg_write(0x90, 1);
        dbg_write(0x88, 1u << 13);
        EXPECT_TRUE(core().halted);
        for (auto& r : config[0].arm_dbg_reg) r = reg{};
    }
    void dbg_write(uint32_t off, uint32_t v)
    {
        EXPECT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, kBase + off, &v, 1));
    }
    probesim::ArmSystem& sys() { return *sim.probe.dap().arm_system(0); }
    probesim::ArCore& core() { return sys().v7[0]->core(); }
    probesim::ArmBus& ram() { return *sys().ahb; }
    uint8_t peek(uint32_t a)
    {
        uint8_t b = 0;
        EXPECT_TRUE(ram().peek(a, &b));
        return b;
    }
};

probesim::ArmKnobs knobs_with(void (*set)(probesim::ArmKnobs&))
{
    probesim::ArmKnobs k;
    set(k);
    return k;
}

TEST(ArCoreSim, RegistersWrittenThroughTheListsReadBack)
{
    ArSim s;
    reg r{};
    // Mode 5, a general register; then one instruction copies it.
    r.value = 0x12345678;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg(&r, 5));
    EXPECT_EQ(s.core().reg(5), 0x12345678u);
    unsigned w = 0xE1A06005;  // MOV R6, R5
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_exec_code(1, kBase, &w));
    EXPECT_EQ(s.core().reg(6), 0x12345678u);
    // CPSR by the three-word list.
    r.value = 0x600001D3;  // SVC, IRQ and FIQ masked, Z and C
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg(&r, 16));
    EXPECT_EQ(s.core().cpsr() & 0xF00001FFu, 0x600001D3u);
    // All general registers in one list.
    for (unsigned i = 0; i < 15; ++i) s.core().set_reg(i, 0xA0000000u + i);
    std::vector<unsigned> regs(64, 0);
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(regs[i], 0xA0000000u + i) << i;
    // The back-end's register read: PC from the core (the restart address).
    s.core().set_reg(15, 0x20000100);
    reg pc{};
    ASSERT_TRUE(zor_ep_probe_arm_a9_core_read_reg(&pc, 15));
    EXPECT_EQ(pc.value, 0x20000100u);
}

TEST(ArCoreSim, MidrAndSctlrThroughTheCoprocessorTransfers)
{
    ArSim s;
    unsigned v[2] = {0, 0};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(15, 0, 0, 0, 0, 0, 0, v));  // MIDR
    EXPECT_EQ(v[0], s.core().config().midr);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_enable_mmu_caches(1, 1, 0));
    EXPECT_EQ(s.core().sctlr() & 5u, 5u);
    EXPECT_TRUE(config[0].arm_mmu_enabled);
    EXPECT_TRUE(config[0].arm_mmu_dcache_en);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_disable_mmu_caches(1, 1, 0));
    EXPECT_EQ(s.core().sctlr() & 5u, 0u);
    EXPECT_FALSE(config[0].arm_mmu_enabled);
}

TEST(ArCoreSim, ApbMemoryAgainstTheAhbViewWithTheDcacheClean)
{
    ArSim s;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_get_cp14_cp15_info());
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_enable_mmu_caches(0, 1, 0));
    config[0].arm_dcache_op_en = 1;
    config[0].arm_dcache_op_over = 0;
    // Bytes from lane 1 across the 1 KB boundary at 0x20000400, then whole words across it.
    std::vector<unsigned char> bytes(37);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(0x40 + i);
    const size_t log_before = s.core().log.size();
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_apb_ap_memory(kRam + 0x3ED, 1, 37, bytes.data(), 0));
    std::vector<unsigned char> words(0x600);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (unsigned char)(i * 7 + 1);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_apb_ap_memory(kRam + 0x1000 - 0x300, 4, 0x180,
                                                            words.data(), 0));
    (void)testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(s.peek(kRam + 0x3ED + (uint32_t)i), bytes[i]) << i;
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(s.peek(kRam + 0xD00 + (uint32_t)i), words[i]) << i;
    bool cleaned = false;
    for (size_t i = log_before; i < s.core().log.size(); ++i)
        cleaned |= s.core().log[i].find("DCCIMVAC") != std::string::npos &&
                   s.core().log[i].find("address 0x200003") != std::string::npos;
    EXPECT_TRUE(cleaned);
    // The APB read list gives the same words; byte reads give one byte per word.
    std::vector<unsigned> back(0x180, 0);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(kRam + 0xD00, 4, 0x180, back.data(), 0));
    for (size_t i = 0; i < back.size(); ++i) {
        const unsigned want = words[4 * i] | words[4 * i + 1] << 8 | words[4 * i + 2] << 16 |
                              (unsigned)words[4 * i + 3] << 24;
        ASSERT_EQ(back[i], want) << i;
    }
    config[0].byte_hw_read = 1;
    unsigned three[3] = {0, 0, 0};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_apb_ap_memory(kRam + 0x3FF, 1, 3, three, 0));
    EXPECT_EQ(three[0], bytes[0x3FF - 0x3ED]);
    EXPECT_EQ(three[2], bytes[0x401 - 0x3ED]);
    config[0].byte_hw_read = 0;
}

TEST(ArCoreSim, DccWaitBound)
{
    // The engine's own wait for the MCR reads DSCR once after DTRTX fills, so dcc-delay N shows
    // TXfull at the driver's poll N - 1: 202 on poll 201 (the last one taken), 203 on poll 202.
    for (unsigned delay : {202u, 203u}) {
        SCOPED_TRACE(delay);
        ArSim s("0:arm,system=a7,core=a9",
                delay == 202 ? knobs_with([](probesim::ArmKnobs& k) { k.dcc_delay = 202; })
                             : knobs_with([](probesim::ArmKnobs& k) { k.dcc_delay = 203; }));
        s.core().set_reg(0, 0x5A5A1234);
        unsigned v = 0;
        testing::internal::CaptureStdout();
        const BOOL ok = zor_ep_probe_arm_ap_mem_instr_read_data_r0(0xE1A00000, &v);  // MOV R0, R0
        const std::string out = testing::internal::GetCapturedStdout();
        if (delay == 202) {
            EXPECT_TRUE(ok) << out;
            EXPECT_EQ(v, 0x5A5A1234u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(out.find("Timeout waiting for read dcc"), std::string::npos) << out;
        }
    }
}

TEST(ArCoreSim, CoreReportGeometry)
{
    ArSim s("0:arm,system=a7,core=a9,clidr=0x09200003,ccsidr=0x701FE019+0x701FE019");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_get_cp14_cp15_info());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The processor's cache number of sets is 256!"), std::string::npos) << out;
    EXPECT_EQ(config[0].arm_dcache_sets[0], 256u);
    EXPECT_EQ(config[0].arm_dcache_ways[0], 4u);
    EXPECT_EQ(config[0].arm_dcache_linelen[0], 8u);
    EXPECT_EQ(config[0].arm_icache_sets[0], 256u);
    EXPECT_EQ(config[0].arm_cache_type[0], 3u);
    EXPECT_EQ(s.core().csselr(), 0u);  // put back as found
}

TEST(ArCoreSim, RecoveryAfterAnAbortedInstruction)
{
    ArSim s("0:arm,system=a7,core=a9",
            knobs_with([](probesim::ArmKnobs& k) { k.itr_abort = true; }));
    std::vector<unsigned> regs(64, 0);
    s.core().set_reg(3, 0x33);
    testing::internal::CaptureStdout();
    // The first word aborts: the list fails, the recovery clears the sticky abort.
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    (void)testing::internal::GetCapturedStdout();
    unsigned dscr = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_32(1, kBase + 0x88, &dscr, 1));
    EXPECT_EQ(dscr & (1u << 6), 0u);
    EXPECT_EQ(dscr & (3u << 29), 0u);  // the DCC is empty
    // And the next list runs.
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    EXPECT_EQ(regs[3], 0x33u);
}

TEST(ArCoreSim, BankedRegistersWrittenFromSupervisorMode)
{
    for (unsigned version : {0x71u, 0x70u}) {
        SCOPED_TRACE(version);
        // The banked moves need the virtualization extensions: an A7 for 0x71, an A9 (mode
        // switching) for 0x70.
        ArSim s(version == 0x71 ? "0:arm,system=a7,core=a7" : "0:arm,system=a7,core=a9");
        config[0].arm_arch_version = (unsigned char)version;
        s.core().set_cpsr(0x1D3);  // SVC
        unsigned sp_irq[4] = {0x20001F00, 0, 0, 0}, lr_abt[4] = {0x20000123, 0, 0, 0};
        ASSERT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(27, sp_irq));
        ASSERT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(42, lr_abt));
        EXPECT_EQ(s.core().cpsr() & 0x1F, 0x13u);  // still in SVC
        s.core().set_cpsr(0x1D2);
        EXPECT_EQ(s.core().reg(13), 0x20001F00u);
        s.core().set_cpsr(0x1D7);
        EXPECT_EQ(s.core().reg(14), 0x20000123u);
    }
}

// ---- ARMv7 and ARMv8 AArch32: the read-all list reads back what the writes put there ----------

namespace {

std::vector<unsigned> read_all_ok()
{
    std::vector<unsigned> all(500, 0);
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(all.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << out;
    return all;
}

BOOL write_reg(unsigned num, unsigned w0, unsigned w1 = 0)
{
    unsigned d[4] = {w0, w1, 0, 0};
    return zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(num, d);
}

}  // namespace

TEST(ArCoreSim, ArmV7ReadAllReadsBackEveryClass)
{
    // Banked moves (version 0x71) on an A7 with VFP and NEON; the registers Unicorn lacks kept
    // by the model.
    ArSim s("0:arm,system=a7,core=a7,sysregs=keep");
    config[0].arm_arch_version = 0x71;
    config[0].cpu_type = 0xC07;
    config[0].arm_vfp_on = 1;
    config[0].arm_neon_on = 1;
    s.core().set_cpsr(0x1D3);  // SVC
    s.core().set_reg(13, 0x20007000);
    config[0].arm_mmu_enabled = 0;
    // Banked, CP15, an implementation register, SCTLR, VFP single and double, FPSCR.
    ASSERT_TRUE(write_reg(27, 0x20001F00));  // SP_IRQ
    ASSERT_TRUE(write_reg(zor_ep_arm_v7_reg_number("TPIDRURW"), 0xCAFE0001));
    ASSERT_TRUE(write_reg(zor_ep_arm_v7_reg_number("VIR"), 0x00000123));
    ASSERT_TRUE(write_reg(zor_ep_arm_v7_reg_number("SCTLR"), 0x00C50079));
    ASSERT_TRUE(write_reg(430, 0x3F800000));              // VFP_S3
    ASSERT_TRUE(write_reg(476, 0x89ABCDEF, 0x01234567));  // VFP_D17
    ASSERT_TRUE(write_reg(492, 0x03000000));              // VFP_FPSCR
    EXPECT_TRUE(config[0].arm_mmu_enabled);
    EXPECT_EQ(s.core().sctlr() & 1u, 1u);
    EXPECT_EQ(s.core().cpsr() & 0x1F, 0x13u);
    const std::vector<unsigned> all = read_all_ok();
    EXPECT_EQ(all[1], 0x20001F00u);   // SP_irq
    EXPECT_EQ(all[18], 0x20007000u);  // SP_svc, the core's own
    EXPECT_EQ(all[33], s.core().config().midr);
    EXPECT_EQ(all[61], 0x00C50079u);             // SCTLR
    EXPECT_EQ(all[121], 0xCAFE0001u);            // TPIDRURW
    EXPECT_EQ(all[172], 0x123u);                 // VIR, kept by the model
    EXPECT_EQ(all[173 + 3], 0x3F800000u);        // S3
    EXPECT_EQ(all[173 + 32 + 34], 0x89ABCDEFu);  // D17, low word first
    EXPECT_EQ(all[173 + 32 + 35], 0x01234567u);
    EXPECT_EQ(all[173 + 97], 0x03000000u);        // FPSCR
    EXPECT_EQ(all[173 + 101 + 35], 0x01234567u);  // D17 in the NEON pass
    EXPECT_EQ(s.core().cpsr() & 0x1F, 0x13u);
}

TEST(ArCoreSim, ArmV7ModeSwitchingReadsEveryModesRegisters)
{
    // Version 0x70 on an A9: both the write and the read-all switch modes, Monitor and Hyp too.
    ArSim s("0:arm,system=a7,core=a9,sysregs=keep");
    config[0].arm_arch_version = 0x70;
    config[0].cpu_type = 0xC09;
    s.core().set_cpsr(0x600001D3);           // SVC, Z and C
    ASSERT_TRUE(write_reg(27, 0x20001F00));  // SP_IRQ
    ASSERT_TRUE(write_reg(42, 0x20000123));  // LR_ABT
    ASSERT_TRUE(write_reg(57, 0x20006000));  // SP_MON
    ASSERT_TRUE(write_reg(53, 0x000001DA));  // SPSR_HYP
    EXPECT_EQ(s.core().cpsr() & 0xF00001FFu, 0x600001D3u);
    const std::vector<unsigned> all = read_all_ok();
    EXPECT_EQ(all[1], 0x20001F00u);
    EXPECT_EQ(all[16], 0x20000123u);
    EXPECT_EQ(all[31], 0x20006000u);
    EXPECT_EQ(all[27], 0x1DAu);
    EXPECT_EQ(all[33], s.core().config().midr);
    EXPECT_EQ(s.core().cpsr() & 0xF00001FFu, 0x600001D3u);  // back in SVC as found
}

TEST(ArCoreSim, ArmV8Aarch32ReadAllReadsBackEveryClass)
{
    Sim sim(0x30, "armdp");
    std::string err;
    probesim::ArmTarget t;
    ASSERT_TRUE(
        probesim::parse_arm_target("0:arm,system=a8,core=a53,state=a32,sysregs=keep", &t, &err))
        << err;
    ASSERT_TRUE(sim.probe.dap().set_arm_targets({t}, {}, &err)) << err;
    zor_ep_conf& c = config[0];
    c.tap_total_num = 1;
    c.tap_num = 0;
    c.tap_dr_len = 32;
    c.tap_ir_len[0] = 3;
    c.is_mips = 0;
    c.arm_secure_access = 1;
    c.error_no_exit = 1;
    c.run = 0;
    c.is_armv8_arch = 1;
    for (auto& b : c.is_armv8_aarch64) b = 0;
    c.armv8_el_value = 1;
    c.arm_dbg_reg_dscr = 0;  // secure EL1
    c.arm_dbg_reg_hcr = 0;
    c.arm_dbg_reg_ttbcr = 0;
    c.is_load_xml = 1;
    c.arm_vfp_on = 1;
    c.arm_neon_on = 0;
    ASSERT_TRUE(zor_ep_probe_tap_para_init());
    sim.probe.write_reg(101, 1 | 8);  // the engine's words: T32
    unsigned v = 0x50000000;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(1, 0));
    c.arm_ap_cur_num = 1;
    c.arm_ap_dbgbase = kBase;
    v = 0xC5ACCE55;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, kBase + 0xFB0, &v, 1));
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, kBase + 0x300, &v, 1));  // OS lock off
    for (auto& r : c.arm_dbg_reg) r = reg{};
    probesim::ArCore& core = sim.probe.dap().arm_system(0)->v8[0]->core();
    ASSERT_TRUE(core.halted);
    core.set_cpsr(0x1D3);
    core.set_reg(8, 0x88888888);
    // Banked, DLR (M: read at secure EL1), SCTLR (G: written, a placeholder here).
    ASSERT_TRUE(write_reg(40, 0x20001F00));  // SP_IRQ
    ASSERT_TRUE(write_reg(zor_ep_arm_v8a32_reg_number("DLR"), 0x20000200));
    c.arm_mmu_enabled = 0;
    ASSERT_TRUE(write_reg(zor_ep_arm_v8a32_reg_number("SCTLR"), 0x00C50079));
    EXPECT_TRUE(c.arm_mmu_enabled);
    EXPECT_EQ(core.sctlr() & 1u, 1u);
    // VFP: FPEXC.EN, then S3 from R0, by single instructions (T32 forms of the A32 words).
    reg r{};
    r.value = 0x40000000;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg(&r, 0));
    unsigned w = 0xEEE80A10;  // VMSR FPEXC, R0
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_exec_code(1, kBase, &w));
    r.value = 0x3F800000;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg(&r, 0));
    w = 0xEE010A90;  // VMOV S3, R0
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_exec_code(1, kBase, &w));
    const std::vector<unsigned> all = read_all_ok();
    EXPECT_EQ(all[0], 0x88888888u);    // R8_usr
    EXPECT_EQ(all[14], 0x20001F00u);   // SP_irq
    EXPECT_EQ(all[120], 0x20000200u);  // DLR (M), the restart address
    EXPECT_EQ(all[121], core.cpsr());  // DSPSR
    EXPECT_EQ(all[93], core.config().midr);
    EXPECT_EQ(all[104], 0u);                // SCTLR: G, a placeholder at secure EL1
    EXPECT_EQ(all[162 + 3], 0x3F800000u);   // S3
    EXPECT_EQ(all[162 + 96], 0x40000000u);  // FPEXC as found
    EXPECT_EQ(core.cpsr() & 0x1F, 0x13u);
}

// ---- an ARMv8-A core in AArch64 (a53) ----------------------------------------------------------

struct A64Sim {
    Sim sim;
    explicit A64Sim(probesim::ArmKnobs knobs = {}) : sim(0x30, "armdp")
    {
        std::string err;
        probesim::ArmTarget t;
        EXPECT_TRUE(probesim::parse_arm_target("0:arm,system=a8,core=a53", &t, &err)) << err;
        EXPECT_TRUE(sim.probe.dap().set_arm_targets({t}, knobs, &err)) << err;
        zor_ep_conf& c = config[0];
        c.tap_total_num = 1;
        c.tap_num = 0;
        c.tap_dr_len = 32;
        c.tap_ir_len[0] = 3;
        c.is_mips = 0;
        c.arm_secure_access = 1;
        c.error_no_exit = 1;
        c.run = 0;
        c.is_armv8_arch = 1;
        for (auto& b : c.is_armv8_aarch64) b = 1;
        c.armv8_el_value = 1;
        c.arm_dbg_reg_dscr = 0;  // secure EL1
        c.arm_dbg_reg_hcr = 0;
        c.arm_pm_cnt_reg_enable = 1;
        EXPECT_TRUE(zor_ep_probe_tap_para_init());
        sim.probe.write_reg(101, 1 | 8 | 16);  // the engine's words: A64
        unsigned v = 0x50000000;
        EXPECT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
        EXPECT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
        EXPECT_TRUE(zor_ep_probe_arm_ap_init(1, 0));
        c.arm_ap_cur_num = 1;
        c.arm_ap_dbgbase = kBase;
        v = 0xC5ACCE55;
        EXPECT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, kBase + 0xFB0, &v, 1));
        v = 0;
        EXPECT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(1, kBase + 0x300, &v, 1));  // OS lock off
        for (auto& r : c.arm_dbg_reg) r = reg{};
    }
    probesim::ArCore& core() { return sim.probe.dap().arm_system(0)->v8[0]->core(); }
    static unsigned num_of(const char* name)
    {
        size_t n = 0;
        const zor_ep_arm_a64_slot* t = zor_ep_arm_a64_slots(&n);
        for (size_t k = 0; k < n; ++k)
            if (std::string(t[k].name) == name) return zor_ep_arm_a64_slot_number(k);
        return 0;
    }
};

TEST(ArCoreSimA64, OneRowPerClassReadsBack)
{
    A64Sim s;
    ASSERT_TRUE(s.core().halted);
    // General: X5 through the DCC (mode 6 list), read back in the general-register list.
    reg r{};
    r.value = 0x1122334455667788ull;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_reg(&r, 5));
    EXPECT_EQ(s.core().reg(5), 0x1122334455667788ull);
    std::vector<unsigned> regs(64, 0);
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    EXPECT_EQ(regs[10], 0x11223344u);
    EXPECT_EQ(regs[11], 0x55667788u);
    // System registers (one 64-bit, one banked by level) by the write, back by the read-all.
    unsigned tp[2] = {0xCAFE0001, 0x0000BEEF};
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(s.num_of("TPIDR_EL0"), tp));
    unsigned elr[2] = {0x40001000, 0};
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(s.num_of("ELR_EL1"), elr));
    // The debug registers: MDSCR_EL1 written, the DCC flags as the core sees them.
    unsigned mdscr[2] = {0x00001000, 0};
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_write_banked_cp15_vfp_reg(s.num_of("MDSCR_EL1"), mdscr));
    std::vector<unsigned> all(500, 0);
    // The whole list runs at EL1.
    testing::internal::CaptureStdout();
    const BOOL all_ok = zor_ep_probe_arm_a9_ap_read_cp15_gen_regs_all_mode(all.data());
    const std::string all_out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(all_ok) << all_out;
    EXPECT_EQ(all[143], 0x0000BEEFu);  // TPIDR_EL0, bits 63..32 first
    EXPECT_EQ(all[144], 0xCAFE0001u);
    EXPECT_EQ(all[5], 0u);  // ELR_EL1
    EXPECT_EQ(all[6], 0x40001000u);
    EXPECT_EQ(all[115], s.core().config().midr);  // MIDR_EL1
    EXPECT_EQ(all[174], 0u);                      // MDCCSR_EL0: TXfull and RXfull clear
    EXPECT_EQ(all[179], 0x00001000u);             // MDSCR_EL1
    EXPECT_EQ(all[228], 0u);                      // CNTVOFF_EL2: E, a placeholder at EL1
    // MIDR through rw_cp_reg equals the core's.
    unsigned midr[2] = {0, 0};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rw_cp_reg(1, 0, 0, 0, 0, 0, 0, midr));
    EXPECT_EQ(midr[0], s.core().config().midr);
}

TEST(ArCoreSimA64, RecoveryAfterAnAbortedInstruction)
{
    A64Sim s(knobs_with([](probesim::ArmKnobs& k) { k.itr_abort = true; }));
    s.core().set_reg(3, 0x3333333344444444ull);
    std::vector<unsigned> regs(64, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    (void)testing::internal::GetCapturedStdout();
    unsigned edscr = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_32(1, kBase + 0x88, &edscr, 1));
    EXPECT_EQ(edscr & (1u << 6), 0u);  // ERR cleared
    EXPECT_EQ(edscr & (3u << 29), 0u);
    ASSERT_TRUE(zor_ep_probe_arm_a9_ap_read_gen_regs(regs.data()));
    EXPECT_EQ(regs[6], 0x33333333u);
    EXPECT_EQ(regs[7], 0x44444444u);
}

}  // namespace
