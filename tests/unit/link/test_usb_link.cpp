// The CH341 USB link's byte streams, device write by device write, through a recording bridge
// device; its failure messages; its batch limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "links_test_util.h"
#include "zor_ep_usb.h"

using namespace links_test;

namespace {

using Bytes = std::vector<unsigned char>;

// A bridge device that records every write and read request and answers read requests from
// a queue.
struct Dev {
    std::vector<Bytes> writes;         // device writes
    std::vector<int> requests;         // read requests, bytes asked for
    std::vector<std::string> opened;   // names
    std::deque<unsigned char> answer;  // bytes the probe sends back
    int write_short = -1;              // next write reports this count
    bool fail_open = false;
    bool busy = false;  // the probe stays busy
    int closes = 0;
    int next_handle = 5;             // what the next open returns
    std::vector<int> closed;         // handles closed, in order
    std::vector<int> write_handles;  // the handle of every write
    std::string life;                // 'o' open, 'c' close, in order
    // order of events: 'w' write, 'r' read request, 'b' busy wait
    std::string order;
};

Dev* g = nullptr;

int dev_open(const char* name, int)
{
    g->opened.push_back(name);
    g->life += 'o';
    return g->fail_open ? -1 : g->next_handle;
}
int dev_write(int h, const unsigned char* b, int n)
{
    g->writes.emplace_back(b, b + n);
    g->write_handles.push_back(h);
    g->order += 'w';
    if (g->write_short >= 0) return g->write_short;
    return n;
}
int dev_read(int, unsigned char* b, int n)
{
    g->requests.push_back(n);
    g->order += 'r';
    int k = 0;
    while (k < n && !g->answer.empty()) {
        b[k++] = g->answer.front();
        g->answer.pop_front();
    }
    return k;
}
void dev_close(int h)
{
    g->closes++;
    g->closed.push_back(h);
    g->life += 'c';
}

BOOL dev_busy_wait(int)
{
    g->order += 'b';
    return g->busy ? FALSE : TRUE;
}

const zor_ep_usb_dev_ops kDev = {dev_open, dev_write, dev_read, nullptr, dev_close, nullptr};
// A device that reports whether the probe is busy before each word write (the vendor library's).
const zor_ep_usb_dev_ops kBusyDev = {dev_open,      dev_write, dev_read,
                                     dev_busy_wait, dev_close, nullptr};

Bytes cmd_packet(unsigned char code)
{
    Bytes b(32, 0);
    b[0] = 0xA7;
    b[31] = code;
    return b;
}

void append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}
void pad(Bytes& b)
{
    while (b.size() % 32) b.push_back(0);
}
void le32(Bytes& b, unsigned v)
{
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}

// The block write of n bytes of `words` as the bridge expects it.
Bytes block_stream(unsigned addr, const unsigned* words, unsigned nbytes)
{
    Bytes payload;
    le32(payload, addr);
    payload.push_back((unsigned char)nbytes);
    payload.push_back((unsigned char)(nbytes >> 8));
    for (unsigned i = 0; i < nbytes / 4; ++i) le32(payload, words[i]);
    Bytes out = cmd_packet(20);
    for (size_t off = 0; off < payload.size() || off == 0; off += 31) {
        pad(out);
        out.push_back(0xA6);
        size_t k = std::min<size_t>(31, payload.size() - off);
        out.insert(out.end(), payload.begin() + (long)off, payload.begin() + (long)(off + k));
        if (payload.size() <= off + 31) break;
    }
    return out;
}

class UsbLink : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(1);
        dev_ = Dev{};
        g = &dev_;
        saved_ = zor_ep_usb_set_dev_override(&kDev);
        usb_id = 0;
        ASSERT_EQ(zor_ep_usb_init(), 1);
        dev_.opened.clear();
    }
    void TearDown() override
    {
        zor_ep_usb_close();
        zor_ep_usb_set_dev_override(nullptr);
        reset_slot0();
    }
    std::vector<unsigned> words(unsigned n, unsigned seed = 0x01020304u)
    {
        std::vector<unsigned> w(n);
        for (unsigned i = 0; i < n; ++i) w[i] = seed * (i + 1) + (i << 24);
        return w;
    }
    Dev dev_;
    const zor_ep_usb_dev_ops* saved_ = nullptr;
};

