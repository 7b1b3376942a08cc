// The probe layers against probesim (host only): the API's sequences as the probe receives them
// on the in-process link, scans of simulated TAP chains (EJTAG registers, EJTAG ALL, the 41-bit
// dmi register, target resets of EJTAG 2.0 and 2.6 TAPs), the engine's fault knobs, and the link
// self-tests through the pseudo-terminal and TCP front ends and the probesim program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_exit.h"
#include "fake_probe.h"
#include "frontends.h"
#include "inproc.h"
#include "jtag.h"
#include "probe.h"
#include "pty_dir.h"
#include "sleep_hook.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_nic_driver.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_selftest.h"
#include "zor_ep_usb.h"

extern char** environ;

namespace {

void no_sleep(unsigned) {}

void reset_slot0(int if_type, unsigned gen)
{
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    config[0].if_type = if_type;
    config[0].virtual_jtag_en = 0;
    config[0].quit_dead_without_input = 1;
    config[0].error_no_exit = 1;
    config[0].wr_dbg2file = 0;
    config[0].log_file_hdl = nullptr;
    config[0].fpga_ver = gen;
    for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
        zor_ep_pc_dr_set_link_override((zor_ep_link_id)id, nullptr);
}

// Slot 0's USB link is probesim's in-process link to a probe of generation `gen` with `chain`.
struct Sim {
    probesim::Probe probe;
    probesim::InprocLink link;

    explicit Sim(unsigned gen = 0x30, const std::string& chain = "mips") : probe(gen), link(probe)
    {
        std::string err;
        EXPECT_TRUE(probe.set_chain(chain, &err)) << err;
        reset_slot0(ZOR_EP_IF_USB, gen);
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, link.ops());
        zor_ep_plat_set_sleep_hook(no_sleep);
    }
    ~Sim()
    {
        zor_ep_plat_set_sleep_hook(nullptr);
        reset_slot0(ZOR_EP_IF_USB, 0x30);
    }
    // The register commands the probe received: (code, register, value).
    std::vector<std::tuple<int, unsigned, unsigned>> regs()
    {
        std::vector<std::tuple<int, unsigned, unsigned>> v;
        for (const probesim::Command& c : link.engine().trace())
            if (c.code == probesim::kRegWrite || c.code == probesim::kRegRead)
                v.emplace_back(c.code, c.addr, c.code == probesim::kRegWrite ? c.value : 0u);
        return v;
    }
    size_t count(int code, unsigned reg)
    {
        size_t n = 0;
        for (const probesim::Command& c : link.engine().trace())
            n += c.code == code && c.addr == reg;
        return n;
    }
    probesim::EjtagTap& ejtag() { return *probe.scan().chain.ejtag(); }
};

std::tuple<int, unsigned, unsigned> Wr(unsigned reg, unsigned v)
{
    return {16, reg, v};
}
std::tuple<int, unsigned, unsigned> Rd(unsigned reg)
{
    return {12, reg, 0};
}

str_ejtag_wr scan_req(unsigned ir, bool write, bool data_ins, unsigned data = 0)
{
    str_ejtag_wr r = {};
    r.reg_num = ir;
    r.write = write;
    r.data_ins = data_ins;
    r.up_or_not = 1;
    r.wr_buf1 = data;
    return r;
}

// The TAP facts as the TAP layer loads them: count and index into 18, the DR length into 28,
// the IR lengths less one into 29, 30, 31, 95, 110...
void load_taps(unsigned count, unsigned index, std::initializer_list<unsigned> ir_lens,
               unsigned dr_len = 32)
{
    (void)zor_ep_pc_dr_set_reg(18, (count << 4) | index);
    (void)zor_ep_pc_dr_set_reg(28, dr_len);
    unsigned i = 0;
    for (unsigned l : ir_lens) (void)zor_ep_pc_dr_set_reg(probesim::ir_len_reg(i++), l - 1);
}

// ---- the API's sequences as the probe sees them
// ---------------------------------------------------

