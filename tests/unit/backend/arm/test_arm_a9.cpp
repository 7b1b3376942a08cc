// The A/R-profile back-end against the debug-port fake: the bring-up's feature report and
// comparator counts per DBGDIDR and ID_AA64DFR0_EL1, the halt of a core already halted,
// halting on request, never halting and halting only after a reset, the register cache (hits,
// dirty marks, the write-back order), the comparator control words, the stop replies of every
// MOE and STATUS row, and the register and breakpoint packets' bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "a9_fake.h"
#include "gdb_packets.h"
#include "test_support.h"
#include "zor_ep_crc32.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_arm_a9.h"
#include "zor_ep_global.h"
#include "zor_ep_platform.h"

using a9_fake::s;
using namespace a9_reg;

namespace {

void no_sleep(unsigned int) {}

class a9_test : public slot_test {
   protected:
    void SetUp() override
    {
        slot_test::SetUp();
        a9_fake::reset();
        kept_sleep_ = zor_ep_plat_set_sleep_hook(no_sleep);
        zor_ep_conf& c = config[0];
        c.tck_enable = TRUE;
        c.dbg_xm_max_size = 0x1000;
        c.arm_ap_dbgbase = a9_fake::DBG;
        c.arm_ap_ctibase = a9_fake::CTI;
        c.cpu_type = 0xC09;
        std::strcpy(c.core_type, "ARMA9");
        c.dbg_mes_show = TRUE;
        c.error_no_exit = TRUE;
        c.instr_addr_bp_chs = 6;
        c.data_addr_bp_chs = 4;
        c.init_times = 1;
        area_.assign(8192, '\0');
    }
    void TearDown() override
    {
        (void)zor_ep_plat_set_sleep_hook(kept_sleep_);
        slot_test::TearDown();
    }
    // An ARMv8 core at EL1 whose levels run in AArch64 (rw 0xF) or AArch32 (rw 0).
    void armv8(unsigned int rw)
    {
        zor_ep_conf& c = config[0];
        c.is_armv8_arch = TRUE;
        c.cpu_type = 0xD08;
        std::strcpy(c.core_type, "ARMA72");
        s.v8 = true;
        s.edscr_rw = rw;
        c.armv8_el_value = 1;
        for (unsigned int n = 0; n < 4; ++n) c.is_armv8_aarch64[n] = (rw >> n) & 1;
    }
    gdb_cmd& request(const std::string& text)
    {
        text_ = text;
        req_ = gdb_cmd{};
        req_.rec_buf = text_.data();
        req_.rec_len = static_cast<int>(text_.size());
        req_.send_buf = area_.data();
        req_.send_len = -1;
        return req_;
    }
    std::string reply() const
    {
        return std::string(req_.send_buf, req_.send_len > 0 ? req_.send_len : 0);
    }
    // A halted core with its cache filled as a stop leaves it.
    void stopped()
    {
        s.halted = true;
        config[0].arm_dbg_state = TARGET_HALTED;
        unsigned int cpsr = 0;
        zor_ep_dbg_arm_a9_fill_cache(false, &cpsr);
    }