TEST_F(UsbLink, BlockOf1000WordsIsTwoWrites)
{
    auto w = words(1000);
    spp_sec_tp s = {0xFF20A000u, w.data(), 1000, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
    ASSERT_EQ(dev_.writes.size(), 2u);
    EXPECT_EQ(dev_.writes[0].size(), 4093u);
    EXPECT_EQ(dev_.writes[0], block_stream(0xFF20A000u, w.data(), 3928));
    EXPECT_EQ(dev_.writes[1], block_stream(0xFF20A000u + 3928, w.data() + 982, 72));
    EXPECT_TRUE(dev_.requests.empty());
}

TEST_F(UsbLink, BlockOf6WordsIsOne63ByteWrite)
{
    auto w = words(6);
    spp_sec_tp s = {0xFF200040u, w.data(), 6, 1};
    zor_ep_pc_dr_wr_addr_inc(&s);
    ASSERT_EQ(dev_.writes.size(), 1u);
    Bytes expect = cmd_packet(20);
    expect.push_back(0xA6);
    le32(expect, 0xFF200040u);
    expect.push_back(24);
    expect.push_back(0);
    for (unsigned v : w) le32(expect, v);
    EXPECT_EQ(expect.size(), 63u);
    EXPECT_EQ(dev_.writes[0], expect);
}

TEST_F(UsbLink, EmptyBlockSendsNothing)
{
    spp_sec_tp s = {0xFF200040u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
    EXPECT_TRUE(dev_.writes.empty());
}

TEST_F(UsbLink, LinkDataOf9WordsIsOne224ByteWrite)
{
    auto w = words(9);
    spp_sec_tp s = {0xFF20A000u, w.data(), 9, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_link_data(&s, 0xFF20001Cu, 32), 1);
    ASSERT_EQ(dev_.writes.size(), 1u);
    Bytes expect = block_stream(0xFF20A000u, w.data(), 36);
    pad(expect);
    EXPECT_EQ(expect.size(), 96u);
    append(expect, cmd_packet(8));
    expect.push_back(0xA6);
    le32(expect, 0xFF200014u);
    le32(expect, 3);
    pad(expect);
    append(expect, cmd_packet(8));
    expect.push_back(0xA6);
    for (int i = 0; i < 4; ++i) {
        le32(expect, 0xFF20001Cu);
        le32(expect, 32);
    }
    expect.resize(224);  // the fourth value loses its last byte
    EXPECT_EQ(dev_.writes[0], expect);
}

TEST_F(UsbLink, LinkDataBlockPiecesAndEmptyBlock)
{
    // 1000 words: the full 3928-byte piece goes at once, the rest shares the last write.
    auto w = words(1000);
    spp_sec_tp s = {0xFF20A000u, w.data(), 1000, 1};
    zor_ep_pc_dr_wr_link_data(&s, 0xFF20001Cu, 32);
    ASSERT_EQ(dev_.writes.size(), 2u);
    EXPECT_EQ(dev_.writes[0], block_stream(0xFF20A000u, w.data(), 3928));
    EXPECT_EQ(dev_.writes[1].size() % 32, 0u);
    Bytes head(dev_.writes[1].begin(), dev_.writes[1].begin() + 113);
    EXPECT_EQ(head, block_stream(0xFF20A000u + 3928, w.data() + 982, 72));
    // 982 words, exactly one full piece: it goes alone, the last write carries no block.
    dev_.writes.clear();
    spp_sec_tp f = {0xFF20A000u, w.data(), 982, 1};
    zor_ep_pc_dr_wr_link_data(&f, 0xFF20001Cu, 32);
    ASSERT_EQ(dev_.writes.size(), 2u);
    EXPECT_EQ(dev_.writes[0], block_stream(0xFF20A000u, w.data(), 3928));
    ASSERT_EQ(dev_.writes[1].size(), 128u);
    EXPECT_EQ(dev_.writes[1][31], 8);
    EXPECT_EQ(dev_.writes[1][37], 982 / 3 & 0xFF);  // the count word first
    EXPECT_EQ(dev_.writes[1][38], 982 / 3 >> 8);
    // 0 words: only the count word (0) and the command word.
    dev_.writes.clear();
    spp_sec_tp e = {0xFF20A000u, nullptr, 0, 1};
    zor_ep_pc_dr_wr_link_data(&e, 0xFF20001Cu, 32);
    ASSERT_EQ(dev_.writes.size(), 1u);
    EXPECT_EQ(dev_.writes[0].size(), 128u);
    EXPECT_EQ(dev_.writes[0][31], 8);
    EXPECT_EQ(dev_.writes[0][37], 0);  // count 0
}

TEST_F(UsbLink, RegisterReadOf50)
{
    dev_.answer = {0x1B};
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0x1B);
    ASSERT_EQ(dev_.writes.size(), 1u);
    Bytes expect = cmd_packet(12);
    expect.push_back(0xA6);
    expect.push_back(50);
    EXPECT_EQ(dev_.writes[0], expect);
    EXPECT_EQ(dev_.requests, std::vector<int>{1});
    EXPECT_EQ(dev_.order, "wr");
}

TEST_F(UsbLink, RegisterWriteAndWordWrites)
{
    zor_ep_pc_dr_set_reg(0x1D3, 0x1FF);  // the low bytes are sent
    unsigned vals[2] = {0x11223344u, 0x55667788u};
    spp_sec_tp s = {0xFF200010u, vals, 2, 1};
    zor_ep_pc_dr_mem_wr_sec(&s);
    ASSERT_EQ(dev_.writes.size(), 3u);
    Bytes reg = cmd_packet(16);
    append(reg, {0xA6, 0xD3, 0xFF});
    EXPECT_EQ(dev_.writes[0], reg);
    for (int i = 0; i < 2; ++i) {
        Bytes word = cmd_packet(8);
        word.push_back(0xA6);
        le32(word, 0xFF200010u + 4 * i);
        le32(word, vals[i]);
        EXPECT_EQ(dev_.writes[1 + i], word);
        EXPECT_EQ(word.size(), 41u);
    }
}

TEST_F(UsbLink, EveryWordWriteOfASectionWaitsWhileTheProbeIsBusy)
{
    zor_ep_usb_set_dev_override(&kBusyDev);
    unsigned vals[3] = {1, 2, 3};
    spp_sec_tp s = {0xFF200010u, vals, 3, 1};
    EXPECT_EQ(zor_ep_usb_wr_mem(&s), 1);
    EXPECT_EQ(dev_.order, "bwbwbw");
    zor_ep_pc_dr_set_reg(24, 1);  // a register write does not wait
    EXPECT_EQ(dev_.order, "bwbwbww");
}

TEST_F(UsbLink, AProbeThatStaysBusyEndsTheProgram)
{
    zor_ep_usb_set_dev_override(&kBusyDev);
    dev_.busy = true;
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    unsigned v = 1;
                    spp_sec_tp s = {0xFF200010u, &v, 1, 1};
                    zor_ep_usb_wr_mem(&s);
                    std::_Exit(98);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Found Probe busy when write data to memory !\n"
                "please check the connection of USB cable !!!\n"
                "please check the power of probe!!!\n"
                "please re-plug the USB cable if probe is powered on!!!\n");
}

