// The rules of GDB downloads and flash programming of a MIPS slot, probe-free: when a gathered
// run is written out (by DMA, TCK divider and probe generation), the fast load's data-window
// words, the image words of a flash block, the block size in a RAM region, the stub files and
// the SPI completion test.
#include <gtest/gtest.h>

#include <vector>

#include "zor_ep_dbg_mips_download.h"
#include "zor_ep_dbg_mips_flash.h"

namespace {

constexpr unsigned kM = 0x4000;  // dbg_xm_max_size
constexpr long kSlack = 1470;    // what the rule adds to the gathered bytes and the packet

zor_ep_mips_flush_facts facts(BOOL dma, unsigned tck, unsigned gen, BOOL mips_slot = 1,
                              unsigned ejtag = 0x40000000u)
{
    return zor_ep_mips_flush_facts{dma, tck, gen, mips_slot, ejtag, kM};
}

// Each row: the largest run (gathered + packet) that still is not written out; one byte more
// writes it. `always` rows write out anything gathered.
TEST(MipsDownloadRule, TheSixRowsOfTheFlushTable)
{
    const long m = kM;
    struct {
        const char* name;
        zor_ep_mips_flush_facts f;
        long limit;  // S may reach this; -1: any gathered byte flushes
    } rows[] = {
        // DMA: M on a probe that serves MIPS cores, 4M on the later generations otherwise
        {"DMA, generation 0x16", facts(1, 7, 0x16), m},
        {"DMA, generation 48 on a MIPS slot", facts(1, 7, 48), m},
        {"DMA, generation 32", facts(1, 7, 32), 4 * m},
        {"DMA, generation 48, not a MIPS slot", facts(1, 7, 48, 0), 4 * m},
        // no DMA, 16 MHz: M for old EJTAG or a MIPS-capable probe, else 4M
        {"16 MHz, generation 0x16", facts(0, 0, 0x16), m},
        {"16 MHz, generation 40, EJTAG 1.x", facts(0, 0, 40, 1, 0x10000000u), m},
        {"16 MHz, generation 40", facts(0, 0, 40), 4 * m},
        {"32 MHz is gathered like 16 MHz", facts(0, 0x80, 40), 4 * m},
        // no DMA, 8 MHz
        {"8 MHz, generation 0x16", facts(0, 1, 0x16), m},
        {"8 MHz, generation 40", facts(0, 1, 40), 4 * m},
        // no DMA, 4 MHz: M/8 on any probe
        {"4 MHz", facts(0, 3, 40), m / 8},
        {"4 MHz, generation 0x16", facts(0, 3, 0x16), m / 8},
        // no DMA, 2 MHz down to 128 kHz: M/16
        {"2 MHz", facts(0, 7, 0x16), m / 16},
        {"1 MHz", facts(0, 15, 40), m / 16},
        {"128 kHz", facts(0, 127, 40), m / 16},
        // no DMA, 64 kHz: every packet writes out the one before
        {"64 kHz", facts(0, 255, 0x16), -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.limit < 0) {
            EXPECT_FALSE(zor_ep_dbg_mips_flush_due(r.f, 0, 4000));
            EXPECT_TRUE(zor_ep_dbg_mips_flush_due(r.f, 1, 1));
            continue;
        }
        const long len = 16;
        const long gathered = r.limit - kSlack - len;
        EXPECT_FALSE(zor_ep_dbg_mips_flush_due(r.f, gathered, len));
        EXPECT_TRUE(zor_ep_dbg_mips_flush_due(r.f, gathered + 1, len));
    }
}

TEST(MipsDownloadRule, ProbesThatServeMipsCores)
{
    struct {
        unsigned gen;
        BOOL mips_slot, capable;
    } rows[] = {{0x16, 0, 1}, {31, 0, 1}, {32, 1, 0}, {47, 1, 0}, {48, 1, 1}, {48, 0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.gen);
        EXPECT_EQ(zor_ep_dbg_mips_probe_mips_capable(facts(0, 0, r.gen, r.mips_slot)),
                  r.capable != 0);
    }
}

// ---- the fast load's words --------------------------------------------------------------------

TEST(MipsFastLoad, WordsOfTheDataWindow)
{
    const unsigned char b[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    struct {
        const char* name;
        unsigned addr, n;
        BOOL big;
        std::vector<unsigned> words;
    } rows[] = {
        {"aligned, whole words", 0x1000, 8, 1, {0x11223344, 0x55667788}},
        {"little-endian words are swapped", 0x1000, 8, 0, {0x44332211, 0x88776655}},
        {"a tail of 1 shifted in, never swapped", 0x1000, 5, 0, {0x44332211, 0x55}},
        {"a tail of 3", 0x1000, 7, 1, {0x11223344, 0x556677}},
        {"a head up to the word boundary", 0x1001, 9, 1, {0x112233, 0x44556677, 0x8899}},
        {"a little-endian head is not swapped", 0x1002, 6, 0, {0x1122, 0x66554433}},
        {"a head that is the whole load", 0x1001, 2, 1, {0x1122}},
        {"nothing", 0x1000, 0, 1, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zor_ep_dbg_mips_fast_load_words(r.addr, b, r.n, r.big), r.words);
    }
}

// ---- flash programming ------------------------------------------------------------------------

TEST(MipsFlash, ImageWordsPadTheLastGroupWithErasedBytes)
{
    const unsigned char b[] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
    struct {
        const char* name;
        size_t n;
        BOOL little, big;
        std::vector<unsigned> words;
    } rows[] = {
        {"5 bytes", 5, 0, 1, {0xB0B1B2B3, 0xB4FFFFFF}},
        {"6 bytes", 6, 0, 1, {0xB0B1B2B3, 0xB4B5FFFF}},
        {"7 bytes", 7, 0, 1, {0xB0B1B2B3, 0xB4B5B6FF}},
        {"halfword-swapped", 7, 1, 1, {0xB1B0B3B2, 0xB5B4FFB6}},
        {"halfword-swapped, a last byte alone", 5, 1, 1, {0xB1B0B3B2, 0xFFB4FFFF}},
        {"little-endian target: each word swapped", 5, 0, 0, {0xB3B2B1B0, 0xFFFFFFB4}},
        {"one byte", 1, 0, 1, {0xB0FFFFFF}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned> out((r.n + 3) / 4 + 1, 0xDEADBEEF);
        const size_t k = zor_ep_dbg_mips_flash_words(b, r.n, r.little, r.big, out.data());
        ASSERT_EQ(k, r.words.size());
        out.resize(k);
        EXPECT_EQ(out, r.words);
    }
}

TEST(MipsFlash, BlockSizeInTheRamRegion)
{
    struct {
        const char* name;
        unsigned xm, base, top, area, block;
    } rows[] = {
        {"a large region: dbg_xm_max_size", 0xFFC0, 0x100000, 0x1FFFFF, 0x100280, 0xFFC0},
        {"a region below 0x7C00 bytes: its size less 400", 0xFFC0, 0x1000, 0x4FFF, 0x1000,
         0x3FFF - 400},
        {"... but never past its top", 0xFFC0, 0x1000, 0x4FFF, 0x3000, 0x2000},
        {"dbg_xm_max_size when less", 0x100, 0x1000, 0x4FFF, 0x1000, 0x100},
        {"a large region with little room after the stub", 0xFFC0, 0x0, 0x8FFF, 0x8800, 0x800},
        {"no room at all", 0xFFC0, 0x1000, 0x1FFF, 0x2000, 0},
        {"a region upside down", 0xFFC0, 0x2000, 0x1000, 0x2000, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const unsigned got = zor_ep_dbg_mips_flash_block(r.xm, r.base, r.top, r.area);
        EXPECT_EQ(got, r.block & ~3u);
        EXPECT_EQ(got % 4, 0u);
    }
}

TEST(MipsFlash, StubFileByCoreFlashTypeAndByteOrder)
{
    struct {
        unsigned cpu;
        int type;
        BOOL big;
        const char* name;
    } rows[] = {
        {0x9580, 1, 1, "zor_ep_fw_spi_flash.bin"},
        {0x9316, 1, 0, "zor_ep_fw_spi_flash_le.bin"},
        {0x9481, 0, 1, "zor_ep_fw_flash.bin"},
        {0x9460, 2, 0, "zor_ep_fw_flash_le.bin"},
        {0x4024, 1, 1, "zor_ep_fw_spi_flash_mips.bin"},
        {0x4034, 1, 0, "zor_ep_fw_spi_flash_mips_le.bin"},
        {0x4024, 0, 1, "zor_ep_fw_flash_mips.bin"},
        {0x5074, 0, 0, "zor_ep_fw_flash_mips_le.bin"},
        {15, 0, 1, nullptr},  // the bus tracer
        {0, 1, 1, nullptr},   // not detected
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cpu);
        const char* got = zor_ep_dbg_mips_flash_stub_name(r.cpu, r.type, r.big);
        if (r.name == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, r.name);
    }
}

TEST(MipsFlash, SpiCompletionIsTheLowerHalfAlone)
{
    struct {
        unsigned done;
        bool over;
    } rows[] = {{0x55553333, true},  {0x00003333, true},  {0xFFFF3333, true},  {0x12343333, true},
                {0x55550000, false}, {0x33330000, false}, {0x00000000, false}, {0x55553334, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.done);
        EXPECT_EQ(zor_ep_mips_spi_done(r.done), r.over);
    }
}

}  // namespace
