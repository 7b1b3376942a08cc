// The lockstep test's side of probesim's 8051 core: loads an Intel HEX file, clears internal
// RAM and xdata, and executes at most N instructions (stopping after the program's closing
// `sjmp .`, 80 FE). After every instruction it prints
// its machine cycles and "PC A B PSW SP DPTR R0..R7" in hex; at the end "iram" and "xdata" lines of
// hex bytes and the opcodes executed ("ops" with 256 counts).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "r8051_core.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: r8051_trace PROGRAM.ihx MAX_STEPS\n");
        return 2;
    }
    probesim::R8051Core core;
    std::string err;
    if (!core.load_hex(argv[1], &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    const unsigned long max = std::strtoul(argv[2], nullptr, 0);
    unsigned long ops[256] = {};
    for (unsigned long i = 0; i < max; ++i) {
        const bool closing =
            core.code_at(core.pc) == 0x80 && core.code_at((uint16_t)(core.pc + 1)) == 0xFE;
        const uint8_t op = core.code_at(core.pc);
        const unsigned cycles = core.step();
        if (cycles == 0) {
            std::printf("trap %04x\n", core.pc);
            break;
        }
        ++ops[op];
        std::printf("%u %04x %02x %02x %02x %02x %04x", cycles, core.pc, core.a(), core.b(),
                    core.psw(), core.sp(), core.dptr());
        for (unsigned n = 0; n < 8; ++n) std::printf(" %02x", core.r(n));
        std::printf("\n");
        if (closing) break;
    }
    std::printf("iram");
    for (unsigned i = 0; i < 256; ++i) std::printf(" %02x", core.iram[i]);
    std::printf("\nxdata ");
    for (unsigned i = 0; i < 0x10000; ++i)
        std::printf("%02x", core.xdata[core.xdata_index((uint16_t)i)]);
    std::printf("\nops");
    for (unsigned long n : ops) std::printf(" %lu", n);
    std::printf("\n");
    return 0;
}
