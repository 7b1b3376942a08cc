// The chip's fixed layouts, where pointers are 32 bits wide as on the chip: the 20-byte entry
// message and its timer form, the scheduler's elements, the 16-byte pool block header with the
// buffer 16 bytes into its block, and the OS-pool element word in the 4 bytes before a buffer.

#include <cstddef>
#include <cstring>

#include "blehost_btif.h"
#include "blehost_fixpools.h"
#include "blehost_ospools.h"
#include "blehost_scheduler.h"
#include "blehost_timers.h"
#include "soc_test.h"

using namespace soctest;

namespace {

static_assert(sizeof(void*) == 4, "these layouts are the 32-bit ones");

TEST(Layout32, EntryMessage)
{
    const struct {
        size_t offset, expected;
        const char* field;
    } fields[] = {
        {offsetof(bte_entry_msg_t, cmd), 0, "cmd"},
        {offsetof(bte_entry_msg_t, reserved), 2, "reserved"},
        {offsetof(bte_entry_msg_t, flags), 4, "flags"},
        {offsetof(bte_entry_msg_t, data_offset), 6, "data offset"},
        {offsetof(bte_entry_msg_t, data_len), 8, "data length"},
        {offsetof(bte_entry_msg_t, param), 10, "parameter"},
        {offsetof(bte_entry_msg_t, p_data), 12, "data buffer"},
        {offsetof(bte_entry_msg_t, extra), 16, "extra"},
        {sizeof(bte_entry_msg_t), 20, "size"},
        {offsetof(bte_msg_elem_t, msg), 4, "message element: message after the link"},
        {sizeof(bte_msg_elem_t), 24, "message element"},
        {offsetof(bte_entry_elem_t, p_entry), 4, "entry element: entry after the link"},
        {sizeof(bte_entry_elem_t), 8, "entry element"},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.field;
}

TEST(Layout32, TimerExpiryMessageBytes)
{
    bte_entry_msg_t m;
    std::memset(&m, 0xEE, sizeof m);
    bte_timer_msg_fill(&m, BTE_TIMER_ID(0x13, 0x81, 0xBEEF));
    uint8_t raw[20];
    std::memcpy(raw, &m, sizeof raw);
    const uint8_t head[8] = {0x00, 0x06, 0x00, 0x00, 0x13, 0x81, 0xEF, 0xBE};
    EXPECT_EQ(0, std::memcmp(raw, head, 8));
    for (int i = 8; i < 20; i++) EXPECT_EQ(raw[i], 0) << i;
}

class Layout32Pools : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        bte_pool_deinit();
    }
    void TearDown() override
    {
        bte_pool_deinit();
        SocTest::TearDown();
    }
};

void release_nothing(uintptr_t) {}

TEST_F(Layout32Pools, BlockHeaderOfTheStackPools)
{
    EXPECT_EQ(BTE_POOL_HDR_SIZE, 16u);
    EXPECT_EQ(offsetof(bte_pool_hdr_t, p_next), 0u);
    EXPECT_EQ(offsetof(bte_pool_hdr_t, callback), 4u);
    EXPECT_EQ(offsetof(bte_pool_hdr_t, arg), 8u);
    EXPECT_EQ(offsetof(bte_pool_hdr_t, info), 12u);

    uint8_t pool;
    ASSERT_TRUE(bte_pool_create_intern(&pool, 2, 40, 2, "t.c", 1));
    ASSERT_TRUE(bte_pool_create_intern(&pool, 2, 40, 2, "t.c", 2));  // id 1
    ASSERT_TRUE(bte_pool_heap_init(0, 1024, 0));
    auto* buf = static_cast<uint8_t*>(bte_buffer_get_intern(pool, 40, "t.c", 3));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf - 16, p_pool_start_boundary);  // 16 bytes into a 32-aligned block
    uint32_t words[4];
    std::memcpy(words, buf - 16, 16);
    EXPECT_EQ(words[0], 0u);  // next: none in an allocated block
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    // size 64 in bits 0-23, pool 1 in bits 24-28, allocated in bit 29
    EXPECT_EQ(words[3], 64u | 1u << 24 | 1u << 29);
    ASSERT_TRUE(bte_buffer_callback_set_intern(buf, release_nothing, 0x12345678, "t.c", 4));
    std::memcpy(words, buf - 16, 16);
    EXPECT_EQ(words[1], uint32_t(reinterpret_cast<uintptr_t>(&release_nothing)));
    EXPECT_EQ(words[2], 0x12345678u);
    EXPECT_EQ(words[3], 64u | 1u << 24 | 3u << 29);  // and the callback bit
    ASSERT_TRUE(bte_buffer_put_intern(buf, "t.c", 5));
}

