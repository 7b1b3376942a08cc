// Standard replies, the argument parsers and the read-reply bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zor_ep_dbg.h"

namespace {

struct parsed {
    char text[128] = {};
    char reply[64] = {};
    gdb_cmd g{};
    explicit parsed(const char* request)
    {
        std::snprintf(text, sizeof text, "%s", request);
        g.rec_buf = text;
        g.rec_len = static_cast<int>(std::strlen(text));
        g.send_buf = reply;
        g.send_len = -7;
        g.data_loc = -9;
    }
};

class Parsers : public ::testing::Test {
   protected:
    void SetUp() override
    {
        acc_num = 2;
        config[2] = zor_ep_conf{};
    }
    void TearDown() override { acc_num = 0; }
};

TEST_F(Parsers, StandardReplies)
{
    const struct {
        int code;
        const char* reply;
        int len;
    } rows[] = {{0, "OK", 2}, {1, "E01", 3}, {2, "E02", 3}, {3, "E0e", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        parsed p("m0,4");
        std::memset(p.reply, 'x', sizeof p.reply);
        zor_ep_dbg_mes(&p.g, row.code);
        EXPECT_EQ(p.g.send_len, row.len);
        EXPECT_EQ(std::string(p.reply, static_cast<size_t>(row.len) + 1),
                  std::string(row.reply, static_cast<size_t>(row.len) + 1));
    }
    parsed p("m0,4");
    std::memcpy(p.reply, "E01", 4);
    zor_ep_dbg_mes(&p.g, 99);  // the empty reply leaves the area alone
    EXPECT_EQ(p.g.send_len, 0);
    EXPECT_STREQ(p.reply, "E01");
    std::memcpy(p.reply, "xyz", 4);
    zor_ep_dbg_mes(&p.g, 100);
    EXPECT_EQ(p.g.send_len, 1);
    EXPECT_EQ(std::string(p.reply, 3), "-yz");
    p.g.send_len = 5;
    zor_ep_dbg_mes(&p.g, 4);  // unknown codes change nothing
    zor_ep_dbg_mes(&p.g, -1);
    EXPECT_EQ(p.g.send_len, 5);
    EXPECT_EQ(std::string(p.reply, 3), "-yz");
}

TEST_F(Parsers, AddressAndLength)
{
    const struct {
        const char* text;
        BOOL is_mips;
        BOOL ok;
        unsigned long long addr;
        int len;
        int loc;
    } rows[] = {
        {"m80000000,4", 0, 1, 0x80000000, 4, 12},
        {"M80000000,4:aabbccdd", 0, 1, 0x80000000, 4, 12},
        {"X80000000,4:ab", 0, 1, 0x80000000, 4, 12},
        {"X80000000,4", 0, 1, 0x80000000, 4, 12},      // only "M" needs its ":"
        {"M0,2,aabb", 0, 1, 0, 2, 5},                  // "," ends the length too
        {"mABCdef01,1F", 0, 1, 0xABCDEF01, 0x1F, 13},  // either case
        {"mffffffff80000000,4", 1, 1, 0xFFFFFFFF80000000ull, 4, 20},
        {"m100000000,4", 1, 0, 0, 0, -9},  // MIPS: not sign-extended
        {"m100000000,4", 0, 1, 0x100000000ull, 4, 13},
        {"m0,fffffff", 0, 1, 0, 0x0FFFFFFF, 11},
        {"m0,10000000", 0, 1, 0, 0, 12},           // bit 28: taken as 0
        {"m0,10000000000000004", 0, 1, 0, 0, 21},  // however many digits
        {"m0,", 0, 1, 0, 0, 4},
        {"mzz,4", 0, 0, 0, 0, -9},
        {"m8\xb1,4", 0, 0, 0, 0, -9},  // a byte from 0x80 up is no digit, whatever its low bits
        {"m0,\xb4", 0, 0, 0, 0, -9},
        {"m80000000;4", 0, 0, 0, 0, -9},
        {"m80000000", 0, 0, 0, 0, -9},
        {"m80000000,4x", 0, 0, 0, 0, -9},
        {"M80000000,4", 0, 0, 0, 0, 11},  // refused, position reached
        {"c80001000", 0, 0, 0, 0, -9},
        {"s80001000,0", 0, 1, 0x80001000, 0, 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        config[2].is_mips = row.is_mips;
        parsed p(row.text);
        EXPECT_EQ(zor_ep_dbg_get_packet_len(&p.g), row.ok);
        EXPECT_EQ(p.g.data_loc, row.loc);
        if (row.ok) {
            EXPECT_EQ(p.g.addr_base, row.addr);
            EXPECT_EQ(p.g.addr_ori, row.addr);
            EXPECT_EQ(p.g.data_len, row.len);
        }
    }
}

TEST_F(Parsers, BreakpointOptions)
{
    constexpr unsigned long long NO_MASK = ~0ull;
    const struct {
        const char* text;
        BOOL ok;
        unsigned long long addr;
        int kind;
        BOOL get_tc;
        int tc;
        BOOL get_asid;
        unsigned long long asid;
        BOOL get_vpe;
        int vpe;
        BOOL get_mask;
        unsigned long long mask;
        BOOL get_dbv;
        unsigned long long cvalue;
    } rows[] = {
        {"Z0,80000000,4", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 0, 0},
        {"z1,ffffffff80000000,2", 1, 0xFFFFFFFF80000000ull, 2, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 0, 0},
        {"Z1,80000000,4,3:5;m00ff", 1, 0x80000000, 4, 1, 3, 1, 5, 0, 0, 1, ~0xFFull, 0, 0},
        {"Z2,80000000,4;v1234", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 1, 0x1234},
        {"Z2,80000000,4;V1234", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 1, 0x1234},
        {"Z2,80000000,4;Mf0", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 1, ~0xF0ull, 0, 0},
        {"Z0,80000000,4;2", 1, 0x80000000, 4, 0, 0, 0, 0, 1, 2, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4;2,5", 1, 0x80000000, 4, 1, 5, 0, 0, 1, 2, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4,", 1, 0x80000000, 4, 1, 0, 0, 0, 0, 0, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4:7", 1, 0x80000000, 4, 0, 0, 1, 7, 0, 0, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4:7,2", 1, 0x80000000, 4, 1, 2, 1, 7, 0, 0, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4,2;v9", 1, 0x80000000, 4, 1, 2, 0, 0, 0, 0, 0, NO_MASK, 1, 9},
        {"Z0,80000000,4;", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 0, 0},
        {"Z0,80000000,4x", 1, 0x80000000, 4, 0, 0, 0, 0, 0, 0, 0, NO_MASK, 0, 0},  // ends early
        {"Z2,80000000,4;v12;m3", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         0},  // nothing may follow a closed value option
        {"Z2,80000000,4;m12;v3", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Z0,8000zz00,4", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"Z0,80000000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        parsed p(row.text);
        p.g.get_tc = p.g.get_asid = p.g.get_vpe = p.g.get_mask = p.g.get_dbv = TRUE;
        EXPECT_EQ(zor_ep_dbg_get_zpacket_len(&p.g), row.ok);
        if (!row.ok) {
            EXPECT_FALSE(p.g.get_tc || p.g.get_asid || p.g.get_vpe || p.g.get_mask || p.g.get_dbv);
            continue;
        }
        EXPECT_EQ(p.g.addr_base, row.addr);
        EXPECT_EQ(p.g.data_len, row.kind);
        EXPECT_EQ(p.g.get_tc, row.get_tc);
        EXPECT_EQ(p.g.tc_num, row.tc);
        EXPECT_EQ(p.g.get_asid, row.get_asid);
        EXPECT_EQ(p.g.asid, row.asid);
        EXPECT_EQ(p.g.get_vpe, row.get_vpe);
        EXPECT_EQ(p.g.vpe_num, row.vpe);
        EXPECT_EQ(p.g.get_mask, row.get_mask);
        EXPECT_EQ(p.g.mask, row.mask);
        EXPECT_EQ(p.g.get_dbv, row.get_dbv);
        if (row.get_dbv) {
            EXPECT_EQ(p.g.cvalue, row.cvalue);
        }
    }
}

TEST_F(Parsers, CrcRange)
{
    const struct {
        const char* text;
        BOOL ok;
        unsigned long long addr;
        int len;
    } rows[] = {
        {"qCRC:80000000,100", 1, 0x80000000, 0x100},
        {"qCRC:80000000,100,", 1, 0x80000000, 0x100},
        {"qCRC:180000000,4", 1, 0x80000000, 4},  // modulo 2^32
        {"qCRC:0,", 1, 0, 0},
        {"qCRC:8000zz,1", 0, 0, 0},
        {"qCRC:0,4x", 0, 0, 0},
        {"qCRC:80000000", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        parsed p(row.text);
        EXPECT_EQ(zor_ep_dbg_get_qcrc_len(&p.g), row.ok);
        if (row.ok) {
            EXPECT_EQ(p.g.addr_base, row.addr);
            EXPECT_EQ(p.g.data_len, row.len);
        }
    }
}

TEST_F(Parsers, ReadReplyMustFitTheReplyArea)
{
    const struct {
        int data_len;
        long area;
        BOOL fits;
    } rows[] = {
        {4, ZOR_EP_GDB_REPLY_AREA, 1},
        {179999, ZOR_EP_GDB_REPLY_AREA, 1},  // 359,998 digits and the zero
        {180000, ZOR_EP_GDB_REPLY_AREA, 0},
        {0x0FFFFFFF, ZOR_EP_GDB_REPLY_AREA, 0},
        {11, 24, 1},
        {12, 24, 0},
        {0, 1, 1},
        {-1, ZOR_EP_GDB_REPLY_AREA, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data_len);
        parsed p("m0,4");
        p.g.data_len = row.data_len;
        EXPECT_EQ(zor_ep_dbg_rd_len_fits(&p.g, row.area), row.fits);
        if (row.fits) {
            EXPECT_EQ(p.g.send_len, -7);
        } else {
            EXPECT_EQ(p.g.send_len, 3);
            EXPECT_STREQ(p.reply, "E01");
        }
    }
    // A parsed "m" of the largest length the parser lets through never fits.
    parsed p("m80000000,fffffff");
    ASSERT_TRUE(zor_ep_dbg_get_packet_len(&p.g));
    EXPECT_FALSE(zor_ep_dbg_rd_len_fits(&p.g));
    EXPECT_STREQ(p.reply, "E01");
}

}  // namespace
