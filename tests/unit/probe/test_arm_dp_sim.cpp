// The ARM debug-port layer against probesim's debug port through its DAP engine: the exact
// register queues of DP and AP accesses, the power-up and sticky-clear sequences over a JTAG-DP
// and an SW-DP, the poll bounds of a hung engine, the refusals, and the IR discovery of the
// chain with its fallback split.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "arm_target.h"
#include "sim_slot.h"
#include "zor_ep_probe_arm_ap.h"
#include "zor_ep_probe_arm_dp.h"
#include "zor_ep_probe_tap.h"

using simslot::Sim;

namespace {

using Queue = std::vector<std::pair<unsigned, unsigned>>;

struct ArmSim {
    Sim sim;
    explicit ArmSim(const std::string& chain = "armdp", const std::string& target = "0:arm",
                    probesim::ArmKnobs k = probesim::ArmKnobs{},
                    std::vector<std::string> knobs = {})
        : sim(0x30, chain, std::move(knobs))
    {
        std::string err;
        probesim::ArmTarget t;
        EXPECT_TRUE(probesim::parse_arm_target(target, &t, &err)) << err;
        EXPECT_TRUE(sim.probe.dap().set_arm_targets({t}, k, &err)) << err;
        config[0].tap_total_num = 1;
        config[0].tap_num = 0;
        config[0].tap_dr_len = 32;
        config[0].tap_ir_len[0] = 3;  // the debug port's 4-bit IR
        config[0].arm_swd_en = chain == "swd";
        EXPECT_TRUE(zor_ep_probe_tap_para_init());
        sim.probe.write_reg(101, 1);  // the probe's ARM mode
        sim.clear();
        sim.probe.dap().clear_trace();
    }
    probesim::ArmSystem* sys() { return sim.probe.dap().arm_system(0); }
    // The DP and AP transactions the engine ran: (AP or 0x100 for the DP, address, write, value).
    std::vector<probesim::DapEngine::Access> wire() { return sim.probe.dap().trace(); }
    std::vector<unsigned> dp_writes(unsigned addr)
    {
        std::vector<unsigned> v;
        for (const auto& a : wire())
            if (a.ap == 0x100 && a.write && a.reg == addr) v.push_back(a.value);
        return v;
    }
};

Queue word(unsigned first, unsigned v)
{
    Queue q;
    for (unsigned i = 0; i < 4; ++i) q.emplace_back(first + i, (v >> (8 * i)) & 0xFF);
    return q;
}

Queue cat(std::initializer_list<Queue> parts)
{
    Queue q;
    for (const Queue& p : parts) q.insert(q.end(), p.begin(), p.end());
    return q;
}

const Queue kStop = {{22, 3}, {22, 0}, {54, 0}};

TEST(ArmDpSim, DpAndApTransactionsSendTheirExactQueues)
{
    struct Case {
        const char* name;
        bool ap, write;
        unsigned index, value;
        Queue queue;
    };
    const Case cases[] = {
        {"DP write CTRL/STAT", false, true, 1, 0x50000000,
         cat({{{54, 1}, {56, 0x0A}, {20, 1}, {28, 35}, {23, 0xC0}},
              word(24, 0x50000000),
              {{22, 1}},
              kStop})},
        {"DP read DPIDR", false, false, 0, 0,
         cat({{{54, 1}, {56, 0x09}, {20, 0}, {28, 35}},
              word(24, 0),
              {{23, 0x80}, {22, 1}},
              kStop})},
        {"AP read IDR", true, false, 3, 0,
         cat({{{54, 1}, {56, 0x17}, {20, 3}, {28, 35}},
              word(24, 0),
              {{23, 0x80}, {22, 1}},
              kStop})},
        {"AP write TAR", true, true, 1, 0x20000010,
         cat({{{54, 1}, {56, 0x12}, {20, 1}, {28, 35}, {23, 0xC0}},
              word(24, 0x20000010),
              {{22, 1}},
              kStop})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArmSim a;
        unsigned v = 0x50000000, ack = 0;
        ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));  // power for the AP cases
        v = 0xF0;                                         // AP 0, bank 0xF
        ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(2, &v));
        a.sim.clear();
        v = c.value;
        if (c.ap)
            ASSERT_TRUE(zor_ep_probe_arm_ap_regs_acc(c.index, c.write, &v, &ack, 0));
        else
            ASSERT_TRUE(zor_ep_probe_arm_dp_regs_acc(c.index, c.write, &v, &ack, 0));
        EXPECT_EQ(a.sim.reg_writes(), c.queue);
        EXPECT_EQ(ack, 2u);
        if (c.ap && !c.write) {
            EXPECT_EQ(v, 0x24770011u);  // the AHB-AP's IDR
        }
        if (!c.ap && !c.write) {
            EXPECT_EQ(v, 0x2BA01477u);
        }
    }
}

