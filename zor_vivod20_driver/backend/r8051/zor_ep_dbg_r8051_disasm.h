// The 8051 disassembler of the console's "disa": a table of the 256 opcodes, operand decoding
// with the SFRs by name and code targets in the back-end's bank-aware address forms, and the
// listing with the PC's line marked.
#ifndef ZOR_EP_DBG_R8051_DISASM_H
#define ZOR_EP_DBG_R8051_DISASM_H

#include <cstddef>

#include "zor_ep_platform.h"

// Argument kinds (in a namespace of their own: the short names would meet others).
namespace r8051_arg {
enum kind : int {
    NONE = 0,
    ADDR11 = 1,
    ADDR16 = 2,
    DIRECT = 3,
    IMMED = 4,
    IMMED16 = 5,
    BIT = 6,
    OFFSET = 7,
    A = 8,
    C = 9,
    IR0 = 10,
    IR1 = 11,
    R0 = 12,
    R1 = 13,
    R2 = 14,
    R3 = 15,
    R4 = 16,
    R5 = 17,
    R6 = 18,
    R7 = 19,
};
}  // namespace r8051_arg
using zor_r8051_arg = r8051_arg::kind;

// One row of the opcode table: the mnemonic with its fixed operands (a blank at the end when
// variable operands follow), the length in bytes, the variable operands in encoding order.
struct zor_r8051_opcode {
    const char* name;
    int length;
    zor_r8051_arg arg1, arg2;
    BOOL isJump, isCondJump;
};
extern const zor_r8051_opcode OpCodes[256];
// The SFR names, index = address - 0x80 (an address without a name: its own text).
extern const char* const SFRnames[128];

// One decoded instruction.
struct zor_r8051_instr {
    const char* name;
    int length;
    int arg1, arg1Type, arg2, arg2Type;
    BOOL isJump, isCondJump;
    unsigned int addr;  // the code target of an ADDR11, ADDR16 or OFFSET operand
};

// One listed instruction.
struct parsedInstr {
    unsigned char instrLen;
    unsigned int curAddr;
    unsigned char insrBinary[4];
    char instrCont[32];
};

// The operand of `kind` from the bytes after the opcode at `at`; the bytes it takes.
int interpretArgument(int* value, const unsigned char* bytes, int kind, unsigned int at,
                      unsigned char opcode);
// One operand's text into out (at most size - 1 characters).
void printArgument(int kind, int value, char* out, size_t size);
// Decodes the instruction at offset `off` of `code` (at code address curAddress) with its text
// into `text` (at most size - 1 characters, cut beyond). The bytes of the operands are read
// only where the opcode's row has them: `code` holds at least the row's length from `off`.
zor_r8051_instr r_8051_disasm_pre(const unsigned char* code, unsigned int off,
                                  unsigned int curAddress, char* text, size_t size);
// 4 for 0 and 8..11, 2 for 4..7, 1 otherwise.
int getByteBia(int type);
// Lists the instructions of `totalBytes` bytes of code from the extended address: at most
// totalBytes / 3 lines, the first one marked as the PC's.
void r8051CodeDisassembly(const unsigned char* code, unsigned int startingAddr,
                          unsigned int totalBytes);
// "disa": 3 n bytes of code from the PC of the registers read last, listed.
void zor_r8051_disassemble_at_pc(unsigned int n);

#endif
