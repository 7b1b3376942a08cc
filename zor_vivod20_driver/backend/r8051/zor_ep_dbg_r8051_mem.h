// The memory spaces of the halted 8051 core: code and xdata in blocks of up to 4 KB through the
// probe's memory-access engine (newer and older probes), internal data and the SFRs through
// sequencer lists that save and restore what they disturb. Every operation expects a halted
// core and leaves it halted.
#ifndef ZOR_EP_DBG_R8051_MEM_H
#define ZOR_EP_DBG_R8051_MEM_H

#include "zor_ep_platform.h"

// ---- 4 KB blocks of newer probes (extended address; the bank from its tag) -------------------
// The block loops go on after a failed block, as the IDE expects; their result is 1 only when
// every block was moved.
BOOL zor_r8051xc2_write_code_memory_block_4K_by_probe(unsigned int addr, const unsigned char* data,
                                                      unsigned int count);
BOOL zor_r8051xc2_write_xdata_memory_block_4K_by_probe(unsigned int addr, const unsigned char* data,
                                                       unsigned int count);
BOOL zor_r8051xc2_read_code_memory_block_4K_by_probe(unsigned int addr, unsigned char* buf,
                                                     unsigned int count);
BOOL zor_r8051xc2_read_xdata_memory_block_4K_by_probe(unsigned int addr, unsigned char* buf,
                                                      unsigned int count);
// One block (at most 4096 bytes) staged at probe address 0; `xdata` 0 code, 1 xdata.
BOOL zor_ep_pc_dr_mem_probe_to_target_v20(unsigned int addr, unsigned int count, BOOL xdata);
BOOL zor_ep_pc_dr_mem_block_4K_target_to_probe_v20(unsigned int addr, unsigned int count,
                                                   BOOL xdata);

// ---- 4 KB blocks of older probes (16-bit offset; the bank register is the caller's) ----------
BOOL zor_r8051xc2_write_code_memory_block_4K_by_probe_o(unsigned int off, const unsigned char* data,
                                                        unsigned int count);
BOOL zor_r8051xc2_write_xdata_memory_block_4K_by_probe_o(unsigned int off,
                                                         const unsigned char* data,
                                                         unsigned int count);
BOOL zor_r8051xc2_read_code_memory_block_4K_by_probe_o(unsigned int off, unsigned char* buf,
                                                       unsigned int count);
BOOL zor_r8051xc2_read_xdata_memory_block_4K_by_probe_o(unsigned int off, unsigned char* buf,
                                                        unsigned int count);
BOOL zor_ep_pc_dr_mem_probe_to_target(unsigned int off, unsigned int count, BOOL xdata);
BOOL zor_ep_pc_dr_mem_block_4K_target_to_probe(unsigned int off, unsigned int count, BOOL xdata);

// ---- the probe's data window ------------------------------------------------------------------
// `count` bytes at the 16-bit offset moved through the probe's data window at 0xFF20A000 in one
// memory-access transfer (`read` 1 into buf, 0 from it; `xdata` 0 code, 1 xdata); at most 64 KB.
// A and DPTR are put back. 1 done, 0 on a time-out or an engine error.
BOOL zor_r8051xc2_mem_dma(unsigned int off, unsigned int count, unsigned char* buf, BOOL read,
                          BOOL xdata);

// ---- internal data and SFR bursts (8-bit address) ---------------------------------------------
// A read fetches the whole 128-byte area; bytes asked for outside it read 0. A write leaves
// bytes outside its area alone. 1 when every list ran to its end.
BOOL zor_r8051xc2_write_sfr_register_block_probe_burst(unsigned int addr, const unsigned char* data,
                                                       unsigned int count);
BOOL zor_r8051xc2_read_sfr_register_block_probe_burst(unsigned int addr, unsigned char* buf,
                                                      unsigned int count);
BOOL zor_r8051xc2_write_internal_low_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                       const unsigned char* data,
                                                                       unsigned int count);
BOOL zor_r8051xc2_read_internal_low_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                      unsigned char* buf,
                                                                      unsigned int count);
BOOL zor_r8051xc2_write_internal_high_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                        const unsigned char* data,
                                                                        unsigned int count);
BOOL zor_r8051xc2_read_internal_high_128_bytes_data_memory_probe_burst(unsigned int addr,
                                                                       unsigned char* buf,
                                                                       unsigned int count);
// Internal data 0x00..0xFF: the low area by direct address, the high one through R0.
BOOL zor_r8051xc2_write_internal_data_memory_probe_burst(unsigned int addr,
                                                         const unsigned char* data,
                                                         unsigned int count);
BOOL zor_r8051xc2_read_internal_data_memory_probe_burst(unsigned int addr, unsigned char* buf,
                                                        unsigned int count);

#endif
