// The vendor memory test, "QQuenlor.mt" base "," top [("," | ":") type]: data lines (walking one,
// walking zero), address lines (rotating address with overlap detection), a whole-range scan and
// partial (byte and halfword) writes and reads of target memory over [base, top), through the
// probe layer's memory-test primitives. Results are console and log lines; the reply is "OK"
// unless the partial read fails ("E01").
#ifndef ZOR_EP_DBG_MIPS_MT_H
#define ZOR_EP_DBG_MIPS_MT_H

#include "zor_ep_dbg_vendor.h"
#include "zor_ep_types.h"

// Which tests a type runs (9 when the packet ends after top; any other type runs none).
enum : unsigned int {
    ZOR_EP_MT_WALK = 1u << 0,     // walking one and walking zero
    ZOR_EP_MT_ROTATE = 1u << 1,   // rotating address
    ZOR_EP_MT_SCAN = 1u << 2,     // memory scan
    ZOR_EP_MT_PARTIAL = 1u << 3,  // partial write and partial read
};
unsigned int zor_ep_dbg_mips_mt_tests(unsigned int type);

// The rotating test keeps at most this many addresses.
constexpr int ZOR_EP_MT_ROTATE_MAX = 32;

// The sub-command, after the clock guard: the packet's "mt" stands at 9..10.
BOOL zor_ep_dbg_mips_mt(const zor_ep_vendor_text& t, gdb_cmd* req);

#endif
