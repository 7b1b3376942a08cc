// Memory reply formatting and the write-data split: the edge cases of both byte orders, the
// continuation of long reads, the lane placement table, and a randomised round trip through the
// split, the tail rearrangement and the lane placement into a byte-lane memory (the contract of
// the split and the placement; the back-ends' own write paths have their round trips in
// test_arm_m3.cpp and test_arm_a9.cpp, on fakes of the debug-port layer).
#include <array>
#include <cstring>
#include <map>
#include <random>

#include "arm_test.h"
#include "gdb_packets.h"
#include "zor_ep_dbg_mem.h"

namespace {

class arm_gdb : public arm_test {
   protected:
    // Formats a read of `n` bytes at `addr` from `words`.
    std::string format(unsigned long long addr, int n, const std::vector<unsigned int>& words,
                       bool big)
    {
        config[0].ejtag_endian = big;
        gdb_cmd& g = request("m");
        g.addr_base = addr;
        g.data_len = n;
        g.data_cun = n;
        EXPECT_EQ(zor_ep_dbg_arm_rd_mem(&g, words.data()), 1);
        return reply_text();
    }
    // Splits an "X" (binary) or "M" (hex) packet carrying `bytes` at `addr`.
    gdb_data_sct split(unsigned long long addr, const std::vector<unsigned char>& bytes, bool hex,
                       bool big, std::vector<unsigned int>& buf)
    {
        config[0].ejtag_endian = big;
        gdb_cmd& g = request(gdb_write_packet(!hex, addr, bytes));
        g.addr_base = addr;
        g.data_len = static_cast<int>(bytes.size());
        g.data_loc = static_cast<int>(gdb_write_head(!hex, addr, bytes.size()).size());
        buf.assign(zor_ep_dbg_arm_split_words(g.data_len), 0xEEEEEEEE);
        gdb_data_sct d{};
        d.wr_buf = buf.data();
        EXPECT_EQ(zor_ep_dbg_arm_gdb_x_parse(&g, &d), 1);
        EXPECT_EQ(g.data_len, 0);
        return d;
    }
};

TEST_F(arm_gdb, read_formatting_edge_cases)
{
    struct fmt_case {
        unsigned long long addr;
        int n;
        std::vector<unsigned int> words;
        bool big;
        const char* text;
    };
    const fmt_case cases[] = {
        {0x1003, 1, {0x11223344}, false, "11"},  // the most significant byte
        {0x1003, 1, {0x11223344}, true, "44"},   // the least significant byte
        {0x1002, 6, {0x11223344, 0x55667788}, false, "221188776655"},
        {0x1002, 6, {0x11223344, 0x55667788}, true, "334455667788"},
        {0x1000, 8, {0x11223344, 0x55667788}, false, "4433221188776655"},
        {0x1000, 4, {0x11223344}, false, "44332211"},
        {0x1000, 4, {0x11223344}, true, "11223344"},
        {0x1000, 7, {0x11223344, 0x55667788}, false, "44332211887766"},
        {0x1001, 2, {0x11223344}, false, "3322"},
        {0x1003,
         6,
         {0x11223344, 0x55667788, 0x99AABBCC},
         true,
         "4455667788"
         "99"},
    };
    for (const fmt_case& c : cases)
        EXPECT_EQ(format(c.addr, c.n, c.words, c.big), c.text) << std::hex << c.addr << " " << c.n;
}

TEST_F(arm_gdb, byte_formatter_writes_the_low_byte_in_either_order)
{
    const std::vector<unsigned int> bytes = {0x1A, 0xFF02, 0x7F};
    for (bool big : {false, true}) {
        config[0].ejtag_endian = big;
        gdb_cmd& g = request("m");
        g.data_len = 3;
        g.data_cun = 3;
        EXPECT_EQ(zor_ep_dbg_arm_rd_mem_byte(&g, bytes.data()), 1);
        EXPECT_EQ(reply_text(), "1a027f");
    }
}

// A read longer than one piece formats the whole range, then advances the request by one
// piece and arms the next one.
TEST_F(arm_gdb, long_read_formats_all_then_advances_one_piece)
{
    static std::vector<std::pair<unsigned int, unsigned int>> posted;
    posted.clear();
    zor_ep_dbg_set_probe_mem(
        nullptr, [](unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2) -> BOOL {
            posted.push_back({a1, v1});
            posted.push_back({a2, v2});
            return TRUE;
        });
    config[0].dbg_xm_max_size = 8;
    std::vector<unsigned int> words = {0x03020100, 0x07060504, 0x0B0A0908};
    gdb_cmd& g = request("m");
    g.addr_base = 0x2000;
    g.data_len = 12;
    g.data_cun = 12;
    EXPECT_EQ(zor_ep_dbg_arm_rd_mem(&g, words.data()), 0);
    EXPECT_EQ(reply_text(), "000102030405060708090a0b");
    EXPECT_EQ(g.data_cun, 4);
    EXPECT_EQ(g.data_len, 4);
    EXPECT_EQ(g.data_off, 16);
    EXPECT_EQ(g.addr_base, 0x2008u);
    EXPECT_EQ(g.rec_len, 1);  // the words of the next piece
    EXPECT_FALSE(posted.empty());
    zor_ep_dbg_set_probe_mem(nullptr, nullptr);
}

// The formatter over a split's words takes at most rec_len words and arms no next piece.
TEST_F(arm_gdb, formatter_over_split_words_is_bounded_by_the_word_count)
{
    config[0].dbg_xm_max_size = 4;
    std::vector<unsigned int> words = {0x44332211, 0x88776655, 0xCCBBAA99};
    gdb_data_sct d{};
    d.wr_buf = words.data();
    gdb_cmd& g = request("m");
    g.addr_base = 0x1000;
    g.data_len = 12;
    g.data_cun = 12;
    g.rec_len = 2;
    EXPECT_EQ(zor_ep_dbg_arm_gdb_rd_mem(&g, &d), 1);
    EXPECT_EQ(reply_text(), "1122334455667788");
    EXPECT_EQ(g.addr_base, 0x1000u);
    EXPECT_EQ(g.data_cun, 12);
}

TEST_F(arm_gdb, split_edge_cases)
{
    struct split_case {
        unsigned long long addr;
        std::vector<unsigned char> bytes;
        bool hex, big;
        unsigned int h, m, t;
        std::vector<unsigned int> words;  // head value, words, tail value
        unsigned long long addr_m, addr_t;
    };
    const split_case cases[] = {
        // X 0x11 0x22 0x33 at ...1, little-endian: the whole head, no words, no tail
        {0x1001, {0x11, 0x22, 0x33}, false, false, 3, 0, 0, {0x112233}, 0x1004, 0x1004},
        // M "1122" at ...2: 0x2211 in either byte order
        {0x1002, {0x11, 0x22}, true, false, 2, 0, 0, {0x2211}, 0x1004, 0x1004},
        {0x1002, {0x11, 0x22}, true, true, 2, 0, 0, {0x2211}, 0x1004, 0x1004},
        // 7 bytes aligned: one word, a 3-byte tail after it
        {0x1000,
         {1, 2, 3, 4, 5, 6, 7},
         false,
         false,
         0,
         1,
         3,
         {0x04030201, 0x050607},
         0x1000,
         0x1004},
        {0x1000,
         {1, 2, 3, 4, 5, 6, 7},
         true,
         true,
         0,
         1,
         3,
         {0x01020304, 0x070605},
         0x1000,
         0x1004},
        // an escaped byte in X data
        {0x1000, {'}', '#', '$', '*'}, false, true, 0, 1, 0, {0x7D23242A}, 0x1000, 0x1000},
        // a short rest after a head joins the head's accumulator
        {0x1003, {0xA1, 0xB2, 0xC3}, false, false, 1, 0, 2, {0xA1, 0xC3B2}, 0x1004, 0x1004},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " n " << c.bytes.size()
                                        << (c.hex ? " M" : " X") << (c.big ? " be" : " le"));
        std::vector<unsigned int> buf;
        const gdb_data_sct d = split(c.addr, c.bytes, c.hex, c.big, buf);
        EXPECT_EQ(d.length_h, c.h);
        EXPECT_EQ(d.length_m, c.m);
        EXPECT_EQ(d.length_t, c.t);
        EXPECT_EQ(d.addr_m, c.addr_m);
        EXPECT_EQ(d.addr_t, c.addr_t);
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(buf[i], c.words[i]) << i;
    }
}

