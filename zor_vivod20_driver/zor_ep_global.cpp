// Process-wide slot state and the defaults of the slot record.
#include "zor_ep_global.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

// Defines the process-wide state: three banks of four slot records, the index of the current slot,
// and the address strings that all slots share. zor_ep_conf_set_defaults rewrites one record of
// config field by field, freeing the buffers that the record owns, so it can run again on a slot
// that has been in use. The other two banks receive no defaults here. Records must stay trivially
// copyable, and a whole copy duplicates the buffer pointers too, so two records can then name the
// same buffer while only one may free it.
static_assert(std::is_trivially_copyable_v<zor_ep_conf>,
              "slot records are copied whole between the banks");

// Static storage starts out zeroed, so the buffer pointers are null and the first pass of the
// defaults frees nothing.
zor_ep_conf config[4];
zor_ep_conf config_temp[4];
zor_ep_conf arm_jtag_ap_conf[4];
// Index into config, so it has to stay within 0..3.
int acc_num = 0;
// Set once at start-up; zor_ep_conf_set_defaults does not restore it.
long TM_OUT_MAX = ZOR_EP_TM_OUT_MAX_START;
int usb_id = 0;
int argc_buf = 0;
char** argv_buf = nullptr;
SOCKET socketid[4];

// Both strings carry their defaults from the start and are usable before any slot is initialised.
// The same texts are repeated at the end of zor_ep_conf_set_defaults, so a change belongs in both
// places.
char zor_ep_probe_nic_addr[64] = "127.0.0.1:51810";
char zor_ep_gdb_bind_addr[64] = "127.0.0.1";

template <size_t N>
static void set_text(char (&dst)[N], const char* src)
{
    // strncpy writes no terminator when the text fills its limit, hence the explicit one. A
    // 64-byte array keeps at most 63 characters, a longer text is cut without notice, and a
    // shorter one has the rest of the array zeroed.
    std::strncpy(dst, src, N - 1);
    dst[N - 1] = '\0';
}

// T is deduced from the array and from the value, and both must agree exactly. That is why
// unsigned arrays are filled with 0u and the BOOL array needs a cast; a plain 0 would not compile
// there.
template <typename T, size_t N>
static void fill(T (&arr)[N], T v)
{
    for (auto& e : arr) e = v;
}

