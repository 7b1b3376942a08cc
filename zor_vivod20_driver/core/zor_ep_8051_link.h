// What the console and the 8051 back-end share: the cached bank view of the registers, the table
// of the back-end's operations the console calls (the back-end installs it), the shared image
// block list, and the breakpoint list with its operations and messages. The console cannot
// include the back-end and the back-end cannot include the console, so both meet here.
#ifndef ZOR_EP_8051_LINK_H
#define ZOR_EP_8051_LINK_H

#include <cstddef>

#include "zor_ep_platform.h"

// The cached registers of the 8051 core that the commands read: the code and data bank
// registers (SFR 0x94 and 0x95) and the extended PC (space byte, bank tag, 16-bit offset).
// The back-end refreshes it with every register read and write.
struct zor_ep_parse_8051_bank_regs {
    unsigned char pagesel;
    unsigned char d_pagesel;
    unsigned int nPC;
};
zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void);

// One merged block of an 8051 image: contiguous bytes from an extended code address.
struct downloadList {
    downloadList* next;
    downloadList* prev;
    unsigned int nMany;
    unsigned int nAdr;
    unsigned char* memContent;
};

// The kinds of the 8051 image readers.
enum zor_ep_8051_reader : int { ZOR_EP_8051_READ_HEX = 0, ZOR_EP_8051_READ_OMF = 1 };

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
    // OMF-51 symbols: a function's code address; a variable's address and width. 1 found, 0 not
    // found, -2 no debug information loaded (said by the lookup).
    int (*func_addr)(const char* name, unsigned int* addr);
    int (*var_addr)(const char* name, unsigned int* addr, unsigned int* width);
    // The breakpoint watcher, each called with the probe mutex held: the start (step off a
    // breakpoint at the PC, program the list), one round (resume, test the comparators; 0 no
    // hit, 1 a stop reported, 2 a counted breakpoint passed: the next round follows at once),
    // the end (clear the list on the target, the closing line). `start` is the watcher's start
    // argument.
    void (*bp_start)(const int* start);
    int (*bp_poll)(const int* start);
    void (*bp_end)(const int* start);
    // The image readers into the block list (`images`): 0 read, -1 not opened, 1 not an 8051
    // slot (OMF-51), another value a faulty file (said by the reader; the list unchanged).
    // Blocks from offset 0x8000 get `bank_tag` (0: none) in bits 23..16.
    int (*read_image)(const char* name, zor_ep_8051_reader kind, unsigned int bank_tag);
    const downloadList* (*images)(void);
    // Code memory by the path rule of the slot; 1 when the transfer went through.
    BOOL (*code_write)(unsigned int addr, const unsigned char* data, unsigned int count);
    BOOL (*code_read)(unsigned int addr, unsigned char* buf, unsigned int count);
    // "ls": the modules and symbols of the loaded OMF-51 file.
    void (*list_symbols)(void);
    // "disa": `n` instructions from the PC of the cached registers.
    void (*disassemble)(unsigned int n);
    // "file": frees the images, symbols and breakpoints.
    void (*free_images)(void);
    // "file" of an OMF-51 file: read, compared with the target's code and, matching, made the
    // loaded debug information (its messages printed); -1 not opened.
    int (*file_omf)(const char* name);
};
// nullptr puts the stand-ins back (operations that do nothing and report failure).
void zor_ep_parse_8051_install(const zor_ep_parse_8051_ops* ops);
const zor_ep_parse_8051_ops& zor_ep_parse_8051(void);

// The address text of the 8051 messages: "0x%02X" (low byte) outside code and xdata,
// "B%02X:0x%04X" for a code or xdata offset from 0x8000 (tag - 0x80), else "C:0x%04X".
// `out` holds at least 16 characters.
void zor_ep_8051_addr_text(unsigned int adr, char* out, size_t size);

// ---- breakpoint list ------------------------------------------------------------------------

struct AG_Bps {
    AG_Bps* next;
    AG_Bps* prev;
    unsigned int type : 4;  // 0 code breakpoint, 1 conditional, 2 access breakpoint (watchpoint)
    unsigned int enabled : 1;
    unsigned int ReCalc : 1;
    unsigned int BytObj : 1;
    unsigned int Adr;     // extended address
    unsigned int tsize;   // watchpoints: 1, 2 or 4 bytes
    unsigned int acc;     // watchpoints: 1 read, 2 write, else both
    unsigned int rcount;  // passes before a stop
    unsigned int ocount;
    const char* cmd;
    unsigned char hardbpOccupied;       // comparator index * 5 of the last programming pass
    unsigned char OriginalInstruction;  // the code byte the trap replaced
    unsigned char soft;                 // a software breakpoint (code byte replaced)
};
extern AG_Bps* pBhead;
// Comparator groups found at attach.
extern unsigned char hardBpSupport;

// Appends a copy of rec. An entry with the same address is updated (count and kind) when they
// differ, and else left with "Address ... already has a breakpoint!". TRUE when something was
// appended or updated.
BOOL zor_ep_link_8051_bp_create_nod(AG_Bps** head, const AG_Bps* rec);
// Deletes the record of the extended address, or of the list index (from 1, as the list
// shows), with the "cleared." line; nothing changes on the target. FALSE when there is none.
BOOL zor_ep_link_8051_bp_delete_nod(AG_Bps** head, unsigned int adr);
BOOL zor_ep_link_8051_bp_delete_nod_index(AG_Bps** head, unsigned int index);
void zor_ep_link_8051_bp_delete_all_nod(AG_Bps** head);
BOOL zor_ep_link_8051_bp_show_all(AG_Bps* const* head);
// `soft` of the first entry of the address; 2 when none.
unsigned int zor_ep_link_8051_bp_is_soft(AG_Bps* const* head, unsigned int adr);

#endif
