// The character-level readers and the value readers, over seekable in-memory streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using reader_fn = int (*)(FILE*, char*, size_t);

struct read_case {
    const char* input;
    const char* token;  // what the reader stores
    const char* rest;   // what is left in the stream for the next reader
};

// Runs `fn` over `input` with a buffer of exactly `size` characters (so that a sanitizer sees
// any write past it) and checks the token, the returned length and the stream left behind.
void check_reader(reader_fn fn, const char* name, const read_case& c, size_t size = 128)
{
    mem_stream s(c.input);
    std::vector<char> buf(size, '#');
    int n = fn(s, buf.data(), buf.size());
    ASSERT_GE(n, 0) << name << " on '" << c.input << "'";
    ASSERT_LT(static_cast<size_t>(n), size);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.token)
        << name << " on '" << c.input << "'";
    EXPECT_EQ(s.rest(), c.rest) << name << " on '" << c.input << "'";
}

}  // namespace

TEST(Readers, CommandWord)
{
    const read_case cases[] = {
        // comment line before the key; the blank after the key is consumed
        {"  // comment\n  PORT 55555", "PORT", "55555"},
        {"\n\nX\nY", "X", "\nY"},  // empty lines skipped; the line end stays for the caller
        {"/* block\n comment */KEY rest", "KEY", "rest"},
        {"\"a b\" x", "a b", " x"},    // quotes keep blanks
        {"\"a//b\" x", "a//b", " x"},  // comment marks are ordinary inside quotes
        {"a=b", "a", "=b"},            // '=' ends the token and is given back
        {"a,b", "a", "b"},
        {"a;b", "a", "b"},
        {"a\r\nb", "a", "\nb"},
        {"x/y z", "x/y", "z"},
        {"key//note\n", "key", ""},
        {",, ,word", "word", ""},
        {"", "", ""},
        {"  \n  ", "", ""},
    };
    for (const auto& c : cases) check_reader(zor_ep_rd_str, "rd_str", c);
}

TEST(Readers, ValueOnTheLine)
{
    const read_case cases[] = {
        {"\nX", "", "X"},  // an empty line gives 0 and its line end is consumed
        {"\r\nX", "", "\nX"},
        {"PORT\nX", "PORT", "X"},  // the line end after the token is consumed
        {"  55555 x", "55555", "x"},
        // a comment does not end the read: a value missing on the line comes from the next
        {"// note\n  VAL", "VAL", ""},
        {"/* c */ 7\n", "7", ""},
        {"\"C:\\dir name\\f\"\n", "C:\\dir name\\f", "\n"},
        {"0x80000000,1", "0x80000000", "1"},
        {"1.5e3(", "1.5e3", "("},
    };
    for (const auto& c : cases) check_reader(zor_ep_rd_str_2lineend, "rd_str_2lineend", c);
}

TEST(Readers, TokenCharacterClasses)
{
    // Token characters: letters, digits and + - _ \ / & $ # @ ! ~ % ^ : . ?
    for (char ch : std::string("+-_\\/&$#@!~%^:.?")) {
        std::string in = std::string("x") + ch + "y z";
        std::string tok = std::string("x") + ch + "y";
        read_case c{in.c_str(), tok.c_str(), "z"};
        check_reader(zor_ep_rd_str, "rd_str", c);
        check_reader(zor_ep_rd_str_2lineend, "rd_str_2lineend", c);
    }
    // Everything else ends the token and is given back (unless it is a separator).
    for (char ch : std::string("=<>(){}[]'`|")) {
        std::string in = std::string("x") + ch + "y";
        std::string rest = std::string(1, ch) + "y";
        read_case c{in.c_str(), "x", rest.c_str()};
        check_reader(zor_ep_rd_str, "rd_str", c);
    }
    // The script reader adds = < > and ends at a backslash, which it gives back.
    for (char ch : std::string("+-_=<>/&$#@!~%^:.?")) {
        std::string in = std::string("x") + ch + "y z";
        std::string tok = std::string("x") + ch + "y";
        read_case c{in.c_str(), tok.c_str(), "z"};
        check_reader(zor_ep_rd_str_no_backslash, "rd_str_no_backslash", c);
    }
}

TEST(Readers, ScriptToken)
{
    const read_case cases[] = {
        {"a<=b c", "a<=b", "c"},
        {"v=\"x y\"", "v=", "\"x y\""},  // a quote after '=' starts the next token
        {"\"x y\" z", "x y", " z"},
        {"a\\$$1", "a", "\\$$1"},       // the backslash is given back
        {"a)b", "a", "b"},              // other ending characters are consumed
        {"\"a/*b*/c\" d", "ac", " d"},  // comments start also inside quotes
        {"\nX", "", "X"},
    };
    for (const auto& c : cases) check_reader(zor_ep_rd_str_no_backslash, "rd_str_no_backslash", c);
}

