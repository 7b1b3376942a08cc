// The probe API for registers and probe memory: what reaches the dispatcher, the JTAG-AP
// context swap, and the target-memory reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "links_test_util.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_probe.h"

using namespace links_test;

namespace {

// The two port numbers are set apart so that a recorded call tells which of the slot's two records
// was in config[0] when it ran. If they were equal, the count of outer calls in
// ContextSwapBehindJtagAp would take in the inner ones as well.
constexpr int kInnerPort = 1111;  // the slot's record in config
constexpr int kOuterPort = 2222;  // its outer ARM view in arm_jtag_ap_conf

// Base fixture of the API tests: the recorders stand in for the links, so a test makes an API call
// and then reads calls() to see which link, operation and port it led to. Slot 0 is global state
// and is reset on both sides of a test, because a leftover JTAG-AP flag would send the next test's
// calls to another link.
class ProbeApi : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0();
        install_recorders();
    }
    void TearDown() override { reset_slot0(); }

    // A slot whose MIPS core sits behind an ARM JTAG-AP: the dispatcher sends its transfers to
    // the virtual probe; the outer view goes to the real probe (USB).
    void behind_jtag_ap()
    {
        config[0].port = kInnerPort;
        config[0].is_arm_jtag_ap = 1;
        config[0].virtual_jtag_en = 1;
        // The outer view starts as a copy of the slot's record, so is_arm_jtag_ap is set in both.
        // The port and virtual_jtag_en have to be overridden after this copy, or the copy would
        // undo them.
        arm_jtag_ap_conf[0] = config[0];
        arm_jtag_ap_conf[0].port = kOuterPort;
        arm_jtag_ap_conf[0].virtual_jtag_en = 0;
        // The counters start far apart, 100 outside and 0 inside, so that an increment landing in
        // the wrong record shows up as a wrong number.
        arm_jtag_ap_conf[0].init_times = 100;
        config[0].init_times = 0;
        calls().clear();
    }

    // Flattens the call log into strings such as "usb:wr_mem@2222", so that link, operation, port
    // and order are compared in one go.
    std::vector<std::string> where()
    {
        std::vector<std::string> v;
        for (const Call& c : calls())
            v.push_back(c.link + ":" + c.op + "@" + std::to_string(c.port));
        return v;
    }
};

TEST_F(ProbeApi, RegistersAndWordsGoStraightToTheDispatcher)
{
    reg_answer() = 0x31;
    EXPECT_EQ(zor_ep_probe_rd_reg(50), 0x31);
    // 0x1A5 does not fit in eight bits; the recorder must see 0x1A5 & 0xFF = 0xA5, while the call
    // itself still returns 1.
    EXPECT_EQ(zor_ep_probe_set_reg(212, 0x1A5), 1);  // the low 8 bits are sent
    unsigned int w = 0;
    // A word read is logged under the operation name wr_mem just as a word write is, so the third
    // and fourth entries below carry the same name.
    EXPECT_EQ(zor_ep_probe_read(0xFF2001F8u, &w), 1);
    EXPECT_EQ(w, 0xC0DE0000u);
    EXPECT_EQ(zor_ep_probe_write(0xFF20001Cu, 9), 1);
    EXPECT_EQ(zor_ep_probe_mem_wr_2(0xFF200010u, 1, 0xFF200014u, 2), 1);
    unsigned int words[3] = {};
    // The last initializer is the write flag: 1 gives block_write, and clearing s.write below
    // turns the same descriptor into a block_read.
    spp_sec_tp s = {0xFF20A000u, words, 3, 1};
    EXPECT_EQ(zor_ep_probe_wr_addr_inc(&s), 1);
    s.write = 0;
    EXPECT_EQ(zor_ep_probe_wr_addr_inc(&s), 1);
    ASSERT_EQ(calls().size(), 7u);
    EXPECT_EQ(calls()[0].op, "rd_reg");
    EXPECT_EQ(calls()[1].op, "wr_reg");
    EXPECT_EQ(calls()[1].a, 212u);
    EXPECT_EQ(calls()[1].b, 0xA5u);
    EXPECT_EQ(calls()[2].op, "wr_mem");
    EXPECT_EQ(calls()[3].op, "wr_mem");
    EXPECT_EQ(calls()[3].d, 9u);
    EXPECT_EQ(calls()[4].op, "mem_wr_2");
    EXPECT_EQ(calls()[5].op, "block_write");
    EXPECT_EQ(calls()[6].op, "block_read");
    for (const Call& c : calls()) EXPECT_EQ(c.link, "usb");
}

