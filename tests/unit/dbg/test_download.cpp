// Download collection: consecutive "M"/"X" payloads become one write request, written by the
// chosen writer when the run is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg_mem_support.h"

using namespace zor_test;

namespace {

// A parsed "M" or "X" packet, as the back-ends' download entries hand it over.
struct packet {
    std::string text;
    gdb_cmd req{};
    char reply[64] = {};

    explicit packet(std::string t) : text(std::move(t))
    {
        req.rec_buf = text.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = reply;
        EXPECT_EQ(zor_ep_dbg_get_packet_len(&req), 1) << text;
    }
};

void collect(const std::string& text)
{
    packet p(text);
    EXPECT_EQ(zor_ep_dbg_dma_collect_data(&p.req), 1);
}

std::string hex_run(unsigned n, unsigned seed)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned b = (seed + i) & 0xFF;
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string m_packet(unsigned addr, unsigned n, unsigned seed)
{
    char head[32];
    std::snprintf(head, sizeof head, "M%x,%x:", addr, n);
    return head + hex_run(n, seed);
}

class Download : public testing::Test {
   protected:
    zor_ep_conf* c = nullptr;
    void SetUp() override
    {
        c = &fresh_slot();
        c->dma_sup = 1;  // the "M"/"X" handlers write the run
    }
    void TearDown() override { fresh_slot(); }
};

TEST_F(Download, TwoPacketsBecomeOneRequest)
{
    recording_backend be;
    collect("M80000000,4:11223344");
    collect("M80000004,4:55667788");
    const dbg_load_mem_str& d = c->dbg_load_mem;
    EXPECT_EQ(d.collect_flag, 1);
    EXPECT_EQ(d.data_total_num, 8);
    EXPECT_EQ(d.addr_base, 0x80000000u);
    EXPECT_TRUE(be.calls.empty());

    EXPECT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 1u);
    EXPECT_EQ(be.calls[0].entry, "up_m");
    EXPECT_EQ(be.calls[0].text, "M80000000,00000008:1122334455667788");
    EXPECT_EQ(be.calls[0].rec_len, 35);
    EXPECT_EQ(d.collect_flag, 0);
    EXPECT_EQ(d.data_buf, nullptr);
    EXPECT_EQ(d.data_total_num, 0);
    EXPECT_EQ(d.packet_num, 0);
    EXPECT_EQ(d.tm_out_counter, 0);
    EXPECT_EQ(zor_ep_dbg_wr_data2memory(), 0);  // nothing open: nothing written
    EXPECT_EQ(be.calls.size(), 1u);
}

TEST_F(Download, AArch64FormCarriesSixteenAddressDigits)
{
    c->is_mips = 0;
    c->is_armv8_arch = 1;
    c->armv8_el_value = 1;
    c->is_armv8_aarch64[1] = 1;
    recording_backend be;
    collect("M80000000,4:11223344");
    collect("M80000004,4:55667788");
    EXPECT_EQ(c->dbg_load_mem.data_offset, 27 + 16);
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 1u);
    EXPECT_EQ(be.calls[0].text, "M0000000080000000,00000008:1122334455667788");
    EXPECT_EQ(be.calls[0].text.substr(27), "1122334455667788");
    EXPECT_EQ(be.calls[0].rec_len, 43);

    collect("M123456780,2:abcd");  // a 64-bit address keeps its upper half
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    EXPECT_EQ(be.calls[1].text, "M0000000123456780,00000002:abcd");
}

TEST_F(Download, BinaryRunGoesToTheXHandlerAsReceived)
{
    recording_backend be;
    const std::string bin1("\x00\x7d\x23\xff", 4), bin2("\x24\x2a\x00", 3);
    collect("X80001000,4:" + bin1);
    collect("X80001004,3:" + bin2);
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 1u);
    EXPECT_EQ(be.calls[0].entry, "up_x");
    EXPECT_EQ(be.calls[0].text, "X80001000,00000007:" + bin1 + bin2);
    EXPECT_EQ(be.calls[0].rec_len, 26);
}

TEST_F(Download, WriterChoice)
{
    struct row {
        bool dma_sup, fast_load_en, in_dmem;
        const char* entry;
    };
    const row rows[] = {
        {false, true, false, "fast_load"},
        {false, true, true, "up_m"},  // a DMEM window is written by the handler
        {true, true, false, "up_m"},
        {false, false, false, "up_m"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.entry);
        c->dma_sup = r.dma_sup;
        c->fast_load_en = r.fast_load_en;
        recording_backend be;
        be.in_dmem = r.in_dmem;
        collect("M80000000,2:beef");
        EXPECT_EQ(zor_ep_dbg_wr_data2memory(), 1);
        ASSERT_EQ(be.calls.size(), 1u);
        EXPECT_EQ(be.calls[0].entry, r.entry);
        EXPECT_EQ(be.calls[0].text, "M80000000,00000002:beef");
    }
}

