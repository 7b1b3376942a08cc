// Breakpoints and watchpoints of a MIPS-family core: "Z" and "z".
//
// - Type 0, software: the aligned word at the address is saved in the slot's software
//   breakpoint list and an SDBBP is written over it; its removal writes the saved bytes back.
// - Type 1, hardware instruction breakpoint, and types 2 (write), 3 (read), 4 (access), data
//   watchpoints: a free EJTAG breakpoint channel is taken, its settings kept in the slot's
//   channel tables, and the debug handler programs the channel's registers (command 7) or
//   releases it (command 6).
//
// Target memory is read and written through the dispatch layer's "m" and "M" entries, the data
// cache written back and IMEM refilled through its cache entries, so that the memory path of
// the slot's back-end serves the breakpoint writes too.
#ifndef ZOR_EP_DBG_MIPS_BP_H
#define ZOR_EP_DBG_MIPS_BP_H

#include "zor_ep_types.h"

// "Z": inserts. 1 with a reply prepared; 0 when a memory access or the handler failed (the
// client is dropped).
BOOL zor_ep_dbg_mips_up_z(gdb_cmd* req);
// "z": removes. The same results.
BOOL zor_ep_dbg_mips_z(gdb_cmd* req);
// Releases every hardware channel in use (data channels first, then instruction channels).
void zor_ep_dbg_mips_disa_break(void);

// ---- the rules, without the target ------------------------------------------------------------

enum : unsigned int {
    ZOR_EP_MIPS_BP_CHANNELS = 15,  // entries of each channel table of the slot record
    ZOR_EP_MIPS_DBC_START = 0x3C0FF1u,
    ZOR_EP_MIPS_DBC_START_VALUE = 0x3C0F01u,  // ... when a compare value is given
    ZOR_EP_MIPS_DBC_NO_LOAD = 0x1000u,        // type 2: stores only
    ZOR_EP_MIPS_DBC_NO_STORE = 0x2000u,       // type 3: loads only
    ZOR_EP_MIPS_BP_RELEASE_VALUE = 0xFFFFF0u,
};

// The control word of a data channel for `len` bytes at address offset `offset` (0..3): the
// start word, the ignored access lanes and, with a compare value, the masked value lanes.
unsigned int zor_ep_dbg_mips_dbc_word(int len, unsigned int offset, bool with_value);
// The compare value `v` placed into the channel's value word for that length and offset.
unsigned int zor_ep_dbg_mips_dbv_word(int len, unsigned int offset, unsigned int v, bool big);
// The address mask of a hardware request: the kind's form at packet position 12 ('h': the top
// n bits, n = kind AND 0x1FF; 'm': the kind itself), else the mask option when given, else the
// mask of the smallest block that holds the kind's bytes at `addr` (0 when none does).
unsigned int zor_ep_dbg_mips_bp_mask(char form, unsigned int addr, unsigned int kind, bool has_mask,
                                     unsigned int mask);
// The address mask of the smallest naturally aligned power-of-two block that holds the `len`
// bytes at `addr`; false when no block does (no bytes, or a range past 0xFFFFFFFF). A channel
// with that mask stops at every access of the range, and at the other bytes of the block.
bool zor_ep_dbg_mips_block_mask(unsigned int addr, unsigned int len, unsigned int* mask);
// The register block the handler programs for channel `e`.
unsigned int zor_ep_dbg_mips_ib_block(unsigned int ejtag_ver, int e);
unsigned int zor_ep_dbg_mips_db_block(unsigned int ejtag_ver, int e);

#endif
