// The defaults of the slot record: what pass 0 of the configuration reader writes into a
// record before it reads the keys. The fields named here have a default other than zero (or a
// named state); every other field with a default is zero, false or none (among them the GDB
// server's buffer pointers, which are let go and not released). The fields without a default
// are listed in zor_ep_global.cpp and keep what they hold.
#ifndef ZOR_EP_CONF_DEFAULT_H
#define ZOR_EP_CONF_DEFAULT_H

#include <type_traits>

#include "zor_ep_conf.h"

static_assert(std::is_trivially_copyable_v<zor_ep_conf>,
              "slot records are copied whole between the banks");

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // the unnamed fields are zero
#endif

inline constexpr zor_ep_conf zor_ep_conf_default = {
    // general settings and switches
    .port = 55555,
    .flash_base = 0xBFC00000,
    .conn_usb = 1,
    .dbg_mes_show = 1,
    .excp_set_depc = EXCEPTION_NONE,
    .spp_base_addr = 0x378,
    // memory windows, TAP number, byte order, breakpoint lists
    .acc_tap_num = 1,
    .ejtag_endian = 1,
    .cpu_type = 0xFFFFFFFF,
    // MIPS debug state
    .dreg = 0x40000000,
    .dsu_dcr = 1,
    // flash, probe identity, start-up memory writer and reader
    .jtag_vio_reg = 2,
    .flash_ctl_base = 0xBFB09000,
    .flash_spi_divisor = 0x10,
    .mem_read_start_addr = 0xBFC00000,
    .mem_read_end_addr = 0xBFC00000,
    .mem_wr_start_addr = 0x80000000,
    .mem_wr_end_addr = 0x80000000,
    .run = 1,
    .tck_freq = 1,
    .socket_tm_out_const = 5,
    .prompt = ">",
    .prompt_mes_show = 1,
    .dma_delay_count = 0xF,
    // console, scripts and connection
    .file_io_sup = 1,
    .file_io_base_addr = 0x80000090,
    .file_load_entry = 0x80000000,
    .regs_prid_send = 1,
    .cp3_reg_exist = 1,
    .max_packet_size = 0xFFF,
    .interactive = 1,
    .config_num = 1,
    .fpga_ver = 20,
    .tap_num = 1,
    .tap_total_num = 1,
    .r8051_codeMemoryWritable = 1,
    .r8051_clkperen = 0x40,
    .r8051_verificationdownload = 1,
    .if_type = 1,
    .imem_rd_wr_fast = 1,
    .reconnect_init = 1,
    // Ethernet link endpoints
    .probe_port = 51810,
    // probe configuration-memory update
    .firmware_name = "ZOR_Vivod20.xsvf",
    .firmware_rd_name = "ZOR_Vivod20.rbb",
    .firmware_msk_name = "ZOR_Vivod20.msk",
    .firmware_chk_name = "ZOR_Vivod20.chk",
    // TAP attach options
    .set_dr_len = 64,
    .VKIT_DEBUG = 1,
    .pcsample_limit = 10000,
    // download collection and memory packet size
    .dbg_xm_max_size = 0xFFC0,
    // MIPS MT thread contexts
    .base_tc_tap = 1,
    .tc_num = 1,
    .vpe_num = 2,
    .multi_thread_debug_mode = 1,
    // GDB connection and images
    .elf_ph = {.p_vaddr = 0xFFFFFFFF, .p_paddr = 0xFFFFFFFF},
    // memory access, reset and trace switches
    .bus_tracer_exec_conf = true,
    .tlb_mapped_address_protect = true,
    .rst_jtag_en = true,
    .pd_size = 0x3E00000,
    // ARM debug port, access ports and TAP lengths
    .arm_dap_port = 9,
    .tap_dr_len = 32,
    .tap_ir_len = {4},
    .arm_dap_dpacc_stu = 0xFF,
    .arm_dap_apacc_stu = 0xFF,
    .arm_ap_ign_num = 0xFFFF,
    .arm_ap_ign_num1 = 0xFFFF,
    .arm_ap_ign_num2 = 0xFFFF,
    .arm_ap_ign_num3 = 0xFFFF,
    .arm_swd_wait_cnt = 1,
    .arm_has_tiny_pages = 1,
    .arm_dbg_reg_dscr = 0x3070002,
    .arm_v2p_check = 1,
    .arm_dbg_state = TARGET_UNKNOWN,
    .arm_core_mode = ARM_MODE_SVC,
    .arm_target_cur = DBG_REASON_DBGRQ,
    .core_type = "Undefined Core",
    .arm_ahb_ap_num = 0xFFFFFFFF,
    // errors, commands, performance-monitor trace and remap windows
    .arm_mmu_get_enable = 1,
    // M-profile, ARMv8-M security and caches
    .cm3_fpb_enable = 1,
    .arm_swd_target_sel = 0xFFFFFFFF,
    .arm_block_size = 0x400,
    // RISC-V
    .riscv_abit_len = 8,
    // M-profile vector catch and options, ARM feature switches
    .cm_corereset = 1,
    .cm_exp_harderr_en = 1,
    .wakeup_auto = 1,
    .wakeup_halt = 1,
    // family flags, JTAG access port and ARMv8
    .is_mips = 1,
    .arm_pm_cnt_reg_enable = 1,
    .idau_base_address = 0x5000C100,
    .arm_ahb_secure_externsion = 1,
    // transactors, logging and the tail
    .xtor_tcp_port = 50001,
    .xtor_tcp_server = "localhost",
    .xtor_dbg_baseaddr = 0x80000000,
    .pxp_apb_polling_en = 1,
    .arm_pxp_xtor_dap = 1,
    .tck_enable = 1,
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Settings that slot 0 holds for every slot, as slot 0's pass 0 sets them.
inline constexpr char ZOR_EP_PROBE_NIC_ADDR_DEFAULT[] = "127.0.0.1:51810";
inline constexpr char ZOR_EP_GDB_BIND_ADDR_DEFAULT[] = "127.0.0.1";

#endif
