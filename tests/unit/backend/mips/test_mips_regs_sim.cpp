// The MIPS registers and run control against probesim's core and handler: "g", "p" and "P"
// through the mailbox, the FPU write refused without CU1, the resume blocks of continue, step
// and detach, "vCont", the thread-context commands and the time-out under the automatic
// target reset. (probesim's core idles without a program, so a step here only shows its block.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

class Regs : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        buf_.assign(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 64, '\0');
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    // The slot initialised: the core in debug mode, the handler serving it.
    void bring_up(Sim& sim)
    {
        (void)sim;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
    }
    // Runs a packet through the dispatch entry `fn`; returns the reply ("<none>" for none).
    template <typename Fn>
    std::string packet(const std::string& text, Fn fn, BOOL* result = nullptr)
    {
        std::vector<char> rec(text.begin(), text.end());
        rec.push_back('\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        req.send_len = -2;
        BOOL r = 0;
        last_out_ = captured([&] { r = fn(&req); });
        if (result) *result = r;
        if (req.send_len < 0) return "<none>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }
    std::string g() { return packet("g", zor_ep_dbg_g); }

    char old_[4096] = {};
    std::vector<char> buf_;
    std::string last_out_;
};

unsigned word(const std::string& text, int reg)
{
    return static_cast<unsigned>(
        std::stoul(text.substr(static_cast<size_t>(reg) * 8, 8), nullptr, 16));
}

TEST_F(Regs, GReadsTheWholeRegisterFile)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    config[0].VKIT_DEBUG = 0;
    const std::string full = g();
    EXPECT_EQ(full.size(), 5112u) << last_out_;
    config[0].VKIT_DEBUG = 1;
    const std::string vkit = g();
    EXPECT_EQ(vkit.size(), 5032u);
    EXPECT_EQ(vkit, full.substr(0, 5032));
    // The pc is the cached DEPC; PRId (89) is the core's.
    EXPECT_EQ(word(full, 37), config[0].depc_buf);
    EXPECT_EQ(word(full, 89), 0x00019300u);
    EXPECT_EQ(packet("p25", zor_ep_dbg_p), full.substr(37 * 8, 8));
    EXPECT_EQ(packet("p59", zor_ep_dbg_p), full.substr(0x59 * 8, 8));
    // 640 and above read register 0.
    EXPECT_EQ(packet("p280", zor_ep_dbg_p), full.substr(0, 8));
}

TEST_F(Regs, PWritesARegisterAndTheFpuNeedsCu1)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    EXPECT_EQ(packet("P8=12345678", zor_ep_dbg_up_p), "OK");
    EXPECT_EQ(packet("p8", zor_ep_dbg_p), "12345678");
    EXPECT_EQ(packet("P25=80000200", zor_ep_dbg_up_p), "OK");
    EXPECT_EQ(config[0].depc_buf, 0x80000200u);
    EXPECT_EQ(packet("p25", zor_ep_dbg_p), "80000200");

    struct Row {
        unsigned sr;
        const char* packet;
        const char* reply;
    };
    const Row rows[] = {
        {0, "P26=3f800000", ""},      {0, "P48=3f800000", ""},
        {0, "P26=3f800000", ""},      {1u << 29, "P26=3f800000", "OK"},
        {0, "P49=00000001", "OK"},  // 73, past the FPU
        {0, "P25=", "E01"},           {0, "P=12345678", "E01"},
        {0, "P1234=00000000", "E01"},
    };
    for (const Row& r : rows) {
        (void)g();  // the cached Status of the core
        config[0].c0_sr = r.sr;
        sim.clear();
        EXPECT_EQ(packet(r.packet, zor_ep_dbg_up_p), r.reply) << r.packet;
        if (std::string(r.reply) != "OK") {
            EXPECT_TRUE(sim.word_writes().empty()) << r.packet << ": nothing is sent";
        }
    }
}

TEST_F(Regs, ATimeOutUnderTheAutomaticResetAnswersE01)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    config[0].rst_tar_dead = 1;
    script().done = [](unsigned long) -> long long { return 0; };
    BOOL r = 0;
    EXPECT_EQ(packet("g", zor_ep_dbg_g, &r), "E01");
    EXPECT_TRUE(r);
    EXPECT_TRUE(has(last_out_, "Read all register error , no response!")) << last_out_;
    EXPECT_EQ(packet("P8=00000001", zor_ep_dbg_up_p, &r), "E01");
    EXPECT_TRUE(r);
    config[0].rst_tar_dead = 0;
}