// GDB probes binary download with "X<addr>,0:": the split leaves the caller's zeroed record
// as it is and writes nothing.
TEST_F(arm_gdb, split_of_no_data_leaves_the_record_untouched)
{
    std::vector<unsigned int> buf(2, 0xEEEEEEEE);
    gdb_cmd& g = request("X1000,0:");
    g.addr_base = 0x1000;
    g.data_len = 0;
    g.data_loc = 8;
    gdb_data_sct d{};
    d.wr_buf = buf.data();
    EXPECT_EQ(zor_ep_dbg_arm_gdb_x_parse(&g, &d), 1);
    EXPECT_EQ(d.length_h + d.length_m + d.length_t, 0u);
    EXPECT_EQ(buf[0], 0xEEEEEEEEu);
}

// A packet shorter than its announced length ends the split with what was packed; the buffer
// sized from data_len is never passed.
TEST_F(arm_gdb, short_packet_ends_the_split)
{
    config[0].ejtag_endian = 0;
    std::vector<unsigned int> buf(zor_ep_dbg_arm_split_words(64), 0xEEEEEEEE);
    gdb_cmd& g = request("M1000,40:11223344556677");
    g.addr_base = 0x1000;
    g.data_len = 0x40;
    g.data_loc = 9;
    gdb_data_sct d{};
    d.wr_buf = buf.data();
    EXPECT_EQ(zor_ep_dbg_arm_gdb_x_parse(&g, &d), 1);
    EXPECT_EQ(d.length_m, 16u);
    EXPECT_EQ(buf[0], 0x44332211u);
    EXPECT_EQ(buf[1], 0x00776655u);  // the short rest as a shorter number, swapped
    EXPECT_EQ(buf[2], 0xEEEEEEEEu);
}