TEST(ApiOnProbesim, ProbeResetReachesEveryChannelAndPulsesTheLogicReset)
{
    Sim s;
    ASSERT_EQ(zor_ep_probe_rst_probe(), 1);
    std::vector<std::tuple<int, unsigned, unsigned>> want;
    for (unsigned ch = 0; ch < 4; ++ch)
        for (auto w :
             {Wr(63, ch), Wr(13, 0), Wr(22, 0), Wr(23, 0), Wr(17, 0), Wr(18, 16), Wr(19, 32),
              Wr(19, 0), Wr(1, 0), Wr(16, 0), Wr(2, 0), Wr(3, 0), Wr(32, 0), Wr(33, 0)})
            want.push_back(w);
    for (auto w : {Wr(63, 0), Wr(19, 1), Wr(19, 0), Wr(19, 1), Wr(19, 0), Wr(0, 64)})
        want.push_back(w);
    EXPECT_EQ(s.regs(), want);
    EXPECT_EQ(s.probe.probe_resets(), 2u);
    for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(s.probe.peek_banked(18, b), 16);
    EXPECT_EQ(s.probe.peek_reg(0), 64);
}

TEST(ApiOnProbesim, JtagResetPutsEveryTapBackToIdcode)
{
    Sim s(0x30, "mips,riscv");
    config[0].rst_jtag_en = 1;
    load_taps(2, 0, {5, 5});
    str_ejtag_wr ir = scan_req(EJTAG_CONTROL_IR, true, false);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&ir), 1);
    EXPECT_EQ(s.probe.scan().chain.tap(0).instruction(), (unsigned)EJTAG_CONTROL_IR);
    EXPECT_EQ(s.probe.scan().chain.tap(1).instruction(), 0x1Fu);  // BYPASS
    s.link.engine().clear_trace();
    ASSERT_EQ(zor_ep_probe_rst_jtag(), 1);
    EXPECT_EQ(s.regs(), (std::vector<std::tuple<int, unsigned, unsigned>>{Wr(19, 2), Wr(19, 0)}));
    EXPECT_EQ(s.probe.trst_pulses(), 1u);
    EXPECT_EQ(s.probe.scan().chain.tap(0).instruction(), (unsigned)IDCODE);
    EXPECT_EQ(s.probe.scan().chain.tap(1).instruction(), 1u);
}

TEST(ApiOnProbesim, BoardResetClockVoltageByteOrder)
{
    Sim s;
    config[0].delay_after_reset = 5;
    ASSERT_EQ(zor_ep_probe_rst_board(), 1);
    EXPECT_EQ(s.probe.board_resets(), 1u);
    // MIPS polling stops first (register 13 bit 0 cleared, register 14 idle), then the pulse.
    EXPECT_EQ(s.regs(), (std::vector<std::tuple<int, unsigned, unsigned>>{
                            Rd(13), Wr(13, 0), Rd(14), Rd(13), Wr(13, 128), Wr(13, 0), Wr(19, 32),
                            Rd(13), Wr(19, 0)}));
    s.link.engine().clear_trace();
    config[0].rtck_en = 1;
    ASSERT_EQ(zor_ep_probe_set_tck(6), 1);
    EXPECT_EQ(s.probe.peek_reg(49), 6);
    EXPECT_EQ(s.probe.peek_reg(209), 5);
    ASSERT_EQ(zor_ep_probe_set_vio(0x12), 1);
    EXPECT_EQ(s.probe.peek_reg(212), 0x92);
    ASSERT_EQ(zor_ep_probe_set_endian(0), 1);
    EXPECT_EQ(s.probe.peek_reg(17) & 0x20, 0x20);
    ASSERT_EQ(zor_ep_probe_set_endian(1), 1);
    EXPECT_EQ(s.probe.peek_reg(17) & 0x20, 0);
    EXPECT_EQ(s.regs(), (std::vector<std::tuple<int, unsigned, unsigned>>{
                            Wr(49, 6), Wr(209, 5), Rd(209), Rd(212), Wr(212, 0x12), Wr(212, 0x92),
                            Rd(17), Wr(17, 0x20), Rd(17), Wr(17, 0)}));
}

