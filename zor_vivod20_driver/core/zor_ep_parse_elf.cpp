// ELF image reader: loadable sections to target memory, entry point, symbol list.
#include "zor_ep_parse_elf.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf64_Ehdr) == 64, "ELF file header layout");
static_assert(sizeof(Elf32_Phdr) == 32 && sizeof(Elf64_Phdr) == 56, "ELF program header layout");
static_assert(sizeof(Elf32_Shdr) == 40 && sizeof(Elf64_Shdr) == 64, "ELF section header layout");
static_assert(sizeof(Elf32_Sym) == 16 && sizeof(Elf64_Sym) == 24, "ELF symbol layout");

zor_ep_elf_sym* elf_sym_link_header = nullptr;

namespace {

zor_ep_elf_section_writer section_writer = nullptr;

// ---- constants of the ELF standard ----------------------------------------------------------
constexpr unsigned char ELFCLASS32 = 1, ELFCLASS64 = 2, ELFDATA2LSB = 1;
constexpr unsigned EI_CLASS = 4, EI_DATA = 5, EI_NIDENT = 16;
constexpr uint32_t SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_NOBITS = 8;
constexpr uint64_t SHF_ALLOC = 2;
constexpr uint32_t PT_LOAD = 1, PT_TLS = 7, PT_LOOS = 0x60000000, PT_HIPROC = 0x7FFFFFFF;
constexpr unsigned STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2;
constexpr unsigned ELF_NAME_MAX = 255;

// ---- messages -------------------------------------------------------------------------------
// Console and log are chosen per message: some are shown only with `prompt_mes_show`, some go
// to the log only, and one has a different text on the console and in the log.
void elf_out(bool console, bool log, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

void elf_out(bool console, bool log, const char* fmt, ...)
{
    // Both sides as zor_ep_glb_printf writes them; a side alone as the text stands.
    const zor_ep_out log_rule = console ? ZOR_EP_OUT_ENDED : ZOR_EP_OUT_ASIS;
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(acc_num, console ? ZOR_EP_OUT_ASIS : ZOR_EP_OUT_NONE,
                     log ? log_rule : ZOR_EP_OUT_NONE, fmt, ap);
    va_end(ap);
}

bool shown()
{
    return zor_ep_cur().prompt_mes_show != 0;
}

// ---- bounded, byte-order aware access to the image ------------------------------------------
uint16_t swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t swap32(uint32_t v)
{
    return zor_ep_big2little(v);
}
uint64_t swap64(uint64_t v)
{
    return zor_ep_big2little_dword(v);
}

struct elf_image {
    const unsigned char* data;
    size_t len;
    bool swap;  // big-endian image on this little-endian host
    bool is64;

    // The range [off, off + size) lies inside the file.
    bool holds(uint64_t off, uint64_t size) const { return off <= len && size <= len - off; }
    // Table of count entries of entsize bytes at off inside the file.
    bool holds_table(uint64_t off, uint64_t count, uint64_t entsize) const
    {
        if (count == 0) return true;
        if (entsize != 0 && count > UINT64_MAX / entsize) return false;
        return holds(off, count * entsize);
    }
    template <typename T>
    T get(uint64_t off) const  // callers check holds() first
    {
        T v;
        std::memcpy(&v, data + off, sizeof v);
        return v;
    }
    uint16_t fix(uint16_t v) const { return swap ? swap16(v) : v; }
    uint32_t fix(uint32_t v) const { return swap ? swap32(v) : v; }
    uint64_t fix(uint64_t v) const { return swap ? swap64(v) : v; }
};

// The fields the reader uses, widened to 64 bits, whichever the class.
struct ehdr_info {
    uint16_t type, machine;
    uint64_t entry, phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum, shstrndx;
};
struct phdr_info {
    uint32_t type;
    uint64_t offset, vaddr, paddr, filesz, memsz;
};
struct shdr_info {
    uint32_t name, type, link;
    uint64_t flags, addr, offset, size, entsize;
};
struct sym_info {
    uint32_t name;
    unsigned char info;
    uint64_t value, size;
};

ehdr_info read_ehdr(const elf_image& im)
{
    ehdr_info h{};
    if (im.is64) {
        const auto e = im.get<Elf64_Ehdr>(0);
        h = {im.fix(e.e_type),  im.fix(e.e_machine),   im.fix(e.e_entry), im.fix(e.e_phoff),
             im.fix(e.e_shoff), im.fix(e.e_phentsize), im.fix(e.e_phnum), im.fix(e.e_shentsize),
             im.fix(e.e_shnum), im.fix(e.e_shstrndx)};
    } else {
        const auto e = im.get<Elf32_Ehdr>(0);
        h = {im.fix(e.e_type),  im.fix(e.e_machine),   im.fix(e.e_entry), im.fix(e.e_phoff),
             im.fix(e.e_shoff), im.fix(e.e_phentsize), im.fix(e.e_phnum), im.fix(e.e_shentsize),
             im.fix(e.e_shnum), im.fix(e.e_shstrndx)};
    }
    return h;
}

phdr_info read_phdr(const elf_image& im, const ehdr_info& h, unsigned i)
{
    const uint64_t off = h.phoff + uint64_t(i) * h.phentsize;
    if (im.is64) {
        const auto p = im.get<Elf64_Phdr>(off);
        return {im.fix(p.p_type),  im.fix(p.p_offset), im.fix(p.p_vaddr),
                im.fix(p.p_paddr), im.fix(p.p_filesz), im.fix(p.p_memsz)};
    }
    const auto p = im.get<Elf32_Phdr>(off);
    return {im.fix(p.p_type),  im.fix(p.p_offset), im.fix(p.p_vaddr),
            im.fix(p.p_paddr), im.fix(p.p_filesz), im.fix(p.p_memsz)};
}

shdr_info read_shdr(const elf_image& im, const ehdr_info& h, unsigned i)
{
    const uint64_t off = h.shoff + uint64_t(i) * h.shentsize;
    if (im.is64) {
        const auto s = im.get<Elf64_Shdr>(off);
        return {im.fix(s.sh_name), im.fix(s.sh_type),   im.fix(s.sh_link), im.fix(s.sh_flags),
                im.fix(s.sh_addr), im.fix(s.sh_offset), im.fix(s.sh_size), im.fix(s.sh_entsize)};
    }
    const auto s = im.get<Elf32_Shdr>(off);
    return {im.fix(s.sh_name), im.fix(s.sh_type),   im.fix(s.sh_link), im.fix(s.sh_flags),
            im.fix(s.sh_addr), im.fix(s.sh_offset), im.fix(s.sh_size), im.fix(s.sh_entsize)};
}

sym_info read_sym(const elf_image& im, uint64_t off)
{
    if (im.is64) {
        const auto s = im.get<Elf64_Sym>(off);
        return {im.fix(s.st_name), s.st_info, im.fix(s.st_value), im.fix(s.st_size)};
    }
    const auto s = im.get<Elf32_Sym>(off);
    return {im.fix(s.st_name), s.st_info, im.fix(s.st_value), im.fix(s.st_size)};
}

int refuse_damaged(const char* what)
{
    zor_ep_glb_printf("ELF file damaged: %s lies outside the file !\n", what);
    return -1;
}

// A string table: the bytes of one section, all inside the file.
struct strtab {
    const char* text = nullptr;
    uint64_t size = 0;

    // Copies the string at off (cut to 255 characters and to the end of the table) into out.
    // False when off lies outside the table.
    bool name_at(uint64_t off, char (&out)[ELF_NAME_MAX + 1]) const
    {
        out[0] = '\0';
        if (text == nullptr || off >= size) return false;
        const uint64_t room = size - off;
        size_t n = 0;
        while (n < ELF_NAME_MAX && n < room && text[off + n] != '\0') {
            out[n] = text[off + n];
            ++n;
        }
        out[n] = '\0';
        return true;
    }
};

bool section_strtab(const elf_image& im, const shdr_info& s, strtab& out)
{
    if (!im.holds(s.offset, s.size)) return false;
    out.text = reinterpret_cast<const char*>(im.data + s.offset);
    out.size = s.size;
    return true;
}

// Program header types the reader knows: the standard ones up to PT_TLS and the OS- and
// processor-specific ranges. Only PT_LOAD places sections; the others (PT_MIPS_ABIFLAGS,
// PT_ARM_EXIDX, PT_GNU_STACK, PT_TLS, ...) carry nothing to load and are passed over.
bool phdr_type_known(uint32_t type)
{
    return type <= PT_TLS || (type >= PT_LOOS && type <= PT_HIPROC);
}

// Load address of a section: inside a loadable segment it keeps its offset from the segment's
// start, counted from the segment's physical address; outside every segment its own address.
uint64_t section_lma(const elf_image& im, const ehdr_info& h, const shdr_info& s)
{
    for (unsigned i = 0; i < h.phnum; ++i) {
        const phdr_info p = read_phdr(im, h, i);
        if (p.type != PT_LOAD || s.addr < p.vaddr) continue;
        const uint64_t delta = s.addr - p.vaddr;
        if (delta >= p.memsz || s.size > p.memsz - delta) continue;
        uint64_t lma = p.paddr + delta;
        if (!im.is64) lma &= 0xFFFFFFFFu;
        return lma;
    }
    return s.addr;
}

// Adds the NOTYPE, OBJECT and FUNC symbols of a symbol table section.
int add_symbols(const elf_image& im, const ehdr_info& h, const shdr_info& symtab)
{
    const uint64_t entsize_min = im.is64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
    if (!im.holds(symtab.offset, symtab.size)) return refuse_damaged("a symbol table");
    if (symtab.entsize < entsize_min) {
        zor_ep_glb_printf("ELF file damaged: symbol entry size %u is too small !\n",
                          static_cast<unsigned>(symtab.entsize));
        return -1;
    }
    if (symtab.link >= h.shnum) return refuse_damaged("the symbol names' section");
    strtab names;
    if (!section_strtab(im, read_shdr(im, h, symtab.link), names))
        return refuse_damaged("the symbol name table");

    const uint64_t end = symtab.offset + symtab.size;
    for (uint64_t off = symtab.offset; end - off >= entsize_min; off += symtab.entsize) {
        const sym_info sym = read_sym(im, off);
        if (sym.name != 0) {
            char name[ELF_NAME_MAX + 1];
            if (!names.name_at(sym.name, name)) return refuse_damaged("a symbol name");
            elf_out(false, true, "Symbol name: %s \n", name);
            const unsigned type = sym.info & 15u;
            if (type == STT_NOTYPE || type == STT_OBJECT || type == STT_FUNC)
                zor_ep_elf_insert_sym(name, static_cast<unsigned>(sym.value),
                                      static_cast<unsigned>(sym.size), sym.info,
                                      static_cast<unsigned>(sym.value >> 32),
                                      static_cast<unsigned>(sym.size >> 32));
        }
        if (end - off < symtab.entsize) break;
    }
    return 1;
}

// The section and program header tables lie inside the file, every program header type is
// known and every loadable segment's file part lies inside the file. 1, or -1 after a message.
int check_tables(const elf_image& im, const ehdr_info& h)
{
    const uint64_t shentsize_min = im.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    const uint64_t phentsize_min = im.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (h.shnum == 0) return 1;  // nothing to load: the program headers are not needed
    if (h.shentsize < shentsize_min || !im.holds_table(h.shoff, h.shnum, h.shentsize))
        return refuse_damaged("the section header table");
    if (h.phnum == 0) {
        zor_ep_glb_puts("No program header found in ELF file !");
        return -1;
    }
    if (h.phentsize < phentsize_min || !im.holds_table(h.phoff, h.phnum, h.phentsize))
        return refuse_damaged("the program header table");
    for (unsigned i = 0; i < h.phnum; ++i) {
        const phdr_info p = read_phdr(im, h, i);
        if (!phdr_type_known(p.type)) {
            zor_ep_glb_printf("Unknown program header type 0x%x in ELF file !\n", p.type);
            return -1;
        }
        if (p.type == PT_LOAD && !im.holds(p.offset, p.filesz))
            return refuse_damaged("a loadable segment");
    }
    return 1;
}

// Section names: the table e_shstrndx names, else the first string table (none: no names).
bool section_names(const elf_image& im, const ehdr_info& h, strtab& names)
{
    if (h.shstrndx < h.shnum) {
        const shdr_info s = read_shdr(im, h, h.shstrndx);
        if (s.type == SHT_STRTAB && section_strtab(im, s, names)) return true;
    }
    for (unsigned i = 0; i < h.shnum; ++i) {
        const shdr_info s = read_shdr(im, h, i);
        if (s.type == SHT_STRTAB && section_strtab(im, s, names)) return true;
    }
    return false;
}

// Walks the section headers in order: writes every loadable section and adds the symbols.
int load_sections(const elf_image& im, const ehdr_info& h, unsigned int* entry_addr)
{
    if (check_tables(im, h) < 0) return -1;
    strtab names;
    const bool have_names = section_names(im, h, names);

    long long load_size = 0;
    for (unsigned i = 0; i < h.shnum; ++i) {
        const shdr_info s = read_shdr(im, h, i);
        char name[ELF_NAME_MAX + 1] = "";
        // A name outside the table is only a message's loss: the section keeps no name.
        if (have_names) (void)names.name_at(s.name, name);

        if (s.size != 0 && (s.flags & SHF_ALLOC) && s.type != SHT_NOBITS) {
            if (!im.holds(s.offset, s.size) || s.size > INT_MAX) {
                char what[ELF_NAME_MAX + 16];
                std::snprintf(what, sizeof what, "section %s", name);
                return refuse_damaged(what);
            }
            const uint64_t lma = section_lma(im, h, s);
            const auto lo = static_cast<unsigned>(lma), hi = static_cast<unsigned>(lma >> 32);
            const auto size_lo = static_cast<unsigned>(s.size);
            if (im.is64)
                elf_out(shown(), true, "Loading section %s, size 0x%x%08x, lma 0x%x%08x \n", name,
                        static_cast<unsigned>(s.size >> 32), size_lo, hi, lo);
            else
                elf_out(shown(), true, "Loading section %s, size 0x%x, lma 0x%x \n", name, size_lo,
                        lo);
            if (section_writer == nullptr ||
                !section_writer(im.data + s.offset, lo, static_cast<int>(s.size), hi))
                return -1;
            load_size += static_cast<long long>(s.size);
        }
        if (s.type == SHT_SYMTAB && add_symbols(im, h, s) < 0) return -1;
    }

    const auto entry_lo = static_cast<unsigned>(h.entry);
    const auto entry_hi = static_cast<unsigned>(h.entry >> 32);
    if (entry_addr != nullptr) {
        entry_addr[0] = entry_lo;
        entry_addr[1] = entry_hi;
    }
    const int size_out = static_cast<int>(load_size > INT_MAX ? INT_MAX : load_size);
    if (im.is64) {
        elf_out(shown(), false, "Start address 0x%x%08x, load size %d \n", entry_hi, entry_lo,
                size_out);
        elf_out(false, true, "Start address 0x%x, load size %d \n", entry_lo, size_out);
    } else {
        elf_out(shown(), true, "Start address 0x%x, load size %d \n", entry_lo, size_out);
    }
    return 1;
}

}  // namespace

void zor_ep_elf_set_section_writer(zor_ep_elf_section_writer writer)
{
    section_writer = writer;
}

int zor_ep_elf_read_all(const unsigned char* file_addr, size_t file_len, unsigned int* entry_addr)
{
    if (file_addr == nullptr || file_len < 4 || file_addr[0] != 0x7F || file_addr[1] != 'E' ||
        file_addr[2] != 'L' || file_addr[3] != 'F')
        return 1;
    if (file_len < EI_NIDENT) return refuse_damaged("the file header");

    zor_ep_conf& c = zor_ep_cur();
    const bool want64 = c.armv8_el_value < 4 && c.is_armv8_aarch64[c.armv8_el_value];
    const unsigned char cls = file_addr[EI_CLASS];
    if (cls != (want64 ? ELFCLASS64 : ELFCLASS32)) {
        if (cls == ELFCLASS32)
            zor_ep_glb_puts("This ELF is ELF32!");
        else if (cls == ELFCLASS64)
            zor_ep_glb_puts("This ELF is ELF64!");
        return 1;
    }

    elf_image im{file_addr, file_len, file_addr[EI_DATA] != ELFDATA2LSB, want64};
    if (!im.holds(0, want64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)))
        return refuse_damaged("the file header");
    const ehdr_info h = read_ehdr(im);
    c.file_load_entry = static_cast<unsigned>(h.entry);

