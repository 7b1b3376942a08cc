// OS buffer pools: slots kept in ascending buffer size, a get from the smallest slot that fits
// and has a buffer free, the element word in front of each buffer, and the refusals.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "blehost_ospools.h"
#include "soc_test.h"

using namespace soctest;

namespace {

using Lines = std::vector<std::string>;

// The fixture zeroes the pool table and notes the block count before each test. Afterwards it
// deletes whatever pools are left and compares the count, so every test also checks for leaks.
class OsPools : public SocTest {
   protected:
    void SetUp() override
    {
        SocTest::SetUp();
        std::memset(os_pool_table, 0, sizeof os_pool_table);
        blocks = os_sim_mem_blocks();
    }
    void TearDown() override
    {
        // Entries that were not created are skipped because deleting one is refused with a trace.
        // A busy pool also refuses, so a test that keeps a buffer shows up in the block count
        // below.
        for (uint8_t h = 0; h < OS_POOL_NUM; h++)
            if (os_pool_table[h].flags & OS_POOL_FLAG_CREATED) os_pool_delete_intern(h, "t", 0);
        EXPECT_EQ(os_sim_mem_blocks(), blocks) << "every slot's memory is given back";
        SocTest::TearDown();
    }
    uint32_t blocks = 0;

    // File name and line are fixed so that expected traces can spell them out: "g.c<1>" for a get,
    // "p.c<2>" for a put.
    void* get(uint8_t h, uint16_t size) { return os_buffer_get_intern(h, size, "g.c", 1); }
    bool put(void* p) { return os_buffer_put_intern(p, "p.c", 2); }

    // Walks the slot queue by index until os_queue_peek gives null past the last slot. The sizes
    // come out in list order, which is the order a get searches.
    static std::vector<uint16_t> slot_sizes(uint8_t h)
    {
        std::vector<uint16_t> out;
        for (uint16_t i = 0;
             auto* s = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[h].slots, i)); i++)
            out.push_back(s->buf_size);
        return out;
    }
};

TEST_F(OsPools, ExtendKeepsTheSlotsInAscendingSize)
{
    // A start value that is no valid handle shows that the create really wrote 0.
    uint8_t h = 0xFF;
    ASSERT_TRUE(os_pool_create_intern(&h, 3, 64, 2, "c.c", 1));
    EXPECT_EQ(h, 0);
    // The create's second argument, 3, lands in bits 8 and up, and bit 0 marks the entry as
    // created.
    EXPECT_EQ(os_pool_table[0].flags, 0x0301u);
    // The sizes come unsorted, so slots must go in at the front, middle and end: {64}, then {64,
    // 256}, {16, 64, 256}, {16, 64, 128, 256}, and last the two duplicates.
    for (uint16_t size : {256, 16, 128, 64, 16})
        ASSERT_TRUE(os_pool_extend_intern(h, size, 1, "c.c", 2)) << size;
    // an equal size goes in front of the slot already there
    EXPECT_EQ(slot_sizes(h), (std::vector<uint16_t>{16, 16, 64, 64, 128, 256}));
    const auto* first = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[0].slots, 0));
    const auto* second = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[0].slots, 1));
    EXPECT_EQ(first->buf_count, 1);
    EXPECT_EQ(second->buf_count, 1);
    // One slot from the create and five from the extends.
    EXPECT_EQ(os_pool_table[0].slots.count, 6);
}

