// Debug-handler loader and the start-up memory writer and reader. A MIPS-family core runs its
// debug handler from the start of probe memory (the mailbox): the loader picks the image file of
// the slot's core model, writes it, verifies it by reading it back and clears the mailbox. The
// writer and reader move target memory from or to a file through the debug dispatch layer.
#ifndef ZOR_EP_PROBE_FW_H
#define ZOR_EP_PROBE_FW_H

#include "zor_ep_platform.h"

#define ZOR_EP_FW_MAX_BYTES 65536
#define ZOR_EP_MEM_WRITER_PIECE 16368
#define ZOR_EP_MEM_READER_PIECE 65472

// The handler image of a configured core type, and the EJTAG version it implies (0: none).
const char* zor_ep_probe_fw_file(unsigned int cpu_type, int* ejtag_ver);
// Whether a detected core type has an image of its own in the table (0, nothing detected, has
// none).
BOOL zor_ep_probe_fw_known(unsigned int cpu_type);

// Loads and verifies the current slot's handler. 1 when loaded or when nothing needs loading;
// problems end the program (0 when the end returned).
BOOL zor_ep_probe_fmwr_init(void);
// Writes the current slot's file or fill value to target memory. 1 when run, 0 when not.
BOOL zor_ep_probe_mem_writer(void);
// Reads `count` bytes of target memory from `addr` into the file `name`. 0 when the file cannot
// be created or a read fails; the file then ends at the last piece read whole.
BOOL zor_ep_probe_mem_read2file(const char* name, unsigned int addr, unsigned int count, BOOL imem);

#endif
