// Operations of the MIPS back-end that its initialisation calls but whose own areas are not in
// the tree yet: the hardware breakpoint discovery (with the handler's memory reads), the count
// of a 34K's thread contexts (with the register operations), and the flash erase and
// programming (with the flash stubs). The stand-ins do nothing: the discovery and the count
// succeed without finding anything, the flash operations fail. The areas that own them take
// each declaration over into their own header and drop it here.
#ifndef ZOR_EP_DBG_MIPS_PENDING_H
#define ZOR_EP_DBG_MIPS_PENDING_H

#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_platform.h"

BOOL zor_ep_dbg_mips_hw_bp_num(void);
BOOL zor_ep_dbg_mips_flash_ers_chip(unsigned int addr);
BOOL zor_ep_dbg_mips_flash_driver(const char* file_name, unsigned int flash_base,
                                  unsigned int dest_addr);

#endif