TEST_F(UsbLink, ReadSectionIsABlockReadWithRequestsOf32)
{
    // 20 words: one command 26 of 80 bytes, then read requests of 32, 32 and 16.
    for (int i = 0; i < 80; ++i) dev_.answer.push_back((unsigned char)i);
    unsigned w[20] = {};
    spp_sec_tp s = {0xFF202000u, w, 20, 0};
    EXPECT_EQ(zor_ep_pc_dr_mem_wr_sec(&s), 1);
    ASSERT_EQ(dev_.writes.size(), 1u);
    Bytes expect = cmd_packet(26);
    expect.push_back(0xA6);
    le32(expect, 0xFF202000u);
    append(expect, {80, 0});
    EXPECT_EQ(dev_.writes[0], expect);
    EXPECT_EQ(dev_.requests, (std::vector<int>{32, 32, 16}));
    EXPECT_EQ(w[0], 0x03020100u);
    EXPECT_EQ(w[19], 0x4F4E4D4Cu);
    // A one-word read asks for 4 bytes.
    dev_.requests.clear();
    dev_.answer = {1, 2, 3, 4};
    unsigned one = 0;
    zor_ep_pc_dr_mem_rd(0xFF2001F8u, &one);
    EXPECT_EQ(dev_.requests, std::vector<int>{4});
    EXPECT_EQ(one, 0x04030201u);
}

