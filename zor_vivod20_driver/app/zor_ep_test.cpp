// Self-test loops of the probe and the target.
#include "zor_ep_test.h"

#include "zor_ep_global.h"
#include "zor_ep_pending_hooks.h"

BOOL zor_ep_test(int tap_num, BOOL init_over)
{
    if (tap_num < 0 || tap_num > 3) return TRUE;
    const zor_ep_conf& slot = config[tap_num];
    if (slot.test_probe_mem) {
        for (;;) zor_ep_probe_fmwr_init();
    }
    if (slot.test_tap) {
        zor_ep_glb_puts("Test tap continuously !");
        for (;;) zor_ep_probe_test_tap();
    }
    if (slot.test_mem && init_over) {
        zor_ep_glb_puts("Begin to test memory !");
        zor_ep_glb_puts("Test memory operation continuously !");
        for (unsigned int addr = 0;; addr += zor_ep_cur().dbg_xm_max_size)
            zor_ep_probe_test_target_mem_conti(addr);
    }
    if (slot.test_dma && init_over) {
        zor_ep_glb_puts("Test DMA read/write access  !");
        for (;;) zor_ep_probe_test_dma();
    }
    return TRUE;
}
