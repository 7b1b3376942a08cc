// JTAG through an ARM JTAG-AP against the scripted probe, which plays the DAP engine's AP mode
// and a JTAG-AP behind it: the AP register accesses each scan makes (the byte commands through
// CSW, PORTSEL and the BFIFOs), the scan state across scans, TRST, the port scan, and the AP
// register access's own batch and limits.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_probe.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_jtag_ap.h"

using fake::Event;

namespace {

// One AP register access as the JTAG-AP saw it.
struct Acc {
    unsigned ap, reg;
    bool write;
    unsigned value;  // written; or the value the read returned
    bool operator==(const Acc& o) const
    {
        return ap == o.ap && reg == o.reg && write == o.write && value == o.value;
    }
};
std::ostream& operator<<(std::ostream& os, const Acc& a)
{
    static const char* const names[] = {"CSW", "PSEL", "2", "3", "B1", "B2", "B3", "B4"};
    return os << (a.write ? "W " : "R ") << (a.reg < 8 ? names[a.reg] : "?") << "=0x" << std::hex
              << a.value << std::dec << (a.ap ? " ap" + std::to_string(a.ap) : "");
}
Acc W(unsigned reg, unsigned v)
{
    return {0, reg, true, v};
}
Acc R(unsigned reg, unsigned v)
{
    return {0, reg, false, v};
}
constexpr unsigned CSW = 0, PSEL = 1, B1 = 4, B2 = 5, B3 = 6, B4 = 7;

class JtagApTest : public fake::ProbeTest {
   protected:
    void SetUp() override
    {
        fake::ProbeTest::SetUp();
        arm_jtag_ap_in_reset = 1;
        arm_jtag_ap_in_ir_no_update = 0;
        arm_jtag_ap_in_dr_no_update = 0;
        probe.on_start = [this](fake::Probe& p) { start(p); };
    }
    void start(fake::Probe& p)
    {
        EXPECT_EQ(p.regs[54], 2) << "the DAP engine's AP mode";
        const unsigned sel = p.word(80);
        const unsigned r56 = p.regs[56];
        const unsigned reg = ((sel >> 4) & 0xF) * 4 + ((r56 >> 1) & 3);
        Acc a{sel >> 24, reg, !(r56 & 1), 0};
        if (a.write) {
            const unsigned long long image = (unsigned long long)p.regs[64] << 32 | p.word(24);
            a.value = (unsigned)(image >> 3);
            EXPECT_EQ(image & 7, (unsigned long long)(r56 & 6));
            if (reg == PSEL) psel = a.value;
        } else {
            a.value = answer(reg);
            p.set_word(36, a.value);
        }
        accs.push_back(a);
        p.regs[48] = 1;
    }
    unsigned answer(unsigned reg)
    {
        if (reg == CSW) {
            if (!csw_script.empty()) {
                const unsigned v = csw_script.front();
                csw_script.pop_front();
                return v;
            }
            for (unsigned port = 0; port < 8; ++port)
                if (psel == 1u << port && port < port_csw.size()) return port_csw[port];
            return csw;
        }
        if (!tdo.empty()) {
            const unsigned v = tdo.front();
            tdo.pop_front();
            return v;
        }
        return 0;
    }