TEST(Readers, FileNames)
{
    const read_case file_cases[] = {
        {"\"a b\"", "a", "b\""},      // a blank ends the value even inside quotes
        {"dir/file", "dirfile", ""},  // "/" is skipped
        {"  name.bin  x", "name.bin", " x"},
        {"\nabc", "", "abc"},
        {"a*b~c:d\r\n", "a*b~c:d", "\n"},
        {"\"quoted\"rest", "quoted", "rest"},
    };
    for (const auto& c : file_cases) check_reader(zor_ep_rd_str_file, "rd_str_file", c);

    const read_case all_cases[] = {
        {"scripts/run(1){2}.txt next", "scripts/run(1){2}.txt", " next"},
        {"  a.txt\n", "a.txt", "\n"},
        {"abc", "abc", "c"},  // at the end of the file one character is stepped back
        {"\"x y\"", "x", " y\""},
    };
    for (const auto& c : all_cases) check_reader(zor_ep_rd_all_str_file, "rd_all_str_file", c);
}

TEST(Readers, SymbolsDataLinesAndWords)
{
    const read_case symbols[] = {
        {"var_1 rest", "var_1", "rest"},
        {"var_1\nrest", "var_1", "rest"},
        {"var+1", "var", "+1"},
        {" x", "", " x"},
        {"abc", "abc", ""},
    };
    for (const auto& c : symbols) check_reader(zor_ep_rd_symbol, "rd_symbol", c);

    const read_case data[] = {
        {"de ad\tbe-ef", "deadbe", "-ef"},
        {"0123456789abcdefABCDEF", "0123456789abcdefABCDEF", ""},
        {"xyz", "", "xyz"},
    };
    for (const auto& c : data) check_reader(zor_ep_rd_data, "rd_data", c);

    const read_case lines[] = {
        {"line one\nline two", "line one", "line two"},
        {"last", "last", ""},
        {"\nnext", "", "next"},
    };
    for (const auto& c : lines) check_reader(zor_ep_get_one_line, "get_one_line", c);

    const read_case words[] = {
        {"   word next", "word", "next"},
        {"   \nX", "", "X"},
        {"w\nX", "w", "X"},
        {"end", "end", ""},
    };
    for (const auto& c : words) check_reader(zor_ep_get_optional_str, "get_optional_str", c);
}

