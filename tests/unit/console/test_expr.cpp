// The expression evaluator and the command-word reader: numbers in their radixes, operator
// priorities and signs, 32-bit wrap-around, the signed operators and their one overflow,
// syntax errors, where one argument ends and where the stream is left, variables, script
// parameters and target-memory operands.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_parse_expr.h"
#include "zor_ep_parse_util.h"

namespace {

using console_test::ConsoleTest;

struct result {
    unsigned int value;
    int type;
    std::string text;  // prt_str or pstr, by type
    std::string rest;  // what the stream holds after the expression
    std::string out;   // what the evaluator printed
};

result eval(const std::string& text, int get_type = 0)
{
    mem_stream s(text);
    result r{};
    char prt[129] = {};
    char pstr[129] = {};
    testing::internal::CaptureStdout();
    r.value = zor_ep_parse_expr_postfix(s, &r.type, prt, get_type, TRUE, pstr);
    r.out = testing::internal::GetCapturedStdout();
    r.text = r.type == ZOR_EP_NODE_STRING ? pstr : prt;
    r.rest = s.rest();
    return r;
}

class Expr : public ConsoleTest {};

TEST_F(Expr, ValuesOfNumbersAndOperators)
{
    struct row {
        const char* text;
        unsigned int value;
    } rows[] = {
        // numbers: plain digits are hexadecimal; "0b" is no prefix
        {"10", 0x10},
        {"0n10", 10},
        {"0N10", 10},
        {"0o17", 15},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0b101", 0xB101},
        {"FFFFFFFF + 1", 0},
        {"123456789", 0x23456789},  // wraps at 32 bits
        {"0n4294967297", 1},
        // priorities, left to right within one
        {"1 + 2 * 3", 7},
        {"2 * 3 % 4", 6},
        {"7 % 4 * 2", 6},
        {"1 | 2 == 3", 1},
        {"8 - 2 - 1", 5},
        {"16 / 4 / 2", 2},
        {"1 + 2 << 1", 6},
        {"1 << 2 + 1", 8},
        {"6 & 3 ^ 1", 2},  // "^" binds tighter than "&"
        {"3 == 3 && 2 < 1", 0},
        {"0 || 4 > 3", 1},
        {"(1 + 2) * 3", 9},
        {"((2))", 2},
        // signs
        {"5 * -3", 0xFFFFFFF1},
        {"-1", 0xFFFFFFFF},
        {"1 - -1", 2},
        {"+5", 5},
        {"- -2", 2},
        {"(-1)", 0xFFFFFFFF},
        // prefix operators at the start and inside leading parentheses
        {"!0", 1},
        {"!5", 0},
        {"~0", 0xFFFFFFFF},
        {"(~0)", 0xFFFFFFFF},
        {"!(1)", 0},
        {"~1 + 1", 0xFFFFFFFF},
        // shifts (the counts are numbers like any other: plain digits are hexadecimal)
        {"1 << 0n31", 0x80000000},
        {"1 << 0n32", 0},
        {"1 << 20", 0},  // 0x20
        {"1 << 0n63", 0},
        {"1 << 0n64", 1},
        {"1 << 0n65", 2},
        {"0x80000000 >> 0n31", 1},
        {"0x80000000 >> 0n32", 0x80000000},
        {"0x80000000 >> 0n33", 0x40000000},
        {"FFFFFFFF >> 4", 0x0FFFFFFF},
        // comparisons are signed
        {"0xFFFFFFFF > 0", 0},
        {"0xFFFFFFFF < 0", 1},
        {"0x7FFFFFFF >= 0x80000000", 1},
        {"0x80000000 <= 0x7FFFFFFF", 1},
        {"5 != 5", 0},
        {"5 == 5", 1},
        // signed division and remainder, truncated toward zero
        {"(0 - 7) / 2", 0xFFFFFFFD},
        {"(0 - 7) % 2", 0xFFFFFFFF},
        {"7 % (0 - 2)", 1},
        {"0 - 7 / 2", 0xFFFFFFFD},
        // the one overflow of a signed division has a value and does not trap
        {"0x80000000 / 0xFFFFFFFF", 0x80000000},
        {"0x80000000 % 0xFFFFFFFF", 0},
        // logic
        {"2 && 3", 1},
        {"0 && 3", 0},
        {"0 || 0", 0},
        {"5 ^ 3", 6},
        // "=" is no operator; comments end the expression
        {"= 5", 5},
        {"1 + 2 // three", 3},
        {"4 /* four */ 5", 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        result e = eval(r.text);
        EXPECT_EQ(e.value, r.value);
        EXPECT_EQ(e.out, "");
    }
}

TEST_F(Expr, ErrorsPrintTheirMessage)
{
    struct row {
        const char* text;
        unsigned int value;
        const char* message;
    } rows[] = {
        {"7 / 0", 0, "divde by 0 ,error!\n"},
        {"7 % 0", 0, "divde by 0 ,error!\n"},
        {"1 + !0", 0, "syntax error : missing operand!\n"},
        {"1 * * 2", 0, "syntax error : missing operand!\n"},
        {"1 + 2 +", 0, "syntax error : missing operand!\n"},
        {"1 +", 0, "syntax error : missing operand !\n"},
        {"* 2", 0, "syntax error : missing operand !\n"},
        {"1 2", 0, "syntax error : missing operand!\n"},
        {"1 + 2)", 0, "syntax error : no matched '(' found for ')' !\n"},
        {"(1 + 2", 3, "syntax error : no matched ')' for '(' !\n"},
        {"1 + /* two */ 2", 0, "syntax error : missing operand !\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        result e = eval(r.text);
        EXPECT_EQ(e.value, r.value);
        EXPECT_EQ(e.out, r.message);
    }
}

TEST_F(Expr, TypesOfTheResult)
{
    struct row {
        const char* text;
        int type;
    } rows[] = {
        {"10", ZOR_EP_NODE_NUM},     {"abc", ZOR_EP_NODE_NUM},   {"0x10", ZOR_EP_NODE_HEX},
        {"0n10", ZOR_EP_NODE_HEX},   {"1 + 1", ZOR_EP_NODE_HEX}, {"-1", ZOR_EP_NODE_HEX},
        {"hello", ZOR_EP_NODE_TEXT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(eval(r.text).type, r.type);
    }
    result t = eval("hello");
    EXPECT_EQ(t.value, 0xFFFFFFFFu);
    EXPECT_EQ(t.text, "hello");
}

// One argument (get_type 1) ends before an operand that follows an operand; the stream is left
// just after what it used. Every expression ends at its line's end.
TEST_F(Expr, WhereAnArgumentEnds)
{
    struct row {
        const char* text;
        int get_type;
        unsigned int value;
        const char* rest;
    } rows[] = {
        {"0x100 4", 1, 0x100, "4"},
        {"0x100+4 8", 1, 0x104, "8"},
        {"0x100 + 4 8", 1, 0x104, "8"},
        {"1 - 1 5", 1, 0, "5"},
        {"(1) 2", 1, 1, " 2"},
        {"1,2", 1, 1, "2"},
        {"1 , 2", 1, 1, " 2"},
        {"1;dv", 1, 1, "dv"},
        {"1}", 1, 1, ""},
        {"5 ~1", 1, 5, "~1"},
        {"1\n2", 1, 1, "2"},
        {"1 +\n2", 1, 0, "2"},
        {"1 + 2\nnext", 0, 3, "next"},
        {"3\r\nnext", 1, 3, "\nnext"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        result e = eval(r.text, r.get_type);
        EXPECT_EQ(e.value, r.value);
        EXPECT_EQ(e.rest, r.rest);
    }
}

TEST_F(Expr, NothingIsReadPastTheLineEndThatTheReaderBeforeMet)
{
    mem_stream s("5\n6\n");
    int type = 0;
    char prt[129], pstr[129];
    EXPECT_EQ(zor_ep_parse_expr_postfix(s, &type, prt, 1, TRUE, pstr), 5u);
    EXPECT_EQ(zor_ep_parse_expr_postfix(s, &type, prt, 1, TRUE, pstr), 0u);  // the line ended
    EXPECT_EQ(s.rest(), "6\n");
}

TEST_F(Expr, TokenizerJoinsAndSplitsCharacters)
{
    struct row {
        const char* text;
        const char* first;  // the first node's text
        int type;
    } rows[] = {
        {"<=3", "<=", ZOR_EP_NODE_LE},
        {">=3", ">=", ZOR_EP_NODE_GE},
        {"!=3", "!=", ZOR_EP_NODE_NE},
        {"==3", "==", ZOR_EP_NODE_EQ},
        {"<<3", "<<", ZOR_EP_NODE_SHL},
        {">>3", ">>", ZOR_EP_NODE_SHR},
        {"&&3", "&&", ZOR_EP_NODE_LAND},
        {"||3", "||", ZOR_EP_NODE_LOR},
        {"!(", "!", ZOR_EP_NODE_NOT},
        {"~5", "~", ZOR_EP_NODE_INV},
        {"-5", "-", ZOR_EP_NODE_SUB},
        {"12+", "12", ZOR_EP_NODE_NUM},
        {"0x1f)", "0x1f", ZOR_EP_NODE_HEX},
        {"ab<", "ab", ZOR_EP_NODE_NUM},
        {"word rest", "word", ZOR_EP_NODE_TEXT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        mem_stream s(r.text);
        zor_ep_perl_var* n = zor_ep_parse_expr_readnod(s, TRUE);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n->var_name, r.first);
        EXPECT_EQ(n->data_type, r.type);
        std::free(n);
    }
    for (const char* end : {";", ",", "}", "\n", "\r", ""}) {
        mem_stream s(end);
        EXPECT_EQ(zor_ep_parse_expr_readnod(s, TRUE), nullptr) << end;
    }
}

TEST_F(Expr, NodeTypesAndPriorities)
{
    struct row {
        const char* text;
        int type;
        int priority;
    } rows[] = {
        {"*", 5, 6},     {"/", 6, 6},    {"^", 7, 6},   {"+", 8, 5},   {"-", 9, 5},
        {"<<", 10, 4},   {">>", 11, 4},  {"&", 12, 3},  {"|", 13, 3},  {"==", 14, 2},
        {"!=", 15, 2},   {">", 16, 2},   {"<", 17, 2},  {">=", 18, 2}, {"<=", 19, 2},
        {"&&", 20, 1},   {"||", 21, 1},  {"(", 33, 9},  {")", 34, 9},  {"!", 35, 8},
        {"%", 36, 7},    {"~", 37, 8},   {"=", 40, 0},  {"1f", 22, 0}, {"0x1g", 0, 0},
        {"0n19", 22, 0}, {"0o7", 22, 0}, {"xyz", 0, 0}, {"", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(zor_ep_parser_expr_nodetype(r.text), r.type);
        EXPECT_EQ(zor_ep_parse_expr_priority(r.type), r.priority);
    }
}

void add_var(const char* name, int type, const char* text, unsigned long long value = 0)
{
    zor_ep_perl_var* v = zor_ep_parse_var_get(name);
    v->data_type = type;
    zor_ep_parse_set_text(v->var_value, text);
    v->data_len = static_cast<int>(std::strlen(text));
    v->value = value;
}

TEST_F(Expr, VariablesByKind)
{
    add_var("n", 24, "00000010");
    add_var("size", 2, "0000012c", 0x12C);
    add_var("s", 39, "abcd");
    add_var("w", 28, "123456789abcdef0");
    add_var("f", 2, "name.bin", 0x5CF1000000000001ull);
    struct row {
        const char* text;
        unsigned int value;
        int type;
        const char* str;
        const char* out;
    } rows[] = {
        {"$n", 0x10, ZOR_EP_NODE_NUM, "", ""},
        {"$n + 1", 0x11, ZOR_EP_NODE_HEX, "", ""},
        {"@$n", 0x10, ZOR_EP_NODE_NUM, "", ""},
        {"$size", 0x12C, ZOR_EP_NODE_NUM, "", ""},
        {"$s", 0xFFFFFFFF, ZOR_EP_NODE_STRING, "abcd", ""},
        {"$s + 0", 0x64636261, ZOR_EP_NODE_HEX, "", ""},
        {"$w", 0xFFFFFFFF, ZOR_EP_NODE_WIDE, "123456789abcdef0", ""},
        {"$f", 0xFFFFFFFF, ZOR_EP_NODE_TEXT, "name.bin", ""},
        {"$nope", 0, ZOR_EP_NODE_HEX, "", "There is undefined symbol : nope !\n"},
        {"1 + $nope", 0, ZOR_EP_NODE_HEX, "",
         "There is undefined symbol : nope !\n"
         "syntax error : missing operand !\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        result e = eval(r.text);
        EXPECT_EQ(e.value, r.value);
        EXPECT_EQ(e.type, r.type);
        EXPECT_EQ(e.text, r.str);
        EXPECT_EQ(e.out, r.out);
    }
}

TEST_F(Expr, ScriptParametersOfTheRunningScript)
{
    // The parameters of a script at depth 1: "7", "0n20", "hello".
    config[0].para_deep = 1;
    zor_ep_perl_link_create(&config[0].param);
    for (const char* p : {"7", "0n20", "hello"}) {
        zor_ep_perl_var* n = zor_ep_perl_link_malloc();
        std::strcpy(n->var_name, p);
        ASSERT_TRUE(zor_ep_perl_para_link_add(&config[0].param, n, 1));
    }
    struct row {
        const char* text;
        unsigned int value;
        const char* out;
    } rows[] = {
        {"\\$$1", 7, ""},
        {"\\$$2", 20, ""},
        {"\\$$1 + \\$$2", 27, ""},
        {"\\$$0", 3, ""},
        {"\\$$4", 0, "\nUndefined parameter!"},
        {"\\$$", 0, "\nUndefined parameter!"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        result e = eval(r.text);
        EXPECT_EQ(e.value, r.value);
        EXPECT_EQ(e.out, r.out);
    }
    result t = eval("\\$$3");
    EXPECT_EQ(t.type, ZOR_EP_NODE_TEXT);
    EXPECT_EQ(t.text, "hello");
}

// Target memory behind the MIPS back-end: words by address, big-endian.
std::map<unsigned int, unsigned int> g_words;
std::vector<std::string> g_reads;

BOOL fake_m(gdb_cmd* req)
{
    g_reads.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    const unsigned int addr =
        static_cast<unsigned int>(std::stoul(g_reads.back().substr(1, 8), nullptr, 16));
    std::snprintf(req->send_buf, 16, "%08x", g_words[addr]);
    req->send_len = 8;
    return TRUE;
}

TEST_F(Expr, TargetWordsAsOperands)
{
    zor_ep_backend_ops ops = zor_ep_backend_empty;
    ops.m = fake_m;
    zor_test::scoped_backend mips(ZOR_EP_FAMILY_MIPS, &ops);
    config[0].is_mips = 1;
    config[0].ejtag_endian = 1;
    g_words = {{0x1000, 0x11223344}, {0x2000, 0xCAFEF00D}, {0x1004, 0x55}};
    add_var("p", 24, "00002000");
    struct row {
        const char* text;
        unsigned int value;
        const char* read;
        const char* out;
    } rows[] = {
        {"@(0x1000)", 0x11223344, "m00001000,4", ""},
        {"@(0x1000 + 4)", 0x11223344, "m00001000,4", ""},  // only the first operand counts
        {"@(1004) + 1", 0x56, "m00001004,4", ""},
        {"@1000", 0x11223344, "m00001000,4", ""},
        {"@@$p", 0xCAFEF00D, "m00002000,4", ""},
        {"@@$p & 0xFFFF", 0xF00D, "m00002000,4", ""},
        {"@@p", 0, "", "Syntax error!\n"},
        {"@@$q", 0, "", "There is undefined symbol : q !\n"},
        {"@()", 0, "", "Too complicated expression for ZOR Probe to parse!\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        g_reads.clear();
        result e = eval(r.text);
        EXPECT_EQ(e.value, r.value);
        if (r.read[0] != '\0') {
            ASSERT_EQ(g_reads.size(), 1u);
            EXPECT_EQ(g_reads[0], r.read);
        } else {
            EXPECT_TRUE(g_reads.empty());
        }
        EXPECT_EQ(e.out.find(r.out), 0u) << e.out;
    }
}

TEST_F(Expr, CommandWordReader)
{
    mem_stream s("  md 80000000 // note\n\"two words\" /* x */ last");
    char w[128];
    EXPECT_EQ(zor_ep_parse_get_str(s, w), 2);
    EXPECT_STREQ(w, "md");
    EXPECT_EQ(zor_ep_parse_get_str(s, w), 8);
    EXPECT_EQ(zor_ep_parse_get_str(s, w), 9);
    EXPECT_STREQ(w, "two words");
    EXPECT_EQ(zor_ep_parse_get_str(s, w), 4);
    EXPECT_STREQ(w, "last");
    EXPECT_EQ(zor_ep_parse_get_str(s, w), 0);
    EXPECT_STREQ(w, "");
    EXPECT_EQ(zor_ep_parse_get_str(nullptr, w), -1);
}

}  // namespace
