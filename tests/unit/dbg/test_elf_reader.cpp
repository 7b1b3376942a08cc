// The ELF reader on images built in memory: load addresses, byte orders and classes, the
// header checks, program header types, section names, symbols, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "elf_test_support.h"
#include "zor_ep_parse_elf.h"

using namespace zor_test;

namespace {

// The two properties that change the layout of an ELF file: the class sets field widths and
// offsets, the byte order how each field is stored.
struct form {
    bool is64;
    bool big;
};

// Makes contents that differ from byte to byte and, through the seed, from section to section, so
// a swapped or shifted section is noticed. Values wrap at 256: seed 250 gives 250, 1, 8.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
}

// A program of two ROM sections and two data sections that run in RAM and are loaded after
// the code in ROM; the second data section does not start its segment. Program headers that
// carry nothing to load come before and after the loadable ones.
elf_builder standard_image(form f)
{
    // ELF64 images sit above 4 GiB, so that losing the high word of an address changes a result;
    // ELF32 images use the same low words.
    const uint64_t hi = f.is64 ? 0x100000000ull : 0;
    elf_builder b;
    b.is64 = f.is64;
    b.big = f.big;
    b.machine = f.is64 ? 183 : 8;
    // The entry point lies 4 bytes into .text, so it cannot be confused with the section's load
    // address.
    b.entry = hi + 0x80000004;
    // Positions here start at 0, but section header indexes start at 1 because header 0 is the
    // null section: .data2 is position 3 and header 4. The loaded sections hold 16 + 8 + 12 + 4 =
    // 40 bytes, the load size that the tests expect.
    b.sections = {
        {".text", SHT_PROGBITS_, SHF_ALLOC_ | SHF_EXEC_, hi + 0x80000000, bytes_of(16, 1)},
        {".rodata", SHT_PROGBITS_, SHF_ALLOC_, hi + 0x80000010, bytes_of(8, 50)},
        {".data", SHT_PROGBITS_, SHF_ALLOC_ | SHF_WRITE_, hi + 0x90000000, bytes_of(12, 90)},
        {".data2", SHT_PROGBITS_, SHF_ALLOC_ | SHF_WRITE_, hi + 0x9000000C, bytes_of(4, 140)},
        {".bss", SHT_NOBITS_, SHF_ALLOC_ | SHF_WRITE_, hi + 0x90000010, {}, 32},
        {".comment", SHT_PROGBITS_, 0, 0, bytes_of(5, 200)},
    };
    // The second loadable segment runs at 0x90000000 and is loaded at 0x80000018, right behind the
    // 0x18 bytes of code and constants. It takes 0x30 bytes in memory but 0x10 in the file, the
    // rest being .bss. The TLS header before it also covers the start of .data, with equal run and
    // load addresses, so using it by mistake would write .data to RAM.
    b.segments = {
        {PT_MIPS_ABIFLAGS_, 0, 0, 0},
        {PT_TLS_, hi + 0x90000000, hi + 0x90000000, 4, 2, 4},
        {PT_LOAD_, hi + 0x80000000, hi + 0x80000000, 0x18, 0, 0x18},
        {PT_LOAD_, hi + 0x90000000, hi + 0x80000018, 0x30, 2, 0x10},
        {PT_GNU_STACK_, 0, 0, 0},
    };
    // Deliberately not in address order, so that the reader has to sort. In the last value the low
    // four bits are the type and the high four the binding: 0x12 is a global function. main covers
    // 0x80000000 up to 0x80000010, which takes in the loop at 0x80000008 but not the one at
    // 0x80000100.
    b.symbols = {
        {"prog.c", 0, 0, 0x04},                 // STT_FILE: not kept
        {"counter", hi + 0x90000000, 4, 0x11},  // global object
        {"loop", hi + 0x80000100, 0, 0x00},     // a label outside main
        {"main", hi + 0x80000000, 0x10, 0x12},  // global function
        {"loop", hi + 0x80000008, 0, 0x00},     // main's local label
    };
    return b;
}