    std::vector<Acc> accs;
    unsigned csw = 0x00000008;  // connected, nothing pending
    std::deque<unsigned> csw_script, tdo;
    std::vector<unsigned> port_csw;
    unsigned psel = 0;
};

// Scans: the exact AP register accesses, in order.
struct ScanCase {
    const char* name;
    bool dr;
    unsigned bits;
    unsigned long long tdi;
    BOOL wr_rd, update;
    int state;  // 0 reset, 1 idle, 2 DR paused, 3 IR paused
    std::vector<unsigned> tdo;
    std::vector<Acc> want;
    unsigned long long captured;
};

class JtagApScan : public JtagApTest, public testing::WithParamInterface<ScanCase> {};

TEST_P(JtagApScan, SendsTheByteCommands)
{
    const ScanCase& c = GetParam();
    arm_jtag_ap_in_reset = c.state == 0;
    arm_jtag_ap_in_dr_no_update = c.state == 2;
    arm_jtag_ap_in_ir_no_update = c.state == 3;
    tdo.assign(c.tdo.begin(), c.tdo.end());
    unsigned wr[2] = {(unsigned)c.tdi, (unsigned)(c.tdi >> 32)};
    unsigned rd[2] = {0xDEADBEEFu, 0xDEADBEEFu};
    const BOOL ok = c.dr ? zor_ep_probe_arm_jtag_ap_dr(0, 7, rd, wr, c.bits, c.wr_rd, c.update)
                         : zor_ep_probe_arm_jtag_ap_ir(0, 7, rd, wr, c.bits, c.wr_rd, c.update);
    EXPECT_TRUE(ok);
    EXPECT_EQ(accs, c.want);
    if (!c.wr_rd) {
        const unsigned long long got = rd[0] | (c.bits > 32 ? (unsigned long long)rd[1] << 32 : 0);
        EXPECT_EQ(got, c.captured);
    }
    EXPECT_FALSE(arm_jtag_ap_in_reset);
    EXPECT_EQ(c.dr ? arm_jtag_ap_in_dr_no_update : arm_jtag_ap_in_ir_no_update, !c.update);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JtagApScan,
    testing::Values(
        ScanCase{"dr32_after_reset",
                 true,
                 32,
                 0x12345678u,
                 0,
                 1,
                 0,
                 {0xCAFEF00Du},
                 {R(CSW, 8), W(B1, 0x52), W(B2, 0x1F8C), W(B4, 0x12345678u), R(B4, 0xCAFEF00Du),
                  W(B1, 0x45), W(CSW, 8)},
                 0xCAFEF00Du},
        ScanCase{"ir5_write_only",
                 false,
                 5,
                 0x0A,
                 1,
                 1,
                 1,
                 {},
                 {R(CSW, 8), W(B1, 0x53), W(B2, 0xAA88), W(B1, 0x45), W(CSW, 8)},
                 0},
        ScanCase{"ir5_write_only_after_reset",
                 false,
                 5,
                 0x0A,
                 1,
                 1,
                 0,
                 {},
                 {R(CSW, 8), W(B1, 0x66), W(B2, 0xAA88), W(B1, 0x45), W(CSW, 8)},
                 0},
        ScanCase{"ir5_captured",
                 false,
                 5,
                 0x0A,
                 0,
                 1,
                 1,
                 {0x01},
                 {R(CSW, 8), W(B1, 0x53), W(B2, 0xAA8C), R(B1, 0x01), W(B1, 0x45), W(CSW, 8)},
                 0x01},
        ScanCase{"dr35",
                 true,
                 35,
                 0x712345678ull,
                 0,
                 1,
                 1,
                 {0x11223344u, 0xFF},
                 {R(CSW, 8), W(B1, 0x49), W(B2, 0x228C), W(B4, 0x12345678u), R(B4, 0x11223344u),
                  W(B1, 0x07), R(B1, 0xFF), W(B1, 0x45), W(CSW, 8)},
                 0x711223344ull},
        ScanCase{"dr7_three_bytes_of_24",
                 true,
                 24,
                 0xABCDEF,
                 1,
                 1,
                 1,
                 {},
                 {R(CSW, 8), W(B1, 0x49), W(B2, 0x1788), W(B3, 0xABCDEF), W(B1, 0x45), W(CSW, 8)},
                 0},
        ScanCase{"dr_paused_continues",
                 true,
                 32,
                 1,
                 1,
                 0,
                 2,
                 {},
                 {R(CSW, 8), W(B1, 0x45), W(B2, 0x1F88), W(B4, 1), W(B1, 0x42), W(CSW, 8)},
                 0},
        ScanCase{"ir_after_paused_dr",
                 false,
                 5,
                 0x1F,
                 1,
                 1,
                 2,
                 {},
                 {R(CSW, 8), W(B1, 0x4B), W(B1, 0x53), W(B2, 0xBF88), W(B1, 0x45), W(CSW, 8)},
                 0},
        ScanCase{"dr_after_paused_ir",
                 true,
                 1,
                 1,
                 1,
                 1,
                 3,
                 {},
                 {R(CSW, 8), W(B1, 0x4B), W(B1, 0x49), W(B2, 0x8388), W(B1, 0x45), W(CSW, 8)},
                 0},
        ScanCase{"dr64",
                 true,
                 64,
                 0x1122334455667788ull,
                 0,
                 1,
                 1,
                 {0x55667788u, 0x11223344u},
                 {R(CSW, 8), W(B1, 0x49), W(B2, 0x3F8C), W(B4, 0x55667788u), R(B4, 0x55667788u),
                  W(B4, 0x11223344u), R(B4, 0x11223344u), W(B1, 0x45), W(CSW, 8)},
                 0x1122334455667788ull}),
    [](const testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST_F(JtagApTest, TwoPausedDrScansInARowContinueInShiftDr)
{
    arm_jtag_ap_in_reset = 0;
    unsigned wr[2] = {5, 0}, rd[2] = {0, 0};
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_dr(0, 0, rd, wr, 32, 1, 0));
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_dr(0, 0, rd, wr, 32, 1, 0));
    ASSERT_EQ(accs.size(), 12u);
    EXPECT_EQ(accs[1], W(B1, 0x49));
    EXPECT_EQ(accs[4], W(B1, 0x42));
    EXPECT_EQ(accs[7], W(B1, 0x45));
    EXPECT_EQ(accs[10], W(B1, 0x42));
    EXPECT_TRUE(arm_jtag_ap_in_dr_no_update);
}

TEST_F(JtagApTest, ScansOfNoBitsOrMoreThanSixtyFourSendNothing)
{
    unsigned wr[3] = {0, 0, 0}, rd[3] = {0, 0, 0};
    for (unsigned bits : {0u, 65u}) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_ir(0, 0, rd, wr, bits, 0, 1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "transfer IR bit number is illegal!\n");
    }
    EXPECT_TRUE(accs.empty());
    EXPECT_TRUE(arm_jtag_ap_in_reset);
}

