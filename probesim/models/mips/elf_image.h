// probesim: the loadable segments of a 32-bit MIPS ELF executable, either byte order.
#ifndef PROBESIM_ELF_IMAGE_H
#define PROBESIM_ELF_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace probesim {

struct ElfSegment {
    uint32_t paddr = 0;          // load (physical) address as the program header gives it
    std::vector<uint8_t> bytes;  // file contents; the rest of memsz is zero
    uint32_t memsz = 0;
};

struct ElfImage {
    bool big_endian = true;
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
};

// Reads the PT_LOAD segments and the entry point; false (with a reason) for a file that is not
// a 32-bit MIPS executable or whose headers point outside it.
bool read_elf(const std::string& path, ElfImage* image, std::string* err);
bool parse_elf(const std::vector<uint8_t>& file, ElfImage* image, std::string* err);

}  // namespace probesim

#endif