// The reader gets an exactly sized copy, so that any read past the end is caught by ASan.
struct loaded {
    int result = 0;
    // Starts with values that no test expects, so a word the reader fails to set is noticed; for
    // ELF32 the high word has to be set to 0.
    unsigned int entry[2] = {0xDEAD, 0xBEEF};
    std::string out;
};

// len may be shorter than the image, which is how truncated files are made, but must not be
// longer. Output is captured around the reader's call alone, so l.out holds just its messages.
loaded load(const std::vector<uint8_t>& img, size_t len)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[len ? len : 1]);
    if (len) std::memcpy(copy.get(), img.data(), len);
    loaded l;
    testing::internal::CaptureStdout();
    l.result = zor_ep_elf_read_all(copy.get(), len, l.entry);
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

loaded load(const std::vector<uint8_t>& img)
{
    return load(img, img.size());
}

// Walks secs and lmas in step, so lmas needs at least as many entries as secs. The section numbers
// are positions in b.sections, not header indexes.
std::map<unsigned long long, unsigned char> expected_memory(const elf_builder& b,
                                                            std::initializer_list<int> secs,
                                                            std::initializer_list<uint64_t> lmas)
{
    std::map<unsigned long long, unsigned char> m;
    auto lma = lmas.begin();
    for (int s : secs) {
        const auto& d = b.sections[static_cast<size_t>(s)].data;
        for (size_t i = 0; i < d.size(); ++i) m[*lma + i] = d[i];
        ++lma;
    }
    return m;
}

class ElfForms : public testing::TestWithParam<form> {
   protected:
    void SetUp() override
    {
        // The slot has to suit the image's class, or the reader stops with a message before
        // loading; ClassMustMatchTheSlot covers that case.
        reset_slot(GetParam().is64 ? slot_kind::aarch64 : slot_kind::mips);
        clear_symbols();
    }
    void TearDown() override { clear_symbols(); }
};

TEST_P(ElfForms, WritesEverySectionAtItsLoadAddress)
{
    mem_recorder rec;
    elf_builder b = standard_image(GetParam());
    const uint64_t hi = GetParam().is64 ? 0x100000000ull : 0;
    const loaded l = load(b.build());

    ASSERT_EQ(l.result, 1) << l.out;
    EXPECT_FALSE(rec.malformed);
    // The load address is the section's distance from its segment's run address, added to the
    // segment's load address. For .data2 that is 0x9000000C - 0x90000000 + 0x80000018 =
    // 0x80000024.
    EXPECT_EQ(rec.bytes, expected_memory(
                             b, {0, 1, 2, 3},
                             {hi + 0x80000000, hi + 0x80000010, hi + 0x80000018, hi + 0x80000024}));
    EXPECT_EQ(l.entry[0], 0x80000004u);
    EXPECT_EQ(l.entry[1], GetParam().is64 ? 1u : 0u);
    EXPECT_EQ(config[0].file_load_entry, 0x80000004u);
    if (GetParam().is64) {
        // In the ELF64 message the size is padded to nine hexadecimal digits; the ELF32 message
        // below has no padding.
        EXPECT_NE(l.out.find("Loading section .data2, size 0x000000004, lma 0x180000024 \n"),
                  std::string::npos)
            << l.out;
        EXPECT_NE(l.out.find("Start address 0x180000004, load size 40 \n"), std::string::npos);
    } else {
        EXPECT_NE(l.out.find("Loading section .text, size 0x10, lma 0x80000000 \n"),
                  std::string::npos)
            << l.out;
        EXPECT_NE(l.out.find("Loading section .data2, size 0x4, lma 0x80000024 \n"),
                  std::string::npos);
        EXPECT_NE(l.out.find("Start address 0x80000004, load size 40 \n"), std::string::npos);
    }
    // Neither the NOBITS section nor the non-allocated one is mentioned or written.
    EXPECT_EQ(l.out.find(".bss"), std::string::npos);
    EXPECT_EQ(l.out.find(".comment"), std::string::npos);
}