    zor_ep_plat_sleep_fn kept_sleep_ = nullptr;
    std::string text_;
    std::vector<char> area_;
    gdb_cmd req_{};
};

// ---- bring-up ----

struct feature_case {
    bool v8;
    unsigned int id;  // DBGDIDR or ID_AA64DFR0_EL1
    unsigned int bps, wps;
    unsigned char code;
    std::vector<std::string> lines;   // printed
    std::vector<std::string> absent;  // not printed
};

class a9_features : public a9_test, public ::testing::WithParamInterface<feature_case> {};

TEST_P(a9_features, counts_version_and_messages)
{
    const feature_case& f = GetParam();
    if (f.v8) armv8(0xF);
    const unsigned int off = f.v8 ? CPUDBG_ID_AA64DFR0_EL1lo : DBGDIDR;
    s.regs[a9_fake::DBG + off] = f.id;
    s.regs[a9_fake::DBG + CPUDBG_EDDEVID] = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_get_hw_bp_num(), TRUE);
    const std::string out = testing::internal::GetCapturedStdout();
    const zor_ep_conf& c = config[0];
    EXPECT_EQ(c.instr_addr_bp_chs, f.bps);
    EXPECT_EQ(c.data_addr_bp_chs, f.wps);
    EXPECT_EQ(c.cpu_addr_bp_chs, 0u);
    EXPECT_EQ(c.arm_arch_version, f.code);
    for (const std::string& l : f.lines)
        EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
    for (const std::string& l : f.absent)
        EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    table, a9_features,
    ::testing::Values(
        // WRPs 3, BRPs 5, version 5, PCSR, SE, nSUHD and DEVID implemented
        feature_case{
            false,
            0x3505F000,
            6,
            4,
            0x71,
            {"PCsample register is implemented as register 33!",
             "Security Extensions are implemented!", "Debug device ID register is implemented!",
             "Secure User halting debug is not implemented!", "ARMv7.1 debug architecture!",
             "Program counter sampling register is implemented as register 40 and the "
             "DBGCIDSR is implemented as register 41!",
             "Core has 6 breakpoints , 4 watchpoints!"},
            {}},
        // version 3, nothing implemented: DBGDEVID is not read
        feature_case{false,
                     0x00030000,
                     1,
                     1,
                     0x70,
                     {"PCsample register is not implemented as register 33!",
                      "Security Extensions are not implemented!",
                      "Debug device ID register is not implemented!",
                      "Secure User halting debug is implemented!",
                      "ARMv7 debug architecture , Extended CP14 interface implemented!"},
                     {"Program counter sampling"}},
        // sixteen comparators each: the slot tables hold fifteen, and the banner says so
        feature_case{false,
                     0xFF040000,
                     15,
                     15,
                     0x70,
                     {"Core has 16 breakpoints, only 15 of them are used!",
                      "Core has 16 watchpoints, only 15 of them are used!",
                      "Core has 15 breakpoints , 15 watchpoints!"},
                     {}},
        feature_case{false, 0x000B0000, 1, 1, 0xFF, {"Unknown debug architecture !"}, {}},
        // BRPs 5, WRPs 3, TraceVer 1, PMUVer 1, DebugVer 6
        feature_case{true,
                     0x00305116,
                     6,
                     4,
                     0x80,
                     {"Trace system registers are implemented!",
                      "Performance monitor system registers are implemented, PMUv3!",
                      "ARMv8 debug architecture!", "EL1 is not implemented!"},
                     {"Trace system registers are not"}},
        // TraceVer 2 prints no trace line; PMUVer 4 is not PMUv3
        feature_case{true,
                     0x00004428,
                     5,
                     1,
                     0x82,
                     {"Performance monitor system registers are not implemented!",
                      "ARMv8.2 debug architecture!"},
                     {"Trace system registers"}}));

TEST_F(a9_test, a_second_bring_up_of_slot_0_only_closes)
{
    config[0].init_times = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_init(FALSE), TRUE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config[0].init_times, 2);
    EXPECT_EQ(config[0].tc_num, 2);
    EXPECT_TRUE(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDRCR).empty());
    EXPECT_NE(out.find("SUCCESS to Trigger this Core"), std::string::npos);
    EXPECT_EQ(out.find("Initialize Begin"), std::string::npos);
}

TEST_F(a9_test, trig_when_connect_leaves_the_probe_alone)
{
    config[0].trig_when_connect = true;
    EXPECT_EQ(zor_ep_dbg_arm_a9_init(TRUE), TRUE);
    EXPECT_TRUE(s.writes.empty());
    EXPECT_EQ(s.dscr_reads + s.prsr_reads, 0u);
    EXPECT_EQ(config[0].tap_enabled, TRUE);
}

// ---- halt ----

TEST_F(a9_test, v7_core_already_halted_is_taken_after_one_read)
{
    s.halted = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), TRUE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.dscr_reads, 1u);
    EXPECT_TRUE(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDRCR).empty());
    EXPECT_EQ(config[0].arm_dbg_state, TARGET_HALTED);
    EXPECT_NE(out.find("ARMA9 core 0 halted!"), std::string::npos);
    // instruction transfer is enabled
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDSCR).back() & DSCR_ITREN, DSCR_ITREN);
}

TEST_F(a9_test, v7_core_halts_on_request)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), TRUE);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDRCR), std::vector<unsigned int>{DRCR_HRQ});
    EXPECT_EQ(config[0].arm_dbg_state, TARGET_HALTED);
    EXPECT_EQ(config[0].run, 0);
}

TEST_F(a9_test, v7_core_that_never_halts_times_out_in_two_rounds)
{
    s.never_halts = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), FALSE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Timeout wait for halt;"), std::string::npos) << out;
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDRCR).size(), 2u);
    EXPECT_EQ(s.dscr_reads, 1u + 2 * 150);
    EXPECT_NE(config[0].arm_dbg_state, TARGET_HALTED);
}

