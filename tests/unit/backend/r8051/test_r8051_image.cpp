// The 8051 image readers on files: sdcc-built Intel HEX and OMF-51 files of the fixtures
// (tests/fixtures/r8051/images, `sdcc -mmcs51 --debug xdata_loop.c`), hand-made OMF-51 files
// with debug items and banked content, Intel HEX files with bad and odd records; the merge; the
// symbol lookups and the listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051.h"
#include "zor_ep_dbg_r8051_image.h"

using Bytes = std::vector<unsigned char>;

namespace {

std::string fixture(const std::string& name)
{
    return std::string(ZOR_R8051_IMAGES) + "/" + name;
}

void write_file(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void write_text(const std::string& path, const std::string& t)
{
    write_file(path, Bytes(t.begin(), t.end()));
}

// One OMF-51 record: type, little-endian length, content and a checksum byte.
void record(Bytes& out, unsigned char type, const Bytes& content)
{
    const size_t n = content.size() + 1;
    out.push_back(type);
    out.push_back(static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.insert(out.end(), content.begin(), content.end());
    out.push_back(0x5C);
}

Bytes name_bytes(const std::string& s)
{
    Bytes b(s.size() + 1);
    b[0] = static_cast<unsigned char>(s.size());
    for (size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<unsigned char>(s[i]);
    return b;
}

// A debug-item entry: segment, usage, offset, type code, name.
Bytes item(unsigned char seg, unsigned char usage, unsigned int off, unsigned char type,
           const std::string& name)
{
    Bytes b{seg, usage, static_cast<unsigned char>(off), static_cast<unsigned char>(off >> 8),
            type};
    const Bytes n = name_bytes(name);
    b.insert(b.end(), n.begin(), n.end());
    return b;
}

Bytes content(unsigned char seg, unsigned int off, const Bytes& data)
{
    Bytes b{seg, static_cast<unsigned char>(off), static_cast<unsigned char>(off >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A module "blink" with public symbols and content in the common area and in bank 3.
Bytes hand_made_omf()
{
    Bytes f;
    record(f, 0x02, Bytes{0x05, 'b', 'l', 'i', 'n', 'k', 0x00});
    record(f, 0x10, Bytes{0x00, 0x05, 'b', 'l', 'i', 'n', 'k'});
    Bytes mod{0x00, 0x00, 0x00};
    const Bytes mn = name_bytes("blink");
    mod.insert(mod.end(), mn.begin(), mn.end());
    record(f, 0x24, mod);
    Bytes pub{0x01};
    for (const Bytes& e : {item(0x12, 1, 0x0200, 6, "level"), item(0x11, 0, 0x9010, 0, "banked_fn"),
                           item(0x00, 0, 0x0100, 0, "main"), item(0x00, 3, 0x0040, 4, "idx")})
        pub.insert(pub.end(), e.begin(), e.end());
    record(f, 0x22, pub);
    Bytes loc{0x00};
    const Bytes l = item(0x00, 2, 0x0030, 1, "cnt");
    loc.insert(loc.end(), l.begin(), l.end());
    record(f, 0x22, loc);
    record(f, 0x06, content(0x00, 0x0000, Bytes(16, 0x11)));
    record(f, 0x06, content(0x00, 0x0010, Bytes(8, 0x22)));
    record(f, 0x06, content(0x00, 0x0020, Bytes(4, 0x33)));
    record(f, 0x06, content(0x13, 0x8000, Bytes{0xA1, 0xA2}));
    record(f, 0x10, Bytes{0x03, 0x00});
    record(f, 0x04, Bytes{0x00});
    return f;
}

struct Block {
    unsigned int adr;
    Bytes data;
    bool operator==(const Block&) const = default;
};

std::vector<Block> blocks(const downloadList* dl)
{
    std::vector<Block> v;
    for (const downloadList* b = dl; b != nullptr; b = b->next)
        v.push_back({b->nAdr, Bytes(b->memContent, b->memContent + b->nMany)});
    return v;
}

class Images : public ::testing::Test {
   protected:
    void SetUp() override
    {
        config[0].is_8051 = 1;
        config[0].prompt_mes_show = 1;
        acc_num = 0;
        omfname_opened[0] = '\0';
    }
    void TearDown() override
    {
        zor_ep_link_8051_free_all();
        for (const std::string& p : made) std::remove(p.c_str());
        config[0].is_8051 = 0;
    }
    std::string temp(const std::string& name)
    {
        made.push_back(name);
        return name;
    }
    int omf(const std::string& path)
    {
        return zor_ep_link_8051_mem_parse_omf51_06_22(&dheader, &omfheader, &omf51cell_22_head,
                                                      path.c_str());
    }
    std::string captured(std::function<void()> f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> made;
};

// The bytes of a HEX file as one 64 KB image.
Bytes image_of(const downloadList* dl)
{
    Bytes img(0x10000, 0);
    for (const downloadList* b = dl; b != nullptr; b = b->next)
        for (unsigned int i = 0; i < b->nMany; ++i) img[(b->nAdr + i) & 0xFFFF] = b->memContent[i];
    return img;
}

TEST_F(Images, SdccHexAndOmfGiveTheSameCode)
{
    ASSERT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, fixture("xdata_loop.ihx").c_str()), 0);
    const std::vector<Block> hex = blocks(dheader);
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex[0].adr, 0u);
    EXPECT_EQ(Bytes(hex[0].data.begin(), hex[0].data.begin() + 3), (Bytes{0x02, 0x00, 0x06}));
    for (size_t i = 1; i < hex.size(); ++i)
        EXPECT_GT(hex[i].adr, hex[i - 1].adr + hex[i - 1].data.size()) << i;
    const Bytes from_hex = image_of(dheader);
    unsigned int hex_bytes = 0;
    for (const Block& b : hex) hex_bytes += static_cast<unsigned int>(b.data.size());

    ASSERT_EQ(omf(fixture("xdata_loop.omf")), 0);
    // sdcc writes no debug items: content only, merged into one block at 0.
    EXPECT_EQ(omf51cell_22_head, nullptr);
    ASSERT_NE(omfheader, nullptr);
    const std::vector<Block> o = blocks(dheader);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].adr, 0u);
    const Bytes from_omf = image_of(dheader);
    for (const Block& b : hex)
        for (size_t i = 0; i < b.data.size(); ++i)
            ASSERT_EQ(from_omf[b.adr + i], b.data[i]) << std::hex << b.adr + i;
    EXPECT_GE(o[0].data.size(), hex_bytes);
}

TEST_F(Images, HandMadeOmfBlocksModulesAndLookups)
{
    const std::string path = temp("blink_test");
    write_file(path, hand_made_omf());
    ASSERT_EQ(omf(path), 0);
    EXPECT_EQ(blocks(dheader), (std::vector<Block>{{0x0000,
                                                    [] {
                                                        Bytes b(16, 0x11);
                                                        b.insert(b.end(), 8, 0x22);
                                                        return b;
                                                    }()},
                                                   {0x0020, Bytes(4, 0x33)},
                                                   {0x838000, Bytes{0xA1, 0xA2}}}));
    ASSERT_NE(omf51cell_22_head, nullptr);
    EXPECT_STREQ(omf51cell_22_head->moduleName, "blink");
    unsigned int a = 0, len = 0;
    EXPECT_EQ(zor_ep_omf51_get_var_addr("LEVEL", &a, &len), 1);
    EXPECT_EQ(a, 0x01820200u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(zor_ep_omf51_get_var_addr("idx", &a, &len), 1);
    EXPECT_EQ(a, 0xF3000040u);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(zor_ep_omf51_get_var_addr("cnt", &a, &len), 1);
    EXPECT_EQ(a, 0xF0000030u);
    EXPECT_EQ(zor_ep_omf51_get_var_addr("main", &a, &len), 0);  // a function, not a variable
    EXPECT_EQ(zor_ep_omf51_get_func_addr("banked_fn", &a), 1);
    EXPECT_EQ(a, 0xFF819010u);
    EXPECT_EQ(zor_ep_omf51_get_func_addr("main", &a), 1);
    EXPECT_EQ(a, 0xFF000100u);
    EXPECT_EQ(zor_ep_omf51_get_func_addr("nosuch", &a), 0);
    const std::string ls = captured([] { (void)zor_ep_r8051_parse_omf51_list_symbols(); });
    const std::string rule(76, '-');
    EXPECT_EQ(ls,
              "Module name: blink\n"
              "Symbol_type\tName\t\tSeg_ID\tLength\tUsage_type\tSymbol_address\n" +
                  rule + "\n" +
                  "Public\t\tlevel\t\t12\t04\tXDATA\t\t0200\n"
                  "Public\t\tbanked_fn\t11\t04\tCODE\t\t9010\n"
                  "Public\t\tmain\t\t00\t04\tCODE\t\t0100\n"
                  "Public\t\tidx\t\t00\t02\tIDATA\t\t0040\n"
                  "Local \t\tcnt\t\t00\t01\tDATA \t\t0030\n" +
                  rule + "\n\n");

    // The same file again, unchanged: the records and modules stay, the blocks come again.
    const omfcell* raw = omfheader;
    const omf51cell_22* mods = omf51cell_22_head;
    ASSERT_EQ(omf(path), 0);
    EXPECT_EQ(omfheader, raw);
    EXPECT_EQ(omf51cell_22_head, mods);
    EXPECT_EQ(blocks(dheader).size(), 6u);
}

TEST_F(Images, NoDebugInformation)
{
    unsigned int a = 0, len = 0;
    const std::string out = captured([&] {
        EXPECT_EQ(zor_ep_omf51_get_var_addr("x", &a, &len), -2);
        EXPECT_EQ(zor_ep_omf51_get_func_addr("x", &a), -2);
        (void)zor_ep_r8051_parse_omf51_list_symbols();
    });
    const std::string line =
        "No AOMF-51 file was loaded or the omf51 file contains no debug information.\n";
    EXPECT_EQ(out, line + line + line);
}

TEST_F(Images, FaultyOmfRecordsAreSkipped)
{
    Bytes f;
    record(f, 0x06, Bytes{0x00, 0x10});  // shorter than its header
    record(f, 0x10, Bytes{0x00});
    record(f, 0x24, Bytes{0x00, 0x00, 0x00, 0x7F, 'a'});  // a name running past the record
    Bytes pub{0x01};
    const Bytes good = item(0, 1, 0x10, 1, "ok"), bad = item(0, 1, 0x20, 1, "toolongname");
    pub.insert(pub.end(), good.begin(), good.end());
    pub.insert(pub.end(), bad.begin(), bad.end() - 4);  // cut inside its name
    record(f, 0x22, pub);
    record(f, 0x06, content(0x00, 0x40, Bytes{1, 2, 3}));
    record(f, 0x10, Bytes{0x03});
    f.insert(f.end(), {0x06, 0x40, 0x00, 0x00});  // a record cut off by the end of the file
    const std::string path = temp("faulty_test");
    write_file(path, f);
    std::string out = captured([&] { EXPECT_EQ(omf(path), 0); });
    EXPECT_NE(out.find("OMF-51 content record shorter than its header: skipped."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("OMF-51 debug item runs past its record"), std::string::npos) << out;
    EXPECT_EQ(blocks(dheader), (std::vector<Block>{{0x40, Bytes{1, 2, 3}}}));
    unsigned int a = 0, len = 0;
    EXPECT_EQ(zor_ep_omf51_get_var_addr("ok", &a, &len), 1);
    EXPECT_EQ(zor_ep_omf51_get_var_addr("toolongname", &a, &len), 0);
    int records = 0;
    for (const omfcell* c = omfheader; c != nullptr; c = c->next) ++records;
    EXPECT_EQ(records, 6);  // the cut record is not kept
}

TEST_F(Images, HexRecordsOrderAndMerge)
{
    const std::string path = temp("order_test.hex");
    // Descending order; the second piece starts on the first one's last byte and wins there.
    write_text(path,
               ":02002000AABB79\n"
               ":0400100001020304E2\n"
               ":02000D00C1C26E\n"
               ":02000C00D1D24F\n"
               ":00000001FF\n"
               ":0100300099\n");  // after the end line: not read
    ASSERT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, path.c_str()), 0);
    EXPECT_EQ(blocks(dheader), (std::vector<Block>{{0x0C, Bytes{0xD1, 0xC1, 0xC2}},
                                                   {0x10, Bytes{1, 2, 3, 4}},
                                                   {0x20, Bytes{0xAA, 0xBB}}}));
}

// The older members of the list family, which nothing calls, build the same blocks as the
// template ones: the same pieces appended, sorted and merged through either set.
TEST_F(Images, OlderListMembersMatchTheirTemplateTwins)
{
    unsigned char a[] = {0xAA, 0xBB}, b[] = {1, 2, 3, 4}, c[] = {0xC1, 0xC2}, d[] = {0xD1, 0xD2};
    const memList pieces[] = {{nullptr, nullptr, 0, 2, 0x20, a},
                              {nullptr, nullptr, 0, 4, 0x10, b},
                              {nullptr, nullptr, 0, 2, 0x0D, c},
                              {nullptr, nullptr, 0, 2, 0x0C, d}};
    memList* older = nullptr;
    memList* twins = nullptr;
    downloadList* older_dl = nullptr;
    downloadList* twins_dl = nullptr;
    for (const memList& p : pieces) {
        older = zor_ep_link_8051_mem_create_nod(older, &p);
        twins = zor_ep_link_8051_mem_create_nod_T(twins, &p);
    }
    older = zor_ep_link_8051_mem_sort_by_addr(older);
    twins = zor_ep_link_8051_mem_sort_by_addr_T(twins);
    zor_ep_link_8051_mem_merge_by_addr(older, &older_dl);
    zor_ep_link_8051_mem_merge_by_addr_T(twins, &twins_dl);
    EXPECT_EQ(blocks(older_dl), (std::vector<Block>{{0x0C, Bytes{0xD1, 0xC1, 0xC2}},
                                                    {0x10, Bytes{1, 2, 3, 4}},
                                                    {0x20, Bytes{0xAA, 0xBB}}}));
    EXPECT_EQ(blocks(older_dl), blocks(twins_dl));
    const downloadList extra{};
    older_dl = zor_ep_link_8051_downloadmem_create_nod(older_dl, &extra);
    EXPECT_EQ(blocks(older_dl).size(), 4u);
    zor_ep_link_8051_mem_delete_all_nod(&older, false);  // the bytes are the test's
    zor_ep_link_8051_mem_delete_all_nod_T(&twins, false);
    EXPECT_EQ(older, nullptr);
    zor_ep_link_8051_mem_delete_all_nod_T(&older_dl);
    zor_ep_link_8051_mem_delete_all_nod_T(&twins_dl);
}

TEST_F(Images, FaultyHexFilesLoadNothing)
{
    const std::string good = temp("good_test.hex");
    write_text(good, ":0400100001020304E2\n");
    ASSERT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, good.c_str()), 0);
    const std::vector<Block> before = blocks(dheader);
    struct row {
        const char* text;
        const char* message;
    } rows[] = {
        {":0400100001020304E3\n", "line 1 has a bad checksum."},
        {":0400100001020304E\n", "line 1 is no Intel HEX record of whole bytes."},
        // More digit pairs than the count: the bytes would run past the record.
        {":01001000010203040506070809E2\n", "line 1 is no Intel HEX record of whole bytes."},
        {":0400100001020304E2\n:04001X0001020304E2\n",
         "line 2 is no Intel HEX record of whole bytes."},
        {":FF001000\n", "line 1 is no Intel HEX record of whole bytes."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string path = temp("bad_test.hex");
        write_text(path, r.text);
        const std::string out = captured(
            [&] { EXPECT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, path.c_str()), -3); });
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
        EXPECT_NE(out.find("is not loaded."), std::string::npos) << out;
        EXPECT_EQ(blocks(dheader), before);
    }
    // A missing file: -1, the lists as they were.
    EXPECT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, "no_such_file.hex"), -1);
    EXPECT_EQ(omf("no_such_file"), -1);
    EXPECT_EQ(blocks(dheader), before);
}

