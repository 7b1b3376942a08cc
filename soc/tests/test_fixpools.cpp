// Stack buffer pools: first fit from one heap of 32-byte blocks, the split at 64 bytes, merging
// of freed neighbours, per-pool limits, release callbacks, transport buffers and the texts of
// every refusal. Sizes are given as whole blocks, so that the cases hold for the chip's 16-byte
// header and for the wider header of a 64-bit host alike.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "blehost_fixpools.h"
#include "fake_hci_if.h"
#include "soc_test.h"

using namespace soctest;

namespace {

using Lines = std::vector<std::string>;
using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;  // offset in the heap, size

// The header in front of each buffer belongs to its block, so every block size and offset below
// counts it in.
constexpr uint32_t H = BTE_POOL_HDR_SIZE;
constexpr uint32_t kPoolError = 0x3F100200u;

// The size to ask for to get a block of exactly `block` bytes.
constexpr uint16_t fits(uint32_t block)
{
    // The result is 16 bits wide, so `block` must lie between H and 65535 + H or the size wraps.
    return uint16_t(block - H);
}
// The block a buffer of `size` bytes is served in.
constexpr uint32_t blk(uint32_t size)
{
    // Adding 31 and clearing the low five bits rounds up to whole 32-byte blocks. With a 16-byte
    // header, 100 bytes need 116 and are served in 128.
    return (size + H + 31) & ~31u;
}

// Fixture over the allocator's global state. A test calls make() first, then moves buffers with
// get() and put() and compares free_list() with the layout it expects, given as offset and size
// pairs.
class Pools : public SocTest {
   protected:
    // 0xFF is no valid handle, so a get before make() is refused instead of reaching pool 0.
    uint8_t pool = 0xFF;

    void SetUp() override
    {
        SocTest::SetUp();
        // The pool table and the heap are globals, so pools left from elsewhere would shift the
        // handles and sizes that the tests expect.
        bte_pool_deinit();
        fake_hci_confirmed.clear();
        fake_hci_confirm_result = true;
    }
    void TearDown() override
    {
        bte_pool_deinit();
        SocTest::TearDown();
    }

    // One pool of `count` buffers and a heap of `heap` bytes.
    void make(uint16_t count, uint32_t heap, uint16_t size = 64)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The heap is then
        // not set up, and the test goes on.
        ASSERT_TRUE(bte_pool_create_intern(&pool, 2, size, count, "p.c", 1));
        // The size is given outright, so the heap does not depend on what `count` and `size` would
        // need. Tests can therefore make a pool's limit and its heap run out separately.
        ASSERT_TRUE(bte_pool_heap_init(0, heap, 0));
    }

    uint8_t* get(uint32_t block)
    {
        // Returns null when the request is refused. Tests that expect a refusal rely on this, so
        // nothing is asserted here.
        return static_cast<uint8_t*>(bte_buffer_get_intern(pool, fits(block), "g.c", 2));
    }
    bool put(void* p) { return bte_buffer_put_intern(p, "f.c", 3); }

    uint32_t off(const void* buf) const
    {
        // A buffer starts one header after its block, so H is taken off. The first block of the
        // heap has offset 0.
        return uint32_t(static_cast<const uint8_t*>(buf) - H - p_pool_start_boundary);
    }
    uint32_t span() const { return uint32_t(p_pool_end_boundary - p_pool_start_boundary); }

    // The free list from its head to the closing header.
    Blocks free_list() const
    {
        Blocks out;
        // pool_start is only the head of the list and no block itself, so the walk begins at its
        // successor. The size is masked out of `info` because that word holds other bits too.
        const bte_pool_hdr_t* h = pool_start.p_next;
        for (; h != nullptr && h != p_pool_end; h = h->p_next)
            out.emplace_back(uint32_t(reinterpret_cast<const uint8_t*>(h) - p_pool_start_boundary),
                             h->info & BTE_HDR_SIZE_MASK);
        // A list that breaks off in a null pointer also ends the loop, and it is told apart from a
        // proper end here.
        EXPECT_EQ(h, p_pool_end) << "the free list must end at the closing header";
        return out;
    }
};