TEST_F(a9_test, v7_core_halting_only_after_reset_halts_after_the_configured_reset)
{
    s.halts_after_reset = true;
    config[0].rst_cpu = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), TRUE);
    (void)testing::internal::GetCapturedStdout();
    // the warm reset (held, then the kept value) lies between the two requests
    const std::vector<unsigned int> prcr = a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDPRCR);
    EXPECT_NE(std::find(prcr.begin(), prcr.end(), 7u), prcr.end());
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDRCR).size(), 2u);
    // no reset catch outside the first bring-up
    EXPECT_TRUE(a9_fake::writes_to(a9_fake::DBG + DBGVCR).empty());
}

TEST_F(a9_test, v8_core_halts_through_the_cti)
{
    armv8(0x3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), TRUE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(a9_fake::writes_to(a9_fake::CTI + CPUDBG_CTIGATE), std::vector<unsigned int>{0xC});
    EXPECT_EQ(a9_fake::writes_to(a9_fake::CTI + CPUDBG_CTIOUTEN0), std::vector<unsigned int>{1});
    EXPECT_EQ(a9_fake::writes_to(a9_fake::CTI + CPUDBG_CTIAPPPULSE), std::vector<unsigned int>{1});
    const zor_ep_conf& c = config[0];
    EXPECT_EQ(c.armv8_el_value, 1u);
    EXPECT_EQ(c.is_armv8_aarch64[0], TRUE);
    EXPECT_EQ(c.is_armv8_aarch64[1], TRUE);
    EXPECT_EQ(c.is_armv8_aarch64[2], FALSE);
    EXPECT_NE(out.find("ARMA72 core 0 is in EL1 in AARCH64 mode!"), std::string::npos) << out;
}

TEST_F(a9_test, v8_core_already_halted_keeps_halting_debug_enabled)
{
    armv8(0xF);
    s.halted = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), TRUE);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.prsr_reads, 1u);
    EXPECT_TRUE(a9_fake::writes_to(a9_fake::CTI + CPUDBG_CTIAPPPULSE).empty());
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + CPUDBG_EDSCR).back() & EDSCR_HDE, EDSCR_HDE);
}

TEST_F(a9_test, v8_core_that_never_halts_gives_up_after_nine_attempts)
{
    armv8(0xF);
    s.never_halts = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_arm_a9_halt(), FALSE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't trigger CPU to Debug mode!"), std::string::npos);
    EXPECT_EQ(a9_fake::writes_to(a9_fake::CTI + CPUDBG_CTIAPPPULSE).size(), 9u);
}

// ---- register cache ----

TEST_F(a9_test, general_registers_come_from_the_cache_pc_and_cpsr_from_the_core)
{
    s.r[3] = 0x33;
    s.r[15] = 0x20000100;
    s.r[16] = 0x1D3;  // ARM, supervisor
    stopped();
    const unsigned int lists = s.list_reads, reads = s.core_reads;
    reg r{};
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 3), TRUE);
    EXPECT_EQ(r.value, 0x33u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 3), TRUE);
    EXPECT_EQ(s.list_reads, lists);
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 15), TRUE);
    EXPECT_EQ(r.value, 0x20000100u);  // the core's value minus 8 in ARM state
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 15), TRUE);
    EXPECT_EQ(s.core_reads, reads + 2);
    EXPECT_TRUE(config[0].arm_dbg_reg[0].dirty);
    EXPECT_TRUE(config[0].arm_dbg_reg[1].dirty);
    // refused numbers
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 17), FALSE);
}

TEST_F(a9_test, thumb_pc_is_corrected_by_four)
{
    s.r[15] = 0x20000102;
    s.r[16] = 0x1F3;  // Thumb
    stopped();
    EXPECT_EQ(config[0].arm_core_state, ARM_STATE_THUMB);
    EXPECT_EQ(config[0].arm_dbg_reg[15].value, 0x20000102u);
}

