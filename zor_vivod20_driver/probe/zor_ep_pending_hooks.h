// Operations that the service loop, the packet dispatcher, the stop poll, the attach and the
// bring-up call but whose own areas (the MIPS run control and self-tests, the RISC-V
// transport, the 8051 back-end, the console) are not in the tree yet. The attaches and discoveries
// fail (there is nothing behind them); the others do nothing and report success, so that IDE test
// mode runs without a probe. The areas that own them take each declaration over into their own
// header and drop it here.
#ifndef ZOR_EP_PENDING_HOOKS_H
#define ZOR_EP_PENDING_HOOKS_H

#include "zor_ep_platform.h"
#include "zor_ep_probe_arm_dp.h"       // ARM debug port: IR discovery
#include "zor_ep_probe_attach.h"       // attach by core family, TAP self-test
#include "zor_ep_probe_ctl.h"          // the probe control operations (resets, reset watch, tests)
#include "zor_ep_probe_fw.h"           // debug-handler loader
#include "zor_ep_probe_mips.h"         // MIPS attach, PrAcc polling, identification, fast trigger
#include "zor_ep_probe_tap.h"          // TAP layer: protocol mode, selection
#include "zor_ep_probe_tap_ctl_v01.h"  // DFT probe controller
#include "zor_ep_types.h"

// ---- attaches of other families -------------------------------------------------------------
// One RISC-V debug-transport register access (read when rd_wr).
BOOL zor_ep_dbg_riscv_tap_access(unsigned int reg_num, BOOL rd_wr, unsigned int* wbuf,
                                 unsigned int* rbuf);
// The 8051 core's first contact (stop, feature probing, memory calibration) and its reset pulse
// belong to the 8051 back-end, which sits above this layer: it installs them here
// (zor_ep_dbg_r8051_install); until then both do nothing.
void zor_ep_probe_r8051_attach(void);
void zor_ep_probe_set_r8051_hooks(void (*attach)(void), void (*rst_target)(void));

#include "zor_ep_probe_mips_test.h"  // MIPS target-memory and DMA self-tests

// ---- ARM M-profile back-end ---------------------------------------------------------------
// Cleans and invalidates the data-cache lines of [address, address + length) on an M-profile
// core with a data cache; the AHB burst write calls it after writes on ARMv8 cores. Until the
// back-end brings its own, nothing is done (1).
BOOL zor_ep_dbg_arm_m3_dcache_clean_invalidate_mvac_range(unsigned int address,
                                                          unsigned int length);

// The A/R-profile back-end's operations that the self-tests of the ARM access-port layer use
// (APB-AP memory, the back-end's and the ARM front's register access). The back-end installs
// them; while they are missing the self-tests do nothing.
typedef struct zor_ep_arm_a9_test_hooks {
    BOOL(*write_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned char* buffer,
     unsigned int address_hi);
    BOOL(*read_apb)
    (unsigned int address, unsigned int size, unsigned int count, unsigned int* buffer,
     unsigned int address_hi);
    BOOL (*read_reg)(reg* r, unsigned int num);
    BOOL (*write_reg)(reg* r, unsigned int num);
    BOOL (*front_read_reg)(reg* r, unsigned int num);
} zor_ep_arm_a9_test_hooks;
zor_ep_arm_a9_test_hooks& zor_ep_probe_arm_a9_test_hooks(void);

// ---- console and 8051 -----------------------------------------------------------------------
void zor_ep_probe_rst_8051_target(void);

#endif