TEST_F(Pools, HeapIsOneFreeBlockBetweenAlignedBoundaries)
{
    // 1000 is no multiple of 32, so the end has to be rounded as well as the start.
    make(4, 1000);
    const auto start = reinterpret_cast<uintptr_t>(p_pool_start_boundary);
    const auto raw = reinterpret_cast<uintptr_t>(p_pool_heap);
    EXPECT_EQ(start % 32, 0u);
    // Rounding the start up to a multiple of 32 skips 31 bytes at most.
    EXPECT_LT(start - raw, 32u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p_pool_end_boundary) % 32, 0u);
    // the closing header lies inside the allocation
    EXPECT_LE(reinterpret_cast<uintptr_t>(p_pool_end) + H, raw + 1000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(p_pool_end), p_pool_end_boundary);
    EXPECT_EQ(free_list(), (Blocks{{0, span()}}));
    // The unused size equals the whole span, so it counts the header of the free block and not
    // just the bytes a caller could use.
    EXPECT_EQ(pool_unused_size, span());
    EXPECT_EQ(pool_unused_mark, span());
    EXPECT_EQ(pool_heap_size, 1000u);
}

TEST_F(Pools, FirstFitSplitsOnlyWhen64BytesRemain)
{
    make(8, 1024);
    uint8_t* a = get(64);
    uint8_t* b = get(160);
    uint8_t* c = get(64);
    ASSERT_TRUE(a && b && c);
    // The blocks lie back to back: a at 0 to 64, b at 64 to 224, c at 224 to 288. c stays
    // allocated and keeps the hole of b apart from the rest of the heap.
    EXPECT_EQ(off(a), 0u);
    EXPECT_EQ(off(b), 64u);
    EXPECT_EQ(off(c), 224u);
    ASSERT_TRUE(put(b));
    EXPECT_EQ(free_list(), (Blocks{{64, 160}, {288, span() - 288}}));

    // 96 of the 160 would be left: split, the tail takes the block's place in the list
    const uint32_t unused = pool_unused_size;
    uint8_t* d = get(64);
    EXPECT_EQ(off(d), 64u);
    EXPECT_EQ(free_list(), (Blocks{{128, 96}, {288, span() - 288}}));
    EXPECT_EQ(pool_unused_size, unused - 64);

    // 32 of the 96 would be left: the whole block is taken and counted
    uint8_t* e = get(64);
    // The request is for 64 but the block is 96 long, since a remainder of 32 is below the 64
    // needed for a split.
    EXPECT_EQ(off(e), 128u);
    EXPECT_EQ(free_list(), (Blocks{{288, span() - 288}}));
    // 64 for d and the full 96 for e make 160. Counting only the 64 that e asked for would lose 32
    // bytes on each such get.
    EXPECT_EQ(pool_unused_size, unused - 160);
    ASSERT_TRUE(put(e));
    // All 96 bytes come back, so the header must hold the size really taken and not the size asked
    // for.
    EXPECT_EQ(free_list(), (Blocks{{128, 96}, {288, span() - 288}}));

    // exactly 64 left over is split off
    ASSERT_TRUE(put(d));
    // The 64 of d and the free 96 behind it join to 160 again, which sets up the limit case: 160 -
    // 96 leaves exactly 64.
    EXPECT_EQ(free_list(), (Blocks{{64, 160}, {288, span() - 288}}));
    EXPECT_EQ(off(get(96)), 64u);
    EXPECT_EQ(free_list(), (Blocks{{160, 64}, {288, span() - 288}}));
}

TEST_F(Pools, FirstFitPassesOverBlocksTooSmall)
{
    make(8, 1024);
    uint8_t* a = get(64);
    uint8_t* b = get(64);
    uint8_t* c = get(96);
    uint8_t* d = get(64);
    // The blocks start at 0, 64, 128 and 224. With a and c freed, b and d keep the two holes from
    // merging with anything.
    ASSERT_TRUE(a && b && c && d);
    ASSERT_TRUE(put(a));
    ASSERT_TRUE(put(c));
    EXPECT_EQ(free_list(), (Blocks{{0, 64}, {128, 96}, {288, span() - 288}}));
    EXPECT_EQ(off(get(96)), 128u);  // the 64 at the front is passed over
    // Only the hole of 64 at the front is left before the rest of the heap, so 128 has to come
    // from offset 288.
    EXPECT_EQ(off(get(128)), 288u);
    // The search starts again at the head for each get, so the hole passed over twice is still
    // found.
    EXPECT_EQ(off(get(64)), 0u);
}

