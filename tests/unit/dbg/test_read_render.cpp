// Read replies: the mailbox posts of each part and the hex text rendered from the words the
// debug handler leaves in the probe's data window, in both byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbg_mem_support.h"
#include "zor_ep_probe_map.h"

using namespace zor_test;

namespace {

// Byte offset in probe memory of the first data word. Word w of a part lies at WINDOW + 4 * w, and
// each new part starts here again.
constexpr unsigned WINDOW = ZOR_EP_PMEM_DATA_WINDOW;

// Gives the suffix of the test names. Every kind other than table yields "probesim", so a third
// kind needs its own name here: googletest rejects duplicate parameter names.
std::string kind_name(const testing::TestParamInfo<memory_kind>& i)
{
    return i.param == memory_kind::table ? "table" : "probesim";
}

// Target memory the fake handler reads from: byte i at base + i is (seed + 3i) mod 256.
unsigned char target_byte(unsigned long long addr)
{
    // Only the low byte of the address counts, and since 3 is odd the values repeat only after 256
    // bytes. 0x80000000 gives 01 and 0x8000FFC0, where the second part starts, gives 41, so text
    // taken from the wrong part shows up.
    return static_cast<unsigned char>(addr * 3 + 1);
}

// The expected reply for n target bytes: two lower-case digits per byte, high half first. Two
// bytes from 0x80000000 give "0104".
std::string hex_of(unsigned long long from, unsigned long long n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned long long a = from; a < from + n; ++a) {
        s += d[target_byte(a) >> 4];
        s += d[target_byte(a) & 15];
    }
    return s;
}

// Runs each test once per memory kind. The slot behind c is borrowed, while mem is owned and made
// anew for every test.
class ReadRender : public testing::TestWithParam<memory_kind> {
   protected:
    zor_ep_conf* c = nullptr;
    std::unique_ptr<probe_memory> mem;
    void SetUp() override
    {
        c = &fresh_slot();
        mem = make_memory(GetParam());
    }
    void TearDown() override { mem.reset(); }

    // Plays the debug handler for the part posted in the mailbox: count words from the
    // address word into the data window, each word in the target's byte order.
    void serve_posted_part()
    {
        const unsigned addr = mem->peek(ZOR_EP_PMEM_ADDR_WORD);
        const unsigned count = mem->peek(ZOR_EP_PMEM_COUNT_WORD);
        for (unsigned w = 0; w < count; ++w) {
            unsigned v = 0;
            for (unsigned b = 0; b < 4; ++b) {
                const unsigned byte = target_byte(addr + 4ull * w + b);
                // The first target byte lands in the top bits for a big-endian target and in the
                // lowest bits otherwise. Bytes 01 04 07 0a become 0x0104070A or 0x0A070401.
                v |= c->ejtag_endian ? byte << (24 - 8 * b) : byte << (8 * b);
            }
            mem->poke(WINDOW + 4 * w, v);
        }
    }

    // Builds a request whose text starts at the front of reply. The buffer is only borrowed, so it
    // must outlive the request and hold two characters per byte whenever the part is rendered.
    gdb_cmd read_request(unsigned long long addr, int len, char* reply)
    {
        gdb_cmd r{};
        r.addr_base = addr;
        r.data_len = r.data_cun = len;
        r.data_off = 0;
        r.send_buf = reply;
        return r;
    }
};