TEST_F(a9_test, restore_writes_the_pc_first_and_dirty_read_registers_down_to_r0)
{
    s.r[0] = 0x10;
    s.r[1] = 0x11;
    s.r[15] = 0x20000102;
    s.r[16] = 0x1D3;
    stopped();
    reg r{};
    (void)zor_ep_dbg_arm_a9_read_reg(&r, 15);  // R0 and R1 now dirty
    s.reg_writes.clear();
    EXPECT_EQ(zor_ep_dbg_arm_a9_regs_restore(), TRUE);
    ASSERT_EQ(s.reg_writes.size(), 3u);
    EXPECT_EQ(s.reg_writes[0].first, 15u);
    EXPECT_EQ(s.reg_writes[0].second, 0x20000100u);  // ARM: bits 1 and 0 cleared
    EXPECT_EQ(s.reg_writes[1], std::make_pair(1u, 0x11ull));
    EXPECT_EQ(s.reg_writes[2], std::make_pair(0u, 0x10ull));
    EXPECT_FALSE(config[0].arm_dbg_reg[0].dirty);
}

TEST_F(a9_test, write_reg_refuses_numbers_past_the_cache_and_keeps_17_to_23_in_the_cache)
{
    stopped();
    reg r{};
    r.value = 5;
    EXPECT_EQ(zor_ep_dbg_arm_a9_write_reg(&r, 36), FALSE);
    EXPECT_EQ(zor_ep_dbg_arm_a9_write_reg(&r, 1000), FALSE);
    EXPECT_TRUE(s.reg_writes.empty());
    EXPECT_EQ(zor_ep_dbg_arm_a9_write_reg(&r, 20), TRUE);
    EXPECT_TRUE(s.reg_writes.empty());
    EXPECT_EQ(config[0].arm_dbg_reg[20].value, 5u);
}

TEST_F(a9_test, aarch64_reads_x_registers_from_two_words_and_fpsr_as_zero)
{
    armv8(0xF);
    s.r[5] = 0x1122334455667788ull;
    s.r[32] = 0x40000000F0ull;
    stopped();
    EXPECT_EQ(config[0].arm_dbg_reg[5].value, 0x1122334455667788ull);
    reg r{};
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_PC), TRUE);
    EXPECT_EQ(r.value, 0x40000000F0ull);
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, ARMV8A64_FPSR), TRUE);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_read_reg(&r, 36), FALSE);
}

// ---- register packets ----

TEST_F(a9_test, g_of_a_running_core_is_272_zeros)
{
    config[0].arm_dbg_state = TARGET_RUNNING;
    (void)zor_ep_dbg_arm_a9_g(&request("g"));
    EXPECT_EQ(reply(), std::string(272, '0'));
}

TEST_F(a9_test, g_of_aarch64_puts_current_el_and_little_endian_words)
{
    armv8(0xF);
    s.r[0] = 1;
    stopped();
    (void)zor_ep_dbg_arm_a9_g(&request("g"));
    const std::string g = reply();
    EXPECT_EQ(g.substr(0, 16), "0100000000000000");
    // CurrentEL (the first system register) after X0-X30, SP, PC, CPSR and FPSR, FPCR
    EXPECT_EQ(g.substr(34 * 16 + 2 * 8, 8), "04000000");
}

TEST_F(a9_test, p_maps_25_to_cpsr_and_16_to_zeros)
{
    s.r[16] = 0x1D3;
    stopped();
    (void)zor_ep_dbg_arm_a9_p(&request("p19"));
    EXPECT_EQ(reply(), "d3010000");
    (void)zor_ep_dbg_arm_a9_p(&request("p10"));
    EXPECT_EQ(reply(), std::string(16, '0'));
}