TEST(ArmDpSim, ApAccessReachesTheBankSelectNames)
{
    ArmSim a;
    unsigned v = 0x50000000, ack = 0;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
    v = 0;  // AP 0, bank 0: CSW, TAR, DRW
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(2, &v));
    v = 0x20000100;
    ASSERT_TRUE(zor_ep_probe_arm_ap_set_reg(1, &v));
    v = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_get_reg(1, &v, &ack));
    EXPECT_EQ(v, 0x20000100u);
    EXPECT_EQ(ack, 2u);
    const auto w = a.wire();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2].ap, 0u);
    EXPECT_EQ(w[w.size() - 2].reg, 4u);
    EXPECT_TRUE(w[w.size() - 2].write);
}

TEST(ArmDpSim, PowerUpWithOverrunDetectionWritesThreeControlWords)
{
    ArmSim a;
    config[0].arm_overrun_det = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_dp_init());
    const std::string out = testing::internal::GetCapturedStdout();
    config[0].arm_overrun_det = 0;
    EXPECT_EQ(a.dp_writes(4), (std::vector<unsigned>{0x50000001, 0x54000001, 0x50000001}));
    EXPECT_NE(out.find("ARM DAP Debug Port DPIDR is 0x2ba01477;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Check DEBUG power up status succeseed!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Check SYSTEM power up status succeseed!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Check DEBUG Reset succeseed!\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].dp_version, 1u);
    EXPECT_EQ(config[0].arm_dp_ctrl, 0x50000001u);
    EXPECT_EQ(a.sys()->dp->ctrl_stat() & 0xF0000001u, 0xF0000001u);
}

TEST(ArmDpSim, PowerUpThatNeverComesIsReportedAndGoesOn)
{
    probesim::ArmKnobs k;
    k.no_powerup = true;
    ArmSim a("armdp", "0:arm", k);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_dp_init());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Check DEBUG power up status failed!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Check SYSTEM power up status failed!\n"), std::string::npos) << out;
    EXPECT_EQ(a.dp_writes(4).size(), 3u);
}

// An AP access before the power-up leaves STICKYERR.
void make_sticky()
{
    unsigned v = 0, ack = 0;
    (void)zor_ep_probe_arm_ap_get_reg(3, &v, &ack);
}

TEST(ArmDpSim, StickyClearOnJtagDpWritesTheBitsBack)
{
    ArmSim a;
    make_sticky();
    ASSERT_NE(a.sys()->dp->ctrl_stat() & 0x20u, 0u);
    a.sim.probe.dap().clear_trace();
    EXPECT_TRUE(zor_ep_probe_arm_dp_clr_err());
    const auto w = a.dp_writes(4);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0] & 0xB2u, 0xB2u);
    EXPECT_TRUE(a.dp_writes(0).empty());
    EXPECT_EQ(a.sys()->dp->ctrl_stat() & 0xB2u, 0u);
}

TEST(ArmDpSim, StickyClearOnSwDpWritesAbortTwice)
{
    ArmSim a("swd", "0:arm,wire=swd");
    make_sticky();
    ASSERT_NE(a.sys()->dp->ctrl_stat() & 0x20u, 0u);
    a.sim.probe.dap().clear_trace();
    EXPECT_TRUE(zor_ep_probe_arm_dp_clr_err());
    EXPECT_EQ(a.dp_writes(0), (std::vector<unsigned>{1, 0x1E}));
    EXPECT_TRUE(a.dp_writes(4).empty());
    EXPECT_EQ(a.sys()->dp->ctrl_stat() & 0xB2u, 0u);
}