TEST_F(arm_gdb, lane_placement_table)
{
    struct lane_case {
        unsigned int size, a;
        bool big, both;
        BOOL ok;
        std::array<unsigned int, 3> d;
    };
    const unsigned int v = 0x00C2B1A0;
    const lane_case cases[] = {
        {1, 0, false, false, 1, {v, 0, 0}},  // a single byte is not masked
        {1, 3, false, false, 1, {v << 24, 0, 0}},
        {1, 1, true, false, 1, {v << 16, 0, 0}},
        {2, 0, false, false, 1, {0xA0, 0xB100, 0}},
        {2, 0, true, false, 1, {0xA00000, 0xB1000000, 0}},
        {2, 1, false, true, 1, {0xA000, 0xB10000, 0}},
        {2, 2, false, false, 1, {0xA00000, 0xB1000000, 0}},
        {2, 2, true, false, 1, {0xA0, 0xB100, 0}},
        {2, 3, false, false, 0, {}},
        {3, 0, false, true, 1, {0xC2, 0xB100, 0xA00000}},
        {3, 0, false, false, 1, {0xA0, 0xB100, 0xC20000}},
        {3, 0, true, true, 1, {0xC20000, 0xB100, 0xA0}},
        {3, 1, false, true, 1, {0xA000, 0xB10000, 0xC2000000}},
        {3, 1, false, false, 1, {0xC200, 0xB10000, 0xA0000000}},
        {3, 1, true, false, 1, {0xC2000000, 0xB10000, 0xA000}},
        {3, 2, false, false, 0, {}},
        {3, 3, true, true, 0, {}},
        {0, 0, false, false, 0, {}},
        {4, 0, false, false, 0, {}},
    };
    for (const lane_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " a " << c.a << " big " << c.big
                                        << " both " << c.both);
        config[0].ejtag_endian = c.big;
        config[0].arm_ahb_enable = c.both;
        config[0].arm_ahb_exist = c.both;
        std::array<unsigned int, 3> d = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
        EXPECT_EQ(zor_ep_dbg_arm_gdb_data_unalign_prepare(0x1000 + c.a, v, c.size, d.data()), c.ok);
        for (unsigned int i = 0; i < 3; ++i)
            EXPECT_EQ(d[i], c.ok && i < c.size ? c.d[i] : 0x5A5A5A5Au) << i;
    }
}