TEST_F(Pools, FreedNeighboursMergeAndTheEndHeaderNever)
{
    make(8, 1024);
    uint8_t* b[4];
    for (auto& p : b) ASSERT_NE(p = get(64), nullptr);
    // The order matters: block 1 is freed between two allocated ones, 2 then has a free block
    // before it, 3 has free blocks on both sides and 0 has one after it.
    const struct {
        int index;
        Blocks after;
    } steps[] = {
        {1, {{64, 64}, {256, span() - 256}}},
        {2, {{64, 128}, {256, span() - 256}}},  // joins the block before it
        {3, {{64, span() - 64}}},               // and the rest of the heap after it
        {0, {{0, span()}}},                     // the whole heap again, ending at the end header
    };
    for (const auto& s : steps) {
        // The four blocks start at 0, 64, 128 and 192, and the untouched rest begins at 256.
        ASSERT_TRUE(put(b[s.index])) << s.index;
        EXPECT_EQ(free_list(), s.after) << "after freeing " << s.index;
    }
    EXPECT_EQ(pool_unused_size, span());
    // A size of 0 in the closing header shows that no merge has added it to a block or given it
    // bytes.
    EXPECT_EQ(p_pool_end->info & BTE_HDR_SIZE_MASK, 0u);

    // a free block that ends where the heap ends is taken whole, never with the end header
    uint8_t* all = get(span());
    // The request equals the largest block there is, header included, so nothing remains to split
    // off.
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(free_list(), Blocks{});
    EXPECT_EQ(get(64), nullptr);
    EXPECT_TRUE(has_trace("!!!bte_buffer_get_intern: g.c<2> invalid buf size " +
                          std::to_string(64)));  // nothing unused: refused before the walk
    ASSERT_TRUE(put(all));
    EXPECT_EQ(free_list(), (Blocks{{0, span()}}));
}

TEST_F(Pools, MergeWithBothNeighboursAtOnce)
{
    make(8, 1024);
    uint8_t* b[3];
    for (auto& p : b) ASSERT_NE(p = get(64), nullptr);
    // Without this block in use, freeing b[2] would join it to the rest of the heap, and the merge
    // would no longer be confined to three blocks.
    uint8_t* guard = get(64);
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(put(b[0]));
    ASSERT_TRUE(put(b[2]));
    EXPECT_EQ(free_list(), (Blocks{{0, 64}, {128, 64}, {256, span() - 256}}));
    // The middle block closes the gap: 64 + 64 + 64 gives one entry of 192, and the list gets
    // shorter by one although a block was added.
    ASSERT_TRUE(put(b[1]));
    EXPECT_EQ(free_list(), (Blocks{{0, 192}, {256, span() - 256}}));
}

TEST_F(Pools, PoolAtItsMaximumRefusesEvenWithRoom)
{
    make(2, 4096);
    uint8_t* a = get(64);
    uint8_t* b = get(64);
    // Both buffers of the pool are now out while most of the 4096 bytes are free, so only the
    // count can cause the refusal.
    ASSERT_TRUE(a && b);
    trace_sim_clear();
    EXPECT_EQ(bte_buffer_get_intern(pool, 10, "g.c", 2), nullptr);
    // The text gives the size as asked for, 10, and not the size of the block it would be served
    // in.
    EXPECT_EQ(trace_lines(), (Lines{"!!!bte_buffer_get_intern: g.c<2> no buf in size 10"}));
    EXPECT_EQ(trace_sim_type(0), kPoolError);
    // A refused get must not raise the count, or the pool would lose a place for good with each
    // refusal.
    EXPECT_EQ(bte_pool_table[pool].buf_used, 2);
    ASSERT_TRUE(put(a));
    EXPECT_EQ(bte_pool_table[pool].buf_used, 1);
    EXPECT_NE(get(64), nullptr);
}

TEST_F(Pools, SizesThatWouldWrapIn16BitsAreRefused)
{
    make(4, 4096);
    for (uint32_t size : {65504u, 65520u, 65521u, 65535u}) {
        // Worked out in 32 bits: with a 16-byte header, 65504 + 16 + 31 rounds down to 65536. Kept
        // in 16 bits that would be 0, and the request would seem to fit.
        const uint32_t block = (size + H + 31) & ~31u;
        trace_sim_clear();
        EXPECT_EQ(bte_buffer_get_intern(pool, uint16_t(size), "g.c", 2), nullptr) << size;
        // This refusal names the rounded block size, unlike the one for a full pool, which names
        // the bytes asked for.
        EXPECT_EQ(trace_lines(),
                  (Lines{fmt("!!!bte_buffer_get_intern: g.c<2> invalid buf size %u", block)}));
    }
    // The refusals must leave the counters and the list as they were.
    EXPECT_EQ(pool_unused_size, span());
    EXPECT_EQ(bte_pool_table[pool].buf_used, 0);
    EXPECT_EQ(free_list(), (Blocks{{0, span()}}));
}

