// Hex text, register and byte conversions, bit fields and small text searches.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "zor_ep_global.h"

TEST(Conversions, HexDigitsBothWays)
{
    struct {
        int ch;
        int value;
    } const cases[] = {{'0', 0},    {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10},
                       {'F', 15},   {'g', 255}, {'G', 255}, {' ', 255}, {'x', 255},
                       {'\0', 255}, {'/', 255}, {':', 255}, {'@', 255}, {'`', 255}};
    for (const auto& c : cases) EXPECT_EQ(zor_ep_from_hex(c.ch), c.value) << "char " << c.ch;
    // Bytes from 0x80 up, as unsigned values and as signed chars, also those whose low seven
    // bits are a digit.
    for (int ch : {0xB0, 0xE1, 0xC6, -0x50, -0x1F, -1})
        EXPECT_EQ(zor_ep_from_hex(ch), ZOR_EP_NOT_HEX) << "byte " << ch;
    int digits_seen = 0;
    for (int ch = -128; ch < 256; ch++) {
        const int v = zor_ep_from_hex(ch);
        EXPECT_TRUE(v < 16 || v == ZOR_EP_NOT_HEX) << ch;
        EXPECT_EQ(zor_ep_is_hex(ch), v < 16) << ch;
        if (v < 16) digits_seen++;
    }
    EXPECT_EQ(digits_seen, 22);
    const std::string digits = "0123456789abcdef";
    for (int v = 0; v < 16; v++) EXPECT_EQ(zor_ep_to_hex(v), digits[static_cast<size_t>(v)]);
}

TEST(Conversions, RegisterTextBothByteOrders)
{
    struct {
        unsigned int value;
        const char* msb_first;
        const char* lsb_first;
    } const cases[] = {
        {0x1A2B3C4Du, "1a2b3c4d", "4d3c2b1a"}, {0x00000000u, "00000000", "00000000"},
        {0xFFFFFFFFu, "ffffffff", "ffffffff"}, {0x00000001u, "00000001", "01000000"},
        {0x80000000u, "80000000", "00000080"},
    };
    for (const auto& c : cases) {
        char buf[10] = "XXXXXXXXX";
        zor_ep_reg2buf(c.value, buf);
        EXPECT_EQ(std::string(buf, 8), c.msb_first);
        EXPECT_EQ(buf[8], 'X') << "reg2buf writes exactly eight characters";
        zor_ep_reg2buf_lit(c.value, buf);
        EXPECT_EQ(std::string(buf, 8), c.lsb_first);
        EXPECT_EQ(buf[8], 'X');
    }
}