TEST_F(UsbLink, LargeReadsComeInPiecesAndPortions)
{
    // 5000 words = 20000 bytes: pieces of 3928 (5 of them, then 360), requests of 32.
    std::vector<unsigned> w(5000);
    for (int i = 0; i < 20000; ++i) dev_.answer.push_back((unsigned char)(i * 13));
    spp_sec_tp s = {0xFF220000u, w.data(), 5000, 0};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&s), 1);
    ASSERT_EQ(dev_.writes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(dev_.writes[i].size(), 39u);
        unsigned addr = dev_.writes[i][33] | dev_.writes[i][34] << 8 | dev_.writes[i][35] << 16 |
                        (unsigned)dev_.writes[i][36] << 24;
        EXPECT_EQ(addr, 0xFF220000u + 3928 * i);
    }
    int total = 0;
    for (int r : dev_.requests) {
        EXPECT_LE(r, 32);
        total += r;
    }
    EXPECT_EQ(total, 20000);
    EXPECT_EQ(w[4999] & 0xFF, (unsigned char)(19996 * 13));
}

TEST_F(UsbLink, TwoWordWritesIn107Bytes)
{
    zor_ep_pc_dr_mem_wr_2(0xFF200010u, 0xAAAA5555u, 0xFF20001Cu, 9);
    ASSERT_EQ(dev_.writes.size(), 1u);
    unsigned v1 = 0xAAAA5555u, v2 = 9;
    Bytes expect = block_stream(0xFF200010u, &v1, 4);
    pad(expect);
    append(expect, block_stream(0xFF20001Cu, &v2, 4));
    EXPECT_EQ(expect.size(), 107u);
    EXPECT_EQ(dev_.writes[0], expect);
}

TEST_F(UsbLink, BatchesOf64BytesPerEntry)
{
    zor_ep_pc_dr_tp b = {};
    b.size = 3;
    for (int i = 0; i < 3; ++i) {
        b.addr[i] = 0xFF200200u + 4 * i;
        b.data[i] = 0x100 + i;
    }
    b.data_reg = 1;
    zor_ep_pc_dr_mem_wr_all(&b);
    b.data_reg = 0;
    b.addr[0] = 0x150;  // registers use the low bytes
    zor_ep_pc_dr_reg_wr_all(&b);
    ASSERT_EQ(dev_.writes.size(), 2u);
    Bytes words, regs;
    for (int i = 0; i < 3; ++i) {
        append(words, cmd_packet(8));
        words.push_back(0xA6);
        le32(words, 0xFF200200u + 4 * i);
        le32(words, 0x100 + i);
        pad(words);
        append(regs, cmd_packet(16));
        regs.push_back(0xA6);
        regs.push_back((unsigned char)(i == 0 ? 0x50 : 0xFF200200u + 4 * i));
        regs.push_back((unsigned char)i);
        pad(regs);
    }
    EXPECT_EQ(dev_.writes[0], words);
    EXPECT_EQ(dev_.writes[1], regs);
    EXPECT_EQ(dev_.writes[1].size(), 192u);
}

