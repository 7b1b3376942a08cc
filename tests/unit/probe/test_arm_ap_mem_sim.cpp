// MEM-AP memory through probesim's DAP engine: the AHB bursts (engine mode 9) with their exact
// block commands, staging and lanes, the single words (mode 3) and the word operations with
// their [AP_LOG] lines, the M-profile read-all (mode 13), the direct CSW/TAR/DRW buffer
// transfers, and the failures of an unmapped read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arm_target.h"
#include "inproc.h"
#include "sim_slot.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_ap_mem.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_usb.h"

using simslot::Sim;

namespace {

constexpr uint32_t kRam = 0x20000000;

struct MemSim {
    Sim sim;
    explicit MemSim(const std::string& target = "0:arm,system=m",
                    std::vector<std::string> knobs = {})
        : sim(0x30, "armdp", std::move(knobs))
    {
        std::string err;
        probesim::ArmTarget t;
        EXPECT_TRUE(probesim::parse_arm_target(target, &t, &err)) << err;
        EXPECT_TRUE(sim.probe.dap().set_arm_targets({t}, probesim::ArmKnobs{}, &err)) << err;
        config[0].tap_total_num = 1;
        config[0].tap_num = 0;
        config[0].tap_dr_len = 32;
        config[0].tap_ir_len[0] = 3;
        config[0].is_mips = 0;
        config[0].arm_secure_access = 1;
        EXPECT_TRUE(zor_ep_probe_tap_para_init());
        sim.probe.write_reg(101, 1);
        unsigned v = 0x50000000;
        EXPECT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
        EXPECT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
        sim.clear();
        sim.probe.dap().clear_trace();
    }
    probesim::ArmBus& ram() { return *sim.probe.dap().arm_system(0)->ahb; }
    void poke32(uint32_t a, uint32_t v)
    {
        for (unsigned i = 0; i < 4; ++i) ASSERT_TRUE(ram().poke(a + i, (uint8_t)(v >> (8 * i))));
    }
    uint32_t peek32(uint32_t a)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) {
            uint8_t b = 0;
            EXPECT_TRUE(ram().peek(a + i, &b));
            v |= (uint32_t)b << (8 * i);
        }
        return v;
    }
    // The engine commands the driver sent: each from its 54 write on, the registers it set.
    struct Cmd {
        unsigned mode = 0, request = 0, start = 0;
        uint32_t tar = 0, count = 0, offset = 0;
    };
    std::vector<Cmd> commands()
    {
        std::vector<Cmd> v;
        for (const auto& rw : sim.reg_writes()) {
            const unsigned reg = rw.first, val = rw.second;
            if (reg == 54 && val != 0) v.push_back(Cmd{val});
            if (v.empty()) continue;
            Cmd& c = v.back();
            auto put = [&](unsigned first, uint32_t& field) {
                if (reg >= first && reg < first + 4)
                    field = (field & ~(0xFFu << (8 * (reg - first)))) | val << (8 * (reg - first));
            };
            put(84, c.tar);
            put(90, c.count);
            put(96, c.offset);
            if (reg == 56) c.request = val;
            if (reg == 22 && (val & 1) && c.start == 0) c.start = val;
        }
        return v;
    }
};

}  // namespace

// ---- AHB bursts ------------------------------------------------------------------------------

TEST(ArmAhbBurst, ReadOfThreeHundredWordsRunsOneCommandPerTarBlock)
{
    MemSim m;
    for (uint32_t i = 0; i < 300; ++i) m.poke32(kRam + 0xF00 + 4 * i, 0xA5000000u + i);
    std::vector<unsigned> buf(300 + 4, 0xDEADBEEF);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam + 0xF00, 4, 300, buf.data()));
    const auto c = m.commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].mode, 9u);
    EXPECT_EQ(c[0].request, 0x61u);
    EXPECT_EQ(c[0].tar, kRam + 0xF00);
    EXPECT_EQ(c[0].count, 64u);
    EXPECT_EQ(c[0].offset, 0u);
    EXPECT_EQ(c[1].tar, kRam + 0x1000);
    EXPECT_EQ(c[1].count, 236u);
    EXPECT_EQ(c[1].offset, 256u);
    EXPECT_EQ(c[0].start, 1u);
    // Every block's words come from its own place in the window.
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(buf[i], 0xA5000000u + i) << i;
    EXPECT_EQ(buf[300], 0xDEADBEEFu);  // nothing past the caller's words
}

