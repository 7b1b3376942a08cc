// probesim: what sits behind a MIPS TAP of the chain, as `--target TAP:mips[,key=value]...` says.
#ifndef PROBESIM_MIPS_TARGET_H
#define PROBESIM_MIPS_TARGET_H

#include <cstdint>
#include <string>

namespace probesim {

// EJTAG versions as the version field of the Implementation register (bits 31..29) and of the
// Debug register (bits 17..15) number them.
enum EjtagVersion : unsigned { kEjtag20 = 0, kEjtag25 = 1, kEjtag26 = 2, kEjtag31 = 3 };

// Physical memory map of a MIPS target.
constexpr uint32_t kFlashBase = 0x1FC00000u;  // parallel flash; the reset vector 0xBFC00000
constexpr uint32_t kImemBase = 0x1F000000u;   // on-chip instruction memory (64 KB)
constexpr uint32_t kImemSize = 0x10000u;
constexpr uint32_t kSpiBase = 0x14000000u;  // SPI master (0xB4000000 through kseg1), 4 KB
constexpr uint32_t kMaxRam = 0x10000000u;   // RAM from physical 0, at most 256 MB
constexpr uint32_t kMaxFlash = 0x400000u;   // up to the end of the kseg1 window

struct MipsTarget {
    bool big_endian = true;
    std::string elf;             // program loaded at its physical addresses; empty: none
    uint32_t prid = 0x00019300;  // CP0 PRId: a MIPS 24K
    uint32_t ram = 16u << 20;
    uint32_t flash = 4u << 20;
    int ejtag =
        -1;  // EjtagVersion; -1: as the chain word says (mips 2.6, mips20 2.0), 3.1 on a 34K
    bool dma = false;         // the core takes EJTAG DMA
    unsigned ib = 4, db = 2;  // instruction and data breakpoint channels
    unsigned tc = 1;          // thread contexts (MIPS MT, 34K)
};

// A MIPS 34K (MIPS MT): its two VPEs sit behind two TAPs of the chain.
inline bool is_34k(uint32_t prid)
{
    return ((prid >> 8) & 0xFF) == 0x95 && ((prid >> 16) & 0xFF) == 1;
}
// A core of MIPS Technologies (company 1) rather than an in-house core: the register image of
// the debug handler differs (see README.md).
inline bool mips_technologies(uint32_t prid)
{
    return ((prid >> 16) & 0xFF) == 1;
}

struct TargetSpec {
    unsigned tap = 0;  // index in --chain, 0 nearest TDO
    MipsTarget mips;
};

// Parses "TAP:mips[,key=value]..."; false (with a reason) for anything else.
bool parse_target(const std::string& text, TargetSpec* spec, std::string* err);
// The syntax, one line per key, for --help.
std::string target_help();

}  // namespace probesim

#endif
