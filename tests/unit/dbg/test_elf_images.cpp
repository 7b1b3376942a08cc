// The ELF reader against programs built by the cross compilers: what it writes, where, and
// the symbols it keeps, compared with what readelf, objdump and nm report for the same file.
// The build compiles the programs and stores the three tools' listings beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf_test_support.h"
#include "zor_ep_parse_elf.h"

using namespace zor_test;

namespace {

#ifndef ZOR_ELF_IMAGE_DIR
#define ZOR_ELF_IMAGE_DIR ""
#define ZOR_ELF_IMAGES ""
#endif

// Turns the comma-separated list into test parameters, one per image. Empty items are dropped, so
// "a,,b," gives a and b. Each name is also the stem of the four files that path_of() locates:
// .elf, .readelf, .objdump and .nm.
std::vector<std::string> image_names()
{
    std::vector<std::string> names;
    std::stringstream list(ZOR_ELF_IMAGES);
    std::string n;
    while (std::getline(list, n, ','))
        if (!n.empty()) names.push_back(n);
    return names;
}

std::string path_of(const std::string& name, const char* ext)
{
    return std::string(ZOR_ELF_IMAGE_DIR) + "/" + name + ext;
}

// A file that cannot be opened gives an empty vector rather than an error; the size check in
// SetUp() turns that into a failure naming the path. read_lines() behaves the same way for the
// listings.
std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

// std::stoull throws when it finds no digits, so pass only text already matched as hexadecimal, as
// read_listing() does.
unsigned long long hex(const std::string& s)
{
    return std::stoull(s, nullptr, 16);
}

struct section {
    unsigned index;
    std::string name, type, flags;
    unsigned long long addr, off, size;
};

// What readelf -lSW, objdump -h and nm say about an image.
struct listing {
    std::vector<section> sections;
    unsigned long long entry = 0;
    unsigned long long shoff = 0;
    // Keyed by section name, so a repeated name keeps the address of its last line.
    std::map<std::string, unsigned long long> lma;                   // objdump -h
    std::map<std::string, std::vector<unsigned long long>> symbols;  // nm
    std::map<std::string, std::set<std::string>> sym_types;          // readelf -s
};

// Each readelf line is tried against four patterns in turn and the first match decides; lines that
// match none are ignored. A changed tool format therefore shows up as empty lists, which SetUp()
// checks for sections, load addresses and symbols.
listing read_listing(const std::string& name)
{
    listing l;
    // Groups 1 to 6 are index, name, type, address, offset and size, and group 8 holds the flags.
    // Name and flags may be empty, so that the null section and sections without flags still match
    // and keep their index.
    const std::regex sec_re(
        R"(^\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+(\S*)\s+(\d+)\s+(\d+)\s+(\d+)\s*$)");
    const std::regex entry_re(R"(^Entry point 0x([0-9a-f]+))");
    const std::regex shoff_re(R"(section headers, starting at offset 0x([0-9a-f]+))");
    // Groups are value, type and name. A symbol without a name does not match, which leaves out
    // the null entry.
    const std::regex sym_re(
        R"(^\s*\d+:\s+([0-9a-f]+)\s+\S+\s+(\S+)\s+\S+\s+\S+\s+\S+\s+(\S+)\s*$)");
    std::smatch m;
    for (const std::string& line : read_lines(path_of(name, ".readelf"))) {
        if (std::regex_match(line, m, sec_re))
            l.sections.push_back({static_cast<unsigned>(std::stoul(m[1])), m[2], m[3], m[8],
                                  hex(m[4]), hex(m[5]), hex(m[6])});
        else if (std::regex_search(line, m, entry_re))
            l.entry = hex(m[1]);
        else if (std::regex_search(line, m, shoff_re))
            l.shoff = hex(m[1]);
        else if (std::regex_match(line, m, sym_re))
            l.sym_types[m[3]].insert(m[2]);
    }
    // Group 4 is the load address; group 3, just before it, is the run address. The closing 2**n
    // alignment tells a section row from the row of flags below it.
    const std::regex lma_re(
        R"(^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+2\*\*\d+\s*$)");
    for (const std::string& line : read_lines(path_of(name, ".objdump")))
        if (std::regex_match(line, m, lma_re)) l.lma[m[1]] = hex(m[4]);
    // Undefined symbols have no address in nm's output, so they do not match and are never looked
    // up.
    const std::regex nm_re(R"(^([0-9a-f]+)\s+(\S)\s+(\S+)$)");
    for (const std::string& line : read_lines(path_of(name, ".nm")))
        if (std::regex_match(line, m, nm_re)) l.symbols[m[3]].push_back(hex(m[1]));
    return l;
}

// The order of the tests matters: "rv64" also begins with "rv", so the longer prefix has to be
// tried first. A name with none of these prefixes takes the ARM slot.
slot_kind kind_of(const std::string& name)
{
    if (name.rfind("mips", 0) == 0) return slot_kind::mips;
    if (name.rfind("rv64", 0) == 0) return slot_kind::aarch64;  // the slot taking ELF64 images
    if (name.rfind("rv", 0) == 0) return slot_kind::riscv;
    return slot_kind::arm;
}

// The rule for what the reader must write: a section that has bytes, is allocated and has its
// contents in the file. A .bss section is allocated but NOBITS, so it is left out.
bool loaded_section(const section& s)
{
    return s.size != 0 && s.flags.find('A') != std::string::npos && s.type != "NOBITS";
}

struct load_result {
    int result;
    unsigned int entry[2];
    std::string out;
};

// The image is copied into a heap block of exactly len bytes, so that a read past a shortened
// image leaves the block and a memory checker can see it. len must not exceed img.size(); for 0
// one byte is allocated to have a valid pointer.
load_result run_reader(const std::vector<unsigned char>& img, size_t len)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[len ? len : 1]);
    if (len) std::memcpy(copy.get(), img.data(), len);
    load_result r{};
    testing::internal::CaptureStdout();
    r.result = zor_ep_elf_read_all(copy.get(), len, r.entry);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

