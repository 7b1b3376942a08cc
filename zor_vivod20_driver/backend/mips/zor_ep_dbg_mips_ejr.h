// Raw EJTAG register access by instruction number, for the vendor packets "QQuenlor.ejr,"
// (IR number, "=", value: a write) and "qQuenlor.ejr," (IR number: a read). One
// instruction-then-data scan of the slot's TAP each; the result of the scan is not reported.
#ifndef ZOR_EP_DBG_MIPS_EJR_H
#define ZOR_EP_DBG_MIPS_EJR_H

#include "zor_ep_types.h"

// The largest instruction number taken; above it the reply is "E04" and nothing is scanned.
constexpr unsigned int ZOR_EP_EJR_IR_MAX = 0x10000;

// "OK" after the write; the empty reply for "G" at the IR number's place (all registers at once
// is not supported). Always 1.
BOOL zor_ep_dbg_ejr_set(gdb_cmd* req);
// The captured word in 8 hex digits; the empty reply for "g". Always 1.
BOOL zor_ep_dbg_ejr_qry(gdb_cmd* req);

#endif
