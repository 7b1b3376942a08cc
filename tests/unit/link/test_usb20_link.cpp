// The USB 2.0 link on the in-process device: the exact packets and vendor requests of each
// operation, the splitting of blocks, the opening and its messages, the self-test, the failure
// paths, and the link's lock between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "links_test_util.h"
#include "sleep_hook.h"
#include "zor_ep_usb20.h"
#include "zor_ep_usb20_fake.h"

using namespace links_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Fake = zor_ep_usb20_fake;

class Usb20 : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(ZOR_EP_IF_USB20);
        // The Linux build's dispatcher has the null link for type 2: the tests put this link
        // in its place (the Windows build's own row is checked below).
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB20, &zor_ep_usb20_link_ops);
        usb_id = 0;
        before_ = zor_ep_usb20_set_device(&dev);
        open_link();
    }
    void TearDown() override
    {
        zor_ep_usb20_set_device(before_);
        reset_slot0();
    }

    // Opens the link (its messages dropped) and forgets the opening's transfers.
    void open_link()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_pc_dr_init(), 1);
        (void)testing::internal::GetCapturedStdout();
        dev.clear_log();
    }

    // The transfers on the endpoints and the control endpoint, in order.
    std::vector<Fake::xfer> wire() const
    {
        std::vector<Fake::xfer> out;
        for (const Fake::xfer& x : dev.log)
            if (x.what == Fake::BULK_OUT || x.what == Fake::BULK_IN || x.what == Fake::CONTROL)
                out.push_back(x);
        return out;
    }

    Fake dev;
    zor_test::sleep_hook no_sleep_;
    zor_ep_usb20_dev* before_ = nullptr;
};

void expect_read_request(const Fake::xfer& out, const Fake::xfer& b5, const Fake::xfer& in,
                         const Bytes& packet, unsigned short halves, long in_len)
{
    EXPECT_EQ(out.what, Fake::BULK_OUT);
    EXPECT_EQ(out.ep, ZOR_EP_USB20_EP_BULK_OUT);
    EXPECT_EQ(out.data, packet);
    EXPECT_EQ(b5.what, Fake::CONTROL);
    EXPECT_EQ(b5.request, ZOR_EP_USB20_REQ_DATA);
    EXPECT_EQ(b5.value, halves);
    EXPECT_EQ(b5.index, 1);
    EXPECT_EQ(b5.asked, 7);
    EXPECT_EQ(in.what, Fake::BULK_IN);
    EXPECT_EQ(in.ep, ZOR_EP_USB20_EP_BULK_IN);
    EXPECT_EQ(in.asked, in_len);
}

Bytes mem_head(uint8_t code, uint32_t addr, uint32_t count)
{
    Bytes b = {code, 0x80};
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(addr >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(count >> (8 * i)));
    return b;
}

TEST_F(Usb20, OneRegisterReadIsOnePacketTheDataPhaseAndTwoBytes)
{
    dev.regs[0x31] = 0xA5;
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(0x31), 0xA5);
    const auto w = wire();
    ASSERT_EQ(w.size(), 3u);
    expect_read_request(w[0], w[1], w[2], {0x1C, 0x00, 0x01, 0x31, 0x00, 0x00}, 1, 2);
    EXPECT_EQ(w[2].data, (Bytes{0xA5, 0x00}));
}

TEST_F(Usb20, RegisterWriteIsOnePacket)
{
    EXPECT_EQ(zor_ep_pc_dr_set_reg(24, 1), 1);
    EXPECT_EQ(zor_ep_pc_dr_set_conn_mode(), 1);
    const auto w = wire();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].data, (Bytes{0x1D, 0x00, 0x01, 0x18, 0x01, 0x00}));
    EXPECT_EQ(w[1].data, (Bytes{0x1D, 0x00, 0x01, 0x00, 0x40, 0x00}));
    EXPECT_EQ(dev.regs[24], 1);
    EXPECT_EQ(dev.regs[0], 64);
}

