// Builds small ELF images in memory (32 or 64 bits, either byte order) for the reader's
// tests: named sections with contents, program headers and a symbol table.
#ifndef ZOR_TEST_ELF_BUILDER_H
#define ZOR_TEST_ELF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zor_test {

constexpr uint32_t SHT_PROGBITS_ = 1, SHT_SYMTAB_ = 2, SHT_STRTAB_ = 3, SHT_NOBITS_ = 8;
constexpr uint64_t SHF_WRITE_ = 1, SHF_ALLOC_ = 2, SHF_EXEC_ = 4;
constexpr uint32_t PT_LOAD_ = 1, PT_TLS_ = 7, PT_GNU_STACK_ = 0x6474E551,
                   PT_MIPS_ABIFLAGS_ = 0x70000003, PT_ARM_EXIDX_ = 0x70000001;

struct elf_section {
    std::string name;
    uint32_t type = SHT_PROGBITS_;
    uint64_t flags = SHF_ALLOC_;
    uint64_t addr = 0;
    std::vector<uint8_t> data;  // contents (NOBITS: only its size counts)
    uint64_t nobits_size = 0;
    uint32_t link = 0;
    uint64_t entsize = 0;
};

struct elf_segment {
    uint32_t type = PT_LOAD_;
    uint64_t vaddr = 0, paddr = 0, memsz = 0;
    int from_section = -1;  // index (into sections) whose file offset is p_offset
    uint64_t filesz = 0;
};

struct elf_symbol {
    std::string name;
    uint64_t value = 0, size = 0;
    unsigned char info = 0;  // (bind << 4) | type
};

class elf_builder {
   public:
    bool is64 = false;
    bool big = false;
    uint16_t type = 2;     // ET_EXEC
    uint16_t machine = 8;  // EM_MIPS
    uint64_t entry = 0;
    std::vector<elf_section> sections;  // section 0 (null) is added by build()
    std::vector<elf_segment> segments;
    std::vector<elf_symbol> symbols;  // with any, .symtab and .strtab are added
    bool strtab_first = false;        // put .strtab before .shstrtab in the table

    // Filled by build():
    uint64_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    std::vector<uint64_t> sec_offset;  // file offset of each section header's contents

    // Offset in the image of a field of section header `index` (0 is the null section).
    uint64_t shdr_field(unsigned index, unsigned off32, unsigned off64) const
    {
        return shoff + uint64_t(index) * shentsize + (is64 ? off64 : off32);
    }
    uint64_t sh_offset_field(unsigned index) const { return shdr_field(index, 16, 24); }
    uint64_t sh_size_field(unsigned index) const { return shdr_field(index, 20, 32); }
    uint64_t sh_entsize_field(unsigned index) const { return shdr_field(index, 36, 56); }
    uint64_t sh_link_field(unsigned index) const { return shdr_field(index, 24, 40); }

    void put(std::vector<uint8_t>& img, uint64_t off, uint64_t v, int width) const
    {
        if (img.size() < off + width) img.resize(off + width);
        for (int i = 0; i < width; ++i) {
            const int shift = big ? 8 * (width - 1 - i) : 8 * i;
            img[off + i] = static_cast<uint8_t>(v >> shift);
        }
    }
    void put_word(std::vector<uint8_t>& img, uint64_t off, uint64_t v) const
    {
        put(img, off, v, is64 ? 8 : 4);
    }

