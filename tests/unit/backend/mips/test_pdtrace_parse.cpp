// The PDtrace capture decoder and the calibration check: the golden captures of
// tests/fixtures/pdtrace (listing and console text), then the trace-word take-out at the block
// end, the message table, the header checks, read failures and the calibration rules.
//
// A capture fixture "<name>.cap" is text: "size N" (the capture's bytes) and "at WORD VALUE"
// lines (hex; every word not named is 0). "<name>.lst" is the expected listing and "<name>.out"
// the expected console text (progress backspaces included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zor_ep_pdtrace_parse.h"

namespace {

constexpr unsigned int kBlock = ZOR_EP_PDT_BLOCK_WORDS;

std::string fixture_path(const std::string& name)
{
    return std::string(ZOR_PDTRACE_FIXTURES) + "/" + name;
}

std::string read_fixture(const std::string& name)
{
    std::ifstream f(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void put_word(FILE* fp, long index, unsigned int v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    ASSERT_EQ(std::fseek(fp, 4 * index, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(b, 1, 4, fp), 4u);
}

// Fills `fp` as the capture description `desc` says; the words not named read as 0.
void build_capture(FILE* fp, const std::string& desc)
{
    std::istringstream in(desc);
    std::string line;
    long size = -1;
    std::vector<std::pair<long, unsigned int>> words;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "size") {
            l >> std::hex >> size;
        } else if (key == "at") {
            long index;
            unsigned int v;
            l >> std::hex >> index >> v;
            words.emplace_back(index, v);
        }
    }
    ASSERT_GE(size, 0) << "no size line";
    if (size > 0) {
        ASSERT_EQ(std::fseek(fp, size - 1, SEEK_SET), 0);
        ASSERT_NE(std::fputc(0, fp), EOF);
    }
    for (const auto& [index, v] : words) {
        ASSERT_LE(4 * index + 4, size) << "word past the capture's end";
        put_word(fp, index, v);
    }
    std::fflush(fp);
    std::rewind(fp);
}

struct decoded {
    std::string out;
    std::string lst;
};

decoded decode(FILE* cap, unsigned int* buf, unsigned int buf_words)
{
    mem_stream lst("");
    testing::internal::CaptureStdout();
    zor_ep_pdtrace_deal62Mdata_file(cap, lst, buf, buf_words);
    decoded d;
    d.out = testing::internal::GetCapturedStdout();
    d.lst = stream_text(lst);
    return d;
}

decoded decode_words(const std::vector<unsigned int>& words, size_t extra_bytes = 0)
{
    std::string bytes;
    for (unsigned int w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
    bytes.append(extra_bytes, '\xFF');
    mem_stream cap(bytes);
    std::vector<unsigned int> buf(kBlock);
    return decode(cap, buf.data(), kBlock);
}

std::string calibrate(const std::vector<unsigned int>& words)
{
    std::string bytes;
    for (unsigned int w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
    mem_stream cap(bytes);
    testing::internal::CaptureStdout();
    zor_ep_pdtrace_calibration(cap);
    return testing::internal::GetCapturedStdout();
}

class Pdtrace : public slot_test {};

// ---- golden captures

// Every capture is decoded twice: with a block buffer of the caller's, and with the console's
// 2560-word work area, which the decoder must leave alone and decode all the same.
TEST_F(Pdtrace, GoldenCaptures)
{
    const char* names[] = {
        "tf2",         // hA 14, hB 1: one TF2 line at bit 56 of the first pair
        "split_h3",    // B split at word 16383 with header 3: its pair listed before the block end
        "split_h5",    // the same with header 5: put off to block 1
        "two_blocks",  // 65536 + 8 bytes: progress 50% and 100%, A carried from word 16382
        "headers",     // headers 15 and 0: the error lines, no listing for their pairs
        "blocks992",   // the largest capture accepted, progress in 992 steps
        "blocks993",   // one block too many: nothing listed
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string want_lst = read_fixture(std::string(name) + ".lst");
        const std::string want_out = read_fixture(std::string(name) + ".out");
        mem_stream cap("");
        build_capture(cap, read_fixture(std::string(name) + ".cap"));

        std::vector<unsigned int> block(kBlock);
        decoded d = decode(cap, block.data(), kBlock);
        EXPECT_EQ(d.lst, want_lst);
        EXPECT_EQ(d.out, want_out);

        std::vector<unsigned int> small(2560, 0xA5A5A5A5u);
        d = decode(cap, small.data(), 2560);
        EXPECT_EQ(d.lst, want_lst);
        EXPECT_EQ(d.out, want_out);
        EXPECT_EQ(small, std::vector<unsigned int>(2560, 0xA5A5A5A5u));
    }
}

TEST_F(Pdtrace, GoldenCalibrationOneWordMissing)
{
    mem_stream cap("");
    build_capture(cap, read_fixture("cal_missing.cap"));
    testing::internal::CaptureStdout();
    zor_ep_pdtrace_calibration(cap);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, read_fixture("cal_missing.out"));
    size_t reports = 0;
    for (size_t p = out.find("Some data is missing!"); p != std::string::npos;
         p = out.find("Some data is missing!", p + 1))
        ++reports;
    EXPECT_EQ(reports, 12u);
}

// ---- whole-capture edges

TEST_F(Pdtrace, CaptureEdges)
{
    // The tf2 pair: A (header 14, top byte 0x01) and B (header 1).
    const std::vector<unsigned int> tf2 = {0x0000000Eu, 0x01000000u, 0x00000001u, 0u};
    const std::string tf2_line =
        "0x00000000.56:TF2,0x0000000000001,InsComp = NI ,Fcr = 0,Im = 0!\n";
    const std::string no_data = "Parse Processing:  0%!There is no data!\nError!0\n";
    struct {
        const char* what;
        std::vector<unsigned int> words;
        size_t extra_bytes;
        std::string out;
        std::string lst;
    } rows[] = {
        {"empty capture", {}, 0, no_data, ""},
        {"fewer than 4 bytes", {}, 3, no_data, ""},
        {"idle words only", std::vector<unsigned int>(100, 0u), 0, no_data, ""},
        // Bytes after the last whole word are not read (0xFF bytes would start a trace word).
        {"bytes after the last word", tf2, 3, "Parse Processing:  0%!\b\b\b\b\b100%!\n", tf2_line},
        // A capture whose only trace word never pairs lists nothing and succeeds.
        {"one trace word",
         {0x00000005u, 0x12345678u},
         0,
         "Parse Processing:  0%!\b\b\b\b\b100%!\n",
         ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode_words(r.words, r.extra_bytes);
        EXPECT_EQ(d.out, r.out);
        EXPECT_EQ(d.lst, r.lst);
    }
}

TEST_F(Pdtrace, MissingFiles)
{
    mem_stream cap("\x0E\0\0\0");
    mem_stream lst("");
    testing::internal::CaptureStdout();
    zor_ep_pdtrace_deal62Mdata_file(nullptr, lst, nullptr, 0);
    zor_ep_pdtrace_deal62Mdata_file(cap, nullptr, nullptr, 0);
    zor_ep_pdtrace_calibration(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No Data is Read!Check the Data file!\nThe Writtrn File is error!\n"
              "No Data is Read!Check the Data file!\n");
    EXPECT_EQ(stream_text(lst), "");
}

// The first trace word of the capture in the last two words of block 0 waits for block 1; its
// pair lists with the word number of block 1's start. The word is A (header 14, top byte 0x01),
// B (header 1) follows it in block 1.
TEST_F(Pdtrace, FirstWordCarriedToTheNextBlock)
{
    struct {
        const char* what;
        std::vector<std::pair<unsigned int, unsigned int>> words;  // index, value
    } rows[] = {
        {"complete at 16382", {{16382, 0x0000000Eu}, {16383, 0x01000000u}, {kBlock, 0x1u}}},
        {"upper half of 16382",
         {{16382, 0x000E0000u}, {16383, 0u}, {kBlock, 0x0100u}, {kBlock + 1, 0x1u}}},
        {"word 16383", {{16383, 0x0000000Eu}, {kBlock, 0x01000000u}, {kBlock + 1, 0x1u}}},
        {"upper half of 16383",
         {{16383, 0x000E0000u}, {kBlock, 0u}, {kBlock + 1, 0x0100u}, {kBlock + 2, 0x1u}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned int> w(kBlock + 4, 0u);
        for (const auto& [i, v] : r.words) w[i] = v;
        decoded d = decode_words(w);
        EXPECT_EQ(d.lst, "0x00004000.56:TF2,0x0000000000001,InsComp = NI ,Fcr = 0,Im = 0!\n");
        EXPECT_EQ(d.out, "Parse Processing:  0%!\b\b\b\b\b 50%!\b\b\b\b\b100%!\n");
    }
}

// A pair whose second word B is split at the block end is listed before the block ends when
// B's part of the bit string (up to bit 4*hB-1) is in the block, else at the next block's
// start. A (word 16370, header 14, top byte 0x01) gives the pair one TF2 line; its word number
// tells when it was listed. B carries its header alone; C (block 1, header 1) follows it.
TEST_F(Pdtrace, SplitPairListedWhenItsBitsAreThere)
{
    const unsigned int a_pos = 16370;
    struct {
        const char* what;
        unsigned int b_index;  // B's bits 0-15 in the lower (0) or upper (16) half of it
        unsigned int b_shift;
        unsigned int hb;
        unsigned int c_index;  // first word of block 1 after B's missing halves
        unsigned int ii;       // word number of the pair's line
    } rows[] = {
        {"bits 0-47 present, hB 12", 16382, 16, 12, 1, a_pos},
        {"bits 0-47 present, hB 13", 16382, 16, 13, 1, kBlock},
        {"bits 0-31 present, hB 8", 16383, 0, 8, 1, a_pos},
        {"bits 0-31 present, hB 9", 16383, 0, 9, 1, kBlock},
        {"bits 0-15 present, hB 1", 16383, 16, 1, 2, a_pos},
        {"bits 0-15 present, hB 4", 16383, 16, 4, 2, a_pos},
        {"bits 0-15 present, hB 5", 16383, 16, 5, 2, kBlock},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned int> w(kBlock + 4, 0u);
        w[0] = 0x0000000Eu;  // F, the capture's first word, header 14
        w[a_pos] = 0x0000000Eu;
        w[a_pos + 1] = 0x01000000u;
        w[r.b_index] = r.hb << r.b_shift;
        w[kBlock + r.c_index] = 0x1u;
        decoded d = decode_words(w);
        char line[128];
        std::snprintf(line, sizeof line,
                      "0x%08x.56:TF2,0x0000000000001,InsComp = NI ,Fcr = 0,Im = 0!\n", r.ii);
        EXPECT_EQ(d.lst, line);
    }
}

// A split B with header 0: with bits 0-47 present its pair is checked before the block ends,
// with bits 0-15 only at the next block's start.
TEST_F(Pdtrace, SplitPairWithABadHeader)
{
    struct {
        unsigned int b_index, b_shift, c_index;
        const char* i;
    } rows[] = {{16382, 16, 1, "3ff2"}, {16383, 16, 2, "4000"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.i);
        std::vector<unsigned int> w(kBlock + 4, 0u);
        w[0] = 0x0000000Eu;
        w[16370] = 0x0000000Eu;
        w[16371] = 0x01000000u;
        w[r.b_index] = 0x10u << r.b_shift;  // header 0, a bit set beside it
        w[kBlock + r.c_index] = 0x1u;
        decoded d = decode_words(w);
        EXPECT_EQ(d.lst, "");
        EXPECT_NE(d.out.find(std::string("TW Type2 is error! i= ") + r.i + "\n"), std::string::npos)
            << d.out;
    }
}

// A capture that cannot be read ends the parse at that block and lists nothing from the
// buffer, whatever the buffer held before.
TEST_F(Pdtrace, UnreadableCaptureListsNothing)
{
    // The tf2 pair, in a file open for writing only (in the test's working folder).
    const char* path = "pdtrace_unreadable.cap";
    FILE* unreadable = std::fopen(path, "wb");
    ASSERT_NE(unreadable, nullptr);
    const unsigned int tf2[4] = {0x0000000Eu, 0x01000000u, 0x00000001u, 0u};
    for (long i = 0; i < 4; ++i) put_word(unreadable, i, tf2[i]);
    std::fflush(unreadable);
    std::vector<unsigned int> buf(kBlock, 0u);  // stale words that would pair
    std::copy(tf2, tf2 + 4, buf.begin());
    decoded d = decode(unreadable, buf.data(), kBlock);
    std::fclose(unreadable);
    std::remove(path);
    EXPECT_EQ(d.lst, "");
    EXPECT_EQ(d.out, "Parse Processing:  0%!Error!0\n");
}

// ---- reading a block

TEST_F(Pdtrace, BlockReadClearsWhatTheFileDoesNotGive)
{
    mem_stream cap(std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
    std::vector<unsigned int> buf(kBlock, 0xDEADBEEFu);
    EXPECT_EQ(zor_ep_pdtrace_get1Mdata_file(cap, 8, buf.data(), 0), 1);
    EXPECT_EQ(buf[0], 0x44332211u);
    EXPECT_EQ(buf[1], 0x88776655u);
    for (unsigned int i = 2; i < kBlock; ++i) ASSERT_EQ(buf[i], 0u) << i;

    std::vector<unsigned int> stale(kBlock, 0xDEADBEEFu);
    EXPECT_EQ(zor_ep_pdtrace_get1Mdata_file(cap, kBlock + 1, stale.data(), 0), 0);
    EXPECT_EQ(stale, std::vector<unsigned int>(kBlock, 0u));
    stale.assign(kBlock, 0xDEADBEEFu);
    EXPECT_EQ(zor_ep_pdtrace_get1Mdata_file(nullptr, 8, stale.data(), 0), 0);
    EXPECT_EQ(stale, std::vector<unsigned int>(kBlock, 0u));
}

// ---- taking trace words out of a block

TEST_F(Pdtrace, TakeTraceWord)
{
    struct {
        const char* what;
        std::vector<std::pair<unsigned int, unsigned int>> words;  // index, value
        unsigned int start;
        BOOL first;
        unsigned int pos;
        unsigned long long tw;
        int tnum;
        std::vector<std::pair<unsigned int, unsigned int>> left;  // non-zero words after
    } rows[] = {
        {"idle words skipped",
         {{5, 0x00010003u}, {6, 0x99887766u}},
         0,
         0,
         5,
         0x9988776600010003ull,
         0,
         {}},
        {"upper half start",
         {{7, 0xABC10000u}, {8, 0x11112222u}, {9, 0x33334444u}},
         0,
         0,
         7,
         0x444411112222ABC1ull,
         0,
         {{9, 0x33330000u}}},
        {"left upper half starts the next",
         {{9, 0x33330000u}, {10, 0x5u}, {11, 0x6u}},
         9,
         0,
         9,
         0x0006000000053333ull,
         0,
         {{11, 0x0u}}},
        {"zero half inside a word",
         {{3, 0x00000001u}, {4, 0u}, {5, 0x7u}},
         0,
         0,
         3,
         0x1ull,
         0,
         {{5, 0x7u}}},
        {"first word at word 0", {{0, 0x2u}, {1, 0x3u}}, 0, 1, 2, 0x0000000300000002ull, 0, {}},
        {"first word elsewhere", {{4, 0x2u}, {5, 0x3u}}, 0, 1, 4, 0x0000000300000002ull, 0, {}},
        {"upper half of 16381",
         {{16381, 0x00010000u}, {16382, 0x2u}, {16383, 0x00050004u}},
         0,
         0,
         16381,
         0x0004000000020001ull,
         0,
         {{16383, 0x00050000u}}},
        {"complete at 16382",
         {{16382, 0x3u}, {16383, 0x4u}},
         0,
         0,
         16382,
         0x0000000400000003ull,
         0,
         {}},
        {"upper half of 16382",
         {{16382, 0x00030000u}, {16383, 0x4u}},
         0,
         0,
         16382,
         0x0000000000040003ull,
         1,
         {}},
        {"word 16383", {{16383, 0x00060005u}}, 0, 0, 16383, 0x0000000000060005ull, 2, {}},
        {"upper half of 16383", {{16383, 0x00070000u}}, 0, 0, 16383, 0x7ull, 3, {}},
        {"nothing left", {}, 0, 0, ZOR_EP_PDT_POS_NONE, 0, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<unsigned int> buf(kBlock, 0u);
        for (const auto& [i, v] : r.words) buf[i] = v;
        unsigned int tw[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        int tnum = 0;
        EXPECT_EQ(zor_ep_pdtrace_get1tw(r.start, buf.data(), tw, &tnum, r.first), r.pos);
        EXPECT_EQ(tw[0] | (static_cast<unsigned long long>(tw[1]) << 32), r.tw);
        EXPECT_EQ(tnum, r.tnum);
        std::vector<unsigned int> left(kBlock, 0u);
        for (const auto& [i, v] : r.left) left[i] = v;
        EXPECT_EQ(buf, left);
    }
}

// A split word is completed from the start of the next block: the missing bits alone come back.
TEST_F(Pdtrace, CompleteSplitWord)
{
    struct {
        int tnum;
        unsigned long long part;
        unsigned int word0_left, word1_left;
    } rows[] = {
        {1, 0x2222000000000000ull, 0x11110000u, 0x44443333u},
        {2, 0x1111222200000000ull, 0u, 0x44443333u},
        {3, 0x3333111122220000ull, 0u, 0x44440000u},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tnum);
        std::vector<unsigned int> buf(kBlock, 0u);
        buf[0] = 0x11112222u;
        buf[1] = 0x44443333u;
        unsigned int tw[2];
        int tnum = r.tnum;
        EXPECT_EQ(zor_ep_pdtrace_get1tw(0, buf.data(), tw, &tnum, 0), 0u);
        EXPECT_EQ(tw[0] | (static_cast<unsigned long long>(tw[1]) << 32), r.part);
        EXPECT_EQ(tnum, 0);
        EXPECT_EQ(buf[0], r.word0_left);
        EXPECT_EQ(buf[1], r.word1_left);
    }
}

// ---- pairs and messages

TEST_F(Pdtrace, PairHeaders)
{
    struct {
        const char* what;
        unsigned long long a, b;
        BOOL ok;
        std::string out;
        std::string lst;
    } rows[] = {
        {"hA 0", 0x0000000100000010ull, 0x1ull, 0,
         "TW Type1 is error! i= 2a\n---00000010---00000001---00000001---00000000---\n", ""},
        {"hA 15", 0xFFull, 0x1ull, 0,
         "TW Type1 is error! i= 2a\n---000000ff---00000000---00000001---00000000---\n", ""},
        {"hB 0", 0x1Eull, 0x20ull, 0,
         "TW Type2 is error! i= 2a\n---0000001e---00000000---00000020---00000000---\n", ""},
        {"hB 15", 0x1Eull, 0x2Full, 0,
         "TW Type2 is error! i= 2a\n---0000001e---00000000---0000002f---00000000---\n", ""},
        // hA 14, hB 1: A's top byte alone.
        {"8 bits", 0x010000000000000Eull, 0xFFFFFFFFFFFFFFF1ull, 1, "",
         "0x0000002a.56:TF2,0x0000000000001,InsComp = NI ,Fcr = 0,Im = 0!\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        _TRACE_WORD_DATA pair = {
            static_cast<unsigned int>(r.a), static_cast<unsigned int>(r.a >> 32),
            static_cast<unsigned int>(r.b), static_cast<unsigned int>(r.b >> 32)};
        mem_stream lst("");
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_pdtrace_deal_twbuf(lst, &pair, 0x2a), r.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
        EXPECT_EQ(stream_text(lst), r.lst);
    }
}

// hA 1 and hB 14 give the longest string, 112 bits: A's bits 4-63 and B's bits 4-55, not B's
// top byte.
TEST_F(Pdtrace, LongestPair)
{
    _TRACE_WORD_DATA pair = {0xFFFFFFF1u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    mem_stream lst("");
    EXPECT_EQ(zor_ep_pdtrace_deal_twbuf(lst, &pair, 7), 1);
    std::string want;
    char line[128];
    for (int i = 0; i < 18; ++i) {
        std::snprintf(line, sizeof line,
                      "0x00000007.%02d:TF2,0x000000000003f,InsComp = ISB,Fcr = 1,Im = 1!\n",
                      4 + 6 * i);
        want += line;
    }
    want += "0x00000007.112:TF2,0x000000000000f,InsComp = ISB,Fcr = 0,Im = 0!\n";
    EXPECT_EQ(stream_text(lst), want);
}

TEST_F(Pdtrace, MessageTable)
{
    struct {
        const char* what;
        unsigned long long lo, hi;
        unsigned int bcount;
        std::string lst;
    } rows[] = {
        {"every kind", 0xf6e5d4c6f8b4ab99ull, 0x0010091a2b39f11full, 4,
         "0x00001234.04:TF2,0x0000000000019,InsComp = IPC,Fcr = 1,Im = 0!\n"
         "0x00001234.10:TF5,0x000000000000e!\n"
         "0x00001234.14:TF6,0x0000000002d2a!\n"
         "0x00001234.29:TF3,0x00ffb72ea637c,InsComp = ISB,TType = TSA  ,TEnd = 1,TMode = 1,"
         "AD = fedcba98,Fcr = 1,Im = 1!\n"
         "0x00001234.73:TF4,0x08048d159cf88,InsComp = IL ,TType = TD   ,TEnd = 1,TMode = 1,"
         "DataOrder = 3,AD = 01234567,Fcr = 0,Im = 1,LSm = 0!\n"},
        {"TF4 across bit 64", 0x6000200000000404ull, 0x00000b13579bdf24ull, 20,
         "0x00001234.20:TF3,0x0000000000404,InsComp = I  ,TType = NT   ,TEnd = 0,TMode = 0,"
         "AD = 00000001,Fcr = 0,Im = 0!\n"
         "0x00001234.64:TF6,0x0000000000002!\n"
         "0x00001234.79:TF4,0x1626af37be48c,InsComp = IS ,TType = TD   ,TEnd = 0,TMode = 0,"
         "DataOrder = 9,AD = 89abcdef,Fcr = 1,Im = 0,LSm = 1!\n"},
        // The string ends where its remaining bits are all 0.
        {"zero tail not listed", 0xaull, 0, 8, "0x00001234.08:TF6,0x000000000000a!\n"},
        {"empty string", 0, 0, 8, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        _TRACE_WORD_DATA bits = {
            static_cast<unsigned int>(r.lo), static_cast<unsigned int>(r.lo >> 32),
            static_cast<unsigned int>(r.hi), static_cast<unsigned int>(r.hi >> 32)};
        mem_stream lst("");
        zor_ep_pdtrace_write_tf(lst, bits, r.bcount, 0x1234);
        EXPECT_EQ(stream_text(lst), r.lst);
    }
}

TEST_F(Pdtrace, NameTables)
{
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::strlen(Str_InsComp[i]), 3u) << i;
        EXPECT_EQ(std::strlen(Str_TType[i]), 5u) << i;
    }
}

// ---- calibration

std::vector<unsigned int> pattern_words(unsigned int phase, size_t count)
{
    std::vector<unsigned int> w;
    for (size_t i = 0; i < count; ++i)
        w.push_back(zor_ep_pdtrace_cal_pattern[(phase + i) % ZOR_EP_PDT_CAL_WORDS]);
    return w;
}

TEST_F(Pdtrace, CalibrationRules)
{
    // A wrong word in place of 0x55550000 (word 2): the wrong-data line, then every word until
    // 0x55550000 comes round again is reported against it.
    std::vector<unsigned int> swapped = pattern_words(0, 30);
    swapped[2] = 0x12345678u;
    std::string swapped_out =
        "Error!Wrong data:0x12345678,Num:0x00000002!\n"
        "Some data is missing!\n"
        "Error Num: 0x00000002!Now Data:0x12345678,but is should be: 0x55550000!\n";
    char line[128];
    for (unsigned int jj = 3; jj < 15; ++jj) {
        std::snprintf(line, sizeof line,
                      "Some data is missing!\n"
                      "Error Num: 0x0000%04x!Now Data:0x%08x,but is should be: 0x55550000!\n",
                      jj, swapped[jj]);
        swapped_out += line;
    }
    swapped_out += "Calibration End!\n";

    struct {
        const char* what;
        std::vector<unsigned int> words;
        std::string out;
    } rows[] = {
        {"empty capture", {}, "Calibration End!\n"},
        {"any phase", pattern_words(5, 40), "Calibration End!\n"},
        {"first word 0",
         {0u, 0x7777BBBBu},
         "Error!Wrong data:0x00000000,Num:0x00000000!\nPlease Check Calibration is started!\n"},
        {"first word wrong",
         {0x7777BBBCu, 0x7777BBBBu},
         "Error!Wrong data:0x7777bbbc,Num:0x00000000!\nThe first data is error!\n"},
        {"wrong word later", swapped, swapped_out},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(calibrate(r.words), r.out);
    }
}

// The expected word carries from one 65536-word read to the next, and a report names the word
// by block and index.
TEST_F(Pdtrace, CalibrationAcrossReads)
{
    const size_t n = ZOR_EP_PDT_CAL_BLOCK_WORDS + 40;
    EXPECT_EQ(calibrate(pattern_words(0, n)), "Calibration End!\n");

    std::vector<unsigned int> gap = pattern_words(0, n + 1);
    gap.erase(gap.begin() + ZOR_EP_PDT_CAL_BLOCK_WORDS);  // the first word of the second read
    const std::string out = calibrate(gap);
    char first[160];
    std::snprintf(first, sizeof first,
                  "Some data is missing!\nError Num: 0x00010000!Now Data:0x%08x,but is should "
                  "be: 0x%08x!\n",
                  gap[ZOR_EP_PDT_CAL_BLOCK_WORDS],
                  zor_ep_pdtrace_cal_pattern[ZOR_EP_PDT_CAL_BLOCK_WORDS % ZOR_EP_PDT_CAL_WORDS]);
    EXPECT_EQ(out.substr(0, std::strlen(first)), first);
    size_t reports = 0;
    for (size_t p = out.find("Some data is missing!"); p != std::string::npos;
         p = out.find("Some data is missing!", p + 1))
        ++reports;
    EXPECT_EQ(reports, 12u);
}

}  // namespace