TEST_F(Regs, GWithTckOffAnswersE01)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    config[0].tck_enable = 0;
    // A running core: on a stopped one a break-in has nothing to stop and gets no reply at all.
    config[0].run = 1;
    for (auto fn : {zor_ep_dbg_g, zor_ep_dbg_p, zor_ep_dbg_up_p, zor_ep_dbg_c, zor_ep_dbg_v,
                    zor_ep_dbg_up_d, zor_ep_dbg_3}) {
        EXPECT_EQ(packet("g", fn), "E01");
        EXPECT_TRUE(has(last_out_, "Warning: Please enable TCK!"));
    }
    config[0].run = 0;
    config[0].tck_enable = 1;
}

// The words of the last resume block: DCR, Debug, DEPC, command.
struct Resume {
    unsigned dcr = 0, debug = 0, depc = 0, cmd = 0;
};
Resume last_resume(Sim& sim)
{
    Resume r;
    for (const auto& [a, v] : sim.word_writes()) {
        if (a == ZOR_EP_PMEM_DCR_WORD) r.dcr = v;
        if (a == ZOR_EP_PMEM_DEBUG_WORD) r.debug = v;
        if (a == ZOR_EP_PMEM_DEPC_WORD) r.depc = v;
        if (a == ZOR_EP_PMEM_CMD_WORD && v != 0) r.cmd = v;
    }
    return r;
}

TEST_F(Regs, ResumeBlocksCarryTheDcrMasks)
{
    struct Row {
        const char* what;
        int ejtag;
        const char* packet;
        unsigned cmd, dcr;
    };
    const Row rows[] = {
        {"continue, EJTAG 2.6", 0x40000000, "c", 8, 0xFFFu | 0x1A},
        {"continue, version 0", 0, "c", 8, 0xFFFu & ~0xC1Au},
        {"step, version 0", 0, "s", 9, 0xFFFu & ~0xC1Au},
        {"detach, version 0", 0, "D", 11, 0xFFFu & ~0x1Au},
        {"detach, EJTAG 2.6", 0x40000000, "D", 11, 0xFFFu | 0x1A},
    };
    for (const Row& r : rows) {
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim);
        (void)g();
        config[0].ejtag_ver = r.ejtag;
        config[0].dsu_dcr = 0xFFFu;
        sim.clear();
        const char p = r.packet[0];
        const std::string reply = packet(
            r.packet, p == 'c'   ? zor_ep_dbg_c
                      : p == 'D' ? zor_ep_dbg_up_d
                                 : [](gdb_cmd* q) { return zor_ep_dbg_s(q, 0); });
        const Resume got = last_resume(sim);
        EXPECT_EQ(got.cmd, r.cmd) << r.what;
        EXPECT_EQ(got.dcr, r.dcr) << r.what;
        EXPECT_EQ((got.debug >> 8) & 1, p == 's' ? 1u : 0u) << r.what;
        EXPECT_EQ(reply, p == 'D' ? "OK" : "<none>") << r.what;
        EXPECT_EQ(config[0].run, p == 's' ? 0 : 1) << r.what;
        config[0].run = 0;
    }
}

TEST_F(Regs, AContinueAddressBecomesTheResumeAddress)
{
    struct Row {
        const char* packet;
        bool taken;
        unsigned depc;
    };
    const Row rows[] = {
        {"c80002000", true, 0x80002000u},
        {"cffffffff80002010", true, 0x80002010u},
        {"c0", true, 0},
        {"cxyz", false, 0},
        {"c8000,4", false, 0},
        {"c0000000180002000", false, 0},
        {"c00000000000000000", false, 0},
    };
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    for (const Row& r : rows) {
        (void)g();
        config[0].run = 0;
        sim.clear();
        const std::string reply = packet(r.packet, zor_ep_dbg_c);
        EXPECT_EQ(reply, r.taken ? "<none>" : "E01") << r.packet;
        EXPECT_EQ(last_resume(sim).cmd, r.taken ? 8u : 0u) << r.packet;
        if (r.taken) {
            EXPECT_EQ(last_resume(sim).depc, r.depc) << r.packet;
            // Back into debug mode for the next row.
            BOOL in = 0;
            (void)captured([&] { in = zor_ep_dbg_3_core(); });
            EXPECT_TRUE(in) << r.packet;
            EXPECT_LT(zor_ep_dbg_mips_wait_done(TM_OUT_MAX), TM_OUT_MAX) << r.packet;
            (void)zor_ep_dbg_mips_mbox_clear();
        } else {
            EXPECT_EQ(config[0].run, 0) << r.packet;
        }
    }
}