TEST_P(ElfForms, KeepsFunctionObjectAndUntypedSymbolsInAddressOrder)
{
    mem_recorder rec;
    // Here hi is the high word itself, as kept in addr_hi, and not the 64-bit offset used when
    // building addresses.
    const uint64_t hi = GetParam().is64 ? 1 : 0;
    ASSERT_EQ(load(standard_image(GetParam()).build()).result, 1);

    std::vector<std::string> names;
    for (const zor_ep_elf_sym* s = elf_sym_link_header; s; s = s->next) {
        names.push_back(s->name);
        EXPECT_EQ(s->addr_hi, hi) << s->name;
    }
    // The file symbol prog.c is gone and the rest are sorted: main at 0x80000000, the loops at
    // 0x80000008 and 0x80000100, then counter at 0x90000000.
    EXPECT_EQ(names, (std::vector<std::string>{"main", "loop", "loop", "counter"}));
    EXPECT_EQ(elf_sym_link_header->size, 0x10u);
    EXPECT_EQ(elf_sym_link_header->info, 0x12u);

    unsigned int a = 0;
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main", &a), 1);
    EXPECT_EQ(a, 0x80000000u);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 1);
    EXPECT_EQ(a, 0x80000008u);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("counter", &a), 1);
    EXPECT_EQ(a, 0x90000000u);
    // A marker value: the failed lookups below must leave the output untouched. The name prog.c is
    // read as label c in a function prog, and counter is an object rather than a function, so
    // counter.loop finds nothing either.
    a = 7;
    EXPECT_EQ(zor_ep_elf_get_sym_addr("prog.c", &a), 0);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.nothere", &a), 0);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("counter.loop", &a), 0);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("missing", &a), 0);
    EXPECT_EQ(a, 7u);
}

INSTANTIATE_TEST_SUITE_P(AllForms, ElfForms,
                         testing::Values(form{false, false}, form{false, true}, form{true, false},
                                         form{true, true}),
                         [](const testing::TestParamInfo<form>& i) {
                             return std::string(i.param.is64 ? "elf64" : "elf32") +
                                    (i.param.big ? "_big" : "_little");
                         });

// Starts each test with the MIPS slot, which takes ELF32 images, and an empty symbol list. Tests
// that load ELF64 images switch the slot themselves.
class ElfReader : public testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot(slot_kind::mips);
        clear_symbols();
    }
    void TearDown() override { clear_symbols(); }
};

TEST_F(ElfReader, LabelLookupStopsAtTheNextFunctionAndSurvivesASecondLoad)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, false});
    const auto img = b.build();
    ASSERT_EQ(load(img).result, 1);
    // Nothing clears the list between loads, so it now holds two entries for main at the same
    // address. The label search must not take the second one for the next function and give up
    // before it reaches loop.
    ASSERT_EQ(load(img).result, 1);  // the list keeps both copies

    int mains = 0;
    for (const zor_ep_elf_sym* s = elf_sym_link_header; s; s = s->next)
        mains += std::strcmp(s->name, "main") == 0;
    EXPECT_EQ(mains, 2);
    unsigned int a = 0;
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 1);
    EXPECT_EQ(a, 0x80000008u);

    clear_symbols();
    // In address order the list becomes main, other, loop. The search for main.loop ends at other,
    // even though main's size of 0x10 would still cover 0x80000008. A plain search for loop
    // ignores functions and finds the lower of the two labels.
    b.symbols.push_back({"other", 0x80000004, 4, 0x12});  // a function between main and loop
    ASSERT_EQ(load(b.build()).result, 1);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 0);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("loop", &a), 1);
    EXPECT_EQ(a, 0x80000008u);
}