TEST_F(Pools, LargestSizeFromALargeHeapGetsAWholeBlock)
{
    make(4, 3 * 65536);
    // The largest value a 16-bit size can hold. With a 16-byte header its block is 65568 bytes,
    // more than 16 bits can express.
    uint8_t* big = static_cast<uint8_t*>(bte_buffer_get_intern(pool, 65535, "g.c", 2));
    ASSERT_NE(big, nullptr);
    uint8_t* after = get(64);
    ASSERT_NE(after, nullptr);
    // `after` comes from the space right behind, so the distance between the two buffers is the
    // size of the first block.
    EXPECT_GE(after - big, 65535 + long(H));
    // If the block were too short, this fill would run over the header of `after`, and the two
    // puts and the merged list below would show it.
    std::memset(big, 0xA5, 65535);  // the whole buffer is the caller's
    ASSERT_TRUE(put(after));
    ASSERT_TRUE(put(big));
    EXPECT_EQ(free_list(), (Blocks{{0, span()}}));
}

TEST_F(Pools, RefusedGets)
{
    make(4, 1024);
    const struct {
        uint8_t handle;
        uint16_t size;
        std::string text;
    } cases[] = {
        {16, 10, "!!!bte_buffer_get_intern: g.c<9> invalid handle 16"},
        {255, 10, "!!!bte_buffer_get_intern: g.c<9> invalid handle 255"},
        {1, 10, "!!!bte_buffer_get_intern: g.c<9> pool 1 not created"},
        {0, 0, "!!!bte_buffer_get_intern: g.c<9> invalid buf size 0"},
        // more than the heap holds at all
        {0, uint16_t(2048),
         fmt("!!!bte_buffer_get_intern: g.c<9> invalid buf size %u", (2048 + H + 31) & ~31u)},
    };
    // Handles are checked against the table and the created pools, and sizes against zero and the
    // unused bytes. Each case must leave exactly one line of trace.
    for (const auto& c : cases) {
        trace_sim_clear();
        EXPECT_EQ(bte_buffer_get_intern(c.handle, c.size, "g.c", 9), nullptr);
        EXPECT_EQ(trace_lines(), (Lines{c.text}));
    }
    // fragmented: enough bytes unused, but no block large enough
    uint8_t* b[8];
    // The pool allows four buffers, and all four are taken here, at offsets 0, 64, 128 and 192.
    int n = 0;
    while (n < 4 && (b[n] = get(64)) != nullptr) n++;
    ASSERT_TRUE(put(b[0]));
    ASSERT_TRUE(put(b[2]));
    // Takes the whole last free block, which leaves just the two holes of 64. The pool now has
    // three buffers out of four, so its limit does not refuse the next get.
    uint8_t* rest = get(free_list().back().second);
    ASSERT_NE(rest, nullptr);
    ASSERT_EQ(pool_unused_size, 128u);
    trace_sim_clear();
    // The 128 asked for equal the 128 unused, so the size check passes. Only the walk finds that
    // neither hole of 64 is large enough.
    EXPECT_EQ(bte_buffer_get_intern(pool, fits(128), "g.c", 9), nullptr);
    EXPECT_EQ(trace_lines(),
              (Lines{fmt("!!!bte_buffer_get_intern: g.c<9> no block for buf size %d", fits(128))}));
}

TEST_F(Pools, RefusedPuts)
{
    make(4, 1024);
    uint8_t* a = get(64);
    ASSERT_NE(a, nullptr);
    const struct {
        void* buf;
        const char* what;
    } cases[] = {
        {nullptr, "invalid buf"},
        {a + 1, "invalid buf"},  // not 4-aligned
        {a + 4, "invalid buf"},  // inside the heap but no buffer starts there
        {p_pool_start_boundary + 32 * 20, "invalid buf"},
    };
    // A pointer must be aligned and have the header of a buffer in front of it. The same text
    // covers both faults and null.
    for (const auto& c : cases) {
        trace_sim_clear();
        EXPECT_FALSE(put(c.buf));
        EXPECT_EQ(
            trace_lines(),
            (Lines{fmt("!!!bte_buffer_put_intern: f.c<3> %s %s", c.what, ptr(c.buf).c_str())}));
    }
    ASSERT_TRUE(put(a));
    trace_sim_clear();
    // The block of `a` starts at offset 0, so merging with the rest of the heap leaves its header
    // in place, and the second put can still tell that it is free.
    EXPECT_FALSE(put(a));
    EXPECT_EQ(trace_lines(),
              (Lines{fmt("!!!bte_buffer_put_intern: f.c<3> dobule free buf %s", ptr(a).c_str())}));
    // The second put must not count down again, as the 16-bit counter would wrap from 0 to 65535.
    EXPECT_EQ(bte_pool_table[pool].buf_used, 0);
    EXPECT_EQ(pool_unused_size, span());
    // None of the refused pointers, null and the misaligned one included, may be passed on to the
    // transport.
    EXPECT_TRUE(fake_hci_confirmed.empty());
}