TEST_F(Download, FailedWriteStillClosesTheRun)
{
    recording_backend be;
    be.write_result = 0;
    collect("M80000000,2:beef");
    EXPECT_EQ(zor_ep_dbg_wr_data2memory(), 0);
    EXPECT_EQ(c->dbg_load_mem.collect_flag, 0);
    EXPECT_EQ(c->dbg_load_mem.data_buf, nullptr);

    // A run whose first letter is neither "M" nor "X" is not written.
    gdb_cmd req{};
    std::string text = "Q80000000,2:beef";
    req.rec_buf = text.data();
    req.rec_len = static_cast<int>(text.size());
    req.addr_base = 0x80000000;
    req.data_len = 2;
    req.data_loc = 12;
    zor_ep_dbg_dma_collect_data(&req);
    EXPECT_EQ(zor_ep_dbg_wr_data2memory(), 0);
    EXPECT_EQ(be.calls.size(), 1u);
    EXPECT_EQ(c->dbg_load_mem.collect_flag, 0);
}

// A long hex run reaches far past DBG_WRITE_MEMORY_SIZE + 32 bytes into the block; the write
// handler's reply must not land in it.
TEST_F(Download, WriteHandlersReplyAreaLiesAfterTheText)
{
    c->dbg_xm_max_size = 64;
    recording_backend be;
    be.reply_size = 200;
    std::string payload;
    for (unsigned i = 0; i < 7; ++i) {
        const std::string pkt = m_packet(0x80000000 + 64 * i, 64, i * 64);
        collect(pkt);
        payload += pkt.substr(pkt.find(':') + 1);
    }
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 1u);
    EXPECT_EQ(be.calls[0].text, "M80000000,000001c0:" + payload);
    EXPECT_GT(be.calls[0].reply_gap, be.calls[0].rec_len);
}

TEST_F(Download, PayloadThatWouldNotFitWritesTheRunFirst)
{
    c->dbg_xm_max_size = 16;  // a block of 16 x 16 + 256 bytes
    recording_backend be;
    std::string expect_first = "M80000000,00000070:", expect_second = "M80000070,00000010:";
    for (unsigned i = 0; i < 8; ++i) {
        const std::string pkt = m_packet(0x80000000 + 16 * i, 16, i * 16);
        collect(pkt);
        (i < 7 ? expect_first : expect_second) += pkt.substr(pkt.find(':') + 1);
    }
    ASSERT_EQ(be.calls.size(), 1u);  // the eighth payload did not fit
    EXPECT_EQ(be.calls[0].text, expect_first);
    EXPECT_EQ(c->dbg_load_mem.collect_flag, 1);
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 2u);
    EXPECT_EQ(be.calls[1].text, expect_second);

    // A payload larger than a whole block is still kept whole.
    c->dbg_xm_max_size = 4;
    const std::string big = m_packet(0x80001000, 400, 3);
    collect(big);
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    EXPECT_EQ(be.calls[2].text, "M80001000,00000190:" + big.substr(big.find(':') + 1));
    EXPECT_GT(be.calls[2].reply_gap, be.calls[2].rec_len);
}

// The lengths a client declares add up in the run's header; a run never claims more than the
// "M" parser reads back from it (a length from bit 28 up reads as 0), nor wraps its total.
TEST_F(Download, LengthsPastWhatTheHeaderCarriesStartANewRun)
{
    recording_backend be;
    for (int i = 0; i < 9; ++i) collect("M80000000,fffffff:aa");
    collect("M90000000,1:bb");
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 10u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(be.calls[i].text, "M80000000,0fffffff:aa");
    EXPECT_EQ(be.calls[9].text, "M90000000,00000001:bb");

    // Below the limit the run goes on; one byte past it starts the next run.
    collect("M80000000,ffffffe:aa");
    collect("M80000001,1:bb");
    collect("M80000002,1:cc");
    ASSERT_EQ(zor_ep_dbg_wr_data2memory(), 1);
    ASSERT_EQ(be.calls.size(), 12u);
    EXPECT_EQ(be.calls[10].text, "M80000000,0fffffff:aabb");
    EXPECT_EQ(be.calls[11].text, "M80000002,00000001:cc");
    for (const call& w : be.calls) {
        packet back(w.text.substr(0, 19));
        EXPECT_GT(back.req.data_len, 0) << w.text;
    }
}

TEST_F(Download, RunKeepsTheClientsAddressForTheWriter)
{
    recording_backend be;
    packet p("M80000000,2:beef");
    p.req.addr_ori = 0x00000000;  // the client's address before translation
    zor_ep_dbg_dma_collect_data(&p.req);
    EXPECT_EQ(c->dbg_load_mem.gdb_dbg.addr_ori, 0u);
    EXPECT_EQ(c->dbg_load_mem.gdb_dbg.rec_buf, c->dbg_load_mem.data_buf);
    zor_ep_dbg_wr_data2memory();
}

}  // namespace
