// The MIPS members of the vendor packet family: "Q" and "q" packets that begin with the maker
// word "Quenlor" (each letter in either case) and a full stop, then a sub-command. The general
// "Q" and "q" handlers (zor_ep_dbg_mips_query.h) hand such packets over whole.
#ifndef ZOR_EP_DBG_MIPS_VENDOR_H
#define ZOR_EP_DBG_MIPS_VENDOR_H

#include "zor_ep_types.h"

// "QQuenlor." packets. 1 with a reply prepared (possibly empty); 0 drops the client.
BOOL zor_ep_dbg_mips_vendor_up_q(gdb_cmd* req);
// "qQuenlor." packets. The same results.
BOOL zor_ep_dbg_mips_vendor_q(gdb_cmd* req);

#endif