TEST_F(Pools, BufferOutsideTheHeapGoesBackToTheTransport)
{
    make(4, 1024);
    // Static storage lies outside the pool heap. The offsets 8 and 16 keep the pointers 4-aligned,
    // so they are not refused for their alignment.
    alignas(4) static uint8_t transport[64];
    trace_sim_clear();
    EXPECT_TRUE(put(transport + 8));
    fake_hci_confirm_result = false;
    EXPECT_FALSE(put(transport + 16));  // the transport's answer is the answer
    EXPECT_EQ(fake_hci_confirmed, (std::vector<void*>{transport + 8, transport + 16}));
    // Even the put that the transport answered with false leaves no trace, since the pool code
    // itself has refused nothing.
    EXPECT_EQ(trace_sim_count(), 0u);
    EXPECT_EQ(pool_unused_size, span());
}

// What on_release saw when it ran. A test sets `pool` beforehand and reads the other fields after
// the put.
struct Released {
    int calls = 0;
    uintptr_t arg = 0;
    uint32_t unused_then = 0;
    uint16_t used_then = 0;
    void* again = nullptr;  // a get made from inside the callback
    uint8_t pool = 0;
};
// The callback receives only one integer, and that value is itself under test, so the record is
// reached through this pointer. It must point to a live Released before a buffer with the callback
// is put.
Released* g_released;

void on_release(uintptr_t arg)
{
    g_released->calls++;
    g_released->arg = arg;
    g_released->unused_then = pool_unused_size;
    g_released->used_then = bte_pool_table[g_released->pool].buf_used;
    // This get comes last because it changes both counters recorded above.
    g_released->again = bte_buffer_get_intern(g_released->pool, fits(64), "cb.c", 1);
}

TEST_F(Pools, ReleaseCallbackRunsOnceAfterTheBufferIsBack)
{
    make(4, 1024);
    Released r;
    r.pool = pool;
    g_released = &r;
    uint8_t* a = get(64);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(bte_buffer_callback_set_intern(a, on_release, 0x0040, "s.c", 4));
    // Read while `a` is still out, so the callback has to see 64 more than this.
    const uint32_t unused = pool_unused_size;
    ASSERT_TRUE(put(a));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.arg, 0x0040u);
    EXPECT_EQ(r.unused_then, unused + 64);  // back in the heap when the callback ran
    EXPECT_EQ(r.used_then, 0);
    // A get from inside the callback must work, so the list and the counters have to be complete
    // before the callback is called.
    EXPECT_EQ(r.again, a);  // the same block serves the next get
    // the callback went with the buffer: the block handed out again has none
    ASSERT_TRUE(put(r.again));
    // If the callback had stayed with the block, this second put would have raised the count to 2.
    EXPECT_EQ(r.calls, 1);
}

TEST_F(Pools, NullCallbackClearsTheOneSet)
{
    make(4, 1024);
    Released r;
    r.pool = pool;
    g_released = &r;
    uint8_t* a = get(64);
    ASSERT_TRUE(bte_buffer_callback_set_intern(a, on_release, 1, "s.c", 4));
    // Setting null is accepted as a request of its own and replaces the callback set before, so
    // the put below has nothing to call.
    ASSERT_TRUE(bte_buffer_callback_set_intern(a, nullptr, 0, "s.c", 5));
    ASSERT_TRUE(put(a));
    EXPECT_EQ(r.calls, 0);
}

TEST_F(Pools, CallbackOnlyOnAllocatedHeapBuffers)
{
    make(4, 1024);
    uint8_t* a = get(64);
    // Put back at once, so that the last case has a pointer whose header is genuine but marks a
    // free block.
    ASSERT_TRUE(put(a));
    alignas(4) static uint8_t transport[64];
    const struct {
        void* buf;
        const char* what;
    } cases[] = {
        {nullptr, "invalid buf"},
        {a + 2, "invalid buf"},
        {transport + 16, "invalid buf"},  // no header of ours in front of it to write
        {a, "set freed buf"},
    };
    for (const auto& c : cases) {
        // All four refusals come before anything is stored. The last has its own text, because its
        // pointer is a proper one and only its state is wrong.
        trace_sim_clear();
        EXPECT_FALSE(bte_buffer_callback_set_intern(c.buf, on_release, 1, "s.c", 6));
        EXPECT_EQ(trace_lines(), (Lines{fmt("!!!bte_buffer_callback_set_intern: s.c<6> %s %s",
                                            c.what, ptr(c.buf).c_str())}));
    }
}

