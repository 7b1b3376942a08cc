// Fast download: one case per row of the flush test (and just below it), the limit that no
// probe passes, the non-contiguous packet written out before the next is collected, and the
// refused packets.
#include "arm_test.h"
#include "zor_ep_dbg_mem.h"

namespace {

constexpr unsigned int M = 0x10000;  // DBG_WRITE_MEMORY_SIZE of these cases

struct flush_case {
    const char* row;
    bool dma;
    unsigned int fpga;
    unsigned int ejtag;
    int tck;
    unsigned int cpu;  // a MIPS code makes a MIPS-family probe image at FPGA 48 and up
    int total;         // bytes collected
    unsigned int s;    // collected + packet + 1470
    bool flush;
};

class arm_download : public arm_test {
   protected:
    void TearDown() override
    {
        std::free(config[0].dbg_load_mem.data_buf);
        config[0].dbg_load_mem.data_buf = nullptr;
        arm_test::TearDown();
    }
    bool flush_of(const flush_case& c)
    {
        zor_ep_conf& s = config[0];
        s.dbg_xm_max_size = M;
        s.dma_sup = c.dma;
        s.fpga_ver = c.fpga;
        s.ejtag_ver = static_cast<int>(c.ejtag);
        s.tck_freq = c.tck;
        s.cpu_type = c.cpu;
        s.dbg_load_mem.collect_flag = c.total > 0;
        s.dbg_load_mem.data_total_num = c.total;
        s.dbg_load_mem.addr_base = 0x10000;
        gdb_cmd& g = request("X");
        g.addr_base = 0x10000 + static_cast<unsigned long long>(c.total);
        g.data_len = static_cast<int>(c.s) - 1470 - c.total;
        return zor_ep_dbg_arm_download_flush(&g);
    }
};

TEST_F(arm_download, flush_test_rows)
{
    constexpr unsigned int old_ej = 0x1FFFFFFF, new_ej = 0x20000000, arm = 0xC09, mips = 0x9316;
    const flush_case cases[] = {
        {"2", true, 31, 0, 0, arm, 16, M + 1, true},
        {"2 mips", true, 48, 0, 0, mips, 16, M + 1, true},
        {"2/3 below", true, 40, 0, 0, arm, 16, M + 1, false},
        {"3", true, 32, 0, 0, arm, 16, 4 * M + 1, true},
        {"3 below", true, 32, 0, 0, arm, 16, 4 * M, false},
        {"4 old ejtag", false, 32, old_ej, 0, arm, 16, M + 1, true},
        {"4 old fpga", false, 22, new_ej, 0, arm, 16, M + 1, true},
        {"4 below", false, 22, new_ej, 0, arm, 16, M, false},
        {"5", false, 25, new_ej, 0, arm, 16, M + 1, true},
        {"5 mips", false, 48, new_ej, 0, mips, 16, M + 1, true},
        {"6", false, 22, new_ej, 1, arm, 16, M / 4 + 1, true},
        {"6 below", false, 22, new_ej, 1, arm, 16, M / 4, false},
        {"7", false, 25, new_ej, 1, arm, 16, M + 1, true},
        {"7 below", false, 25, new_ej, 1, arm, 16, M, false},
        {"8", false, 31, old_ej, 1, arm, 16, M + 1, true},
        {"9", false, 32, new_ej, 0, arm, 16, 16 * M + 1, true},
        {"9 below", false, 32, new_ej, 0, arm, 16, 16 * M, false},
        {"10", false, 32, new_ej, 1, arm, 16, 4 * M + 1, true},
        {"10 below", false, 32, new_ej, 1, arm, 16, 4 * M, false},
        {"11", false, 32, 0, 3, arm, 16, 2 * M + 1, true},
        {"11 below", false, 32, 0, 3, arm, 16, 2 * M, false},
        {"12", false, 32, 0, 7, arm, 16, M + 1, true},
        {"12 below", false, 32, 0, 7, arm, 16, M, false},
        {"13", false, 32, 0, 15, arm, 16, M / 2 + 1, true},
        {"13 below", false, 32, 0, 15, arm, 16, M / 2, false},
        {"14", false, 32, 0, 31, arm, 16, M / 4 + 1, true},
        {"14 below", false, 32, 0, 31, arm, 16, M / 4, false},
        {"15", false, 32, 0, 63, arm, 16, M / 8 + 1, true},
        {"15 below", false, 32, 0, 63, arm, 16, M / 8, false},
        {"16", false, 32, 0, 127, arm, 16, M / 16 + 1, true},
        {"16 below", false, 32, 0, 127, arm, 16, M / 16, false},
        {"17", false, 32, 0, 255, arm, 1, 1471 + 4, true},
        {"17 first packet", false, 32, 0, 255, arm, 0, 1470 + 4, false},
        // No row covers divisors 3 to 127 without DMA on FPGA 31 and below: the collection is
        // still written out before it outgrows its block of 16 times the piece size.
        {"limit", false, 31, 0, 3, arm, 16, 16 * M + 1, true},
        {"limit below", false, 31, 0, 63, arm, 16, 16 * M, false},
    };
    for (const flush_case& c : cases) EXPECT_EQ(flush_of(c), c.flush) << "row " << c.row;
}

TEST_F(arm_download, a_packet_not_continuing_the_run_is_flushed_first)
{
    config[0].dbg_load_mem.collect_flag = TRUE;
    config[0].dbg_load_mem.data_total_num = 0x40;
    config[0].dbg_load_mem.addr_base = 0x1000;
    config[0].dbg_xm_max_size = M;
    config[0].tck_freq = 0;
    config[0].fpga_ver = 40;
    gdb_cmd& g = request("X");
    g.addr_base = 0x1040;
    g.data_len = 4;
    EXPECT_FALSE(zor_ep_dbg_arm_download_flush(&g));
    g.addr_base = 0x2000;
    EXPECT_TRUE(zor_ep_dbg_arm_download_flush(&g));
}

// Through the collection: the second of two separate packets writes the first out (through
// the slot's "X" handler) before it is collected.
TEST_F(arm_download, separate_packets_write_the_run_out)
{
    zor_ep_dbg_arm_install();
    config[0].cpu_type = 0xC09;
    config[0].fpga_ver = 40;
    config[0].dbg_xm_max_size = 0x1000;
    config[0].ejtag_ver = 0x20000000;  // the limit is 16 pieces at divisor 0
    EXPECT_EQ(zor_ep_dbg_fast_download_arm(&request("X1000,4:abcd")), 1);
    EXPECT_EQ(zor_ep_dbg_fast_download_arm(&request("X1004,4:efgh")), 1);
    EXPECT_TRUE(arm_fake::calls.empty());
    EXPECT_EQ(config[0].dbg_load_mem.packet_num, 2);
    EXPECT_EQ(config[0].dbg_load_mem.data_total_num, 8);
    EXPECT_EQ(zor_ep_dbg_fast_download_arm(&request("X3000,4:ijkl")), 1);
    EXPECT_EQ(call_names(), std::vector<std::string>{"a9_up_x"});
    EXPECT_EQ(config[0].dbg_load_mem.addr_base, 0x3000u);
    EXPECT_EQ(config[0].dbg_load_mem.packet_num, 1);
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_ARM, nullptr);
}

TEST_F(arm_download, refused_packets)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_fast_download_arm(&request("X1000:abcd")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Please Check the Command Format!\n");
    EXPECT_EQ(reply_text(), "E01");
    ZOR_ADDR_LINK* n = zor_ep_addrlink_create(&config[0].mc_header);
    n->addr_base = 0x1000;
    n->addr_top = 0x1fff;
    n->attrib = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_dbg_fast_download_arm(&request("X1800,4:abcd")), 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply_text(), "E01");
    EXPECT_EQ(config[0].dbg_load_mem.data_buf, nullptr);
}

TEST_F(arm_download, fast_load_writes_through_the_x_handler)
{
    config[0].cpu_type = 0xC24;
    EXPECT_EQ(zor_ep_dbg_arm_fast_load(&request("X1000,4:abcd")), 1);
    EXPECT_EQ(call_names(), std::vector<std::string>{"m3_up_x"});
}

}  // namespace
