// TAP, MIPS and self-test operations that the service loop, the packet dispatcher and the stop
// poll call but whose own areas (TAP layer, MIPS polling and run control, the debug-handler
// loader, the TAP self-test) are not in the tree yet. Each stand-in does nothing and reports success
// (the self-tests report failure), so that IDE test mode runs without a probe. The areas that
// own them take each declaration over into their own header and drop it here.
#ifndef ZOR_EP_PENDING_HOOKS_H
#define ZOR_EP_PENDING_HOOKS_H

#include "zor_ep_platform.h"
#include "zor_ep_probe_ctl.h"   // the probe control operations (resets, reset watch, tests)

// ---- TAP layer ------------------------------------------------------------------------------
BOOL zor_ep_probe_tap_set_mode(void);              // protocol mode of the owner's core family
BOOL zor_ep_probe_tap_init(int* tap_num, int* tap_ir_len);   // attach by core family
BOOL zor_ep_probe_tap_sel(int cpu_num);            // 0-based TAP index

// ---- MIPS event polling and run control -----------------------------------------------------
void zor_ep_probe_mips_polling_en(void);
void zor_ep_probe_mips_polling_disa(void);
BOOL zor_ep_probe_mips_fast_trig(BOOL reset_cpu, BOOL reset_per);   // always 0
unsigned int zor_ep_probe_mips_get_cpuid(void);    // core code (0: not detected)
BOOL zor_ep_probe_mips_test_dma(void);
BOOL zor_ep_probe_mips_test_target_mem_conti(int start_data);
BOOL zor_ep_dbg_mips_handle_exception_in_debug_mode(void);
BOOL zor_ep_dbg_mips_tap_sel_poll_en(int tap);     // selects the TAP, turns PrAcc polling on

// ---- console and 8051 -----------------------------------------------------------------------
BOOL zor_ep_parse_rp(void);                        // the console's reset-processor command
void zor_ep_probe_rst_8051_target(void);

// ---- self-test bodies -----------------------------------------------------------------------
BOOL zor_ep_probe_fmwr_init(void);                 // loads and verifies the debug handler
BOOL zor_ep_probe_test_tap(void);

#endif