TEST_F(a9_test, P_of_cpsr_sets_the_instruction_set_state)
{
    stopped();
    (void)zor_ep_dbg_arm_a9_up_p(&request("P19=f3010000"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(config[0].arm_core_state, ARM_STATE_THUMB);
    EXPECT_EQ(s.r[16], 0x1F3u);
    // no "=" in the third to fifth character
    (void)zor_ep_dbg_arm_a9_up_p(&request("P123456=00"));
    EXPECT_EQ(reply(), "E01");
}

TEST_F(a9_test, G_takes_the_widths_of_the_description)
{
    armv8(0xF);
    stopped();
    std::string g = "G";
    for (int i = 0; i < 34; ++i) g += i == 3 ? "0300000000000001" : std::string(16, '0');
    g += std::string(16, '0');
    (void)zor_ep_dbg_arm_a9_up_g(&request(g));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(s.r[3], 0x0100000000000003ull);
    // a short packet is refused before anything is written
    s.reg_writes.clear();
    (void)zor_ep_dbg_arm_a9_up_g(&request("G" + std::string(17 * 8, '1')));
    EXPECT_EQ(reply(), "E01");
    EXPECT_TRUE(s.reg_writes.empty());
}

// ---- comparators ----

TEST(a9_words, breakpoint_and_watchpoint_control_words)
{
    EXPECT_EQ(zor_ep_dbg_arm_a9_bcr(0x20000102, 2, 0, false), 0x187u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_bcr(0x20000100, 4, 0, false), 0x1E7u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_bcr(0x20000100, 4, 4, false), 0x4001E7u);  // mismatch
    EXPECT_EQ(zor_ep_dbg_arm_a9_bcr(0x20000100, 4, 0, true), 0x21E7u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000100, 4, WPT_WRITE, 0, false), 0x1F7u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000100, 4, WPT_READ, 0, false), 0x1EFu);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000100, 7, WPT_ACCESS, 0, false), 0x030001FFu);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000100, 0xFF, WPT_ACCESS, 0, false), 0x080001FFu);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000103, 1, WPT_WRITE, 0, false), 0x117u);
    EXPECT_EQ(zor_ep_dbg_arm_a9_wcr(0x20000100, 8, WPT_WRITE, 0, false), 0x1F7u);
}

TEST_F(a9_test, z_packets_bad_input)
{
    stopped();
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z1,zz"));
    EXPECT_EQ(reply(), "E01");
    (void)zor_ep_dbg_arm_a9_z(&request("z1,zz"));
    EXPECT_EQ(reply(), "E01");
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z1,20000102,2"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(a9_fake::writes_to(a9_fake::DBG + v7_bcr(0)), std::vector<unsigned int>{0x187});
    for (int i = 1; i < 6; ++i) (void)zor_ep_dbg_arm_a9_up_z(&request("Z1,20000200,4"));
    testing::internal::CaptureStdout();
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z1,20000300,4"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No instruction bp avalible!"),
              std::string::npos);
    EXPECT_EQ(reply(), "E01");
}

