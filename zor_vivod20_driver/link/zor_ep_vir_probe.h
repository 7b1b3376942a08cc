// The virtual probe: an in-process model of the probe FPGA for a slot whose MIPS core sits
// behind an ARM JTAG access port. It holds the probe's byte registers (one process-wide
// register file `tap_reg`), eight banks of probe memory (`probe_mem_buf`, bank n for register
// file n, written through register 63) and the command engines the FPGA would run: the MIPS
// EJTAG and PrAcc engine (zor_ep_vir_mips.cpp) and the ARM DAP engine (zor_ep_vir_arm.cpp).
// Their scans go out through the software TAP controller (zor_ep_vir_tap.h) and the real
// probe's JTAG-AP.
//
// The host-link dispatcher routes a slot's operations here when its interface type is 1 and
// `virtual_jtag_en` is set (zor_ep_vir_link_ops). Registers are read by the MIPS map unless the
// slot's interface type is 4, which selects the ARM map.
#ifndef ZOR_EP_VIR_PROBE_H
#define ZOR_EP_VIR_PROBE_H

#include <cstdint>

#include "zor_ep_pc_driver.h"

// The register file, fields in the probe's order.
typedef struct arm_probe_regs {
    uint8_t spp_stu, dma_ctl_reg, pracc_ctl, pracc_stu, core_stu, ejtag26_ctl_reg;
    uint8_t tap_num_reg[4];
    uint8_t rst_reg, temp0, bus_ctl_buf, spp_cmd_ctl, spp_cmd_ctl2;
    uint32_t spp_ejtag_wbuf;
    uint8_t jtag_dr_len_set, jtag_ir0_len_set, jtag_ir1_len_set, jtag_ir2_len_set;
    uint8_t spp_cmd_ctl3, pcsample_ctl_reg, temp1, temp2, temp3, temp4, jtag_ctl1_reg;
    uint32_t spp_ejtag_rbuf;
    uint8_t spp_cmd_stu, tck_divide_reg, pcsample_stu_i;
    uint32_t spp_ejtag_wr_rd_ext_buf, arm_jtag_dp_apsel, arm_jtag_ap_trn_addr, load_dump_size;
    uint8_t arm_jtag_dap_ctl1, arm_jtag_dap_ctl2, spp_cmd_ctl4, spp_ejtag_mode;
    uint32_t arm_jtag_ap_dbg_addr2, arm_jtag_dp_apsel2, load_dump_off;
    uint16_t pcsample_count_i, dma_num;
    uint8_t reg_file_num;
    uint8_t jtag_ir3_len_set, jtag_ir4_len_set, jtag_ir5_len_set, jtag_ir6_len_set,
        jtag_ir7_len_set, jtag_ir8_len_set, jtag_ir9_len_set, jtag_ir10_len_set, jtag_ir11_len_set,
        jtag_ir12_len_set, jtag_ir13_len_set, jtag_ir14_len_set, jtag_ir15_len_set;
    uint32_t dma_count, dma_des_addr, dma_src_addr;
    uint8_t dma_stu;
    uint8_t dma_ctl_reg2[4];
    uint32_t pcsample_count;
    uint8_t swj_en;
} arm_probe_regs;

#define ZOR_EP_VIR_BANKS 8
#define ZOR_EP_VIR_BANK_WORDS 32768  // probe addresses 0xFF200000..0xFF21FFFF
#define ZOR_EP_VIR_FPGA_VER_MIPS 27
#define ZOR_EP_VIR_FPGA_VER_ARM 34
#define ZOR_EP_VIR_BURST_MAX 65534      // bytes of one op-20/26 frame's data
#define ZOR_EP_VIR_SEL2_MAX_WORDS 1022  // the section of a select-2 goes in one 4096-byte frame