// Each row gives one API call and the exact transfers expected. Memory writes run twice, first on
// the real probe with the outer record and then on the virtual probe with the inner one. Reads and
// ordinary register writes run once, inside; register 63 is the register write that goes both
// ways.
TEST_F(ProbeApi, ContextSwapBehindJtagAp)
{
    const std::string outer = "@" + std::to_string(kOuterPort);
    const std::string inner = "@" + std::to_string(kInnerPort);
    unsigned int words[2] = {};
    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> expect;
    } cases[] = {
        {"word write",
         [] { zor_ep_probe_write(0xFF200000u, 1); },
         {"usb:wr_mem" + outer, "virtual:wr_mem" + inner}},
        {"two words",
         [] { zor_ep_probe_mem_wr_2(0xFF200000u, 1, 0xFF200004u, 2); },
         {"usb:mem_wr_2" + outer, "virtual:mem_wr_2" + inner}},
        {"register 62", [] { zor_ep_probe_set_reg(62, 1); }, {"virtual:wr_reg" + inner}},
        {"register 63",
         [] { zor_ep_probe_set_reg(63, 2); },
         {"usb:wr_reg" + outer, "virtual:wr_reg" + inner}},
        {"block read",
         [&] {
             spp_sec_tp s = {0xFF20A000u, words, 2, 0};
             zor_ep_probe_wr_addr_inc(&s);
         },
         {"virtual:block_read" + inner}},
        {"block write",
         [&] {
             spp_sec_tp s = {0xFF20A000u, words, 2, 1};
             zor_ep_probe_wr_addr_inc(&s);
         },
         {"usb:block_write" + outer, "virtual:block_write" + inner}},
        {"memory batch",
         [] {
             // A nonzero data_reg makes this a memory batch, which is sent to both probes.
             zor_ep_pc_dr_tp b{};
             b.size = 1;
             b.data_reg = 1;
             b.write = 1;
             zor_ep_probe_wr_all(&b);
         },
         {"usb:wr_all" + outer, "virtual:wr_all" + inner}},
        {"register batch",
         [] {
             // data_reg stays 0 from the value initialization, so this is a register batch and
             // stays on the virtual probe.
             zor_ep_pc_dr_tp b{};
             b.size = 1;
             b.write = 1;
             zor_ep_probe_wr_all(&b);
         },
         {"virtual:wr_all" + inner}},
        {"register read", [] { zor_ep_probe_rd_reg(14); }, {"virtual:rd_reg" + inner}},
        {"word read", [&] { zor_ep_probe_read(0xFF2001F8u, words); }, {"virtual:wr_mem" + inner}},
    };
    for (const auto& c : cases) {
        // The records are rebuilt for each row, because the calls change init_times and the log
        // must start empty for the comparison.
        behind_jtag_ap();
        c.call();
        EXPECT_EQ(where(), c.expect) << c.what;
        // The slot's record is the one it was, apart from what the inner pass changed; what
        // the outer pass changed stays in the outer view.
        int outer_calls = 0, inner_calls = 0;
        // The conditional picks the counter that is then incremented. For the word write this
        // gives one outer and one inner call, so the checks below expect init_times of 101 in the
        // outer view and 1 in config[0]. A swap that failed to save or restore a record would mix
        // the two numbers.
        for (const Call& call : calls()) (call.port == kOuterPort ? outer_calls : inner_calls)++;
        EXPECT_EQ(config[0].port, kInnerPort) << c.what;
        EXPECT_EQ(config[0].virtual_jtag_en, 1) << c.what;
        EXPECT_EQ(config[0].init_times, inner_calls) << c.what;
        EXPECT_EQ(arm_jtag_ap_conf[0].init_times, 100 + outer_calls) << c.what;
        EXPECT_EQ(arm_jtag_ap_conf[0].virtual_jtag_en, 0) << c.what;
        EXPECT_EQ(config[0].is_arm_jtag_ap, 1) << c.what;
    }
}