TEST_F(a9_test, software_breakpoints_by_state_and_kind)
{
    stopped();
    // kind 3, a 32-bit Thumb-2 instruction: the Thumb BKPT in its first halfword
    for (unsigned int i = 0; i < 4; ++i)
        s.mem[0x20000200 + i] = static_cast<unsigned char>(0xA0 + i);
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z0,20000200,3"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(s.mem[0x20000200], 0x11);
    EXPECT_EQ(s.mem[0x20000201], 0xBE);
    EXPECT_EQ(s.mem[0x20000202], 0xA2);
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z0,20000200,3"));
    EXPECT_EQ(reply(), "E01");  // placed already
    (void)zor_ep_dbg_arm_a9_z(&request("z0,20000200,3"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(s.mem[0x20000200], 0xA0);
    EXPECT_EQ(s.mem[0x20000201], 0xA1);
    EXPECT_EQ(config[0].softbp_num, 0);
    // AArch64 has no two-byte halt instruction
    armv8(0xF);
    stopped();
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z0,20000300,2"));
    EXPECT_EQ(reply(), "E01");
    (void)zor_ep_dbg_arm_a9_up_z(&request("Z0,20000300,4"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_EQ(s.mem[0x20000300], 0x20);
    EXPECT_EQ(s.mem[0x20000303], 0xD4);
    // clearing everything forgets the list without touching memory
    EXPECT_EQ(zor_ep_dbg_arm_a9_clr_all_bp(), TRUE);
    EXPECT_EQ(config[0].softbp_num, 0);
    EXPECT_EQ(config[0].softbp_header, nullptr);
    EXPECT_EQ(s.mem[0x20000303], 0xD4);
}

// ---- the stop poll ----

struct stop_case {
    bool v8;
    unsigned int code;  // MOE or STATUS
    const char* line;
    target_debug_reason reason;
    const char* head;  // of the reply
};

class a9_stops : public a9_test, public ::testing::WithParamInterface<stop_case> {};

TEST_P(a9_stops, reason_line_and_reply)
{
    const stop_case& t = GetParam();
    zor_ep_conf& c = config[0];
    if (t.v8) {
        armv8(0xF);
        s.status = t.code;
        s.r[32] = 0x20000104;
        s.regs[a9_fake::DBG + CPUDBG_EDWARlo] = 0x20000040;
        s.regs[a9_fake::DBG + CPUDBG_EDWARhi] = 0;
    } else {
        s.moe = t.code;
        s.r[15] = 0x20000104;
        s.r[16] = 0x1D3;
        // the only watchpoint in use watches 0x20000040
        c.dsu_db_va[1] = 1;
        c.dsu_dba[1] = 0x20000040;
    }
    s.halted = true;
    c.arm_dbg_state = TARGET_RUNNING;
    c.run = 1;
    c.pxp_apb_polling_en = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, nullptr), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(t.line), std::string::npos) << out;
    EXPECT_EQ(c.arm_target_cur, t.reason);
    EXPECT_EQ(c.arm_dbg_state, TARGET_HALTED);
    ASSERT_EQ(s.sent.size(), 1u);
    const std::string pc = t.v8 ? "20:0401002000000000;" : "0f:04010020;";
    EXPECT_EQ(s.sent[0], std::string(t.head) + pc);
    // the next poll finds the core halted and does nothing
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    table, a9_stops,
    ::testing::Values(
        stop_case{false, 0, "Halt Request debug event!", DBG_REASON_DBGRQ, "T05"},
        stop_case{false, 1, "Hardware Breakpoint debug event!", DBG_REASON_BREAKPOINT, "T05"},
        stop_case{false, 2, "Asychronous Watchpoint debug event!", DBG_REASON_WATCHPOINT, "T05"},
        stop_case{false, 3, "BKPT debug event!", DBG_REASON_BREAKPOINT, "T05"},
        stop_case{false, 4, "External debug event!", DBG_REASON_DBGRQ, "T05"},
        stop_case{false, 5, "Vector catch debug event!", DBG_REASON_BREAKPOINT, "T05"},
        stop_case{false, 6, "D-side Abort  event!", DBG_REASON_DBGRQ, "T05"},
        stop_case{false, 7, "I-side Abort  event!", DBG_REASON_DBGRQ, "T05"},
        stop_case{false, 8, "OS Unlock debug event!", DBG_REASON_UNDEFINED, "T05"},
        stop_case{false, 9, "Undefined debug event!", DBG_REASON_UNDEFINED, "T05"},
        stop_case{false, 10, "Synchronous Watchpoint debug event!", DBG_REASON_WATCHPOINT,
                  "T05watch:20000040;"},
        stop_case{false, 15, "Undefined debug event!", DBG_REASON_UNDEFINED, "T05"},
        stop_case{true, 0x07, "Breakpoint!", DBG_REASON_BREAKPOINT, "T05"},
        stop_case{true, 0x13, "External debug request!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x1B, "Halting step, normal!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x1F, "Halting step, exclusive!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x23, "OS unlock catch!", DBG_REASON_UNDEFINED, "T05"},
        stop_case{true, 0x27, "Reset catch!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x2B, "Watchpoint!", DBG_REASON_WATCHPOINT, "T05watch:0000000020000040;"},
        stop_case{true, 0x2F, "HALT instruction!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x33, "Software access to debug register!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x37, "Exception catch!", DBG_REASON_DBGRQ, "T05"},
        stop_case{true, 0x3B, "Halting step, no syndrome", DBG_REASON_DBGRQ, "T05"}));

TEST_F(a9_test, poll_rules_for_interrupts_steps_and_the_console)
{
    zor_ep_conf& c = config[0];
    s.moe = 1;
    s.r[16] = 0x1D3;
    s.halted = true;
    c.pxp_apb_polling_en = TRUE;
    // an interrupted core answers T02
    c.arm_dbg_state = TARGET_RUNNING;
    c.ret_int_or_trap = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, nullptr), 1);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].substr(0, 3), "T02");
    c.ret_int_or_trap = FALSE;
    // a step poll of a breakpoint stop sends nothing and leaves the flag at 1
    c.arm_dbg_state = TARGET_RUNNING;
    unsigned char flag = 1;
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(s.sent.size(), 1u);
    // ... of a watchpoint stop sends it and sets the flag to 2
    s.moe = 10;
    c.arm_dbg_state = TARGET_RUNNING;
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, &flag), 1);
    EXPECT_EQ(flag, 2);
    EXPECT_EQ(s.sent.size(), 2u);
    // the console (socket 0) sends nothing but takes the stop
    c.arm_dbg_state = TARGET_RUNNING;
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(0, nullptr, nullptr), 1);
    EXPECT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(c.arm_dbg_state, TARGET_HALTED);
    // a core that runs again answers 0
    s.halted = false;
    c.arm_dbg_state = TARGET_RUNNING;
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, nullptr), 0);
    (void)testing::internal::GetCapturedStdout();
}

