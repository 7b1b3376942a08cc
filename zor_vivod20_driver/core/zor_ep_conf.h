// The slot record. One record describes one slot: its settings, what the driver learned from
// the probe and the TAP chain, the cached debug state of every core family, the GDB session,
// the console and script state, log handles and the host-link endpoints.
//
// The record is trivially copyable: whole records are copied between the banks `config`,
// `config_temp` and `arm_jtag_ap_conf`. Pointers in it are non-owning views; the areas that
// allocate a buffer free it.
#ifndef ZOR_EP_CONF_H
#define ZOR_EP_CONF_H

#include "zor_ep_elf_types.h"
#include "zor_ep_types.h"

typedef struct zor_ep_conf {
    // ---- general settings and switches
    unsigned int port;
    unsigned int flash_base;
    BOOL conn_usb;
    BOOL flash_ers;
    BOOL flash_chip_ers;
    BOOL flash_dr;
    BOOL flash_little;
    char flash_file_name[ZOR_EP_NAME_MAX];
    BOOL dma_sup;
    BOOL dma_triple;
    BOOL gdb_mes_show;
    BOOL dbg_mes_show;
    BOOL inter_dbg_msg_show;
    BOOL dejagnu_test;
    BOOL wr_dbg2file;
    BOOL test_spp_speed;
    BOOL test_probe_mem;
    BOOL test_dma;
    BOOL test_tap;
    BOOL test_mem;
    BOOL test_forever;
    BOOL dmem_en;
    BOOL dmem1_en;
    BOOL imem_en;
    BOOL imem1_en;
    BOOL sb_imem_fill_en;
    BOOL rst_target;
    BOOL rst_cpu;
    BOOL rst_perph;
    BOOL rst_tar_dead;
    BOOL rst_halt_arm_en;
    exception_status_dbg excp_set_depc;
    unsigned int spp_base_addr;

    // ---- memory windows, TAP number, byte order, breakpoint lists
    unsigned int dmem_base, dmem_top;
    unsigned int dmem_base1, dmem_top1;
    unsigned int imem_base, imem_top;
    unsigned int imem_base1, imem_top1;
    unsigned int acc_tap_num;
    FILE* log_file_hdl;
    BOOL ejtag_endian;
    BOOL endian_detect;
    BOOL endian_should_detect;
    unsigned int cpu_type;
    int softbp_num;
    ZOR_ADDR_LINK* mc_header;
    ZOR_BP_LINK* softbp_header;
    ZOR_BP_LINK* disable_bp_header;
    int disable_bp_num;

    // ---- MIPS debug state
    unsigned int dreg;
    unsigned int c0_sr, c0_cause, c0_epc, c0_bad, c0_config, c0_ebase, c0_intctl, c0_config3;
    unsigned int dvcp0_ecause, dvcp0_intvec, dvcp0_estatus;
    unsigned int depc_buf;
    unsigned int depc_buf2;
    unsigned int dsu_dcr;
    unsigned int dsu_ibs, dsu_dbs;
    unsigned int dsu_pbs;
    unsigned int cpu_addr_bp_chs;
    unsigned int data_addr_bp_chs;
    unsigned int instr_addr_bp_chs;
    unsigned int dsu_pb_va[15], dsu_pba[15], dsu_pbc[15], dsu_pbm[15];
    unsigned int dsu_db_va[15], dsu_dba_hi[15], dsu_dba[15], dsu_dbc[15], dsu_dbm[15], dsu_dbv[15];
    bool dsu_dbv_con[15];
    bool dsu_dba_mask[15];
    unsigned int dsu_ib_va[15], dsu_iba_hi[15], dsu_iba[15], dsu_iba_type[15], dsu_ibc[15],
        dsu_ibm[15];
    unsigned int dsu_asid_ib[15], dsu_asid_db[15];
    bool dsu_dbs_asid_sup, dsu_ibs_asid_sup;

    // ---- flash, probe identity, start-up memory writer and reader
    unsigned int flash_sec_off[48];
    BOOL flash_wr_over, flash_ers_over;
    unsigned int jtag_vio_reg;
    BOOL is_load_xml;
    int flash_type;
    unsigned int flash_ctl_base;
    unsigned int flash_spi_divisor;
    unsigned int implement_reg[2];
    unsigned int idcode_reg[2];
    int ejtag_ver;
    BOOL mem_read2file;
    unsigned int mem_read_start_addr, mem_read_end_addr;
    char mem_file_name[ZOR_EP_NAME_MAX];
    BOOL mem_writer;
    unsigned int mem_wr_start_addr, mem_wr_end_addr;
    char mem_wr_file_name[ZOR_EP_NAME_MAX];
    unsigned int mem_wr_fill_value;
    bool mem_wr_fill_value_defined;
    BOOL exec_file;
    char exec_file_name[ZOR_EP_NAME_MAX];
    BOOL run;
    BOOL rst_cpu2debug;
    int tck_freq;
    int socket_tm_out_const;
    char prompt[ZOR_EP_NAME_MAX];
    BOOL prompt_mes_show;
    BOOL fast_load_en;
    BOOL dma_disable;
    BOOL dma_dinc;
    unsigned int dma_delay_count;
    unsigned int cache_cfg_reg;
    unsigned int icache_addr;
    int icache_line_size;
    unsigned int dcache_addr;
    int dcache_line_size;
    int init_times;
    BOOL prompt_mode;
    BOOL word_write;
    BOOL write_align_4;
    BOOL byte_hw_read;

    // ---- console, scripts and connection
    FILE* file_hdl_log;
    char bus_cmd[ZOR_EP_NAME_MAX];
    int cmd_loc;
    BOOL ide_test_mode;
    BOOL power_off_check;
    char last_exec_script[ZOR_EP_NAME_MAX];
    unsigned int exec_loc;
    BOOL exec_unfinished;
    BOOL ret_int_or_trap;
    // A break-in that came after the stop was reported, kept for the next resume.
    BOOL break_in_queued;
    BOOL file_io_sup;
    unsigned int file_io_base_addr;
    FILE* file_io_hd;
    int para_deep;
    zor_ep_perl_var* param;
    BOOL in_script_file;
    int counter_script;
    FILE* file_current_debug;
    unsigned int file_load_entry;
    BOOL regs_prid_send;
    BOOL cp3_reg_exist;
    BOOL fpu_reg_exist;
    BOOL softbp_dis;
    BOOL all_dma;
    int access_mode;
    unsigned int max_packet_size;
    BOOL fast_script_enable;
    BOOL interactive;
    int config_num;
    unsigned int fpga_ver;
    int tap_num;
    int tap_total_num;
    int debug_num;
    BOOL reset_connect;
    BOOL r8051_codeMemoryWritable;
    unsigned int r8051_clkperen;
    BOOL r8051_verificationdownload;
    BOOL quit_dead_without_input;
    int if_type;
    BOOL imem_rd_wr;
    BOOL imem_rd_wr_fast;
    BOOL reconnect_init;

    // ---- Ethernet link endpoints
    SOCKET probeSocket;
    int probe_port;
    struct timeval probe_timeout;
    SOCKET socketid;
    fd_set probe_nic_set;
    struct sockaddr_in localaddr;
    struct sockaddr_in serveraddr;

    // ---- probe configuration-memory update
    BOOL auto_update;
    char firmware_name[ZOR_EP_NAME_MAX];
    char firmware_rd_name[ZOR_EP_NAME_MAX];
    char firmware_msk_name[ZOR_EP_NAME_MAX];
    char firmware_chk_name[ZOR_EP_NAME_MAX];
    int auto_update_mode;

    // ---- TAP attach options
    BOOL icepickflow;
    BOOL password_en;
    BOOL password_quit;
    unsigned int set_ir_len;
    unsigned int set_ir_data;
    unsigned int set_dr_len;
    unsigned int set_dr_data0, set_dr_data1;
    BOOL p_cmd_en;
    BOOL VKIT_DEBUG;
    BOOL tap_enabled;

    // ---- PC and data sampling
    BOOL pc_sample_en;
    int pcsample_count;
    char pcsample_file_name[ZOR_EP_NAME_MAX];
    FILE* file_pcsample_hdl;
    BOOL data_sample_en;
    BOOL pcsample_start;
    int pcsample_limit;  // "PCSAMPLE_LIMIT": samples of one run (below 1: the default)
    BOOL fast_debug_en;
    unsigned int trst_delay_time;
    BOOL cpu_detected;

    // ---- download collection and memory packet size
    dbg_load_mem_str dbg_load_mem;
    unsigned int dbg_xm_max_size;
    BOOL fast_data_bg;

    // ---- MIPS MT thread contexts
    int current_tc_num;
    int current_vpe_num;
    int base_tc_tap;
    int tc_num_ori;
    int tc_num_g;
    BOOL tc_num_g_bufed;
    // A stop that a request saw before the poll did, which the poll reports: 1 as the Debug
    // word tells it, 2 as an interrupt's (an interrupted File-I/O call).
    int mips_stop_kept;
    // The last stop reported was a File-I/O request that awaits its "F" reply.
    BOOL mips_fileio_call;
    int tc_num;
    int vpe_num;
    int vpe_status[2], vpe_debug[2];
    unsigned int vpe_reg_buf[10];
    BOOL vpe_reg_bufed;
    unsigned int tc_bind, tc_status, tc_restart, tc_halt, mvp_ctl, vpe_conf0;
    BOOL vpe1_trig;
    bool mips_tc_offline_status[256];
    bool mips_tc_sst_status[256];
    int multi_thread_debug_mode;

    // ---- GDB connection and images
    char* last_packet_buf;
    int last_packet_len;
    Elf32_Phdr elf_ph;
    Elf64_Phdr elf64_ph;
    unsigned int dw_value;

    // ---- memory access, reset and trace switches
    bool dma_control;
    bool bus_tracer_exec_conf;
    bool l2mem_en;
    unsigned int l2mem_base, l2mem_top;
    unsigned int arm_ignore_scan_base[4];
    bool arm_ignore_scan_en[4];
    bool sep_packet;
    int sep_packet_loc, sep_packet_sum, sep_packet_times;
    char* sep_packet_buffer;
    int sep_packet_last;
    unsigned char sep_packet_c1;
    bool apb_sep_packet;
    int apb_sep_packet_loc, apb_sep_packet_sum, apb_sep_packet_times;
    char* apb_sep_packet_buffer;
    int apb_sep_packet_last;
    unsigned char apb_sep_packet_c1;
    bool detach_run;
    bool trig_when_connect;
    bool tlb_mapped_address_protect;
    bool rst_board;
    bool rst_input_mask;
    bool rst_polling_check;
    bool rst_jtag_en;
    int hb_num;
    bool reset_trig_imm;
    bool jtag_la_test_after_trig;
    int delay_after_reset;
    bool ir_scan_always_on;
    unsigned int pdtrace_ctlb;
    int pd_size;
    BOOL test_probe_mem_rw;

    // ---- ARM debug port, access ports and TAP lengths
    unsigned char dp_version;
    int arm_dap_port, arm_dap_core;
    int tap_dr_len;
    int tap_ir_len[16];  // IR length less one of each TAP, entry 0 nearest TDO
    BOOL arm_dap_rnw;
    unsigned char arm_dap_dpacc_stu, arm_dap_apacc_stu;
    unsigned int arm_dp_ctrl;
    unsigned int arm_dp_apsel;
    unsigned char arm_ap_cur_reg_num;
    unsigned int arm_ap_cur_num;
    BOOL arm_ap_ignor_en;
    unsigned int arm_ap_ign_num, arm_ap_ign_num1, arm_ap_ign_num2, arm_ap_ign_num3;
    unsigned char arm_swjdp_memoryap;
    unsigned char arm_swd_wait_cnt;
    unsigned int arm_ap_dbgbase;
    int arm_core_state;
    unsigned int arm_ap_wp_pc;
    int arm_has_tiny_pages;
    unsigned int arm_ap_cur_csw;
    unsigned int arm_dbg_reg_didr, arm_dbg_reg_devid, arm_dbg_reg_dsar;
    unsigned int arm_dbg_reg_dscr;
    unsigned int arm_dbg_reg_wfar, arm_dbg_reg_drcr, arm_dbg_reg_prcr, arm_dbg_reg_prsr,
        arm_dbg_reg_pcsr, arm_dbg_reg_cidsr;
    unsigned int arm_dbg_reg_ttbcr, arm_dbg_reg_scr, arm_dbg_reg_hcr, arm_dbg_reg_hcr2;
    unsigned int arm_tlb_ttbcr, arm_tlb_ttbr0, arm_tlb_ttbr1;
    BOOL arm_v2p_check;
    unsigned int arm_dcache_sets[7], arm_dcache_ways[7], arm_dcache_linelen[7];
    unsigned int arm_icache_sets[7], arm_icache_ways[7], arm_icache_linelen[7];
    unsigned char arm_cache_type[7];
    unsigned char arm_cache_level;
    unsigned char arm_dcache_op_over;
    BOOL arm_mmu_enabled, arm_mmu_dcache_en, arm_mmu_icache_en;
    unsigned char arm_dcache_highest_level;
    BOOL arm_mmu_bp_en;
    int arm_core_id;
    int arm_cluster_id;
    reg arm_dbg_reg[36];
    target_state arm_dbg_state;
    arm_mode arm_core_mode;
    arm_mode arm_current_address_mode;
    target_debug_reason arm_target_cur;
    unsigned int arm_wfar_buf;
    char core_type[16];
    BOOL arm_ahb_enable;
    BOOL arm_ahb_romtable_scan;
    BOOL arm_ahb_exist;
    unsigned int arm_ahb_ap_num;

    // ---- errors, commands, performance-monitor trace and remap windows
    BOOL error_no_exit;
    BOOL mt_error_ret;
    BOOL cmd_fail_stop;
    BOOL arm_mmu_get_enable;
    BOOL pm_clear_fifo;
    BOOL pm_enable;
    unsigned int pmtrace_number;
    unsigned int pmtrace_mem_add[2], pmtrace_mem_val[2];
    BOOL remap_en;
    unsigned int pre_base_address, map_base_address, map_size;
    unsigned int pre_base_address1, map_base_address1, map_size1;

    // ---- M-profile, ARMv8-M security and caches
    unsigned int dcb_dhcsr, dcb_dscsr, dcb_dauthctrl, dcb_dauthstatus;
    unsigned int nvic_dfsr;
    BOOL cm3_fpb_enable;
    BOOL arm_swd_en;
    BOOL arm_cm_dcache_op;
    BOOL arm_overrun_det;
    unsigned int arm_swd_target_sel;
    unsigned int acc_arm_ap_num;
    unsigned char cm_fpb_version;
    BOOL arm_dcache_op_en;
    unsigned int arm_block_size;

    // ---- RISC-V
    int riscv_abit_len;
    BOOL is_riscv;
    unsigned int hart_sel_num;
    unsigned int dm_control;
    unsigned char hart_prv;
    reg hart_reg[66];
    unsigned char riscv_progbuf_size, riscv_datareg_cnt;
    unsigned int riscv_dcsr, riscv_dmstatus;
    BOOL impebreak;
    BOOL progbuf_mem_acc;

    // ---- M-profile vector catch and options, ARM feature switches
    BOOL cm_corereset;
    BOOL cm_exp_sferr_en, cm_exp_harderr_en, cm_exp_interr_en, cm_exp_buserr_en, cm_exp_staterr_en,
        cm_exp_chkerr_en, cm_exp_nocperr_en, cm_exp_mmerr_en;
    BOOL cm_halfword_write;
    BOOL not_trigger;
    BOOL wakeup_auto;
    BOOL wakeup_halt;
    unsigned char arm_arch_version;
    BOOL arm_vfp_on;
    BOOL arm_neon_on;
    BOOL arm_iar_debug_en;

    // ---- family flags, JTAG access port and ARMv8
    BOOL is_mips;
    BOOL is_8051;
    BOOL normal_memory_mode;
    BOOL is_arm_jtag_ap;
    unsigned char arm_jtag_ap_acc_tap_num;
    unsigned char arm_jtag_ap_port_num;
    BOOL virtual_jtag_en;
    unsigned int arm_ap_ctibase;
    BOOL arm_large_add, arm_large_data, arm_darsize_en;
    BOOL is_armv8_arch;
    BOOL is_armv8_aarch64[4];
    BOOL is_armv8_arrch64_org;
    unsigned int armv8_el_value;
    BOOL arm_pm_cnt_reg_enable;
    unsigned int idau_base_address;
    BOOL idau_enable;
    BOOL is_secure_mode;
    BOOL arm_secure_debug_en;
    BOOL arm_ahb_secure_externsion;
    BOOL arm_secure_access;
    BOOL is_main_externsion;
    unsigned int idau_bar[8], idau_lar[8];
    unsigned int idau_ctrl, idau_lock;
    unsigned int sau_ctrl, sau_type, sau_rnr;
    unsigned int sau_rbar[16], sau_rlar[16];
    unsigned int mpu_type, mpu_ctrl, mpu_rnr;
    unsigned int mpu_rbar[16], mpu_rlar[16];
    unsigned char mpu_attrbute[8];

    // ---- transactors, logging and the tail
    unsigned int xtor_tcp_port;
    char xtor_tcp_server[48];
    unsigned int xtor_dbg_baseaddr;
    BOOL pxp_apb_wait_clk_en;
    BOOL pxp_apb_polling_en;
    unsigned int pxp_apb_wait_clk_count;
    BOOL ds_5_debug;
    unsigned char pracc_ctl;
    BOOL arm_pxp_xtor_dap;
    BOOL arm_ap_log_show;
    BOOL arm_dap_log_show;
    BOOL pm_log_show;
    BOOL show_all_step;
    BOOL tap_ir_len_set;
    BOOL smmu_enable;
    BOOL tck_enable;
    BOOL rtck_en;
    unsigned int polling_count;
    BOOL StartNoAckMode;
} zor_ep_conf;