TEST(Readers, NulTerminationWhereTheReaderWritesOne)
{
    for (reader_fn fn :
         {zor_ep_rd_str, zor_ep_rd_str_2lineend, zor_ep_rd_str_no_backslash, zor_ep_get_one_line}) {
        mem_stream s("abc def\n");
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        int n = fn(s, buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_EQ(std::strlen(buf), static_cast<size_t>(n));
    }
}

// The caller's buffer bounds every reader: a longer token or line is cut to the buffer and the
// rest of it skipped, so the next read starts after it.
TEST(Readers, LongTokensAreCutToTheBuffer)
{
    const std::string longword(200, 'A');
    struct {
        reader_fn fn;
        const char* name;
        std::string input;
        size_t size;
        std::string token;
        std::string rest;
    } const cases[] = {
        {zor_ep_rd_str, "rd_str", longword + " next", 128, std::string(127, 'A'), "next"},
        {zor_ep_rd_str, "rd_str", "ABCDEFGHIJKL next", 8, "ABCDEFG", "next"},
        {zor_ep_rd_str, "rd_str", "\"" + longword + "\" next", 128, std::string(127, 'A'), " next"},
        {zor_ep_rd_str_2lineend, "rd_str_2lineend", "ABCDEFGHIJKL next", 5, "ABCD", "next"},
        {zor_ep_rd_str_2lineend, "rd_str_2lineend", longword + "\nX", 300, std::string(127, 'A'),
         "X"},  // tokens stop at 127 whatever the buffer
        {zor_ep_rd_str_no_backslash, "rd_str_no_backslash", "a=bcdefgh z", 4, "a=b", "z"},
        {zor_ep_rd_str_file, "rd_str_file", "abcdefghij k", 6, "abcde", "k"},
        {zor_ep_rd_all_str_file, "rd_all_str_file", "a/b/c/d/e/f next", 4, "a/b", " next"},
        {zor_ep_rd_symbol, "rd_symbol", "abcdefgh rest", 3, "ab", "rest"},
        {zor_ep_rd_data, "rd_data", "0123456789-", 4, "012", "-"},
        {zor_ep_get_one_line, "get_one_line", "abcdefgh\nsecond\n", 5, "abcd", "second\n"},
        {zor_ep_get_one_line, "get_one_line", longword + longword + "\nX", 300,
         std::string(299, 'A'), "X"},
        {zor_ep_get_optional_str, "get_optional_str", " abcdefgh next", 3, "ab", "next"},
        {zor_ep_rd_str, "rd_str", "abc def", 1, "", "def"},
    };
    for (const auto& c : cases) {
        read_case rc{c.input.c_str(), c.token.c_str(), c.rest.c_str()};
        check_reader(c.fn, c.name, rc, c.size);
    }
}

TEST(Readers, SkipsAndPositioning)
{
    {
        mem_stream s("abc */rest");
        EXPECT_EQ(zor_ep_go_comment_end(s), 1);
        EXPECT_EQ(s.rest(), "rest");
    }
    {
        mem_stream s("a * b / c");
        EXPECT_EQ(zor_ep_go_comment_end(s), 1);  // no end mark: to the end of the file
        EXPECT_EQ(s.rest(), "");
    }
    {
        mem_stream s("abc\nX");
        EXPECT_TRUE(zor_ep_glb_go_line_end(s));
        EXPECT_EQ(s.rest(), "X");
        EXPECT_FALSE(zor_ep_glb_go_line_end(s));
    }
    {
        mem_stream s(" = , =5");
        EXPECT_TRUE(zor_ep_locate_to_expr(s));
        EXPECT_EQ(s.rest(), "5");
    }
    {
        mem_stream s("  \nX");
        EXPECT_FALSE(zor_ep_locate_to_expr(s));
        EXPECT_EQ(s.rest(), "X");
    }
    {
        mem_stream s(" ,\f5");
        EXPECT_FALSE(zor_ep_locate_to_expr(s));
        EXPECT_EQ(s.rest(), "5");
    }
}

TEST(Readers, OnlyBlanksToTheLineEnd)
{
    struct {
        const char* input;
        bool blank;
        const char* rest;
    } const cases[] = {
        {"MC  \nX", true, "\nX"},
        {"MC  WR\n", false, "WR\n"},
        {"MC", true, ""},
        {"MC \r\n", true, "\r\n"},
    };
    for (const auto& c : cases) {
        mem_stream s(c.input);
        char key[128];
        ASSERT_EQ(zor_ep_rd_str(s, key, sizeof key), 2);
        EXPECT_EQ(zor_ep_glb_blank2end(s) != 0, c.blank) << c.input;
        EXPECT_EQ(s.rest(), c.rest) << c.input;
    }
}

TEST(ValueReaders, YesSwitch)
{
    struct {
        const char* input;
        BOOL value;
    } const cases[] = {{"YES", 1},  {"yes\n", 1}, {"YeS // on", 1}, {"NO", 0},
                       {"YESS", 0}, {"\nYES", 0}, {"", 0},          {"\"YES\"", 1}};
    for (const auto& c : cases) {
        mem_stream s(c.input);
        EXPECT_EQ(zor_ep_get_conf(s), c.value) << c.input;
    }
}

TEST(ValueReaders, DecimalAndHexNumbers)
{
    struct {
        const char* input;
        int form;
        unsigned long long value;
    } const cases[] = {
        {"123", 0, 123},
        {"1a", 0, 20},  // a-f count 10-15 also in decimal
        {"0x1F", 1, 31},
        {"1F", 1, 31},
        {"ffffffffff", 1, 0xFFFFFFFFFFull},
        {"12", 2, 0},
        {"\n12", 0, 0},
        {"", 1, 0},
        {"80_00", 1, 0x8000},
        {"  0x80000000 // flash", 1, 0x80000000ull},
    };
    for (const auto& c : cases) {
        mem_stream s(c.input);
        EXPECT_EQ(zor_ep_get_conf_int(s, c.form), c.value) << c.input << " form " << c.form;
    }
    mem_stream s("0x10");
    EXPECT_EQ(zor_ep_get_conf_int(s, 1u), 16u);
}

TEST(ValueReaders, NumbersWithRadixPrefixes)
{
    struct {
        const char* input;
        unsigned int value;
        const char* rest;
    } const cases[] = {
        {"0x10", 16, ""},
        {"0n10", 10, ""},
        {"0o10", 8, ""},
        {"10", 10, ""},
        {"0X1f", 31, ""},
        {"0N99", 99, ""},
        {"0O777", 511, ""},
        {"port = 0x20 next", 32, "next"},  // everything before the first digit is skipped
        {"// 7 is not hidden\n 5", 7, "is not hidden\n 5"},  // comments are skipped blindly
        {"0", 0, ""},
        {"abc", 0, ""},                    // no digit at all
        {"0x123456789", 0x23456789u, ""},  // the 32-bit form wraps
        {"12k rest", 12, "k rest"},        // the rest of the token is left to read
        {"1a", 20, ""},                    // hex letters count in every base
        {"5\n6", 5, "6"},
    };
    for (const auto& c : cases) {
        mem_stream s(c.input);
        EXPECT_EQ(zor_ep_get_conf_auto_int(s), c.value) << c.input;
        EXPECT_EQ(s.rest(), c.rest) << c.input;
    }
    mem_stream wide("0x123456789abc");
    EXPECT_EQ(zor_ep_get_conf_auto_int(wide, 0), 0x123456789abcull);
}

TEST(ValueReaders, AddressRanges)
{
    struct {
        const char* input;
        BOOL ok;
        unsigned int start, end;
    } const cases[] = {
        {"80000000 80000010\n", 1, 0x80000000u, 0x80000010u},
        {"1000 L 20\n", 1, 0x1000u, 0x1020u},
        {"1000 len 0x20\n", 1, 0x1000u, 0x1020u},
        {"0x1000 0x2000", 1, 0x1000u, 0x2000u},
        {"1000\n2000", 0, 7u, 9u},  // nothing follows the start on its line: nothing stored
        {"\n", 0, 7u, 9u},
    };
    for (const auto& c : cases) {
        mem_stream s(c.input);
        unsigned int start = 7, end = 9;
        EXPECT_EQ(zor_ep_get_addr_range(s, &start, &end), c.ok) << c.input;
        EXPECT_EQ(start, c.start) << c.input;
        EXPECT_EQ(end, c.end) << c.input;
    }
}

TEST(ValueReaders, FileLengthRewinds)
{
    mem_stream s("0123456789");
    std::fseek(s, 4, SEEK_SET);
    EXPECT_EQ(zor_ep_glb_get_filelength(s), 10);
    EXPECT_EQ(std::ftell(s), 0);
    mem_stream empty("");
    EXPECT_EQ(zor_ep_glb_get_filelength(empty), 0);
}

// A configuration-like file read the way the configuration reader walks it: key, value, key...
TEST(Readers, KeyValueWalk)
{
    mem_stream s(
        "// slot 0\n"
        "port 55556   // GDB port\n"
        "BIG_ENDIAN // byte order\n"
        "   yes\n"
        "DMA_ENABLE\n"
        "FLASH_BASE 0xBFC00000\n"
        "/* multi\n line */ TCK_FREQUENCY 0n5\n"
        "FLASH_FILE_NAME \"img.bin\"\n");
    char key[128];
    ASSERT_EQ(zor_ep_rd_str(s, key, sizeof key), 4);
    EXPECT_STREQ(key, "port");
    EXPECT_EQ(zor_ep_get_conf_int(s, 0), 55556u);
    ASSERT_GT(zor_ep_rd_str(s, key, sizeof key), 0);
    EXPECT_STREQ(key, "BIG_ENDIAN");
    // A comment after the key hides nothing: the value missing on its line comes from the next.
    EXPECT_EQ(zor_ep_get_conf(s), 1);
    ASSERT_GT(zor_ep_rd_str(s, key, sizeof key), 0);
    EXPECT_STREQ(key, "DMA_ENABLE");
    // Without a comment the key's own line end stays for the value reader: no value.
    EXPECT_EQ(zor_ep_get_conf(s), 0);
    ASSERT_GT(zor_ep_rd_str(s, key, sizeof key), 0);
    EXPECT_STREQ(key, "FLASH_BASE");
    EXPECT_EQ(zor_ep_get_conf_int(s, 1), 0xBFC00000u);
    ASSERT_GT(zor_ep_rd_str(s, key, sizeof key), 0);
    EXPECT_STREQ(key, "TCK_FREQUENCY");
    EXPECT_EQ(zor_ep_get_conf_auto_int(s), 5u);
    ASSERT_GT(zor_ep_rd_str(s, key, sizeof key), 0);
    EXPECT_STREQ(key, "FLASH_FILE_NAME");
    char name[128];
    int n = zor_ep_rd_str_file(s, name, sizeof name);
    EXPECT_EQ(std::string(name, static_cast<size_t>(n)), "img.bin");
    EXPECT_EQ(zor_ep_rd_str(s, key, sizeof key), 0);
}