TEST(ApiOnProbesim, ResetWatchWithTheResetHeldAndLatched)
{
    {
        Sim s;
        EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 1);
        EXPECT_EQ(s.count(probesim::kRegRead, 19), 2u);
    }
    {
        Sim s;
        s.probe.knobs.reset_held = true;
        EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 0);
        EXPECT_EQ(s.count(probesim::kRegRead, 19), 101u);
    }
    {
        Sim s;
        s.probe.knobs.reset_held = true;
        s.probe.latch_target_reset();
        EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 0);
        // The latch poll counts as the first of a fresh hundred.
        EXPECT_EQ(s.count(probesim::kRegRead, 19), 101u);
        EXPECT_EQ(s.count(probesim::kRegWrite, 13), 1u);
        EXPECT_EQ(s.probe.read_reg(13) & 0x80, 0);
    }
}

TEST(ApiOnProbesim, JtagApSwapsSendTheOuterPassToTheRealProbe)
{
    Sim s;
    fake::Probe inner;
    inner.id = 1;
    fake::slot(1) = &inner;
    zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_VIRTUAL, fake::Ops<1>::table());
    config[0].is_arm_jtag_ap = 1;
    config[0].virtual_jtag_en = 1;
    config[0].port = 1111;
    arm_jtag_ap_conf[0] = config[0];
    arm_jtag_ap_conf[0].virtual_jtag_en = 0;
    arm_jtag_ap_conf[0].port = 2222;

    EXPECT_EQ(zor_ep_probe_write(0xFF200010, 0x11), 1);                 // both
    EXPECT_EQ(zor_ep_probe_set_reg(63, 2), 1);                          // both
    EXPECT_EQ(zor_ep_probe_set_reg(62, 5), 1);                          // inner only
    EXPECT_EQ(zor_ep_probe_mem_wr_2(0xFF200014, 1, 0xFF20001C, 2), 1);  // both
    unsigned blk[2] = {7, 8};
    spp_sec_tp w = {0xFF200100, blk, 2, 1};
    EXPECT_EQ(zor_ep_probe_wr_addr_inc(&w), 1);  // both
    unsigned back[2] = {};
    spp_sec_tp r = {0xFF200100, back, 2, 0};
    EXPECT_EQ(zor_ep_probe_wr_addr_inc(&r), 1);  // inner only
    zor_ep_pc_dr_tp b = {};
    b.size = 1;
    b.addr[0] = 0xFF200018;
    b.data[0] = 9;
    b.data_reg = 1;
    b.write = 1;
    EXPECT_EQ(zor_ep_probe_wr_all(&b), 1);  // both

    EXPECT_EQ(s.probe.peek_reg(63), 2);
    EXPECT_EQ(s.probe.peek_reg(62), 0);
    EXPECT_EQ(s.probe.peek_word(0xFF20001C), 2u);
    EXPECT_EQ(s.probe.peek_word(0xFF200104), 8u);
    EXPECT_EQ(s.probe.peek_word(0xFF200018), 9u);
    // The first word went to the probe memory of bank 0, before register 63 chose bank 2.
    s.probe.write_reg(63, 0);
    EXPECT_EQ(s.probe.peek_word(0xFF200010), 0x11u);
    EXPECT_EQ(inner.mem[0xFF200010], 0x11u);
    EXPECT_EQ(inner.regs[63], 2);
    EXPECT_EQ(inner.regs[62], 5);
    EXPECT_EQ(inner.mem[0xFF20001C], 2u);
    EXPECT_EQ(inner.mem[0xFF200018], 9u);
    EXPECT_EQ(inner.count(fake::Event::BlockRd, 0xFF200100), 1u);
    EXPECT_EQ(inner.count(fake::Event::BlockWr, 0xFF200100), 1u);
    EXPECT_EQ(config[0].port, 1111u);
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
    fake::slot(1) = nullptr;
}

// ---- scans of simulated chains
// ---------------------------------------------------------------------

TEST(ScansOnProbesim, IdcodeAndImpCodeOfEachTapOfAChain)
{
    for (unsigned gen : {0x1Bu, 0x30u}) {
        Sim s(gen, "mips,bypass4,riscv");
        struct Case {
            unsigned index, ir;
            unsigned value;
        } cases[] = {{0, IDCODE, 0x1E1B9A3F},
                     {0, ImpCode, 0x40000000},
                     {2, 1, 0x20E10A6D},
                     {2, ZOR_EP_RISCV_DTMCS, 0x00005071}};
        for (const Case& c : cases) {
            load_taps(3, c.index, {5, 4, 5});
            str_ejtag_wr r = scan_req(c.ir, false, true);
            ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
            EXPECT_EQ(r.wr_buf1, c.value) << "gen " << gen << " TAP " << c.index;
        }
    }
}

