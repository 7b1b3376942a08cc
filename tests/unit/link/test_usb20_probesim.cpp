// The USB 2.0 link through the network stand-in of its device against probesim's USB 2.0 front
// end: registers and memory both ways, the self-test, the record of the transfers, and a
// probesim that closes in the middle of a transfer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontends.h"
#include "links_test_util.h"
#include "probe.h"
#include "usb20.h"
#include "zor_ep_usb20.h"

using namespace links_test;

namespace {

class Usb20Sim : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0(ZOR_EP_IF_USB20);
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB20, &zor_ep_usb20_link_ops);
        usb_id = 0;
        std::string err;
        ASSERT_TRUE(fe.listen(0, &err)) << err;
        record = std::tmpfile();
        fe.device().record_to(record);
        fe.engine().record_to(record);
        server = std::make_unique<probesim::ServerThread>(fe, true);
        const std::string addr = "127.0.0.1:" + std::to_string(fe.port());
        setenv(ZOR_EP_USB20_DEVICE_ENV, addr.c_str(), 1);
        zor_ep_usb20_device()->close();  // the stand-in connects to this probesim
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_pc_dr_init(), 1);
        opening = testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        zor_ep_usb20_device()->close();
        server.reset();
        fe.device().record_to(nullptr);
        fe.engine().record_to(nullptr);
        std::fclose(record);
        unsetenv(ZOR_EP_USB20_DEVICE_ENV);
        reset_slot0();
    }

    std::string record_text()
    {
        std::fflush(record);
        std::rewind(record);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, record)) > 0) s.append(buf, n);
        return s;
    }

    probesim::Probe probe;
    probesim::Usb20FrontEnd fe{probe};
    std::unique_ptr<probesim::ServerThread> server;
    std::FILE* record = nullptr;
    std::string opening;
};

TEST_F(Usb20Sim, RegistersAndMemoryBothWays)
{
    EXPECT_NE(opening.find("1 USB Device be Scan On!\n"), std::string::npos) << opening;
    EXPECT_NE(opening.find("5 EndPoint On USB Device 0!\n"), std::string::npos) << opening;
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), probesim::kDefaultGen);
    EXPECT_EQ(zor_ep_pc_dr_set_reg(24, 0x5A), 1);
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(24), 0x5A);

    // A block longer than one packet, written and read back.
    std::vector<unsigned> words(0x8003), back(0x8003, 0);
    for (size_t i = 0; i < words.size(); ++i) words[i] = 0x9E3779B9u * (unsigned)(i + 1);
    spp_sec_tp wr = {probesim::kMemBase, words.data(), (unsigned)words.size(), 1};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&wr), 1);
    spp_sec_tp rd = {probesim::kMemBase, back.data(), (unsigned)back.size(), 0};
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&rd), 1);
    EXPECT_EQ(back, words);
    EXPECT_EQ(probe.peek_word(probesim::kMemBase + 4 * 0x8002), words[0x8002]);

    unsigned int one = 0;
    EXPECT_EQ(zor_ep_pc_dr_mem_rd(probesim::kMemBase + 8, &one), 1);
    EXPECT_EQ(one, words[2]);
    const std::string rec = record_text();
    // The memory-read packet of the first piece, its data phase and its data, one line each.
    EXPECT_NE(rec.find("usb bulk-out 02 0000 0000 10 0\n"
                       "usb vendor-in b5 fffe 0001 7 0\n"
                       "usb bulk-in 86 0000 0000 131068 0\n"),
              std::string::npos);
    EXPECT_NE(rec.find("reg 18 5a\n"), std::string::npos);
    EXPECT_TRUE(fe.engine().error_texts().empty());
}

TEST_F(Usb20Sim, SelfTestPasses)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Test USB20 read/write probe register success!\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Test USB20 read/write to probe memory success!\n"), std::string::npos)
        << out;
    EXPECT_EQ(probe.peek_word(0xFF202000u + 4 * 4096), 0x87654321u);
}

// probesim closes the connection when a command arrives: that transfer and every later one
// fail, and each caller hears of it.
TEST_F(Usb20Sim, ProbesimThatClosesMidTransferFailsTheTransfers)
{
    probe.knobs.close_after = fe.engine().commands() + 2;
    std::vector<unsigned> words(16, 7);
    spp_sec_tp wr = {probesim::kMemBase, words.data(), 16, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_pc_dr_set_reg(24, 1), 1);
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&wr), 0);
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(24), 255);
    EXPECT_EQ(zor_ep_pc_dr_set_reg(24, 2), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Write USB data Failed!\n"
              "Out Packet transfer failed!\nUSB2.0 Read Reg 0x18 failed !\n"
              "USB2.0 Write Reg 0x18 failed !\n");
    EXPECT_FALSE(zor_ep_usb20_device()->is_open());
}

}  // namespace