// The register writes and the register read that end every select.
Bytes select_tail(const zor_ep_pc_dr_tp& b, unsigned reg, bool burst, unsigned count = 0)
{
    Bytes t;
    for (unsigned i = 0; i < b.size; ++i) {
        append(t, cmd_packet(16));
        t.push_back(0xA6);
        t.push_back((unsigned char)b.addr[i]);
        t.push_back((unsigned char)b.data[i]);
        pad(t);
    }
    if (burst) {
        append(t, cmd_packet(44));
        append(t, {0xA6, (unsigned char)reg, 0, 0, 0, (unsigned char)count, 0});
    } else {
        append(t, cmd_packet(12));
        append(t, {0xA6, (unsigned char)reg});
    }
    return t;
}

TEST_F(UsbLink, SelectStreams)
{
    zor_ep_pc_dr_tp b = {};
    b.size = 2;
    b.addr[0] = 0x118;  // low byte 0x18
    b.data[0] = 0x231;
    b.addr[1] = 20;
    b.data[1] = 0x88;
    b.data_reg = 1;  // registers whatever data_reg says
    struct {
        unsigned nwords;
        std::vector<Bytes> (*expect)(const std::vector<unsigned>&, const zor_ep_pc_dr_tp&);
    } cases[] = {
        // empty section: one command 20 with byte count 0, written on its own
        {0,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 0),
                                       select_tail(bb, 48, false)};
         }},
        // 10 words end off a 32-byte boundary: the block goes alone
        {10,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 40),
                                       select_tail(bb, 48, false)};
         }},
        // 14 words fill two data packets exactly: block and tail share one write
        {14,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             Bytes one = block_stream(0xFF200200u, w.data(), 56);
             append(one, select_tail(bb, 48, false));
             return std::vector<Bytes>{one};
         }},
        // 1000 words: a 3928-byte piece, then the 72 bytes that remain
        {1000,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 3928),
                                       block_stream(0xFF200200u + 3928, w.data() + 982, 72),
                                       select_tail(bb, 48, false)};
         }},
        // 982 words, exactly one full piece: it goes alone, then an empty block
        {982,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 3928),
                                       block_stream(0xFF200200u + 3928, w.data() + 982, 0),
                                       select_tail(bb, 48, false)};
         }},
        // 1932 words (7728 bytes): a full piece, then a 3712-byte piece (the room beside the
        // batch), then the 88 bytes that remain
        {1932,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 3928),
                                       block_stream(0xFF200200u + 3928, w.data() + 982, 3712),
                                       block_stream(0xFF200200u + 7640, w.data() + 1910, 88),
                                       select_tail(bb, 48, false)};
         }},
        // 950 words (3800 bytes) with the limit 3712: a 3712-byte piece, then 88 bytes
        {950,
         [](const std::vector<unsigned>& w, const zor_ep_pc_dr_tp& bb) {
             return std::vector<Bytes>{block_stream(0xFF200200u, w.data(), 3712),
                                       block_stream(0xFF200200u + 3712, w.data() + 928, 88),
                                       select_tail(bb, 48, false)};
         }},
    };
    for (const auto& c : cases) {
        dev_.writes.clear();
        dev_.answer = {0x07};
        auto w = words(c.nwords);
        spp_sec_tp s = {0xFF200200u, w.data(), c.nwords, 1};
        EXPECT_EQ(zor_ep_pc_dr_wr_sel(&s, &b, 48), 0x07) << c.nwords;
        EXPECT_EQ(dev_.writes, c.expect(w, b)) << c.nwords << " words";
    }
    // The select ending in a register block read.
    dev_.writes.clear();
    dev_.requests.clear();
    dev_.answer = {1, 2, 3, 4, 5, 6};
    unsigned char regs[6] = {};
    spp_sec_tp e = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel2(&e, &b, 36, 6, regs), 0);
    ASSERT_EQ(dev_.writes.size(), 2u);
    EXPECT_EQ(dev_.writes[1], select_tail(b, 36, true, 6));
    EXPECT_EQ(dev_.requests, std::vector<int>{6});
    EXPECT_EQ(regs[5], 6);
    // The register block read alone: 39 bytes, then the registers.
    dev_.writes.clear();
    dev_.answer = {9, 8, 7};
    EXPECT_EQ(zor_ep_pc_dr_reg_rd_burst(40, regs, 3), 1);
    Bytes burst = cmd_packet(44);
    append(burst, {0xA6, 40, 0, 0, 0, 3, 0});
    EXPECT_EQ(dev_.writes, std::vector<Bytes>{burst});
    EXPECT_EQ(regs[2], 7);
}

