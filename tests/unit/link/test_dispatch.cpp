// The host-link dispatcher: routing by interface type, the one-word sections, the batch bound,
// and the operations that only some links carry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "links_test_util.h"
#include "zor_ep_pc_driver.h"

using namespace links_test;

namespace {

class Dispatch : public ::testing::Test {
   protected:
    void SetUp() override
    {
        reset_slot0();
        install_recorders();
    }
    void TearDown() override { reset_slot0(); }
};

struct Op {
    const char* op;
    std::function<void()> call;
};

// Every operation of the dispatcher that all links carry, with the link entry it must reach.
std::vector<Op> common_ops()
{
    static unsigned int words[4] = {1, 2, 3, 4};
    static unsigned int word = 0;
    static zor_ep_pc_dr_tp batch = {};
    batch.size = 2;
    return {
        {"init", [] { EXPECT_EQ(zor_ep_pc_dr_init(), 1); }},
        {"mem_test", [] { EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1); }},
        {"rd_reg", [] { zor_ep_pc_dr_rd_reg(50); }},
        {"wr_reg", [] { zor_ep_pc_dr_set_reg(19, 1); }},
        {"wr_mem", [] { zor_ep_pc_dr_mem_rd(0xFF200000u, &word); }},
        {"wr_mem", [] { zor_ep_pc_dr_mem_wr(0xFF200004u, 7); }},
        {"wr_mem",
         [] {
             spp_sec_tp s = {0xFF200000u, words, 4, 1};
             zor_ep_pc_dr_mem_wr_sec(&s);
         }},
        {"block_write",
         [] {
             spp_sec_tp s = {0xFF200000u, words, 4, 1};
             zor_ep_pc_dr_wr_addr_inc(&s);
         }},
        {"block_read",
         [] {
             spp_sec_tp s = {0xFF200000u, words, 4, 0};
             zor_ep_pc_dr_wr_addr_inc(&s);
         }},
        {"mem_wr_2", [] { zor_ep_pc_dr_mem_wr_2(1, 2, 3, 4); }},
        {"wr_all", [] { zor_ep_pc_dr_reg_wr_all(&batch); }},
        {"wr_all", [] { zor_ep_pc_dr_mem_wr_all(&batch); }},
        {"wr_sel",
         [] {
             spp_sec_tp s = {0xFF200000u, words, 0, 1};
             zor_ep_pc_dr_wr_sel(&s, &batch, 48);
         }},
        {"wr_link_data",
         [] {
             spp_sec_tp s = {0xFF20A000u, words, 3, 1};
             zor_ep_pc_dr_wr_link_data(&s, 0xFF20001Cu, 32);
         }},
    };
}

struct Route {
    int if_type;
    BOOL virtual_jtag_en;
    const char* link;
};

// Routing of every interface type, decided afresh on each call.
const Route kRoutes[] = {
    {1, 0, "usb"}, {1, 1, "virtual"}, {2, 0, "usb20"}, {2, 1, "usb20"},
    {3, 0, "nic"}, {3, 1, "nic"},     {4, 1, "usb"},   {5, 1, "usb"},
    {7, 1, "usb"}, {0, 0, "usb"},     {9, 1, "usb"},
};

TEST_F(Dispatch, EveryOperationReachesTheLinkOfTheInterfaceType)
{
    for (const Route& r : kRoutes) {
        config[0].if_type = r.if_type;
        config[0].virtual_jtag_en = r.virtual_jtag_en;
        for (const Op& op : common_ops()) {
            calls().clear();
            op.call();
            ASSERT_EQ(calls().size(), 1u) << "if_type " << r.if_type << " " << op.op;
            EXPECT_EQ(calls()[0].link, r.link) << "if_type " << r.if_type << " " << op.op;
            EXPECT_EQ(calls()[0].op, op.op) << "if_type " << r.if_type;
        }
    }
}

