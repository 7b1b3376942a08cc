// Console services that reach target memory by composing GDB requests and handing them to
// the debug dispatch layer: the memory-word reader and the block writer through which the ELF
// reader writes every loadable section.
#ifndef ZOR_EP_PARSE_FILE_H
#define ZOR_EP_PARSE_FILE_H

#include "zor_ep_platform.h"

// Reads len bytes (1 to 4; any other width is read as 1) at addr through the dispatch layer's
// "m" entry and stores the value in the target's numeric byte order: the byte, half-word or
// word that the target reads there. 0 when the read failed (no reply digits, or an error
// reply); *data_buf is then left alone.
BOOL zor_ep_gen_gdb_m(unsigned int addr, int len, unsigned int* data_buf);

// Writes size bytes from data_buf to target memory as "M" requests of at most
// `dbg_xm_max_size` bytes each through the dispatch layer's "M" entry. On a MIPS slot an
// address below 0x10000000 is written in the uncached segment (OR 0xA0000000); on a slot that
// runs AArch64 at its current exception level addr_hi gives the upper 32 address bits. A
// download collection still open after a request is written out at once. 1 when every request
// was accepted, 0 when the back-end refused one (its own messages stand).
BOOL zor_ep_gen_gdb_perl_write(const unsigned char* data_buf, unsigned int addr, int size,
                               unsigned int addr_hi);

#endif