class ElfImages : public testing::TestWithParam<std::string> {
   protected:
    std::vector<unsigned char> img;
    listing lst;
    bool is64 = false;

    void SetUp() override
    {
        clear_symbols();
        img = read_file(path_of(GetParam(), ".elf"));
        // The checks on img[4] and img[5] need these bytes to exist. A fatal failure here ends
        // SetUp(), and GoogleTest then does not run the test body.
        ASSERT_GT(img.size(), 64u) << path_of(GetParam(), ".elf");
        lst = read_listing(GetParam());
        ASSERT_FALSE(lst.sections.empty());
        ASSERT_FALSE(lst.lma.empty());
        ASSERT_FALSE(lst.symbols.empty());
        is64 = img[4] == 2;
        reset_slot(kind_of(GetParam()));
    }
    void TearDown() override { clear_symbols(); }

    // Where the section writer puts a load address: MIPS writes low addresses uncached.
    unsigned long long target_of(unsigned long long lma) const
    {
        // For example, a MIPS load address of 0x1000 is expected at 0xA0001000, while 0x80000000
        // is at or above the limit and stays as it is.
        if (kind_of(GetParam()) == slot_kind::mips && lma < 0x10000000) return lma | 0xA0000000;
        return lma;
    }
};

TEST_P(ElfImages, WritesWhatReadelfAndObjdumpDescribe)
{
    mem_recorder rec;
    const load_result r = run_reader(img, img.size());
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_FALSE(rec.malformed);

    // Maps each target address to its byte. Comparing the whole map with the recorder's finds
    // stray writes as well as missing or wrong bytes.
    std::map<unsigned long long, unsigned char> expected;
    unsigned long long total = 0;
    int relocated = 0;
    for (const section& s : lst.sections) {
        if (!loaded_section(s)) {
            // The comma after the name keeps a search for .data from matching a message about
            // .data2.
            EXPECT_EQ(r.out.find("Loading section " + s.name + ","), std::string::npos) << s.name;
            continue;
        }
        ASSERT_TRUE(lst.lma.count(s.name)) << s.name;
        const unsigned long long lma = lst.lma[s.name];
        // Adds 1 when the load address differs from the run address; the ROM check at the end uses
        // this count.
        relocated += lma != s.addr;
        for (unsigned long long i = 0; i < s.size; ++i)
            expected[target_of(lma) + i] = img[s.off + i];
        total += s.size;
        // The exact message is compared for ELF32 alone, because the ELF64 message pads the size
        // with zeros.
        if (!is64) {
            char line[160];
            std::snprintf(line, sizeof line, "Loading section %s, size 0x%llx, lma 0x%llx \n",
                          s.name.c_str(), s.size, lma);
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        }
    }
    EXPECT_EQ(rec.bytes, expected);
    // The entry point comes back as two words, low first: 0x180000004 would give 0x80000004 and 1.
    // The slot's file_load_entry holds the low word.
    EXPECT_EQ(r.entry[0], static_cast<unsigned>(lst.entry));
    EXPECT_EQ(r.entry[1], static_cast<unsigned>(lst.entry >> 32));
    EXPECT_EQ(config[0].file_load_entry, static_cast<unsigned>(lst.entry));
    EXPECT_NE(r.out.find("load size " + std::to_string(total) + " \n"), std::string::npos) << r.out;
    if (GetParam().find("_rom") != std::string::npos) {
        EXPECT_GE(relocated, 2) << "the ROM layout loads its data sections after the code";
    }
}