TEST_F(ElfReader, LabelOutsideTheFunctionIsNotTaken)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, false});
    // A function's range excludes its end: main covers 0x80000000 to 0x80000007, so a label at
    // 0x80000000 + 8 belongs to what follows.
    b.symbols = {{"main", 0x80000000, 0x8, 0x12}, {"loop", 0x80000008, 0, 0}};
    ASSERT_EQ(load(b.build()).result, 1);
    unsigned int a = 0;
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 0);  // main ends at 0x80000008

    clear_symbols();
    b.symbols = {{"main", 0x80000000, 0, 0x12}, {"loop", 0x80000400, 0, 0}};
    ASSERT_EQ(load(b.build()).result, 1);
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 1);  // size 0: any later label
    EXPECT_EQ(a, 0x80000400u);
}

TEST_F(ElfReader, LongSymbolNamesAreCutTo255Characters)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, true});
    const std::string name(300, 'q');
    b.symbols = {{name, 0x80000000, 4, 0x12}};
    ASSERT_EQ(load(b.build()).result, 1);
    ASSERT_NE(elf_sym_link_header, nullptr);
    // The name is cut when stored, but the name given to a lookup is not. The 255-character form
    // is therefore found and the full 300-character one is not.
    EXPECT_EQ(std::string(elf_sym_link_header->name), name.substr(0, 255));
    unsigned int a = 0;
    EXPECT_EQ(zor_ep_elf_get_sym_addr(name.substr(0, 255).c_str(), &a), 1);
    EXPECT_EQ(zor_ep_elf_get_sym_addr(name.c_str(), &a), 0);
}

TEST_F(ElfReader, SectionNamesComeFromTheSectionNameTable)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, false});
    // A reader that simply took the first string table would now look up section names among the
    // symbol names and print the wrong ones.
    b.strtab_first = true;  // the symbol names' table is the first string table
    loaded l = load(b.build());
    ASSERT_EQ(l.result, 1);
    EXPECT_NE(l.out.find("Loading section .rodata, size 0x8"), std::string::npos) << l.out;

    // Without a usable e_shstrndx the first string table is taken.
    b = standard_image({false, false});
    b.symbols.clear();
    auto img = b.build();
    // In ELF32 the two bytes at offset 50 are e_shstrndx; 0xFFFF is far beyond the number of
    // sections in this image.
    b.put(img, 50, 0xFFFF, 2);
    l = load(img);
    ASSERT_EQ(l.result, 1);
    EXPECT_NE(l.out.find("Loading section .rodata, size 0x8"), std::string::npos) << l.out;
}

TEST_F(ElfReader, ClassMustMatchTheSlot)
{
    mem_recorder rec;
    // A class the slot does not take gives a message and result 1, the same result as a successful
    // load. Callers cannot tell the two apart by the return value.
    loaded l = load(standard_image({true, false}).build());
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "This ELF is ELF64!\n");

    reset_slot(slot_kind::aarch64);
    l = load(standard_image({false, false}).build());
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "This ELF is ELF32!\n");

    auto img = standard_image({false, false}).build();
    // Byte 4 is the class, with 1 for ELF32 and 2 for ELF64. Any other value is passed over
    // silently. The recorder lives through all three loads, so the checks below also cover the
    // first two.
    img[4] = 3;
    l = load(img);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "");
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_EQ(elf_sym_link_header, nullptr);
}

