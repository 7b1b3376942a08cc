// TAP attach by core family: learns the chain's TAP count and IR lengths (configuration,
// serial wire, or IR discovery), routes an ICEPick TAP router, shifts a configured IR/DR pair,
// stores the TAP facts in the slot records and the probe, and makes the first contact with the
// family's debug unit (RISC-V transport identification, the choice of each ARM slot's TAP).
// Also the probe/TAP self-test of the EJTAG control register.
#ifndef ZOR_EP_PROBE_ATTACH_H
#define ZOR_EP_PROBE_ATTACH_H

#include "zor_ep_platform.h"

// ICEPick identification codes accepted.
BOOL zor_ep_probe_icepick_idcode_ok(unsigned int idcode);

// Attach of ARM, RISC-V, 8051 and JTAG-AP slots. *tap_num is the TAP count (in and out),
// tap_ir_len the IR-length table to fill and inspect. 0 only when the first IR discovery fails.
BOOL zor_ep_probe_tap_init(int* tap_num, int* tap_ir_len);
// The pre-connection IR/DR write of the current slot ("PASSWORD_EN"), for a chain of `count`
// TAPs; with "PASSWORD_QUIT" the program then ends. Shared by the attaches of every family.
void zor_ep_probe_pre_connection(int count);
// Identifies an ICEPick router and, outside the ICEPick flow, routes `port` to the chain.
BOOL zor_ep_probe_icepick_attach(int port, int core);
// Write/read test of the EJTAG control register after a fresh attach. 1 when it passed.
BOOL zor_ep_probe_test_tap(void);

// The RISC-V transport scan the attach identifies the DTM with (IDCODE, dtmcs); it belongs to
// the RISC-V back-end, which sits above this layer and installs it (zor_ep_dbg_riscv_install).
// Without it the attach reads nothing.
typedef BOOL (*zor_ep_probe_riscv_dtm_fn)(unsigned int reg_num, BOOL rd_wr, unsigned int* wbuf,
                                          unsigned int* rbuf);
void zor_ep_probe_set_riscv_dtm_access(zor_ep_probe_riscv_dtm_fn fn);

#endif