TEST_F(OsPools, GetTakesTheSmallestSlotThatFitsAndHasABuffer)
{
    uint8_t h;
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 32, 1, "c.c", 1));
    ASSERT_TRUE(os_pool_extend_intern(h, 128, 2, "c.c", 2));
    ASSERT_TRUE(os_pool_extend_intern(h, 64, 1, "c.c", 3));
    // Finds the slot behind a buffer: the word just before the user area holds a pointer to the
    // element, and the element points to its slot.
    auto size_of = [](void* buf) {
        os_pool_elem_t* e;
        std::memcpy(&e, static_cast<uint8_t*>(buf) - sizeof(void*), sizeof e);
        return e->p_slot->buf_size;
    };
    // The pool starts with one buffer of 32, one of 64 and two of 128. Five gets use up all four,
    // and the last finds nothing even though a single byte would fit any slot.
    const struct {
        uint16_t ask;
        uint16_t slot;  // 0: none left
    } steps[] = {
        {20, 32},  {20, 64},  // the 32 slot is used up: the next size up
        {33, 128}, {1, 128}, {1, 0},
    };
    std::vector<void*> got;
    for (const auto& s : steps) {
        void* b = get(h, s.ask);
        if (s.slot == 0) {
            EXPECT_EQ(b, nullptr) << s.ask;
            continue;
        }
        ASSERT_NE(b, nullptr) << s.ask;
        EXPECT_EQ(size_of(b), s.slot) << s.ask;
        // Fills the slot's size, not the size asked for: the ask for 1 byte writes 128.
        // Overrunning into the next buffer's element word would make a put below fail.
        std::memset(b, 0x5A, size_of(b));  // the whole user area is the caller's
        got.push_back(b);
    }
    EXPECT_EQ(get(h, 129), nullptr);
    // Too large a size and a pool with nothing free give the same message. The 129 comes from the
    // get just above, the 1 from the last step of the loop.
    EXPECT_TRUE(has_trace("!!!os_buffer_get_intern: g.c<1> no buf in size 129"));
    EXPECT_TRUE(has_trace("!!!os_buffer_get_intern: g.c<1> no buf in size 1"));
    for (void* b : got) EXPECT_TRUE(put(b));
    void* again = get(h, 20);
    EXPECT_EQ(size_of(again), 32);  // back in its slot
    EXPECT_TRUE(put(again));
}

TEST_F(OsPools, ElementWordStandsBeforeEachBuffer)
{
    uint8_t h;
    // Size 5 is no multiple of the pointer size, so the alignment and stride checks below depend
    // on the rounding.
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 5, 3, "c.c", 1));
    auto* slot = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[h].slots, 0));
    std::vector<uint8_t*> bufs;
    for (int i = 0; i < 3; i++) bufs.push_back(static_cast<uint8_t*>(get(h, 5)));
    for (size_t i = 0; i < 3; i++) {
        os_pool_elem_t* e;
        std::memcpy(&e, bufs[i] - sizeof(void*), sizeof e);
        // Gets hand out a fresh slot's elements in array order, so the i-th buffer belongs to
        // p_elems[i].
        EXPECT_EQ(e, &slot->p_elems[i]);
        EXPECT_EQ(e->in_use, 1);
        // p_buf points at the element word, not at the user area, which starts one pointer further
        // on.
        EXPECT_EQ(static_cast<uint8_t*>(e->p_buf) + sizeof(void*), bufs[i]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bufs[i]) % sizeof(void*), 0u);
    }
    EXPECT_EQ(bufs[1] - bufs[0], long(OS_POOL_STRIDE(5)));
    EXPECT_EQ(slot->free_queue.count, 0);
    for (auto* b : bufs) ASSERT_TRUE(put(b));
    EXPECT_EQ(slot->free_queue.count, 3);
}

TEST_F(OsPools, RefusedPuts)
{
    uint8_t h;
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 16, 2, "c.c", 1));
    uint8_t* a = static_cast<uint8_t*>(get(h, 16));
    uint8_t* b = static_cast<uint8_t*>(get(h, 16));
    // Aligned, so that foreign + 8 passes the 4-byte alignment check and has to be refused for
    // another reason. The 8 bytes in front keep a read of the preceding word inside the array.
    alignas(8) static uint8_t foreign[32];
    const struct {
        void* buf;
        const char* what;
    } cases[] = {
        {nullptr, "invalid buf"},
        {a + 2, "invalid buf"},  // not 4-aligned
        {a + 8, "invalid buf"},  // inside a buffer
        {foreign + 8, "invalid buf"},
    };
    for (const auto& c : cases) {
        trace_sim_clear();
        EXPECT_FALSE(put(c.buf));
        EXPECT_EQ(
            trace_lines(),
            (Lines{fmt("!!!os_buffer_put_intern: p.c<2> %s %s", c.what, ptr(c.buf).c_str())}));
    }
    // a buffer whose element word was written over is not trusted
    void* saved;
    std::memcpy(&saved, b - sizeof(void*), sizeof saved);
    // Zeroes b's element word and puts it back afterwards. The put in between must change nothing,
    // or the later put of the intact b would not succeed.
    std::memset(b - sizeof(void*), 0, sizeof(void*));
    EXPECT_FALSE(put(b));
    std::memcpy(b - sizeof(void*), &saved, sizeof saved);
    EXPECT_TRUE(put(b));

    ASSERT_TRUE(put(a));
    trace_sim_clear();
    EXPECT_FALSE(put(a));
    // The text has to match the trace letter for letter, including the spelling "dobule".
    EXPECT_EQ(trace_lines(),
              (Lines{fmt("!!!os_buffer_put_intern: p.c<2> dobule free buf %s", ptr(a).c_str())}));
    auto* slot = static_cast<os_pool_slot_t*>(os_queue_peek(&os_pool_table[h].slots, 0));
    // Both buffers are free once. Had the second put of a queued it again, the count would be 3.
    EXPECT_EQ(slot->free_queue.count, 2);
}