TEST(ArmAhbBurst, RequestBytesTarAlignmentAndTheSecurityBit)
{
    struct Case {
        const char* name;
        bool write;
        unsigned size, count;
        uint32_t addr;
        bool secure;
        unsigned request, start;
        uint32_t tar;
    } cases[] = {
        {"byte read", false, 1, 1, kRam + 3, true, 0x01, 1, kRam + 3},
        {"halfword read", false, 2, 1, kRam + 3, true, 0x11, 1, kRam + 2},
        {"word read, non-secure", false, 4, 2, kRam + 8, false, 0x61, 9, kRam + 8},
        {"word write", true, 4, 1, kRam, true, 0x20, 1, kRam},
        {"16 words write", true, 4, 16, kRam, true, 0x60, 1, kRam},
        {"16 words write, non-secure", true, 4, 16, kRam, false, 0x60, 9, kRam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemSim m;
        config[0].arm_secure_access = c.secure;
        std::vector<unsigned> buf(16, 0x11223344);
        if (c.write)
            ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, c.addr, c.size,
                                                                          c.count, buf.data()));
        else
            ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(c.addr, c.size, c.count,
                                                                         buf.data()));
        const auto cmds = m.commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].request, c.request);
        EXPECT_EQ(cmds[0].start, c.start);
        EXPECT_EQ(cmds[0].tar, c.tar);
        EXPECT_EQ(cmds[0].count, c.count);
    }
}

TEST(ArmAhbBurst, ThreeHundredWordsWrittenAcrossABlockBoundaryReadBack)
{
    MemSim m;
    std::vector<unsigned> w(300), r(300);
    for (unsigned i = 0; i < 300; ++i) w[i] = 0x5A000000u ^ (i * 0x01010101u);
    const std::vector<unsigned> keep = w;
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam + 0xF00, 4, 300, w.data()));
    EXPECT_EQ(w, keep);  // the caller's buffer is not touched
    const auto c = m.commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].count, 64u);
    EXPECT_EQ(c[1].tar, kRam + 0x1000);
    EXPECT_EQ(c[1].count, 236u);
    for (unsigned i = 0; i < 300; ++i) ASSERT_EQ(m.peek32(kRam + 0xF00 + 4 * i), w[i]) << i;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam + 0xF00, 4, 300, r.data()));
    EXPECT_EQ(r, w);
}

TEST(ArmAhbBurst, WritesAreCutAtTheBlockBoundary)
{
    MemSim m;
    std::vector<unsigned> w(16, 7);
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam + 0x3F8, 4, 16, w.data()));
    auto c = m.commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].count, 2u);
    EXPECT_EQ(c[1].tar, kRam + 0x400);
    EXPECT_EQ(c[1].count, 14u);
    // A block size of 4 KB (TARINC 3) takes the same write in one.
    MemSim big("0:arm,system=m,tarinc=3");
    config[0].arm_block_size = 0x1000;
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam + 0x3F8, 4, 16, w.data()));
    EXPECT_EQ(big.commands().size(), 1u);
}

TEST(ArmAhbBurst, BytesAndHalfwordsTravelInTheirLanes)
{
    MemSim m;
    m.poke32(kRam, 0x44332211);
    m.poke32(kRam + 4, 0x88776655);
    for (unsigned off = 0; off < 4; ++off) {
        for (unsigned n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::to_string(off) + "+" + std::to_string(n));
            unsigned buf[4] = {0, 0, 0, 0xCAFE};
            ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam + off, 1, n, buf));
            for (unsigned k = 0; k < n; ++k) {
                const unsigned a = off + k;
                const unsigned byte = 0x11 * (a + 1);
                EXPECT_EQ((buf[k] >> (8 * (a & 3))) & 0xFF, byte) << k;
            }
            EXPECT_EQ(buf[3], 0xCAFEu);
        }
    }
    // Halfwords advance by two bytes per element.
    unsigned h[3] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam + 2, 2, 3, h));
    EXPECT_EQ(h[0] >> 16, 0x4433u);
    EXPECT_EQ(h[1] & 0xFFFF, 0x6655u);
    EXPECT_EQ(h[2] >> 16, 0x8877u);
}

