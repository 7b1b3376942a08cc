// The 8051 back-end as the rest of the driver sees it: the table of the dispatch layer's 8051
// family and the operations the probe layer reaches through its hooks (the attach and the
// reset pulse), and the console's table of 8051 operations.
#ifndef ZOR_EP_DBG_R8051_H
#define ZOR_EP_DBG_R8051_H

#include "zor_ep_8051_link.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_platform.h"

// The back-end's table (the IDE protocol's handlers).
extern const zor_ep_backend_ops zor_ep_dbg_r8051_ops;

// The operations the console calls (zor_ep_8051_link.h).
extern const zor_ep_parse_8051_ops zor_ep_dbg_r8051_console_ops;

// Installs the table as the 8051 family's and the probe layer's 8051 hooks.
void zor_ep_dbg_r8051_install(void);

// The first contact with the core after the TAP selection: identification, stop, comparator
// count, program-memory-write detection, the internal-data and xdata calibration, the registers.
void zor_ep_r8051xc2_attach(void);

#endif
