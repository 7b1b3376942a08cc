// Helpers shared by the MIPS memory files (handler access, EJTAG DMA, caches, breakpoint
// discovery); not part of the back-end's interface.
#ifndef ZOR_EP_DBG_MIPS_MEM_UTIL_H
#define ZOR_EP_DBG_MIPS_MEM_UTIL_H

#include "zor_ep_conf.h"

namespace zor_ep_mips_mem {

zor_ep_conf& cur();
// The bytes of one chunk or write piece: `dbg_xm_max_size` as a multiple of 4, 4 to 65472.
unsigned int xm_max();
// A slot whose core is halted for every access (not the bus tracer, not non-intrusive mode).
bool halting(const zor_ep_conf& c);
// One read of the done word (after the virtual probe's PrAcc runs): 1 when the handler has
// answered.
bool done_now();
// Renders `len` bytes from the words `w` (as the target loads them), the first byte at offset
// `first` of w[0], as hex text in address order; returns the end of the text.
char* render(const unsigned int* w, unsigned int first, unsigned int len, bool big, char* out);
// The end of a handler read: the mailbox cleared, the time-out report for `cmd` (0 on a
// time-out), "E01" after an exception taken by the handler; else 1.
BOOL finish_read(gdb_cmd* req, unsigned int cmd, long count);
// Whether an "M"/"X" request carries all the bytes its length promises (an "X" request is
// unescaped here, once).
bool payload_complete(gdb_cmd* req);
// The next `n` bytes of a write request's data; data_loc moves past them.
void take_bytes(gdb_cmd* req, unsigned char* out, unsigned int n);
// Takes 4 x n bytes of the request's data as n words of the core's byte order (`big_endian`),
// as take_bytes and one word at a time would, in one pass.
void take_words(gdb_cmd* req, unsigned int* out, unsigned int n, bool big_endian);
// The word at a word-aligned address through an internal "m" request, in the target's numeric
// order (offset 0 in bits 31..24 on a big-endian target). 0 when the read failed.
bool read_word(unsigned int addr, unsigned int* value);
// Four bytes as a number, the first most significant.
unsigned int be_word(const unsigned char* b);
// `n` bytes from the hex text of a read reply; false unless the text holds exactly them.
bool hex_to_bytes(const char* text, int len, unsigned char* out, unsigned int n);

// The read progress line of long reads.
class progress {
   public:
    progress(bool on, unsigned int total);
    void step(int data_off);
    void end();

   private:
    bool on_;
    unsigned int total_;
    unsigned int last_ = 0;
};

}  // namespace zor_ep_mips_mem

#endif