// Blocks go out as packets of at most 0x7FFF words, each advancing by 0x1FFFC bytes.
TEST_F(Usb20, BlocksSplitAt0x7fffWords)
{
    const struct {
        unsigned count;
        std::vector<unsigned> packets;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {0x7FFF, {0x7FFF}},
        {0x8000, {0x7FFF, 1}},
        {0x10000, {0x7FFF, 0x7FFF, 2}},
    };
    const uint32_t base = 0xFF200000u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<unsigned> words(c.count + 1);
        for (unsigned i = 0; i < c.count; ++i) words[i] = 0x10000000u + i;
        dev.clear_log();
        spp_sec_tp wr = {base, words.data(), c.count, 1};
        EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&wr), 1);
        auto w = wire();
        ASSERT_EQ(w.size(), c.packets.size());
        uint32_t addr = base;
        for (size_t i = 0; i < w.size(); ++i) {
            const Bytes head = mem_head(0x1D, addr, c.packets[i]);
            ASSERT_EQ(w[i].data.size(), 10 + 4 * (size_t)c.packets[i]);
            EXPECT_TRUE(std::equal(head.begin(), head.end(), w[i].data.begin()));
            addr += 4 * c.packets[i];
        }
        if (c.count > 0) {
            EXPECT_EQ(dev.word(base + 4 * (c.count - 1)), words[c.count - 1]);
        }

        std::vector<unsigned> back(c.count + 1, 0xEEEEEEEEu);
        dev.clear_log();
        spp_sec_tp rd = {base, back.data(), c.count, 0};
        EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&rd), 1);
        w = wire();
        ASSERT_EQ(w.size(), 3 * c.packets.size());
        addr = base;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            expect_read_request(w[3 * i], w[3 * i + 1], w[3 * i + 2],
                                mem_head(0x1C, addr, c.packets[i]),
                                (unsigned short)(2 * c.packets[i]), 4 * (long)c.packets[i]);
            addr += 4 * c.packets[i];
        }
        back.resize(c.count);
        words.resize(c.count);
        EXPECT_EQ(back, words);
    }
    // The second packet of a long block starts 0x1FFFC bytes on.
    EXPECT_EQ(base + 0x1FFFCu, base + 4 * 0x7FFFu);
}

TEST_F(Usb20, SelectWithAnEmptySectionSkipsTheMemoryStep)
{
    dev.regs[48] = 0x77;
    zor_ep_pc_dr_tp batch = {};
    batch.addr[0] = 40;
    batch.data[0] = 0x1AB;  // the low byte goes out
    batch.addr[1] = 41;
    batch.data[1] = 2;
    batch.size = 2;
    unsigned int word = 0;
    spp_sec_tp empty = {0xFF201000u, &word, 0, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_sel(&empty, &batch, 48), 0x77);
    auto w = wire();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].data, (Bytes{0x1D, 0x00, 0x02, 40, 0xAB, 41, 0x02, 0x00}));
    expect_read_request(w[1], w[2], w[3], {0x1C, 0x00, 0x01, 48, 0x00, 0x00}, 1, 2);
    // The 1 ms pause between the writes and the read-back.
    EXPECT_EQ(no_sleep_.calls(), (std::vector<unsigned>{1}));

    // With a section: its block first; a burst read at the end of the second form.
    word = 0xCAFEF00Du;
    spp_sec_tp one = {0xFF201000u, &word, 1, 1};
    dev.regs[36] = 3;
    dev.regs[37] = 4;
    unsigned char buf[2] = {};
    dev.clear_log();
    EXPECT_EQ(zor_ep_pc_dr_wr_sel2(&one, &batch, 36, 2, buf), 0);
    w = wire();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].data,
              (Bytes{0x1D, 0x80, 0x00, 0x10, 0x20, 0xFF, 1, 0, 0, 0, 0x0D, 0xF0, 0xFE, 0xCA}));
    expect_read_request(w[2], w[3], w[4], {0x1C, 0x00, 0x02, 36, 0, 37, 0, 0x00}, 2, 4);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], 4);
}