// The count is the offset inside the first word plus the length, rounded up to whole words: 3 + 5
// bytes need 2 words, 3 + 6 need 3. The length is first cut to the maximum part size, so 0xFFC0
// bytes give 0x3FF0 words.
TEST_P(ReadRender, PostsTheCoveringWordsOfEachPart)
{
    struct row {
        unsigned long long addr;
        int len;
        unsigned max;
        unsigned count;
    };
    const row rows[] = {
        {0x80000003, 5, 0xFFC0, 2},
        {0x80000003, 6, 0xFFC0, 3},
        {0x80000000, 4, 0xFFC0, 1},
        {0x80000001, 2, 0xFFC0, 1},
        {0x80000002, 3, 0xFFC0, 2},
        {0x80000000, 0x20000, 0xFFC0, 0x3FF0},
        {0x80000000, 0xFFC0, 0xFFC0, 0x3FF0},
        // A long read off a word boundary covers one word more, so that the last bytes of
        // each part are fetched too.
        {0x80000002, 0x20000, 0xFFC0, 0x3FF1},
        {0x80000000, -1, 0x100, 0x40},  // taken as unsigned: a whole part
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.addr << " " << r.len);
        c->dbg_xm_max_size = r.max;
        // Each row compares the whole log, so the posts of earlier rows must go. The pair counter
        // has to restart here too, or the second row would see 2.
        mem->clear_log();
        // Sixteen characters do even for the 0x20000-byte rows, because this step only posts the
        // mailbox words and renders no text.
        char reply[16];
        gdb_cmd req = read_request(r.addr, r.len, reply);
        zor_ep_dbg_set_rd_mem(&req);
        EXPECT_EQ(req.rec_len, static_cast<int>(r.count));
        using w = std::pair<unsigned, unsigned>;
        // The log is compared in order: the count word comes before the address word, which is
        // rounded down to a multiple of 4.
        EXPECT_EQ(mem->word_writes(),
                  (std::vector<w>{{ZOR_EP_PMEM_COUNT_WORD, r.count},
                                  {ZOR_EP_PMEM_ADDR_WORD, static_cast<unsigned>(r.addr) & ~3u}}));
        if (GetParam() == memory_kind::table) {  // one two-word transfer
            EXPECT_EQ(static_cast<table_memory&>(*mem).pair_writes, 1);
        }
    }

    mem->clear_log();
    char reply[16];
    gdb_cmd req = read_request(0x80000000, 0, reply);
    // A value the call has to overwrite; left at 0, the check below would pass even if rec_len
    // were never set.
    req.rec_len = 99;
    zor_ep_dbg_set_rd_mem(&req);
    EXPECT_EQ(req.rec_len, 0);
    EXPECT_TRUE(mem->word_writes().empty());
}