// ---- target memory into bytes --------------------------------------------------------------

struct MemReq {
    // One request as the backend saw it: the packet text and, beside it, the address and length
    // already parsed, so that a test can check that the two agree.
    std::string text;
    unsigned long long addr;
    int len;
};

std::vector<MemReq> g_reqs;
// How fake_m answers: Good is correct data, Error an E01 reply, Short one byte too few, Fail a
// zero return, and BadDigit a reply of the right length whose last character is not hex.
enum class Reply { Good, Error, Short, Fail, BadDigit } g_reply = Reply::Good;
int g_fail_at = 0;  // request number (from 1) that gets g_reply; 0: every one

// Stands in for the backend's memory read. It logs the request, picks the reply mode and fills
// send_buf with two hex digits for each byte, high digit first. The data depends on the address
// alone, so a test can work out any byte without keeping a memory image.
BOOL fake_m(gdb_cmd* req)
{
    g_reqs.push_back(
        {std::string(req->rec_buf, (size_t)req->rec_len), req->addr_base, req->data_len});
    // The request has already been pushed, so g_reqs.size() is its number counted from 1, which is
    // what g_fail_at is compared with.
    Reply mode = (g_fail_at == 0 || (int)g_reqs.size() == g_fail_at) ? g_reply : Reply::Good;
    if (mode == Reply::Fail) return 0;
    // An error reply still returns 1; the failure lies in the reply text alone, so the reader has
    // to look at the contents and not just at the return value.
    if (mode == Reply::Error) {
        zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
        return 1;
    }
    static const char* hex = "0123456789abcdef";
    int n = req->data_len;
    for (int i = 0; i < n; ++i) {
        // Multiplying by 7 gives neighbouring addresses different bytes, and the pattern repeats
        // after 256. A piece of 16368 bytes is 63 * 256 + 240, so a piece stored at the wrong
        // piece offset does not match by chance.
        unsigned v = (unsigned)((req->addr_base + (unsigned)i) * 7u) & 0xFF;
        req->send_buf[2 * i] = hex[v >> 4];
        req->send_buf[2 * i + 1] = hex[v & 15];
    }
    req->send_len = 2 * n;
    if (mode == Reply::Short) req->send_len = 2 * n - 2;
    // The bad character comes last, so a reader that stored bytes while decoding would already
    // have written most of the piece. AFailedPieceIsReported looks for that.
    if (mode == Reply::BadDigit) req->send_buf[2 * n - 1] = 'x';
    return 1;
}

// Adds a MIPS backend whose m entry is fake_m, and clears the request log and reply settings,
// which are globals that would otherwise carry over between tests.
class MemRead : public ProbeApi {
   protected:
    void SetUp() override
    {
        ProbeApi::SetUp();
        config[0].is_mips = 1;
        // Static, so that the table handed over by pointer is still there once SetUp has returned.
        static zor_ep_backend_ops ops = {};
        ops.m = fake_m;
        saved_ = zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &ops);
        g_reqs.clear();
        g_reply = Reply::Good;
        g_fail_at = 0;
    }
    void TearDown() override
    {
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, nullptr);
        ProbeApi::TearDown();
    }
    const zor_ep_backend_ops* saved_ = nullptr;
};