TEST_F(JtagApTest, ResetPulsesTrstAndWaitsForTheFifo)
{
    arm_jtag_ap_in_reset = 0;
    csw_script = {0x8, 0x8, 0x8, 0x8, 0x10000008u, 0x8};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_jtag_rst(2, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tSucceed to complete TRST Reset logic!\n");
    auto ap2 = [](Acc a) {
        a.ap = 2;
        return a;
    };
    const std::vector<Acc> want = {ap2(R(CSW, 8)),   ap2(W(CSW, 0xA)), ap2(W(B1, 0x7F)),
                                   ap2(R(CSW, 8)),   ap2(W(CSW, 8)),   ap2(R(CSW, 8)),
                                   ap2(W(B1, 0x7F)), ap2(R(CSW, 8)),   ap2(R(CSW, 0x10000008u)),
                                   ap2(R(CSW, 8))};
    EXPECT_EQ(accs, want);
    EXPECT_TRUE(arm_jtag_ap_in_reset);
}

TEST_F(JtagApTest, ResetWhoseFifoNeverEmptiesIsReportedAndStillResets)
{
    arm_jtag_ap_in_reset = 0;
    csw = 0x70000008u;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_jtag_rst(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tCan not complete TRST Reset logic!\n");
    EXPECT_EQ(accs.size(), 8u + 100u);
    EXPECT_TRUE(arm_jtag_ap_in_reset);
}

TEST_F(JtagApTest, PortScanListsConnectedPortsAndSelectsTheConfiguredOne)
{
    config[0].arm_jtag_ap_port_num = 3;
    port_csw = {0, 8, 0, 8, 0, 8, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\tPORT N = 1 Can be Connected!\n\tPORT N = 3 is CONNECTED!\n"
              "\tSucceed to complete TRST Reset logic!\n");
    // Eight selections with a CSW read each, then port 3 selected and reset.
    ASSERT_GE(accs.size(), 18u);
    for (unsigned p = 0; p < 8; ++p) EXPECT_EQ(accs[1 + 2 * p], W(PSEL, 1u << p)) << p;
    EXPECT_EQ(accs[17], W(PSEL, 8));
    EXPECT_EQ(psel, 8u);
}

TEST_F(JtagApTest, PortScanWithTheConfiguredPortMissingSaysSo)
{
    config[0].arm_jtag_ap_port_num = 2;
    csw_script = {0x80000000u};
    port_csw = {8, 0, 0, 0, 0, 0, 0, 8};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_jtag_ap_scan_ir(0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "ARM JTAG AP PSEL Reg can Only be writen When Inactive & WFIFOCNT  = 0, Now CSW Reg "
              "= 0x80000000!\n\tPORT N = 0 Can be Connected!\n\tPORT N = 7 Can be Connected!\n"
              "\tPlease check your setting:ARM_JTAG_AP_PORT_NUM in your cfg!\tPlease select "
              "another PORT number!\n");
    EXPECT_EQ(accs.size(), 17u);
}

TEST_F(JtagApTest, ApAccessWritesTheDapBatch)
{
    unsigned v = 0x80000001u;
    EXPECT_TRUE(zor_ep_probe_arm_ap_reg_acc(5, 62, &v, true));
    const unsigned long long image = (unsigned long long)v << 3 | 2u << 1;
    const std::vector<Event> want = {fake::W(54, 2),
                                     fake::W(80, 0xF0),
                                     fake::W(81, 0),
                                     fake::W(82, 0),
                                     fake::W(83, 5),
                                     fake::W(56, 4),
                                     fake::W(23, 0xC0),
                                     fake::W(24, (unsigned)image & 0xFF),
                                     fake::W(25, (unsigned)(image >> 8) & 0xFF),
                                     fake::W(26, (unsigned)(image >> 16) & 0xFF),
                                     fake::W(27, (unsigned)(image >> 24) & 0xFF),
                                     fake::W(64, (unsigned)(image >> 32)),
                                     fake::W(22, 1),
                                     fake::R(48),
                                     fake::W(22, 3),
                                     fake::W(22, 0),
                                     fake::W(54, 0)};
    EXPECT_EQ(probe.regs_only(), want);
    EXPECT_EQ(config[0].arm_dp_apsel, 5u);
}

TEST_F(JtagApTest, ApAccessRefusesIllegalNumbersWithoutTouchingTheProbe)
{
    config[0].dbg_mes_show = 1;
    unsigned v = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_reg_acc(0, 64, &v, false));
    EXPECT_FALSE(zor_ep_probe_arm_ap_reg_acc(256, 0, &v, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Illegal ARM AP register number or AP number !\n"
              "Illegal ARM AP register number or AP number !\n");
    EXPECT_TRUE(probe.events.empty());
}

TEST_F(JtagApTest, ApAccessReportsAnEngineError)
{
    probe.on_start = [](fake::Probe& p) { p.regs[48] = 3; };
    unsigned v = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_reg_acc(0, 0, &v, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "operation timeout!\nSPP command error : zor_ep_probe_arm_ap_reg_acc : 360!\n");
    EXPECT_EQ(probe.count(Event::RegWr, 54), 2u);  // the engine is stopped all the same
}

TEST_F(JtagApTest, ApReadWhoseDoneNeverComesTimesOut)
{
    probe.on_start = [](fake::Probe&) {};
    unsigned v = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_ap_reg_acc(0, 0, &v, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AP reg acc timeout (error code 8)!\n");
    EXPECT_EQ(probe.count(Event::RegRd, 48), 60001u);
    probe.events.clear();
    EXPECT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, 0, &v, true));  // a write is never reported
    EXPECT_EQ(probe.count(Event::RegRd, 48), 3751u);
}

}  // namespace
