// Script files: calls with parameters and references to the caller's, the frames of nested
// calls, names from the environment, "fr", labels and "goto", the forms of "if", and a script
// that meets a running core.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console_support.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_script.h"
#include "zor_ep_parse_util.h"

namespace {

using console_test::ConsoleTest;
namespace fs = console_test::fs;

void set_env(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

class Script : public ConsoleTest {};

TEST_F(Script, ParametersOfTheCallingLine)
{
    write("s.cmd", "dv \"n=%x 1=%x 2=%s\\n\" \\$$0 \\$$1 \\$$2\n");
    EXPECT_EQ(run("exec s.cmd 0x1f two\ndv \"after\\n\"\n"), 1);
    EXPECT_EQ(out, "n=00000002 1=0000001f 2=two\nafter\n");
    EXPECT_EQ(config[0].para_deep, 0);
    EXPECT_STREQ(config[0].exec_file_name, "s.cmd");
}

TEST_F(Script, ParameterNumbersInTheirRadixes)
{
    write("s.cmd", "dv \"%d %d %d %d %s\\n\" \\$$1 \\$$2 \\$$3 \\$$4 \\$$5\n");
    EXPECT_EQ(run("exec s.cmd 0x10 0n16 0o20 10 xyz\n"), 1);
    EXPECT_EQ(out, "16 16 16 16 xyz\n");
}

TEST_F(Script, AReferenceInAParameterNamesTheCallersParameter)
{
    // The caller has twelve parameters; the callee gets the twelfth with three letters after it,
    // the first, and the caller's count.
    write("inner.cmd", "dv \"%s %s %x\\n\" \\$$1 \\$$2 \\$$3\n");
    write("outer.cmd", "exec inner.cmd \\$$12abc x\\$$1 \\$$0tail\n");
    EXPECT_EQ(run("exec outer.cmd a b c d e f g h i j k twelve\n"), 1);
    EXPECT_EQ(out, "twelveabc xa 0000000c\n");
}

TEST_F(Script, NestedCallsKeepTheirOwnFrames)
{
    write("c.cmd", "dv \"c %s\\n\" \\$$1\n");
    write("b.cmd", "dv \"b %s\\n\" \\$$1\nexec c.cmd\nexec c.cmd sea\ndv \"b %s\\n\" \\$$1\n");
    write("a.cmd", "exec b.cmd \\$$1x\ndv \"a %s %x\\n\" \\$$1 \\$$0\n");
    EXPECT_EQ(run("exec a.cmd ay\n"), 1);
    // A call without parameters reaches the deepest frame there is: its caller's.
    EXPECT_EQ(out, "b ayx\nc ayx\nc sea\nb ayx\na ay 00000001\n");
    EXPECT_EQ(config[0].para_deep, 0);
}

TEST_F(Script, ACallerWithoutParametersSeesNoneOfItsCallees)
{
    write("b.cmd", "dv \"b %s\\n\" \\$$1\n");
    write("a.cmd", "exec b.cmd sea\ndv \"a %x\\n\" \\$$1\n");
    EXPECT_EQ(run("exec a.cmd\n"), 1);
    EXPECT_EQ(out, "b sea\n\nUndefined parameter!a 00000000\n");
}

TEST_F(Script, NamesFromTheEnvironment)
{
    write("env.cmd", "dv \"env\\n\"\n");
    set_env("ZOR_TEST_SCRIPT_DIR", ".");
    EXPECT_EQ(run("exec ${ZOR_TEST_SCRIPT_DIR}/env.cmd\n"), 1);
    EXPECT_EQ(out, "Current enviroment variable is: .env\n");

    struct row {
        const char* line;
        const char* message;
    } rows[] = {
        {"exec ${ZOR_TEST_UNSET_VAR}/env.cmd", "Current enviorment variable isn't set!!!\n"},
        {"exec ${ZOR_TEST_SCRIPT_DIR/env.cmd", "No } found , syntax error!\n"},
        {"exec ${}env.cmd", "exec found file name error!\n"},
        {"exec", "no operation required !\n"},
        {"exec missing.cmd", "Read script file failed !\n"},
    };
    set_env("ZOR_TEST_UNSET_VAR", nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 0);
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
        EXPECT_EQ(config[0].para_deep, 0);
    }

    // A value that would make the name longer than a name can be is refused, not cut.
    set_env("ZOR_TEST_SCRIPT_DIR", std::string(300, 'd').c_str());
    EXPECT_EQ(cmd("exec ${ZOR_TEST_SCRIPT_DIR}/env.cmd"), 0);
    EXPECT_NE(out.find("exec found file name error!\n"), std::string::npos) << out;
    set_env("ZOR_TEST_SCRIPT_DIR", nullptr);
}

TEST_F(Script, FrRunsAScriptWithItsFirstLinesParameters)
{
    // "fr c" finds "name.cmd" too; the script's first line adds parameters and runs.
    write("frs.cmd", "three four\ndv \"%x %s %s %s\\n\" \\$$0 \\$$1 \\$$2 \\$$3\n");
    EXPECT_EQ(run("fr c frs one\n"), 1);
    EXPECT_NE(out.find("00000003 one three four\n"), std::string::npos) << out;
    EXPECT_EQ(config[0].param, nullptr);  // every frame goes when it returns
    EXPECT_EQ(config[0].para_deep, 0);

    struct row {
        const char* line;
        BOOL result;
        const char* message;
    } rows[] = {
        {"fr c", 1, " parameters not enough !\n"},
        {"fr c nothing_here", 1, " Exec script file return failed!\n"},
        {"fr x", 1, "unrecognized symbol when try to parse file!\n"},
        {"fr", 0, ""},
        {"fr m", 0, "Read parameter error in command fr m !\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
}

TEST_F(Script, GotoJumpsToALabelOfItsOwnFile)
{
    write("g.cmd",
          "goto skip\ndv \"skipped\\n\"\n:skip\ndv \"after skip\\n\"\ngoto end\n"
          "dv \"skipped too\\n\"\nend: dv \"end\\n\"\n");
    EXPECT_EQ(run("exec g.cmd\n"), 1);
    EXPECT_EQ(out, "after skip\nend\n");

    // Another script that uses the same label name jumps within itself, and a caller does not
    // see a callee's labels.
    write("h.cmd", "goto skip\ndv \"h skipped\\n\"\n:skip\ndv \"h after\\n\"\n");
    EXPECT_EQ(run("exec g.cmd\nexec h.cmd\n"), 1);
    EXPECT_EQ(out, "after skip\nend\nh after\n");
    EXPECT_EQ(run("exec g.cmd\ngoto skip\n"), 0);
    EXPECT_EQ(out, "after skip\nend\nno label found for goto!\n");

    config[0].prompt_mes_show = 0;
    EXPECT_EQ(run("goto nowhere\n"), 0);
    EXPECT_EQ(out, "");
}

TEST_F(Script, IfForms)
{
    struct row {
        const char* script;
        BOOL result;
        const char* out;
    } rows[] = {
        {"if (1) dv \"a\"; dv \"b\"\n", 1, "ab"},
        {"if (0) dv \"a\"; dv \"b\"\n", 1, "b"},
        {"if (2 > 1) { dv \"x\"\ndv \"y\" }\ndv \"z\"\n", 1, "xyz"},
        {"if (2 < 1) { dv \"x\"\n{ dv \"y\" } }\ndv \"z\"\n", 1, "z"},
        {"if ((1 + 1) == 2) dv \"kept\"\ndv \"next\"\n", 1, "next"},  // no ";": rest dropped
        {"if (0) dv \"a\"\ndv \"b\"; dv \"c\"\n", 1, "c"},            // skipped up to the ";"
        {"if (0x80000000) dv \"a\";\ndv \"b\"\n", 0, "Syntax error in 'if ...'!\n"},
        {"if (0 - 1) dv \"a\";\n", 0, "Syntax error in 'if ...'!\n"},
        {"if (hello) dv \"a\";\n", 0, "Syntax error in 'if ...'!\n"},
        {"if 1 dv \"a\"\n", 0, "Syntax error in 'if ...'!\n"},
        {"if (1\n", 0, "Syntax error in 'if ...'!\n"},
        {"if (1)", 0, ""},
        {"if (0) dv \"a\"", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(run(r.script), r.result);
        EXPECT_EQ(out, r.out);
    }
}

TEST_F(Script, AConditionReadsVariablesAndLeavesNoFileBehind)
{
    zor_ep_perl_var* v = zor_ep_parse_var_get("n");
    v->data_type = 24;
    std::strcpy(v->var_value, "00000005");
    EXPECT_EQ(run("if ($n == 5) dv \"five\";\nif ($n & 2) dv \"two\";\n"), 1);
    EXPECT_EQ(out, "five");
    EXPECT_FALSE(fs::exists(dir / "zor_probe_parser_if.txt"));
}

TEST_F(Script, UnknownWordsGoOnAndAFailingCommandStopsTheScript)
{
    EXPECT_EQ(run("frob 1 2\ndv \"on\"\nquit\ndv \"never\"\n"), 0);
    EXPECT_EQ(out,
              "Error 3: unknown command : frob !\nError 3: unknown command : 1 !\n"
              "Error 3: unknown command : 2 !\non");
}

TEST_F(Script, AScriptMeetingARunningCoreOnTwoSlotsIsSuspended)
{
    config[0].ide_test_mode = 0;  // a core runs behind a probe
    config[0].debug_num = 2;
    config[0].run = 1;
    config[0].interactive = 0;
    write("s.cmd", "dv \"runs\"\nfrob\ndv \"later\"\n");
    EXPECT_EQ(cmd("exec s.cmd"), 1);
    EXPECT_EQ(out, "runs");  // "dv" runs while the core runs; the next word waits
    EXPECT_EQ(config[0].exec_unfinished, 1);
    EXPECT_EQ(config[0].exec_loc, 9u);  // just after "dv", before "frob"
}

}  // namespace
