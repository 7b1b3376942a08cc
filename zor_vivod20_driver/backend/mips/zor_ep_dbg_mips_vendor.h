// The MIPS members of the vendor packet family: "Q" and "q" packets that begin with the maker
// word "Quenlor" (each letter in either case) and a full stop, then a sub-command. The general
// "Q" and "q" handlers (zor_ep_dbg_mips_query.h) hand such packets over whole; the grammar is
// the family's own (zor_ep_dbg_vendor.h).
//
// "Q": ejtag.control.read.<tap> / ejtag.control.write.<tap>.<value>, pcsample..., dasample...,
// interrupt/nmi/softreset.enable|disable, tcset.<tc>, rdtcreg, imemwren, imemwrdis, pdt.,
// ejr,<ir>=<value>, tck.dis|en|read|<clock>, cache.d.wbinv|wb|inv / cache.i., mt<base>,<top>[,t],
// msize.<hex>.
// "q": the ejtag, sampling, interrupt (IntE and NMIE together), softreset, tcset and rdtcreg
// words as in "Q", hwwnum, hwbnum, pdt., ejr,<ir> and tck.
#ifndef ZOR_EP_DBG_MIPS_VENDOR_H
#define ZOR_EP_DBG_MIPS_VENDOR_H

#include "zor_ep_types.h"

// "QQuenlor." packets. 1 with a reply prepared (possibly empty); 0 drops the client.
BOOL zor_ep_dbg_mips_vendor_up_q(gdb_cmd* req);
// "qQuenlor." packets. The same results.
BOOL zor_ep_dbg_mips_vendor_q(gdb_cmd* req);

#endif