TEST(ArmDpSim, StickyClearWithoutStickyBitsOnlyReads)
{
    ArmSim a;
    EXPECT_TRUE(zor_ep_probe_arm_dp_clr_err());
    ASSERT_EQ(a.wire().size(), 1u);
    EXPECT_FALSE(a.wire()[0].write);
}

TEST(ArmDpSim, IndexFourIsRefusedWithoutTrafficExceptSwDpWrites)
{
    for (const char* chain : {"armdp", "swd"}) {
        SCOPED_TRACE(chain);
        const bool swd = std::string(chain) == "swd";
        ArmSim a(chain, swd ? "0:arm,wire=swd" : "0:arm");
        unsigned v = 0, ack = 0;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(zor_ep_probe_arm_dp_get_reg(4, &v, &ack));
        EXPECT_FALSE(zor_ep_probe_arm_ap_get_reg(4, &v, &ack));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Illegal DAP register number!\nIllegal DAP register number!\n");
        EXPECT_TRUE(a.sim.reg_writes().empty());
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_arm_dp_set_reg(4, &v), swd ? 1 : 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(a.sim.reg_writes().empty(), !swd);
        if (!swd) {
            EXPECT_EQ(out, "Illegal DAP register number!\n");
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_arm_dp_regs_acc(5, 1, &v, &ack, 0), swd ? 1 : 0);
        const std::string out2 = testing::internal::GetCapturedStdout();
        if (!swd) {
            EXPECT_EQ(out2, "ARM DAP DP register number can't be large than 4!\n");
        }
    }
}

size_t status_reads(Sim& s)
{
    size_t n = 0;
    for (const probesim::Command& c : s.link.engine().trace())
        if (c.code == probesim::kRegRead && (c.addr & 0xFF) == 48) ++n;
    return n;
}

TEST(ArmDpSim, HungEngineBoundsTheWaits)
{
    probesim::ArmKnobs k;
    k.engine_hang = true;
    ArmSim a("armdp", "0:arm", k);
    unsigned v = 0x50000000, ack = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dp reg access timeout (error code 8)!\n");
    EXPECT_EQ(status_reads(a.sim), 1u + 3750u);  // the one sent with the queue, then the polls
    a.sim.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_dp_get_reg(0, &v, &ack));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dp reg access timeout (error code 8)!\n");
    EXPECT_EQ(status_reads(a.sim), 1u + 60000u);
    // The engine is stopped all the same.
    const Queue w = a.sim.reg_writes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(Queue(w.end() - 3, w.end()), kStop);
}

TEST(ArmDpSim, EngineErrorIsReportedAndTheEngineCleared)
{
    probesim::ArmKnobs k;
    k.engine_error = true;
    ArmSim a("armdp", "0:arm", k);
    unsigned v = 0, ack = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_dp_get_reg(0, &v, &ack));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Access DP register failed!\n");
    const Queue w = a.sim.reg_writes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(Queue(w.end() - 3, w.end()), kStop);
    EXPECT_EQ(a.sim.probe.read_reg(54), 0u);
}