TEST_F(Pools, CreateAndExtendSizeTheHeap)
{
    uint8_t p0, p1;
    ASSERT_TRUE(bte_pool_create_intern(&p0, 2, 100, 3, "c.c", 1));
    ASSERT_TRUE(bte_pool_create_intern(&p1, 7, 20, 2, "c.c", 2));
    EXPECT_EQ(p0, 0);
    EXPECT_EQ(p1, 1);
    // The second argument appears in the upper byte of the flags and 1 in the lower byte: 2 gives
    // 0x0201 and 7 gives 0x0701.
    EXPECT_EQ(bte_pool_table[0].flags, 0x0201);
    EXPECT_EQ(bte_pool_table[1].flags, 0x0701);
    ASSERT_TRUE(bte_pool_extend_intern(p1, 50, 4, "c.c", 3));
    ASSERT_TRUE(bte_pool_extend_intern(p1, 10, 1, "c.c", 4));  // smaller: the size stays
    // The size is the largest one given, from 20, 50 and 10, while the counts add up: 2 + 4 + 1 =
    // 7.
    EXPECT_EQ(bte_pool_table[1].buf_size, 50);
    EXPECT_EQ(bte_pool_table[1].buf_max, 7);
    EXPECT_EQ(bte_pool_table[1].buf_used, 0);
    // each buffer counted as the whole block it will take
    EXPECT_EQ(pool_heap_size, 3 * blk(100) + 2 * blk(20) + 4 * blk(50) + 1 * blk(10));
}

TEST_F(Pools, HeapSizeFromTheNeedsLessTheDeduction)
{
    // With a 16-byte header, 200 bytes take a block of 224, so the four buffers need 896.
    constexpr uint32_t need = 4 * blk(200);
    constexpr uint32_t margin = BTE_POOL_HEAP_MARGIN;  // aligning the start, the end header
    const struct {
        uint32_t size, deduction, expected;
    } cases[] = {
        {0, 0, need + margin},      {0, 100, need - 100 + margin},
        {0, need, need + margin},                       // not less than the needs: unchanged
        {0, 100000, need + margin}, {5000, 100, 5000},  // a size given wins
    };
    for (const auto& c : cases) {
        // Needs add up over the creates and a second heap is refused, so each case has to start
        // from nothing.
        bte_pool_deinit();
        uint8_t p;
        ASSERT_TRUE(bte_pool_create_intern(&p, 2, 200, 4, "c.c", 1));
        ASSERT_TRUE(bte_pool_heap_init(0, c.size, c.deduction));
        EXPECT_EQ(pool_heap_size, c.expected) << c.size << "/" << c.deduction;
        // The closing header must fit even when the deduction has made the heap smaller than the
        // needs.
        EXPECT_LE(reinterpret_cast<uintptr_t>(p_pool_end) + H,
                  reinterpret_cast<uintptr_t>(p_pool_heap) + c.expected);
        if (c.size == 0 && c.deduction == 0) {
            // sized from the needs, the heap serves every buffer of the pool at once
            std::vector<void*> bufs;
            // The results are not checked here: a null from a refused get makes the put below
            // return false.
            for (int i = 0; i < 4; i++) bufs.push_back(bte_buffer_get_intern(p, 200, "g.c", 1));
            for (void* b : bufs) EXPECT_TRUE(bte_buffer_put_intern(b, "f.c", 1));
        }
    }
}

TEST_F(Pools, HeapInitFailures)
{
    uint8_t p;
    ASSERT_TRUE(bte_pool_create_intern(&p, 2, 64, 4, "c.c", 1));
    os_sim_mem_fail_nth(1);
    EXPECT_FALSE(bte_pool_heap_init(0, 0, 0));
    EXPECT_EQ(p_pool_heap, nullptr);
    // With no heap the boundaries enclose nothing, so even a null pointer must not count as
    // inside.
    EXPECT_FALSE(bte_pool_boundary_check(nullptr));
    EXPECT_FALSE(bte_pool_heap_init(0, 40, 0));  // no room for one block
    // The two failures must leave the needs of the pool in place, as this call gives no size and
    // depends on them.
    ASSERT_TRUE(bte_pool_heap_init(0, 0, 0));
    void* heap = p_pool_heap;
    uint8_t* b = static_cast<uint8_t*>(bte_buffer_get_intern(p, 10, "g.c", 1));
    EXPECT_FALSE(bte_pool_heap_init(0, 0, 0));  // a second heap would lose the buffers out
    EXPECT_EQ(p_pool_heap, heap);
    // The buffer handed out before the refused second init still goes back to the first heap.
    EXPECT_TRUE(bte_buffer_put_intern(b, "f.c", 1));
}

