// The dispatcher and the commands it handles itself: which row a word reaches, labels and
// unknown words, the command count behind the fast-script queue, "help" against a help file,
// "q", "quit", "set", "delay", the switches, and "rst_probe" when the TAP cannot be attached.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console_support.h"
#include "fake_probe.h"
#include "sleep_hook.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_util.h"

namespace {

using console_test::ConsoleTest;
namespace fs = console_test::fs;

class Cmd : public ConsoleTest {};

TEST_F(Cmd, TheRowAWordReaches)
{
    struct row {
        const char* word;
        const char* handler;  // none: no command
        bool built;
    } rows[] = {
        {"b", "zor_ep_parse_bs", true},    // "b" is compared exactly ...
        {"B", "zor_ep_parse_up_b", true},  // ... so "B" lists breakpoints
        {"bs", "zor_ep_parse_bs", true},
        {"D", "zor_ep_parse_up_d", true},
        {"d", "zor_ep_parse_up_d", true},
        {"EW", "zor_ep_parse_ew", true},
        {"ew", "zor_ep_parse_ew", true},
        {"mih", "zor_ep_parse_mw", true},
        {"RIH", "zor_ep_parse_mw", true},
        {"dd", "zor_ep_parse_md", true},
        {"rstb", "zor_ep_parse_rt", true},
        {"ls", "zor_ep_r8051_parse_omf51_list_symbols", true},
        {"exec", "zor_ep_parse_exec_script_file", true},
        {"SOURCE", "zor_ep_parse_exec_script_file", true},
        {"fr", "zor_ep_parse_fr", true},
        {"DV", "zor_ep_parse_dv_format", true},
        {"fo", "zor_ep_parse_fo", true},
        {"H", "zor_ep_parse_help", true},
        {"w", "delay", true},
        {"+q", "+Q", true},
        {"Console", "console", true},
        {"trace_mode", "console", true},
        {"rstjtag", "zor_ep_probe_rst_jtag", true},
        {"init", nullptr, false},  // the bus-tracer words are not in the table
        {"frobnicate", nullptr, false},
        {"", nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        BOOL built = 2;
        const char* h = zor_ep_parse_cmd_handler(r.word, &built);
        if (r.handler == nullptr)
            EXPECT_EQ(h, nullptr);
        else
            EXPECT_STREQ(h, r.handler);
        EXPECT_EQ(built, r.built ? 1 : 0);
    }
}

TEST_F(Cmd, LabelsDoNothingAndUnknownWordsGoOn)
{
    struct row {
        const char* line;
        const char* out;
    } rows[] = {
        {":start", ""},
        {"again:", ""},
        {"frob", "Error 3: unknown command : frob !\n"},
        {"se traceidle = 1", "Error: Read only field\n"},  // a bus-tracer word
        {"lsx main", "Error 3: unknown command : lsx !\n"},
        {"a:b", "Error 3: unknown command : a:b !\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(out, r.out);
    }
}

TEST_F(Cmd, EveryCommandIsCountedForTheQueue)
{
    config[0].counter_script = 0;
    EXPECT_EQ(cmd("+mon"), 1);
    EXPECT_EQ(config[0].counter_script, 1);
    config[0].counter_script = 2048;
    EXPECT_EQ(cmd("mon"), 1);
    EXPECT_EQ(config[0].counter_script, 2049);
    EXPECT_EQ(cmd("mon"), 1);  // the one after the 2049th carries the queue out
    EXPECT_EQ(config[0].counter_script, 0);
}

class Help : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        write("zor_ep_help.txt",
              "## all\nthe list\n  of commands\n"
              "## q quit\nq text\n##\n"
              "## h help\nhelp text\n\nafter an empty line\n");
    }
};

TEST_F(Help, SectionsByWord)
{
    struct row {
        const char* line;
        BOOL result;
        const char* out;
    } rows[] = {
        {"help", 1, "the list\n  of commands\n"},
        {"help all", 1, "the list\n  of commands\n"},
        {"h q", 1, "q text\n"},
        {"help quit", 1, "q text\n"},
        {"help help", 1, "help text\n\nafter an empty line\n"},
        {"help h trailing words", 1, "help text\n\nafter an empty line\n"},
        {"help Q", 0, "Command Q NOT support\n"},  // letter case counts
        {"help qu", 0, "Command qu NOT support\n"},
        {"help zzz", 0, "Command zzz NOT support\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_EQ(out, r.out);
    }
}

// The help file that ships beside the driver: every word of the command table has a section
// whose "##" line lists the word as it stands in the table, and "help <word>" shows that
// section's text.
TEST_F(Cmd, TheShippedHelpFileDescribesEveryWordOfTheTable)
{
    std::ifstream in(ZOR_HELP_FILE);
    ASSERT_TRUE(in) << ZOR_HELP_FILE;
    std::map<std::string, std::string> body;  // word -> text of the first section listing it
    std::string line, text;
    std::vector<std::string> words;
    auto close = [&] {
        for (const std::string& w : words)
            if (!body.count(w)) body[w] = text;
        text.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("##", 0) == 0) {
            close();
            words.clear();
            std::istringstream ws(line.substr(2));
            for (std::string w; ws >> w;) words.push_back(w);
        } else {
            text += line + "\n";
        }
    }
    close();
    write("zor_ep_help.txt", [] {
        std::ifstream f(ZOR_HELP_FILE);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }());

    const int n = zor_ep_parse_cmd_count();
    ASSERT_GT(n, 0);
    EXPECT_EQ(zor_ep_parse_cmd_word(n), nullptr);
    for (int i = 0; i < n; ++i) {
        const std::string word = zor_ep_parse_cmd_word(i);
        SCOPED_TRACE(word);
        ASSERT_TRUE(body.count(word)) << "no help section lists " << word;
        EXPECT_NE(body[word].find_first_not_of(" \n"), std::string::npos);
        EXPECT_EQ(cmd("help " + word), 1);
        EXPECT_EQ(out, body[word]);
    }
    // The list of all commands names each of them too.
    ASSERT_TRUE(body.count("all"));
    for (int i = 0; i < n; ++i) {
        const std::string word = zor_ep_parse_cmd_word(i);
        std::istringstream ws(body["all"]);
        bool listed = false;
        for (std::string w; ws >> w;) listed = listed || w == word;
        EXPECT_TRUE(listed) << word << " is not in the list of all commands";
    }
    // A word the file does not list keeps its answer, and ends console mode.
    EXPECT_EQ(cmd("help frobnicate"), 0);
    EXPECT_EQ(out, "Command frobnicate NOT support\n");
}

TEST_F(Help, OnlyTheRestOfItsLineBelongsToIt)
{
    EXPECT_EQ(run("help q and more\ndv \"next\"\nhelp\ndv \"last\"\n"), 1);
    EXPECT_EQ(out, "q text\nnextthe list\n  of commands\nlast");
}

TEST_F(Help, AnEditedFileIsReadAgain)
{
    EXPECT_EQ(cmd("help"), 1);
    EXPECT_EQ(out, "the list\n  of commands\n");
    write("zor_ep_help.txt", "## all\nchanged\n");
    EXPECT_EQ(cmd("help"), 1);
    EXPECT_EQ(out, "changed\n");
}

TEST_F(Help, WithoutAHelpFile)
{
    fs::remove(dir / "zor_ep_help.txt");
    EXPECT_EQ(cmd("help q"), 1);
    EXPECT_EQ(out, "Open help information file error!\n");
    config[0].prompt_mes_show = 0;
    EXPECT_EQ(cmd("help q"), 1);
    EXPECT_EQ(out, "");
}

TEST_F(Cmd, QAndQuit)
{
    struct row {
        const char* line;
        BOOL result;
    } rows[] = {{"q n", 1}, {"q N", 1}, {"q x", 0}, {"q no", 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), r.result);
    }
    // ERROR_NO_EXIT keeps the program: "q" then stops like a failed command.
    config[0].error_no_exit = 1;
    EXPECT_EQ(cmd("q"), 0);
    EXPECT_EQ(cmd("q y"), 0);
    config[0].error_no_exit = 0;