TEST(ScansOnProbesim, IrOnlyCaptureByGeneration)
{
    for (unsigned gen : {0x16u, 0x1Bu, 0x20u, 0x30u}) {
        Sim s(gen, "mips");
        config[0].rst_jtag_en = 1;
        (void)zor_ep_probe_rst_jtag();
        str_ejtag_wr r = scan_req(IDCODE, false, false);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(r.wr_buf1, 1u) << gen;  // the capture pattern in bits 4..0
        EXPECT_EQ(r.rd_buf1, gen >= 32 ? 1u << 27 : 1u) << gen;
        // The 9 written next comes back on the scan after (one 5-bit TAP).
        str_ejtag_wr w1 = scan_req(EJTAG_DATA_IR, true, false);
        str_ejtag_wr w2 = w1;
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&w1), 1);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&w2), 1);
        EXPECT_EQ(w1.wr_buf1 & 0x1F, 1u);
        EXPECT_EQ(w2.wr_buf1 & 0x1F, 9u);
    }
}

TEST(ScansOnProbesim, EjtagAllWritesAndReadsAddressDataControl)
{
    Sim s;
    str_ejtag_wr w = scan_req(EJTAG_ALL_IR, true, true, 0x0000C000);
    w.wr_buf2 = 0xDA7A0001;
    w.wr_buf3 = 0xFF200204;
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&w), 1);
    EXPECT_EQ(s.ejtag().data(), 0xDA7A0001u);
    EXPECT_EQ(s.ejtag().address(), 0xFF200204u);
    EXPECT_EQ(s.ejtag().control() & 0xC000u, 0xC000u);
    str_ejtag_wr r = scan_req(EJTAG_ALL_IR, false, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
    EXPECT_EQ(r.rd_buf1, s.ejtag().control());
    EXPECT_EQ(r.wr_buf2, 0xDA7A0001u);
    EXPECT_EQ(r.rd_buf3, 0xFF200204u);
    EXPECT_EQ(r.wr_buf3, 0xFF200204u);
    int segments = 0;
    for (const auto& sc : s.probe.scan().trace())
        segments += sc.kind == probesim::ScanEngine::Scan::AllSegment;
    EXPECT_EQ(segments, 6);
}

TEST(ScansOnProbesim, RiscvDmiOf41Bits)
{
    Sim s(0x30, "riscv");
    config[0].is_riscv = 1;
    config[0].riscv_abit_len = 7;
    auto dmi = [](unsigned addr, unsigned data, unsigned op, bool write) {
        const unsigned long long v =
            ((unsigned long long)addr << 34) | ((unsigned long long)data << 2) | op;
        str_ejtag_wr r = scan_req(ZOR_EP_RISCV_DMI, write, true, (unsigned)v);
        r.wr_buf2 = (unsigned)(v >> 32);
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        return r.rd_buf;
    };
    (void)dmi(0x10, 1, 2, true);           // dmactive
    (void)dmi(0x04, 0x80000001, 2, true);  // data0
    EXPECT_EQ(config[0].tap_dr_len, 41);
    EXPECT_EQ(s.probe.peek_reg(28), 41);
    EXPECT_EQ(s.probe.scan().chain.riscv()->dm().data(0), 0x80000001u);
    (void)dmi(0x04, 0, 1, true);
    const unsigned long long got = dmi(0, 0, 0, false);
    EXPECT_EQ((got >> 2) & 0xFFFFFFFFull, 0x80000001ull);
    EXPECT_EQ(got >> 34, 0x04ull);
    EXPECT_EQ(got & 3, 0ull);
    // dtmcs is 32 bits again.
    str_ejtag_wr d = scan_req(ZOR_EP_RISCV_DTMCS, false, true);
    ASSERT_EQ(zor_ep_probe_spp2ejtag(&d), 1);
    EXPECT_EQ(d.wr_buf1, 0x00005071u);
    EXPECT_EQ(config[0].tap_dr_len, 32);
}