TEST_F(Images, BankedHexGetsItsTag)
{
    const std::string path = temp("prog_test.H03");
    write_text(path, ":0400100001020304E2\n:02900000A1A22B\n");
    ASSERT_EQ(zor_ep_dbg_r8051_console_ops.read_image(path.c_str(), ZOR_EP_8051_READ_HEX, 0x83), 0);
    EXPECT_EQ(blocks(dheader),
              (std::vector<Block>{{0x10, Bytes{1, 2, 3, 4}}, {0x839000, Bytes{0xA1, 0xA2}}}));
}

TEST_F(Images, ReadingEmptiesTheBreakpointList)
{
    AG_Bps b{};
    b.enabled = 1;
    b.Adr = 0xFF000010;
    b.rcount = 1;
    ASSERT_TRUE(zor_ep_link_8051_bp_create_nod(&pBhead, &b));
    const std::string path = temp("bp_test.hex");
    write_text(path, ":0400100001020304E2\n");
    ASSERT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, path.c_str()), 0);
    EXPECT_NE(pBhead, nullptr);  // nothing was loaded before
    ASSERT_EQ(zor_ep_link_8051_mem_parse_hex(&dheader, path.c_str()), 0);
    EXPECT_EQ(pBhead, nullptr);
}

}  // namespace
