// One register access of an ARM access port through the real probe's DAP engine (AP mode):
// DP SELECT with the AP number and the register bank, then one APACC access of A[3:2]. The
// JTAG-AP transport reaches the ports behind a JTAG access port with it.
#ifndef ZOR_EP_PROBE_ARM_AP_ACC_H
#define ZOR_EP_PROBE_ARM_AP_ACC_H

#include "zor_ep_platform.h"

#define ZOR_EP_DAP_MODE_AP 2   // register 54: the DAP engine's AP mode
#define ZOR_EP_DAP_REQUEST 56  // register 56: A[3:2] << 1, plus 1 for a read
#define ZOR_EP_AP_WRITE_POLLS 3750
#define ZOR_EP_AP_READ_POLLS 60000

// AP register `reg_num` (0..63, the register address / 4) of AP `ap_num` (0..255): rd_wr true
// writes *buf, false reads into *buf. 0 for an illegal number (nothing sent), an engine error
// and a read whose wait ran out; a write whose wait runs out is not reported.
BOOL zor_ep_probe_arm_ap_reg_acc(unsigned int ap_num, unsigned int reg_num, unsigned int* buf,
                                 bool rd_wr);

#endif
