// Flash of a MIPS target: the chip erase, and the programming of an image file, by a
// flash-programming stub that the driver copies into target RAM and runs block after block
// (parallel flash), by the handler's fast SPI program (SPI flash), or by the handler alone when
// no RAM is free for the stub.
//
// The stubs are small target programs found beside the driver. A parallel-flash stub is entered
// 4 bytes after its start with s0 = the flash address to program, s2 = the flash base, s4 = the
// data's address in target RAM (kseg0) and s5 = the number of bytes; it counts s5 down as it
// programs, and the driver, breaking in every 100 ms, follows the saved s5. The SPI-flash stub is
// the handler's business: its file only has to be there.
//
// Everything works on the slot that owns the probe (config[acc_num]).
#ifndef ZOR_EP_DBG_MIPS_FLASH_H
#define ZOR_EP_DBG_MIPS_FLASH_H

#include <cstddef>

#include "zor_ep_conf.h"

// ---- what the operations are made of ----------------------------------------------------------

// The stub file of a core (`cpu_type`), flash type (1: SPI) and byte order, or none for a core
// that has no stub.
const char* zor_ep_dbg_mips_flash_stub_name(unsigned int cpu_type, int flash_type, BOOL big_endian);

// The bytes of an image step as data-window words: each group of four bytes b0 b1 b2 b3 makes
// the word b0 b1 b2 b3 from the most significant byte down, or b1 b0 b3 b2 with
// `flash_little`; a last group of 1 to 3 bytes is padded with 0xFF to four first. On a
// little-endian target every word is then byte-swapped. Writes (n + 3) / 4 words to `out`.
size_t zor_ep_dbg_mips_flash_words(const unsigned char* b, size_t n, BOOL flash_little,
                                   BOOL big_endian, unsigned int* out);

// The bytes of image per block step: `dbg_xm_max_size`, less in a small RAM region (below
// 0x7C00 bytes: its size less 400), never more than fits from the image area `area` to the
// region's `top` (both physical). A multiple of 4; 0 when nothing fits.
unsigned int zor_ep_dbg_mips_flash_block(unsigned int xm_max, unsigned int base, unsigned int top,
                                         unsigned int area);

// The handler's fast SPI program is over once the done word's lower half reads 0x3333,
// whatever its upper half says.
constexpr bool zor_ep_mips_spi_done(unsigned int done_word)
{
    return (done_word & 0xFFFFu) == 0x3333u;
}

// Break-ins of one stub run after which a stub that has not brought s5 down any further is
// given up.
#define ZOR_EP_MIPS_STUB_STALL_MAX 20

// ---- the operations ---------------------------------------------------------------------------

// Erases the whole chip at flash address `addr` (SPI: the controller's address), printing a dot
// for every 100 ms of waiting. 1 when the handler answered.
BOOL zor_ep_dbg_mips_flash_ers_chip(unsigned int addr);

// Programs the image file `file_name` into flash: for parallel flash (`flash_base`, destination
// address `dest_addr`), for SPI flash (the controller's address, destination 0). 1 when the
// image is in flash (or the file is empty).
BOOL zor_ep_dbg_mips_flash_driver(const char* file_name, unsigned int flash_base,
                                  unsigned int dest_addr);

// One run of the parallel-flash stub at physical `stub_addr` on `words` words at physical
// `data_addr`, programming flash address `flash_addr` of the flash at `flash_base`. 1 when the
// stub has counted s5 down to 0; 0 after a refused register write, a handler time-out or a
// stub that stopped making progress (with its message).
BOOL zor_ep_dbg_mips_run_flash_wr(unsigned int data_addr, unsigned int words,
                                  unsigned int stub_addr, unsigned int flash_addr,
                                  unsigned int flash_base);

#endif
