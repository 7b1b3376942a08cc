// The target-memory and EJTAG DMA self-tests against probesim's core, debug handler and DMA
// engine: the regions they choose, chunks and a short last piece, a stuck bit (the failure line,
// and a return instead of the end under ERROR_NO_EXIT), a handler that never answers, and the
// DMA test's passes, its destination clearing and its faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_mips.h"
#include "zor_ep_probe_mips_test.h"

using mipssim::captured;
using mipssim::has;
using mipssim::Sim;

namespace {

struct Region {
    unsigned base, top;
    int attrib;
};

// The slot's memory-control regions for the life of the object.
class Regions {
   public:
    explicit Regions(const std::vector<Region>& rs)
    {
        for (const Region& r : rs) {
            ZOR_ADDR_LINK* n = zor_ep_addrlink_create(&config[0].mc_header);
            n->addr_base = r.base;
            n->addr_top = r.top;
            n->attrib = r.attrib;
            n->acc_mode = 0;
        }
    }
    ~Regions()
    {
        while (config[0].mc_header != nullptr) {
            ZOR_ADDR_LINK* n = config[0].mc_header;
            config[0].mc_header = zor_ep_addrlink_del(&config[0].mc_header, &n);
        }
    }
};

std::vector<std::string> scan_lines(const std::string& out)
{
    std::vector<std::string> v;
    for (size_t at = out.find("Scan memeory "); at != std::string::npos;
         at = out.find("Scan memeory ", at + 1))
        v.push_back(out.substr(at, out.find('\n', at) - at));
    return v;
}

// A 24K in debug mode whose handler answers.
void enter(Sim&)
{
    (void)captured([] { ASSERT_TRUE(zor_ep_probe_mips_2debug(0)); });
    zor_ep_probe_mips_polling_en();
}

TEST(MipsMemTest, RegionsChunksAndTheLastPiece)
{
    struct Row {
        const char* name;
        std::vector<Region> regions;
        unsigned chunk;
        std::vector<std::string> first_last;  // first and last scan line
        size_t lines;
    } rows[] = {
        {"no region: 0x80000000..0x80008000",
         {},
         0x800,
         {"Scan memeory 0x80000000- 0x80000800 OK .", "Scan memeory 0x80007800- 0x80008000 OK ."},
         16},
        {"a low region goes through kseg0, cut to 64 KB",
         {{0, 0x100000, 0}},
         0x800,
         {"Scan memeory 0x80000000- 0x80000800 OK .", "Scan memeory 0x8000f800- 0x80010000 OK ."},
         32},
        {"a short low region keeps its end",
         {{0x2000, 0x2800, 0}},
         0x800,
         {"Scan memeory 0x80002000- 0x80002800 OK .", "Scan memeory 0x80002000- 0x80002800 OK ."},
         1},
        {"two whole chunks, no remainder",
         {{0x80000000, 0x80001000, 0}},
         0x800,
         {"Scan memeory 0x80000000- 0x80000800 OK .", "Scan memeory 0x80000800- 0x80001000 OK ."},
         2},
        {"a short last piece",
         {{0x80000000, 0x80000a02, 0}},
         0x800,
         {"Scan memeory 0x80000000- 0x80000800 OK .", "Scan memeory 0x80000800- 0x80000a02 OK ."},
         2},
        {"the first read/write region",
         {{0x80004000, 0x80005000, 2}, {0x80001000, 0x80001400, 0}},
         0x400,
         {"Scan memeory 0x80001000- 0x80001400 OK .", "Scan memeory 0x80001000- 0x80001400 OK ."},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim(0x16, "mips", 0x4024);
        enter(sim);
        Regions regions(row.regions);
        config[0].dbg_xm_max_size = row.chunk;
        BOOL ok = 0;
        const std::string out =
            captured([&] { ok = zor_ep_probe_mips_test_target_mem_conti(0x1000); });
        EXPECT_EQ(ok, 1) << out;
        EXPECT_FALSE(has(out, "failed")) << out;
        const std::vector<std::string> l = scan_lines(out);
        ASSERT_EQ(l.size(), row.lines) << out;
        EXPECT_EQ(l.front(), row.first_last[0]);
        EXPECT_EQ(l.back(), row.first_last[1]);
    }
}

TEST(MipsMemTest, TheWordsWrittenAreThePattern)
{
    Sim sim(0x16, "mips", 0x4024);
    enter(sim);
    Regions regions({{0x80000000, 0x80000808, 0}});
    config[0].dbg_xm_max_size = 0x800;
    (void)captured([] { ASSERT_TRUE(zor_ep_probe_mips_test_target_mem_conti(0x100)); });
    // The chunk holds start_data + index, the short piece 2 x start_data + index; read back
    // through the handler's own memory read.
    std::vector<unsigned> want = {0x100, 0x101, 0x2FF, 0x200, 0x201};
    std::vector<unsigned> addrs = {0x80000000, 0x80000004, 0x800007FC, 0x80000800, 0x80000804};
    for (size_t i = 0; i < want.size(); ++i) {
        const zor_ep_mips_word words[] = {{ZOR_EP_PMEM_ADDR_WORD, addrs[i]},
                                          {ZOR_EP_PMEM_COUNT_WORD, 1},
                                          {ZOR_EP_PMEM_WIDTH_WORD, 0},
                                          {ZOR_EP_PMEM_OPTION_WORD, 0}};
        ASSERT_EQ(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_MEM_RD, 2, addrs[i], words, 4),
                  ZOR_EP_MIPS_ANSWERED);
        EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_DATA_WINDOW), want[i]) << std::hex << addrs[i];
    }
}

