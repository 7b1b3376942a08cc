// System pools: made from the configuration block in a fixed order, the ones not configured
// left out, the heap sized from them, and the configurations that cannot be served refused.

#include <string>
#include <vector>

#include "blehost_fixpools.h"
#include "blehost_syspools.h"
#include "soc_test.h"

using namespace soctest;

namespace {

constexpr uint32_t H = BTE_POOL_HDR_SIZE;
constexpr uint32_t blk(uint32_t size)
{
    return (size + H + 31) & ~31u;
}

struct Expected {
    uint8_t* handle;
    uint16_t size;
    uint16_t count;
};

class SysPools : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        bte_sys_deinit();
    }
    void TearDown() override
    {
        bte_sys_deinit();
        SocTest::TearDown();
    }
    std::vector<uint8_t*> all{&bt_sys_pool,     &btif_pool,      &bt_tx_sig_pool, &bt_report_pool,
                              &le_tx_frag_pool, &le_tx_sdu_pool, &le_rx_sdu_pool, &le_rx_frag_pool};
};

TEST_F(SysPools, DefaultsMakeEveryPoolInOrder)
{
    ASSERT_TRUE(bte_sys_init());
    const Expected expected[] = {
        {&bt_sys_pool, 264, 16},   {&btif_pool, 64, 16},      {&bt_tx_sig_pool, 23 + 34, 4},
        {&bt_report_pool, 64, 8},  {&le_tx_frag_pool, 57, 8}, {&le_tx_sdu_pool, 281, 8},
        {&le_rx_sdu_pool, 281, 8}, {&le_rx_frag_pool, 57, 8},
    };
    uint32_t need = 0;
    for (size_t i = 0; i < std::size(expected); i++) {
        const auto& e = expected[i];
        ASSERT_EQ(*e.handle, i) << i;
        EXPECT_EQ(bte_pool_table[i].flags, 0x0201) << i;
        EXPECT_EQ(bte_pool_table[i].buf_size, e.size) << i;
        EXPECT_EQ(bte_pool_table[i].buf_max, e.count) << i;
        need += e.count * blk(e.size);
    }
    EXPECT_EQ(pool_heap_size, need + BTE_POOL_HEAP_MARGIN);
    EXPECT_NE(p_pool_heap, nullptr);

    // every pool can be drawn to its maximum at once: the heap holds them all
    std::vector<void*> bufs;
    for (const auto& e : expected)
        for (int n = 0; n < e.count; n++) {
            void* b = bte_buffer_get_intern(*e.handle, e.size, "t.c", 1);
            ASSERT_NE(b, nullptr) << int(*e.handle) << " #" << n;
            bufs.push_back(b);
        }
    for (void* b : bufs) ASSERT_TRUE(bte_buffer_put_intern(b, "t.c", 2));
}

TEST_F(SysPools, PoolsNotConfiguredAreLeftOut)
{
    otp.btif_buf_num = 0;     // no count
    otp.le_tx_frag_size = 0;  // no size
    otp.le_rx_frag_num = 0;
    otp.le_tx_sdu_ext_size = 64;  // an extension of a pool that exists
    otp.le_tx_sdu_ext_num = 3;
    ASSERT_TRUE(bte_sys_init());
    EXPECT_EQ(bt_sys_pool, 0);
    EXPECT_EQ(btif_pool, BTE_POOL_NONE);
    EXPECT_EQ(bt_tx_sig_pool, 1);
    EXPECT_EQ(bt_report_pool, 2);
    EXPECT_EQ(le_tx_frag_pool, BTE_POOL_NONE);
    EXPECT_EQ(le_tx_sdu_pool, 3);
    EXPECT_EQ(le_rx_sdu_pool, 4);
    EXPECT_EQ(le_rx_frag_pool, BTE_POOL_NONE);
    EXPECT_EQ(bte_pool_table[3].buf_size, 281);  // the larger of 281 and 94
    EXPECT_EQ(bte_pool_table[3].buf_max, 11);
    EXPECT_EQ(bte_pool_table[5].flags, 0);
}

TEST_F(SysPools, ReportPoolWithACountButNoSizeFailsTheStart)
{
    otp.report_buf_size = 0;
    EXPECT_FALSE(bte_sys_init());
    ASSERT_EQ(trace_sim_count(), 1u);
    const std::string text = trace_sim_text(0);
    EXPECT_EQ(text.rfind("!!!bte_pool_create_intern: ", 0), 0u) << text;
    EXPECT_NE(text.find("> invalid buf size 0, buf count 8"), std::string::npos) << text;
    EXPECT_EQ(p_pool_heap, nullptr);
    otp.report_buf_num = 0;  // without a count it is simply not made
    bte_sys_deinit();
    EXPECT_TRUE(bte_sys_init());
    EXPECT_EQ(bt_report_pool, BTE_POOL_NONE);
}

TEST_F(SysPools, SizesThatDoNotFitSixteenBitsWithTheirHeadersAreRefused)
{
    const struct {
        uint16_t* size;
        uint16_t value;
        uint16_t extra;
        bool ok;
    } cases[] = {
        {&otp.tx_sig_buf_size, 65535 - 34, 34, true},
        {&otp.tx_sig_buf_size, 65535 - 33, 34, false},
        {&otp.le_rx_sdu_size, 65535, 30, false},
        {&otp.le_tx_sdu_ext_size, 65535 - 29, 30, false},
    };
    for (const auto& c : cases) {
        bte_sys_deinit();
        otp_load_defaults();
        otp.le_tx_sdu_ext_num = 1;
        otp.le_tx_sdu_ext_size = 8;
        otp.pool_heap_size = 4096;  // the test is about the sizes, not the heap
        *c.size = c.value;
        trace_sim_clear();
        EXPECT_EQ(bte_sys_init(), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_TRUE(
                has_trace(fmt("!!!bte_sys_init: buf size %u + %u too large", c.value, c.extra)))
                << c.value;
        }
    }
}

TEST_F(SysPools, HeapTakesTheConfiguredSizeOrDeduction)
{
    otp.pool_heap_size = 20000;
    ASSERT_TRUE(bte_sys_init());
    EXPECT_EQ(pool_heap_size, 20000u);
    bte_sys_deinit();
    otp.pool_heap_size = 0;
    otp.pool_heap_deduction = 1000;
    ASSERT_TRUE(bte_sys_init());
    uint32_t need = 0;
    for (int i = 0; i < BTE_POOL_NUM; i++)
        if (bte_pool_table[i].flags)
            need += bte_pool_table[i].buf_max * blk(bte_pool_table[i].buf_size);
    EXPECT_EQ(pool_heap_size, need - 1000 + BTE_POOL_HEAP_MARGIN);
}

TEST_F(SysPools, FailedHeapAllocationFailsTheStart)
{
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(bte_sys_init());
    EXPECT_EQ(p_pool_heap, nullptr);
}

TEST_F(SysPools, DeinitForgetsTheHandlesAndTheHeap)
{
    const uint32_t blocks = os_sim_mem_blocks();
    ASSERT_TRUE(bte_sys_init());
    EXPECT_EQ(os_sim_mem_blocks(), blocks + 1);
    bte_sys_deinit();
    for (uint8_t* h : all) EXPECT_EQ(*h, BTE_POOL_NONE);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    EXPECT_EQ(pool_heap_size, 0u);
    ASSERT_TRUE(bte_sys_init());  // and starts again from scratch
    EXPECT_EQ(bt_sys_pool, 0);
}

}  // namespace
