// Self-tests of a MIPS slot's target memory that the probe's self-test loop runs: a continuous
// write/read test through the debug handler's memory commands over the first read/write
// memory-control region, and a write/read test of the EJTAG DMA engine between probe memory and
// the first memory-control region with attribute 0. A difference ends the program; with
// ERROR_NO_EXIT the tests return 0 instead.
#ifndef ZOR_EP_PROBE_MIPS_TEST_H
#define ZOR_EP_PROBE_MIPS_TEST_H

#include "zor_ep_platform.h"

enum : unsigned int {
    ZOR_EP_MEMTEST_START = 0x80000000u,  // the region without a memory-control region
    ZOR_EP_MEMTEST_END = 0x80008000u,
    ZOR_EP_MEMTEST_LOW = 0x10000000u,  // regions below it are tested through kseg0 ...
    ZOR_EP_MEMTEST_LOW_MAX = 0x1000u,  // ... and one longer than this is cut to 64 KB
    ZOR_EP_MEMTEST_LOW_SPAN = 0x10000u,
    ZOR_EP_DMATEST_PASSES = 1000,
    ZOR_EP_DMATEST_WORDS = 255,          // words of one transfer
    ZOR_EP_DMATEST_BUF_BYTES = 65472,    // each of the two work buffers
    ZOR_EP_DMATEST_PATTERN = 305419896,  // pass p writes this + p
    ZOR_EP_DMATEST_RETRIES = 10,         // read-backs of a failed probe-memory write
};

// Writes and reads back the region chunk by chunk, chunk words `start_data` + index (a last
// short piece 2 x `start_data` + index). 1 when every chunk was written and read back; 0 after
// a dead target; a difference prints each failing word and ends the program (code -2).
BOOL zor_ep_probe_mips_test_target_mem_conti(int start_data);
// 1000 passes of a 255-word DMA write and read at the region's base. 1 after them all; any
// fault ends the program (code 0).
BOOL zor_ep_probe_mips_test_dma(void);

#endif