TEST(Conversions, BytesToTextAndWords)
{
    const unsigned char bytes[4] = {0x12, 0x34, 0xAB, 0xCD};
    char out[9] = "XXXXXXXX";
    zor_ep_char2ascii(bytes, out, 1);
    EXPECT_EQ(std::string(out, 8), "1234abcd");
    zor_ep_char2ascii(bytes, out, 0);
    EXPECT_EQ(std::string(out, 8), "cdab3412");
    EXPECT_EQ(zor_ep_glb_char2uint(bytes), 0xCDAB3412u);
    EXPECT_EQ(zor_ep_glb_char2uint_zebu(bytes), 0xCDAB3412u);
    EXPECT_EQ(zor_ep_big2little(0x11223344u), 0x44332211u);
    EXPECT_EQ(zor_ep_big2little(zor_ep_big2little(0xDEADBEEFu)), 0xDEADBEEFu);
    EXPECT_EQ(zor_ep_big2little_dword(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(Conversions, TextToRegisterIsLeftAligned)
{
    struct {
        const char* text;
        unsigned int value;
    } const cases[] = {
        {"ff ", 0xFF000000u},
        {"1a2b3c4d", 0x1A2B3C4Du},
        {"12 34", 0x12000000u},
        {"", 0u},
        {"zz", 0u},
        {"123456789", 0x12345678u},
        {"ABCDEF01", 0xABCDEF01u},
        {"0000000f", 0x0000000Fu},
        {"1", 0x10000000u},
    };
    for (const auto& c : cases) EXPECT_EQ(zor_ep_buf2reg(c.text), c.value) << c.text;
}

TEST(Conversions, RadixConversionAndHexText)
{
    struct {
        const char* text;
        int type;
        int value;
    } const cases[] = {
        {"10", 27, 10},    {"10", 24, 16},  {"10", 25, 8},        {"10", 26, 2},
        {"1a", 27, 20},    {"ff", 99, 255}, {"12z9", 24, 0x12},   {"777", 25, 511},
        {"10000", 26, 16}, {"", 24, 0},     {"ffffffff", 24, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor_ep_glb_conv2dec(c.text, c.type), c.value) << c.text << " type " << c.type;

    struct {
        unsigned int value;
        const char* text;
    } const texts[] = {{0, "0"}, {0xABCu, "abc"}, {0xFFFFFFFFu, "ffffffff"}, {0x10u, "10"}};
    for (const auto& t : texts) {
        char buf[16];
        std::memset(buf, 'X', sizeof buf);
        zor_ep_glb_conv2str(t.value, buf, 27);
        EXPECT_STREQ(buf, t.text);
    }
}

TEST(Conversions, BoundedStringToInt)
{
    struct {
        const char* text;
        int form;
        int length;
        unsigned int value;
    } const cases[] = {
        {"1234", 0, 2, 12},   {"ff", 1, 2, 255}, {"1a", 0, 2, 20},
        {"12", 2, 2, 0},      {"12", 0, 0, 0},   {"12", 1, -3, 0},
        {"12g3", 1, 4, 0x12}, {"12", 0, 10, 12}, {"DEADBEEF", 1, 8, 0xDEADBEEFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor_ep_get_str_int(c.text, c.form, c.length), c.value)
            << c.text << " form " << c.form << " len " << c.length;
}

TEST(Conversions, InsertBytesBothOrders)
{
    const unsigned int old_word = 0xAABBCCDDu;
    struct {
        int start, size;
        BOOL order;
        BOOL ok;
        unsigned int result;
    } const cases[] = {
        {1, 2, 0, 1, 0xAA2233DDu},  // bits 8-23 from the new word
        {0, 1, 1, 1, 0x11BBCCDDu},  // bits 24-31
        {0, 1, 0, 1, 0xAABBCC44u},  {3, 1, 0, 1, 0x11BBCCDDu},
        {0, 3, 1, 1, 0x112233DDu},  {1, 3, 0, 1, 0x112233DDu},
        {3, 1, 1, 1, 0xAABBCC44u},  {0, 4, 0, 0, 0x11223344u},  // size 4 refused, nothing stored
        {2, 3, 0, 0, 0x11223344u},  {0, 0, 0, 0, 0x11223344u},
        {-1, 1, 0, 1, 0xAABBCCDDu},  // negative start stores the old word
    };
    for (const auto& c : cases) {
        unsigned int w = 0x11223344u;
        EXPECT_EQ(zor_ep_glb_insert_bytes(old_word, &w, c.start, c.size, c.order), c.ok)
            << c.start << "/" << c.size << "/" << c.order;
        EXPECT_EQ(w, c.result) << std::hex << c.start << "/" << c.size << "/" << c.order;
    }
}

TEST(Conversions, BitFieldWrites)
{
    unsigned char buf[8] = {};
    buf_set_u32(buf, 0, 32, 0x12345678u);
    EXPECT_EQ(buf[0], 0x78);
    EXPECT_EQ(buf[3], 0x12);
    EXPECT_EQ(buf[4], 0x00);

    unsigned char b2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    buf_set_u32(b2, 4, 8, 0xA5u);  // bits 4..11
    EXPECT_EQ(b2[0], 0x5F);
    EXPECT_EQ(b2[1], 0xFA);
    EXPECT_EQ(b2[2], 0xFF);

    unsigned char b3[8] = {};
    buf_set_u32(b3, 30, 4, 0xFu);  // crosses a byte boundary
    EXPECT_EQ(b3[3], 0xC0);
    EXPECT_EQ(b3[4], 0x03);
    buf_set_u32(b3, 31, 32, 0xFFFFFFFFu);  // a full word at an odd bit: bits 31..62
    EXPECT_EQ(b3[3], 0xC0);
    EXPECT_EQ(b3[4], 0xFF);
    EXPECT_EQ(b3[7], 0x7F);
}

TEST(Conversions, FirstPendingBit)
{
    struct {
        unsigned int code, mask;
        int width, bit;
    } const cases[] = {
        {0xAu, 0x8u, 4, 1},        {0xAu, 0x0u, 4, 3},
        {0x80000000u, 0u, 32, 31}, {0xFu, 0xFu, 4, -1},
        {0xFFu, 0u, 0, -1},        {0xF0u, 0u, 4, -1},
        {0x1u, 0u, 1, 0},          {0xFFFFFFFFu, 0x7FFFFFFFu, 40, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor_ep_glb_int_check(c.code, c.mask, c.width), c.bit)
            << std::hex << c.code << " " << c.mask << " " << std::dec << c.width;
}

TEST(Conversions, CharacterLocation)
{
    int pos = -7;
    EXPECT_TRUE(zor_ep_glb_get_char_loc("abc", 'a', 3, &pos));
    EXPECT_EQ(pos, 1);
    EXPECT_TRUE(zor_ep_glb_get_char_loc("abc", 'c', 3, &pos));  // last one within the limit
    EXPECT_EQ(pos, 3);
    pos = -7;
    EXPECT_FALSE(zor_ep_glb_get_char_loc("abc", 'c', 2, &pos));
    EXPECT_FALSE(zor_ep_glb_get_char_loc("abc", 'z', 10, &pos));  // end of the text
    EXPECT_FALSE(zor_ep_glb_get_char_loc("abc", 'a', 0, &pos));
    EXPECT_EQ(pos, -7);
}

TEST(Conversions, WholeWordSearch)
{
    struct {
        const char* text;
        const char* word;
        bool found;
    } const cases[] = {
        {"run fast now", "fast", true},
        {"breakfast now", "fast", false},
        {"fast", "fast", true},
        {"fastx y", "fast", false},
        {"a fast", "fast", true},
        {"fastfast fast", "fast", true},
        {"", "fast", false},
        {"fas", "fast", false},
        {"a Fast b", "fast", false},
    };
    for (const auto& c : cases) {
        int tl = static_cast<int>(std::strlen(c.text));
        int wl = static_cast<int>(std::strlen(c.word));
        EXPECT_EQ(zor_ep_find_sub_string(c.text, c.word, tl, wl) != 0, c.found)
            << "'" << c.text << "' / '" << c.word << "'";
    }
}