    config[0].prompt_mode = 1;
    EXPECT_EQ(cmd("quit"), 0);
    EXPECT_EQ(config[0].prompt_mode, 0);
}

#ifndef _WIN32
TEST(CmdDeath, QEndsTheProgramWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* line : {"q", "q y", "q Y\nnext"}) {
        SCOPED_TRACE(line);
        EXPECT_EXIT(
            {
                zor_ep_conf_set_defaults(0);
                acc_num = 0;
                mem_stream s(line);
                char w[128];
                zor_ep_parse_get_str(s, w);
                zor_ep_parse_exec_cmd(w, s);
                std::fprintf(stderr, "still running\n");
                std::exit(3);
            },
            testing::ExitedWithCode(0), "");
    }
}
#endif

TEST_F(Cmd, SetPutsThePromptsFirstCharacterBack)
{
    std::strcpy(config[0].prompt, "abc");
    EXPECT_EQ(run("set anything\ndv \"on\"\n"), 1);
    EXPECT_STREQ(config[0].prompt, ">bc");
    EXPECT_EQ(out, "on");
}

TEST_F(Cmd, DelayWaitsTheMillisecondsGiven)
{
    zor_test::sleep_hook hook;
    struct row {
        const char* line;
        unsigned int ms;
    } rows[] = {{"delay 100", 100}, {"W 0x64", 100}, {"delay 0o17", 15}, {"DELAY 0n7", 7}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        hook.clear();
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(out, "Delay...\n");
        EXPECT_EQ(hook.calls(), std::vector<unsigned int>{r.ms});
    }
}