TEST_P(ElfImages, SymbolLookupsGiveWhatNmGives)
{
    mem_recorder rec;
    ASSERT_EQ(run_reader(img, img.size()).result, 1);
    const bool arm = kind_of(GetParam()) == slot_kind::arm;
    int compared = 0;
    for (const auto& [name, addrs] : lst.symbols) {
        // A name that nm lists twice (local symbols of the same name) has no single answer;
        // a name with a full stop is read as "function.label".
        if (addrs.size() != 1 || name.find('.') != std::string::npos) continue;
        SCOPED_TRACE(name);
        // Indexing creates an empty set for a name that readelf did not list. Such a name counts
        // as not kept, and its lookup must fail.
        const std::set<std::string>& types = lst.sym_types[name];
        unsigned int a = 0;
        const bool kept = types.size() == 1 &&
                          (types.count("NOTYPE") || types.count("OBJECT") || types.count("FUNC"));
        if (!kept) {  // thread-local, section and file symbols are not kept
            EXPECT_EQ(zor_ep_elf_get_sym_addr(name.c_str(), &a), 0);
            continue;
        }
        ASSERT_EQ(zor_ep_elf_get_sym_addr(name.c_str(), &a), 1);
        // A Thumb function's value carries the Thumb bit, which nm does not show.
        const unsigned long long thumb = arm && types.count("FUNC") ? 1 : 0;
        // An ARM function that nm lists at 0x8000 is expected at 0x8001; objects and untyped
        // labels are compared unchanged.
        EXPECT_EQ(a, static_cast<unsigned>(addrs[0] | thumb));
        // The lookup returns just the low 32 bits, so the list is walked by name to reach the high
        // word.
        const zor_ep_elf_sym* s = elf_sym_link_header;
        while (s && name != s->name) s = s->next;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->addr_hi, is64 ? static_cast<unsigned>(addrs[0] >> 32) : 0u);
        ++compared;
    }
    // Guards against a test that passes because nearly every symbol was skipped.
    EXPECT_GE(compared, 4);
    ASSERT_TRUE(lst.symbols.count("main") && lst.symbols.count("loop"));
    unsigned int a = 0;
    EXPECT_EQ(zor_ep_elf_get_sym_addr("main.loop", &a), 1);
    EXPECT_EQ(a, static_cast<unsigned>(lst.symbols["loop"][0]));

    // The list is in address order.
    for (const zor_ep_elf_sym* s = elf_sym_link_header; s && s->next; s = s->next)
        EXPECT_LE((static_cast<unsigned long long>(s->addr_hi) << 32) | s->addr,
                  (static_cast<unsigned long long>(s->next->addr_hi) << 32) | s->next->addr);
}

