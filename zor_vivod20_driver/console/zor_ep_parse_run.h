// Breakpoint and run-control commands of the console.
//
// Breakpoints: on MIPS, ARM and RISC-V slots each command composes the GDB request a client
// would send ("Z0".."Z3" to insert, "z0".."z3" to remove; the address as 8 hex digits, 16 on a
// core in AArch64 state; the length 4, or 2 on the 0x9316 core) and hands it to the dispatch
// layer, so the back-end keeps its own records; the commands keep only the list of disabled
// software breakpoints.
//
// Run control: stop, step and resume the current slot's core, run one instruction, move the
// console to another slot, reset the board, the processor or its peripherals, show core and
// thread facts, select a thread and watch a memory word.
#ifndef ZOR_EP_PARSE_RUN_H
#define ZOR_EP_PARSE_RUN_H

#include <cstdio>

#include "zor_ep_platform.h"

BOOL zor_ep_parse_bs(FILE* file_hdl);
BOOL zor_ep_parse_hb(FILE* file_hdl);
BOOL zor_ep_parse_hbb(FILE* file_hdl);
BOOL zor_ep_parse_wp(FILE* file_hdl);
BOOL zor_ep_parse_wpr(FILE* file_hdl);
BOOL zor_ep_parse_bc(FILE* file_hdl);
BOOL zor_ep_parse_hbc(FILE* file_hdl);
BOOL zor_ep_parse_wprc(FILE* file_hdl);
BOOL zor_ep_parse_up_d(FILE* file_hdl);
BOOL zor_ep_parse_minus_b(FILE* file_hdl);
BOOL zor_ep_parse_plus_b(FILE* file_hdl);
BOOL zor_ep_parse_bl(FILE* file_hdl);
BOOL zor_ep_parse_up_b(FILE* file_hdl);

// The text of a breakpoint request: `op` ("Z0", "z1", ...), the address, the length.
// `wide`: 16 address digits; `len2`: length 2. Its length.
int zor_ep_parse_bp_text(char* out, const char* op, unsigned long long addr, bool wide, bool len2);

BOOL zor_ep_parse_stop(FILE* file_hdl);
BOOL zor_ep_parse_step(FILE* file_hdl);
BOOL zor_ep_parse_g(FILE* file_hdl);
BOOL zor_ep_parse_gi(FILE* file_hdl);
BOOL zor_ep_parse_r(FILE* file_hdl);
BOOL zor_ep_parse_si(FILE* file_hdl);
BOOL zor_ep_parse_tap_select(FILE* file_hdl);
// Board, probe and JTAG reset, the chain found again and the debug unit reinitialised.
BOOL zor_ep_parse_rt(void);
// Resets the current slot's processor by its family (the probe layer's processor reset, too).
BOOL zor_ep_parse_rp(void);
BOOL zor_ep_parse_rph(void);
BOOL zor_ep_parse_info(FILE* file_hdl);
BOOL zor_ep_parse_thread(FILE* file_hdl);
BOOL zor_ep_parse_mon_mem(FILE* file_hdl);

// The program counter's register number on the current slot's core.
unsigned int zor_ep_parse_pc_reg(void);

#endif
