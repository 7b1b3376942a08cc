// The MIPS memory write's pieces and their packing, probe-free: which piece a write of a length
// at an address makes, the value a head or tail piece carries in either byte order, the lanes of
// a DMA piece word and the fill's pause.
#include <gtest/gtest.h>

#include "zor_ep_dbg_mips_mbox.h"
#include "zor_ep_dbg_mips_mem.h"

namespace {

// An unaligned address gives a head that runs to the next word boundary or to the end of the
// write, whichever comes first. An aligned one gives a block of whole words, or a tail when under
// 4 bytes remain.
TEST(MipsMemPieces, ShapesOfAWrite)
{
    // The block limit: 0x41 bytes at 0x1000 give a block of 0x40 marked as having more to follow,
    // with next at 0x1040.
    constexpr unsigned kMax = 0x40;
    struct {
        const char* name;
        unsigned addr, len;
        zor_ep_mips_piece_kind kind;
        // next moves past the piece only while more follows; for the last piece, and when nothing
        // is left, it stays at the address passed in.
        unsigned bytes, option, next;
    } rows[] = {
        {"6 bytes at offset 2: a head of 2", 0x1002, 6, ZOR_EP_MIPS_PIECE_HEAD, 2,
         ZOR_EP_MIPS_OPT_WORD_MORE, 0x1004},
        {"... then a block of 4, the last", 0x1004, 4, ZOR_EP_MIPS_PIECE_BLOCK, 4,
         ZOR_EP_MIPS_OPT_BLOCK_LAST, 0x1004},
        {"5 bytes aligned: a block of 4, more follow", 0x1000, 5, ZOR_EP_MIPS_PIECE_BLOCK, 4,
         ZOR_EP_MIPS_OPT_BLOCK_MORE, 0x1004},
        {"... then a tail of 1", 0x1004, 1, ZOR_EP_MIPS_PIECE_TAIL, 1, ZOR_EP_MIPS_OPT_WORD_LAST,
         0x1004},
        {"5 bytes at offset 3: a head of 1", 0x1003, 5, ZOR_EP_MIPS_PIECE_HEAD, 1,
         ZOR_EP_MIPS_OPT_WORD_MORE, 0x1004},
        {"a head that is the whole write", 0x1001, 2, ZOR_EP_MIPS_PIECE_HEAD, 2,
         ZOR_EP_MIPS_OPT_WORD_LAST, 0x1001},
        {"longer than a chunk: one chunk", 0x1000, kMax + 1, ZOR_EP_MIPS_PIECE_BLOCK, kMax,
         ZOR_EP_MIPS_OPT_BLOCK_MORE, 0x1000 + kMax},
        {"exactly a chunk", 0x1000, kMax, ZOR_EP_MIPS_PIECE_BLOCK, kMax, ZOR_EP_MIPS_OPT_BLOCK_LAST,
         0x1000},
        {"nothing left", 0x1000, 0, ZOR_EP_MIPS_PIECE_NONE, 0, 0, 0x1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const zor_ep_mips_piece p = zor_ep_dbg_mips_piece(r.addr, r.len, kMax);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.bytes, r.bytes);
        EXPECT_EQ(p.option, r.option);
        EXPECT_EQ(p.next, r.next);
    }
}

// "M" and "X" pack alike; only a 2-byte piece on a little-endian target is swapped.
TEST(MipsMemPieces, HeadAndTailValues)
{
    // Three different bytes, so that a swapped or dropped one changes the value.
    const unsigned char b[3] = {0xA1, 0xB2, 0xC3};
    struct {
        unsigned n;
        BOOL big;
        unsigned value;
    } rows[] = {
        {1, 1, 0xA1}, {2, 1, 0xA1B2}, {3, 1, 0xA1B2C3},
        {1, 0, 0xA1}, {2, 0, 0xB2A1}, {3, 0, 0xA1B2C3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.n << (r.big ? " big" : " little"));
        EXPECT_EQ(zor_ep_dbg_mips_piece_value(b, r.n, r.big), r.value);
    }
}

// Lane 0 is the top byte of the word on a big-endian target and the low byte on a little-endian
// one, and lanes outside first..first+n-1 keep their old bytes. Little-endian with first 1 and n 3
// turns 0x11223344 into 0xC3B2A144: only the 0x44 in lane 0 survives.
TEST(MipsMemPieces, LaneWords)
{
    const unsigned char b[3] = {0xA1, 0xB2, 0xC3};
    struct {
        unsigned first, n;
        BOOL big;
        unsigned old, word;
    } rows[] = {
        {0, 1, 1, 0, 0xA1000000u},           {3, 1, 1, 0, 0x000000A1u},
        {1, 3, 1, 0x11223344u, 0x11A1B2C3u}, {0, 1, 0, 0, 0x000000A1u},
        {2, 2, 0, 0x11223344u, 0xB2A13344u}, {1, 3, 0, 0x11223344u, 0xC3B2A144u},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first << "+" << r.n << (r.big ? " big" : " little"));
        EXPECT_EQ(zor_ep_dbg_mips_lane_word(r.old, b, r.first, r.n, r.big), r.word);
    }
}

TEST(MipsMemPieces, FillPause)
{
    // Checked while compiling, so the function must stay constexpr. The values fit 20 plus 40 for
    // each whole 0x1000000 in the argument: 0x02000000 gives 20 + 2 x 40 = 100.
    static_assert(zor_ep_dbg_mips_fill_sleep_ms(0x100) == 20);
    static_assert(zor_ep_dbg_mips_fill_sleep_ms(0x00FFFFFF) == 20);
    static_assert(zor_ep_dbg_mips_fill_sleep_ms(0x01000000) == 60);
    static_assert(zor_ep_dbg_mips_fill_sleep_ms(0x02000000) == 100);
    SUCCEED();
}

}  // namespace
