// TAP chain layer: counts the TAPs of the JTAG chain, splits a captured instruction path into
// per-TAP IR lengths, loads the chain facts of the current slot into the probe's TAP registers,
// sets the probe's protocol mode for the slot's core family, selects a TAP (PrAcc polling stopped
// around the switch) and offers two raw IR/DR writers.
#ifndef ZOR_EP_PROBE_TAP_H
#define ZOR_EP_PROBE_TAP_H

#include "zor_ep_platform.h"

// Counts the TAPs by shifting the instruction 9 through the chain; programs register 18 in
// every bank. 0 when no IR capture pattern comes back or more than 15 TAPs answer.
BOOL zor_ep_probe_tap_det(int* num);
// Splits a captured instruction path (least significant bit first, TAP nearest TDI first) into
// IR lengths less one, entry 0 nearest TDO. 0 when more than 16 TAPs (or more than 64 bits).
BOOL zor_ep_probe_tap_get_tap_ir_len(int tap_ir_total_len, unsigned long long tap_ir_value,
                                     int* tap_total_num, int* tap_ir_len);
// Registers 18, 28 and the 16 IR lengths of the current slot in one batch.
BOOL zor_ep_probe_tap_para_init(void);
// Register 101, 18 and 28 for the current slot's core family. 1.
BOOL zor_ep_probe_tap_set_mode(void);
// Selects TAP cpu_num (0-based; TAP 0 when beyond the chain). 1.
BOOL zor_ep_probe_tap_sel(int cpu_num);
// Pre-connection IR/DR write of the slot's configuration. 0 on a scan time-out.
BOOL zor_ep_probe_tap_set_ir_dr(const unsigned char* ir_data, unsigned int* dr_data, BOOL rd_wr);
// One IR (and DR) command on TAP tap_num with temporary lengths. 0 on a scan time-out.
BOOL zor_ep_probe_tap_cmd_ir_dr(int tap_num, int ir_len, unsigned char ir_data, int dr_len,
                                unsigned int dr_data, BOOL dr_send, BOOL update);

#endif
