// JTAG through an ARM JTAG access port: IR scans, DR scans and TAP resets of the chain on one
// of the JTAG-AP's eight ports, as byte commands written to and read from its registers (CSW,
// PORTSEL, BFIFO1-4) with the AP register access; and the port scan that finds and selects
// the slot's port. The caller has the slot's outer (ARM) record in place, so that the AP
// accesses reach the real probe.
//
// Where the remote TAP controller was left lives in three process-wide flags: after a reset
// the next scan enters from Test-Logic-Reset, after a scan without update the next scan of the
// same register continues from Pause, and a paused scan of the other register is first closed
// through Update.
#ifndef ZOR_EP_PROBE_ARM_JTAG_AP_H
#define ZOR_EP_PROBE_ARM_JTAG_AP_H

#include "zor_ep_platform.h"
#include "zor_ep_vir_tap.h"

// JTAG-AP registers by AP register index.
enum : unsigned int {
    ZOR_EP_JTAG_AP_CSW = 0,
    ZOR_EP_JTAG_AP_PORTSEL = 1,
    ZOR_EP_JTAG_AP_BFIFO1 = 4,  // BFIFOn moves n bytes
    ZOR_EP_JTAG_AP_BFIFO4 = 7,
};
// CSW bits.
enum : unsigned int {
    ZOR_EP_JTAG_AP_TRST_OUT = 0x2,
    ZOR_EP_JTAG_AP_PORTCONNECTED = 0x8,
    ZOR_EP_JTAG_AP_WFIFOCNT = 0x70000000u,
    ZOR_EP_JTAG_AP_SERACTV = 0x80000000u,
};
// Byte commands: TMS packets (bit 7 clear, bit 6 TDI, TMS bits least significant first up
// to a marker 1) and the TDI-TDO headers.
enum : unsigned int {
    ZOR_EP_JTAG_AP_RTI_TO_SHIFT_DR = 0x49,
    ZOR_EP_JTAG_AP_TLR_TO_SHIFT_DR = 0x52,
    ZOR_EP_JTAG_AP_RTI_TO_SHIFT_IR = 0x53,
    ZOR_EP_JTAG_AP_TLR_TO_SHIFT_IR = 0x66,
    ZOR_EP_JTAG_AP_PAUSE_TO_SHIFT = 0x45,  // also Exit1 through Update to Run-Test/Idle
    ZOR_EP_JTAG_AP_EXIT1_TO_PAUSE = 0x42,
    ZOR_EP_JTAG_AP_PAUSE_TO_RTI = 0x4B,
    ZOR_EP_JTAG_AP_TO_TLR = 0x7F,
    ZOR_EP_JTAG_AP_TDI_TDO = 0x8C,   // TMS high on the last bit, TDO captured
    ZOR_EP_JTAG_AP_TDI_ONLY = 0x88,  // TMS high on the last bit, TDO not captured
};
#define ZOR_EP_JTAG_AP_MAX_BITS 64
#define ZOR_EP_JTAG_AP_RESET_POLLS 100

// The scan state (initially: in reset, nothing paused).
extern BOOL arm_jtag_ap_in_reset;
extern BOOL arm_jtag_ap_in_ir_no_update;
extern BOOL arm_jtag_ap_in_dr_no_update;

// One DR scan of bit_num bits (1..64) on JTAG-AP ap_num: wr_data the TDI bits (words, least
// significant first), rd_data the captured TDO unless wr_rd (write only); is_update ends
// through Update-DR, else the scan stays in Pause-DR. jtag_ap_sel is not used. 1; a bit count
// outside 1..64 prints its message and scans nothing.
BOOL zor_ep_probe_arm_jtag_ap_dr(unsigned int ap_num, unsigned int jtag_ap_sel,
                                 unsigned int* rd_data, const unsigned int* wr_data,
                                 unsigned int bit_num, BOOL wr_rd, BOOL is_update);
// The same for the instruction register.
BOOL zor_ep_probe_arm_jtag_ap_ir(unsigned int ap_num, unsigned int jtag_ap_sel,
                                 unsigned int* rd_data, const unsigned int* wr_data,
                                 unsigned int bit_num, BOOL wr_rd, BOOL is_update);
// TRST pulse and TAP logic reset on the selected port. 1.
BOOL zor_ep_probe_arm_jtag_ap_jtag_rst(unsigned int ap_num, unsigned int jtag_ap_sel);
// Port scan: lists the connected ports and selects (and resets) the current slot's
// `arm_jtag_ap_port_num`. 1.
BOOL zor_ep_probe_arm_jtag_ap_scan_ir(unsigned int ap_num, unsigned int jtag_ap_sel);

// The scans and the reset as the virtual probe's software TAP controller takes them.
extern const zor_ep_vir_jtag_ap_ops zor_ep_probe_arm_jtag_ap_ops;

#endif
