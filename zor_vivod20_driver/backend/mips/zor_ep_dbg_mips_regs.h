// The MIPS back-end's registers and run control: the register file the handler saves, the GDB
// register text of each core family, "g", "p", "P", "G", the thread contexts of a MIPS MT core,
// and stopping, resuming, stepping and detaching the core with the treatment of exceptions that
// arrive together with a debug exception.
#ifndef ZOR_EP_DBG_MIPS_REGS_H
#define ZOR_EP_DBG_MIPS_REGS_H

#include "zor_ep_conf.h"
#include "zor_ep_types.h"

// ---- the register file ----------------------------------------------------------------------

enum : unsigned int {
    ZOR_EP_MIPS_DATA_WINDOW_REGS = 548,  // words of the data window after the save area
    ZOR_EP_MIPS_REG_BUF_WORDS = 648,     // the largest register file (in-house cores)
    ZOR_EP_MIPS_GDB_REGS = 639,          // registers of a MIPS Technologies core
    ZOR_EP_MIPS_GDB_REGS_VKIT = 629,     // ... sent under VKIT_DEBUG
    ZOR_EP_MIPS_P_MAX = 640,             // "p" of this register or above answers register 0
    ZOR_EP_MIPS_TC_REGS = 100,           // registers of another thread context (command 38)
    ZOR_EP_MIPS_VPE_KEEP = 10,           // words of the stopped TC kept while another is chosen
};

// The register file as the handler left it: B[0..101] the save area, then the data window at
// B[91..] (MIPS Technologies cores) or B[100..] (in-house cores); K0..K2 the save area's words
// 99..101 that the window replaces.
struct zor_ep_mips_regfile {
    unsigned int b[ZOR_EP_MIPS_REG_BUF_WORDS];
    unsigned int k[3];
};

// Fills `rf` from the save area and the data window of probe memory.
BOOL zor_ep_dbg_mips_rd_regfile(zor_ep_mips_regfile* rf, const zor_ep_conf& c);
// Refreshes the slot's cached registers (status, cause, DEPC, Config, the cache geometry, the
// in-house cores' extra CP0 registers) from `rf`.
void zor_ep_dbg_mips_cache_regs(zor_ep_conf& c, const zor_ep_mips_regfile& rf);
// Writes the register text of the slot's core family for `rf` into `out` (room for
// ZOR_EP_MIPS_REG_BUF_WORDS * 8 characters) and returns its length. No probe access.
int zor_ep_dbg_mips_reg_text(const zor_ep_conf& c, const zor_ep_mips_regfile& rf, char* out);

// Reads the mailbox (no command) and builds the register text into the request's reply.
void zor_ep_dbg_mips_rd_reg_all(gdb_cmd* req);

BOOL zor_ep_dbg_mips_g(gdb_cmd* req);
BOOL zor_ep_dbg_mips_p(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_p(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_g(gdb_cmd* req);

// ---- thread contexts (MIPS MT) --------------------------------------------------------------

BOOL zor_ep_dbg_mips_get_tc_vpe_num(void);
BOOL zor_ep_dbg_mips_chg_tc_num(int tc);
BOOL zor_ep_dbg_mips_rd_tc_regs(gdb_cmd* req);
// Before a resume: makes the handler serve the TC in which the core stopped again.
BOOL zor_ep_dbg_m34k_chg_tc_auto(void);

// ---- run control ----------------------------------------------------------------------------

BOOL zor_ep_dbg_mips_3(gdb_cmd* req);
BOOL zor_ep_dbg_mips_3_core(void);
BOOL zor_ep_dbg_mips_c(gdb_cmd* req);
BOOL zor_ep_dbg_mips_c_core(void);
BOOL zor_ep_dbg_mips_s(gdb_cmd* req, SOCKET sockfd);
BOOL zor_ep_dbg_mips_v(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_d(gdb_cmd* req);

// The classification of a stop (older EJTAG: what came together with the debug exception) and
// the resume address it leads to; the address resets the classification.
BOOL zor_ep_dbg_mips_handle_exception_in_debug_mode(void);
unsigned int zor_ep_dbg_mips_set_depc2excp_handle_address(void);
void zor_ep_dbg_mips_updata_depc(void);
// 0 when the Debug register shows an exception taken while the handler ran.
BOOL zor_ep_dbg_mips_chk_dreg_err(void);

// Polling of the other TAPs of a multi-core chip, and the TAP switch with polling.
BOOL zor_ep_dbg_mips_all_tap_polling(void);
BOOL zor_ep_dbg_mips_tap_sel_poll_en(int tap);

// Single-step and offline state of thread contexts (`tc` 256: all of them).
BOOL zor_ep_dbg_mips_set_singlestep_all(int tc, BOOL on);
BOOL zor_ep_dbg_mips_set_offline_all(int tc, BOOL on);
enum : int { ZOR_EP_MIPS_ALL_TCS = 256 };

#endif
