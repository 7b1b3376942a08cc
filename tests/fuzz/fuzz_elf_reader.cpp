// Fuzz target: the ELF reader (zor_ep_elf_read_all) on whole images of either class and byte
// order, and the symbol lookups on what it loaded.
//
// Input: the image. The slot reads the class the image claims (ELF64 on a slot in AArch64 at
// its current exception level), unless bit 0 of the last identification byte (EI_NIDENT - 1,
// zero in real images) asks for the other class; the slot is a MIPS slot when the image's
// machine is MIPS (8). The section writer refuses a section whose load address ends in the word
// 0xfffffff0, as a target write that fails.
// Rules checked: a result the reader may give; every section written lies inside the image;
// the symbol list stays sorted by address, each name ended within its field; every symbol
// the load added is found by its name; the entry point is given only for an image loaded.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zor_ep_parse_elf.h"

using namespace zor_fuzz;

namespace {

const unsigned char* image = nullptr;
size_t image_len = 0;
unsigned long sections_written = 0;
volatile unsigned char sink;

BOOL writer(const unsigned char* data, unsigned int addr, int size, unsigned int addr_hi)
{
    (void)addr_hi;
    ZOR_FUZZ_CHECK(size > 0);
    ZOR_FUZZ_CHECK(data >= image && static_cast<size_t>(data - image) <= image_len &&
                   static_cast<size_t>(size) <= image_len - static_cast<size_t>(data - image));
    unsigned char sum = 0;
    for (int i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum + data[i]);
    sink = sum;
    ++sections_written;
    return addr == 0xFFFFFFF0u ? FALSE : TRUE;
}

void forget_symbols()
{
    while (elf_sym_link_header != nullptr) {
        zor_ep_elf_sym* next = elf_sym_link_header->next;
        std::free(elf_sym_link_header);
        elf_sym_link_header = next;
    }
}

void check_symbols()
{
    const zor_ep_elf_sym* prev = nullptr;
    std::vector<const zor_ep_elf_sym*> firsts;
    for (const zor_ep_elf_sym* s = elf_sym_link_header; s != nullptr; prev = s, s = s->next) {
        ZOR_FUZZ_CHECK(std::memchr(s->name, '\0', sizeof s->name) != nullptr);
        if (prev != nullptr)
            ZOR_FUZZ_CHECK(prev->addr_hi < s->addr_hi ||
                           (prev->addr_hi == s->addr_hi && prev->addr <= s->addr));
        if (firsts.size() < 8) firsts.push_back(s);
    }
    // A name finds the first record of that name; "func.label" forms never crash.
    for (const zor_ep_elf_sym* s : firsts) {
        if (std::strchr(s->name, '.') != nullptr) continue;  // a dot makes a label lookup
        const zor_ep_elf_sym* first = elf_sym_link_header;
        while (std::strcmp(first->name, s->name) != 0) first = first->next;
        unsigned int addr = 0;
        ZOR_FUZZ_CHECK(zor_ep_elf_get_sym_addr(s->name, &addr) == 1);
        ZOR_FUZZ_CHECK(addr == first->addr);
        for (const zor_ep_elf_sym* t : firsts) {
            const std::string label = std::string(s->name) + "." + t->name;
            (void)zor_ep_elf_get_sym_addr(label.c_str(), &addr);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    init_process();
    zor_ep_elf_set_section_writer(writer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_slots();
    forget_symbols();
    image = data;
    image_len = size;
    zor_ep_conf& c = config[0];
    const bool elf64 = size > 4 && data[4] == 2;
    const bool other_class = size >= 16 && (data[15] & 1);
    c.armv8_el_value = 1;
    c.is_armv8_aarch64[1] = (elf64 != other_class) ? TRUE : FALSE;
    const bool big = size > 5 && data[5] == 2;
    const unsigned machine =
        size >= 20 ? (big ? data[18] << 8 | data[19] : data[19] << 8 | data[18]) : 0;
    c.is_mips = machine == 8 ? TRUE : FALSE;
    c.prompt_mes_show = (size > 6 && (data[6] & 0x80)) ? TRUE : FALSE;

    unsigned int entry[2] = {0xAAAAAAAAu, 0x55555555u};
    sections_written = 0;
    const int r = zor_ep_elf_read_all(data, size, entry);
    ZOR_FUZZ_CHECK(r >= -1 && r <= 1);
    if (r != 1) ZOR_FUZZ_CHECK(entry[0] == 0xAAAAAAAAu && entry[1] == 0x55555555u);
    if (!c.is_armv8_aarch64[1] && r == 1 && entry[0] != 0xAAAAAAAAu) ZOR_FUZZ_CHECK(entry[1] == 0);
    if (sections_written > 0) ZOR_FUZZ_CHECK(size >= 16 && data[0] == 0x7F);
    check_symbols();

    forget_symbols();
    reset_slots();
    image = nullptr;
    return 0;
}