TEST_F(ElfReader, FileTypeDecidesWhetherToLoad)
{
    // result and writes are separate columns because 1 is returned both for a loaded image and for
    // a known type that is not loaded; 0 marks an unrecognized type. A null message means the
    // output is not compared.
    struct row {
        uint16_t type;
        bool is64;
        bool mips;
        int result;
        bool writes;
        const char* message;
    };
    // Type 3, a shared object, depends on the slot: it is loaded as ELF32 on MIPS and as ELF64 on
    // a slot that is not MIPS, but refused as ELF64 when is_mips is set.
    const row rows[] = {
        {0, false, true, 1, false, "No file type found,not executable !!!\n"},
        {1, false, true, 1, false, "Relocatable file format found,not executable !!!\n"},
        {2, false, true, 1, true, nullptr},
        {3, false, true, 1, true, nullptr},
        {3, true, false, 1, true, nullptr},
        {3, true, true, 1, false, "Shared obj file format found,not executable !!!\n"},
        {4, true, false, 1, false, "Core file format found,not executable !!!\n"},
        {5, false, true, 0, false, "Un-recognized file format ,not executable !!!\n"},
        {0xFE00, true, false, 0, false, "Un-recognized file format ,not executable !!!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "e_type " << r.type << (r.is64 ? " elf64" : " elf32")
                                        << (r.mips ? " mips" : ""));
        zor_ep_conf& c = reset_slot(r.is64 ? slot_kind::aarch64 : slot_kind::mips);
        // Set after reset_slot(), so that the row decides the value, including the pairing of an
        // ELF64 slot with is_mips.
        c.is_mips = r.mips;
        clear_symbols();
        mem_recorder rec;
        elf_builder b = standard_image({r.is64, false});
        b.type = r.type;
        const loaded l = load(b.build());
        EXPECT_EQ(l.result, r.result);
        EXPECT_EQ(!rec.bytes.empty(), r.writes);
        if (r.message) {
            EXPECT_EQ(l.out, r.message);
        }
    }
}

TEST_F(ElfReader, ShownMessagesNeedPromptMessagesOthersAlwaysPrint)
{
    mem_recorder rec;
    // With this at 0 a normal load is silent and so is the refusal of type 1, while the message
    // for type 0 still appears.
    config[0].prompt_mes_show = 0;
    elf_builder b = standard_image({false, false});
    EXPECT_EQ(load(b.build()).out, "");  // loading and start address are shown messages
    b.type = 1;
    EXPECT_EQ(load(b.build()).out, "");
    b.type = 0;
    EXPECT_EQ(load(b.build()).out, "No file type found,not executable !!!\n");
}

TEST_F(ElfReader, LogGetsTheSymbolNamesAndThe32BitStartAddress)
{
    mem_recorder rec;
    zor_ep_conf& c = reset_slot(slot_kind::aarch64);
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    c.wr_dbg2file = 1;
    c.log_file_hdl = log;
    c.prompt_mes_show = 1;
    const loaded l = load(standard_image({true, false}).build());
    // Logging is switched off before the assertion and before the file is closed, so an early
    // return or a later message cannot use a closed stream.
    c.wr_dbg2file = 0;
    c.log_file_hdl = nullptr;
    ASSERT_EQ(l.result, 1);

    // The stream was last written to; C requires repositioning before it may be read.
    std::rewind(log);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log)) text += buf;
    std::fclose(log);
    EXPECT_NE(text.find("Symbol name: main \n"), std::string::npos) << text;
    // Every symbol name read is logged, also that of the file symbol, which is not kept in the
    // list.
    EXPECT_NE(text.find("Symbol name: prog.c \n"), std::string::npos);
    EXPECT_NE(text.find("Start address 0x80000004, load size 40 \n"), std::string::npos);
    // The log's start address has the low word alone, while standard output shows 0x180000004. The
    // section lines carry the full address in both places.
    EXPECT_EQ(text.find("Start address 0x180000004"), std::string::npos);
    EXPECT_NE(text.find("Loading section .text, size 0x000000010, lma 0x180000000 \n"),
              std::string::npos);
    EXPECT_EQ(l.out.find("Symbol name"), std::string::npos);
    EXPECT_NE(l.out.find("Start address 0x180000004, load size 40 \n"), std::string::npos);
}

TEST_F(ElfReader, UnknownMachineIsReportedAndLoaded)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, false});
    b.machine = 243;
    const loaded l = load(b.build());
    EXPECT_EQ(l.result, 1);
    EXPECT_NE(l.out.find("Machine type in ELF File not recognized!\n"), std::string::npos);
    EXPECT_FALSE(rec.bytes.empty());
}

