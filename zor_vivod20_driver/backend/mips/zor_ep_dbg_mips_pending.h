// Operations of the MIPS back-end that other files call but whose own areas are not in the
// tree yet: the count of a 34K's thread contexts (with the register operations), the flash
// erase and programming (with the flash stubs), the download collection of "M"/"X" packets
// (with the fast load) and the general query packets. The stand-ins do the least that keeps the
// slot usable: the count succeeds without finding anything, the flash operations fail, a
// memory-write packet is written at once, and a query answers only qCRC. The areas that own
// them take each declaration over into their own header and drop it here.
#ifndef ZOR_EP_DBG_MIPS_PENDING_H
#define ZOR_EP_DBG_MIPS_PENDING_H

#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_platform.h"

BOOL zor_ep_dbg_mips_flash_ers_chip(unsigned int addr);
BOOL zor_ep_dbg_mips_flash_driver(const char* file_name, unsigned int flash_base,
                                  unsigned int dest_addr);
// An "M"/"X" packet, written at once through the memory write; 1 when it was written ("OK").
BOOL zor_ep_dbg_mips_fast_download_now(gdb_cmd* req);
// "qCRC:..." through the qCRC operation; every other query gets the empty reply.
BOOL zor_ep_dbg_mips_q_crc_only(gdb_cmd* req);

#endif
