// The console's side of the 8051 slot: the composition of 8051 space addresses and their bank
// tokens, the load address and condition texts, the watcher thread with its flag and mutex, and
// the 8051 commands that only call the back-end ("disa", "ls", "file"). The back-end's
// operations, the cached registers and the breakpoint list are shared through
// zor_ep_8051_link.h, which the back-end fills when it is installed.
#ifndef ZOR_EP_PARSE_8051_H
#define ZOR_EP_PARSE_8051_H

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "zor_ep_8051_link.h"
#include "zor_ep_platform.h"

// The 32-bit 8051 address of a 16-bit offset for the command word `cmd`: words ending in "x"
// give space 0x01, in "c" 0xFF (both with the bank tag `bank` in bits 23..16, except that 0x80,
// and 0x81 below offset 0x8000, give tag 0), in "i" and the plain words "ew", "eh", "eb", "rw",
// "mw", "dw" space 0xF3 without a bank; other words leave the address as it is.
void zor_ep_8051_cmd_addr(const char* cmd, unsigned long long* addr, unsigned int bank);

// An address token of the 8051 space words: hex (optionally "0x"), "c:" and hex, or "b", a hex
// bank, ":" and hex. *addr gets the offset, *bank_num the bank (0 for the common bank). For a
// bank at an offset from 0x8000 the current bank register (SFR 0x94 for words ending in "c",
// 0x95 for the others) is saved in *bank_num_ori and switched when it differs. FALSE with
// "Error 3: unknown var format : %s !" for any other prefix before ":".
BOOL zor_ep_8051_cmd_set_banknum(const char* str_cmd, const char* var, unsigned long long* addr,
                                 unsigned int* bank_num, unsigned int* bank_num_ori);
// Switches the bank register back to *bank_num_ori when set_banknum switched it.
void zor_ep_8051_cmd_restore_banknum(const char* str_cmd, const unsigned long long* addr,
                                     const unsigned int* bank_num,
                                     const unsigned int* bank_num_ori);
// The bank tag value for zor_ep_8051_cmd_addr: 0x80 plus the bank number.
unsigned int zor_ep_8051_bank_tag(unsigned int bank_num);

// ---- the breakpoint watcher --------------------------------------------------------------------

// Set by "stop" (under the mutex, before it halts the core) to end the watcher; cleared by "g"
// before it starts the thread. The watcher tests it with the mutex held.
extern std::atomic<int> StopRun;
void zor_ep_dbg_r8051_pthread_mutex_lock(void);
void zor_ep_dbg_r8051_pthread_mutex_unlock(void);
// Starts the detached watcher thread: bp_start, then rounds of bp_poll 5 ms apart, until a stop
// or StopRun, then bp_end, each under the mutex. 0, or the error code when the thread cannot be
// started; -1 (nothing started) while a watcher runs.
int zor_ep_parse_8051_start_watcher(void);
// Whether a watcher thread runs.
bool zor_ep_parse_8051_watching(void);
// Waits until no watcher thread runs.
void zor_ep_parse_8051_wait_watcher(void);
// The same for at most `ms` milliseconds; whether none runs.
bool zor_ep_parse_8051_wait_watcher_for(unsigned int ms);

// ---- load address and conditions -----------------------------------------------------------

// The address of a raw code image: hex, "c:" and hex, or "b", a hex bank, ":" and hex, as an
// extended code address. FALSE with "Illigal address format. ..." when nothing is readable.
BOOL zor_ep_8051_cmd_parse_stdaddress(const char* text, unsigned int* addr);
// Splits a condition such as "cnt>=10" into its variable, operator and value (each at most
// `size` - 1 characters, cut beyond). A text without an operator gives the whole text as the
// variable and empty operator and value.
void parse_pBLine(const char* text, char* var, char* op, char* value, size_t size);

// ---- commands ----------------------------------------------------------------------------------
BOOL zor_ep_parse_disa(FILE* file_hdl);
BOOL zor_ep_parse_file(FILE* file_hdl);
// "ls": the back-end's symbol listing.
BOOL zor_ep_parse_ls(void);

#endif