TEST_F(UsbLink, BatchLimits)
{
    zor_ep_pc_dr_tp b = {};
    b.size = ZOR_EP_USB_BATCH_MAX;
    EXPECT_EQ(zor_ep_pc_dr_reg_wr_all(&b), 1);
    ASSERT_EQ(dev_.writes.size(), 1u);
    EXPECT_EQ(dev_.writes[0].size(), 4096u);  // a full transfer buffer
    b.size = ZOR_EP_USB_SEL_BATCH_MAX;
    dev_.answer = {1};
    spp_sec_tp e = {0xFF200200u, nullptr, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&e, &b, 48), 1);
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    b.size = ZOR_EP_USB_BATCH_MAX + 1;
                    zor_ep_pc_dr_reg_wr_all(&b);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "USB probe batch of 65 entries is larger than 64 entries!");
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    b.size = ZOR_EP_USB_SEL_BATCH_MAX + 1;
                    zor_ep_pc_dr_wr_sel(&e, &b, 48);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "USB probe batch of 61 entries is larger than 60 entries!");
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    unsigned w[4] = {};
                    spp_sec_tp s = {0xFF200200u, w, 4, 1};
                    b.size = ZOR_EP_USB_SEL_BATCH_MAX;
                    zor_ep_pc_dr_wr_sel(&s, &b, 48);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "leaves no room for the block");
}

TEST_F(UsbLink, ShortWriteAndShortReadsEndTheProgram)
{
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    g->write_short = 20;
                    zor_ep_pc_dr_set_reg(19, 1);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Error 5: USB write count error!\n35 bytes should be wrote, but only 20 success.");
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    zor_ep_pc_dr_rd_reg(50);  // no answer
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Error 5: USB read count error!\n1 byte should be read, but only 0 success.");
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    for (int i = 0; i < 100; ++i) g->answer.push_back(0);
                    std::vector<unsigned> w(1000);
                    spp_sec_tp s = {0xFF20A000u, w.data(), 1000, 0};
                    zor_ep_pc_dr_wr_addr_inc(&s);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Error 5: USB read count error!\n3928 bytes should be read, but only 100 success.");
}

TEST(UsbDeviceName, ProbeNumberAsOneHexDigit)
{
    char name[128];
#ifdef _WIN32
    _putenv("ZOR_CH341_DEVICE=");
#else
    unsetenv("ZOR_CH341_DEVICE");
#endif
    zor_ep_usb_dev_name(10, name, sizeof name);
    EXPECT_STREQ(name, "/dev/ch341_pa");
    zor_ep_usb_dev_name(0, name, sizeof name);
    EXPECT_STREQ(name, "/dev/ch341_p0");
#ifdef _WIN32
    _putenv("ZOR_CH341_DEVICE=/tmp/probe/ch341_p");
#else
    setenv("ZOR_CH341_DEVICE", "/tmp/probe/ch341_p", 1);
#endif
    zor_ep_usb_dev_name(15, name, sizeof name);
    EXPECT_STREQ(name, "/tmp/probe/ch341_pf");
#ifdef _WIN32
    _putenv("ZOR_CH341_DEVICE=");
#else
    unsetenv("ZOR_CH341_DEVICE");
#endif
}

