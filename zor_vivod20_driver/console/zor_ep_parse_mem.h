// Target memory, on-chip instruction memory (IMEM) and CPU register commands of the console:
// the "ew" family (write a word, half-word or byte, a register, a script variable, through a
// pointer), the "mw" family (read, show, store in a variable), "ei"/"mi" for IMEM and
// "ed"/"md" for 64-bit registers, with the 8051 space words ("ewx", "mwc", ...).
//
// Each handler reads its arguments from the rest of the command's line and returns 1 when a
// script may go on (also after argument errors, which only print), 0 when a target access
// failed. For the duration of an "ew" or "mw" command the slot's arm_secure_access is 1 (0 for
// the "ns" words) and normal_memory_mode is 0 while the address lies in probe memory; both
// return to their previous values when the command ends.
#ifndef ZOR_EP_PARSE_MEM_H
#define ZOR_EP_PARSE_MEM_H

#include <cstdio>

#include "zor_ep_platform.h"

BOOL zor_ep_parse_ew(FILE* file_hdl, int size, BOOL non_secure);
// Writes memory (loc 0) or IMEM (loc 1) at a plain address read from the stream.
BOOL zor_ep_parse_ew_mem(FILE* file_hdl, int len, int loc);
// Writes at the address addr_hi:addr taken from a pointer.
BOOL zor_ep_parse_ew_mem_var(FILE* file_hdl, unsigned int addr, int len, unsigned int addr_hi);
BOOL zor_ep_parse_ei(FILE* file_hdl, int size);
BOOL zor_ep_parse_mw(FILE* file_hdl, int length, BOOL non_secure);
BOOL zor_ep_parse_mi(FILE* file_hdl, int length);
BOOL zor_ep_parse_md(FILE* file_hdl, int length);
BOOL zor_ep_parse_ed(FILE* file_hdl, int size);

// The 8051 space words: as "ew" and "mw", with the space the word's last letter names. On
// other slots they act on plain memory.
// On an 8051 slot the address is an address token (hex, "c:" and hex, "b", a bank, ":" and hex)
// and the bank register switched for it goes back after the access; pointer and list forms
// use code bank 1. The words leave arm_secure_access as it is.
BOOL zor_ep_parse_ewx(FILE* file_hdl, int size, char* str_cmd);
BOOL zor_ep_parse_ewx_mem(FILE* file_hdl, int len, int loc, char* str_cmd, char* var_value);
// The pointer write; var_value is the pointer variable's text.
BOOL zor_ep_parse_ewx_mem_var(FILE* file_hdl, unsigned int addr, int len, unsigned int addr_hi,
                              char* str_cmd, char* var_value);
BOOL zor_ep_parse_mwx(FILE* file_hdl, int length, char* str_cmd);

// Merges the low byte (len 1) or half-word (len 2) of `value` into the aligned `word` at the
// address's low two bits `a`, in the target's byte order (`big`). A half-word at a = 3 has no
// merge: the word is returned unchanged and *merged is false.
unsigned int zor_ep_parse_merge(unsigned int word, unsigned int value, int len, unsigned int a,
                                bool big, bool* merged);

// Stops a running core before a register read: 1 stopped (or not running), 0 on a time-out.
BOOL zor_ep_parse_stop_for_reg(void);

#endif