TEST_F(ElfReader, ProgramHeaderTypesOutsideTheKnownRangesRefuseTheImage)
{
    // The values touch the edges of the accepted ranges: 8 follows the last low type, 7, and
    // 0x5FFFFFFF and 0x80000000 lie just outside 0x60000000 to 0x7FFFFFFF. The bad header comes
    // first and refuses the image before a write is requested.
    for (uint32_t type : {8u, 0x5FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        mem_recorder rec;
        elf_builder b = standard_image({false, true});
        b.segments.insert(b.segments.begin(), elf_segment{type, 0, 0, 0});
        const loaded l = load(b.build());
        EXPECT_EQ(l.result, -1);
        EXPECT_TRUE(rec.requests.empty());
        EXPECT_NE(l.out.find("Unknown program header type"), std::string::npos) << l.out;
    }
    // Type 1 is missing from this list because it is PT_LOAD, which does place sections.
    for (uint32_t type : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 0x60000000u, 0x6474E553u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(type);
        mem_recorder rec;
        elf_builder b = standard_image({false, true});
        // This header covers .text and claims the load address 0x70000000. If the reader used it,
        // nothing would be written at 0x80000000 and the count below would be 0.
        b.segments.insert(b.segments.begin(), elf_segment{type, 0x80000000, 0x70000000, 0x18});
        EXPECT_EQ(load(b.build()).result, 1);
        EXPECT_EQ(rec.bytes.count(0x80000000), 1u);  // only PT_LOAD places a section
    }
}

TEST_F(ElfReader, ImageWithoutProgramHeadersIsRefused)
{
    mem_recorder rec;
    elf_builder b = standard_image({false, false});
    // The sections themselves stay intact, so the refusal comes from the missing program headers.
    b.segments.clear();
    const loaded l = load(b.build());
    EXPECT_EQ(l.result, -1);
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_NE(l.out.find("No program header found"), std::string::npos);
}

TEST_F(ElfReader, FailedSectionWriteEndsTheLoad)
{
    mem_recorder rec;
    // Requests count from 0: .text is accepted with its 16 bytes and .rodata is refused. Two
    // requests in total show that the reader does not go on to .data.
    rec.refuse_from = 1;  // the second section's write is refused
    const loaded l = load(standard_image({false, false}).build());
    EXPECT_EQ(l.result, -1);
    EXPECT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.bytes.size(), 16u);
    EXPECT_EQ(l.out.find("Start address"), std::string::npos);
}

TEST_F(ElfReader, NoElfMagicMeansNotAnImage)
{
    mem_recorder rec;
    const auto good = standard_image({false, false}).build();
    for (int i = 0; i < 4; ++i) {
        auto img = good;
        // Flips one bit in one magic byte at a time, turning 'E' into 'e' for instance, so all
        // four bytes have to be compared.
        img[static_cast<size_t>(i)] ^= 0x20;
        const loaded l = load(img);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.out, "");
    }
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_EQ(elf_sym_link_header, nullptr);
    // With length 0 the reader must return before it uses either pointer.
    EXPECT_EQ(zor_ep_elf_read_all(nullptr, 0, nullptr), 1);
}

// Every prefix of an image is refused without a write and without reading past its end.
TEST_F(ElfReader, EveryTruncationIsRefused)
{
    for (form f : {form{false, false}, form{false, true}, form{true, false}, form{true, true}}) {
        reset_slot(f.is64 ? slot_kind::aarch64 : slot_kind::mips);
        const auto img = standard_image(f).build();
        for (size_t len = 0; len < img.size(); ++len) {
            SCOPED_TRACE(testing::Message() << "length " << len << (f.is64 ? " elf64" : " elf32")
                                            << (f.big ? " big" : " little"));
            mem_recorder rec;
            const loaded l = load(img, len);
            // No write is requested even when a single byte is missing, so the bounds of the
            // tables must be checked before the first section goes out. The symbol list is not
            // cleared between rounds and has to stay empty throughout.
            EXPECT_EQ(l.result, len < 4 ? 1 : -1);
            EXPECT_TRUE(rec.requests.empty());
            EXPECT_EQ(elf_sym_link_header, nullptr);
        }
    }
}

