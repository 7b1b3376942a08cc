// Target memory of a MIPS slot: the "m", "M" and "X" packets, the console's IMEM write and the
// qCRC query, served by the debug handler through the mailbox or by the probe's EJTAG DMA
// engine; the cache, IMEM/DMEM, TLB, execute-one and fill operations; the hardware breakpoint
// discovery that reads DCR, IBS and DBS through the memory read.
//
// Every request operation follows the back-end contract of zor_ep_dbg_backend.h. Everything
// works on the slot that owns the probe (config[acc_num]).
#ifndef ZOR_EP_DBG_MIPS_MEM_H
#define ZOR_EP_DBG_MIPS_MEM_H

#include "zor_ep_conf.h"

// ---- GDB packets ----------------------------------------------------------------------------

// "m": the bytes as hex text. 0 only for a handler time-out, a failed D-cache write-back or a
// failed DMA transfer; a refused request answers its reply and returns 1.
BOOL zor_ep_dbg_mips_m(gdb_cmd* req);
// "M" and "X": reply "OK", "E01", or none after a time-out (result 0).
BOOL zor_ep_dbg_mips_up_m(gdb_cmd* req);
BOOL zor_ep_dbg_mips_up_x(gdb_cmd* req);
// "qCRC:addr,length": "C" and the CRC-32 (seed 0xFFFFFFFF) as eight hex digits.
BOOL zor_ep_dbg_mips_qcrc(gdb_cmd* req);
// The console loader's IMEM write of an "M" request; reply "OK" when done.
BOOL zor_ep_dbg_mips_wr_imem(gdb_cmd* req);

// ---- the core's state ------------------------------------------------------------------------

// Whether the core runs as far as the driver can tell: resumed by the driver (or sampling)
// and not seen stopped. A resumed core whose handler has announced its entry into debug mode
// has stopped: that stop is kept for the poll to report (mips_stop_kept), and the answer is 0.
BOOL zor_ep_dbg_mips_core_runs(void);
// A request that needs the handler of a running core: answered "E01" at once (result TRUE).
BOOL zor_ep_dbg_mips_refuse_running(gdb_cmd* req);

// ---- write pieces ---------------------------------------------------------------------------

// What the next piece of a write is: a partial word before the first word boundary (head), up
// to three bytes after the last one (tail), or a block of whole words.
enum zor_ep_mips_piece_kind : int {
    ZOR_EP_MIPS_PIECE_NONE = 0,
    ZOR_EP_MIPS_PIECE_HEAD = 1,
    ZOR_EP_MIPS_PIECE_TAIL = 2,
    ZOR_EP_MIPS_PIECE_BLOCK = 3,
};
struct zor_ep_mips_piece {
    zor_ep_mips_piece_kind kind;
    unsigned int bytes;   // bytes of the request this piece carries
    unsigned int option;  // the option word of a handler write
    unsigned int next;    // the request's address after the piece
};
// The piece of a write of `len` bytes at `addr` with pieces of at most `max` bytes (a multiple
// of 4).
zor_ep_mips_piece zor_ep_dbg_mips_piece(unsigned int addr, unsigned int len, unsigned int max);
// The data-window value of a head or tail piece of the handler write: its bytes (b[0] at the
// lowest address) shifted in from the right, b[n-1] in bits 7..0; on a little-endian target a
// 2-byte piece has its two bytes swapped (b[0] in bits 7..0). The same packing for "M" and "X".
unsigned int zor_ep_dbg_mips_piece_value(const unsigned char* b, unsigned int n, BOOL big_endian);
// A word with each byte in its lane: byte i belongs to address offset `first` + i (offset 0 in
// bits 31..24 on a big-endian target, bits 7..0 on a little-endian one), other lanes from
// `old_word`.
unsigned int zor_ep_dbg_mips_lane_word(unsigned int old_word, const unsigned char* b,
                                       unsigned int first, unsigned int n, BOOL big_endian);

