// ARM access ports through the probe's DAP engine: the one register access of the layer (AP
// mode: DP SELECT with the AP number and the register bank, then one APACC access of A[3:2]),
// which the JTAG-AP transport also reaches the ports behind a JTAG access port with, and the
// MEM-AP CSW set-up, access-size probe and secure check; the AP scan with the list of the
// cores it finds, and the attaches of M-profile and A/R-profile cores.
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
    ZOR_EP_ARM_AP_TAR_HI = 2,
    ZOR_EP_ARM_AP_DRW = 3,
    ZOR_EP_ARM_AP_BASE_HI = 60,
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

// One core found behind an access port: a node of the list headed by arm_ap_reg_header.
typedef struct _arm_ap_reg {
    unsigned int ap_num;
    unsigned int csw, tar, drw;
    unsigned int bd[4];
    unsigned int cfg, dbgbase, dbgbase_hi, ctibase, ctibase_hi, idr;
    unsigned int cid[4];
    unsigned int mem_type;
    unsigned int perph_id[8];
    int count;  // nodes in the list, kept in the head
    unsigned int cpuid, didr, ctypr, ttypr, mpidr, prsr;
    unsigned int acc_tap_num;
    int core_type, cluster_id, core_id;
    int brp_num, brp_num_context, brp_num_available;
    int* brp_list;
    int nbp, nwp;
    struct _arm_ap_reg* last;
    struct _arm_ap_reg* next;
} _arm_ap_reg;

// The cores the running AP scan found (null when none).
extern _arm_ap_reg* arm_ap_reg_header;

// Appends a new zeroed node and returns it; on allocation failure "malloc failed!" and the end
// of the program (null with ERROR_NO_EXIT).
_arm_ap_reg* zor_ep_probe_arm_ap_link_create(_arm_ap_reg** header);
// Appends var (0 when it is null) and counts it in the head.
BOOL zor_ep_probe_arm_ap_link_add(_arm_ap_reg** header, _arm_ap_reg* var);
// The first node of AP ap_num, or null.
_arm_ap_reg* zor_ep_probe_arm_ap_link_lookup(_arm_ap_reg* header, unsigned int ap_num);
// Unlinks and frees *del_nod, nulls it and returns the node before it (null for the head).
_arm_ap_reg* zor_ep_probe_arm_ap_link_del(_arm_ap_reg** header, _arm_ap_reg** del_nod);
// Deletes every node of the list.
void zor_ep_probe_arm_ap_link_free(_arm_ap_reg** header);
BOOL zor_ep_probe_arm_ap_rsrc_scan(_arm_ap_reg* ap);

// The AP scan of the current slot: enumeration by IDR, classification, the ROM-table walk of
// the first MEM-AP with a debug entry, the report of every core found and the pick of the
// slots' cores.
BOOL zor_ep_probe_arm_ap_scan(void);
// Attach of an M-profile core on TAP tap_num (from 1): identification, DAP check (JTAG-DP),
// power-up, AP scan, the slot's AP and its BASE.
BOOL zor_ep_probe_arm_ap_m3_init(int tap_num);
// Attach of an A/R-profile core: identification, DAP check, read-all, power-up and the AP
// scan, whose result it returns.
BOOL zor_ep_probe_arm_ap_a9_init(int tap_num);

// Self-tests of a halted A/R-profile core that nothing in the driver calls.
BOOL zor_ep_probe_arm_a9_mem_test(void);
BOOL zor_ep_probe_arm_a9_reg_test(void);

// Part numbers of the slots' `cpu_type`.
bool zor_ep_probe_arm_is_m_profile(unsigned int cpu_type);
bool zor_ep_probe_arm_is_ar_profile(unsigned int cpu_type);

#endif
