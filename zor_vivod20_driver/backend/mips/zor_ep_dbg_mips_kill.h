// Kill, reset and the File-I/O reply of a MIPS slot ("k", "r" and GDB's "F" packet), and the
// word write through the slot's "M" entry that they and the vendor packets use.
#ifndef ZOR_EP_DBG_MIPS_KILL_H
#define ZOR_EP_DBG_MIPS_KILL_H

#include "zor_ep_types.h"

// "k": every hardware channel released, the core resumed when the slot sets DETACH_FREE_RUN,
// polling stopped, `run` set. 1, "OK" ("E01" with the clock off).
BOOL zor_ep_dbg_mips_k(gdb_cmd* req);
// "r": channels released, the board reset, polling stopped, `run` set. 1, "OK" or "E01".
BOOL zor_ep_dbg_mips_r(gdb_cmd* req);
// "F": the result and errno of a File-I/O call written to the parameter block, the core resumed
// past the SDBBP that asked (or stopped, for an interrupted call). 1 with a reply; 0 when the
// stop of an interrupted call failed.
BOOL zor_ep_dbg_mips_up_f(gdb_cmd* req);

// Writes the 32-bit `value` at target address `addr` as one "M" request of the back-end's memory
// write, its digits in the target's byte order. 1 when the write answered "OK"; `*dropped` (when
// given) is set to 1 when the write asked to drop the client (a handler time-out), else 0.
BOOL zor_ep_dbg_mips_wr_word(unsigned int addr, unsigned int value, BOOL* dropped = nullptr);

#endif