TEST(ArmDpSim, JtagDpAccessByInstructionCode)
{
    ArmSim a;
    unsigned buf[2] = {0, 0}, ack = 0;
    EXPECT_TRUE(zor_ep_probe_arm_dap_get_reg(14, buf, &ack));  // IDCODE
    EXPECT_EQ(buf[0], 0x4BA00477u);
    buf[0] = 0;
    EXPECT_TRUE(zor_ep_probe_arm_dap_get_reg(10, buf, &ack));  // DPACC, DPIDR
    EXPECT_EQ(buf[0], 0x2BA01477u);
    EXPECT_EQ(ack, 2u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_dap_chk(1, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Read DAP register ok!\n");
}

TEST(ArmDpSim, ReadAllKeepsControlAndSelect)
{
    ArmSim a;
    unsigned v = 0x50000000;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
    v = 0x010000F0;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(2, &v));
    EXPECT_TRUE(zor_ep_probe_arm_dp_get_reg_all(0, nullptr));
    EXPECT_EQ(config[0].arm_dp_ctrl & 0xF0000000u, 0xF0000000u);
    EXPECT_EQ(config[0].arm_dp_apsel, 0x010000F0u);
    EXPECT_TRUE(zor_ep_probe_arm_dp_ack_polling());
}

TEST(ArmDpSim, AckJudgement)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_dp_ack_err(2, 0));
    EXPECT_TRUE(zor_ep_probe_arm_dp_ack_err(1, 9));
    EXPECT_FALSE(zor_ep_probe_arm_dp_ack_err(1, 10));
    EXPECT_FALSE(zor_ep_probe_arm_dp_ack_err(4, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ARM DAP check fail,(ack = wait) time out!\nACK check error ,ack = 0x4!\n");
}

// ---- IR discovery ----------------------------------------------------------------------------

TEST(ArmDpSim, IrDiscoveryFindsTheDebugPortsFourBits)
{
    ArmSim a;
    int count = 0, lens[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_tap_ir_discover(&count, lens));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Begin to discovery IR length!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("IR total length at 1st time : 4,"), std::string::npos) << out;
    EXPECT_NE(out.find("IR total length at 2nd time : 4,"), std::string::npos) << out;
    EXPECT_NE(out.find("Find tap IR total length : 4 ;\n"), std::string::npos) << out;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lens[0], 3);  // lengths less one
}

TEST(ArmDpSim, IrDiscoveryOfAChainSplitsIt)
{
    Sim s(0x30, "armdp,mips");
    int count = 0, lens[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_tap_ir_discover(&count, lens));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Find tap IR total length : 9 ;\n"), std::string::npos) << out;
    EXPECT_EQ(count, 2);
}