TEST(ScansOnProbesim, TargetResetOfEjtag20And26Taps)
{
    {
        Sim s(0x1B, "mips20");
        config[0].ejtag_ver = 0;
        config[0].is_mips = 1;
        config[0].run = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_rst_target(3), 1);
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.ejtag().processor_resets(), 1u);
        EXPECT_EQ(s.ejtag().control() & 0x110000u, 0u);  // PrRst and PerRst released
        EXPECT_EQ(s.ejtag().address(), 0xFF200000u);
        EXPECT_EQ(config[0].run, 1);
    }
    for (bool stuck : {false, true}) {
        Sim s(0x30, "mips");
        s.probe.knobs.prrst_stuck = stuck;
        config[0].ejtag_ver = 0x40000000;
        config[0].is_mips = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_rst_target(1), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("EJTAG (v2.6 or later) soft reset failed!") != std::string::npos, stuck);
        // Out of the reset with EJTAGBOOT given: in debug mode, fetching from the debug vector.
        EXPECT_EQ(s.ejtag().processor_resets(), 1u);
        EXPECT_TRUE(s.ejtag().in_debug());
        EXPECT_NE(out.find("EJTAG26 Address register : 0xff200200!"), std::string::npos) << out;
        EXPECT_FALSE(s.ejtag().ejtagboot());  // NORMALBOOT at the end
    }
}

// ---- the engine's knobs
// ---------------------------------------------------------------------------

TEST(KnobsOnProbesim, DoneThatNeverComesGivesError8AfterThePollBound)
{
    Sim s;
    s.probe.knobs.scan.hang = 1;
    str_ejtag_wr r = scan_req(EJTAG_CONTROL_IR, false, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SPP to EJTAG operation time out(not EJTAG ALL IR) (error code 8) : "
              "zor_ep_probe_spp2ejtag!\n");
    // The idle check read 48 once; then exactly the bound.
    EXPECT_EQ(s.count(probesim::kRegRead, 48), 1u + ZOR_EP_SCAN_POLL_MAX);
    const auto t = s.link.engine().trace();
    EXPECT_EQ(t.back().code, probesim::kRegRead);  // nothing written after the last poll
}

TEST(KnobsOnProbesim, BusyEngineMasterErrorAndWriteTimeout)
{
    {
        Sim s;
        s.probe.knobs.scan.busy = true;
        str_ejtag_wr r = scan_req(EJTAG_CONTROL_IR, false, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "PC to EJTAG operation time out (error code 1)!\n");
    }
    {
        Sim s;
        s.probe.knobs.scan.master_error = 2;
        str_ejtag_wr r = scan_req(ZOR_EP_SCAN_MASTER_IR, false, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\nJTAG MASTER Read failed!\nRead 0xff000000 back!\n");
    }
    {
        Sim s;
        s.probe.knobs.scan.hang = 2;  // the second scan never ends
        str_ejtag_wr ok = scan_req(EJTAG_DATA_IR, true, true, 5);
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&ok), 1);
        str_ejtag_wr w = scan_req(EJTAG_DATA_IR, true, true, 6);
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_spp2ejtag(&w), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "SPP to EJTAG operation time out (error code 4) : zor_ep_probe_spp2ejtag!\n");
        EXPECT_EQ(s.ejtag().data(), 5u);
    }
}

// ---- link self-tests through the front ends
// ----------------------------------------------------------

// A front end serving on a thread, the driver's link opened to it.
struct Served {
    probesim::Probe probe{0x1B};
    std::unique_ptr<probesim::FrontEnd> fe;
    std::unique_ptr<probesim::ServerThread> thread;
    bool ethernet;