    std::vector<uint8_t> build()
    {
        std::vector<elf_section> all;
        all.push_back(elf_section{"", 0, 0, 0, {}});
        for (const auto& s : sections) all.push_back(s);
        if (!symbols.empty()) {
            elf_section strtab{".strtab", SHT_STRTAB_, 0, 0, {}};
            strtab.data.push_back(0);
            elf_section symtab{".symtab", SHT_SYMTAB_, 0, 0, {}};
            symtab.entsize = is64 ? 24 : 16;
            const unsigned esz = static_cast<unsigned>(symtab.entsize);
            std::vector<uint8_t> entries(esz, 0);  // entry 0
            for (const auto& sym : symbols) {
                const uint64_t name_off = strtab.data.size();
                strtab.data.insert(strtab.data.end(), sym.name.begin(), sym.name.end());
                strtab.data.push_back(0);
                std::vector<uint8_t> e(esz, 0);
                if (is64) {
                    put(e, 0, name_off, 4);
                    e[4] = sym.info;
                    put(e, 6, 1, 2);
                    put(e, 8, sym.value, 8);
                    put(e, 16, sym.size, 8);
                } else {
                    put(e, 0, name_off, 4);
                    put(e, 4, sym.value, 4);
                    put(e, 8, sym.size, 4);
                    e[12] = sym.info;
                    put(e, 14, 1, 2);
                }
                entries.insert(entries.end(), e.begin(), e.end());
            }
            symtab.data = entries;
            if (strtab_first) {
                symtab.link = static_cast<uint32_t>(all.size());
                all.push_back(strtab);
                all.push_back(symtab);
            } else {
                symtab.link = static_cast<uint32_t>(all.size() + 1);
                all.push_back(symtab);
                all.push_back(strtab);
            }
        }
        elf_section shstr{".shstrtab", SHT_STRTAB_, 0, 0, {}};
        shstr.data.push_back(0);
        std::vector<uint32_t> name_off(all.size() + 1, 0);
        all.push_back(shstr);
        for (size_t i = 1; i < all.size(); ++i) {
            name_off[i] = static_cast<uint32_t>(all.back().data.size());
            all.back().data.insert(all.back().data.end(), all[i].name.begin(), all[i].name.end());
            all.back().data.push_back(0);
        }
        shstrndx = static_cast<uint16_t>(all.size() - 1);
        shnum = static_cast<uint16_t>(all.size());

        const unsigned ehsize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32;
        shentsize = static_cast<uint16_t>(is64 ? 64 : 40);
        std::vector<uint8_t> img(ehsize + phentsize * segments.size(), 0);
        sec_offset.assign(all.size(), 0);
        for (size_t i = 1; i < all.size(); ++i) {
            while (img.size() % 8) img.push_back(0);
            sec_offset[i] = img.size();
            if (all[i].type != SHT_NOBITS_)
                img.insert(img.end(), all[i].data.begin(), all[i].data.end());
        }
        while (img.size() % 8) img.push_back(0);
        shoff = img.size();
        img.resize(img.size() + uint64_t(shentsize) * all.size(), 0);

        for (size_t i = 1; i < all.size(); ++i) {
            const elf_section& s = all[i];
            const uint64_t size = s.type == SHT_NOBITS_ ? s.nobits_size : s.data.size();
            const uint64_t h = shoff + uint64_t(i) * shentsize;
            if (is64) {
                put(img, h + 0, name_off[i], 4);
                put(img, h + 4, s.type, 4);
                put(img, h + 8, s.flags, 8);
                put(img, h + 16, s.addr, 8);
                put(img, h + 24, sec_offset[i], 8);
                put(img, h + 32, size, 8);
                put(img, h + 40, s.link, 4);
                put(img, h + 56, s.entsize, 8);
            } else {
                put(img, h + 0, name_off[i], 4);
                put(img, h + 4, s.type, 4);
                put(img, h + 8, s.flags, 4);
                put(img, h + 12, s.addr, 4);
                put(img, h + 16, sec_offset[i], 4);
                put(img, h + 20, size, 4);
                put(img, h + 24, s.link, 4);
                put(img, h + 36, s.entsize, 4);
            }
        }

        for (size_t i = 0; i < segments.size(); ++i) {
            const elf_segment& p = segments[i];
            const uint64_t h = ehsize + uint64_t(i) * phentsize;
            const uint64_t off =
                p.from_section >= 0 ? sec_offset[static_cast<size_t>(p.from_section) + 1] : 0;
            if (is64) {
                put(img, h + 0, p.type, 4);
                put(img, h + 8, off, 8);
                put(img, h + 16, p.vaddr, 8);
                put(img, h + 24, p.paddr, 8);
                put(img, h + 32, p.filesz, 8);
                put(img, h + 40, p.memsz, 8);
            } else {
                put(img, h + 0, p.type, 4);
                put(img, h + 4, off, 4);
                put(img, h + 8, p.vaddr, 4);
                put(img, h + 12, p.paddr, 4);
                put(img, h + 16, p.filesz, 4);
                put(img, h + 20, p.memsz, 4);
            }
        }

        img[0] = 0x7F;
        img[1] = 'E';
        img[2] = 'L';
        img[3] = 'F';
        img[4] = is64 ? 2 : 1;
        img[5] = big ? 2 : 1;
        img[6] = 1;
        put(img, 16, type, 2);
        put(img, 18, machine, 2);
        put(img, 20, 1, 4);
        if (is64) {
            put(img, 24, entry, 8);
            put(img, 32, segments.empty() ? 0 : ehsize, 8);
            put(img, 40, shoff, 8);
            put(img, 52, ehsize, 2);
            put(img, 54, phentsize, 2);
            put(img, 56, segments.size(), 2);
            put(img, 58, shentsize, 2);
            put(img, 60, shnum, 2);
            put(img, 62, shstrndx, 2);
        } else {
            put(img, 24, entry, 4);
            put(img, 28, segments.empty() ? 0 : ehsize, 4);
            put(img, 32, shoff, 4);
            put(img, 40, ehsize, 2);
            put(img, 42, phentsize, 2);
            put(img, 44, segments.size(), 2);
            put(img, 46, shentsize, 2);
            put(img, 48, shnum, 2);
            put(img, 50, shstrndx, 2);
        }
        return img;
    }
};

}  // namespace zor_test

#endif
