// The rules of the MIPS breakpoint channels without a target: the data-channel control word and
// the placement of the compare value for every length and address offset, the address mask of
// each kind form, and the register blocks of both drseg layouts.
#include <gtest/gtest.h>

#include "zor_ep_dbg_mips_bp.h"

namespace {

struct LaneRow {
    int len;
    unsigned off;
    unsigned lanes;  // added always
    unsigned value;  // added with a compare value
    unsigned be;     // 0x44332211 placed, big-endian core
    unsigned le;     // ... little-endian core
};

// v = 0x44332211: b0 = 0x11, b1 = 0x22, b2 = 0x33, b3 = 0x44.
constexpr unsigned kV = 0x44332211u;
const LaneRow kLanes[] = {
    {1, 0, 0x38000, 0xE0, 0x11000000, 0x00000011},
    {1, 1, 0x34000, 0xD0, 0x00110000, 0x00001100},
    {1, 2, 0x2C000, 0xB0, 0x00001100, 0x00110000},
    {1, 3, 0x1C000, 0x70, 0x00000011, 0x11000000},
    {2, 0, 0x30000, 0xC0, 0x11220000, 0x44332211},
    {2, 1, 0x24000, 0x90, 0x00112200, 0x33221100},
    {2, 2, 0x0C000, 0x30, 0x00001122, 0x22110000},
    {2, 3, 0x1C000, 0x70, 0x00000011, 0x11000000},
    {3, 0, 0x20000, 0x80, 0x11223300, 0x44332211},
    {3, 1, 0x04000, 0x10, 0x00112233, 0x33221100},
    {3, 2, 0x0C000, 0x30, 0x00001122, 0x22110000},
    {3, 3, 0x1C000, 0x10030, 0x00000011, 0x11000000},
    {4, 0, 0x00000, 0x00, 0x11223344, 0x44332211},
    {4, 1, 0x04000, 0x10, 0x44332211, 0x44332211},
    {4, 2, 0x0C000, 0x8010, 0x44332211, 0x44332211},
    {4, 3, 0x1C000, 0x18010, 0x44332211, 0x44332211},
};

TEST(MipsDataChannel, ControlWordAndValueOfEveryLane)
{
    for (const LaneRow& r : kLanes) {
        SCOPED_TRACE(testing::Message() << "length " << r.len << " offset " << r.off);
        EXPECT_EQ(zor_ep_dbg_mips_dbc_word(r.len, r.off, false), 0x3C0FF1u | r.lanes);
        EXPECT_EQ(zor_ep_dbg_mips_dbc_word(r.len, r.off, true), 0x3C0F01u | r.lanes | r.value);
        EXPECT_EQ(zor_ep_dbg_mips_dbv_word(r.len, r.off, kV, true), r.be);
        EXPECT_EQ(zor_ep_dbg_mips_dbv_word(r.len, r.off, kV, false), r.le);
    }
}

TEST(MipsDataChannel, OtherLengthsAddNothingAndKeepTheValue)
{
    for (int len : {0, 5, 8, -1, 0x100})
        for (unsigned off = 0; off < 4; ++off) {
            EXPECT_EQ(zor_ep_dbg_mips_dbc_word(len, off, false), 0x3C0FF1u);
            EXPECT_EQ(zor_ep_dbg_mips_dbc_word(len, off, true), 0x3C0F01u);
            EXPECT_EQ(zor_ep_dbg_mips_dbv_word(len, off, kV, true), kV);
            EXPECT_EQ(zor_ep_dbg_mips_dbv_word(len, off, kV, false), kV);
        }
}

struct MaskRow {
    char form;
    unsigned addr;
    unsigned kind;
    bool has_mask;
    unsigned mask;
    unsigned want;
};
const MaskRow kMasks[] = {
    // "h": the top n bits.
    {'h', 0, 1, false, 0, 0x80000000u},
    {'h', 0, 8, false, 0, 0xFF000000u},
    {'h', 0, 31, false, 0, 0xFFFFFFFEu},
    {'h', 0, 32, false, 0, 0xFFFFFFFFu},
    {'h', 0, 33, false, 0, 0},
    {'h', 0, 0, false, 0, 0},
    {'h', 0, 0x208, true, 0x1234, 0xFF000000u},  // n is the kind's low nine bits
    // "m": the kind itself, over a mask option.
    {'m', 0, 0xF0F0, true, 0x1234, 0xF0F0},
    // The mask option.
    {'4', 0, 4, true, 0x00FF00FF, 0x00FF00FF},
    // The kind as a size: the smallest aligned block that holds the bytes.
    {'\0', 0x80000000u, 1, false, 0, 0},
    {'\0', 0x80000000u, 2, false, 0, 1},
    {'\0', 0x80000000u, 3, false, 0, 3},
    {'\0', 0x80000000u, 4, false, 0, 3},
    {'\0', 0x80000000u, 5, false, 0, 7},
    {'\0', 0x80000000u, 7, false, 0, 7},
    {'\0', 0x80000000u, 8, false, 0, 7},
    {'\0', 0x80000000u, 9, false, 0, 15},
    {'\0', 0x80000000u, 12, false, 0, 15},
    {'\0', 0x80000000u, 15, false, 0, 15},
    {'\0', 0x80000000u, 16, false, 0, 15},
    {'\0', 0x80000000u, 31, false, 0, 31},
    {'\0', 0x80000000u, 32, false, 0, 31},
    {'\0', 0x80000000u, 63, false, 0, 63},
    {'\0', 0x80000000u, 64, false, 0, 63},
    {'\0', 0x8003a008u, 24, false, 0, 31},  // a 24-byte struct at 8 mod 32
    {'\0', 0x80000004u, 8, false, 0, 15},   // 8 bytes at 4 mod 8
    {'\0', 0x80000008u, 16, false, 0, 31},  // 16 bytes at 8 mod 16
    {'\0', 0x80000003u, 2, false, 0, 7},    // across a word's end
    {'\0', 0x80000002u, 2, false, 0, 1},
    {'\0', 0x00000000u, 0x40000000u, false, 0, 0x3FFFFFFFu},
    {'\0', 0x00000000u, 0x7FFFFFFFu, false, 0, 0x7FFFFFFFu},
    {'\0', 0x80000000u, 0x80000000u, false, 0, 0x7FFFFFFFu},
    {'\0', 0x7FFFFFFFu, 2, false, 0, 0xFFFFFFFFu},
    {'\0', 0x00000000u, 0xFFFFFFFFu, false, 0, 0xFFFFFFFFu},
};

TEST(MipsBreakpointMask, EveryForm)
{
    for (const MaskRow& r : kMasks)
        EXPECT_EQ(zor_ep_dbg_mips_bp_mask(r.form, r.addr, r.kind, r.has_mask, r.mask), r.want)
            << "form '" << r.form << "' address 0x" << std::hex << r.addr << " kind 0x" << r.kind;
}

TEST(MipsBreakpointMask, EveryBlockHoldsItsRangeAndNoSmallerOneDoes)
{
    for (unsigned addr = 0x80000000u; addr < 0x80000040u; ++addr)
        for (unsigned len = 1; len <= 64; ++len) {
            unsigned m = 0;
            ASSERT_TRUE(zor_ep_dbg_mips_block_mask(addr, len, &m));
            const unsigned base = addr & ~m, last = addr + len - 1;
            EXPECT_EQ((m & (m + 1)), 0u) << "not a power-of-two block: " << std::hex << m;
            EXPECT_TRUE(base <= addr && last <= (base | m)) << std::hex << addr << " " << len;
            const unsigned half = m >> 1;
            EXPECT_TRUE(m == 0 || (addr & ~half) != (last & ~half))
                << std::hex << addr << " " << len;
        }
}

TEST(MipsBreakpointMask, NoBlockPastTheTopOrForNoBytes)
{
    unsigned m = 0x1234;
    EXPECT_FALSE(zor_ep_dbg_mips_block_mask(0x80000000u, 0, &m));
    EXPECT_FALSE(zor_ep_dbg_mips_block_mask(0xFFFFFFF0u, 0x20, &m));
    EXPECT_FALSE(zor_ep_dbg_mips_block_mask(2, 0xFFFFFFFFu, &m));
    EXPECT_EQ(m, 0x1234u);
    EXPECT_TRUE(zor_ep_dbg_mips_block_mask(0xFFFFFFF0u, 0x10, &m));
    EXPECT_EQ(m, 0xFu);
}

TEST(MipsBreakpointChannel, RegisterBlocksOfBothLayouts)
{
    struct {
        unsigned ver;
        int e;
        unsigned ib, db;
    } rows[] = {
        {0x00000000, 0, 0xFF300100, 0xFF300200}, {0x1FFFFFFF, 3, 0xFF300130, 0xFF300230},
        {0x20000000, 0, 0xFF301100, 0xFF302100}, {0x20000000, 14, 0xFF301F00, 0xFF302F00},
        {0x60000000, 2, 0xFF301300, 0xFF302300},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(zor_ep_dbg_mips_ib_block(r.ver, r.e), r.ib) << std::hex << r.ver << " " << r.e;
        EXPECT_EQ(zor_ep_dbg_mips_db_block(r.ver, r.e), r.db) << std::hex << r.ver << " " << r.e;
    }
}

}  // namespace