TEST(UsbOpen, Usb10OpensTheNameEndingInA)
{
    reset_slot0(1);
    Dev d;
    g = &d;
    zor_ep_usb_set_dev_override(&kDev);
    usb_id = 10;
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    ASSERT_EQ(d.opened.size(), 1u);
    EXPECT_EQ(d.opened[0].back(), 'a');
    EXPECT_EQ(usb_id, 10);  // the probe number stays; the link keeps the handle
    EXPECT_EQ(zor_ep_usb_handle(), 5);
    zor_ep_usb_close();
    zor_ep_usb_close();  // once only
    EXPECT_EQ(d.closes, 1);
    EXPECT_EQ(zor_ep_usb_handle(), -1);
    zor_ep_usb_set_dev_override(nullptr);
}

// A bring-up that runs again (after a target reset) opens the link again: the device it opened
// before is closed first, the same probe is opened (whatever handle the first open gave), and
// the transfers go to the new handle.
struct ReopenRow {
    int probe;
    int first_handle, second_handle;
};
const ReopenRow kReopen[] = {
    {0, 4, 7},   // a handle above the probe number: the bug opened ".../ch341_p4"
    {0, 0, 3},   // a handle equal to the probe number
    {10, 3, 3},  // the system hands out the same descriptor again
    {15, 6, 9},
};

TEST(UsbOpen, ASecondOpenClosesTheFirstAndOpensTheSameProbe)
{
    for (const ReopenRow& row : kReopen) {
        SCOPED_TRACE(row.probe);
        reset_slot0(1);
        Dev d;
        g = &d;
        zor_ep_usb_set_dev_override(&kDev);
        usb_id = row.probe;
        d.next_handle = row.first_handle;
        ASSERT_EQ(zor_ep_pc_dr_init(), 1);
        d.next_handle = row.second_handle;
        ASSERT_EQ(zor_ep_pc_dr_init(), 1);
        ASSERT_EQ(d.opened.size(), 2u);
        EXPECT_EQ(d.opened[1], d.opened[0]);
        EXPECT_EQ(d.life, "oco");  // the first device is closed before the reopen
        EXPECT_EQ(d.closed, std::vector<int>{row.first_handle});
        EXPECT_EQ(usb_id, row.probe);
        zor_ep_usb_wr_reg(24, 1);
        EXPECT_EQ(d.write_handles, std::vector<int>{row.second_handle});
        zor_ep_usb_close();
        EXPECT_EQ(d.closed, (std::vector<int>{row.first_handle, row.second_handle}));
        zor_ep_usb_set_dev_override(nullptr);
    }
}

// No device: the five lines, then the end of the program with code 0. On Windows this is the
// vendor-library stand-in; on Linux a device path that does not exist.
TEST(UsbOpen, MissingDeviceEndsWithTheFiveLines)
{
    EXPECT_EXIT(
        ([&] {
            stdout_to_stderr();
            reset_slot0(1);
            zor_ep_usb_set_dev_override(nullptr);
#ifdef _WIN32
            _putenv("ZOR_CH341_DEVICE=");
#else
            setenv("ZOR_CH341_DEVICE", "/nonexistent/zor_ch341_p", 1);
#endif
            usb_id = 0;
            zor_ep_usb_init();
        }()),
        ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "Error 0 : No usb probe found !\n"
        "Please check if the usb driver installed properly or probe connected on usb!!!\n"
        "Please check if the usb ID is correct \\(USB_ID should not be great than 0 if only 1 "
        "probe connected\\) !!!\n"
        "Please re-plug the USB cable or press the reset button !!\n"
        "Please re-plug USB cable before you restart the driver!!!");
}

}  // namespace