// The failures of every step of a read and of a write, with what the link says and returns.
TEST_F(Usb20, FailedTransfersAreReportedToTheCaller)
{
    const struct {
        const char* what;
        long fail;  // which transfer of the operation fails (1 = the first)
        int op;     // 0 register read, 1 register write, 2 memory read, 3 memory write
        const char* text;
        int result;
    } cases[] = {
        {"reg read, request", 1, 0, "Out Packet transfer failed!\nUSB2.0 Read Reg 0x5 failed !\n",
         255},
        {"reg read, 0xB5", 2, 0,
         "Venderb5 Command transfer failed!\nUSB2.0 Read Reg 0x5 failed !\n", 255},
        {"reg read, data", 3, 0,
         "Data Count Right!\nRead Data Error!\nUSB2.0 Read Reg 0x5 failed !\n", 255},
        {"reg write", 1, 1, "USB2.0 Write Reg 0x5 failed !\n", 0},
        {"mem read, request", 1, 2, "Out Packet transfer failed!\nRead USB data Failed!\n", 0},
        {"mem read, 0xB5", 2, 2, "Venderb5 Command transfer failed!\nRead USB data Failed!\n", 0},
        {"mem read, data", 3, 2, "E0: Data Count Right!\nRead Data Error!\nRead USB data Failed!\n",
         0},
        {"mem write", 1, 3, "Write USB data Failed!\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_link();
        dev.fail_at = {dev.transfers() + c.fail};
        unsigned int words[2] = {1, 2};
        spp_sec_tp sec = {0xFF200100u, words, 2, c.op == 3};
        testing::internal::CaptureStdout();
        int r = 0;
        switch (c.op) {
            case 0:
                r = zor_ep_pc_dr_rd_reg(5);
                break;
            case 1:
                r = zor_ep_pc_dr_set_reg(5, 9);
                break;
            default:
                r = zor_ep_pc_dr_wr_addr_inc(&sec);
                break;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(r, c.result);
        dev.fail_at.clear();
    }
}

// A register list read whose data phase fails closes the device; every transfer fails until
// the link is opened again.
TEST_F(Usb20, ListReadWithAFailedDataPhaseClosesTheDevice)
{
    zor_ep_pc_dr_tp list = {};
    list.addr[0] = 10;
    list.addr[1] = 11;
    list.size = 2;
    dev.regs[10] = 0x10;
    dev.regs[11] = 0x11;
    dev.fail_at = {dev.transfers() + 3};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_usb20_combinationReadall(&list), 0);
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(10), 255);
    EXPECT_EQ(zor_ep_pc_dr_set_reg(10, 1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Data Count Right!\nRead Data Error!\n"), std::string::npos);
    EXPECT_NE(out.find("USB2.0 Read Reg 0xa failed !\n"), std::string::npos);
    EXPECT_FALSE(dev.is_open());
    EXPECT_FALSE(dev.of(Fake::CLOSE).empty());
    EXPECT_EQ(dev.regs[10], 0x10);

    open_link();
    EXPECT_EQ(zor_ep_usb20_combinationReadall(&list), 1);
    EXPECT_EQ(list.data[0], 0x10u);
    EXPECT_EQ(list.data[1], 0x11u);
    const auto w = wire();
    ASSERT_EQ(w.size(), 3u);
    expect_read_request(w[0], w[1], w[2], {0x1C, 0x00, 0x02, 10, 0, 11, 0, 0x00}, 2, 4);
}

// A bulk IN that brings fewer bytes than asked fails the read; no byte past those received is
// used.
TEST_F(Usb20, ShortBulkInFailsTheRead)
{
    dev.regs[7] = 0x42;
    dev.in_limit = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(7), 255);
    unsigned int words[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
    dev.mem[0xFF200000u] = 0x11223344u;
    dev.mem[0xFF200004u] = 0x55667788u;
    dev.in_limit = 5;
    EXPECT_EQ(zor_ep_pc_dr_mem_rd(0xFF200000u, words), 1);  // one word: 4 bytes fit
    spp_sec_tp sec = {0xFF200000u, words, 2, 0};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&sec), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("USB2.0 read data: 1 of 2 bytes received!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("USB2.0 read data: 5 of 8 bytes received!\n"), std::string::npos) << out;
    EXPECT_EQ(words[0], 0x11223344u);
    EXPECT_EQ(words[1] & 0xFFFFFF00u, 0xBBBBBB00u);  // only the byte received landed
}

TEST_F(Usb20, CombinationWritesAndLinkData)
{
    EXPECT_EQ(zor_ep_pc_dr_mem_wr_2(0xFF200010u, 5, 0xFF200014u, 6), 1);
    unsigned int block[3] = {7, 8, 9};
    spp_sec_tp sec = {0xFF200100u, block, 3, 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_link_data(&sec, 0xFF20001Cu, 0x33), 1);
    zor_ep_pc_dr_tp words = {};
    words.data_reg = 1;
    words.addr[0] = 0xFF200200u;
    words.data[0] = 0xABCD;
    words.size = 1;
    EXPECT_EQ(zor_ep_pc_dr_mem_wr_all(&words), 1);
    const auto w = wire();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[2].data.size(), 10u + 12);
    EXPECT_EQ(w[3].data, (Bytes{0x1D, 0x80, 0x1C, 0x00, 0x20, 0xFF, 1, 0, 0, 0, 0x33, 0, 0, 0}));
    EXPECT_EQ(dev.word(0xFF200010u), 5u);
    EXPECT_EQ(dev.word(0xFF200014u), 6u);
    EXPECT_EQ(dev.word(0xFF200108u), 9u);
    EXPECT_EQ(dev.word(0xFF200200u), 0xABCDu);

    dev.fail_at = {dev.transfers() + 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_mem_wr_2(0xFF200010u, 5, 0xFF200014u, 6), 0);
    dev.fail_at = {dev.transfers() + 2};
    EXPECT_EQ(zor_ep_pc_dr_wr_link_data(&sec, 0xFF20001Cu, 0x33), 0);
    dev.fail_at = {dev.transfers() + 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_link_data(&sec, 0xFF20001Cu, 0x33), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Write USB data Failed!\nWrite MEM: 0xff200010 failed!\n"
              "Write USB data Failed!\nWrite MEM: 0xff20001c failed!\n"
              "Write USB data Failed!\nBurst Write MEM failed!\n");
}

TEST_F(Usb20, OpeningPrintsTheDeviceAndItsEndpointsThenShakesHands)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1 USB Device be Scan On!\n"
              "This is a HighSpeed USB Device!\n"
              "5 EndPoint On USB Device 0!\n"
              "EndPoint0 is a Control Endpoint,Address:0x00!,Attribute:0, Max Xfersize:0064\n"
              "EndPoint1 Address:0x02!,Attribute:2,Direction:OUT,Max Xfersize:131328\n"
              "EndPoint2 Address:0x04!,Attribute:2,Direction:OUT,Max Xfersize:131328\n"
              "EndPoint3 Address:0x86!,Attribute:2,Direction:IN,Max Xfersize:131328\n"
              "EndPoint4 Address:0x88!,Attribute:2,Direction:IN,Max Xfersize:131328\n");
    const auto w = wire();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].request, ZOR_EP_USB20_REQ_HANDSHAKE);
    EXPECT_EQ(w[0].value, 1);
    EXPECT_EQ(w[0].index, 1);
    EXPECT_EQ(w[0].asked, 7);
    // Control and entries 1 to 4 aborted, then the device reset.
    std::vector<int> aborted;
    for (const auto& x : dev.of(Fake::ABORT)) aborted.push_back(x.ep);
    EXPECT_EQ(aborted, (std::vector<int>{0, 1, 2, 3, 4}));

    // A device that will not open only says so (and, with no endpoints then, the end of the
    // program returns under ERROR_NO_EXIT).
    config[0].error_no_exit = 1;
    dev.opens = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Can't open the Cypress USB Device No: 0! Please Plug out and  plug in again!\n"),
              std::string::npos);
}