// Must stay the same formula as in fake_m; address 0xa0000012, for example, gives 0x12 * 7 = 0x7e.
unsigned char expected_byte(unsigned addr)
{
    return (unsigned char)((addr * 7u) & 0xFF);
}

// 40000 bytes split into 16368 + 16368 + 7264, which are the hex lengths 3ff0, 3ff0 and 1c60, and
// each start address is the previous one plus 0x3ff0. Eight guard bytes after the destination show
// an overrun.
TEST_F(MemRead, PiecesOf16368BytesFillTheDestinationContiguously)
{
    const unsigned base = 0x80001000u;
    std::vector<unsigned char> dst(40000 + 8, 0xEE);
    EXPECT_EQ(zor_ep_probe_mem_read(base, 40000, dst.data()), 1);
    ASSERT_EQ(g_reqs.size(), 3u);
    EXPECT_EQ(g_reqs[0].text, "m80001000,03ff0");
    EXPECT_EQ(g_reqs[1].text, "m80004ff0,03ff0");
    EXPECT_EQ(g_reqs[2].text, "m80008fe0,01c60");
    EXPECT_EQ(g_reqs[1].addr, base + 16368);
    EXPECT_EQ(g_reqs[2].len, 7264);
    for (unsigned i = 0; i < 40000; ++i) ASSERT_EQ(dst[i], expected_byte(base + i)) << i;
    EXPECT_EQ(dst[40000], 0xEE);  // nothing beyond the count
}

// The length field has two forms: one hex digit up to 15, and five digits with leading zeros from
// 16 on. The lengths 15 and 16 pin the boundary.
TEST_F(MemRead, ShortRequestsUseOneLengthDigit)
{
    unsigned char dst[8];
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(zor_ep_probe_mem_read(0xa0000010u, 3, dst), 1);
    ASSERT_EQ(g_reqs.size(), 1u);
    EXPECT_EQ(g_reqs[0].text, "ma0000010,3");
    EXPECT_EQ(dst[2], expected_byte(0xa0000012u));
    EXPECT_EQ(dst[3], 0xEE);  // exactly 3 bytes written
    g_reqs.clear();
    std::vector<unsigned char> d15(15);
    EXPECT_EQ(zor_ep_probe_mem_read(0xa0000010u, 15, d15.data()), 1);
    EXPECT_EQ(g_reqs[0].text, "ma0000010,f");
    g_reqs.clear();
    std::vector<unsigned char> d16(16);
    EXPECT_EQ(zor_ep_probe_mem_read(0xa0000010u, 16, d16.data()), 1);
    EXPECT_EQ(g_reqs[0].text, "ma0000010,00010");
}

// 20000 bytes need two pieces, 16368 and 3632, and the second one fails in each of the four ways.
// The call then returns 0, yet the first piece stays in the destination, so a caller must not take
// a failed read for an untouched buffer.
TEST_F(MemRead, AFailedPieceIsReported)
{
    for (Reply r : {Reply::Error, Reply::Short, Reply::Fail, Reply::BadDigit}) {
        g_reqs.clear();
        g_reply = r;
        g_fail_at = 2;
        std::vector<unsigned char> dst(20000, 0xEE);
        EXPECT_EQ(zor_ep_probe_mem_read(0x1000u, 20000, dst.data()), 0) << (int)r;
        EXPECT_EQ(g_reqs.size(), 2u);  // no request after the failed one
        EXPECT_EQ(dst[0], expected_byte(0x1000u));
        EXPECT_EQ(dst[16368], 0xEE) << (int)r;  // the failed piece stores nothing
    }
    g_reply = Reply::Error;
    g_fail_at = 0;
    unsigned char one = 0xEE;
    // The first two characters of the reply, E and 0, would decode as a valid byte, so a one-byte
    // read is the case where an unchecked error reply would pass for data.
    EXPECT_EQ(zor_ep_probe_mem_read(0x1000u, 1, &one), 0);  // "E01" is not two hex digits of data
    EXPECT_EQ(one, 0xEE);
}

}  // namespace