TEST_F(Layout32Pools, ElementWordBeforeAnOsPoolBuffer)
{
    EXPECT_EQ(sizeof(os_pool_elem_t), 16u);
    EXPECT_EQ(offsetof(os_pool_elem_t, p_slot), 4u);
    EXPECT_EQ(offsetof(os_pool_elem_t, in_use), 8u);
    EXPECT_EQ(offsetof(os_pool_elem_t, p_buf), 12u);
    EXPECT_EQ(sizeof(os_pool_slot_t), 32u);
    const struct {
        uint16_t size;
        uint32_t stride;
    } strides[] = {{1, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}, {100, 104}};
    for (const auto& s : strides) EXPECT_EQ(OS_POOL_STRIDE(s.size), s.stride) << s.size;

    std::memset(os_pool_table, 0, sizeof os_pool_table);
    uint8_t h;
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 5, 2, "t.c", 1));
    auto* a = static_cast<uint8_t*>(os_buffer_get_intern(h, 5, "t.c", 2));
    auto* b = static_cast<uint8_t*>(os_buffer_get_intern(h, 5, "t.c", 3));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b - a, 12);
    auto* slot = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[h].slots, 0));
    uint32_t word;
    std::memcpy(&word, a - 4, 4);
    EXPECT_EQ(word, uint32_t(reinterpret_cast<uintptr_t>(&slot->p_elems[0])));
    std::memcpy(&word, b - 4, 4);
    EXPECT_EQ(word, uint32_t(reinterpret_cast<uintptr_t>(&slot->p_elems[1])));
    EXPECT_TRUE(os_buffer_put_intern(a, "t.c", 4));
    EXPECT_TRUE(os_buffer_put_intern(b, "t.c", 5));
    EXPECT_TRUE(os_pool_delete_intern(h, "t.c", 6));
}

// The interface's messages: the fixed headers of the data-carrying ones end where the data
// offsets the requests check begin (22, 18, 16), the pointer slots are 4 bytes.
TEST(Layout32, InterfaceMessages)
{
    EXPECT_EQ(sizeof(btif_down_msg_t), 64u);
    EXPECT_EQ(sizeof(btif_up_msg_t), 48u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.update.data_offset) + 2, 22u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.read_cfm.data_offset) + 2, 18u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.write.data_offset) + 2, 16u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.conn.param), 16u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.store.p_data), 16u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.store.status), 20u);
    EXPECT_EQ(offsetof(btif_down_msg_t, p.reg.callback), 4u);
    EXPECT_EQ(offsetof(btif_up_msg_t, p.write_ind.data_offset), 18u);
    EXPECT_EQ(offsetof(btif_up_msg_t, p.read_rsp.data_offset) + 2, 20u);
    EXPECT_EQ(offsetof(btif_up_msg_t, p.prep_write_rsp.data_offset) + 2, 14u);
    EXPECT_EQ(offsetof(btif_up_msg_t, p.conn_cmpl.bd), 13u);
    EXPECT_EQ(offsetof(btif_up_msg_t, p.authen.key), 13u);
    EXPECT_EQ(sizeof(btif_deferred_t), 8u);
}

}  // namespace