    explicit Served(bool eth, const std::vector<std::string>& knobs = {}) : ethernet(eth)
    {
        std::string err;
        for (const std::string& k : knobs)
            EXPECT_TRUE(probesim::set_knob(probe.knobs, k, &err)) << err;
        if (eth) {
            auto tcp = std::make_unique<probesim::TcpFrontEnd>(probe);
            EXPECT_TRUE(tcp->listen(0, &err)) << err;
            reset_slot0(ZOR_EP_IF_ETHERNET, 0x1B);
            std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                          tcp->port());
            fe = std::move(tcp);
        } else {
            const std::string dir = zor_test::make_pty_dir("zor_probe_sim_");
            auto pty = std::make_unique<probesim::PtyFrontEnd>(probe);
            EXPECT_TRUE(pty->open(dir + "/ch341_p0", &err)) << err;
            ::setenv("ZOR_CH341_DEVICE", (dir + "/ch341_p").c_str(), 1);
            reset_slot0(ZOR_EP_IF_USB, 0x1B);
            usb_id = 0;
            fe = std::move(pty);
        }
        thread = std::make_unique<probesim::ServerThread>(*fe, false);
        zor_test::sleep_hook no_pause;  // the Ethernet link's pause before it connects
        EXPECT_EQ(zor_ep_pc_dr_init(), 1);
    }
    ~Served()
    {
        if (ethernet)
            zor_ep_nic_close();
        else
            zor_ep_usb_close();
        thread.reset();
        fe.reset();
        zor_test::remove_pty_dir();
    }
};

class SelfTest : public ::testing::TestWithParam<bool> {};

TEST_P(SelfTest, PassesThroughTheFrontEnd)
{
    const bool eth = GetParam();
    Served s(eth);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_pc_dr_mem_test(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    if (eth) {
        EXPECT_NE(out.find("Test nic read/write probe register success!\n"), std::string::npos);
        EXPECT_NE(out.find("Test nic read/write to probe memory success!\n"), std::string::npos);
        EXPECT_EQ(s.probe.peek_word(ZOR_EP_PMEM_DATA_WINDOW + 4 * 16384), 0x87654321u);
    } else {
        EXPECT_NE(out.find("Test USB read/write probe register success!\n"), std::string::npos);
        EXPECT_NE(out.find("Test USB read/write to probe register/memory success!\n"),
                  std::string::npos);
        EXPECT_EQ(s.probe.peek_word(ZOR_EP_PMEM_USB_TEST + 4 * 32), 0x1002u);
    }
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    EXPECT_EQ(s.probe.peek_reg(24), 0x79);  // the last of the twenty passes
}

TEST_P(SelfTest, ReportsACorruptedReadBack)
{
    const bool eth = GetParam();
    const unsigned addr = (eth ? ZOR_EP_PMEM_DATA_WINDOW : ZOR_EP_PMEM_USB_TEST) + 4 * 5;
    char knob[64];
    std::snprintf(knob, sizeof knob, "corrupt-read=0x%x", addr);
    Served s(eth, {knob});
    testing::internal::CaptureStdout();
    EXPECT_EQ(eth ? zor_ep_nic_mem_test() : zor_ep_usb_mem_test(), eth ? 1 : 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("i = 5,write 0xf2345678 to memory ,but read 0xdcba987 back;\n"),
              std::string::npos)
        << out;
    if (eth)
        EXPECT_NE(out.find("Test nic read/write to probe memory failed!\n"), std::string::npos);
    else
        EXPECT_EQ(out.find("probe register/memory success"), std::string::npos);
}

TEST_P(SelfTest, ReportsARegisterThatDoesNotReadBack)
{
    const bool eth = GetParam();
    Served s(eth, {"corrupt-reg=24"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(eth ? zor_ep_nic_mem_test() : zor_ep_usb_mem_test(), eth ? 1 : 0);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string failed = eth ? "Test nic read/write probe register failed!\n"
                                   : "Test USB read/write probe register failed!\n";
    size_t n = 0;
    for (size_t p = out.find(failed); p != std::string::npos; p = out.find(failed, p + 1)) ++n;
    EXPECT_EQ(n, eth ? 20u : 1u);  // Ethernet goes on, USB stops at the first
    EXPECT_NE(out.find("Please check if the reset signal of probe was driven high !\n"),
              std::string::npos);
    EXPECT_EQ(out.find("to probe memory success") != std::string::npos, eth);
}

TEST(SelfTestExit, UsbFailureEndsTheProgramWithCode0)
{
    // The child starts a front-end thread: it re-runs the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Served s(false, {"corrupt-read=0xff202000"});
            config[0].error_no_exit = 0;
            (void)zor_ep_usb_mem_test();
            std::exit(3);
        },
        ::testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "");
}

INSTANTIATE_TEST_SUITE_P(Probe, SelfTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Ethernet" : "Pty";
                         });

