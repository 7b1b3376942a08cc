// Memory of the halted 8051 core one byte per OCDS exchange, without the probe's sequencer or
// memory-access engine: code and xdata through the memory-access register, internal data and
// SFRs by injected moves; and the main-flash erase. Slower than the burst paths by several USB
// transfers per byte. Each keeps to its area (SFRs 0x80..0xFF, internal low 0x00..0x7F, high
// 0x80..0xFF): bytes beyond it are left alone (reads give 0). 1 when done.
#ifndef ZOR_EP_DBG_R8051_SINGLE_H
#define ZOR_EP_DBG_R8051_SINGLE_H

#include "zor_ep_platform.h"

// Code at a 16-bit offset, the code write set-up first; nothing of the core is restored.
BOOL zor_r8051xc2_write_code_memory(unsigned int off, const unsigned char* data, unsigned int n);
// Xdata writes and code and xdata reads keep A and DPTR.
BOOL zor_r8051xc2_write_external_data_memory(unsigned int off, const unsigned char* data,
                                             unsigned int n);
BOOL zor_r8051xc2_read_code_memory(unsigned int off, unsigned char* buf, unsigned int n);
BOOL zor_r8051xc2_read_external_data_memory(unsigned int off, unsigned char* buf, unsigned int n);
// Writes by MOV direct,#byte; change nothing else.
BOOL zor_r8051xc2_write_sfr_register_block(unsigned int addr, const unsigned char* data,
                                           unsigned int n);
BOOL zor_r8051xc2_write_internal_low_128_bytes_data_memory(unsigned int addr,
                                                           const unsigned char* data,
                                                           unsigned int n);
// From 0x80 through R0 (A and R0 kept); below, the low write.
BOOL zor_r8051xc2_write_internal_data_memory(unsigned int addr, const unsigned char* data,
                                             unsigned int n);
// Reads by MOV A,direct (A kept).
BOOL zor_r8051xc2_read_internal_low_128_bytes_data_memory(unsigned int addr, unsigned char* buf,
                                                          unsigned int n);
BOOL zor_r8051xc2_read_sfr_register_block(unsigned int addr, unsigned char* buf, unsigned int n);
BOOL zor_r8051xc2_read_internal_data_memory(unsigned int addr, unsigned char* buf, unsigned int n);

// Erases the main flash: MOV 0x8F,#2, the byte 1 written at code offset 1, then MOV A,0x8F read
// until its bit 2 is set, at most `ZOR_R8051_ERASE_POLLS` times ("Main flash erase time out!"
// and 0 past that). The core is halted after.
constexpr unsigned int ZOR_R8051_ERASE_POLLS = 10000;
BOOL zor_r8051xc2_erase_main_flash(void);

#endif