TEST_F(Usb20, NoDeviceOrTooManyEndTheProgram)
{
    for (int count : {0, 100, 250}) {
        SCOPED_TRACE(count);
        dev.devices = count;
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                (void)zor_ep_pc_dr_init();
            },
            testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
            "Error 0 : No usb probe found !\n"
            "Please check if the usb driver installed properly or probe connected on usb!!!\n"
            "Please check if the usb ID is correct \\(USB_ID should not be great than 0 if only 1 "
            "probe connected\\) !!!\n"
            "Please re-plug the USB cable or press the reset button !!\n"
            "Please re-plug USB cable before you restart the driver!!!\n");
    }
    // 99 devices are accepted; with ERROR_NO_EXIT no device goes on after the lines.
    dev.devices = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("99 USB Device be Scan On!\n", 0), 0u);
    config[0].error_no_exit = 1;
    dev.devices = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error 0 : No usb probe found !\n"),
              std::string::npos);
    // No endpoints: re-enumeration, then the end of the program.
    config[0].error_no_exit = 0;
    dev.devices = 1;
    dev.endpoints = 0;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            (void)zor_ep_pc_dr_init();
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "Please Re-connect USB for Probe!\n");
}

TEST_F(Usb20, SelfTestPassesAndFailsOnAWrongEchoOrWord)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Test USB20 read/write to probe register/memory ,please wait .......\n"
              "It will last for almost 1-3 seconds.\n"
              "Test USB20 read/write probe register success!\n"
              "Test USB20 read/write to probe memory success!\n");
    EXPECT_EQ(dev.regs[63], 0);
    EXPECT_EQ(dev.regs[25], 102);
    EXPECT_EQ(dev.regs[24], 121);
    EXPECT_EQ(dev.word(0xFF202000u), 0x33445566u);
    EXPECT_EQ(dev.word(0xFF202000u + 4 * 32), 0x1002u);
    EXPECT_EQ(dev.word(0xFF202000u + 4 * 11), 0x12334455u + 11);
    EXPECT_EQ(dev.word(0xFF202000u + 4 * 4096), 0x87654321u);
    EXPECT_EQ(dev.word(0x20340400u), 0x0F401A7Eu);
    EXPECT_EQ(dev.word(0x104u), 0x55667788u);

    // A wrong echo of register 24 and a corrupted word of the pattern end the program.
    dev.reg24_flip = 0x01;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            (void)zor_ep_pc_dr_mem_test();
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "Test USB20 read/write probe register failed!\n"
        "Please check USB20 connection or if USB20 driver installed successfully!\n"
        "Please check if the reset signal of probe was driven high !\n");
    dev.reg24_flip = 0;
    dev.corrupt_addr = 0xFF202000u + 4 * 100;
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            (void)zor_ep_pc_dr_mem_test();
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
        "i = 100,write 0x123344b9 to memory ,but read 0xedccbb46 back;\n");
    // With ERROR_NO_EXIT the test goes on and says it failed.
    config[0].error_no_exit = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Test USB20 read/write probe register success!\n"), std::string::npos);
    EXPECT_NE(out.find("Test USB20 read/write to probe memory failed!\n"), std::string::npos);
    EXPECT_EQ(out.find("memory success"), std::string::npos);
}

