// Bank-aware code and xdata transfers in pieces of at most 1 KB, moved by injected MOVX
// instructions that the sequencer executes with the bank register and PCON set for the piece and
// put back afterwards; and the bank information (A, the PC with its bank, both bank registers).
#ifndef ZOR_EP_DBG_R8051_BANK_H
#define ZOR_EP_DBG_R8051_BANK_H

#include "zor_ep_dbg_r8051_records.h"
#include "zor_ep_dbg_r8051_seq.h"
#include "zor_ep_platform.h"

// Pieces of min(remaining, 1024) bytes, the extended address advancing as a 32-bit number.
// 1 when every piece's lists ran to their end.
BOOL zor_r8051xc2_read_code_memory_little(unsigned int addr, unsigned char* buf,
                                          unsigned int count);
BOOL zor_r8051xc2_read_xdata_memory_little(unsigned int addr, unsigned char* buf,
                                           unsigned int count);
BOOL zor_r8051xc2_write_code_memory_little(unsigned int addr, const unsigned char* data,
                                           unsigned int count);
BOOL zor_r8051xc2_write_xdata_memory_little(unsigned int addr, const unsigned char* data,
                                            unsigned int count);
BOOL zor_r8051xc2_read_code_memory_little_1K_bankinfo(unsigned int addr, unsigned char* buf,
                                                      unsigned int count);
BOOL zor_r8051xc2_read_xdata_memory_little_1K_bankinfo(unsigned int addr, unsigned char* buf,
                                                       unsigned int count);
BOOL zor_r8051xc2_write_code_memory_little_1K_bankinfo(unsigned int addr, const unsigned char* data,
                                                       unsigned int count);
BOOL zor_r8051xc2_write_xdata_memory_little_1K_bankinfo(unsigned int addr,
                                                        const unsigned char* data,
                                                        unsigned int count);
// 1 with the record filled; 0 on a time-out of the first list (record untouched).
BOOL zor_r8051xc2_bankinfo(bankinfo_s* info);

// The list of one piece (pure): a read (data null) of 5n + 21 words or a write of 6n + 21.
zor_r8051_list zor_r8051_list_little(unsigned int clk, unsigned int addr, BOOL xdata,
                                     const unsigned char* data, unsigned int n);
// The pieces a transfer of `count` bytes at `addr` makes, as (address, size) pairs (pure).
void zor_r8051_little_pieces(unsigned int addr, unsigned int count,
                             void (*piece)(void* ctx, unsigned int addr, unsigned int n),
                             void* ctx);
// The bank record's PC: the tag pagesel + 0x80 for a PC from 0x8000.
unsigned int zor_r8051_bankinfo_npc(unsigned int pc, unsigned int pagesel);

#endif
