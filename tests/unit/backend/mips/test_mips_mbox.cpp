// The debug-handler mailbox on probesim: the counted wait on the done word, the clear after it,
// the time-out report with its outcomes, and the small senders (DRET, the resume block, the
// DCR word, the script write list).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

using Words = std::vector<std::pair<unsigned, unsigned>>;

// EJTAG Control of a core in debug mode (ProbEn, PrAcc, BrkSt and DM).
constexpr unsigned kInDebug = 0x0004C008u;

// The handler answers with `value` at read `at` of the done word (0: never).
void handler_answers(unsigned long at, unsigned int value)
{
    script().done = [at, value](unsigned long reads) -> long long {
        return (at != 0 && reads >= at) ? value : 0;
    };
}

class LogFile {
   public:
    LogFile()
    {
        fp_ = std::tmpfile();
        config[0].log_file_hdl = fp_;
        config[0].wr_dbg2file = 1;
    }
    ~LogFile()
    {
        config[0].log_file_hdl = nullptr;
        config[0].wr_dbg2file = 0;
        if (fp_) std::fclose(fp_);
    }
    std::string text()
    {
        std::fflush(fp_);
        std::rewind(fp_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp_)) > 0) s.append(buf, n);
        return s;
    }

   private:
    FILE* fp_ = nullptr;
};

