// "dv": the directives against the C library's printf where they mean the same, the ones of its
// own (binary, 8- and 16-digit hex, wide registers), malformed directives, escapes, argument
// lists, and a format longer than the command keeps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_support.h"
#include "zor_ep_parse_dv.h"
#include "zor_ep_parse_util.h"

namespace {

using console_test::ConsoleTest;

class Dv : public ConsoleTest {
   protected:
    // Runs "dv" with the rest of its line `line`; the stream's rest is kept in `rest`.
    BOOL dv(const std::string& line)
    {
        mem_stream s(line);
        testing::internal::CaptureStdout();
        BOOL r = zor_ep_parse_dv_format(s);
        out = testing::internal::GetCapturedStdout();
        rest = s.rest();
        return r;
    }
    std::string rest;
};

std::string printf_of(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_of(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

TEST_F(Dv, StandardConversionsPrintAsPrintfDoes)
{
    struct row {
        const char* line;
        std::string expected;
    } rows[] = {
        {"\"%d\\n\" 0xFFFFFFFF", printf_of("%d\n", -1)},
        {"\"%d\" 7fffffff", printf_of("%d", 0x7FFFFFFF)},
        {"\"%u\" 0xFFFFFFFF", printf_of("%u", 0xFFFFFFFFu)},
        {"\"%o\" 8", printf_of("%o", 8u)},
        {"\"%x\" 0x1F", printf_of("%08x", 0x1Fu)},
        {"\"%X\" 0x1F", printf_of("%08X", 0x1Fu)},
        {"\"%X\" abcdef12", printf_of("%08X", 0xABCDEF12u)},
        {"\"%4x\" 0x1F", printf_of("%4x", 0x1Fu)},
        {"\"%08x\" 0x1F", printf_of("%08x", 0x1Fu)},
        {"\"%5d|%05d\" 0-3, 0-3", printf_of("%5d|%05d", -3, -3)},
        {"\"%3u|%03o\" 0n9 0n9", printf_of("%3u|%03o", 9u, 9u)},
        {"\"%1x\" 0x123", printf_of("%1x", 0x123u)},
        {"\"%ld %lu\" 0xFFFFFFFF 0xFFFFFFFF", printf_of("%llu %llu", 0xFFFFFFFFull, 0xFFFFFFFFull)},
        {"\"%lx %lo\" 0x1F 8", printf_of("%llx %llo", 0x1Full, 8ull)},
        {"\"a%%b\"", "a%b"},
        {"\"%d%%\" 0n50", printf_of("%d%%", 50)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(dv(r.line), 1);
        EXPECT_EQ(out, r.expected);
    }
}

TEST_F(Dv, DirectivesOfItsOwn)
{
    zor_ep_perl_var* t = zor_ep_parse_var_get("t");
    t->data_type = 39;
    std::strcpy(t->var_value, "abcd");
    t->data_len = 4;
    zor_ep_perl_var* w = zor_ep_parse_var_get("w");
    w->data_type = 28;
    std::strcpy(w->var_value, "123456789abcdef0");
    struct row {
        const char* line;
        const char* expected;
    } rows[] = {
        {"\"%b\" 5", "00000000000000000000000000000101"},
        {"\"%b\" 0x80000001", "10000000000000000000000000000001"},
        {"\"%x|%X\" $w $w", "123456789abcdef0|123456789ABCDEF0"},
        {"\"%s-%s\" $t word", "abcd-word"},
        {"\"%x\" $t", "64636261"},
        {"\"[%6s][%06s][%2s]\" $t $t $t", "[  abcd][  abcd][abcd]"},
        {"\"%s|\" 5", "|"},
        // malformed directives take no argument
        {"\"%12x %x\" 5", "dv format not support : too complex !x 00000005"},
        {"\"%5q%d\" 7", " format error in dv command!7"},
        {"\"%lq%d\" 7", "7"},
        {"\"%q%d\" 7", "7"},
        {"\"%5%%d\" 7", "%7"},
        {"\"%05%%d\" 7", "%7"},
        {"\"%05q%d\" 7", "7"},
        {"\"%0q%d\" 7", "q7"},
        {"\"end%\"", "end"},
        // escapes
        {"\"\\t\\'\\\\\\a\\b\\f\\r\\v\"", "\t'\\\a\b\f\r\v"},
        {"\"a\\qb\"", "a\\b"},
        {"\"a\\\"b", "a\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(dv(r.line), 1);
        EXPECT_EQ(out, r.expected);
    }
}

TEST_F(Dv, ArgumentLists)
{
    struct row {
        const char* line;
        const char* expected;
        const char* rest;
    } rows[] = {
        {"\"%d %d\" 1, 2", "1 2", ""},
        {"\"%d %d\" 1 2", "1 2", ""},
        {"\"%d %d\" 1 + 1 , 2 * 2", "2 4", ""},
        {"\"%d %d\" 1\n2 3", "1 0", "2 3"},  // the list stops at the line end
        {"\"%d %d\"\n5", "0 0", "\n5"},      // no argument on the line
        {"\"%d\" 1 } next", "1", " next"},   // nor past a closing brace
        {"\"%d\" 1; next", "1", " next"},
        {"\"%d %s|\" 7", "7 |", ""},       // directives without an argument: 0, empty
        {"\"%%d\" 4 next", "%d", "next"},  // "%%d" counts one argument
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(dv(r.line), 1);
        EXPECT_EQ(out, r.expected);
        EXPECT_EQ(rest, r.rest);
    }
}

TEST_F(Dv, MissingClosingQuote)
{
    for (const char* line : {"\"abc\n\"", "abc", "\"%d 5", ""}) {
        SCOPED_TRACE(line);
        config[0].prompt_mes_show = 1;
        EXPECT_EQ(dv(line), 0);
        EXPECT_EQ(out, "dv syntax error ! no end of sentence found !\n");
        config[0].prompt_mes_show = 0;
        EXPECT_EQ(dv(line), 0);
        EXPECT_EQ(out, "");
    }
}

TEST_F(Dv, AnEleventhTextArgumentIsNotKept)
{
    std::string line = "\"";
    for (int i = 0; i < 11; i++) line += "%s.";
    line += "\"";
    for (int i = 0; i < 11; i++) line += " w" + std::to_string(i);
    EXPECT_EQ(dv(line), 1);
    EXPECT_EQ(out, "string buffer overflow !\nw0.w1.w2.w3.w4.w5.w6.w7.w8.w9..");
}

TEST_F(Dv, AFormatBeyondWhatTheCommandKeepsIsCut)
{
    const std::string long_text(3000, 'a');
    EXPECT_EQ(dv("\"" + long_text + "%d\" 5 next"), 1);
    EXPECT_EQ(out, std::string(1023, 'a'));
    EXPECT_EQ(rest, " 5 next");  // the cut directive reads no argument
}

TEST_F(Dv, OutputAlsoGoesToTheSlotsLog)
{
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    config[0].log_file_hdl = log;
    config[0].wr_dbg2file = 1;
    EXPECT_EQ(dv("\"v=%x\\n\" 0x2A"), 1);
    config[0].wr_dbg2file = 0;
    config[0].log_file_hdl = nullptr;
    EXPECT_EQ(out, "v=0000002a\n");
    EXPECT_EQ(stream_text(log), "v=0000002a\n");
    std::fclose(log);
}

}  // namespace
