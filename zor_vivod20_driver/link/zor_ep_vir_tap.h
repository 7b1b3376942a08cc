// The software TAP controller of the virtual probe: the model's engines express every scan as
// one of the probe's JTAG command codes; this turns the code into an IR or DR scan of the whole
// chain behind the ARM JTAG-AP port (bypass bits for the other TAPs, from the model's chain
// registers) and hands it to the JTAG-AP transport, which runs it on the real probe with the
// slot's outer record in place.
//
// The JTAG-AP transport sits in the probe layer, above this one: it is reached through the
// operations installed with zor_ep_vir_tap_set_jtag_ap.
#ifndef ZOR_EP_VIR_TAP_H
#define ZOR_EP_VIR_TAP_H

#include "zor_ep_platform.h"

// One scan request.
typedef struct tap_cmd {
    BOOL ir_dr;              // 1 DR scan, 0 IR scan
    BOOL rd_wr;              // 1 write only (TDO not captured)
    BOOL update;             // 1 ends through Update into Run-Test/Idle; 0 stays paused
    unsigned int* data_in;   // two words: TDI, word 0 low
    unsigned int* data_out;  // two words: TDO
} tap_cmd;

// The JTAG-AP scans and reset (ap, second argument, TDO words, TDI words, bits, write only,
// update).
typedef struct zor_ep_vir_jtag_ap_ops {
    BOOL(*dr)
    (unsigned int ap, unsigned int sel, unsigned int* rd, const unsigned int* wr, unsigned int bits,
     BOOL wr_rd, BOOL is_update);
    BOOL(*ir)
    (unsigned int ap, unsigned int sel, unsigned int* rd, const unsigned int* wr, unsigned int bits,
     BOOL wr_rd, BOOL is_update);
    BOOL (*rst)(unsigned int ap, unsigned int sel);
} zor_ep_vir_jtag_ap_ops;

// Installs the transport (null: scans print their message and do nothing); returns the one
// before.
const zor_ep_vir_jtag_ap_ops* zor_ep_vir_tap_set_jtag_ap(const zor_ep_vir_jtag_ap_ops* ops);

#define ZOR_EP_VIR_CHAIN_MAX_BITS 64

// Runs JTAG command code `cmd` (bit 0 start, 1 DR, 2 write only, 3 update, 4 fast data, 5 PC
// sample, 6 IR then DR): IR scans shift data_in_ir, DR scans data_in (two words each);
// data_out receives the TDO of the last scan. 1.
BOOL zor_ep_tap_task(unsigned int cmd, unsigned int* data_in, unsigned int* data_out,
                     unsigned int* data_in_ir);
BOOL zor_ep_jtag_task(unsigned int cmd, unsigned int* data_in, unsigned int* data_out,
                      unsigned int* data_in_ir);
BOOL zor_ep_swd_task(unsigned int cmd, unsigned int* data_in, unsigned int* data_out,
                     unsigned int* data_in_ir);
// One scan of the whole chain. 1; a chain longer than 64 bits is refused (data_out kept).
BOOL zor_ep_tap_wr(tap_cmd* request);
// TRST and logic reset behind the JTAG-AP of the current slot. 1.
BOOL zor_ep_tap_reset(void);
// Shifts a two-word buffer right by one and puts `bit` at bit 34.
void zor_ep_35bit_shift1(unsigned int* buf, unsigned int bit);

#endif