TEST(MipsMailbox, ASilentHandlerIsReadExactlyTheBoundAndTheMailboxCleared)
{
    Sim sim;
    config[0].tap_total_num = 2;   // a longer chain: the slot's TAP is left, the program goes on
    script().ctl_rest = kInDebug;  // held in debug mode, its handler silent
    handler_answers(0, 0);
    BOOL ok = 2;
    const std::string out = captured([&] { ok = zor_ep_dbg_mips_rst_dsu(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(script().done_reads, (unsigned long)Sim::kTmOut);
    EXPECT_EQ(sim.word_writes(), (Words{{ZOR_EP_PMEM_DONE_WORD, 0},
                                        {ZOR_EP_PMEM_CMD_WORD, 11},
                                        {ZOR_EP_PMEM_CMD_WORD, 0},
                                        {ZOR_EP_PMEM_DONE_WORD, 0}}));
    EXPECT_TRUE(has(out,
                    "Error 3: Probe Operation Time out! \n"
                    "Execute DRET command error , no response!\n"
                    "Dead target with registers :\n"))
        << out;
    EXPECT_FALSE(config[0].tap_enabled);
}

TEST(MipsMailbox, OnlyTheUpperHalfOfTheDoneWordAnswers)
{
    struct {
        unsigned int done;
        bool answered;
    } rows[] = {
        {0x55550000u, true}, {0x5555ABCDu, true}, {0x55540000u, false}, {0x55560000u, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.done);
        Sim sim;
        config[0].tap_total_num = 2;
        config[0].tap_enabled = 1;
        script().ctl_rest = kInDebug;  // held in debug mode, its handler silent
        handler_answers(3, r.done);
        zor_ep_mips_wait w = ZOR_EP_MIPS_DEAD;
        (void)captured([&] { w = zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_DMEM_ON, 24, 0); });
        EXPECT_EQ(w, r.answered ? ZOR_EP_MIPS_ANSWERED : ZOR_EP_MIPS_DEAD);
        EXPECT_EQ(script().done_reads, r.answered ? 3ul : (unsigned long)Sim::kTmOut);
        // Answered or not, the mailbox is cleared: command word first.
        const Words w2 = sim.word_writes();
        ASSERT_EQ(w2.size(), 4u);
        EXPECT_EQ(w2[2], std::make_pair((unsigned)ZOR_EP_PMEM_CMD_WORD, 0u));
        EXPECT_EQ(w2[3], std::make_pair((unsigned)ZOR_EP_PMEM_DONE_WORD, 0u));
        EXPECT_EQ(config[0].tap_enabled != 0, r.answered);
    }
}

TEST(MipsMailbox, ParametersGoInTheBatchBeforeTheCommand)
{
    Sim sim;
    handler_answers(1, 0x55550000u);
    const zor_ep_mips_word p[] = {{ZOR_EP_PMEM_COUNT_WORD, 9}, {ZOR_EP_PMEM_OPTION_WORD, 1}};
    EXPECT_EQ(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_TC_CHANGE, 39, 0, p, 2),
              ZOR_EP_MIPS_ANSWERED);
    EXPECT_EQ(sim.word_writes(), (Words{{ZOR_EP_PMEM_COUNT_WORD, 9},
                                        {ZOR_EP_PMEM_OPTION_WORD, 1},
                                        {ZOR_EP_PMEM_DONE_WORD, 0},
                                        {ZOR_EP_PMEM_CMD_WORD, 39},
                                        {ZOR_EP_PMEM_CMD_WORD, 0},
                                        {ZOR_EP_PMEM_DONE_WORD, 0}}));
    // A batch has room for 126 parameters beside the done and command words.
    std::vector<zor_ep_mips_word> many(127, zor_ep_mips_word{ZOR_EP_PMEM_DATA_WINDOW, 0});
    sim.clear();
    EXPECT_FALSE(zor_ep_dbg_mips_post_words(many.data(), 127, 1));
    EXPECT_TRUE(sim.word_writes().empty());
    EXPECT_TRUE(zor_ep_dbg_mips_post_words(many.data(), 126, 1));
    EXPECT_EQ(sim.word_writes().size(), 128u);
}

// ---- the time-out report

struct ReportRow {
    const char* name;
    int sel;
    unsigned int addr;
    unsigned cpu;
    long long ctl;  // the EJTAG Control value the report reads: a core held in debug mode
    std::string console;
    std::string log;
    const char* absent;
};

class Report : public testing::TestWithParam<ReportRow> {};

TEST_P(Report, MessagesOfTheSelector)
{
    const ReportRow& r = GetParam();
    Sim sim(0x16, "mips", r.cpu);
    LogFile log;
    config[0].tap_total_num = 2;
    config[0].depc_buf = 0x80001234u;
    config[0].c0_sr = 0x10000001u;
    config[0].c0_cause = 0x00800024u;
    config[0].c0_bad = 0xDEADBEEFu;
    config[0].dreg = 0x4000C000u;
    script().ctl_rest = r.ctl;
    zor_ep_mips_wait w = ZOR_EP_MIPS_ANSWERED;
    const std::string out =
        captured([&] { w = zor_ep_dbg_mips_tm_out_state(r.sel, Sim::kTmOut, r.addr); });
    EXPECT_EQ(w, ZOR_EP_MIPS_DEAD);
    EXPECT_TRUE(has(out, "Error 3: Probe Operation Time out! \n" + r.console)) << out;
    EXPECT_TRUE(has(out,
                    "Dead target with registers :\n"
                    "PC(DEPC) = 0x80001234 !\n"
                    "SR       = 0x10000001 !\n"
                    "Cause    = 0x00800024 !\n"
                    "BAD      = 0xdeadbeef !\n"
                    "DREG     = 0x4000c000 !\n"
                    "EJTAG_CONTROL_IR     = 0x"))
        << out;
    EXPECT_TRUE(has(out, "EJTAG_ADDRESS_IR     = 0x")) << out;
    EXPECT_TRUE(has(out, "EJTAG_DATA_IR     = 0x")) << out;
    EXPECT_TRUE(has(out, "Please reset the target and probe to continue...\n")) << out;
    if (r.absent) {
        EXPECT_FALSE(has(out, r.absent)) << out;
    }
    const std::string l = log.text();
    EXPECT_TRUE(has(l, "Error 3: Probe Operation Time out! \n" + r.log)) << l;
    EXPECT_TRUE(has(l,
                    "Dead target (time out): DEPC = 0x80001234!\n"
                    "SR    = 0x10000001!\n"
                    "Cause = 0x00800024!\n"
                    "BAD   = 0xdeadbeef!\n"
                    "DREG     = 0x4000c000 !\n"
                    "Please reset the target and probe to continue...!\n"))
        << l;
    EXPECT_FALSE(has(l, "Dead target with registers")) << l;
    EXPECT_FALSE(has(l, "Address: 0x")) << l;  // the log has the message's first line only
}

INSTANTIATE_TEST_SUITE_P(
    Mips, Report,
    testing::Values(
        ReportRow{"register_read", 1, 0, 0x4024, kInDebug,
                  "Read all register error , no response!\n",
                  "Read all register error , no response!\n", nullptr},
        ReportRow{"memory_read_with_its_address", 2, 0x80001000u, 0x4024, kInDebug,
                  "Read target memory error , no response!\nAddress: 0x80001000\n",
                  "Read target memory error , no response!\n", nullptr},
        ReportRow{"register_write_with_the_register", 4, 37, 0x4024, kInDebug,
                  "Write register error , no response!\nAddress: 0x00000025\n",
                  "Write register error , no response!\n", nullptr},
        ReportRow{"tlb_dump_as_the_tlb_look_up", 37, 0, 0x4024, kInDebug,
                  "Get TLB entry error , no response!\n", "Get TLB entry error , no response!\n",
                  nullptr},
        ReportRow{"the_icache_invalidate_has_no_row", 17, 0, 0x4024, kInDebug,
                  "No command error ,strange !\n", "No command error ,strange !\n", nullptr},
        ReportRow{"an_unknown_selector", 99, 0, 0x4024, kInDebug, "No command error ,strange !\n",
                  "No command error ,strange !\n", nullptr},
        ReportRow{"the_script_list_logs_its_own_text", 32, 0, 0x4024, kInDebug,
                  "Combined data write/read for script file error , no response!\n",
                  "Combined data write/read for script file error, no response!\n", nullptr},
        ReportRow{"a_disabled_vpe_of_a_34k", 1, 0, 0x4034, kInDebug | 0x00A00000,
                  "Read all register error , no response!\n",
                  "Read all register error , no response!\n", "clock is stopped"},
        ReportRow{"the_stopped_clock_of_a_74k", 1, 0, 0x4074, kInDebug | 0x00200000,
                  "Read all register error , no response!\n",
                  "Read all register error , no response!\n", "VPE is disabled"},
        ReportRow{"a_24k_is_not_asked", 1, 0, 0x4024, kInDebug | 0x00A00000,
                  "Read all register error , no response!\n",
                  "Read all register error , no response!\n", "VPE is disabled"}),
    [](const testing::TestParamInfo<ReportRow>& i) { return std::string(i.param.name); });

TEST(MipsReport, TheMtBitsOfTheControlRegister)
{
    struct {
        unsigned cpu;
        unsigned ctl;
        const char* message;
    } rows[] = {
        {0x4034, kInDebug | 0x00800000, "This VPE is disabled for MIPS MT ASE !\n"},
        {0x4034, kInDebug | 0x00A00000, "This VPE is disabled for MIPS MT ASE !\n"},
        {0x5074, kInDebug | 0x00200000, "The system bus clock is stopped !\n"},
        {0x4074, kInDebug | 0x00200000, "The system bus clock is stopped !\n"},
    };
    for (const auto& r : rows) {
        Sim sim(0x16, "mips", r.cpu);
        config[0].tap_total_num = 2;
        script().ctl_rest = r.ctl;
        char line[64];
        std::snprintf(line, sizeof line, "EJTAG_CONTROL_IR     = 0x%08x !\n%s", r.ctl, r.message);
        const std::string out =
            captured([] { (void)zor_ep_dbg_mips_tm_out_state(1, Sim::kTmOut, 0); });
        EXPECT_TRUE(has(out, line)) << out;
    }
}

TEST(MipsReport, AnAnswerInTimeReportsNothing)
{
    Sim sim;
    zor_ep_mips_wait w = ZOR_EP_MIPS_DEAD;
    const std::string out =
        captured([&] { w = zor_ep_dbg_mips_tm_out_state(1, Sim::kTmOut - 1, 0); });
    EXPECT_EQ(w, ZOR_EP_MIPS_ANSWERED);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(sim.trace().empty());
}

TEST(MipsReport, TheAutomaticResetResetsTheTargetButTheOperationFails)
{
    Sim sim;
    LogFile log;
    config[0].rst_tar_dead = 1;
    config[0].tap_total_num = 1;
    config[0].tap_enabled = 1;
    config[0].ejtag_ver = 0x40000000;
    script().ctl_rest = kInDebug;  // held in debug mode, its handler silent
    const unsigned before =
        dynamic_cast<probesim::EjtagTap&>(sim.probe().scan().chain.tap(0)).processor_resets();
    zor_ep_mips_wait w = ZOR_EP_MIPS_ANSWERED;
    const std::string out =
        captured([&] { w = zor_ep_dbg_mips_tm_out_state(2, Sim::kTmOut, 0x80000000u); });
    EXPECT_EQ(w, ZOR_EP_MIPS_TARGET_RESET);
    EXPECT_TRUE(has(out,
                    "Driver will reset the target automatically...\n"
                    "Reset Target!\n"))
        << out;
    EXPECT_TRUE(has(out, "ZOR Probe reset target processor!\nPlease re-connect to probe ...\n"))
        << out;
    EXPECT_FALSE(has(out, "Please reset the target and probe")) << out;
    const std::string l = log.text();
    EXPECT_TRUE(has(l, "Driver will reset the target automatically...!\nReset Target!\n")) << l;
    EXPECT_TRUE(has(l, "Please re-connect to probe ...\nZOR Probe reset target processor!\n")) << l;
    EXPECT_GT(dynamic_cast<probesim::EjtagTap&>(sim.probe().scan().chain.tap(0)).processor_resets(),
              before);
    // The BOOL form: the timed-out operation did not happen.
    (void)captured([] { EXPECT_FALSE(zor_ep_dbg_mips_tm_out(2, (int)Sim::kTmOut, 0)); });
    // The dispatch layer's entry reaches it for a MIPS slot.
    (void)captured([] { EXPECT_FALSE(zor_ep_dbg_tm_out(2, (int)Sim::kTmOut)); });
    // The slot stays in service.
    EXPECT_TRUE(config[0].tap_enabled);
}

// A time-out on a core the driver holds in debug mode looks at the core before it calls the
// target dead: a core that left debug mode (or a target reset the probe saw) fails the request
// and the driver goes on with the core counted as running; only a chain that does not answer
// (all zeros, all ones) or a core still in debug mode with a silent handler is a dead target.
TEST(MipsReport, AHeldCoreOutOfDebugModeFailsTheRequestOnly)
{
    struct {
        const char* name;
        long long ctl;
        bool reset_held;
        zor_ep_mips_wait want;
        const char* message;
    } rows[] = {
        {"running from its reset vector", 0x80000000u, false, ZOR_EP_MIPS_NOT_IN_DEBUG,
         "The core is not in debug mode, the request failed!\n"},
        {"running, probe enabled", 0x00008000u, false, ZOR_EP_MIPS_NOT_IN_DEBUG,
         "The core is not in debug mode, the request failed!\n"},
        {"the probe saw a target reset", kInDebug, true, ZOR_EP_MIPS_NOT_IN_DEBUG,
         "The target was reset, the request failed!\n"},
        {"a chain of all ones", 0xFFFFFFFFu, false, ZOR_EP_MIPS_DEAD,
         "Dead target with registers :\n"},
        {"a chain of all zeros", 0, false, ZOR_EP_MIPS_DEAD, "Dead target with registers :\n"},
        {"in debug mode, the handler silent", kInDebug, false, ZOR_EP_MIPS_DEAD,
         "Dead target with registers :\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> knobs;
        if (r.reset_held) knobs.push_back("reset-held");
        Sim sim(0x16, "mips", 0x4024, knobs);
        config[0].fpga_ver = 0x16;
        config[0].tap_total_num = 2;  // a dead target leaves the TAP and the program goes on
        config[0].tap_enabled = 1;
        config[0].run = 0;  // held in debug mode by the driver
        config[0].tc_num_g_bufed = 1;
        script().ctl_rest = r.ctl;
        handler_answers(0, 0);
        zor_ep_mips_wait w = ZOR_EP_MIPS_ANSWERED;
        const std::string out =
            captured([&] { w = zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_MEM_RD, 2, 0x80100000u); });
        EXPECT_EQ(w, r.want) << out;
        EXPECT_TRUE(has(out, r.message)) << out;
        const bool failed_only = r.want == ZOR_EP_MIPS_NOT_IN_DEBUG;
        EXPECT_TRUE(has(out, "Read target memory error , no response!\n")) << out;
        EXPECT_EQ(has(out, "Please reset the target and probe"), !failed_only) << out;
        // The slot stays in service; a core out of debug mode counts as running, so the next
        // handler requests are refused at once, and the kept register image is dropped.
        EXPECT_EQ(config[0].tap_enabled != 0, failed_only);
        if (failed_only) {
            EXPECT_EQ(config[0].run, 1);
            EXPECT_FALSE(config[0].tc_num_g_bufed);
        }
    }
}

TEST(MipsReportDeathTest, ASingleTapEndsTheProgram)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Sim sim;
            config[0].tap_total_num = 1;
            config[0].error_no_exit = 0;
            config[0].quit_dead_without_input = 1;
            script().ctl_rest = kInDebug;  // held in debug mode, its handler silent
            (void)zor_ep_dbg_mips_tm_out_state(1, Sim::kTmOut, 0);
        },
        testing::ExitedWithCode(ZOR_EP_EXIT_FATAL), "");
}