// slot must be 0..3, as it is used unchecked. The pass is not confined to its own record: each
// call clears arm_dcache_op_en in slot 0, and slot 0's pass also resets the shared address
// strings. Settings from the user have to be applied afterwards, or they are overwritten.
void zor_ep_conf_set_defaults(int slot)
{
    zor_ep_conf& c = config[slot];

    // general settings and switches
    c.port = 55555;
    // The MIPS reset vector, in the uncached KSEG1 segment.
    c.flash_base = 0xBFC00000;
    c.conn_usb = 1;
    c.flash_ers = 0;
    c.flash_chip_ers = 0;
    c.flash_dr = 0;
    c.flash_little = 0;
    c.dma_sup = 0;
    c.gdb_mes_show = 0;
    c.dbg_mes_show = 1;
    c.inter_dbg_msg_show = 0;
    c.dejagnu_test = 0;
    c.wr_dbg2file = 0;
    c.test_spp_speed = 0;
    c.test_probe_mem = 0;
    c.test_dma = 0;
    c.test_tap = 0;
    c.test_mem = 0;
    c.test_forever = 0;
    c.dmem_en = 0;
    c.dmem1_en = 0;
    c.imem_en = 0;
    c.imem1_en = 0;
    c.sb_imem_fill_en = 0;
    c.rst_cpu = 0;
    c.rst_perph = 0;
    c.rst_tar_dead = 0;
    c.rst_halt_arm_en = 0;
    c.excp_set_depc = EXCEPTION_NONE;
    // The usual I/O base of a PC's first parallel port.
    c.spp_base_addr = 0x378;

    // memory windows, TAP number, byte order, breakpoint lists
    c.acc_tap_num = 1;
    c.ejtag_endian = 1;
    c.endian_detect = 0;
    c.endian_should_detect = 0;
    c.cpu_type = 0xFFFFFFFF;
    c.softbp_num = 0;
    // Only the pointer is cleared, nothing is released. The same holds for param,
    // file_current_debug and file_pcsample_hdl below, so whatever they refer to must be released
    // by its owner before a reset.
    c.mc_header = nullptr;
    c.disable_bp_num = 0;

    // MIPS debug state
    c.dreg = 0x40000000;
    c.dsu_dcr = 1;
    c.cpu_addr_bp_chs = 0;
    c.data_addr_bp_chs = 0;
    c.instr_addr_bp_chs = 0;

    // flash, probe identity, start-up memory writer and reader
    c.flash_wr_over = 0;
    c.flash_ers_over = 0;
    c.jtag_vio_reg = 2;
    c.is_load_xml = 0;
    c.flash_type = 0;
    c.flash_ctl_base = 0xBFB09000;
    c.flash_spi_divisor = 0x10;
    c.ejtag_ver = 0;
    c.mem_read2file = 0;
    // Start and end are equal here and in the writer's window below, so both have to be set to
    // describe a real range.
    c.mem_read_start_addr = 0xBFC00000;
    c.mem_read_end_addr = 0xBFC00000;
    c.mem_writer = 0;
    c.mem_wr_start_addr = 0x80000000;
    c.mem_wr_end_addr = 0x80000000;
    c.mem_wr_fill_value = 0;
    // Tells a fill value of 0 that was given from one that was never set, which the value alone
    // can't show.
    c.mem_wr_fill_value_defined = false;
    c.exec_file = 0;
    c.run = 1;
    c.rst_cpu2debug = 0;
    c.tck_freq = 1;
    c.socket_tm_out_const = 5;
    set_text(c.prompt, ">");
    c.prompt_mes_show = 1;
    c.fast_load_en = 0;
    c.dma_disable = 0;
    c.dma_dinc = 0;
    c.dma_delay_count = 0xF;
    c.init_times = 0;
    c.prompt_mode = 0;
    c.word_write = 0;
    c.write_align_4 = 0;
    c.byte_hw_read = 0;

    // console, scripts and connection
    c.ide_test_mode = 0;
    c.power_off_check = 0;
    c.exec_unfinished = 0;
    c.ret_int_or_trap = 0;
    c.file_io_sup = 1;
    c.file_io_base_addr = 0x80000090;
    c.para_deep = 0;
    c.param = nullptr;
    c.in_script_file = 0;
    c.counter_script = 0;
    c.file_current_debug = nullptr;
    c.file_load_entry = 0x80000000;
    c.regs_prid_send = 1;
    c.cp3_reg_exist = 1;
    c.fpu_reg_exist = 0;
    c.softbp_dis = 0;
    c.all_dma = 0;
    c.access_mode = 0;
    c.max_packet_size = 0xFFF;
    c.fast_script_enable = 0;
    c.interactive = 1;
    c.config_num = 1;
    c.fpga_ver = 20;
    c.tap_num = 1;
    c.tap_total_num = 1;
    c.debug_num = 0;
    c.reset_connect = 0;
    c.r8051_codeMemoryWritable = 1;
    c.r8051_clkperen = 0x40;
    c.r8051_verificationdownload = 1;
    c.quit_dead_without_input = 0;
    c.if_type = 1;
    c.imem_rd_wr = 0;
    c.imem_rd_wr_fast = 1;
    c.reconnect_init = 1;

    // Ethernet link
    c.probe_port = 51810;

    // probe configuration-memory update
    c.auto_update = 0;
    set_text(c.firmware_name, "ZOR_Vivod20.xsvf");
    set_text(c.firmware_rd_name, "ZOR_Vivod20.rbb");
    set_text(c.firmware_msk_name, "ZOR_Vivod20.msk");
    set_text(c.firmware_chk_name, "ZOR_Vivod20.chk");
    c.auto_update_mode = 0;

    // TAP attach options
    c.icepickflow = 0;
    c.password_en = 0;
    c.password_quit = 0;
    c.set_ir_len = 0;
    c.set_dr_len = 64;
    c.p_cmd_en = 0;
    c.VKIT_DEBUG = 1;
    c.tap_enabled = 0;

    // PC and data sampling
    c.pc_sample_en = 0;
    c.pcsample_count = 0;
    set_text(c.pcsample_file_name, "");
    c.file_pcsample_hdl = nullptr;
    c.data_sample_en = 0;
    c.pcsample_start = 0;
    c.fast_debug_en = 0;
    c.trst_delay_time = 0;
    c.cpu_detected = 0;

    // download collection and memory packet size
    c.dbg_load_mem.collect_flag = 0;
    // Freed and then nulled, so a second pass finds a null pointer, on which free does nothing.
    // The buffer has to come from malloc or its relatives. The three other buffers freed below
    // follow the same rule.
    std::free(c.dbg_load_mem.data_buf);
    c.dbg_load_mem.data_buf = nullptr;
    c.dbg_xm_max_size = 0xFFC0;
    c.fast_data_bg = 0;

    // MIPS MT thread contexts
    c.current_tc_num = 0;
    c.current_vpe_num = 0;
    c.base_tc_tap = 1;
    c.tc_num_ori = 0;
    c.tc_num_g = 0;
    c.tc_num_g_bufed = 0;
    c.tc_num = 1;
    c.vpe_num = 2;
    fill(c.vpe_status, 0);
    fill(c.vpe_debug, 0);
    c.vpe_reg_bufed = 0;
    c.tc_status = 0;
    c.vpe1_trig = 0;
    fill(c.mips_tc_offline_status, false);
    c.multi_thread_debug_mode = 1;

    // GDB connection and images
    std::free(c.last_packet_buf);
    c.last_packet_buf = nullptr;
    // The length goes to 0 together with the buffer, so it never describes memory that is gone.
    c.last_packet_len = 0;
    c.elf_ph.p_vaddr = 0xFFFFFFFF;
    c.elf_ph.p_paddr = 0xFFFFFFFF;

    // memory access, reset and trace switches
    c.dma_control = false;
    c.bus_tracer_exec_conf = true;
    c.l2mem_en = false;
    c.l2mem_base = 0;
    fill(c.arm_ignore_scan_en, false);
    c.sep_packet = false;
    // Position, sum and count are cleared along with the buffer, so no old offset is left to point
    // into freed memory. The apb_ group below is handled in the same way.
    c.sep_packet_loc = 0;
    c.sep_packet_sum = 0;
    c.sep_packet_times = 0;
    std::free(c.sep_packet_buffer);
    c.sep_packet_buffer = nullptr;
    c.sep_packet_last = 0;
    c.sep_packet_c1 = 0;
    c.apb_sep_packet = false;
    c.apb_sep_packet_loc = 0;
    c.apb_sep_packet_sum = 0;
    c.apb_sep_packet_times = 0;
    std::free(c.apb_sep_packet_buffer);
    c.apb_sep_packet_buffer = nullptr;
    c.apb_sep_packet_last = 0;
    c.apb_sep_packet_c1 = 0;
    c.detach_run = false;
    c.trig_when_connect = false;
    c.tlb_mapped_address_protect = true;
    c.rst_board = false;
    c.rst_input_mask = false;
    c.rst_polling_check = false;
    c.rst_jtag_en = true;
    c.hb_num = 0;
    c.reset_trig_imm = false;
    c.jtag_la_test_after_trig = false;
    c.delay_after_reset = 0;
    c.ir_scan_always_on = false;
    c.pdtrace_ctlb = 0;
    c.pd_size = 0x3E00000;
    c.test_probe_mem_rw = 0;

    // ARM debug port, access ports and TAP lengths
    c.arm_dap_port = 9;
    c.arm_dap_core = 0;
    c.tap_dr_len = 32;
    // The order matters: the whole array is cleared first, then entry 0 is set. Entries hold the
    // IR length less one, so 4 describes a 5-bit IR, matching the single TAP set in tap_total_num.
    fill(c.tap_ir_len, 0);
    c.tap_ir_len[0] = 4;
    c.arm_dap_dpacc_stu = 0xFF;
    c.arm_dap_apacc_stu = 0xFF;
    c.arm_dp_ctrl = 0;
    c.arm_dp_apsel = 0;
    c.arm_ap_cur_reg_num = 0;
    c.arm_ap_cur_num = 0;
    c.arm_ap_ignor_en = 0;
    c.arm_ap_ign_num = 0xFFFF;
    c.arm_ap_ign_num1 = 0xFFFF;
    c.arm_ap_ign_num2 = 0xFFFF;
    c.arm_ap_ign_num3 = 0xFFFF;
    c.arm_swjdp_memoryap = 0;
    c.arm_swd_wait_cnt = 1;
    c.arm_ap_dbgbase = 0;
    c.arm_core_state = 0;
    c.arm_ap_wp_pc = 0;
    c.arm_has_tiny_pages = 1;
    c.arm_dbg_reg_didr = 0;
    c.arm_dbg_reg_devid = 0;
    c.arm_dbg_reg_dsar = 0;
    c.arm_dbg_reg_dscr = 0x3070002;
    c.arm_dbg_reg_wfar = 0;
    c.arm_dbg_reg_drcr = 0;
    c.arm_dbg_reg_prcr = 0;
    c.arm_dbg_reg_prsr = 0;
    c.arm_dbg_reg_pcsr = 0;
    c.arm_dbg_reg_cidsr = 0;
    c.arm_v2p_check = 1;
    c.arm_dcache_op_over = 0;
    c.arm_mmu_enabled = 0;
    c.arm_mmu_dcache_en = 0;
    c.arm_mmu_icache_en = 0;
    c.arm_core_id = 0;
    c.arm_cluster_id = 0;
    // Only the flags are reset. Values stored earlier stay in the array and mean nothing until
    // valid is set again. The bound 26 is written out, so it has to follow the size of
    // arm_dbg_reg.
    for (int i = 0; i < 26; i++) {
        c.arm_dbg_reg[i].dirty = false;
        c.arm_dbg_reg[i].valid = false;
    }
    c.arm_dbg_state = TARGET_UNKNOWN;
    c.arm_core_mode = ARM_MODE_SVC;
    c.arm_target_cur = DBG_REASON_DBGRQ;
    c.arm_wfar_buf = 0;
    set_text(c.core_type, "Undefined Core");
    c.arm_ahb_enable = 0;
    c.arm_ahb_romtable_scan = 0;
    c.arm_ahb_exist = 0;
    c.arm_ahb_ap_num = 0xFFFFFFFF;

    // errors, commands, performance-monitor trace
    c.error_no_exit = 0;
    c.mt_error_ret = 0;
    c.cmd_fail_stop = 0;
    c.arm_mmu_get_enable = 1;
    c.pm_clear_fifo = 0;
    c.pm_enable = 0;
    c.pmtrace_number = 0;
    fill(c.pmtrace_mem_add, 0u);
    fill(c.pmtrace_mem_val, 0u);

    // M-profile, ARMv8-M security and caches
    c.dcb_dhcsr = 0;
    c.nvic_dfsr = 0;
    c.cm3_fpb_enable = 1;
    c.arm_swd_en = 0;
    c.arm_cm_dcache_op = 0;
    c.arm_overrun_det = 0;
    c.arm_swd_target_sel = 0xFFFFFFFF;
    c.acc_arm_ap_num = 0;
    c.cm_fpb_version = 0;
    config[0].arm_dcache_op_en = 0;  // every slot's pass clears slot 0's copy
    c.arm_block_size = 0x400;

    // RISC-V
    c.riscv_abit_len = 8;
    c.is_riscv = 0;
    c.riscv_progbuf_size = 0;
    c.riscv_datareg_cnt = 0;
    c.riscv_dcsr = 0;
    c.riscv_dmstatus = 0;
    c.impebreak = 0;
    c.progbuf_mem_acc = 0;

    // M-profile vector catch and options, ARM feature switches
    c.cm_corereset = 1;
    c.cm_exp_sferr_en = 0;
    c.cm_exp_harderr_en = 1;
    c.cm_exp_interr_en = 0;
    c.cm_exp_buserr_en = 0;
    c.cm_exp_staterr_en = 0;
    c.cm_exp_chkerr_en = 0;
    c.cm_exp_nocperr_en = 0;
    c.cm_exp_mmerr_en = 0;
    c.cm_halfword_write = 0;
    c.not_trigger = 0;
    c.wakeup_auto = 1;
    c.wakeup_halt = 1;
    c.arm_arch_version = 0;
    c.arm_vfp_on = 0;
    c.arm_neon_on = 0;
    c.arm_iar_debug_en = 0;

    // family flags, JTAG access port and ARMv8
    c.is_mips = 1;
    c.is_8051 = 0;
    c.normal_memory_mode = 0;
    c.is_arm_jtag_ap = 0;
    c.arm_jtag_ap_acc_tap_num = 0;
    c.arm_jtag_ap_port_num = 0;
    c.virtual_jtag_en = 0;
    c.arm_large_add = 0;
    c.is_armv8_arch = 0;
    fill(c.is_armv8_aarch64, static_cast<BOOL>(0));
    c.armv8_el_value = 0;
    c.arm_pm_cnt_reg_enable = 1;
    c.idau_base_address = 0x5000C100;
    c.idau_enable = 0;
    c.arm_secure_debug_en = 0;
    c.arm_ahb_secure_externsion = 1;
    c.arm_secure_access = 0;
    c.is_main_externsion = 0;

    // transactors, logging and the tail
    c.xtor_tcp_port = 50001;
    set_text(c.xtor_tcp_server, "localhost");
    c.xtor_dbg_baseaddr = 0x80000000;
    c.pxp_apb_wait_clk_en = 0;
    c.pxp_apb_polling_en = 1;
    c.pxp_apb_wait_clk_count = 0;
    c.ds_5_debug = 0;
    c.pracc_ctl = 0;
    c.arm_pxp_xtor_dap = 1;
    c.arm_ap_log_show = 0;
    c.arm_dap_log_show = 0;
    c.pm_log_show = 0;
    c.show_all_step = 0;
    c.tap_ir_len_set = 0;
    c.smmu_enable = 0;
    c.tck_enable = 1;
    c.rtck_en = 0;
    c.polling_count = 0;
    c.StartNoAckMode = 0;

    // The two strings exist once for the process. Without this condition, resetting slot 1, 2 or 3
    // would discard an address already set for all slots.
    if (slot == 0) {
        // Settings held by slot 0 for every slot.
        set_text(zor_ep_probe_nic_addr, "127.0.0.1:51810");
        set_text(zor_ep_gdb_bind_addr, "127.0.0.1");
    }
}