TEST_P(ElfImages, DamagedCopiesAreRefusedWithoutReadingPastTheEnd)
{
    // Truncations: the first bytes one by one, then around every section's start and end.
    std::set<size_t> lengths;
    // These lengths cut through the ELF header, 52 or 64 bytes long, and on into what follows it.
    for (size_t n = 0; n < 300 && n < img.size(); ++n) lengths.insert(n);
    for (const section& s : lst.sections)
        for (long long d : {-1ll, 0ll, 1ll}) {
            for (unsigned long long edge : {s.off, s.off + s.size}) {
                // Signed arithmetic lets an edge at 0 with d = -1 become -1 and be dropped,
                // instead of wrapping to a huge length. The full size is excluded too, since that
                // image is complete.
                const long long n = static_cast<long long>(edge) + d;
                if (n >= 0 && static_cast<size_t>(n) < img.size())
                    lengths.insert(static_cast<size_t>(n));
            }
        }
    lengths.insert(img.size() - 1);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        mem_recorder rec;
        clear_symbols();
        const load_result r = run_reader(img, n);
        // Fewer than 4 bytes cannot hold the magic, so the data counts as no ELF image, which is
        // result 1. From 4 bytes on it is a damaged image and gives -1.
        EXPECT_EQ(r.result, n < 4 ? 1 : -1);
    }

    // A bad magic: no image, nothing written, nothing said.
    {
        auto bad = img;
        bad[1] = 'e';
        mem_recorder rec;
        const load_result r = run_reader(bad, bad.size());
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(rec.requests.empty());
        EXPECT_EQ(r.out, "");
    }

    // The last loaded section's offset moved past the end: the ones before it are written.
    const section* last = nullptr;
    for (const section& s : lst.sections)
        if (loaded_section(s)) last = &s;
    ASSERT_NE(last, nullptr);
    auto bad = img;
    const bool big = img[5] != 1;
    // Finds sh_offset in the last section's header. Headers are 40 bytes with the field at 16 in
    // ELF32, and 64 bytes with it at 24 in ELF64. With a table at 0x1000 and index 3, ELF32 gives
    // 0x1000 + 120 + 16 = 0x1088.
    const unsigned long long field = lst.shoff + last->index * (is64 ? 64 : 40) + (is64 ? 24 : 16);
    // Leaves half of the section inside the file: 10 bytes would start 5 before the end and run 5
    // past it. A one-byte section starts exactly at the end, which is outside as well.
    const unsigned long long past = img.size() - last->size / 2;
    // Stores the value in the image's own byte order. For four bytes, the first one takes bits 24
    // to 31 when big-endian and bits 0 to 7 when little-endian.
    for (int i = 0, w = is64 ? 8 : 4; i < w; ++i)
        bad[field + i] = static_cast<unsigned char>(past >> (big ? 8 * (w - 1 - i) : 8 * i));
    mem_recorder rec;
    clear_symbols();
    const load_result r = run_reader(bad, bad.size());
    EXPECT_EQ(r.result, -1);
    EXPECT_NE(r.out.find("section " + last->name + " lies outside the file"), std::string::npos)
        << r.out;
    // Earlier sections stay written although the load fails. The recorder's map counts distinct
    // addresses, so this sum fits as long as the sections do not overlap.
    unsigned long long before = 0;
    for (const section& s : lst.sections)
        if (loaded_section(s) && &s != last) before += s.size;
    EXPECT_EQ(rec.bytes.size(), before);
}

std::string image_label(const testing::TestParamInfo<std::string>& i)
{
    return i.param;
}

INSTANTIATE_TEST_SUITE_P(Built, ElfImages, testing::ValuesIn(image_names()), image_label);
// With no images the suite has no instances, which GoogleTest would otherwise report as a failure.
// The test below makes that case visible as a skip.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ElfImages);

TEST(ElfImagesBuilt, CrossCompilersWereFound)
{
    if (image_names().empty()) GTEST_SKIP() << "no cross compiler found; no images built";
}

}  // namespace