// ---- the small senders

TEST(MipsSenders, DretIsNotWaitedFor)
{
    Sim sim;
    config[0].run = 0;
    EXPECT_TRUE(zor_ep_dbg_mips_dret(nullptr));
    EXPECT_EQ(sim.word_writes(), (Words{{ZOR_EP_PMEM_CMD_WORD, 11}, {ZOR_EP_PMEM_DONE_WORD, 0}}));
    EXPECT_EQ(script().done_reads, 0ul);
    EXPECT_EQ(config[0].run, 1);
}

TEST(MipsSenders, DretWaitedForWhenAnswered)
{
    Sim sim;
    handler_answers(2, 0x55550000u);
    EXPECT_TRUE(zor_ep_dbg_mips_rst_dsu());
    EXPECT_EQ(script().done_reads, 2ul);
    // The dispatch layer's entry.
    handler_answers(1, 0x55550000u);
    EXPECT_TRUE(zor_ep_dbg_rst_dsu());
}

TEST(MipsSenders, ResumeBlockAndItsDcrWord)
{
    struct {
        int ejtag_ver;
        BOOL detach;
        unsigned int dcr;
        unsigned int want;
    } rows[] = {
        {0x40000000, FALSE, 0x20000C01u, 0x20000C1Bu},
        {0x40000000, TRUE, 0x20000C01u, 0x20000C1Bu},
        {0, FALSE, 0x20000C1Fu, 0x20000005u},
        {0, TRUE, 0x20000C1Fu, 0x20000C05u},
    };
    for (const auto& r : rows) {
        Sim sim;
        config[0].ejtag_ver = r.ejtag_ver;
        config[0].dsu_dcr = r.dcr;
        EXPECT_EQ(zor_ep_dbg_mips_resume_dcr(r.detach), r.want);
    }
    Sim sim;
    EXPECT_TRUE(zor_ep_dbg_mips_resume_block(0x1Au, 0x40000100u, 0x80001000u, 9));
    EXPECT_EQ(sim.word_writes(), (Words{{ZOR_EP_PMEM_DCR_WORD, 0x1A},
                                        {0xFF200024u, 0},
                                        {0xFF200028u, 0},
                                        {0xFF20002Cu, 0},
                                        {ZOR_EP_PMEM_DEBUG_WORD, 0x40000100u},
                                        {ZOR_EP_PMEM_DEPC_WORD, 0x80001000u},
                                        {ZOR_EP_PMEM_CMD_WORD, 9}}));
    EXPECT_EQ(sim.trace().size(), 7u);
}