TEST(ArmAhbBurst, ThreeStagedBytesLandAtTheirAddresses)
{
    MemSim m;
    m.poke32(kRam, 0);
    // Staged as element 2 = item 0 << 16 (written at A + 2), element 1 = item 1 (A + 1) and
    // element 0 = item 2 >> 16 (A).
    unsigned items[3] = {0x000000AA, 0x0000BB00, 0x00CC0000};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam, 1, 3, items));
    uint8_t b0 = 0, b1 = 0, b2 = 0;
    ASSERT_TRUE(m.ram().peek(kRam, &b0));
    ASSERT_TRUE(m.ram().peek(kRam + 1, &b1));
    ASSERT_TRUE(m.ram().peek(kRam + 2, &b2));
    EXPECT_EQ(b0, 0xCC);
    EXPECT_EQ(b1, 0xBB);
    EXPECT_EQ(b2, 0xAA);
}

TEST(ArmAhbBurst, NothingToMoveSendsNothing)
{
    MemSim m;
    unsigned w = 1;
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam, 4, 0, &w));
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam, 4, 0, &w));
    EXPECT_TRUE(zor_ep_probe_arm_m3_read_all_reg(0xE000EDF8, 4, 0, &w));
    EXPECT_TRUE(m.sim.reg_writes().empty());
}

TEST(ArmAhbBurst, AnUnmappedReadFailsRecoversTheDebugPortAndGoesOn)
{
    MemSim m;
    std::vector<unsigned> buf(8);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(0x30000000, 4, 8, buf.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Sticky Error: 07!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Read memory error,Base addr:0x30000000, range: 0x0020\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DP CTRL/STAT Reg = 0x"), std::string::npos) << out;
    // The debug port works again afterwards.
    m.poke32(kRam, 0x600DF00D);
    unsigned v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(kRam, 4, 1, &v));
    EXPECT_EQ(v, 0x600DF00Du);
}

TEST(ArmAhbBurstDeath, AnUnmappedReadEndsTheProgramWithoutErrorNoExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MemSim m;
            config[0].error_no_exit = 0;
            unsigned v = 0;
            (void)zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(0x30000000, 4, 1, &v);
        },
        testing::ExitedWithCode(1), "");
}

// Over the CH341 link: every block of a write is its words and one transfer of register writes
// with the status read (one read request), the clear of the block before it at the head of
// those register writes; only the last block's clear goes out on its own.
TEST(ArmAhbBurst, EachWriteBlockCarriesTheClearOfTheOneBefore)
{
    MemSim m;
    probesim::InprocCh341 dev(m.sim.probe);
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr);
    const zor_ep_usb_dev_ops* before = zor_ep_usb_set_dev_override(dev.ops());
    usb_id = 0;
    ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    dev.events.clear();
    dev.engine().keep_trace(false), dev.engine().keep_trace(true);
    std::vector<unsigned> w(1024);  // four 1 KB blocks
    for (unsigned i = 0; i < w.size(); ++i) w[i] = 0xC3000000u ^ (i * 0x00010203u);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(0, kRam, 4, 1024, w.data()));
    size_t writes = 0, reads = 0;
    for (const probesim::DeviceEvent& e : dev.events) {
        if (e.kind == probesim::DeviceEvent::Write) ++writes;
        if (e.kind == probesim::DeviceEvent::ReadReq) ++reads;
    }
    EXPECT_EQ(reads, 4u);           // one status read per block
    EXPECT_EQ(writes, 4u * 2 + 1);  // words and registers per block, the last clear
    // Register 22 as the probe saw it: each start, then its clear before the next start.
    std::vector<unsigned> ctl;
    for (const probesim::Command& c : dev.engine().trace())
        if (c.code == probesim::kRegWrite && (c.addr & 0xFF) == 22) ctl.push_back(c.value & 0xFF);
    EXPECT_EQ(ctl, (std::vector<unsigned>{1, 3, 0, 1, 3, 0, 1, 3, 0, 1, 3, 0}));
    EXPECT_EQ(m.sim.probe.peek_reg(54), 0u);  // the engine is left cleared
    zor_ep_usb_close();
    zor_ep_usb_set_dev_override(before);
    for (unsigned i = 0; i < w.size(); ++i) ASSERT_EQ(m.peek32(kRam + 4 * i), w[i]) << i;
}

