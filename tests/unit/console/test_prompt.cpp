// The console turn with a pipe as standard input (POSIX): a line is taken only once it is
// whole, the wait is bounded, lines that arrive together run one per turn, an over-long line is
// refused, the end of input and a missing command log end console mode, the command log keeps
// what was typed, "pause" from a configuration file's failed command line; and, against the
// scripted probe, a target reset held low and the resumption of a suspended script.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_support.h"
#include "fake_probe.h"
#include "recording_backend.h"
#include "sleep_hook.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_parse_prompt.h"
#include "zor_ep_probe_map.h"

namespace {

using console_test::ConsoleTest;
namespace fs = console_test::fs;

#ifndef _WIN32

// A pipe in place of standard input for the life of the object.
class stdin_pipe {
   public:
    stdin_pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        writer_ = fds[1];
        zor_ep_parse_prompt_input_reset();
    }
    ~stdin_pipe()
    {
        end();
        ::dup2(saved_, 0);
        ::close(saved_);
        zor_ep_parse_prompt_input_reset();
    }
    void send(const std::string& s)
    {
        EXPECT_EQ(::write(writer_, s.data(), s.size()), (ssize_t)s.size());
    }
    void end()
    {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

   private:
    int saved_ = -1;
    int writer_ = -1;
};

class Prompt : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        config[0].prompt_mode = 1;
        ASSERT_EQ(zor_ep_parse_prompt_init(0), 1);
    }
    BOOL turn()
    {
        testing::internal::CaptureStdout();
        BOOL r = zor_ep_parse_prompt();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    zor_test::sleep_hook hook;
    stdin_pipe in;
};

TEST_F(Prompt, ALineRunsOnlyOnceItIsWholeAndTheWaitIsBounded)
{
    // Nothing typed: the turn waits a GDB slot's socket wait (50 ms by default) and returns.
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(hook.calls(), std::vector<unsigned int>{50});
    config[0].socket_tm_out_const = 0;
    hook.clear();
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(hook.calls(), std::vector<unsigned int>{1});  // never a busy turn
    config[0].socket_tm_out_const = 5;

    in.send("dv \"%d");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "");  // a part of a line: kept for the next turn
    EXPECT_EQ(config[0].cmd_loc, 6);
    in.send(" %d\\n\" 0n12,");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "");
    in.send(" 0n34\n");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "12 34\n\n>");
    EXPECT_EQ(config[0].cmd_loc, 0);
}

TEST_F(Prompt, LinesThatArriveTogetherRunOnePerTurn)
{
    in.send("dv \"a\"\ndv \"b\"\n\ndv \"c\"\n");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "a\n>");
    hook.clear();
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "b\n>");
    EXPECT_TRUE(hook.calls().empty());  // the line was there already: no wait
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "\n>");  // an empty line shows the prompt again
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "c\n>");
    EXPECT_EQ(read("zor_probe0_cmd.log"), "dv \"a\"\ndv \"b\"\n\ndv \"c\"\n");
}

TEST_F(Prompt, AnOverLongLineIsRefusedWithoutOverflowing)
{
    const std::string fits = "dv \"" + std::string(122, 'x') + "\"";  // 127 characters
    ASSERT_EQ(fits.size(), 127u);
    in.send(fits + "\n");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, std::string(122, 'x') + "\n>");

    const std::string too_long = "dv \"" + std::string(300, 'y') + "\"";
    in.send(too_long.substr(0, 200));
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "");
    in.send(too_long.substr(200) + "\ndv \"after\"\n");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "Command line longer than 127 characters, not executed!\n\n>");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "after\n>");
    EXPECT_EQ(read("zor_probe0_cmd.log"), fits + "\ndv \"after\"\n");
}

TEST_F(Prompt, TheEndOfInputEndsConsoleModeAlsoWithErrorNoExit)
{
    config[0].error_no_exit = 1;
    in.send("dv \"last\"");  // a last line without its line end still runs
    in.end();
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(out, "last\n>");
    EXPECT_EQ(turn(), 0);
    EXPECT_EQ(out, "Quit the console mode !\n");
    EXPECT_EQ(config[0].prompt_mode, 0);
    hook.clear();
    EXPECT_EQ(turn(), 0);  // and stays ended without waiting
    EXPECT_TRUE(hook.calls().empty());
}