// ---- the probesim program
// ----------------------------------------------------------------------------

// probesim started with `args`; ready once it printed "probesim ready".
struct Program {
    pid_t pid = -1;
    int out = -1;
    bool ok = false;

    explicit Program(const std::vector<std::string>& args)
    {
        int p[2];
        if (::pipe(p) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        std::vector<std::string> all = {PROBESIM_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, PROBESIM_EXE, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out = p[0];
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && got.find("probesim ready") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            struct pollfd pf = {out, POLLIN, 0};
            if (::poll(&pf, 1, 200) == 1) {
                char b[256];
                ssize_t n = ::read(out, b, sizeof b);
                if (n <= 0) break;
                got.append(b, (size_t)n);
            }
        }
        ok = got.find("probesim ready") != std::string::npos;
    }
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            if (zor_test::wait_child_exit(pid, out, 3000) < 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (out >= 0) ::close(out);
    }
};

int free_port()
{
    probesim::Probe p;
    probesim::TcpFrontEnd t(p);
    std::string err;
    if (!t.listen(0, &err)) return -1;
    return t.port();  // closed again when t goes; the program takes it right after
}

TEST(ProbesimProgram, SelfTestsAndScansOverPtyAndTcp)
{
    for (bool eth : {false, true}) {
        SCOPED_TRACE(eth ? "Ethernet" : "Pty");
        std::vector<std::string> args = {"--gen", "0x30", "--chain", "mips,riscv"};
        int port = 0;
        std::string dir;
        if (eth) {
            port = free_port();
            args.insert(args.begin(), {"--ethernet", std::to_string(port)});
        } else {
            dir = zor_test::make_pty_dir("zor_probe_sim_");
            args.insert(args.begin(), {"--pty", dir + "/ch341_p0"});
        }
        Program prog(args);
        ASSERT_TRUE(prog.ok);
        if (eth) {
            reset_slot0(ZOR_EP_IF_ETHERNET, 0x30);
            std::snprintf(zor_ep_probe_nic_addr, sizeof zor_ep_probe_nic_addr, "127.0.0.1:%d",
                          port);
        } else {
            ::setenv("ZOR_CH341_DEVICE", (dir + "/ch341_p").c_str(), 1);
            reset_slot0(ZOR_EP_IF_USB, 0x30);
            usb_id = 0;
        }
        {
            zor_test::sleep_hook no_pause;
            ASSERT_EQ(zor_ep_pc_dr_init(), 1);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_pc_dr_mem_test(), 1);
        EXPECT_EQ(zor_ep_probe_fpga_ver(), 0x30);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(eth ? "Test nic read/write to probe memory success!\n"
                               : "Test USB read/write to probe register/memory success!\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("ZOR Probe FPGA version : v3.0\n"), std::string::npos);
        // Scans of both TAPs of the program's chain.
        load_taps(2, 1, {5, 5});
        str_ejtag_wr id = scan_req(IDCODE, false, true);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&id), 1);
        EXPECT_EQ(id.wr_buf1, 0x20E10A6Du);
        load_taps(2, 0, {5, 5});
        str_ejtag_wr w = scan_req(EJTAG_DATA_IR, true, true, 0x5A5AA5A5);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&w), 1);
        str_ejtag_wr r = scan_req(EJTAG_DATA_IR, false, true);
        ASSERT_EQ(zor_ep_probe_spp2ejtag(&r), 1);
        EXPECT_EQ(r.wr_buf1, 0x5A5AA5A5u);
        if (eth)
            zor_ep_nic_close();
        else
            zor_ep_usb_close();
        zor_test::remove_pty_dir();
    }
}

TEST(ProbesimProgram, RefusesAChainOfMoreThan64IrBits)
{
    Program prog(
        {"--ethernet", std::to_string(free_port()), "--chain", "bypass32,bypass32,bypass1"});
    EXPECT_FALSE(prog.ok);
    int st = 0;
    ASSERT_GT(prog.pid, 0);
    ASSERT_EQ(::waitpid(prog.pid, &st, 0), prog.pid);
    prog.pid = -1;
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);
}

}  // namespace
