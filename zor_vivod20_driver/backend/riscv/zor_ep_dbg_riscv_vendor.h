// The RISC-V member of the vendor "Q" family: the rows whose actions differ from the other
// members' ("pcsample", "dasample", "interrupt", "pdt.", "ejr,", "cache."), for a grammar that
// takes a member's own rows in place of the shared ones of the same word.
#ifndef ZOR_EP_DBG_RISCV_VENDOR_H
#define ZOR_EP_DBG_RISCV_VENDOR_H

#include <cstddef>

#include "zor_ep_dbg_vendor.h"

extern const zor_ep_vendor_row zor_ep_dbg_riscv_vendor_own[];
extern const size_t zor_ep_dbg_riscv_vendor_own_count;

#endif
