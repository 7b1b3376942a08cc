// ARM access ports through the probe's DAP engine: the one register access of the layer (AP
// mode: DP SELECT with the AP number and the register bank, then one APACC access of A[3:2]),
// which the JTAG-AP transport also reaches the ports behind a JTAG access port with, and the
// MEM-AP CSW set-up, access-size probe and secure check.
#ifndef ZOR_EP_PROBE_ARM_AP_H
#define ZOR_EP_PROBE_ARM_AP_H

#include "zor_ep_platform.h"

#define ZOR_EP_DAP_MODE_AP 2   // register 54: the DAP engine's AP mode
#define ZOR_EP_DAP_REQUEST 56  // register 56: A[3:2] << 1, plus 1 for a read
#define ZOR_EP_AP_WRITE_POLLS 3750
#define ZOR_EP_AP_READ_POLLS 60000

// AP registers by number (the register address / 4).
enum : unsigned int {
    ZOR_EP_ARM_AP_CSW = 0,
    ZOR_EP_ARM_AP_TAR = 1,
    ZOR_EP_ARM_AP_DRW = 3,
    ZOR_EP_ARM_AP_CFG = 61,
    ZOR_EP_ARM_AP_BASE = 62,
    ZOR_EP_ARM_AP_IDR = 63,
};

// AP register `reg_num` (0..63, the register address / 4) of AP `ap_num` (0..255): rd_wr true
// writes *buf, false reads into *buf. 0 for an illegal number (nothing sent), an engine error
// (the engine is stopped all the same) and a read whose wait ran out; a write whose wait runs
// out is not reported.
BOOL zor_ep_probe_arm_ap_reg_acc(unsigned int ap_num, unsigned int reg_num, unsigned int* buf,
                                 bool rd_wr);

// CSW = 0xA2000052 (single address increment) when addrinc_en, else 0xA2000042: word size,
// no increment. The access's result.
BOOL zor_ep_probe_arm_ap_init(int ap_num, unsigned char addrinc_en);
// CSW with the size code `access_mode` (0..5: 8 to 256 bits), read back: prints whether the
// MEM-AP supports the size. The read's result.
BOOL zor_ep_probe_arm_ap_access_check(int ap_num, unsigned int access_mode);
// Reads CSW and, for every slot that debugs through this AP, records secure-access support
// (CSW bit 23). 0 when the read fails.
BOOL zor_ep_probe_arm_ap_secure_check(int ap_num);

#endif