TEST_F(ElfReader, DamagedOffsetsAndSizesAreRefused)
{
    // Each patch damages a finished image; the builder is passed along to give the position of
    // fields for the class in use. Lambdas without captures convert to the plain function pointer.
    struct row {
        const char* what;
        bool is64;
        void (*patch)(const elf_builder&, std::vector<uint8_t>&);
        size_t bytes_written;  // sections loaded before the damage is met
        const char* message;
    };
    // The byte counts show when a check happens. Table and segment errors give 0, a bad section
    // gives the sum of those before it, such as 16 + 8 + 12 = 36 for .data2, and symbol errors
    // give 40 because symbols are read after all sections are written.
    const row rows[] = {
        {"section past the end", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // .data2 has 4 bytes and now starts 2 before the end of the file, so half of it is
             // missing.
             b.put_word(img, b.sh_offset_field(4), img.size() - 2);
         },
         36, "section .data2 lies outside the file"},
        {"section size wraps", true,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // 0x40 plus this size is 2^64 + 0x1F, which wraps to 0x1F in 64 bits. A check that
             // compares the plain sum with the file size would accept it.
             b.put_word(img, b.sh_offset_field(1), 0x40);
             b.put_word(img, b.sh_size_field(1), ~0ull - 0x20);
         },
         0, "section .text lies outside the file"},
        {"section offset wraps", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // Adding the section's 8 bytes gives 0x100000000, which is 0 in 32 bits, so a 32-bit
             // sum would pass as inside the file.
             b.put_word(img, b.sh_offset_field(2), 0xFFFFFFF8u);
         },
         16, "section .rodata lies outside the file"},
        {"symbol entry size 0", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // Size 0 has to be caught before it is used to step through the table or to work out
             // the number of entries.
             b.put_word(img, b.sh_entsize_field(7), 0);
         },
         40, "symbol entry size 0 is too small"},
        {"symbol entry size too small", true,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // 16 bytes is the size of an ELF32 symbol; an ELF64 symbol needs 24, so reading one
             // would run past its entry.
             b.put_word(img, b.sh_entsize_field(7), 16);
         },
         40, "symbol entry size 16 is too small"},
        {"symbol names' section missing", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             b.put(img, b.sh_link_field(7), 99, 4);
         },
         40, "the symbol names' section lies outside"},
        {"symbol table past the end", true,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // A table as long as the whole file must run past the end, since it starts behind the
             // ELF header.
             b.put_word(img, b.sh_size_field(7), img.size());
         },
         40, "a symbol table lies outside"},
        {"symbol name outside its table", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // Entry 0 is the null symbol, 16 bytes long in ELF32, so the first real symbol begins
             // at 16, and st_name is its first field.
             b.put(img, b.sec_offset[7] + 16, 0x7FFF, 4);  // st_name of the first symbol
         },
         40, "a symbol name lies outside"},
        {"program headers past the end", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // Just 8 bytes remain from here to the end, less than one 32-byte ELF32 program
             // header.
             b.put(img, 28, img.size() - 8, 4);  // e_phoff
         },
         0, "the program header table lies outside"},
        {"program header entry too small", true,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // An ELF64 program header is 56 bytes, so an entry size of 8 could not hold its
             // fields.
             b.put(img, 54, 8, 2);  // e_phentsize
         },
         0, "the program header table lies outside"},
        {"section headers past the end", true,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // 0x4000 headers of 64 bytes need 1 MiB, far more than this small image has.
             b.put(img, 60, 0x4000, 2);  // e_shnum
         },
         0, "the section header table lies outside"},
        {"loadable segment past the end", false,
         [](const elf_builder& b, std::vector<uint8_t>& img) {
             // The ELF32 header takes 52 bytes and each program header 32. Two headers come before
             // the first PT_LOAD, and p_filesz is 16 bytes into it: 52 + 64 + 16 = 132.
             b.put(img, 52 + 2 * 32 + 16, img.size(), 4);  // p_filesz of the first PT_LOAD
         },
         0, "a loadable segment lies outside"},
    };
    for (const row& r : rows) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.what << (big ? " big" : " little"));
            reset_slot(r.is64 ? slot_kind::aarch64 : slot_kind::mips);
            // Rows with symbol damage fail after loading has begun, so the list and the recorder
            // start afresh for each case.
            clear_symbols();
            mem_recorder rec;
            elf_builder b = standard_image({r.is64, big});
            auto img = b.build();
            r.patch(b, img);
            const loaded l = load(img);
            EXPECT_EQ(l.result, -1);
            EXPECT_EQ(rec.bytes.size(), r.bytes_written);
            EXPECT_NE(l.out.find(r.message), std::string::npos) << l.out;
            EXPECT_EQ(l.out.find("Start address"), std::string::npos);
        }
    }
}

