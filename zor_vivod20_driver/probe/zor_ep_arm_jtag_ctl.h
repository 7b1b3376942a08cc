// ARM TAP access through the probe's scan engine: the multi-TAP scan request of the ARM
// debug-port layer and its one-scan executor, used by the TAP attach (ICEPick routing) and the
// DFT controller.
#ifndef ZOR_EP_ARM_JTAG_CTL_H
#define ZOR_EP_ARM_JTAG_CTL_H

#include "zor_ep_platform.h"

// One scan request of the ARM debug-port layer.
typedef struct str_ejtag_init {
    unsigned char spp_cmd_ctl;
    unsigned char spp_cmd_stu;  // the engine status byte after the request
    unsigned char spp_dr_len;   // DR length for probe register 28
    unsigned char spp_ir0_len;
    unsigned char spp_ir1_len;
    unsigned char spp_ir2_len;
    unsigned char spp_ir3_len;
    unsigned char spp_ir_value[16];
    unsigned char spp_dr_value[16];
    unsigned int reg_num;  // the instruction
    unsigned int wr_buf1;  // the DR word to write; the word read back
    unsigned int wr_buf2;  // 2nd DR word on writes; after a request (stu & 0x38) >> 3
    unsigned int wr_buf3;
    unsigned int wr_buf4;
    BOOL up_or_not;
    BOOL data_ins;
    BOOL write;
    BOOL directly;
    BOOL no_idle;
    BOOL wr_rd_back;
} str_ejtag_init;

// Bounds of the status waits of zor_ep_probe_tap_arm_acc.
#define ZOR_EP_TAP_ARM_WRITE_POLLS 3750
#define ZOR_EP_TAP_ARM_READ_POLLS 60000

// One scan of the selected TAP: the instruction to register 20, the DR length to 28 when
// `updata_dr_len` is non-zero, the command byte and data, the start, in one register batch that
// also reads register 48; then the wait for the done bit. Returns 1, or 0 for an instruction of
// 256 or more (nothing sent) and after the message of a read whose wait ran out. A write whose
// wait runs out is not reported.
BOOL zor_ep_probe_tap_arm_acc(str_ejtag_init* req, int updata_dr_len);

// Stores the current slot's TAP count; nothing is scanned. Always 1.
BOOL zor_ep_probe_tap_det_arm(int* tap_num);

#endif