TEST_F(a9_test, aarch32_watch_after_an_aarch64_connection_keeps_its_value)
{
    armv8(0x0);
    zor_ep_conf& c = config[0];
    c.is_armv8_arrch64_org = TRUE;
    s.status = 0x2B;
    s.r[15] = 0x20000104;
    s.regs[a9_fake::DBG + CPUDBG_EDWARlo] = 0x20000040;
    s.halted = true;
    c.arm_dbg_state = TARGET_RUNNING;
    c.pxp_apb_polling_en = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_gdb_arm_a9_poll(1, nullptr, nullptr), 1);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0], "T05watch:0000000020000040;20:0401002000000000;");
}

// ---- memory and caches ----

TEST_F(a9_test, x_of_zero_length_writes_nothing_and_odd_writes_land_in_place)
{
    stopped();
    (void)zor_ep_dbg_arm_a9_up_x(&request("X20000101,0:"));
    EXPECT_EQ(reply(), "OK");
    EXPECT_TRUE(s.mem_writes.empty());
    (void)zor_ep_dbg_arm_a9_up_m(&request("M20000101,7:01020304050607"));
    EXPECT_EQ(reply(), "OK");
    // a three-byte head, one word, no tail
    ASSERT_EQ(s.mem_writes.size(), 2u);
    EXPECT_EQ(s.mem_writes[0], std::make_pair(0x20000101u, 3u));
    EXPECT_EQ(s.mem_writes[1], std::make_pair(0x20000104u, 4u));
    for (unsigned int i = 0; i < 7; ++i) EXPECT_EQ(s.mem[0x20000101 + i], i + 1);
    (void)zor_ep_dbg_arm_a9_m(&request("m20000102,3"));
    EXPECT_EQ(reply(), "020304");
}

TEST_F(a9_test, randomised_writes_give_their_bytes_back_on_both_roads_and_byte_orders)
{
    // "M" and "X" writes of 1 to 16 bytes at every alignment, through the core or the AHB-AP,
    // on little- and big-endian targets: the memory roads get the bytes in address order, so
    // exactly the written bytes change; "m" (word reads, or the core's byte loads with
    // BYTE_HW_READ_ENABLE) reads them back, whole and one byte at a time.
    stopped();
    std::mt19937 rng(20261228);
    zor_ep_conf& c = config[0];
    for (int round = 0; round < 3000; ++round) {
        const bool big = rng() & 1, ahb = rng() & 1, x = rng() & 1;
        const unsigned int addr = 0x20000104 + (rng() & 3);
        const unsigned int n = 1 + rng() % 16;
        c.ejtag_endian = big;
        c.arm_ahb_enable = c.arm_ahb_exist = ahb;
        s.mem.clear();
        std::vector<unsigned int> before(0x20), bytes(n);
        for (unsigned int a = 0; a < before.size(); ++a)
            s.mem[0x20000100 + a] = static_cast<unsigned char>(before[a] = rng() & 0xFF);
        for (auto& b : bytes) b = rng() & 0xFF;
        const std::string hex = gdb_hex(bytes);
        SCOPED_TRACE(testing::Message() << (big ? "big-endian " : "little-endian ")
                                        << (ahb ? "AHB " : "core ") << gdb_write_head(x, addr, n));
        (void)zor_ep_dbg_arm_a9_up_x(&request(gdb_write_packet(x, addr, bytes)));
        char head[32];
        ASSERT_EQ(reply(), "OK");
        for (unsigned int a = 0; a < before.size(); ++a) {
            const unsigned int i = 0x20000100 + a - addr;
            const unsigned int want = 0x20000100 + a >= addr && i < n ? bytes[i] : before[a];
            ASSERT_EQ(s.mem[0x20000100 + a], want) << "at " << std::hex << 0x20000100 + a;
        }
        c.byte_hw_read = rng() & 1;
        std::snprintf(head, sizeof head, "m%x,%x", addr, n);
        (void)zor_ep_dbg_arm_a9_m(&request(head));
        ASSERT_EQ(reply(), hex) << (c.byte_hw_read ? "BYTE_HW_READ" : "");
        const unsigned int k = rng() % n;
        std::snprintf(head, sizeof head, "m%x,1", addr + k);
        (void)zor_ep_dbg_arm_a9_m(&request(head));
        ASSERT_EQ(reply(), hex.substr(2 * k, 2)) << (c.byte_hw_read ? "BYTE_HW_READ" : "");
        c.byte_hw_read = FALSE;
    }
}

