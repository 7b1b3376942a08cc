// The trace sink: the formatting of every conversion the stack uses, the argument handles and
// the type word of each line.

#include <string>

#include "bt_trace.h"
#include "soc_test.h"

using namespace soctest;

namespace {

class Trace : public SocTest {};

struct FormatCase {
    const char* format;
    std::vector<uintptr_t> args;
    std::string expected;
};

std::string format_one(const FormatCase& c)
{
    trace_sim_clear();
    switch (c.args.size()) {
        case 0:
            trace_log_buffer(0, c.format, 0);
            break;
        case 1:
            trace_log_buffer(0, c.format, 1, c.args[0]);
            break;
        case 2:
            trace_log_buffer(0, c.format, 2, c.args[0], c.args[1]);
            break;
        default:
            trace_log_buffer(0, c.format, 3, c.args[0], c.args[1], c.args[2]);
            break;
    }
    return trace_sim_text(0);
}

uintptr_t w(int64_t v)
{
    return static_cast<uintptr_t>(v);
}

TEST_F(Trace, Conversions)
{
    const FormatCase cases[] = {
        {"plain text", {}, "plain text"},
        {"%u", {w(4000000000u)}, "4000000000"},
        {"%d", {w(-3)}, "-3"},
        {"%i", {w(uint16_t(0xFFFF))}, "65535"},  // a u16 widened stays positive
        {"%x", {w(0x2A)}, "2a"},
        {"%X", {w(0xBEEF)}, "BEEF"},
        {"0x%04x", {w(0x2A)}, "0x002a"},
        {"0x%08x", {w(0x1234)}, "0x00001234"},
        {"%#x", {w(255)}, "0xff"},
        {"0x%01x", {w(3)}, "0x3"},
        {"%5d|", {w(-42)}, "  -42|"},
        {"%05d|", {w(-42)}, "-0042|"},
        {"%-4u|", {w(7)}, "7   |"},
        {"%c%c", {w('o'), w('k')}, "ok"},
        {"100%%", {}, "100%"},
        {"%s<%u>", {reinterpret_cast<uintptr_t>("file.c"), w(25)}, "file.c<25>"},
        {"%s", {0}, "(null)"},
        {"%lu %hu %zu", {w(1), w(2), w(3)}, "1 2 3"},
        {"%u and %u", {w(1)}, "1 and <?>"},  // fewer arguments than conversions
    };
    for (const auto& c : cases) EXPECT_EQ(format_one(c), c.expected) << c.format;
}

TEST_F(Trace, HandlesForStringsAddressesAndBytes)
{
    const uint8_t bd[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const uint8_t bytes[5] = {0x00, 0x01, 0xAB, 0xFE, 0xFF};
    BT_TRACE(TRACE_MODULE_GAP, TRACE_LEVEL_INFO, "!**bd %s, name %s, data %b, none %b",
             trace_bdaddr(bd), trace_string("dev"), trace_binary(5, bytes), trace_binary(0, bytes));
    EXPECT_EQ(trace_sim_text(0),
              std::string("!**bd 66:55:44:33:22:11, name dev, data 0001abfeff, none "));
    EXPECT_EQ(trace_sim_type(0), 0x3F103502u);
}

// A program that looks for one message keeps only the traces whose format begins so; the
// others are not kept (their strings and data are read all the same).
TEST_F(Trace, KeepOnlyKeepsTheTracesWhoseFormatBeginsSo)
{
    struct KeepAll {
        ~KeepAll() { trace_sim_keep_only(nullptr); }
    } keep_all;
    const uint8_t bytes[3] = {1, 2, 3};
    trace_sim_keep_only("!!!wanted");
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_ERROR, "other %u, %b, %s, %%", 1, trace_binary(3, bytes),
             trace_string("x"));
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_ERROR, "!!!wanted: %u", 7);
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_ERROR, "!!!wante");  // not the whole start
    ASSERT_EQ(trace_sim_count(), 1u);
    EXPECT_EQ(trace_sim_text(0), std::string("!!!wanted: 7"));
    trace_sim_keep_only(nullptr);
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_ERROR, "other %u", 2);
    ASSERT_EQ(trace_sim_count(), 2u);
    EXPECT_EQ(trace_sim_text(1), std::string("other 2"));
}

TEST_F(Trace, PointersPrintLikePrintf)
{
    int x;
    BT_TRACE(TRACE_MODULE_RUNTIME, TRACE_LEVEL_TRACE, "at %p, none %p", &x, nullptr);
    EXPECT_EQ(trace_sim_text(0), "at " + ptr(&x) + ", none " + ptr(nullptr));
    EXPECT_EQ(trace_sim_type(0), 0x3F103603u);
}

TEST_F(Trace, MacroCountsFromNoneToTenArguments)
{
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_ERROR, "!!!none");
    BT_TRACE(TRACE_MODULE_HCI, TRACE_LEVEL_WARN, "!!*%u %u %u %u %u %u %u %u %u %u", 1, 2, 3, 4, 5,
             6, 7, 8, 9, 10);
    ASSERT_EQ(trace_sim_count(), 2u);
    EXPECT_EQ(trace_sim_text(0), std::string("!!!none"));
    EXPECT_EQ(trace_sim_type(0), 0x3F103C00u);
    EXPECT_EQ(trace_sim_text(1), std::string("!!*1 2 3 4 5 6 7 8 9 10"));
    EXPECT_EQ(trace_sim_type(1), 0x3F103C01u);
}

TEST_F(Trace, EarlierTextsStayValidWhileLinesAreAdded)
{
    BT_TRACE(TRACE_MODULE_SM, TRACE_LEVEL_TRACE, "first");
    const char* first = trace_sim_text(0);
    for (int i = 0; i < 1000; ++i) BT_TRACE(TRACE_MODULE_SM, TRACE_LEVEL_TRACE, "line %d", i);
    EXPECT_STREQ(first, "first");
    EXPECT_TRUE(has_trace("line 999"));
    EXPECT_EQ(trace_sim_text(1001), nullptr);
    trace_sim_clear();
    EXPECT_EQ(trace_sim_count(), 0u);
}

}  // namespace