TEST_F(Regs, VContStepsAndOtherVPacketsAreEmpty)
{
    struct Row {
        const char* packet;
        const char* reply;
        unsigned cmd;
    };
    const Row rows[] = {
        {"vCONT;S", "<none>", 9}, {"vCont?", "", 0}, {"vCont;c", "", 0},
        {"vCont;s:1", "", 0},     {"vKill", "", 0},
    };
    for (const Row& r : rows) {
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim);
        (void)g();
        sim.clear();
        EXPECT_EQ(packet(r.packet, zor_ep_dbg_v), r.reply) << r.packet;
        EXPECT_EQ(last_resume(sim).cmd, r.cmd) << r.packet;
    }
}

TEST_F(Regs, ThreadContextSwitchKeepsAndRestoresTheStoppedTc)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    zor_ep_conf& c = config[0];
    c.cpu_type = 0x4034;
    c.current_tc_num = 0;
    c.vpe_reg_bufed = 0;
    // Switching away: option 0, count word 1, command 39; the handler's ten words are kept.
    sim.clear();
    EXPECT_TRUE(zor_ep_dbg_mips_chg_tc_num(1));
    EXPECT_TRUE(c.vpe_reg_bufed);
    bool opt0 = false, tc1 = false, cmd39 = false;
    for (const auto& [a, v] : sim.word_writes()) {
        opt0 |= a == ZOR_EP_PMEM_OPTION_WORD && v == 0;
        tc1 |= a == ZOR_EP_PMEM_COUNT_WORD && v == 1;
        cmd39 |= a == ZOR_EP_PMEM_CMD_WORD && v == 39;
    }
    EXPECT_TRUE(opt0 && tc1 && cmd39);
    // Switching back writes them to the window with option 1 and forgets them.
    std::vector<unsigned> kept(c.vpe_reg_buf, c.vpe_reg_buf + ZOR_EP_MIPS_VPE_KEEP);
    sim.clear();
    EXPECT_TRUE(zor_ep_dbg_mips_chg_tc_num(0));
    EXPECT_FALSE(c.vpe_reg_bufed);
    std::vector<unsigned> back(ZOR_EP_MIPS_VPE_KEEP, 0xDEADu);
    bool opt1 = false;
    for (const probesim::Command& cmd : sim.trace())
        if (cmd.code == probesim::kBlockWrite && cmd.addr == ZOR_EP_PMEM_DATA_WINDOW) back = kept;
    for (const auto& [a, v] : sim.word_writes()) opt1 |= a == ZOR_EP_PMEM_OPTION_WORD && v == 1;
    EXPECT_EQ(back, kept);
    EXPECT_TRUE(opt1);
    // Staying on the stopped TC without kept words does nothing.
    sim.clear();
    EXPECT_TRUE(zor_ep_dbg_mips_chg_tc_num(0));
    EXPECT_TRUE(sim.word_writes().empty());
}

TEST_F(Regs, TcCountOfASingleThreadCore)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim);
    config[0].tc_num = 0;
    config[0].vpe_num = 0;
    BOOL ok = 0;
    const std::string out = captured([&] { ok = zor_ep_dbg_mips_get_tc_vpe_num(); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(has(out, "There are 1 Thread Context in this processor!\n")) << out;
    EXPECT_TRUE(has(out, "There are 1 VPE in this processor!\n")) << out;
    EXPECT_EQ(config[0].tc_num, 1);
    EXPECT_EQ(config[0].vpe_num, 1);
}

TEST_F(Regs, SingleStepStateOfAllTcs)
{
    Sim sim(0x16, "mips", 0x4034);
    config[0].current_tc_num = 1;
    script().done = [](unsigned long) -> long long { return 0x55550000; };
    sim.clear();
    EXPECT_TRUE(zor_ep_dbg_mips_set_singlestep_all(5, 1));
    int marked = 0;
    for (bool b : config[0].mips_tc_sst_status) marked += b;
    EXPECT_EQ(marked, 255);
    EXPECT_FALSE(config[0].mips_tc_sst_status[1]);
    bool addr5 = false, cmd44 = false, opt1 = false;
    for (const auto& [a, v] : sim.word_writes()) {
        addr5 |= a == ZOR_EP_PMEM_ADDR_WORD && v == 5;
        cmd44 |= a == ZOR_EP_PMEM_CMD_WORD && v == 44;
        opt1 |= a == ZOR_EP_PMEM_OPTION_WORD && v == 1;
    }
    EXPECT_TRUE(addr5 && cmd44 && opt1);
    EXPECT_TRUE(zor_ep_dbg_mips_set_offline_all(ZOR_EP_MIPS_ALL_TCS, 1));
    int off = 0;
    for (bool b : config[0].mips_tc_offline_status) off += b;
    EXPECT_EQ(off, 255);
}

}  // namespace