// The rows pair the same target bytes as both byte orders leave them in the window: 0x44332211
// little and 0x11223344 big both stand for 11 22 33 44. Starting at offset 1, three bytes give
// "223344" either way.
TEST_P(ReadRender, RendersInAddressOrderInBothByteOrders)
{
    struct row {
        bool big;
        unsigned long long addr;
        int len;
        std::vector<unsigned> window;
        const char* text;
    };
    const row rows[] = {
        {false, 0x80000001, 3, {0x44332211}, "223344"},
        {true, 0x80000001, 3, {0x11223344}, "223344"},
        {false, 0x80000000, 8, {0x44332211, 0x88776655}, "1122334455667788"},
        {true, 0x80000000, 8, {0x11223344, 0x55667788}, "1122334455667788"},
        {false, 0x80000002, 7, {0x44332211, 0x88776655, 0xCCBBAA99}, "33445566778899"},
        {true, 0x80000002, 7, {0x11223344, 0x55667788, 0x99AABBCC}, "33445566778899"},
        {false, 0x80000000, 3, {0x44332211}, "112233"},
        {true, 0x80000003, 1, {0x11223344}, "44"},
        {false, 0x80000003, 2, {0x44332211, 0x88776655}, "4455"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        c->ejtag_endian = r.big;
        // The window is filled by hand and nothing is posted, so the renderer must find the first
        // byte and the word count from the request alone.
        for (size_t i = 0; i < r.window.size(); ++i)
            mem->poke(WINDOW + 4 * static_cast<unsigned>(i), r.window[i]);
        char reply[64] = {};
        std::memcpy(reply, "xxxx", 4);
        gdb_cmd req = read_request(r.addr, r.len, reply);
        req.data_off = 4;  // the text of this part goes after what is already there
        EXPECT_EQ(zor_ep_dbg_rd_mem(&req), 1);
        // The length counts the four characters already there: three bytes give 4 + 6 = 10.
        EXPECT_EQ(req.send_len, 4 + 2 * r.len);
        EXPECT_EQ(std::string(reply, static_cast<size_t>(req.send_len)),
                  std::string("xxxx") + r.text);
    }
}

// 0x20000 bytes are two parts of 0xFFC0 and a rest of 0x80, which is 0x20 words. With a start two
// bytes into a word, each part covers one word more, and neighbouring parts both fetch the word at
// their border.
TEST_P(ReadRender, LongReadComesInThreeParts)
{
    for (bool big : {false, true}) {
        for (unsigned long long start : {0x80000000ull, 0x80000002ull}) {
            SCOPED_TRACE(testing::Message() << (big ? "big " : "little ") << std::hex << start);
            c->ejtag_endian = big;
            c->dbg_xm_max_size = 0xFFC0;
            // Two characters per byte, plus 16 marks behind them that reveal a write past the end
            // of the text.
            std::vector<char> reply(0x40000 + 16, '?');
            gdb_cmd req = read_request(start, 0x20000, reply.data());
            zor_ep_dbg_set_rd_mem(&req);

            std::vector<BOOL> results;
            std::vector<std::pair<unsigned, unsigned>> posts;
            for (int part = 0; part < 3; ++part) {
                // The window must be filled and the mailbox noted before the render call, since
                // that call posts the next part over the current one.
                serve_posted_part();
                posts.push_back(
                    {mem->peek(ZOR_EP_PMEM_ADDR_WORD), mem->peek(ZOR_EP_PMEM_COUNT_WORD)});
                results.push_back(zor_ep_dbg_rd_mem(&req));
                if (results.back()) break;
            }
            EXPECT_EQ(results, (std::vector<BOOL>{0, 0, 1}));
            const unsigned base = static_cast<unsigned>(start) & ~3u;
            const unsigned extra = start & 3 ? 1 : 0;
            EXPECT_EQ(posts, (std::vector<std::pair<unsigned, unsigned>>{
                                 {base, 0x3FF0 + extra},
                                 {base + 0xFFC0, 0x3FF0 + extra},
                                 {base + 2 * 0xFFC0, 0x20 + extra}}));
            EXPECT_EQ(req.send_len, 0x40000);
            // Compared as a plain condition, so that a mismatch does not print two strings of
            // 262144 characters.
            EXPECT_TRUE(std::string(reply.data(), 0x40000) == hex_of(start, 0x20000));
            EXPECT_EQ(reply[0x40000], '?');
        }
    }
}

// In this mode the value sits in the low bits of the word in both byte orders. Two bytes of 0xBEEF
// come out as "efbe" or "beef", while a single byte is the low one, "ef", either way.
TEST_P(ReadRender, OneAndTwoByteReads)
{
    struct row {
        bool big;
        int len;
        const char* text;
    };
    const row rows[] = {
        {false, 2, "efbe"},
        {true, 2, "beef"},
        {false, 1, "ef"},
        {true, 1, "ef"},
    };
    mem->poke(WINDOW, 0x0000BEEF);
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        c->ejtag_endian = r.big;
        char reply[16] = {};
        gdb_cmd req = read_request(0x80000000, r.len, reply);
        req.data_off = 2;
        EXPECT_EQ(zor_ep_dbg_rd_mem_byte_mode(&req), 1);
        EXPECT_EQ(req.send_len, 2 + 2 * r.len);
        EXPECT_EQ(std::string(reply + 2, static_cast<size_t>(2 * r.len)), r.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Memories, ReadRender, testing::ValuesIn(memory_kinds()), kind_name);

}  // namespace
