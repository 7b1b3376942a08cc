// The general "Q" and "q" packets of a MIPS slot: feature negotiation, packet size, thread
// lists, CRC, the target-description transfer, scheduler locking, non-stop and
// no-acknowledgement requests. Packets that begin with the maker word go to the vendor family
// (zor_ep_dbg_mips_vendor.h); anything else gets the empty reply (not supported).
#ifndef ZOR_EP_DBG_MIPS_QUERY_H
#define ZOR_EP_DBG_MIPS_QUERY_H

#include "zor_ep_types.h"

// 1 with a reply prepared (possibly empty); 0 drops the client (only the vendor family, the
// CRC and the target-description paths give 0).
BOOL zor_ep_dbg_mips_up_q(gdb_cmd* req);
BOOL zor_ep_dbg_mips_q(gdb_cmd* req);

// The clock guard of the handlers that touch the target: when slot 0's TCK is off, prints
// "Warning: Please enable TCK!", answers "E01" and returns 1 (the request is done).
BOOL zor_ep_dbg_mips_tck_guard(gdb_cmd* req);

// 1 when the packet (its letter at rec_buf[0]) carries the maker word and a full stop.
bool zor_ep_dbg_mips_is_vendor(const gdb_cmd* req);

#endif