TEST(ArmDpSim, StuckLowTdoFallsBackAndSaysSo)
{
    Sim s(0x30, "armdp", {"tdo-stuck=0"});
    int count = 0, lens[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(zor_ep_probe_arm_tap_ir_discover(&count, lens));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can't discovery the IR length!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TDO is always LOW, please check the JTAG connect!\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Find tap"), std::string::npos) << out;
}

// The capture of TAPs with IR lengths `lens` (TDO side first), then the ones shifted in.
unsigned long long capture_of(std::initializer_list<int> lens)
{
    unsigned long long v = 0;
    int pos = 0;
    for (int l : lens) {
        v |= 1ull << pos;
        pos += l;
    }
    for (; pos < 64; ++pos) v |= 1ull << pos;
    return v;
}

TEST(ArmDpIrSplit, SplitTable)
{
    struct Case {
        const char* name;
        unsigned long long capture;
        std::vector<int> lens;
    } cases[] = {
        {"one 4-bit TAP", capture_of({4}), {4}},
        {"4, 1, 5", capture_of({4, 1, 5}), {4, 1, 5}},
        {"nothing", 0, {}},
        {"all ones", ~0ull, {}},
        {"the top bit only", 1ull << 63, {1}},
        {"a TAP running past the capture", 1ull << 60, {4}},
        {"more than sixteen TAPs",
         0x5555555555555555ull,
         {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lens[16] = {};
        const int n = zor_ep_probe_arm_ir_split(c.capture, lens, 16, nullptr);
        EXPECT_EQ(std::vector<int>(lens, lens + n), c.lens);
    }
}

TEST(ArmDpIrSplit, LengthOneTapGetsBothSuggestions)
{
    Sim s(0x30, "armdp");
    int lens[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_arm_ir_fallback_report(capture_of({4, 1, 5}), lens), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Thers are 3 TAPS in This EJTAG:\nTAP 1 IR Length: 4!\nTAP 2 IR Length: "
                       "1!\nTAP 3 IR Length: 5!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Please Add the FOLLOWING option into cfg file: \n\tTAP_IR_LEN = "
                       "(3,2,5,);OR :\n\tTAP_IR_LEN = (4,2,4,);"),
              std::string::npos)
        << out;
    EXPECT_EQ(lens[0], 3);
    EXPECT_EQ(lens[1], 0);
    EXPECT_EQ(lens[2], 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_arm_ir_fallback_report(capture_of({5, 4}), lens), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Please Add this option into cfg file: \n\tTAP_IR_LEN = (5,4,0,0,0,0,0,0);\n"),
              std::string::npos);
}

}  // namespace

// ---- access ports ----------------------------------------------------------------------------

namespace {

void power_up()
{
    unsigned v = 0x50000000;
    ASSERT_TRUE(zor_ep_probe_arm_dp_set_reg(1, &v));
}

TEST(ArmApSim, ApAccessSelectsTheBankAndReadsTheIdr)
{
    ArmSim a("armdp", "0:arm,system=a7,aps=ahb+apb+jtag");
    power_up();
    const unsigned idrs[] = {0x24770011, 0x44770002, 0x24760010, 0};
    for (unsigned ap = 0; ap < 4; ++ap) {
        unsigned v = 0;
        a.sim.clear();
        ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(ap, ZOR_EP_ARM_AP_IDR, &v, false));
        EXPECT_EQ(v, idrs[ap]) << ap;
        // SELECT with the AP and bank 0xF in 80..83, A[3:2] = 3 read
        const Queue w = a.sim.reg_writes();
        ASSERT_GE(w.size(), 6u);
        EXPECT_EQ(Queue(w.begin(), w.begin() + 6),
                  cat({{{54, 2}}, word(80, ap << 24 | 0xF0), {{56, 7}}}));
    }
    EXPECT_EQ(config[0].arm_dp_apsel, 3u);
}

TEST(ArmApSim, CswSetUpAndSizeProbe)
{
    ArmSim a("armdp", "0:arm,system=a7,aps=ahb+apb");
    power_up();
    unsigned csw = 0;
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(0, 1));
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, ZOR_EP_ARM_AP_CSW, &csw, false));
    EXPECT_EQ(csw & 0x7Fu, 0x52u);
    ASSERT_TRUE(zor_ep_probe_arm_ap_init(0, 0));
    ASSERT_TRUE(zor_ep_probe_arm_ap_reg_acc(0, ZOR_EP_ARM_AP_CSW, &csw, false));
    EXPECT_EQ(csw & 0x7Fu, 0x42u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_arm_ap_access_check(0, 0));  // the AHB-AP: bytes
    EXPECT_TRUE(zor_ep_probe_arm_ap_access_check(1, 0));  // the APB-AP: words only
    EXPECT_TRUE(zor_ep_probe_arm_ap_access_check(0, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\tThis MEM_AP supports 8-bit access!\n"
              "\tThis MEM_AP does not support 8-bit access!\n"
              "\tThis MEM_AP does not support 64-bit access!\n");
}

TEST(ArmApSim, SecureCheckMarksTheSlotsOfThePort)
{
    for (const char* spiden : {"1", "0"}) {
        SCOPED_TRACE(spiden);
        ArmSim a("armdp", std::string("0:arm,spiden=") + spiden);
        power_up();
        config[0].acc_arm_ap_num = 0;
        for (int s = 1; s < 4; ++s) {
            config[s].acc_arm_ap_num = 1;  // the other slots debug through another port
            config[s].arm_ahb_secure_externsion = 0;
        }
        testing::internal::CaptureStdout();
        EXPECT_TRUE(zor_ep_probe_arm_ap_secure_check(0));
        const std::string out = testing::internal::GetCapturedStdout();
        const bool on = std::string(spiden) == "1";
        EXPECT_EQ(out, on ? "This MEM_AP supports Secure Access!\n" : "");
        EXPECT_TRUE(config[0].arm_ahb_secure_externsion);
        EXPECT_EQ(config[0].arm_secure_access, on ? 1 : 0);
        EXPECT_FALSE(config[1].arm_ahb_secure_externsion);
    }
}

}  // namespace