TEST_F(OsPools, RefusedGetsCreatesAndExtends)
{
    uint8_t h;
    // No pool exists while these cases run, so handles 1 to 3 are in range but not created and 4
    // is out of range. Size 0 on handle 0 reports the size, which shows that it is checked before
    // the pool's state.
    const struct {
        int op;  // 0 create, 1 extend, 2 get, 3 delete
        uint8_t handle;
        uint16_t size, count;
        std::string text;
    } cases[] = {
        {0, 0, 0, 1, "!!!os_pool_create_intern: t.c<4> invalid buf size 0, buf count 1"},
        {0, 0, 8, 0, "!!!os_pool_create_intern: t.c<4> invalid buf size 8, buf count 0"},
        {1, 0, 0, 1, "!!!os_pool_extend_intern: t.c<4> invalid buf size 0, buf count 1"},
        {1, 4, 8, 1, "!!!os_pool_extend_intern: t.c<4> invalid pool handle 4"},
        {1, 2, 8, 1, "!!!os_pool_extend_intern: t.c<4> invalid pool flags 0x00000000"},
        {2, 0, 0, 0, "!!!os_buffer_get_intern: t.c<4> invalid buf size 0"},
        {2, 4, 8, 0, "!!!os_buffer_get_intern: t.c<4> invalid handle 4"},
        {2, 1, 8, 0, "!!!os_buffer_get_intern: t.c<4> pool 1 not created"},
        {3, 4, 0, 0, "!!!os_pool_delete_intern: t.c<4> invalid handle 4"},
        {3, 3, 0, 0, "!!!os_pool_delete_intern: t.c<4> pool 3 not created"},
    };
    for (const auto& c : cases) {
        trace_sim_clear();
        // Starts as true so that a case whose op matches no branch fails.
        bool ok = true;
        switch (c.op) {
            case 0:
                ok = os_pool_create_intern(&h, 0, c.size, c.count, "t.c", 4);
                break;
            case 1:
                ok = os_pool_extend_intern(c.handle, c.size, c.count, "t.c", 4);
                break;
            case 2:
                ok = os_buffer_get_intern(c.handle, c.size, "t.c", 4) != nullptr;
                break;
            case 3:
                ok = os_pool_delete_intern(c.handle, "t.c", 4);
                break;
        }
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(trace_lines(), (Lines{c.text}));
    }
    // The first create gets handle 0, so the refused creates above took no entry. Once every entry
    // is used, one more create overflows.
    for (uint8_t i = 0; i < OS_POOL_NUM; i++) {
        ASSERT_TRUE(os_pool_create_intern(&h, 0, 8, 1, "t.c", 5));
        EXPECT_EQ(h, i);
    }
    trace_sim_clear();
    EXPECT_FALSE(os_pool_create_intern(&h, 0, 8, 1, "t.c", 6));
    EXPECT_EQ(trace_lines(), (Lines{"!!!os_pool_create_intern: t.c<6> pool table overflow"}));
}

