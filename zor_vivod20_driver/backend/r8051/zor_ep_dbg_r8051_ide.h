// The 8051 IDE front end's protocol on the GDB port: binary little-endian records inside the
// GDB framing, one handler per packet letter, the status record of run control, and the slot's
// initialisation. The handlers fill the 8051 family's back-end table.
#ifndef ZOR_EP_DBG_R8051_IDE_H
#define ZOR_EP_DBG_R8051_IDE_H

#include "zor_ep_8051_link.h"  // hardBpSupport
#include "zor_ep_dbg_r8051_records.h"
#include "zor_ep_platform.h"
#include "zor_ep_types.h"

extern MonConf_s MonConf;
extern ServRetStatus_s ServRetStatus;

BOOL zor_ep_dbg_8051_up_y(gdb_cmd* req);
BOOL zor_ep_dbg_8051_y(gdb_cmd* req);
BOOL zor_ep_dbg_8051_z(gdb_cmd* req);
BOOL zor_ep_dbg_8051_up_z(gdb_cmd* req);
BOOL zor_ep_dbg_ocds_read_write(gdb_cmd* req);
BOOL zor_ep_dbg_8051_g(gdb_cmd* req);
BOOL zor_ep_dbg_8051_up_g(gdb_cmd* req);
BOOL zor_ep_dbg_8051_p(gdb_cmd* req);
BOOL zor_ep_dbg_8051_up_p(gdb_cmd* req);
BOOL zor_ep_dbg_8051_m(gdb_cmd* req);
BOOL zor_ep_dbg_fast_download_8051(gdb_cmd* req);
// The console's memory write: "M" with a text body "addr,count:value".
BOOL zor_ep_dbg_8051_up_m(gdb_cmd* req);
BOOL zor_ep_dbg_8051_up_x(gdb_cmd* req);
BOOL zor_ep_dbg_8051_s(gdb_cmd* req, SOCKET sockfd);
BOOL zor_ep_dbg_8051_c(gdb_cmd* req);
BOOL zor_ep_dbg_8051_r(gdb_cmd* req);
BOOL zor_ep_dbg_8051_3(gdb_cmd* req);
BOOL zor_ep_dbg_8051_v(gdb_cmd* req);
BOOL zor_ep_dbg_8051_up_d(gdb_cmd* req);
BOOL zor_ep_dbg_8051_is_halted(void);
BOOL zor_ep_dbg_8051_init(BOOL rst_or_not);

// Code and xdata by the path rule, internal data and SFRs by their bursts (extended address).
// Reads of an unknown space give zeros. 1 when the transfer went through.
BOOL zor_r8051_mem_read(unsigned int addr, unsigned char* buf, unsigned int count);
BOOL zor_r8051_mem_write(unsigned int addr, const unsigned char* data, unsigned int count);

// Comparator groups (1..8) that keep a random byte written to them.
int zor_r8051xc2_HardBreakpoint_number_detection(void);

#endif