TEST(MipsMemTest, AStuckBitFailsTheTest)
{
    // Bit 3 of the byte at physical 0x804 always reads 1: on a big-endian core the top byte of
    // word 1 of the second chunk.
    for (unsigned chunk_of_fault : {0u, 1u}) {
        SCOPED_TRACE(chunk_of_fault);
        const unsigned addr = 0x800 * chunk_of_fault + 4;
        Sim sim(0x16, "mips", 0x4024, {"stuck-bit=0x" + [&] {
                    char b[16];
                    std::snprintf(b, sizeof b, "%x", addr);
                    return std::string(b);
                }() + ":3:1"});
        enter(sim);
        Regions regions({{0x80000000, 0x80001000, 0}});
        config[0].dbg_xm_max_size = 0x800;
        ASSERT_EQ(config[0].error_no_exit, 1);
        BOOL ok = 1;
        const std::string out =
            captured([&] { ok = zor_ep_probe_mips_test_target_mem_conti(0x100); });
        EXPECT_EQ(ok, 0);
        char line[128];
        std::snprintf(line, sizeof line,
                      "Full memory test failed at address 0x%x = 0x%x ,0x%x  expected!!!\n",
                      0x80000000u + addr, 0x08000101u, 0x101u);
        EXPECT_TRUE(has(out, line)) << out;
        // Both chunks are still scanned before the test ends.
        EXPECT_EQ(scan_lines(out).size(), 2u) << out;
    }
}

TEST(MipsMemTest, AHandlerThatNeverAnswers)
{
    Sim sim(0x16, "mips", 0x4024, {"handler-dead"});
    config[0].tap_total_num = 2;  // the report disables the TAP rather than ending
    enter(sim);
    Regions regions({{0x80000000, 0x80001000, 0}});
    config[0].dbg_xm_max_size = 0x800;
    mipssim::script().done_reads = 0;
    BOOL ok = 1;
    const std::string out = captured([&] { ok = zor_ep_probe_mips_test_target_mem_conti(0); });
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(has(out, "Error 3: Probe Operation Time out!")) << out;
    EXPECT_TRUE(scan_lines(out).empty()) << out;
    // One wait of 16 limits, then the mailbox is cleared.
    EXPECT_EQ(mipssim::script().done_reads, static_cast<unsigned long>(16 * Sim::kTmOut));
    EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_CMD_WORD), 0u);
}

// A 9470 on EJTAG 2.0 whose core takes EJTAG DMA.
struct DmaRig {
    Sim sim{0x16, "mips20", 0x9470};
    DmaRig(bool dma = true)
    {
        sim.targets({dma ? "0:mips,dma=1" : "0:mips,dma=0"});
        config[0].fpga_ver = 26;
        config[0].dma_dinc = 1;
        config[0].ejtag_ver = 0;
    }
};

TEST(MipsDmaTest, ThousandPassesAtTheFirstReadWriteRegion)
{
    DmaRig rig;
    Regions regions({{0x80004000, 0x80004fff, 2}, {0x80001000, 0x80001fff, 0}});
    BOOL ok = 0;
    const std::string out = captured([&] { ok = zor_ep_probe_mips_test_dma(); });
    EXPECT_EQ(ok, 1) << out.substr(0, 2000);
    EXPECT_TRUE(has(out, "ZOR Probe will test DMA operation :  \n")) << out.substr(0, 400);
    EXPECT_TRUE(has(out, "DMA read/write success for 0 times!\n"));
    EXPECT_TRUE(has(out, "DMA read/write success for 999 times!\n"));
    EXPECT_FALSE(has(out, "DMA read/write success for 1000 times!"));
    // Polling on and the probe serving debug exceptions.
    EXPECT_EQ(rig.sim.probe().peek_banked(ZOR_EP_PREG_PRACC_CTL, 0) & 0x09u, 0x09u);
    // Every destination word was cleared after its check, none beside them touched.
    for (unsigned i = 0; i < ZOR_EP_DMATEST_WORDS; ++i)
        ASSERT_EQ(rig.sim.probe().peek_word(ZOR_EP_PMEM_DMA_TEST1 + 4 * i), 0u) << i;
    EXPECT_EQ(rig.sim.probe().peek_word(ZOR_EP_PMEM_DMA_TEST2), 999u + ZOR_EP_DMATEST_PATTERN);
}

TEST(MipsDmaTest, Faults)
{
    struct Row {
        const char* name;
        bool dma;
        std::vector<Region> regions;
        bool done_stuck;  // the done word reads 0x55550000
        const char* printed;
        const char* log;
    } rows[] = {
        {"no region",
         true,
         {},
         false,
         "No read/writeable address valid for DMA ,please set some region by mc .. DMA !!!\n",
         "No read/write address valid for DMA!!!\n"},
        {"no read/write region",
         true,
         {{0x80001000, 0x80001fff, 2}},
         false,
         "No read/writeable address valid for DMA ,please set some region by mc .. DMA !!!\n",
         nullptr},
        {"a core without DMA",
         false,
         {{0x80001000, 0x80001fff, 0}},
         false,
         "DMA data write or read failed!!!\n",
         nullptr},
        {"the handler's done word set",
         true,
         {{0x80001000, 0x80001fff, 0}},
         true,
         "pracc bit was distroied !!!\n",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DmaRig rig(row.dma);
        Regions regions(row.regions);
        if (row.done_stuck) mipssim::script().done = [](unsigned long) { return 0x55550000LL; };
        BOOL ok = 1;
        const std::string out = captured([&] { ok = zor_ep_probe_mips_test_dma(); });
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(has(out, row.printed)) << out.substr(0, 2000);
        EXPECT_FALSE(has(out, "success for 1 times")) << out.substr(0, 2000);
    }
}

}  // namespace
