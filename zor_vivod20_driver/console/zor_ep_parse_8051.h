// What the console commands use of the 8051 back-end while that back-end is not in the tree:
// the cached bank registers and the composition of 8051 space addresses. The back-end takes
// these over when it lands.
#ifndef ZOR_EP_PARSE_8051_H
#define ZOR_EP_PARSE_8051_H

#include "zor_ep_platform.h"

// The cached code and data bank registers (SFR 0x94 and 0x95) of the 8051 core.
struct zor_ep_parse_8051_bank_regs {
    unsigned char pagesel;
    unsigned char d_pagesel;
};
zor_ep_parse_8051_bank_regs& zor_ep_parse_8051_regs(void);

// The 32-bit 8051 address of a 16-bit offset for the command word `cmd`: words ending in "x"
// give space 0x01, in "c" 0xFF (both with the bank tag `bank` in bits 23..16, except that 0x80,
// and 0x81 below offset 0x8000, give tag 0), in "i" and the plain words "ew", "eh", "eb", "rw",
// "mw", "dw" space 0xF3 without a bank; other words leave the address as it is.
void zor_ep_8051_cmd_addr(const char* cmd, unsigned long long* addr, unsigned int bank);

#endif
