// Cache maintenance on a halted A/R-profile core by probe-executed lists: data or unified caches
// by set/way (one level or all), by virtual address over a range, and the instruction-cache
// invalidate. opnum: 0 invalidate, 1 clean, 2 (and anything else) clean and invalidate.
#ifndef ZOR_EP_PROBE_ARM_CACHE_H
#define ZOR_EP_PROBE_ARM_CACHE_H

#include "zor_ep_platform.h"

// The host buffer of one maintenance list; a longer list is cut into several runs.
#define ZOR_EP_ARM_CACHE_LIST_WORDS 40960

BOOL zor_ep_dbg_arm_ap_dcache_op_all_jtag(unsigned int opnum, unsigned int cache_level);
BOOL zor_ep_dbg_arm_ap_dcache_op_range_jtag(unsigned int opnum, unsigned int addr,
                                            unsigned int length, unsigned int addr_hi);
BOOL zor_ep_dbg_arm_ap_icache_inv_all_jtag(void);

// The set/way operand of a line: way in the top ceil(log2 ways) bits (none for one way), set
// shifted by log2 of the line length in bytes, level << 1.
unsigned int zor_ep_arm_set_way(unsigned int way, unsigned int set, unsigned int level,
                                unsigned int ways, unsigned int line_bytes);

#endif
