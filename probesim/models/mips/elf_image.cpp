// probesim: ELF32 program headers of MIPS executables.
#include "elf_image.h"

#include <fstream>
#include <iterator>

namespace probesim {

namespace {

constexpr uint16_t kEmMips = 8;
constexpr uint32_t kPtLoad = 1;

struct Reader {
    const std::vector<uint8_t>& f;
    bool be;
    uint32_t u16(size_t at) const
    {
        return be ? (uint32_t)f[at] << 8 | f[at + 1] : (uint32_t)f[at + 1] << 8 | f[at];
    }
    uint32_t u32(size_t at) const
    {
        return be ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    }
};

}  // namespace

bool parse_elf(const std::vector<uint8_t>& f, ElfImage* image, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
        return fail("not an ELF file");
    if (f[4] != 1) return fail("not a 32-bit ELF file");
    if (f[5] != 1 && f[5] != 2) return fail("unknown ELF data encoding");
    Reader r{f, f[5] == 2};
    if (r.u16(18) != kEmMips) return fail("not a MIPS executable");
    const uint32_t phoff = r.u32(28), phentsize = r.u16(42), phnum = r.u16(44);
    if (phnum != 0 && phentsize < 32) return fail("program headers too short");
    if ((uint64_t)phoff + (uint64_t)phentsize * phnum > f.size())
        return fail("program headers outside the file");
    ElfImage img;
    img.big_endian = r.be;
    img.entry = r.u32(24);
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + (size_t)i * phentsize;
        if (r.u32(h) != kPtLoad) continue;
        const uint32_t off = r.u32(h + 4), paddr = r.u32(h + 12), filesz = r.u32(h + 16),
                       memsz = r.u32(h + 20);
        if (filesz > memsz) return fail("segment larger in the file than in memory");
        if ((uint64_t)off + filesz > f.size()) return fail("segment outside the file");
        if (memsz == 0) continue;
        ElfSegment s;
        s.paddr = paddr;
        s.memsz = memsz;
        s.bytes.assign(f.begin() + off, f.begin() + off + filesz);
        img.segments.push_back(std::move(s));
    }
    *image = std::move(img);
    return true;
}

bool read_elf(const std::string& path, ElfImage* image, std::string* err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (err) *err = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    if (!parse_elf(f, image, &why)) {
        if (err) *err = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace probesim