TEST_F(Dispatch, OneWordSectionsAndConnectionMode)
{
    unsigned int word = 0x11111111u;
    EXPECT_EQ(zor_ep_pc_dr_mem_rd(0xFF200010u, &word), 1);
    EXPECT_EQ(word, 0xC0DE0000u);  // the link's read lands in the caller's word
    zor_ep_pc_dr_mem_wr(0xFF20001Cu, 0x20);
    zor_ep_pc_dr_set_conn_mode();
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(calls()[0].a, 0xFF200010u);
    EXPECT_EQ(calls()[0].b, 1u);  // one word
    EXPECT_EQ(calls()[0].c, 0u);  // read
    EXPECT_EQ(calls()[1].a, 0xFF20001Cu);
    EXPECT_EQ(calls()[1].c, 1u);  // write
    EXPECT_EQ(calls()[1].d, 0x20u);
    EXPECT_EQ(calls()[2].op, "wr_reg");
    EXPECT_EQ(calls()[2].a, 0u);
    EXPECT_EQ(calls()[2].b, 64u);
}

TEST_F(Dispatch, InitAndSelfTestReportDoneWhateverTheLinkSays)
{
    // The recorders' init and mem_test return 0.
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
}

TEST_F(Dispatch, NarrowOperationsOnUsbAndVirtualProbe)
{
    unsigned char buf[4] = {};
    unsigned int w = 0;
    spp_sec_tp s = {0xFF200200u, &w, 0, 1};
    zor_ep_pc_dr_tp batch = {};
    const Route routes[] = {{1, 0, "usb"}, {1, 1, "virtual"}, {2, 0, "usb20"}};
    for (const Route& r : routes) {
        config[0].if_type = r.if_type;
        config[0].virtual_jtag_en = r.virtual_jtag_en;
        calls().clear();
        EXPECT_EQ(zor_ep_pc_dr_reg_rd_burst(36, buf, 4), 1);
        zor_ep_pc_dr_wr_sel2(&s, &batch, 36, 4, buf);
        ASSERT_EQ(calls().size(), 2u);
        EXPECT_EQ(calls()[0].link, r.link);
        EXPECT_EQ(calls()[0].op, "reg_burst_read");
        EXPECT_EQ(calls()[1].op, "wr_sel2");
    }
}

TEST_F(Dispatch, NarrowOperationsEndTheProgramOnEveryOtherLink)
{
    for (int t : {3, 4, 5, 7, 0}) {
        unsigned char buf[4];
        EXPECT_EXIT(([&] {
                        stdout_to_stderr();
                        config[0].if_type = t;
                        config[0].virtual_jtag_en = 1;
                        zor_ep_pc_dr_reg_rd_burst(36, buf, 4);
                    }()),
                    ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "Not support operation now!")
            << "if_type " << t;
        EXPECT_EXIT(([&] {
                        stdout_to_stderr();
                        config[0].if_type = t;
                        unsigned int w = 0;
                        spp_sec_tp s = {0xFF200200u, &w, 0, 1};
                        zor_ep_pc_dr_tp batch = {};
                        zor_ep_pc_dr_wr_sel2(&s, &batch, 36, 4, buf);
                    }()),
                    ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "Not support operation now!")
            << "if_type " << t;
    }
}

TEST_F(Dispatch, BatchLargerThanTheRecordIsRefused)
{
    EXPECT_EXIT(([&] {
                    stdout_to_stderr();
                    zor_ep_pc_dr_tp batch = {};
                    batch.size = ZOR_EP_PC_DR_BATCH_MAX + 1;
                    zor_ep_pc_dr_reg_wr_all(&batch);
                }()),
                ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL),
                "Probe batch of 129 entries is larger than 128 entries!");
    zor_ep_pc_dr_tp full = {};
    full.size = ZOR_EP_PC_DR_BATCH_MAX;
    EXPECT_EQ(zor_ep_pc_dr_reg_wr_all(&full), 1);
    ASSERT_EQ(calls().size(), 1u);
}

TEST_F(Dispatch, OverrideReturnsThePreviousTableAndNullRestores)
{
    reset_slot0();
    const zor_ep_link_ops* usb = zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, Recorder<0>::ops()), usb);
    EXPECT_EQ(zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB), Recorder<0>::ops());
    EXPECT_EQ(zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr), Recorder<0>::ops());
    EXPECT_EQ(zor_ep_pc_dr_get_link(ZOR_EP_LINK_USB), usb);
    EXPECT_EQ(zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_COUNT, usb), nullptr);
}