// Over the CH341 link on a device that takes read requests inside its writes (the Linux one):
// each block's clear and window read go out with the next block's command, so a read costs
// one round trip per block and one for the last block's words. A block that failed is read
// on its own, after its messages; the blocks before it keep their words.
TEST(ArmAhbBurst, EachReadBlocksWordsComeWithTheNextBlocksStatus)
{
    MemSim m;
    probesim::InprocCh341 dev(m.sim.probe);
    dev.streamed = true;
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr);
    const zor_ep_usb_dev_ops* before = zor_ep_usb_set_dev_override(dev.ops());
    usb_id = 0;
    ASSERT_EQ(zor_ep_pc_dr_init(), 1);
    const uint32_t end = kRam + 0x20000;  // the end of the model's RAM
    for (uint32_t a = end - 0x1000; a < end; a += 4) m.poke32(a, a ^ 0x5A5A0000u);
    // Round trips: device writes answered by a collect.
    auto round_trips = [&] {
        size_t n = 0;
        for (size_t i = 1; i < dev.events.size(); ++i)
            if (dev.events[i].kind == probesim::DeviceEvent::Collect &&
                dev.events[i - 1].kind == probesim::DeviceEvent::Write)
                ++n;
        return n;
    };

    dev.events.clear();
    std::vector<unsigned> buf(1024);  // four 1 KB blocks
    ASSERT_TRUE(
        zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(end - 0x1000, 4, 1024, buf.data()));
    for (unsigned i = 0; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], (end - 0x1000 + 4 * i) ^ 0x5A5A0000u) << i;
    EXPECT_EQ(round_trips(), 5u);
    EXPECT_EQ(m.sim.probe.peek_reg(54), 0u);  // the engine is left cleared

    // Two good blocks, then one past the end of RAM.
    dev.events.clear();
    std::vector<unsigned> cut(768, 0xEEEEEEEEu);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(end - 0x800, 4, 768, cut.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Read memory error,Base addr:0x20020000, range: 0x0400\n"),
              std::string::npos)
        << out;
    for (unsigned i = 0; i < 512; ++i) ASSERT_EQ(cut[i], (end - 0x800 + 4 * i) ^ 0x5A5A0000u) << i;
    zor_ep_usb_close();
    zor_ep_usb_set_dev_override(before);
}

TEST(ArmAhbBurst, ApSelectBurstsRestoreTheCurrentPort)
{
    MemSim m("0:arm,system=m,aps=none+ahb");
    config[0].arm_ap_cur_num = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(1, 0));
    m.sim.clear();
    unsigned w[2] = {0x01020304, 0x05060708}, r[2] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_ap_sel_write_buf_u32(1, w, 4, 2, kRam));
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_ap_sel_read_buf_u32(1, r, 4, 2, kRam));
    EXPECT_EQ(r[0], w[0]);
    EXPECT_EQ(r[1], w[1]);
    EXPECT_EQ(config[0].arm_ap_cur_num, 0u);
    config[0].arm_ap_cur_reg_num = 7;
    EXPECT_TRUE(zor_ep_probe_arm_ap_sel(0, 3));  // already current: nothing changes
    EXPECT_EQ(config[0].arm_ap_cur_reg_num, 7);
}

// ---- single words and the word operations ---------------------------------------------------

TEST(ArmMemWord, ModeThreeSendsItsExactQueue)
{
    using Queue = std::vector<std::pair<unsigned, unsigned>>;
    MemSim m;
    unsigned v = 0xCAFEF00D;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_wr_32(0, kRam + 0x40, &v, 4, 1));
    const Queue write = {{54, 3},    {80, 0},    {81, 0},    {82, 0},    {83, 0},
                         {56, 0},    {23, 0xC0}, {84, 0x40}, {85, 0},    {86, 0},
                         {87, 0x20}, {24, 0x0D}, {25, 0xF0}, {26, 0xFE}, {27, 0xCA},
                         {64, 0x06}, {22, 1},    {22, 3},    {22, 0},    {54, 0}};
    EXPECT_EQ(m.sim.reg_writes(), write);
    EXPECT_EQ(m.peek32(kRam + 0x40), 0xCAFEF00Du);
    m.sim.clear();
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_wr_32(0, kRam + 0x40, &v, 4, 0));
    const Queue read = {{54, 3},    {80, 0}, {81, 0}, {82, 0},    {83, 0}, {56, 1},
                        {84, 0x40}, {85, 0}, {86, 0}, {87, 0x20}, {64, 0}, {23, 0x80},
                        {22, 1},    {22, 3}, {22, 0}, {54, 0}};
    EXPECT_EQ(m.sim.reg_writes(), read);
    EXPECT_EQ(v, 0xCAFEF00Du);
}

