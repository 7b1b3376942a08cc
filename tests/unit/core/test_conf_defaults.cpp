// A fresh slot record after the defaults pass holds exactly the documented defaults, and the
// fields without a default keep their values across a second pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "zor_ep_global.h"

namespace {

struct Expect {
    const char* field;
    std::function<long long(const zor_ep_conf&)> get;
    long long value;
};

#define F(name, v)                                                                    \
    Expect                                                                            \
    {                                                                                 \
#name, [](const zor_ep_conf& c) { return (long long)c.name; }, (long long)(v) \
    }

const std::vector<Expect> kScalarDefaults = {
    F(port, 55555),
    F(flash_base, 0xBFC00000),
    F(conn_usb, 1),
    F(flash_ers, 0),
    F(flash_chip_ers, 0),
    F(flash_dr, 0),
    F(flash_little, 0),
    F(dma_sup, 0),
    F(gdb_mes_show, 0),
    F(dbg_mes_show, 1),
    F(inter_dbg_msg_show, 0),
    F(dejagnu_test, 0),
    F(wr_dbg2file, 0),
    F(test_spp_speed, 0),
    F(test_probe_mem, 0),
    F(test_dma, 0),
    F(test_tap, 0),
    F(test_mem, 0),
    F(test_forever, 0),
    F(dmem_en, 0),
    F(dmem1_en, 0),
    F(imem_en, 0),
    F(imem1_en, 0),
    F(sb_imem_fill_en, 0),
    F(rst_cpu, 0),
    F(rst_perph, 0),
    F(rst_tar_dead, 0),
    F(rst_halt_arm_en, 0),
    F(excp_set_depc, EXCEPTION_NONE),
    F(spp_base_addr, 0x378),
    F(acc_tap_num, 1),
    F(ejtag_endian, 1),
    F(endian_detect, 0),
    F(endian_should_detect, 0),
    F(cpu_type, 0xFFFFFFFF),
    F(softbp_num, 0),
    F(disable_bp_num, 0),
    F(dreg, 0x40000000),
    F(dsu_dcr, 1),
    F(cpu_addr_bp_chs, 0),
    F(data_addr_bp_chs, 0),
    F(instr_addr_bp_chs, 0),
    F(flash_wr_over, 0),
    F(flash_ers_over, 0),
    F(jtag_vio_reg, 2),
    F(is_load_xml, 0),
    F(flash_type, 0),
    F(flash_ctl_base, 0xBFB09000),
    F(flash_spi_divisor, 0x10),
    F(ejtag_ver, 0),
    F(mem_read2file, 0),
    F(mem_read_start_addr, 0xBFC00000),
    F(mem_read_end_addr, 0xBFC00000),
    F(mem_writer, 0),
    F(mem_wr_start_addr, 0x80000000),
    F(mem_wr_end_addr, 0x80000000),
    F(mem_wr_fill_value, 0),
    F(mem_wr_fill_value_defined, 0),
    F(exec_file, 0),
    F(run, 1),
    F(rst_cpu2debug, 0),
    F(tck_freq, 1),
    F(socket_tm_out_const, 5),
    F(prompt_mes_show, 1),
    F(fast_load_en, 0),
    F(dma_disable, 0),
    F(dma_dinc, 0),
    F(dma_delay_count, 0xF),
    F(init_times, 0),
    F(prompt_mode, 0),
    F(word_write, 0),
    F(write_align_4, 0),
    F(byte_hw_read, 0),
    F(ide_test_mode, 0),
    F(power_off_check, 0),
    F(exec_unfinished, 0),
    F(ret_int_or_trap, 0),
    F(file_io_sup, 1),
    F(file_io_base_addr, 0x80000090),
    F(para_deep, 0),
    F(in_script_file, 0),
    F(counter_script, 0),
    F(file_load_entry, 0x80000000),
    F(regs_prid_send, 1),
    F(cp3_reg_exist, 1),
    F(fpu_reg_exist, 0),
    F(softbp_dis, 0),
    F(all_dma, 0),
    F(access_mode, 0),
    F(max_packet_size, 0xFFF),
    F(fast_script_enable, 0),
    F(interactive, 1),
    F(config_num, 1),
    F(fpga_ver, 20),
    F(tap_num, 1),
    F(tap_total_num, 1),
    F(debug_num, 0),
    F(reset_connect, 0),
    F(r8051_codeMemoryWritable, 1),
    F(r8051_clkperen, 0x40),
    F(r8051_verificationdownload, 1),
    F(quit_dead_without_input, 0),
    F(if_type, 1),
    F(imem_rd_wr, 0),
    F(imem_rd_wr_fast, 1),
    F(reconnect_init, 1),
    // second stretch
    F(probe_port, 51810),
    F(auto_update, 0),
    F(auto_update_mode, 0),
    F(icepickflow, 0),
    F(password_en, 0),
    F(password_quit, 0),
    F(set_ir_len, 0),
    F(set_dr_len, 64),
    F(p_cmd_en, 0),
    F(VKIT_DEBUG, 1),
    F(tap_enabled, 0),
    F(pc_sample_en, 0),
    F(pcsample_count, 0),
    F(data_sample_en, 0),
    F(pcsample_start, 0),
    F(fast_debug_en, 0),
    F(trst_delay_time, 0),
    F(cpu_detected, 0),
    F(dbg_load_mem.collect_flag, 0),
    F(dbg_xm_max_size, 0xFFC0),
    F(fast_data_bg, 0),
    F(current_tc_num, 0),
    F(current_vpe_num, 0),
    F(base_tc_tap, 1),
    F(tc_num_ori, 0),
    F(tc_num_g, 0),
    F(tc_num_g_bufed, 0),
    F(tc_num, 1),
    F(vpe_num, 2),
    F(vpe_status[0], 0),
    F(vpe_status[1], 0),
    F(vpe_debug[0], 0),
    F(vpe_debug[1], 0),
    F(vpe_reg_bufed, 0),
    F(tc_status, 0),
    F(vpe1_trig, 0),
    F(multi_thread_debug_mode, 1),
    F(last_packet_len, 0),
    F(elf_ph.p_vaddr, 0xFFFFFFFF),
    F(elf_ph.p_paddr, 0xFFFFFFFF),
    F(dma_control, 0),
    F(bus_tracer_exec_conf, 1),
    F(l2mem_en, 0),
    F(l2mem_base, 0),
    F(sep_packet, 0),
    F(sep_packet_loc, 0),
    F(sep_packet_sum, 0),
    F(sep_packet_times, 0),
    F(sep_packet_last, 0),
    F(sep_packet_c1, 0),
    F(apb_sep_packet, 0),
    F(apb_sep_packet_loc, 0),
    F(apb_sep_packet_sum, 0),
    F(apb_sep_packet_times, 0),
    F(apb_sep_packet_last, 0),
    F(apb_sep_packet_c1, 0),
    F(detach_run, 0),
    F(trig_when_connect, 0),
    F(tlb_mapped_address_protect, 1),
    F(rst_board, 0),
    F(rst_input_mask, 0),
    F(rst_polling_check, 0),
    F(rst_jtag_en, 1),
    F(hb_num, 0),
    F(reset_trig_imm, 0),
    F(jtag_la_test_after_trig, 0),
    F(delay_after_reset, 0),
    F(ir_scan_always_on, 0),
    F(pdtrace_ctlb, 0),
    F(pd_size, 0x3E00000),
    F(test_probe_mem_rw, 0),
    // third stretch
    F(arm_dap_port, 9),
    F(arm_dap_core, 0),
    F(tap_dr_len, 32),
    F(tap_ir_len[0], 4),
    F(arm_dap_dpacc_stu, 0xFF),
    F(arm_dap_apacc_stu, 0xFF),
    F(arm_dp_ctrl, 0),
    F(arm_dp_apsel, 0),
    F(arm_ap_cur_reg_num, 0),
    F(arm_ap_cur_num, 0),
    F(arm_ap_ignor_en, 0),
    F(arm_ap_ign_num, 0xFFFF),
    F(arm_ap_ign_num1, 0xFFFF),
    F(arm_ap_ign_num2, 0xFFFF),
    F(arm_ap_ign_num3, 0xFFFF),
    F(arm_swjdp_memoryap, 0),
    F(arm_swd_wait_cnt, 1),
    F(arm_ap_dbgbase, 0),
    F(arm_core_state, 0),
    F(arm_ap_wp_pc, 0),
    F(arm_has_tiny_pages, 1),
    F(arm_dbg_reg_didr, 0),
    F(arm_dbg_reg_devid, 0),
    F(arm_dbg_reg_dsar, 0),
    F(arm_dbg_reg_dscr, 0x3070002),
    F(arm_dbg_reg_wfar, 0),
    F(arm_dbg_reg_drcr, 0),
    F(arm_dbg_reg_prcr, 0),
    F(arm_dbg_reg_prsr, 0),
    F(arm_dbg_reg_pcsr, 0),
    F(arm_dbg_reg_cidsr, 0),
    F(arm_v2p_check, 1),
    F(arm_dcache_op_over, 0),
    F(arm_mmu_enabled, 0),
    F(arm_mmu_dcache_en, 0),
    F(arm_mmu_icache_en, 0),
    F(arm_core_id, 0),
    F(arm_cluster_id, 0),
    F(arm_dbg_state, TARGET_UNKNOWN),
    F(arm_core_mode, ARM_MODE_SVC),
    F(arm_target_cur, DBG_REASON_DBGRQ),
    F(arm_wfar_buf, 0),
    F(arm_ahb_enable, 0),
    F(arm_ahb_romtable_scan, 0),
    F(arm_ahb_exist, 0),
    F(arm_ahb_ap_num, 0xFFFFFFFF),
    F(error_no_exit, 0),
    F(mt_error_ret, 0),
    F(cmd_fail_stop, 0),
    F(arm_mmu_get_enable, 1),
    F(pm_clear_fifo, 0),
    F(pm_enable, 0),
    F(pmtrace_number, 0),
    F(pmtrace_mem_add[0], 0),
    F(pmtrace_mem_add[1], 0),
    F(pmtrace_mem_val[0], 0),
    F(pmtrace_mem_val[1], 0),
    F(dcb_dhcsr, 0),
    F(nvic_dfsr, 0),
    F(cm3_fpb_enable, 1),
    F(arm_swd_en, 0),
    F(arm_cm_dcache_op, 0),
    F(arm_overrun_det, 0),
    F(arm_swd_target_sel, 0xFFFFFFFF),
    F(acc_arm_ap_num, 0),
    F(cm_fpb_version, 0),
    F(arm_block_size, 0x400),
    F(riscv_abit_len, 8),
    F(is_riscv, 0),
    F(riscv_progbuf_size, 0),
    F(riscv_datareg_cnt, 0),
    F(riscv_dcsr, 0),
    F(riscv_dmstatus, 0),
    F(impebreak, 0),
    F(progbuf_mem_acc, 0),
    F(cm_corereset, 1),
    F(cm_exp_sferr_en, 0),
    F(cm_exp_harderr_en, 1),
    F(cm_exp_interr_en, 0),
    F(cm_exp_buserr_en, 0),
    F(cm_exp_staterr_en, 0),
    F(cm_exp_chkerr_en, 0),
    F(cm_exp_nocperr_en, 0),
    F(cm_exp_mmerr_en, 0),
    F(cm_halfword_write, 0),
    F(not_trigger, 0),
    F(wakeup_auto, 1),
    F(wakeup_halt, 1),
    F(arm_arch_version, 0),
    F(arm_vfp_on, 0),
    F(arm_neon_on, 0),
    F(arm_iar_debug_en, 0),
    F(is_mips, 1),
    F(is_8051, 0),
    F(normal_memory_mode, 0),
    F(is_arm_jtag_ap, 0),
    F(arm_jtag_ap_acc_tap_num, 0),
    F(arm_jtag_ap_port_num, 0),
    F(virtual_jtag_en, 0),
    F(arm_large_add, 0),
    F(is_armv8_arch, 0),
    F(armv8_el_value, 0),
    F(arm_pm_cnt_reg_enable, 1),
    F(idau_base_address, 0x5000C100),
    F(idau_enable, 0),
    F(arm_secure_debug_en, 0),
    F(arm_ahb_secure_externsion, 1),
    F(arm_secure_access, 0),
    F(is_main_externsion, 0),
    F(xtor_tcp_port, 50001),
    F(xtor_dbg_baseaddr, 0x80000000),
    F(pxp_apb_wait_clk_en, 0),
    F(pxp_apb_polling_en, 1),
    F(pxp_apb_wait_clk_count, 0),
    F(ds_5_debug, 0),
    F(pracc_ctl, 0),
    F(arm_pxp_xtor_dap, 1),
    F(arm_ap_log_show, 0),
    F(arm_dap_log_show, 0),
    F(pm_log_show, 0),
    F(show_all_step, 0),
    F(tap_ir_len_set, 0),
    F(smmu_enable, 0),
    F(tck_enable, 1),
    F(rtck_en, 0),
    F(polling_count, 0),
    F(StartNoAckMode, 0),
};
#undef F

struct TextExpect {
    const char* field;
    std::function<const char*(const zor_ep_conf&)> get;
    const char* value;
};
#define T(name, v)                                            \
    TextExpect                                                \
    {                                                         \
#name, [](const zor_ep_conf& c) { return c.name; }, v \
    }
const std::vector<TextExpect> kTextDefaults = {
    T(prompt, ">"),
    T(firmware_name, "ZOR_Vivod20.xsvf"),
    T(firmware_rd_name, "ZOR_Vivod20.rbb"),
    T(firmware_msk_name, "ZOR_Vivod20.msk"),
    T(firmware_chk_name, "ZOR_Vivod20.chk"),
    T(pcsample_file_name, ""),
    T(core_type, "Undefined Core"),
};
#undef T

class SlotDefaults : public ::testing::Test {
   protected:
    void SetUp() override
    {
        std::memset(static_cast<void*>(&config[1]), 0x5A, sizeof config[1]);
        config[1].mc_header = nullptr;
        config[1].last_packet_buf = nullptr;
        config[1].sep_packet_buffer = nullptr;
        config[1].apb_sep_packet_buffer = nullptr;
        config[1].dbg_load_mem.data_buf = nullptr;
        zor_ep_conf_set_defaults(1);
    }
};

TEST_F(SlotDefaults, ScalarFieldsHoldTheirDefaults)
{
    for (const auto& e : kScalarDefaults) {
        EXPECT_EQ(e.get(config[1]), e.value) << "field " << e.field;
    }
}

TEST_F(SlotDefaults, TextFieldsHoldTheirDefaults)
{
    for (const auto& e : kTextDefaults) {
        EXPECT_STREQ(e.get(config[1]), e.value) << "field " << e.field;
    }
    EXPECT_GT(std::strlen(config[1].xtor_tcp_server), 0u);
    EXPECT_LT(std::strlen(config[1].xtor_tcp_server), sizeof config[1].xtor_tcp_server);
}

TEST_F(SlotDefaults, ArraysAndPointers)
{
    const zor_ep_conf& c = config[1];
    for (int i = 1; i < 16; i++) EXPECT_EQ(c.tap_ir_len[i], 0) << "tap_ir_len[" << i << "]";
    for (int i = 0; i < 26; i++) {
        EXPECT_FALSE(c.arm_dbg_reg[i].dirty) << i;
        EXPECT_FALSE(c.arm_dbg_reg[i].valid) << i;
    }
    for (bool b : c.mips_tc_offline_status) EXPECT_FALSE(b);
    for (bool b : c.arm_ignore_scan_en) EXPECT_FALSE(b);
    for (BOOL b : c.is_armv8_aarch64) EXPECT_EQ(b, 0);
    EXPECT_EQ(c.mc_header, nullptr);
    EXPECT_EQ(c.param, nullptr);
    EXPECT_EQ(c.file_current_debug, nullptr);
    EXPECT_EQ(c.file_pcsample_hdl, nullptr);
    EXPECT_EQ(c.last_packet_buf, nullptr);
    EXPECT_EQ(c.sep_packet_buffer, nullptr);
    EXPECT_EQ(c.dbg_load_mem.data_buf, nullptr);
}

TEST_F(SlotDefaults, FieldsWithoutDefaultKeepTheirValue)
{
    config[1].dmem_base = 0x1234;
    config[1].log_file_hdl = stdout;
    config[1].set_ir_data = 7;
    config[1].arm_dbg_reg[30].valid = true;
    zor_ep_conf_set_defaults(1);
    EXPECT_EQ(config[1].dmem_base, 0x1234u);
    EXPECT_EQ(config[1].log_file_hdl, stdout);
    EXPECT_EQ(config[1].set_ir_data, 7u);
    EXPECT_TRUE(config[1].arm_dbg_reg[30].valid);
}

TEST(SlotDefaultsShared, EverySlotClearsSlotZerosDataCacheSwitch)
{
    config[0].arm_dcache_op_en = 1;
    config[2].arm_dcache_op_en = 1;
    zor_ep_conf_set_defaults(2);
    EXPECT_EQ(config[0].arm_dcache_op_en, 0);
    EXPECT_EQ(config[2].arm_dcache_op_en, 1);  // only slot 0's copy has a default
}

TEST(SlotRecordLayout, WidthsOfThisBuild)
{
    static_assert(std::is_trivially_copyable_v<zor_ep_conf>);
#ifdef _WIN32
    static_assert(sizeof(BOOL) == 4);
    static_assert(sizeof(zor_ep_conf::prompt) == 260);
    EXPECT_EQ(ZOR_EP_TM_OUT_MAX_START, 4000L);
#else
    static_assert(sizeof(BOOL) == 2);
    static_assert(sizeof(zor_ep_conf::prompt) == 128);
    EXPECT_EQ(ZOR_EP_TM_OUT_MAX_START, 20000L);
#endif
    static_assert(sizeof(zor_ep_conf::core_type) == 16);
    static_assert(sizeof(zor_ep_conf::xtor_tcp_server) == 48);
    // Fields stay in declaration order.
    static_assert(offsetof(zor_ep_conf, port) < offsetof(zor_ep_conf, reconnect_init));
    static_assert(offsetof(zor_ep_conf, reconnect_init) < offsetof(zor_ep_conf, probeSocket));
    static_assert(offsetof(zor_ep_conf, test_probe_mem_rw) < offsetof(zor_ep_conf, dp_version));
    static_assert(offsetof(zor_ep_conf, dp_version) < offsetof(zor_ep_conf, StartNoAckMode));
    EXPECT_EQ(TM_OUT_MAX, ZOR_EP_TM_OUT_MAX_START);
}

}  // namespace