TEST_F(a9_test, a_running_core_refuses_memory_and_register_writes)
{
    config[0].arm_dbg_state = TARGET_RUNNING;
    (void)zor_ep_dbg_arm_a9_m(&request("m20000100,4"));
    EXPECT_EQ(reply(), "E01");
    (void)zor_ep_dbg_arm_a9_up_p(&request("P3=00000000"));
    EXPECT_EQ(reply(), "E01");
}

TEST_F(a9_test, qcrc_of_nothing_and_of_a_range)
{
    stopped();
    (void)zor_ep_dbg_arm_a9_qcrc(&request("qCRC:20000100,0"));
    EXPECT_EQ(reply(), "OK");
    const long kept = TM_OUT_MAX;
    (void)zor_ep_dbg_arm_a9_qcrc(&request("qCRC:20000100,4"));
    EXPECT_EQ(reply().size(), 9u);
    EXPECT_EQ(reply()[0], 'C');
    EXPECT_EQ(TM_OUT_MAX, kept);
}

// A qCRC reads its range a run at a time (16 DBG_WRITE_MEMORY_SIZE pieces): across runs and
// with odd ends it answers the CRC of the memory, and a length no buffer could hold answers at
// once (the inner "m" reads nothing of a length from bit 28 up; zeros stand for the rest).
TEST_F(a9_test, qcrc_reads_its_range_a_run_at_a_time)
{
    stopped();
    config[0].dbg_xm_max_size = 0x1000;
    const unsigned int addr = 0x20000101, n = 0x28003;  // two and a half runs of 64 KB
    std::vector<unsigned char> bytes(n);
    for (unsigned int i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
        s.mem[addr + i] = bytes[i];
    }
    char want[16];
    std::snprintf(want, sizeof want, "C%08x",
                  zor_ep_crc32(bytes.data(), static_cast<int>(n), 0xFFFFFFFFu));
    (void)zor_ep_dbg_arm_a9_qcrc(&request("qCRC:20000101,28003"));
    EXPECT_EQ(reply(), want);
    (void)zor_ep_dbg_arm_a9_qcrc(&request("qCRC:20000100,ffffffff"));
    std::snprintf(want, sizeof want, "C%08x", zor_ep_crc32_zeros(0xFFFFFFFFu, 0xFFFFFFFFull));
    EXPECT_EQ(reply(), want);
}

TEST_F(a9_test, set_way_walk_takes_the_ceiling_of_log2_ways)
{
    stopped();
    s.executed.clear();
    s.reg_writes.clear();
    EXPECT_EQ(zor_ep_dbg_arm_a9_dccisw(), TRUE);
    // 4 ways, 128 sets, 32-byte lines: the way in bits 31:30, the set in bits 11:5
    std::vector<unsigned long long> words;
    for (const auto& w : s.reg_writes)
        if (w.first == 0) words.push_back(w.second);
    ASSERT_EQ(words.size(), 512u + 1);  // and R0 put back
    EXPECT_EQ(words[1], 1ull << 5);
    EXPECT_EQ(words[128], 1ull << 30);
    EXPECT_EQ(words[511], (3ull << 30) | (127ull << 5));
    EXPECT_EQ(std::count(s.executed.begin(), s.executed.end(), 0xEE070F5Eu), 512);
}

TEST_F(a9_test, range_clean_by_part_number)
{
    s.executed.clear();
    config[0].cpu_type = 0xC0F;
    EXPECT_EQ(zor_ep_dbg_arm_a9_dcache_wbinv_range(0x20000000, 64, 0), TRUE);
    EXPECT_EQ(s.executed, std::vector<unsigned int>{0xCAC4E000});  // the whole cache
    s.executed.clear();
    config[0].cpu_type = 0xC09;
    EXPECT_EQ(zor_ep_dbg_arm_a9_dcache_wbinv_range(0x20000000, 64, 0), TRUE);
    EXPECT_EQ(s.executed, std::vector<unsigned int>{0xCAC4E001});  // the range
    s.executed.clear();
    config[0].cpu_type = 0xC05;
    EXPECT_EQ(zor_ep_dbg_arm_a9_dcache_wbinv_range(0x20000000, 64, 0), TRUE);
    EXPECT_EQ(zor_ep_dbg_arm_a9_dcache_wbinv_all(), TRUE);
    EXPECT_TRUE(s.executed.empty());
}

}  // namespace