TEST_F(ElfReader, InsertKeepsAddressOrderNewBeforeEqual)
{
    // The fifth argument is the high word of the address. That puts c last, at 0x100000100,
    // although its low word is smaller than b's. Then a goes before b at the same address, and d,
    // at 0x100, goes to the front: d, a, b, c.
    EXPECT_EQ(zor_ep_elf_insert_sym("b", 0x200, 0, 0, 0, 0), 1);
    EXPECT_EQ(zor_ep_elf_insert_sym("c", 0x100, 0, 0, 1, 0), 1);
    EXPECT_EQ(zor_ep_elf_insert_sym("a", 0x200, 0, 0, 0, 0), 1);
    EXPECT_EQ(zor_ep_elf_insert_sym("d", 0x100, 0, 0, 0, 0), 1);
    std::string order;
    for (const zor_ep_elf_sym* s = elf_sym_link_header; s; s = s->next) order += s->name;
    EXPECT_EQ(order, "dabc");
}

TEST_F(ElfReader, StringTableReaderCopiesAtMost128Characters)
{
    // Room for 128 characters and the terminating zero; a smaller buffer would be overrun by the
    // long name below.
    char dst[129];
    EXPECT_EQ(zor_ep_elf_strtab_read("name", dst), 1);
    EXPECT_STREQ(dst, "name");
    EXPECT_EQ(zor_ep_elf_strtab_read("", dst), 0);
    const std::string longer(200, 'x');
    EXPECT_EQ(zor_ep_elf_strtab_read(longer.c_str(), dst), 1);
    EXPECT_EQ(std::strlen(dst), 128u);
}

TEST_F(ElfReader, SymbolPrinterNamesTheType)
{
    Elf32_Sym s{};
    // The low four bits, 2, are printed as the type and the high four, 1, as attrib. Below, 0x09
    // gives type 9, which has no name in the printer, and attrib 0.
    s.st_info = 0x12;
    // The top bit is set so that the signed decimal form of the value, -2147483648, differs
    // clearly from the hexadecimal one.
    s.st_value = 0x80000000;
    s.st_size = 16;
    s.st_shndx = 1;
    testing::internal::CaptureStdout();
    zor_ep_elf_print_sybmol(&s);
    s.st_info = 0x09;
    zor_ep_elf_print_sybmol(&s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("type=2(STT_FUNC)\tattrib=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tst_shndx=1,\tst_value=0x80000000(-2147483648),\tst_size=16\n"),
              std::string::npos);
    EXPECT_NE(out.find("type=9(unkown type)\tattrib=0\n"), std::string::npos);
}

}  // namespace