TEST(ArmMemWord, WordOperationsLogOneLinePerCallAndZeroMovesNothing)
{
    MemSim m;
    config[0].arm_ap_log_show = 1;
    unsigned w[3] = {0x11111111, 0x22222222, 0x33333333}, r[3] = {};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, kRam + 0x100, w, 3));
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_32(0, kRam + 0x100, r, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AP_LOG]Write AP, Address: 0x20000100,data: 0x11111111!\n"
              "[AP_LOG]Read AP, Address: 0x20000100,data: 0x11111111!\n");
    EXPECT_EQ(r[2], 0x33333333u);
    m.sim.clear();
    unsigned z = 0x99;
    testing::internal::CaptureStdout();
    for (auto op : {zor_ep_probe_arm_ap_mem_wr_32, zor_ep_probe_arm_ap_mem_rd_32,
                    zor_ep_probe_arm_ap_mem_wr_16, zor_ep_probe_arm_ap_mem_rd_16,
                    zor_ep_probe_arm_ap_mem_wr_8, zor_ep_probe_arm_ap_mem_rd_8})
        EXPECT_TRUE(op(0, kRam + 0x100, &z, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(m.sim.reg_writes().empty());
    EXPECT_EQ(z, 0x99u);
    EXPECT_EQ(m.peek32(kRam + 0x100), 0x11111111u);
}

TEST(ArmMemWord, ByteAndHalfwordOperationsSetTheSizeAndPutItBack)
{
    MemSim m;
    m.poke32(kRam, 0);
    unsigned b[2] = {0xAB << 8, 0xCD << 16};  // the element as the lane holds it
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_8(0, kRam + 1, b, 2));
    EXPECT_EQ(m.peek32(kRam), 0x00CDAB00u);
    unsigned h[1] = {0xBEEF0000};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_16(0, kRam + 2, h, 1));
    EXPECT_EQ(m.peek32(kRam), 0xBEEFAB00u);
    unsigned rb[2] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_8(0, kRam + 2, rb, 2));
    EXPECT_EQ((rb[0] >> 16) & 0xFF, 0xEFu);
    EXPECT_EQ((rb[1] >> 24) & 0xFF, 0xBEu);
    unsigned csw = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 0, &csw, false));
    EXPECT_EQ(csw & 7, 2u);  // word size again
}

TEST(ArmMemWord, AFailedReadStopsWithItsMessage)
{
    MemSim m;
    unsigned r[2] = {};
    testing::internal::CaptureStdout();
    (void)zor_ep_probe_arm_ap_mem_rd_32(0, 0x30000000, r, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Sticky Error: 11!\n"), std::string::npos) << out;
}

// ---- the M-profile read-all ------------------------------------------------------------------

TEST(ArmReadAll, ThirtyTwoWordsOfTheHaltedCore)
{
    MemSim m;
    unsigned v = 0xA05F0003;  // C_DEBUGEN | C_HALT
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF0, &v, 1));
    v = 0x12345678;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF8, &v, 1));  // DCRDR
    v = 0x10000 | 3;                                                   // write R3
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_wr_32(0, 0xE000EDF4, &v, 1));
    m.sim.clear();
    std::vector<unsigned> regs(128, 0xEEEEEEEE);
    ASSERT_TRUE(zor_ep_probe_arm_m3_read_all_reg(0xE000EDF8, 4, 32, regs.data()));
    const auto c = m.commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].mode, 13u);
    EXPECT_EQ(c[0].request, 0x21u);
    EXPECT_EQ(c[0].tar, 0xE000EDF8u);
    EXPECT_EQ(c[0].count, 32u);
    EXPECT_EQ(c[0].offset, 0u);
    EXPECT_EQ(regs[3], 0x12345678u);
    EXPECT_EQ(regs[32], 0xEEEEEEEEu);  // exactly 32 words come back
}

TEST(ArmReadAll, ARunningCoreFailsAndTheEngineIsCleared)
{
    MemSim m;  // not halted: DCRSR never completes
    std::vector<unsigned> regs(32);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_m3_read_all_reg(0xE000EDF8, 4, 32, regs.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SPP command error : zor_ep_probe_arm_m3_read_all_reg : 2212!"),
              std::string::npos)
        << out;
    // The engine takes the next command.
    m.poke32(kRam, 0x0BADC0DE);
    unsigned v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_rd_wr_32(0, kRam, &v, 4, 0));
    EXPECT_EQ(v, 0x0BADC0DEu);
}

// ---- direct buffer transfers -----------------------------------------------------------------