TEST(MipsSenders, DcrWord)
{
    Sim sim;
    sim.probe().poke_word(ZOR_EP_PMEM_DCR_WORD, 0x2003C01Au);
    EXPECT_TRUE(zor_ep_dbg_mips_hw_bp_stu());
    EXPECT_EQ(config[0].dsu_dcr, 0x2003C01Au);
    sim.probe().poke_word(ZOR_EP_PMEM_DCR_WORD, 0x5u);
    EXPECT_TRUE(zor_ep_dbg_hw_bp_stu());
    EXPECT_EQ(config[0].dsu_dcr, 0x5u);
}

TEST(MipsSenders, ScriptListKeepsItsCommandWordAfterATimeOut)
{
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answered" : "no answer");
        Sim sim;
        config[0].tap_total_num = 2;
        script().ctl_rest = kInDebug;  // held in debug mode
        handler_answers(answers ? 1 : 0, 0x55550000u);
        unsigned int list[6] = {1, 2, 3, 4, 5, 6};
        spp_sec_tp sec = {ZOR_EP_PMEM_DATA_WINDOW, list, 6, TRUE};
        BOOL ok = 2;
        (void)captured([&] { ok = zor_ep_dbg_mips_cache_wbuf(&sec); });
        EXPECT_EQ(ok != 0, answers);
        const std::vector<probesim::Command> t = sim.trace();
        ASSERT_GE(t.size(), 3u);
        EXPECT_EQ(t[0].code, probesim::kBlockWrite);
        EXPECT_EQ(t[0].addr, (unsigned)ZOR_EP_PMEM_DATA_WINDOW);
        Words w = sim.word_writes();
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[0], std::make_pair((unsigned)ZOR_EP_PMEM_COUNT_WORD, 2u));
        EXPECT_EQ(w[1], std::make_pair((unsigned)ZOR_EP_PMEM_CMD_WORD, 32u));
        EXPECT_EQ(w.size(), answers ? 4u : 2u);
        EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_CMD_WORD), answers ? 0u : 32u);
        EXPECT_EQ(script().done_reads, answers ? 1ul : (unsigned long)Sim::kTmOut);
    }
}

}  // namespace