TEST_F(Pools, NeedsBeyondWhatAHeapCanHoldAreRefused)
{
    uint8_t p;
    for (int i = 0; i < 3; i++)  // about 12 GB asked: beyond 32 bits
        ASSERT_TRUE(bte_pool_create_intern(&p, 2, 65535, 65535, "c.c", 1));
    // One such pool already needs 65535 * 65568 bytes with a 16-byte header, just over 32 bits.
    // The sum stops at the maximum, since a wrapped one could look like a small, valid heap.
    EXPECT_EQ(pool_heap_size, UINT32_MAX);
    const uint32_t blocks = os_sim_mem_blocks();
    EXPECT_FALSE(bte_pool_heap_init(0, 0, 0));
    EXPECT_FALSE(bte_pool_heap_init(0, 0, 0xF0000000u));  // still more than 16 MB
    // The count of allocated blocks is unchanged, so the refusals leave no memory behind.
    EXPECT_EQ(os_sim_mem_blocks(), blocks);
    EXPECT_EQ(p_pool_heap, nullptr);
}

TEST_F(Pools, RefusedCreatesAndExtends)
{
    uint8_t h;
    const struct {
        bool extend;
        uint8_t handle;
        uint16_t size, count;
        std::string text;
    } cases[] = {
        {false, 0, 0, 4, "!!!bte_pool_create_intern: c.c<5> invalid buf size 0, buf count 4"},
        {false, 0, 64, 0, "!!!bte_pool_create_intern: c.c<5> invalid buf size 64, buf count 0"},
        {true, 0, 0, 1, "!!!bte_pool_extend_intern: c.c<5> invalid buf size 0, buf count 1"},
        {true, 16, 64, 1, "!!!bte_pool_extend_intern: c.c<5> invalid pool handle 16"},
        {true, 3, 64, 1, "!!!bte_pool_extend_intern: c.c<5> invalid pool flags 0x0000"},
    };
    for (const auto& c : cases) {
        trace_sim_clear();
        // In the extend cases handle 16 lies outside the table, while 3 is inside it but was not
        // created, so its flags are still 0.
        EXPECT_FALSE(c.extend ? bte_pool_extend_intern(c.handle, c.size, c.count, "c.c", 5)
                              : bte_pool_create_intern(&h, 2, c.size, c.count, "c.c", 5));
        EXPECT_EQ(trace_lines(), (Lines{c.text}));
    }
    // The needs are still 0, so a refused request adds nothing to the heap to come.
    EXPECT_EQ(pool_heap_size, 0u);
    // Handles are given out in order from 0 until the table is full, which also shows that the
    // refused creates used up no entry.
    for (int i = 0; i < BTE_POOL_NUM; i++) {
        ASSERT_TRUE(bte_pool_create_intern(&h, 2, 8, 1, "c.c", 6));
        EXPECT_EQ(h, i);
    }
    trace_sim_clear();
    EXPECT_FALSE(bte_pool_create_intern(&h, 2, 8, 1, "c.c", 7));
    EXPECT_EQ(trace_lines(), (Lines{"!!!bte_pool_create_intern: c.c<7> pool table overflow"}));
}

TEST_F(Pools, LowWaterMarkFollowsUnusedDownOnly)
{
    make(8, 2048);
    uint8_t* a = get(256);
    uint8_t* b = get(128);
    // Both buffers are out at this point: 256 + 128 = 384 bytes.
    EXPECT_EQ(pool_unused_mark, span() - 384);
    ASSERT_TRUE(put(a));
    ASSERT_TRUE(put(b));
    EXPECT_EQ(pool_unused_size, span());
    EXPECT_EQ(pool_unused_mark, span() - 384);
    get(64);
    // The last get takes only 64, far less than the earlier 384, so the lowest value stands.
    EXPECT_EQ(pool_unused_mark, span() - 384);
}

TEST_F(Pools, BoundaryCheckTakesBothEnds)
{
    make(4, 1024);
    EXPECT_TRUE(bte_pool_boundary_check(p_pool_start_boundary));
    // The end counts as inside, although the closing header lies there and no buffer can start at
    // it.
    EXPECT_TRUE(bte_pool_boundary_check(p_pool_end_boundary));
    EXPECT_FALSE(bte_pool_boundary_check(p_pool_start_boundary - 1));
    EXPECT_FALSE(bte_pool_boundary_check(p_pool_end_boundary + 1));
}