TEST_F(OsPools, FailedSlotAllocationsLeaveNothingBehind)
{
    uint8_t h;
    for (uint32_t nth = 1; nth <= 3; nth++) {  // the slot, its elements, its buffers
        // Makes the nth allocation from here fail. With nth 3, the slot and its elements already
        // exist and must be given back.
        os_sim_mem_fail_nth(nth);
        trace_sim_clear();
        EXPECT_FALSE(os_pool_create_intern(&h, 0, 8, 4, "t.c", 7)) << nth;
        EXPECT_EQ(trace_lines(), (Lines{"!!!os_pool_create_intern: t.c<7> os_slot_create failed"}));
        EXPECT_EQ(os_pool_table[0].flags, 0u);  // the entry is free again
        EXPECT_EQ(os_sim_mem_blocks(), blocks);
    }
    os_sim_mem_fail_nth(0);
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 8, 4, "t.c", 8));
    // The extend gets its slot but not the elements. The pool must keep its first slot as it was,
    // and the block count in TearDown shows whether the half-made slot was freed.
    os_sim_mem_fail_nth(2);
    trace_sim_clear();
    EXPECT_FALSE(os_pool_extend_intern(h, 32, 2, "t.c", 9));
    EXPECT_EQ(trace_lines(),
              (Lines{"!!!os_pool_extend_intern: t.c<9> os_pool_slot_create failed"}));
    EXPECT_EQ(slot_sizes(h), (std::vector<uint16_t>{8}));
}

TEST_F(OsPools, DeleteRefusesABusyPoolAndFreesAnIdleOne)
{
    uint8_t h;
    ASSERT_TRUE(os_pool_create_intern(&h, 0, 8, 2, "t.c", 1));
    ASSERT_TRUE(os_pool_extend_intern(h, 64, 2, "t.c", 2));
    // 40 does not fit the 8 slot, so only the second slot is in use. The delete must look beyond
    // the first slot to see that the pool is busy.
    void* b = get(h, 40);  // from the second slot
    trace_sim_clear();
    EXPECT_FALSE(os_pool_delete_intern(h, "t.c", 3));
    EXPECT_EQ(trace_lines(), (Lines{"!!!os_pool_delete_intern: t.c<3> pool 0 is busy"}));
    ASSERT_TRUE(put(b));
    EXPECT_TRUE(os_pool_delete_intern(h, "t.c", 4));
    EXPECT_EQ(os_pool_table[h].flags, 0u);
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    // The handle is in range but its entry is no longer created, so the get is refused.
    EXPECT_EQ(get(h, 8), nullptr);
    // the entry serves a new pool
    uint8_t again;
    ASSERT_TRUE(os_pool_create_intern(&again, 1, 8, 1, "t.c", 5));
    EXPECT_EQ(again, h);
}

TEST_F(OsPools, DumpShowsEachPoolAndItsSlots)
{
    uint8_t a, b;
    ASSERT_TRUE(os_pool_create_intern(&a, 2, 16, 3, "t.c", 1));
    ASSERT_TRUE(os_pool_extend_intern(a, 48, 1, "t.c", 2));
    ASSERT_TRUE(os_pool_create_intern(&b, 0, 8, 1, "t.c", 3));
    // Takes one of the three 16-byte buffers, which is why the first slot shows 2 free.
    void* x = get(a, 10);
    auto slot = [&](uint8_t h, uint16_t i) {
        return ptr(os_queue_peek(&os_pool_table[h].slots, i));
    };
    trace_sim_clear();
    os_pool_dump(a);
    EXPECT_EQ(
        trace_lines(),
        (Lines{"!!!pool id 0, flags 0x201, slot num 2",
               "!!!slot(" + slot(a, 0) + "), pool id 0, buf size 16, total num 3, free num 2",
               "!!!slot(" + slot(a, 1) + "), pool id 0, buf size 48, total num 1, free num 1"}));
    trace_sim_clear();
    // 0xFF dumps all pools: three lines for pool 0 and two for pool 1, so index 3 is the head line
    // of pool 1.
    os_pool_dump(0xFF);
    EXPECT_EQ(trace_sim_count(), 5u);
    EXPECT_EQ(trace_sim_text(3), std::string("!!!pool id 1, flags 0x1, slot num 1"));
    // Needed before TearDown, which cannot delete a pool that has a buffer out.
    ASSERT_TRUE(put(x));
}

}  // namespace