TEST_F(Cmd, Switches)
{
    zor_ep_conf& c = config[0];
    struct row {
        const char* line;
        std::function<int()> field;
        int value;
    } rows[] = {
        {"+Q", [&] { return int(c.prompt_mes_show); }, 0},
        {"-Q", [&] { return int(c.prompt_mes_show); }, 1},
        {"dcache_operation_enable", [&] { return int(c.arm_dcache_op_en); }, 1},
        {"dcache_operation_disable", [&] { return int(c.arm_dcache_op_en); }, 0},
        {"pxp_polling_disable", [&] { return int(c.pxp_apb_polling_en); }, 0},
        {"reset_input_polling_disable", [&] { return int(c.rst_input_mask); }, 1},
        {"PROG_MODE", [&] { return int(c.prompt_mode); }, 1},
        {"resume", [&] { return int(c.prompt_mode); }, 0},
        {"TRACE_MODE", [&] { return int(c.prompt_mode); }, 1},
        {"resume", [&] { return int(c.prompt_mode); }, 0},
        {"console", [&] { return int(c.prompt_mode); }, 1},
    };
    c.pxp_apb_polling_en = 1;
    c.arm_dcache_op_en = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(r.field(), r.value);
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(cmd("pdparse1m"), 1);
}

TEST_F(Cmd, PauseOutsideConsoleModeReturnsAtOnce)
{
    config[0].prompt_mode = 0;
    EXPECT_EQ(run("pause\ndv \"on\"\n"), 1);
    EXPECT_EQ(out, "on");
    EXPECT_EQ(config[0].file_hdl_log, nullptr);
}

int g_handler_calls = 0;
BOOL tap_err(int* tap_num)
{
    (void)tap_num;
    g_handler_calls++;
    return TRUE;
}

class RstProbe : public fake::ProbeTest {};

TEST_F(RstProbe, AnArmTapThatCannotBeAttachedGoesToTheHandler)
{
    config[0].cpu_type = 0xC09;
    config[0].is_mips = 0;
    config[0].arm_swd_en = 0;
    config[0].acc_tap_num = 1;
    zor_ep_parse_set_tap_err_handler(tap_err);
    g_handler_calls = 0;
    mem_stream s("rst_probe");
    char w[128];
    zor_ep_parse_get_str(s, w);
    EXPECT_EQ(zor_ep_parse_exec_cmd(w, s), 1);
    EXPECT_EQ(g_handler_calls, 1);
    // The JTAG reset, the probe reset, the clock and the TAP selection reached the probe.
    EXPECT_GT(probe.count(fake::Event::RegWr, 49), 0u);
    EXPECT_GT(probe.count(fake::Event::RegWr, 18), 0u);

    config[0].arm_swd_en = 1;  // a serial-wire port is not attached again
    g_handler_calls = 0;
    mem_stream s2("rst_probe");
    zor_ep_parse_get_str(s2, w);
    EXPECT_EQ(zor_ep_parse_exec_cmd(w, s2), 1);
    EXPECT_EQ(g_handler_calls, 0);
    zor_ep_parse_set_tap_err_handler(nullptr);
}

}  // namespace
