// The 8051 back-end's table and its installation.
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_pending_hooks.h"

constinit const zor_ep_backend_ops zor_ep_dbg_r8051_ops = {};

void zor_ep_dbg_r8051_install(void)
{
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_8051, &zor_ep_dbg_r8051_ops);
    zor_ep_probe_set_r8051_hooks(zor_ep_r8051xc2_attach, zor_ep_r8051xc2_rst_target);
}

void zor_ep_r8051xc2_attach(void) {}
