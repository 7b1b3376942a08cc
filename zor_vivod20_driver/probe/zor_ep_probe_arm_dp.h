// ARM debug port (ADIv5) through the probe's DAP engine: JTAG-DP access by instruction code, DP
// and AP registers by index in the engine's DP-register mode (JTAG-DP or SW-DP), the sticky-error
// clear, the debug power-up, the read-all, ACK polling, the debug reset, the check of a newly
// selected TAP and the discovery of the chain's IR lengths. Everything works on the slot that
// `acc_num` names and reaches the probe only through the link operations.
#ifndef ZOR_EP_PROBE_ARM_DP_H
#define ZOR_EP_PROBE_ARM_DP_H

#include "zor_ep_arm_jtag_ctl.h"
#include "zor_ep_platform.h"

// JTAG-DP instruction codes.
enum : unsigned int {
    ZOR_EP_ARM_IR_ABORT = 8,
    ZOR_EP_ARM_IR_DPACC = 10,
    ZOR_EP_ARM_IR_APACC = 11,
    ZOR_EP_ARM_IR_IDCODE = 14,
    ZOR_EP_ARM_IR_BYPASS = 15,
};
// DP registers by A[3:2].
enum : unsigned int {
    ZOR_EP_ARM_DP_DPIDR = 0,  // ABORT on a write
    ZOR_EP_ARM_DP_CTRL = 1,
    ZOR_EP_ARM_DP_SELECT = 2,
    ZOR_EP_ARM_DP_RDBUFF = 3,
};
#define ZOR_EP_DAP_MODE_DP 1  // register 54: the DP-register mode
#define ZOR_EP_ARM_ACK_OK 2u  // OK (or FAULT) in the JTAG-DP encoding
#define ZOR_EP_ARM_ACK_WAIT 1u
#define ZOR_EP_ARM_DP_STICKY 0xB2u  // STICKYORUN, STICKYCMP, STICKYERR, WDATAERR
#define ZOR_EP_ARM_DP_PWRUP 0x50000000u
#define ZOR_EP_ARM_DP_DBGRST 0x04000000u
#define ZOR_EP_ARM_DP_WRITE_POLLS 3750
#define ZOR_EP_ARM_DP_READ_POLLS 60000

// The DR length used with an instruction code: 35, 32 or 1.
unsigned int zor_ep_probe_arm_ir_dr_len(unsigned int ir);

// One JTAG-DP write scan under instruction `reg_num` (buf: bits 31..0, bits 34..32). Always 1.
BOOL zor_ep_probe_arm_dap_set_reg(int reg_num, unsigned int* buf);
// JTAG-DP read by instruction code: DPACC and APACC read the register buf[0] names, other codes
// run a raw read scan; buf[0] = the data, *buf1 = the ACK. Always 1.
BOOL zor_ep_probe_arm_dap_get_reg(int reg_num, unsigned int* buf, unsigned int* buf1);

// One transaction in DP-register mode on DP (resp. AP) register `reg_num`: wr 1 writes *buf,
// 0 reads into *buf; *ack_buf = the ACK. 0 for an index of 4 or more on a JTAG-DP (nothing
// sent), an engine error and a read whose wait ran out.
BOOL zor_ep_probe_arm_dp_regs_acc(unsigned int reg_num, BOOL wr, unsigned int* buf,
                                  unsigned int* ack_buf, BOOL wr_rd_back);
BOOL zor_ep_probe_arm_ap_regs_acc(unsigned int reg_num, BOOL wr, unsigned int* buf,
                                  unsigned int* ack_buf, BOOL wr_rd_back);
BOOL zor_ep_probe_arm_dp_set_reg(unsigned int reg_num, unsigned int* buf);
BOOL zor_ep_probe_arm_dp_get_reg(int reg_num, unsigned int* buf, unsigned int* ack_buf);
BOOL zor_ep_probe_arm_ap_set_reg(unsigned int reg_num, unsigned int* buf);
BOOL zor_ep_probe_arm_ap_get_reg(int reg_num, unsigned int* buf, unsigned int* ack_buf);
// A raw scan in DP-register mode.
BOOL zor_ep_probe_arm_dp_reg_acc(str_ejtag_init* ej_acc, int updata_dr_len);

// Clears the sticky errors when CTRL/STAT shows one (SW-DP: ABORT 1, then 0x1E; JTAG-DP:
// CTRL/STAT written with the bits set). Always 1.
BOOL zor_ep_probe_arm_dp_clr_err(void);
// Debug and system power-up, then a debug-reset pulse. Always 1.
BOOL zor_ep_probe_arm_dp_init(void);
// Reads DP registers 0..3, keeping CTRL/STAT and SELECT in the slot. Always 1.
BOOL zor_ep_probe_arm_dp_get_reg_all(int reg_num, unsigned int* buf);
// Up to 20 reads of RDBUFF until the ACK is OK.
BOOL zor_ep_probe_arm_dp_ack_polling(void);
// Debug-reset request and release through CTRL/STAT. Always 1.
BOOL zor_ep_probe_arm_dp_dbg_rst(void);
// 0 for an ACK other than OK or WAIT, and for the tenth try.
BOOL zor_ep_probe_arm_dp_ack_err(int ack, int i);
// Selects TAP tap_acc_num of tap_total_num and reads its JTAG-DP registers once. Always 1.
BOOL zor_ep_probe_arm_dap_chk(int tap_total_num, int tap_acc_num);

// Splits the capture of the fallback IR scan (bit 0 first): a set bit starts a TAP whose length
// is 1 plus the clear bits after it; five set bits in a row end it. At most 64 bits and `max`
// TAPs; *rest = what remained of the capture. Returns the TAP count.
int zor_ep_probe_arm_ir_split(unsigned long long capture, int* lens, int max,
                              unsigned long long* rest);
// The fallback split's report: the TAPs of `capture`, their lengths (less one) into tap_ir_len
// (16 entries) and the TAP_IR_LEN to configure. Returns the TAP count.
int zor_ep_probe_arm_ir_fallback_report(unsigned long long capture, int* tap_ir_len);
// The chain's total IR length by a marker shifted through the instruction path (twice), split
// into TAPs; 1 only when both passes agree. Without a returning marker the capture pattern is
// split and the TAP_IR_LEN to configure is suggested (result 0).
BOOL zor_ep_probe_arm_tap_ir_discover(int* tap_total_num, int* tap_ir_len);
// Two raw instruction scans over sixteen TAPs. Always 1.
BOOL zor_ep_probe_tap_ir_len_discovery(void);

#endif