TEST(ArmMemBuffer, UnpackedBytesTakeTheirLanes)
{
    MemSim m;
    m.poke32(kRam + 0x1000, 0x44332211);
    unsigned char b[3] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_buf_u8(b, 3, kRam + 0x1001));
    EXPECT_EQ(b[0], 0x22);
    EXPECT_EQ(b[1], 0x33);
    EXPECT_EQ(b[2], 0x44);
    // Three reads, one per byte.
    size_t tars = 0;
    for (const auto& a : m.sim.probe.dap().trace())
        if (a.ap == 0 && a.write && a.reg == 0x04) ++tars;
    EXPECT_EQ(tars, 3u);
}

TEST(ArmMemBuffer, PackedWritesAndTheirTail)
{
    MemSim m;
    unsigned char w[10];
    for (int i = 0; i < 10; ++i) w[i] = (unsigned char)(0xA0 + i);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_buf_u8(w, 10, kRam + 0x2000));
    EXPECT_EQ(m.peek32(kRam + 0x2000), 0xA3A2A1A0u);
    EXPECT_EQ(m.peek32(kRam + 0x2004), 0xA7A6A5A4u);
    EXPECT_EQ(m.peek32(kRam + 0x2008) & 0xFFFF, 0xA9A8u);
    unsigned char r[10] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_buf_u8(r, 10, kRam + 0x2000));
    EXPECT_EQ(0, std::memcmp(r, w, 10));
}

TEST(ArmMemBuffer, PackedBytesNearTheRangeEndAreCutByWords)
{
    MemSim m;
    unsigned char w[20];
    for (int i = 0; i < 20; ++i) w[i] = (unsigned char)(i + 1);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_buf_packed_u8(w, 20, kRam + 0x3FE));
    unsigned char r[20] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_buf_packed_u8(r, 20, kRam + 0x3FE));
    EXPECT_EQ(0, std::memcmp(r, w, 20));
    unsigned char h[8] = {1, 2, 3, 4, 5, 6, 7, 8}, hr[8] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_buf_u16(h, 8, kRam + 0x500));
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_buf_u16(hr, 8, kRam + 0x500));
    EXPECT_EQ(0, std::memcmp(h, hr, 8));
}

TEST(ArmMemBuffer, UnalignedWordsRotateACopyOfTheCallersBuffer)
{
    MemSim m;
    const unsigned char orig[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    unsigned char w[8];
    std::memcpy(w, orig, 8);
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_buf_u32(w, 8, kRam + 0x1002));
    EXPECT_EQ(0, std::memcmp(w, orig, 8));  // the caller's bytes stay as they were
    // Byte 0 of each group travels in lane 2 of a word written at the aligned address.
    EXPECT_EQ(m.peek32(kRam + 0x1000), 0x11101312u);
    EXPECT_EQ(m.peek32(kRam + 0x1004), 0x15141716u);
    unsigned char r[8] = {};
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_read_buf_u32(r, 8, kRam + 0x1002));
    EXPECT_EQ(0, std::memcmp(r, orig, 8));
    // The aligned form moves the words as they stand.
    ASSERT_TRUE(zor_ep_probe_arm_ap_mem_write_buf_u32(orig, 8, kRam + 0x1100));
    EXPECT_EQ(m.peek32(kRam + 0x1100), 0x13121110u);
}

// ---- small operations ------------------------------------------------------------------------

TEST(ArmMemSmall, BlockArithmeticByteOrderWfarAndCid)
{
    EXPECT_EQ(max_tar_block_size(0x400, 0x3F8), 2u);
    EXPECT_EQ(max_tar_block_size(0x400, 0x400), 256u);
    EXPECT_EQ(max_tar_block_size(0x400, 0x3FE), 0u);
    const unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(le_to_h_u32(b), 0x04030201u);
    EXPECT_EQ(be_to_h_u32(b), 0x01020304u);
    zor_ep_probe_arm_ap_mem_report_wfar(1, 0x8004);
    EXPECT_EQ(config[0].arm_ap_wp_pc, 0x8000u);
    zor_ep_probe_arm_ap_mem_report_wfar(0, 0x8004);
    EXPECT_EQ(config[0].arm_ap_wp_pc, 0x7FFCu);
    zor_ep_probe_arm_ap_mem_report_wfar(2, 0x8004);
    EXPECT_EQ(config[0].arm_ap_wp_pc, 0x8004u);
    EXPECT_TRUE(zor_ep_probe_arm_ap_mem_is_dap_cid_ok(0xB1, 0x05, 0x90, 0x0D));
    EXPECT_FALSE(zor_ep_probe_arm_ap_mem_is_dap_cid_ok(0xB1, 0x05, 0x91, 0x0D));
}