// A little-endian target memory reached by bus words: a byte access takes the byte on the lane
// of its address, a word access writes the word's four bytes from the least significant.
struct lane_memory {
    std::map<unsigned long long, unsigned char> bytes;
    void write_byte(unsigned long long a, unsigned int bus)
    {
        bytes[a] = static_cast<unsigned char>(bus >> (8 * (a & 3)));
    }
    void write_word(unsigned long long a, unsigned int w)
    {
        for (unsigned int i = 0; i < 4; ++i)
            bytes[a + i] = static_cast<unsigned char>(w >> (8 * i));
    }
};

unsigned int exchange_low_two(unsigned int v)
{
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
}
unsigned int reverse_low_three(unsigned int v)
{
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// The split used as the placement's rows without the AHB-AP flags expect it: byte writes for
// head and tail, the tail word rearranged, into `mem`.
bool ar_core_write(const gdb_data_sct& d, unsigned long long addr, lane_memory& mem)
{
    unsigned int bus[3];
    unsigned int k = 0;
    unsigned long long a = addr;
    if (d.length_h != 0) {
        if (!zor_ep_dbg_arm_gdb_data_unalign_prepare(a, d.wr_buf[0], d.length_h, bus)) return false;
        for (unsigned int i = 0; i < d.length_h; ++i) mem.write_byte(a + i, bus[i]);
        k = 1;
        a += d.length_h;
    }
    for (unsigned int i = 0; i < d.length_m; ++i) mem.write_word(a + 4 * i, d.wr_buf[k + i]);
    a += 4ull * d.length_m;
    if (d.length_t != 0) {
        unsigned int v = d.wr_buf[k + d.length_m];
        if (d.length_t == 3) v = reverse_low_three(v);
        if (d.length_t == 2 && d.length_m != 0) v = exchange_low_two(v);
        if (!zor_ep_dbg_arm_gdb_data_unalign_prepare(a, v, d.length_t, bus)) return false;
        for (unsigned int i = 0; i < d.length_t; ++i) mem.write_byte(a + i, bus[i]);
    }
    return true;
}

// Random "X" and "M" writes of 1 to 16 bytes at every alignment, split, rearranged and placed
// by those rows, must leave exactly their bytes in a little-endian memory.
TEST_F(arm_gdb, randomised_round_trip_through_split_and_lanes)
{
    std::mt19937 rng(20260101);
    int placed = 0;
    for (int round = 0; round < 4000; ++round) {
        const unsigned long long addr = 0x20001000 + (rng() & 3);
        const size_t n = 1 + rng() % 16;
        const bool hex = rng() & 1;
        std::vector<unsigned char> bytes(n);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        SCOPED_TRACE(testing::Message()
                     << std::hex << "addr " << addr << " n " << n << (hex ? " M" : " X"));
        std::vector<unsigned int> buf;
        const gdb_data_sct d = split(addr, bytes, hex, false, buf);
        ASSERT_EQ(d.length_h + 4 * d.length_m + d.length_t, n);
        lane_memory mem;
        if (!ar_core_write(d, addr, mem)) continue;  // a placement the table refuses
        ++placed;
        std::vector<unsigned char> back(n);
        for (size_t i = 0; i < n; ++i) back[i] = mem.bytes[addr + i];
        ASSERT_EQ(back, bytes);
        ASSERT_EQ(mem.bytes.size(), n);  // nothing outside the range
    }
    EXPECT_GT(placed, 3000);
}

}  // namespace
