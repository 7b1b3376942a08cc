// GDB downloads into a MIPS slot: which consecutive "M"/"X" packets the dispatch layer's
// collection (zor_ep_dbg_mem.h) may gather into one run before it is written, and the fast load
// that writes a whole run through one debug-handler command (16).
//
// Every request operation follows the back-end contract of zor_ep_dbg_backend.h. Everything
// works on the slot that owns the probe (config[acc_num]); the probe-wide facts (generation,
// TCK divider) are slot 0's.
#ifndef ZOR_EP_DBG_MIPS_DOWNLOAD_H
#define ZOR_EP_DBG_MIPS_DOWNLOAD_H

#include <vector>

#include "zor_ep_conf.h"

// ---- the flush rule ---------------------------------------------------------------------------

// What decides how much a run may hold before the next packet writes it out.
struct zor_ep_mips_flush_facts {
    BOOL dma;                // the slot's `dma_sup`
    unsigned int tck;        // slot 0's TCK divider code (0x80, 0, 1, 3, 7, ... 255)
    unsigned int fpga_ver;   // slot 0's probe generation
    BOOL mips_slot;          // the slot is a MIPS-family slot
    unsigned int ejtag_ver;  // the slot's EJTAG version word
    unsigned int max;        // `dbg_xm_max_size`
};

// The probe serves MIPS cores itself: generations up to 31, and 48 on for a MIPS slot.
bool zor_ep_dbg_mips_probe_mips_capable(const zor_ep_mips_flush_facts& f);

// Whether what is gathered (`gathered` bytes) is written out before a packet of `len` bytes
// joins it, by size alone (the caller adds the rule that a packet which does not continue the
// run always writes it out). The slower the JTAG clock, the smaller a run: one handler command
// has to finish within the handler's wait.
bool zor_ep_dbg_mips_flush_due(const zor_ep_mips_flush_facts& f, long gathered, long len);

// The facts of the owner slot.
zor_ep_mips_flush_facts zor_ep_dbg_mips_flush_facts_now(void);

// ---- the back-end entries ---------------------------------------------------------------------

// A "M"/"X" packet of a download: writes out what is gathered when the rule says so, then adds
// the packet to the run. 1 when the packet was taken (the GDB server then answers "OK"); 0 with
// the reply "E01" set when it was refused (TCK off, bad syntax or payload, a no-access address).
BOOL zor_ep_dbg_fast_download_mips(gdb_cmd* req);

// Writes a gathered run (the collection's write request) through the handler's fast load. 1
// with the reply set ("OK", or "E01" for a refused range or an exception taken by the handler);
// 0 after a handler time-out.
BOOL zor_ep_dbg_mips_fast_load(gdb_cmd* req);

// Stages the run's bytes in the data window and posts command 16 (not waited for). 0 when the
// request's payload is incomplete (nothing posted), else 1.
BOOL zor_ep_dbg_mips_fast_wr_mem(gdb_cmd* req);

// The data-window words of a fast load of `n` bytes at `addr`: a head word for the bytes up to
// the first word boundary and a tail word for the last 1-3 bytes, each shifted in from the
// right and never swapped; whole words with the first byte most significant, byte-swapped for a
// little-endian target.
std::vector<unsigned int> zor_ep_dbg_mips_fast_load_words(unsigned int addr, const unsigned char* b,
                                                          unsigned int n, BOOL big_endian);

#endif