extern arm_probe_regs tap_reg;
// The banks, host byte order; provided (zeroed) by zor_ep_vir_mips_init or the first access.
extern uint32_t (*probe_mem_buf)[ZOR_EP_VIR_BANK_WORDS];
// The register-file number mirror of `tap_reg.reg_file_num`.
extern int reg_file_num;
// Engine state shared by the model's engines.
extern int spp_cmd_ctl0_buf, dma_ctl_reg0_buf, pcsample_ctl_reg0_buf;
extern int spp_cmd_en, dma_en, dma_ok, pcsample_en, polling_buf;

// The IR-length register of TAP i (0..15) in the register file (IR length less one).
uint8_t& zor_ep_vir_ir_len(int tap);
// The word of the current bank that holds probe address addr, or null when the address lies
// outside the bank or the register file has no bank.
uint32_t* zor_ep_vir_word(uint32_t addr);
// The current register file's `tap_num_reg` entry (files 4 to 7 share entry 0's chain).
uint8_t& zor_ep_vir_tap_num_reg(void);
uint8_t& zor_ep_vir_dma_ctl_reg2(void);

// Runs one frame of the probe command set on the model; a read's result is written back into
// the frame from byte 0. 1.
BOOL zor_ep_vir_arm_frame_op(uint8_t* frame, uint32_t length, uint8_t op);

// The model's operations as the dispatcher offers them.
BOOL zor_ep_vir_mips_init(void);
BOOL zor_ep_vir_arm_init(void);
BOOL zor_ep_vir_arm_mem_init(void);
BOOL zor_ep_vir_arm_mem_test(void);
unsigned char zor_ep_vir_arm_rd_reg(unsigned int reg);
BOOL zor_ep_vir_arm_wr_reg(unsigned int reg, unsigned int value);
BOOL zor_ep_vir_arm_reg_burst_read(unsigned int first, unsigned char* buf, unsigned int n);
BOOL zor_ep_vir_arm_reg_burst_write(unsigned int first, const unsigned char* buf, unsigned int n);
BOOL zor_ep_vir_arm_wr_mem(spp_sec_tp* sec);
BOOL zor_ep_vir_arm_combinationwrite(uint8_t op, spp_sec_tp* sec);
BOOL zor_ep_vir_arm_combinationread(uint8_t op, spp_sec_tp* sec);
BOOL zor_ep_vir_arm_wr_addr_inc(spp_sec_tp* sec);
BOOL zor_ep_vir_arm_combinationwrite2(uint8_t op, unsigned int a1, unsigned int d1, unsigned int a2,
                                      unsigned int d2);
BOOL zor_ep_vir_arm_combinationwriteall(zor_ep_pc_dr_tp* list);
// Reads each item of the list back into its data entry.
BOOL zor_ep_vir_arm_combinationReadall(zor_ep_pc_dr_tp* list);
unsigned char zor_ep_vir_arm_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* list,
                                               unsigned int reg);
BOOL zor_ep_vir_arm_combinationwriteAll2(spp_sec_tp* sec, zor_ep_pc_dr_tp* list, unsigned int first,
                                         unsigned int n, unsigned char* buf);
BOOL zor_ep_vir_arm_wr_link_data(spp_sec_tp* sec, unsigned int a, unsigned int d);
BOOL zor_ep_vir_arm_rst_board(void);

extern const zor_ep_link_ops zor_ep_vir_link_ops;

// ---- engines ----------------------------------------------------------------------------------
// The MIPS engine: its polling command (run after every register write under the MIPS map and
// by the MIPS memory read) and one engine run.
BOOL zor_ep_vir_polling_cmd_mips(void);
BOOL zor_ep_tap_mips_ctl_spp2ejtag(arm_probe_regs* probe_regs);
// The ARM engine.
BOOL zor_ep_vir_polling_cmd(void);
BOOL zor_ep_tap_arm_ctl_spp2ejtag(arm_probe_regs* probe_regs);
// Register maps: the value read, and a write (which does not run the engines).
uint8_t zor_ep_vir_mips_reg_read(unsigned int reg);
void zor_ep_vir_mips_reg_write(unsigned int reg, uint8_t value);
uint8_t zor_ep_vir_arm_reg_read(unsigned int reg);
void zor_ep_vir_arm_reg_write(unsigned int reg, uint8_t value);

#endif
