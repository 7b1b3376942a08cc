// What the console commands use of the 8051 back-end while that back-end is not in the tree:
// the cached registers, the composition of 8051 space addresses and their bank tokens, the
// breakpoint list, the watcher thread's flag and mutex, and a table of the core operations
// (instruction injection, OCDS register access, stop, register read, PC, symbols, the watcher
// body). The back-end installs its operations with zor_ep_parse_8051_install when it lands and
// takes the rest over; until then the operations do nothing and report failure.
#ifndef ZOR_EP_PARSE_8051_H
#define ZOR_EP_PARSE_8051_H

#include <atomic>

#include "zor_ep_platform.h"

// The cached registers of the 8051 core that the commands read: the code and data bank
// registers (SFR 0x94 and 0x95) and the extended PC (space byte, bank tag, 16-bit offset).
struct zor_ep_parse_8051_bank_regs {
    unsigned char pagesel;
    unsigned char d_pagesel;
    unsigned int nPC;
};
zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void);

// The core operations of the 8051 back-end.
struct zor_ep_parse_8051_ops {
    // The halted core executes one injected three-byte instruction.
    void (*execute)(unsigned char opcode, unsigned char op1, unsigned char op2, unsigned int value);
    // Selects the OCDS register-access data register.
    void (*enable_nrr)(void);
    // One OCDS register access of dr_len bits; the value read.
    unsigned int (*nrr)(unsigned char reg, unsigned int value, unsigned int dr_len,
                        unsigned char read);
    // The core's JTAG id.
    unsigned int (*cpuid)(void);
    // Stops a running core; TRUE when halted.
    BOOL (*stop_running)(unsigned short clkperen);
    // Reads all registers into the cache (zor_ep_parse_8051_regs).
    void (*get_regs)(void);
    // Sets the 16-bit PC.
    void (*set_pc)(unsigned int pc);
    // OMF-51 symbols: a function's code address; a variable's address and width.
    BOOL (*func_addr)(const char* name, unsigned int* addr);
    BOOL (*var_addr)(const char* name, unsigned int* addr, unsigned int* width);
    // Clears the comparator or code byte of a breakpoint record on the target.
    void (*clear_bp)(unsigned int adr, unsigned int type);
    // One round of the breakpoint watcher: resumes the core and checks the comparators; TRUE
    // when a breakpoint or watchpoint was hit (and reported). `start` is the watcher's start
    // argument.
    BOOL (*bp_poll)(const int* start);
};
// nullptr puts the stand-ins back.
void zor_ep_parse_8051_install(const zor_ep_parse_8051_ops* ops);
const zor_ep_parse_8051_ops& zor_ep_parse_8051(void);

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

// ---- breakpoint list ------------------------------------------------------------------------

struct AG_Bps {
    unsigned int type : 4;  // 0 code breakpoint, 2 watchpoint
    unsigned int enabled : 1;
    unsigned int soft : 1;  // a software breakpoint (code byte replaced)
    unsigned int Adr;       // extended address
    unsigned int tsize;     // watchpoints: 1, 2 or 4 bytes
    unsigned int acc;       // watchpoints: 1 read, 2 write
    unsigned int rcount;    // passes before a stop
    unsigned int ocount;
    const char* cmd;
    AG_Bps* next;
};
extern AG_Bps* pBhead;

// Appends a copy of rec; FALSE (and nothing appended) when its address is already listed.
BOOL zor_ep_link_8051_bp_create_nod(AG_Bps** head, const AG_Bps* rec);
// Deletes the record of the extended address, or of the list index (from 1, as the list
// shows), and clears it on the target. FALSE when there is none.
BOOL zor_ep_link_8051_bp_delete_nod(AG_Bps** head, unsigned int adr);
BOOL zor_ep_link_8051_bp_delete_nod_index(AG_Bps** head, unsigned int index);
void zor_ep_link_8051_bp_delete_all_nod(AG_Bps** head);
void zor_ep_link_8051_bp_show_all(AG_Bps* const* head);

// ---- the breakpoint watcher --------------------------------------------------------------------

// Set by "stop" to end the watcher; cleared by "g" before it starts the thread.
extern std::atomic<int> StopRun;
void zor_ep_dbg_r8051_pthread_mutex_lock(void);
void zor_ep_dbg_r8051_pthread_mutex_unlock(void);
// Starts the detached watcher thread: rounds of bp_poll under the mutex, 5 ms apart, until a
// hit or StopRun (which it clears, with the slot's run). 0, or the error code when the thread
// cannot be started.
int zor_ep_parse_8051_start_watcher(void);
// Waits until no watcher thread runs.
void zor_ep_parse_8051_wait_watcher(void);

#endif
