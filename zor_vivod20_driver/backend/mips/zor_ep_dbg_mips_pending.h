// Operations of the MIPS back-end that other files call but whose own areas are not in the
// tree yet: the general query packets. The stand-in does the least that keeps the slot usable:
// a query answers only qCRC. The area that owns it takes the declaration over into its own
// header and drops it here.
#ifndef ZOR_EP_DBG_MIPS_PENDING_H
#define ZOR_EP_DBG_MIPS_PENDING_H

#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_platform.h"

// "qCRC:..." through the qCRC operation; every other query gets the empty reply.
BOOL zor_ep_dbg_mips_q_crc_only(gdb_cmd* req);

#endif