// The control handler's probe reset runs on a thread of its own beside the service thread:
// the link's lock keeps each operation's packets together.
TEST_F(Usb20, OperationsOfTwoThreadsDoNotInterleave)
{
    dev.regs[1] = 0x11;
    dev.regs[2] = 0x22;
    dev.yield_each = true;
    constexpr int kReads = 3000;
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    auto reads = [&](unsigned reg, unsigned char value) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kReads; ++i)
            if (zor_ep_usb20_rd_reg(reg) != value) ++bad;
    };
    std::thread other(reads, 2u, (unsigned char)0x22);
    reads(1u, 0x11);
    other.join();
    EXPECT_EQ(bad.load(), 0);
    const auto w = wire();
    ASSERT_EQ(w.size(), 6u * kReads);
    for (size_t i = 0; i < w.size(); i += 3) {
        ASSERT_EQ(w[i].what, Fake::BULK_OUT) << i;
        ASSERT_EQ(w[i + 1].what, Fake::CONTROL) << i;
        ASSERT_EQ(w[i + 2].what, Fake::BULK_IN) << i;
        ASSERT_EQ(w[i + 2].data[0], dev.regs[w[i].data[3]]) << i;
    }
}

#ifdef _WIN32
// The Windows build routes interface type 2 to this link.
TEST(Usb20Row, WindowsBuildDispatchesTypeTwoToTheLink)
{
    reset_slot0(ZOR_EP_IF_USB20);
    EXPECT_EQ(zor_ep_pc_dr_route(), ZOR_EP_LINK_USB20);
    EXPECT_EQ(zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB20), &zor_ep_usb20_link_ops);
}
#endif

}  // namespace