    if (!im.is64 && h.machine != 8 && h.machine != 0x800 && h.machine != 40)
        zor_ep_glb_puts("Machine type in ELF File not recognized!");

    switch (h.type) {
        case 0:
            elf_out(true, true, "No file type found,not executable !!!\n");
            return 1;
        case 1:
            elf_out(shown(), true, "Relocatable file format found,not executable !!!\n");
            return 1;
        case 2:
            break;
        case 3:
            if (im.is64 && c.is_mips) {
                elf_out(shown(), true, "Shared obj file format found,not executable !!!\n");
                return 1;
            }
            break;
        case 4:
            elf_out(shown(), true, "Core file format found,not executable !!!\n");
            return 1;
        default:
            elf_out(true, true, "Un-recognized file format ,not executable !!!\n");
            return 0;
    }
    return load_sections(im, h, entry_addr);
}

BOOL zor_ep_elf_insert_sym(const char* sym_name, unsigned int sym_addr, unsigned int size,
                           unsigned int info, unsigned int sym_addr_hi, unsigned int size_hi)
{
    auto* node = static_cast<zor_ep_elf_sym*>(std::calloc(1, sizeof(zor_ep_elf_sym)));
    if (node == nullptr) return 0;
    std::strncpy(node->name, sym_name, ELF_NAME_MAX);
    node->name[ELF_NAME_MAX] = '\0';
    node->addr = sym_addr;
    node->addr_hi = sym_addr_hi;
    node->size = size;
    node->size_hi = size_hi;
    node->info = info;

    // Before the first record whose key is not below the new one.
    zor_ep_elf_sym** link = &elf_sym_link_header;
    while (*link != nullptr && ((*link)->addr_hi < sym_addr_hi ||
                                ((*link)->addr_hi == sym_addr_hi && (*link)->addr < sym_addr)))
        link = &(*link)->next;
    node->next = *link;
    *link = node;
    return 1;
}