// Prepares and posts the next piece of a handler write with command `cmd`; 1 when nothing was
// left (no piece posted), 0 when a piece went out. An "X" request's data must have been
// unescaped (the write entries do that once).
BOOL zor_ep_dbg_mips_wr_mem(gdb_cmd* req, unsigned int cmd);

// ---- EJTAG DMA ------------------------------------------------------------------------------

// Starts the DMA read of the request's next chunk into the data window; 0 when the transfer
// failed (DMA is then off for the slot) or nothing is left.
BOOL zor_ep_dbg_mips_dma_rd_set(gdb_cmd* req);
// Renders the chunk into the reply; 1 when it was the last, 0 when the request now describes
// the next.
BOOL zor_ep_dbg_mips_dma_rd_mem(gdb_cmd* req);
// Writes the request's next piece by DMA: 0 a piece was written, 1 nothing was left, -1 the
// transfer failed. `imem` marks a write inside an IMEM window.
int zor_ep_dbg_mips_dma_wr(gdb_cmd* req, BOOL imem);

// ---- caches, IMEM/DMEM, TLB -----------------------------------------------------------------

BOOL zor_ep_dbg_mips_dcache_wbinv(void);
BOOL zor_ep_dbg_mips_dcache_wb(void);
BOOL zor_ep_dbg_mips_dcache_inv(void);
BOOL zor_ep_dbg_mips_icache_inv(void);
BOOL zor_ep_dbg_mips_icache_lock1(void);
BOOL zor_ep_dbg_mips_icache_lockd(void);
BOOL zor_ep_dbg_mips_imem_fill(void);
BOOL zor_ep_dbg_mips_imemon(void);
// Bank 0 or 1: on the models with cache-control registers CCTL0/CCTL1 are written (0, then
// the action); elsewhere the handler's command (bank ignored; IMEM on does nothing there).
BOOL zor_ep_dbg_mips_imem_on(unsigned int bank);
BOOL zor_ep_dbg_mips_imem_off(unsigned int bank);
BOOL zor_ep_dbg_mips_dmem_on(unsigned int bank);
BOOL zor_ep_dbg_mips_dmem_off(unsigned int bank);
// One IMEM word (or its byte or halfword by `width`) at `addr`, through *out.
BOOL zor_ep_dbg_mips_imem_rd(unsigned int addr, int width, unsigned int* out);
BOOL zor_ep_dbg_mips_imem_wr(unsigned int addr, int width, unsigned int value);
// An IMEM range for a verify: the request's reply gets its hex text.
BOOL zor_ep_dbg_mips_rd_imem(gdb_cmd* req);
// Executes one instruction in debug mode.
BOOL zor_ep_dbg_mips_si_nomem(unsigned int instruction);
// Fills `length` bytes from the request's address with `value`.
BOOL zor_ep_dbg_mips_fill_mem(gdb_cmd* req, int length, unsigned char value);
// The physical address of a virtual one through *out; 1 only when the TLB maps it.
BOOL zor_ep_dbg_mips_tlb_rd(unsigned int vaddr, unsigned int* out);
// Prints the TLB's wired boundary.
BOOL zor_ep_dbg_mips_get_tlb_ent(void);

// The sleep between the polls of a fill of `length` bytes, in milliseconds.
constexpr unsigned int zor_ep_dbg_mips_fill_sleep_ms(unsigned int length)
{
    return (length >> 24) * 40u + 20u;
}

// ---- hardware breakpoint discovery ----------------------------------------------------------

// Reads DCR, IBS and DBS and derives the channel counts, the ASID support, the optional
// features and (once, when so configured) the target's byte order. 0 when a read failed.
int zor_ep_dbg_mips_hw_bp_num(void);
// Reads the same registers again through the handler; derives nothing.
BOOL zor_ep_dbg_mips_get_hw_bp_stu(void);

#endif