TEST_F(Prompt, WithoutACommandLogConsoleModeEnds)
{
    std::fclose(config[0].file_hdl_log);
    config[0].file_hdl_log = nullptr;
    config[0].error_no_exit = 1;
    in.send("dv \"x\"\n");
    EXPECT_EQ(turn(), 0);
    EXPECT_EQ(out, "Quit the console mode !\n");
    EXPECT_EQ(config[0].prompt_mode, 0);
}

TEST_F(Prompt, CommandResults)
{
    struct row {
        const char* line;
        BOOL result;
        const char* out;
    } rows[] = {
        {"frob\n", 1, "Error 3: unknown command : frob !\n\n>"},
        {"q n\n", 1, "\n>"},
        {"// a comment only\n", 1, "\n>"},
        {"help zzz\n", 0, "Command zzz NOT support\nQuit the console mode !\n"},
        {"quit\n", 0, "Quit the console mode !\n"},
    };
    write("zor_ep_help.txt", "## all\nlist\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        in.send(r.line);
        EXPECT_EQ(turn(), r.result);
        EXPECT_EQ(out, r.out);
    }
    EXPECT_EQ(config[0].prompt_mode, 0);  // "quit"
}

TEST_F(Prompt, PauseRunsTheConsoleUntilResume)
{
    in.send("dv \"in pause\"\nresume\n");
    EXPECT_EQ(run("pause\ndv \"after\"\n"), 1);
    EXPECT_EQ(out,
              "Please Input Command...(Input \"resume\" will resume the cfg file parse)\n>"
              "in pause\n>\n>after");
    EXPECT_EQ(config[0].prompt_mode, 0);
}