// The cutting of a block into probe-sized pieces that the links share.
TEST(BlockPieces, PiecesAndWhatRemains)
{
    struct Case {
        unsigned words, max, keep;
        std::vector<unsigned> pieces;  // words per piece, in order
        unsigned rest;                 // words left over
    } cases[] = {
        {0, 3928, 0, {}, 0},
        {1, 3928, 0, {1}, 0},
        {982, 3928, 0, {982}, 0},
        {983, 3928, 0, {982, 1}, 0},
        {2000, 3928, 0, {982, 982, 36}, 0},
        {141, 560, 0, {140, 1}, 0},
        // Keep less than one piece: full pieces only.
        {981, 3928, 3927, {}, 981},
        {982, 3928, 3927, {982}, 0},
        {1963, 3928, 3927, {982}, 981},
        {1964, 3928, 3927, {982, 982}, 0},
        // Keep as much as a piece: pieces while more than that remains.
        {928, 3712, 3712, {}, 928},
        {929, 3712, 3712, {928}, 1},
        {950, 3712, 3712, {928}, 22},
        {1856, 3712, 3712, {928}, 928},
        // A piece smaller than a word cannot be cut.
        {3, 2, 0, {}, 3},
    };
    std::vector<unsigned> block(2000);
    for (unsigned i = 0; i < block.size(); ++i) block[i] = i;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.words) + " words, max " + std::to_string(c.max) + ", keep " +
                     std::to_string(c.keep));
        spp_sec_tp sec = {0xFF20A000u, block.data(), c.words, 1};
        std::vector<unsigned> got;
        unsigned next = 0;  // the word where the next piece must begin
        const BOOL ok = zor_ep_pc_dr_pieces(sec, c.max, c.keep, [&](const spp_sec_tp& p) {
            EXPECT_EQ(p.probe_addr, 0xFF20A000u + 4 * next);
            EXPECT_EQ(p.addr_src, block.data() + next);
            EXPECT_EQ(p.write, 1);
            got.push_back(p.size);
            next += p.size;
            return (BOOL)1;
        });
        EXPECT_EQ(ok, c.rest <= c.keep / 4 ? 1 : 0);
        EXPECT_EQ(got, c.pieces);
        EXPECT_EQ(sec.size, c.rest);
        EXPECT_EQ(sec.probe_addr, 0xFF20A000u + 4 * next);
        EXPECT_EQ(sec.addr_src, block.data() + next);
    }
}

TEST(BlockPieces, AFailedPieceStopsAndStaysInWhatRemains)
{
    std::vector<unsigned> block(2000, 0);
    spp_sec_tp sec = {0xFF20A000u, block.data(), 2000, 0};
    int calls = 0;
    EXPECT_EQ(zor_ep_pc_dr_pieces(sec, 3928, 0, [&](const spp_sec_tp&) { return ++calls < 2; }), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sec.probe_addr, 0xFF20A000u + 3928);
    EXPECT_EQ(sec.addr_src, block.data() + 982);
    EXPECT_EQ(sec.size, 2000u - 982);
}

#ifndef _WIN32
// USB20 in the Linux build: nothing reaches any link.
TEST_F(Dispatch, Usb20SendsNothingInTheLinuxBuild)
{
    reset_slot0(2);
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, Recorder<0>::ops());
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_NIC, Recorder<1>::ops());
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, Recorder<2>::ops());
    calls().clear();
    unsigned int word = 0x12345678u;
    unsigned int words[2] = {5, 6};
    spp_sec_tp rd = {0xFF200000u, words, 2, 0};
    unsigned char buf[2] = {9, 9};
    EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    EXPECT_EQ(zor_ep_pc_dr_mem_test(), 1);
    EXPECT_EQ(zor_ep_pc_dr_rd_reg(50), 0);
    EXPECT_EQ(zor_ep_pc_dr_mem_rd(0xFF200000u, &word), 0);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(zor_ep_pc_dr_wr_addr_inc(&rd), 0);
    EXPECT_EQ(words[0], 5u);
    EXPECT_EQ(zor_ep_pc_dr_reg_rd_burst(36, buf, 2), 0);
    EXPECT_EQ(buf[0], 9);
    EXPECT_TRUE(calls().empty());
}
#endif

}  // namespace