BOOL zor_ep_elf_get_sym_addr(const char* sym_name, unsigned int* addr)
{
    // "func.label": the part before the first '.' is the symbol, the rest a local label.
    const char* dot = std::strchr(sym_name, '.');
    const size_t sym_len =
        dot != nullptr ? static_cast<size_t>(dot - sym_name) : std::strlen(sym_name);
    if (sym_len > ELF_NAME_MAX) return 0;  // longer than any record holds
    char sym[ELF_NAME_MAX + 1];
    std::memcpy(sym, sym_name, sym_len);
    sym[sym_len] = '\0';
    const char* label = dot != nullptr ? dot + 1 : nullptr;

    const zor_ep_elf_sym* func = elf_sym_link_header;
    while (func != nullptr && std::strcmp(func->name, sym) != 0) func = func->next;
    if (func == nullptr) return 0;
    if (label == nullptr) {
        *addr = func->addr;
        return 1;
    }
    if (std::strlen(label) > ELF_NAME_MAX) return 0;

    for (const zor_ep_elf_sym* r = func->next; r != nullptr; r = r->next) {
        const unsigned type = r->info & 15u;
        if (type == STT_FUNC) {
            // The same function from an image loaded again does not end it.
            if (r->addr == func->addr && r->addr_hi == func->addr_hi &&
                std::strcmp(r->name, func->name) == 0)
                continue;
            return 0;
        }
        if (type == STT_NOTYPE && std::strcmp(r->name, label) == 0 &&
            (func->size == 0 || r->addr < func->addr + func->size)) {
            *addr = r->addr;
            return 1;
        }
    }
    return 0;
}

BOOL zor_ep_elf_strtab_read(const char* src, char* dst)
{
    size_t n = 0;
    while (n < 128 && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n != 0;
}

void zor_ep_elf_print_sybmol(const Elf32_Sym* sym)
{
    static const char* const type_names[] = {"STT_NOTYPE", "STT_OBJECT", "STT_FUNC", "STT_SECTION",
                                             "STT_FILE"};
    const unsigned type = sym->st_info & 15u;
    const char* type_name = type < 5 ? type_names[type] : "unkown type";
    elf_out(shown(), false, "type=%d(%s)\tattrib=%d\n", static_cast<int>(type), type_name,
            static_cast<int>(sym->st_info >> 4));
    elf_out(shown(), false, "\tst_shndx=%d,\tst_value=0x%x(%d),\tst_size=%d\n",
            static_cast<int>(sym->st_shndx), sym->st_value, static_cast<int>(sym->st_value),
            static_cast<int>(sym->st_size));
}