TEST_F(Prompt, AFailedConfigurationCommandHandsOverToTheConsole)
{
    // The second pass of the reader runs command lines; with CMD_FAIL_STOP a failing one
    // ("goto" to no label) starts the console, and "resume" lets the file go on.
    config[0].prompt_mode = 0;
    write("zor_probe0.cfg",
          "IDE_TEST_MODE YES\nCMD_FAIL_STOP\ndv \"first\\n\"\ngoto nowhere\ndv \"second\\n\"\n");
    argc_buf = 0;
    argv_buf = nullptr;
    ASSERT_EQ(zor_ep_parse_conf(0, &config[0], 0), 1);
    zor_ep_parse_cmd_fn before = zor_ep_parse_conf_set_dispatcher(zor_ep_parse_exec_cmd);
    in.send("dv \"typed\"\nresume\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_conf(0, &config[0], 1), 1);
    out = testing::internal::GetCapturedStdout();
    zor_ep_parse_conf_set_dispatcher(before);
    EXPECT_NE(out.find("first\nno label found for goto!\ncommand excution error!\n"
                       "Please Input Command...(Input \"resume\" will resume the cfg file "
                       "parse)\n>typed\n>\n>second\n"),
              std::string::npos)
        << out;
}

// The key test of the bus-tracer console on a terminal: the bytes waiting, typed without a line
// end, and the terminal's own settings back afterwards.
TEST(KeyTest, CountsWaitingBytesAndLeavesTheTerminalAsItWas)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const int saved = ::dup(0);
    ::dup2(slave, 0);
    termios before;
    ASSERT_EQ(::tcgetattr(0, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    EXPECT_EQ(kbhit(), 0);
    ASSERT_EQ(::write(master, "abc", 3), 3);
    // The line discipline hands the bytes to the slave side on its own time: look until they
    // are there, for a bounded while.
    int waiting = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((waiting = kbhit()) != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(waiting, 3);
    termios after;
    ASSERT_EQ(::tcgetattr(0, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    // Standard input that is no terminal: the terminal call fails.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::dup2(fds[0], 0);
    EXPECT_EQ(kbhit(), -1);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(slave);
    ::close(master);
}

#endif  // !_WIN32

// Against the scripted probe: the console watches the target's reset input and asks the
// debug handler's done word whether a running core stopped.
class PromptProbe : public fake::ProbeTest {
   protected:
    void SetUp() override
    {
        fake::ProbeTest::SetUp();
        config[0].ide_test_mode = 0;
        config[0].prompt_mode = 1;
        config[0].rst_input_mask = 0;
        config[0].exec_unfinished = 0;
        config[0].file_hdl_log = std::tmpfile();
        ASSERT_NE(config[0].file_hdl_log, nullptr);
    }
    void TearDown() override
    {
        std::fclose(config[0].file_hdl_log);
        config[0].file_hdl_log = nullptr;
        fake::ProbeTest::TearDown();
    }
};

TEST_F(PromptProbe, ATargetResetHeldLowEndsTheTurn)
{
    probe.regs[ZOR_EP_PREG_RST] = 0;  // neither released nor latched: the reset is held
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Target reset is tied to low, please check the connection or the target board "
              "reset signal !\n\n>");
}

TEST_F(PromptProbe, ALatchedResetThatCannotBeClearedIsReported)
{
    probe.regs[ZOR_EP_PREG_RST] = ZOR_EP_RST_TRIGGERED;
    probe.on_read = [](fake::Probe& p, unsigned reg) -> int {
        if (reg != ZOR_EP_PREG_RST) return -1;
        return p.regs[reg] | ZOR_EP_RST_TRIGGERED;  // the latch stays, the line is low
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Reset trig bit clear failed!\nTarget reset is tied to low"), 0u) << out;
    EXPECT_GT(probe.count(fake::Event::RegWr, ZOR_EP_PREG_RST), 0u);
}

TEST_F(PromptProbe, ASuspendedScriptGoesOnOnceTheCoreStopped)
{
    const std::string dir = fs::temp_directory_path().string();
    const std::string script = dir + "/zor_console_resume.cmd";
    FILE* fp = std::fopen(script.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs("dv \"before\"\ndv \"resumed\"\n", fp);
    std::fclose(fp);
    probe.regs[ZOR_EP_PREG_RST] = ZOR_EP_RST_RELEASED;
    std::snprintf(config[0].exec_file_name, sizeof config[0].exec_file_name, "%s", script.c_str());
    config[0].exec_loc = 12;  // after the first line
    config[0].exec_unfinished = 1;
    config[0].run = 1;

    // The core stopped: the done word has 0x5555 in its upper half.
    probe.mem[ZOR_EP_PMEM_DONE_WORD] = 0x55550000;
    probe.mem[ZOR_EP_PMEM_CMD_WORD] = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "resumed\n>");
    EXPECT_EQ(config[0].exec_unfinished, 0);
    EXPECT_EQ(config[0].run, 0);
    EXPECT_EQ(probe.mem[ZOR_EP_PMEM_DONE_WORD], 0u);  // both words cleared
    EXPECT_EQ(probe.mem[ZOR_EP_PMEM_CMD_WORD], 0u);
    std::remove(script.c_str());
}

#ifndef _WIN32

TEST_F(PromptProbe, WhatIsRefusedWhileTheCoreRuns)
{
    // The done word says the core has not stopped; the back-ends record what reaches them.
    probe.regs[ZOR_EP_PREG_RST] = ZOR_EP_RST_RELEASED;
    probe.mem[ZOR_EP_PMEM_DONE_WORD] = 0;
    zor_test::rec_backends backends;
    const std::string refusal =
        "CPU in free run status, can't execute command,please use 'stop' command to stop it";
    struct row {
        const char* line;
        BOOL is_mips;
        BOOL all_dma;  // with EJTAG DMA for every access
        BOOL pc_sample_en;
        bool refused;
    } rows[] = {
        {"md 80000000\n", 1, 0, 0, true},
        // A MIPS memory read waits for the handler, which a running core does not run.
        {"mw 80000000\n", 1, 0, 0, true},
        {"mw 80000000\n", 1, 1, 0, false},  // read by DMA beside the running core
        {"mw 80000000\n", 0, 0, 0, false},  // an ARM core's memory port
        {"mw 80000000\n", 1, 0, 1, false},  // a sampling slot refuses nothing
        {"mp ff200100\n", 1, 0, 0, false},  // probe memory
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.line) + (r.all_dma ? " all DMA" : "") +
                     (r.is_mips ? "" : " ARM") + (r.pc_sample_en ? " sampling" : ""));
        stdin_pipe in;
        config[0].run = 1;
        config[0].is_mips = r.is_mips;
        config[0].cpu_type = r.is_mips ? 0x4024u : 0xC09u;
        config[0].dma_sup = r.all_dma;
        config[0].all_dma = r.all_dma;
        config[0].dma_disable = 0;
        config[0].pc_sample_en = r.pc_sample_en;
        zor_test::rec_calls.clear();
        in.send(r.line);
        testing::internal::CaptureStdout();
        const BOOL turn = zor_ep_parse_prompt();
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.refused) {
            EXPECT_EQ(turn, 1) << out;  // the console stays; what ran says itself
        }
        EXPECT_EQ(out.find(refusal) != std::string::npos, r.refused) << out;
        bool read = false;
        for (const zor_test::rec_call& c : zor_test::rec_calls) read = read || c.op == "m";
        EXPECT_EQ(read, !r.refused && r.line[1] == 'w') << out;
    }
}

// An ARM core that runs is asked by its back-end's poll at every turn, not through the MIPS
// handler's done word; a stop it reports lets a suspended script go on.
struct arm_poll_fake {
    static int& calls()
    {
        static int n = 0;
        return n;
    }
    static int& stop_at()  // the call that finds the core halted
    {
        static int n = 0;
        return n;
    }
    static int poll(SOCKET sockfd)
    {
        EXPECT_EQ(sockfd, 0);  // no client gets a stop reply from the console
        if (++calls() == stop_at()) {
            config[acc_num].run = 0;
            std::printf("The cortex-M4 halted!\n");
            return 1;
        }
        return 0;
    }
};

TEST_F(PromptProbe, ARunningArmCoreIsPolledAtEveryTurn)
{
    const std::string dir = fs::temp_directory_path().string();
    const std::string script = dir + "/zor_console_arm_resume.cmd";
    FILE* fp = std::fopen(script.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fputs("dv \"before\"\ndv \"resumed\"\n", fp);
    std::fclose(fp);
    zor_ep_backend_ops ops{};
    ops.poll = arm_poll_fake::poll;
    zor_test::scoped_backend arm(ZOR_EP_FAMILY_ARM, &ops);
    arm_poll_fake::calls() = 0;
    arm_poll_fake::stop_at() = 3;
    stdin_pipe in;  // nothing typed
    probe.regs[ZOR_EP_PREG_RST] = ZOR_EP_RST_RELEASED;
    // The MIPS done word would say "stopped": an ARM slot does not look at it.
    probe.mem[ZOR_EP_PMEM_DONE_WORD] = 0x55550000;
    config[0].is_mips = 0;
    config[0].cpu_type = 0xC24;
    config[0].run = 1;
    std::snprintf(config[0].exec_file_name, sizeof config[0].exec_file_name, "%s", script.c_str());
    config[0].exec_loc = 12;  // after the first line
    config[0].exec_unfinished = 1;

    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 1);  // polled at the start, and for the script: runs
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(arm_poll_fake::calls(), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(config[0].exec_unfinished, 1);
    EXPECT_EQ(probe.mem[ZOR_EP_PMEM_DONE_WORD], 0x55550000u);  // left alone

    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 1);  // the turn's own poll finds the core halted
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "The cortex-M4 halted!\nresumed\n>");
    EXPECT_EQ(arm_poll_fake::calls(), 3);
    EXPECT_EQ(config[0].run, 0);
    EXPECT_EQ(config[0].exec_unfinished, 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_parse_prompt(), 1);  // a halted core is not polled
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(arm_poll_fake::calls(), 3);
    std::remove(script.c_str());
}

#endif  // !_WIN32

}  // namespace