// Process-wide slot state.
extern zor_ep_conf config[4];            // one record per slot; entry acc_num is current
extern zor_ep_conf config_temp[4];       // save area of a slot behind an ARM JTAG-AP
extern zor_ep_conf arm_jtag_ap_conf[4];  // outer ARM view of such a slot
extern int acc_num;                      // slot that owns the probe
extern long TM_OUT_MAX;                  // poll limit of the handler's done word
extern int usb_id;                       // USB probe number ("USB_ID"); the link keeps the handle
extern int argc_buf;
extern char** argv_buf;
extern SOCKET socketid[4];  // GDB listening socket of each slot (0: none)

// Settings that the configuration file does not name and that slot 0 holds for every slot.
// The Ethernet probe's address and the address the GDB ports listen on.
extern char zor_ep_probe_nic_addr[64];  // "a.b.c.d" or "a.b.c.d:port"
extern char zor_ep_gdb_bind_addr[64];   // "127.0.0.1" by default

// The current slot's record.
inline zor_ep_conf& zor_ep_cur()
{
    return config[acc_num];
}

// Writes the defaults of every field that has one (zor_ep_conf_default) into slot `slot`'s
// record, or into `rec` when it is given: the slot's record in another bank (pass 0 of the
// configuration reader). Fields without a default keep what they hold. The GDB server's buffers
// are only let go, not released: a record may be a copy in another bank that shares them. The
// memory-control list is emptied by the caller first.
void zor_ep_conf_set_defaults(int slot);
void zor_ep_conf_set_defaults(int slot, zor_ep_conf& rec);

#endif