TEST_F(Pools, DumpShowsTheHeapThePoolsAndEveryFreeBlock)
{
    uint8_t other;
    ASSERT_TRUE(bte_pool_create_intern(&other, 5, 32, 2, "c.c", 1));
    make(40, 8192);  // the second pool, id 1
    std::vector<uint8_t*> bufs;
    for (int i = 0; i < 40; i++) bufs.push_back(get(64));
    // Freeing every second block leaves an allocated one between the holes, so none merge and the
    // dump has 21 separate entries.
    for (int i = 0; i < 40; i += 2) ASSERT_TRUE(put(bufs[size_t(i)]));  // 20 holes, and the rest
    const Blocks free_blocks = free_list();
    ASSERT_EQ(free_blocks.size(), 21u);

    auto hdr = [&](uint32_t offset) { return p_pool_start_boundary + offset; };
    Lines expected{fmt("!!!pool heap size %u, curr unused size %u, unused low watermark %u",
                       pool_heap_size, pool_unused_size, pool_unused_mark),
                   fmt("!!!pool id 1, flags 0x0201, buf size 64, buf max num 40, buf used num 20")};
    for (size_t i = 0; i < free_blocks.size(); i++) {
        // The last free block points to the closing header. Holes are listed with the id of the
        // pool that used them, while the rest of the heap has id 0.
        const void* next = i + 1 < free_blocks.size()
                               ? static_cast<void*>(hdr(free_blocks[i + 1].first))
                               : static_cast<void*>(p_pool_end);
        expected.push_back(fmt("!!!Pool heap free list: hdr %s, next %s, size %u, id %u, flags 0x0",
                               ptr(hdr(free_blocks[i].first)).c_str(), ptr(next).c_str(),
                               free_blocks[i].second, i + 1 < free_blocks.size() ? pool : 0));
    }
    trace_sim_clear();
    bte_pool_dump(pool);
    EXPECT_EQ(trace_lines(), expected);

    // a handle above 15 shows every pool created
    trace_sim_clear();
    bte_pool_dump(0xFF);
    const Lines all = trace_lines();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1], "!!!pool id 0, flags 0x0501, buf size 32, buf max num 2, buf used num 0");
    EXPECT_EQ(all[2], expected[1]);
    // The list of free blocks is the same in both dumps, so the one extra line is that of pool 0.
    EXPECT_EQ(all.size(), expected.size() + 1);
}

TEST_F(Pools, PoolTraceBitDumpsAfterEveryGetAndPut)
{
    make(4, 1024);
    otp.trace_option = OTP_TRACE_POOL;
    trace_sim_clear();
    uint8_t* a = static_cast<uint8_t*>(bte_buffer_get_intern(pool, 10, "g.c", 2));
    ASSERT_NE(a, nullptr);
    Lines lines = trace_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], fmt("!!!bte_buffer_get_intern: dump g.c<2> handle 0, size 10, buf %s",
                            ptr(a).c_str()));
    // rfind with position 0 tests only for a prefix, as the numbers after it depend on the header
    // size.
    EXPECT_EQ(lines[1].rfind("!!!pool heap size ", 0), 0u);
    trace_sim_clear();
    ASSERT_TRUE(put(a));
    lines = trace_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], fmt("!!!bte_buffer_put_intern: dump f.c<3> buf %s", ptr(a).c_str()));
    otp.trace_option = 0;
    trace_sim_clear();
    a = get(64);
    ASSERT_TRUE(put(a));
    // With the bit cleared, a get and a put that succeed write no trace at all.
    EXPECT_EQ(trace_sim_count(), 0u);
}

TEST_F(Pools, DeinitForgetsEverything)
{
    make(4, 1024);
    // Counted after make(), so the heap is included. The buffer taken next comes out of it and is
    // no allocation of its own, hence just one block less after the deinit.
    const uint32_t blocks = os_sim_mem_blocks();
    get(64);
    bte_pool_deinit();
    EXPECT_EQ(os_sim_mem_blocks(), blocks - 1);
    EXPECT_EQ(p_pool_heap, nullptr);
    EXPECT_EQ(pool_heap_size, 0u);
    EXPECT_EQ(pool_unused_size, 0u);
    EXPECT_EQ(bte_pool_table[0].flags, 0);
    EXPECT_FALSE(bte_pool_boundary_check(p_pool_start_boundary));
    uint8_t h;
    ASSERT_TRUE(bte_pool_create_intern(&h, 2, 8, 1, "c.c", 1));
    // Numbering starts at 0 again, so handles from before the deinit may now name other pools.
    EXPECT_EQ(h, 0);
}

}  // namespace
