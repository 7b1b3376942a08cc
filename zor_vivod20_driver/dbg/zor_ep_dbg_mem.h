// Operations of the debug dispatch layer shared by every back-end:
// - breakpoint lists: forget, disable, re-enable and remove all software breakpoints of the
//   slot that owns the probe, and remove all its hardware breakpoints, by feeding synthesised
//   "z"/"Z" requests to the layer's breakpoint entries;
// - download collection: consecutive "M"/"X" payloads gathered in the slot's `dbg_load_mem`
//   and written to the target as one request when the run ends;
// - read replies: posting each part of a memory read to the debug handler's mailbox and
//   rendering the words it leaves in the probe's data window as the hex text of the reply.
// Everything works on the record of the slot that owns the probe (config[acc_num]).
#ifndef ZOR_EP_DBG_MEM_H
#define ZOR_EP_DBG_MEM_H

#include "zor_ep_probe_map.h"
#include "zor_ep_types.h"

// ---- breakpoint lists ---------------------------------------------------------------------

// Forgets every software breakpoint without touching the target. Always 1.
BOOL zor_ep_dbg_invalid_soft_bp(void);
// Re-inserts every disabled software breakpoint ("Z0") and empties the disabled list.
void zor_ep_dbg_enable_bp_all(void);
// Removes every software breakpoint from the target ("z0") and keeps it on the disabled list.
// A breakpoint whose removal is refused leaves the software list all the same.
void zor_ep_dbg_disable_bp_all(void);
// Removes every software breakpoint from the target and empties the disabled list too.
// A breakpoint whose removal is refused is dropped from the software list all the same.
void zor_ep_dbg_clr_bp_all(void);
// Removes every hardware breakpoint and watchpoint ("z1"/"z2" on every channel) and clears
// the channels' in-use words.
void zor_ep_dbg_clr_hbp_all(void);
// zor_ep_dbg_invalid_soft_bp, then zor_ep_dbg_clr_hbp_all.
void zor_ep_dbg_inv_bp_all(void);

// ---- "X" payloads ----------------------------------------------------------------------------

// Undoes the "}" escapes of an "X" request's data in place (data_len decoded bytes from
// data_loc): each escape pair becomes one byte, the text after the data moves down and rec_len
// shrinks by the escapes removed; nothing at or past rec_len is read or written. Other
// requests, and an "X" without data, are left alone.
void zor_ep_dbg_unescape_x(gdb_cmd* req);

// ---- download collection --------------------------------------------------------------------

// Adds the payload of a parsed "M" or "X" request (addr_base, data_len, payload from
// data_loc to rec_len) to the open run, opening one when none is open. A payload that would
// not fit the run's block writes the run out first and starts a new run with it. 1, or 0
// when the run so written out failed (the new run is open all the same).
BOOL zor_ep_dbg_dma_collect_data(gdb_cmd* gdb_dbg);

// Writes the open run to the target (target-side loader, "M" or "X" handler) and closes it,
// whatever the result; returns the writer's result, 0 as well when the writer answered an
// error (and when no run is open).
BOOL zor_ep_dbg_wr_data2memory(void);
// Whether a run of the owner slot failed since the last call (the packets that made it were
// answered "OK" before it was written): the next packet answers "E01" for it.
BOOL zor_ep_dbg_take_run_failure(void);

// ---- read replies ---------------------------------------------------------------------------

// The probe memory access of the read replies: a word read and a two-word write. The probe
// layer installs its own (zor_ep_probe_read and zor_ep_probe_mem_wr_2, which writes through
// the outer view for a core behind an ARM JTAG access port) when it starts the slot's link;
// until then the host link's own (zor_ep_pc_dr_mem_rd, zor_ep_pc_dr_mem_wr_2) are used.
typedef BOOL (*zor_ep_dbg_probe_rd)(unsigned int addr, unsigned int* value);
typedef BOOL (*zor_ep_dbg_probe_wr_2)(unsigned int addr1, unsigned int value1, unsigned int addr2,
                                      unsigned int value2);
void zor_ep_dbg_set_probe_mem(zor_ep_dbg_probe_rd rd, zor_ep_dbg_probe_wr_2 wr_2);

// Posts the next part of a memory read (address addr_base, data_len bytes still to read) to
// the handler's mailbox: the word count (the words covering the part, at most one part of
// `dbg_xm_max_size` bytes) and the word-aligned address; rec_len receives the count.
void zor_ep_dbg_set_rd_mem(gdb_cmd* gdb_dbg);

// Renders the part the handler has read into send_buf + data_off and sets send_len. 1 when
// the read is complete; 0 when the next part has been posted (the caller waits for it and
// calls again).
BOOL zor_ep_dbg_rd_mem(gdb_cmd* gdb_dbg);

// Renders a 1- or 2-byte read from the window's first word. Always 1.
BOOL zor_ep_dbg_rd_mem_byte_mode(gdb_cmd* gdb_dbg);

#endif
