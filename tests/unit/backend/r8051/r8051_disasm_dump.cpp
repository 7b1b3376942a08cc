// The back-end's disassembly of every opcode, for the peer comparison with s51: for opcode n
// the bytes n, 0x12, 0x34 at code address 4 n, one line "n length text" each.
#include <cstdio>

#include "zor_ep_dbg_r8051_disasm.h"

int main()
{
    for (unsigned int op = 0; op < 256; ++op) {
        const unsigned char code[4] = {static_cast<unsigned char>(op), 0x12, 0x34, 0x00};
        char text[32];
        const zor_r8051_instr in =
            r_8051_disasm_pre(code, 0, 0xFF000000u | (4 * op), text, sizeof text);
        std::printf("%02x %d %s\n", op, in.length, text);
    }
    return 0;
}
