// probesim's JTAG-AP and DFT mailbox on their own: byte commands walking the TAP controller of
// the selected port, TDI-TDO packets with and without capture, TRST, the port select bits; and
// the DAP engine's AP mode through the probe's registers.
#include <gtest/gtest.h>

#include "jtag.h"
#include "jtag_ap.h"
#include "probe.h"

using probesim::Chain;
using probesim::JtagAp;

namespace {

constexpr uint32_t kMipsIdcode = 0x1E1B9A3Fu;

struct ApRig {
    Chain chain;
    JtagAp ap;
    ApRig()
    {
        std::string err;
        EXPECT_TRUE(chain.parse("mips", &err)) << err;
        ap.connect(2, &chain);
        ap.write(JtagAp::kPortSel, 1u << 2);
    }
    void bytes(std::initializer_list<uint8_t> list)
    {
        for (uint8_t b : list) ap.write(JtagAp::kBfifo1, b);
    }
    uint32_t read4() { return ap.read(JtagAp::kBfifo1 + 12); }
};

TEST(JtagApModel, CswShowsTheSelectedPortAndTrst)
{
    ApRig r;
    EXPECT_EQ(r.ap.read(JtagAp::kCsw), JtagAp::kPortConnected);
    r.ap.write(JtagAp::kPortSel, 1u << 3);
    EXPECT_EQ(r.ap.read(JtagAp::kCsw), 0u);
    r.ap.write(JtagAp::kPortSel, 1u << 2);
    r.ap.write(JtagAp::kCsw, JtagAp::kTrstOut);
    EXPECT_EQ(r.ap.read(JtagAp::kCsw), JtagAp::kTrstOut | JtagAp::kPortConnected);
    EXPECT_EQ(r.ap.trst_pulses(), 1u);
    EXPECT_EQ(r.ap.state(), JtagAp::kReset);
    EXPECT_EQ(r.ap.read(JtagAp::kIdr), JtagAp::kIdrValue);
}

TEST(JtagApModel, IdcodeAfterResetThroughAFourByteShift)
{
    ApRig r;
    r.bytes({0x7F, 0x52, 0x8C, 0x1F});
    EXPECT_EQ(r.ap.state(), JtagAp::kShiftDr);
    r.ap.write(JtagAp::kBfifo1 + 12, 0);
    EXPECT_EQ(r.ap.state(), JtagAp::kExit1Dr);
    EXPECT_EQ(r.read4(), kMipsIdcode);
    r.bytes({0x45});
    EXPECT_EQ(r.ap.state(), JtagAp::kIdle);
    EXPECT_EQ(r.ap.errors(), 0u);
}

TEST(JtagApModel, ShortIrWriteInTheLengthByteSelectsTheInstruction)
{
    ApRig r;
    r.bytes({0x7F, 0x66, 0x88, 0x80 | 0x20 | 0x0A, 0x45});  // IR 10, write only
    EXPECT_EQ(r.chain.tap(0).instruction(), 10u);
    EXPECT_EQ(r.ap.state(), JtagAp::kIdle);
    // A paused IR scan, continued and closed through the other register's update.
    r.bytes({0x53, 0x8C, 0x80 | 0x20 | 0x08, 0x42});
    EXPECT_EQ(r.ap.state(), JtagAp::kPauseIr);
    EXPECT_EQ(r.ap.read(JtagAp::kBfifo1) & 0x1F, 1u);  // the IR capture 0b00001
    EXPECT_EQ(r.chain.tap(0).instruction(), 10u);      // no update yet
    r.bytes({0x4B});
    EXPECT_EQ(r.ap.state(), JtagAp::kIdle);
    EXPECT_EQ(r.chain.tap(0).instruction(), 8u);
}

TEST(JtagApModel, ScansWithoutAPortReadZeroAndBadBytesAreCounted)
{
    ApRig r;
    r.ap.write(JtagAp::kPortSel, 0);
    r.bytes({0x7F, 0x52, 0x8C, 0x1F});
    r.ap.write(JtagAp::kBfifo1 + 12, 0xFFFFFFFFu);
    EXPECT_EQ(r.read4(), 0u);
    r.bytes({0xA0, 0xE0});
    EXPECT_EQ(r.ap.errors(), 2u);
    EXPECT_EQ(r.read4(), 0u);  // nothing waits: zeros
}

TEST(DapApMode, AccessesReachTheJtagApThroughTheRegisters)
{
    probesim::Probe p;
    std::string err;
    ASSERT_TRUE(p.dap().add_jtag_ap(1, "mips", &err)) << err;
    auto access = [&](unsigned reg, bool write, uint32_t value) {
        p.write_reg(54, 2);
        const uint32_t sel = ((reg >> 4) & 0xF) << 4;
        for (unsigned i = 0; i < 4; ++i) p.write_reg(80 + i, (uint8_t)(sel >> (8 * i)));
        p.write_reg(56, (uint8_t)(((reg >> 2) & 3) << 1 | (write ? 0 : 1)));
        const uint64_t image = (uint64_t)value << 3 | ((reg >> 2) & 3) << 1;
        for (unsigned i = 0; i < 4; ++i) p.write_reg(24 + i, (uint8_t)(image >> (8 * i)));
        p.write_reg(64, (uint8_t)(image >> 32));
        p.write_reg(22, 1);
        EXPECT_EQ(p.read_reg(48) & 1, 1);
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) v |= (uint32_t)p.read_reg(36 + i) << (8 * i);
        p.write_reg(22, 3);
        p.write_reg(22, 0);
        EXPECT_EQ(p.read_reg(48) & 1, 0);
        p.write_reg(54, 0);
        return v;
    };
    EXPECT_EQ(access(0xFC, false, 0), JtagAp::kIdrValue);
    access(JtagAp::kPortSel, true, 1u << 1);
    EXPECT_EQ(access(JtagAp::kCsw, false, 0), JtagAp::kPortConnected);
    ASSERT_EQ(p.dap().trace().size(), 3u);
    EXPECT_EQ(p.dap().trace()[1].value, 2u);
    EXPECT_EQ(p.scan().scans(), 0u);  // no scan of the probe's own chain
}

}  // namespace
