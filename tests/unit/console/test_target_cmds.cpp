// The console's target commands against a recording dispatch layer: a back-end table that
// keeps every request text and answers from a small target (memory bytes, registers and the
// planted breakpoint list), so that each case sees the exact requests a command sends.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_mem.h"
#include "zor_ep_parse_run.h"
#include "zor_ep_parse_util.h"

using console_test::ConsoleTest;

namespace {

// The target behind the recording table.
struct fake_target {
    // Each handler appends the request before it does anything else, so a read that is refused or
    // answered by force_reply still shows up here.
    std::vector<std::string> sent;                    // request texts, in order
    // Byte values carry no byte order: op_m and op_up_m walk the addresses upwards, and the order
    // of a word is left to the code under test.
    std::map<unsigned long long, unsigned char> mem;  // byte memory (missing bytes read 0)
    std::map<unsigned, std::string> regs;             // reply text of each register
    // An empty string means no forced answer, so a test cannot force an empty reply. Only op_m and
    // op_p look at it; writes still answer "OK".
    std::string force_reply;                          // when set: every read answers this
    // Makes op_z answer "OK" to a "z0" without deleting the record, which is how a removal that
    // had no effect looks to the console.
    bool z0_keeps_record = false;                     // a "z0" that leaves its record behind
    bool fail_all = false;
};
// The handlers in the table receive nothing but the request, so they reach the current test's
// target through this pointer. It is valid only between SetUp and TearDown and null otherwise.
fake_target* T = nullptr;

// Answers a request in place. The text and its closing NUL must fit in send_buf, and send_len
// counts the text without the NUL.
void reply(gdb_cmd* req, const std::string& text)
{
    std::memcpy(req->send_buf, text.c_str(), text.size() + 1);
    req->send_len = static_cast<int>(text.size());
}

// Two lower-case digits, high half first: 0x5A gives "5a". Bits above the low eight are dropped.
std::string hexbyte(unsigned b)
{
    static const char* d = "0123456789abcdef";
    return {d[(b >> 4) & 15], d[b & 15]};
}

// Memory read: the bytes go out in address order, so 11 22 33 44 at 0x80000000 answers "11223344"
// in either byte order. A forced reply skips the decoding, which lets a test send text that does
// not match the requested length.
BOOL op_m(gdb_cmd* req)
{
    T->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    if (T->fail_all) return FALSE;
    if (!T->force_reply.empty()) {
        reply(req, T->force_reply);
        return TRUE;
    }
    // Must come before the loop, which takes its address and byte count from addr_base and
    // data_len.
    zor_ep_dbg_get_packet_len(req);
    std::string r;
    // Indexing the map creates a missing byte with value 0, so unset memory reads as zeros.
    for (int i = 0; i < req->data_len; ++i) r += hexbyte(T->mem[req->addr_base + i]);
    reply(req, r);
    return TRUE;
}

// Memory write: stores the data digits pair by pair at rising addresses, so that a later read sees
// them. "M00000102,2:1234" puts 0x12 at 0x102 and 0x34 at 0x103.
BOOL op_up_m(gdb_cmd* req)
{
    T->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    zor_ep_dbg_get_packet_len(req);
    for (int i = 0; i < req->data_len; ++i) {
        // data_loc is the place of the first data digit in the request, and each byte takes two
        // digits, hence the step of 2 * i.
        const char* p = req->rec_buf + req->data_loc + 2 * i;
        T->mem[req->addr_base + i] =
            static_cast<unsigned char>(zor_ep_from_hex(p[0]) * 16 + zor_ep_from_hex(p[1]));
    }
    reply(req, "OK");
    return TRUE;
}

BOOL op_p(gdb_cmd* req)
{
    T->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    if (!T->force_reply.empty()) {
        reply(req, T->force_reply);
        return TRUE;
    }
    // The register number follows the letter in hexadecimal: "p25" asks for register 37. A
    // register without an entry in regs answers eight zeros.
    const unsigned n = static_cast<unsigned>(std::strtoul(req->rec_buf + 1, nullptr, 16));
    reply(req, T->regs.count(n) ? T->regs[n] : "00000000");
    return TRUE;
}

// Serves the requests of which only the text matters here: register writes, "c" and the "H"
// selection. A register written this way does not change what op_p answers.
BOOL op_record_ok(gdb_cmd* req)
{
    T->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    reply(req, "OK");
    return TRUE;
}

// "Z0"/"z0" keep the slot's planted list as the back-ends do.
BOOL op_z(gdb_cmd* req)
{
    T->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    // Skips the three characters of "Z0,"; the conversion stops at the next comma. A 64-bit type
    // is needed because AArch64 addresses come with 16 digits.
    const unsigned long long a = std::strtoull(req->rec_buf + 3, nullptr, 16);
    zor_ep_conf& c = zor_ep_cur();
    // Only type 0 has a planted list. The hardware types, such as "Z1" or "Z2", are recorded and
    // answered and leave no trace in the slot.
    if (req->rec_buf[1] == '0') {
        ZOR_BP_LINK* r = zor_ep_link_lookup(c.softbp_header, static_cast<unsigned>(a), 4,
                                            static_cast<unsigned>(a >> 32));
        // Planting an address that is already in the list adds no second record, so one "z0" is
        // enough to remove it.
        if (req->rec_buf[0] == 'Z' && r == nullptr) {
            ZOR_BP_LINK* n = zor_ep_link_create(&c.softbp_header);
            n->addr_data = a;
            n->len = 4;
            // Stands for the instruction the breakpoint replaced; "bl" prints it as "old
            // instruction 0x1234" in the test of disabled breakpoints.
            n->instr = 0x1234;
        } else if (req->rec_buf[0] == 'z' && r != nullptr && !T->z0_keeps_record) {
            zor_ep_link_del(&c.softbp_header, &r);
        }
    }
    reply(req, "OK");
    return TRUE;
}

const zor_ep_backend_ops kRecording = [] {
    // Value initialisation leaves the handlers that are not set below null, so a command tested
    // here may only need those that are.
    zor_ep_backend_ops ops{};
    ops.m = op_m;
    ops.up_m = op_up_m;
    ops.p = op_p;
    ops.up_p = op_record_ok;
    ops.z = op_z;
    ops.up_z = op_z;
    ops.c = op_record_ok;
    ops.up_h = op_record_ok;
    return ops;
}();

// The handler lists the flush runs: each list's words, and the results it leaves.
std::vector<std::vector<unsigned>> g_lists;
// Copies the words out of the list, so the tests can look at them after the flush has finished
// with its buffer. It stores no results and reports success.
BOOL fake_list(spp_sec_tp* sec)
{
    g_lists.emplace_back(sec->addr_src, sec->addr_src + sec->size);
    return TRUE;
}

// Puts the recording table in place of the back-ends of both families for one test, with slot 0 as
// a stopped big-endian MIPS core. The tables, the queue and the breakpoint lists are shared by the
// whole process, so TearDown has to put back or empty each of them.
class TargetCmds : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        // Set before the table is installed, so that no handler can run with a null target.
        T = &target;
        for (int f : {ZOR_EP_FAMILY_MIPS, ZOR_EP_FAMILY_ARM})
            before_[f] = zor_ep_backend_install(f, &kRecording);
        // Tests that need another family, byte order or state change these values themselves. The
        // queue tests rely on is_mips: other families write at once.
        config[0].is_mips = 1;
        config[0].ejtag_endian = 1;
        config[0].prompt_mes_show = 1;
        config[0].run = 0;
        g_lists.clear();
        zor_ep_parse_set_cache_wbuf(fake_list);
    }
    void TearDown() override
    {
        // The earlier tables go back while T is still set; T is cleared only after the recording
        // handlers are out of reach.
        for (int f : {ZOR_EP_FAMILY_MIPS, ZOR_EP_FAMILY_ARM}) zor_ep_backend_install(f, before_[f]);
        zor_ep_parse_set_cache_wbuf(nullptr);
        // A test may end with records still queued, as the one that flushes while the core runs
        // does; they would otherwise reach the next test's first flush.
        zor_ep_glb_perl_del_link(&ew_cache_header);
        // Deletes from the head until each list is empty. The loops end because deleting the head
        // moves the header on to the next record.
        for (zor_ep_conf& c : config) {
            while (c.softbp_header != nullptr) zor_ep_link_del(&c.softbp_header, &c.softbp_header);
            while (c.disable_bp_header != nullptr)
                zor_ep_link_del(&c.disable_bp_header, &c.disable_bp_header);
        }
        T = nullptr;
        ConsoleTest::TearDown();
    }
    fake_target target;

   private:
    const zor_ep_backend_ops* before_[ZOR_EP_FAMILY_COUNT] = {};
};

}  // namespace

// Pins three choices in the request text: how the typed number is read, 8 or 16 address digits,
// and the length. "bs 100" is decimal and gives 0x64, while "hb 100" is hexadecimal. The length is
// 4, except for "hbb" and for cpu_type 0x9316, where it is 2.
TEST_F(TargetCmds, BreakpointRequestTexts)
{
    struct row {
        const char* line;
        unsigned cpu_type;
        bool aarch64;
        const char* request;
    } rows[] = {
        {"bs 100", 0, false, "Z0,00000064,4"},  // decimal unless prefixed
        {"bs 0x100", 0, false, "Z0,00000100,4"},
        {"hb 100", 0, false, "Z1,00000100,4"},  // hexadecimal
        {"watch 80001000", 0, false, "Z2,80001000,4"},
        {"rwatch 80001000", 0, false, "Z3,80001000,4"},
        {"bs 0x100", 0, true, "Z0,0000000000000100,4"},
        {"hb 100", 0, true, "Z1,0000000000000100,4"},
        {"bs 0x100", 0x9316, false, "Z0,00000100,2"},
        {"hbb 100", 0, false, "Z1,00000100,2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        target.sent.clear();
        config[0].cpu_type = r.cpu_type;
        config[0].armv8_el_value = 0;
        config[0].is_armv8_aarch64[0] = r.aarch64;
        config[0].instr_addr_bp_chs = 2;  // channels already counted
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(target.sent.size(), 1u);
        EXPECT_EQ(target.sent[0], r.request);
        // Several rows plant 0x100, so the list is emptied to let each row start without a planted
        // breakpoint.
        while (config[0].softbp_header != nullptr)
            zor_ep_link_del(&config[0].softbp_header, &config[0].softbp_header);
    }
}

TEST_F(TargetCmds, HbbRefusedOnAarch64)
{
    config[0].is_armv8_aarch64[0] = 1;
    config[0].instr_addr_bp_chs = 2;
    // The command returns 1 although it is refused, so the refusal shows only in the message and
    // in the absence of a request.
    EXPECT_EQ(cmd("hbb 100"), 1);
    EXPECT_TRUE(target.sent.empty());
    EXPECT_NE(out.find("This command is no supported by ARM AARCH64"), std::string::npos);
}

// Follows one breakpoint from the planted list to the disabled list and back. "-b" removes it from
// the target but keeps its address and old instruction for "bl"; "+b" plants it again and drops
// the disabled record.
TEST_F(TargetCmds, DisableListAndEnableAgain)
{
    ASSERT_EQ(cmd("bs 0x200"), 1);
    ASSERT_EQ(cmd("-b 0x200"), 1);
    EXPECT_EQ(config[0].disable_bp_num, 1);
    ASSERT_EQ(cmd("bl"), 1);
    EXPECT_NE(out.find("Disabled Breakpoint at address 0x200 , old instruction 0x1234"),
              std::string::npos);
    ASSERT_EQ(cmd("+b 0x200"), 1);
    EXPECT_EQ(config[0].disable_bp_num, 0);
    EXPECT_EQ(config[0].disable_bp_header, nullptr);
    // Three requests for four commands: "bl" prints from the lists and asks the target nothing.
    EXPECT_EQ(target.sent,
              (std::vector<std::string>{"Z0,00000200,4", "z0,00000200,4", "Z0,00000200,4"}));
    // Neither list holds 0x300.
    EXPECT_EQ(cmd("-b 0x300"), 0);
    EXPECT_EQ(cmd("+b 0x300"), 0);
}

TEST_F(TargetCmds, DClearsLastPlantedFirstAndStopsOnAStuckRecord)
{
    for (const char* l : {"bs 0x10", "bs 0x20", "bs 0x30"}) ASSERT_EQ(cmd(l), 1);
    target.sent.clear();
    EXPECT_EQ(cmd("D"), 1);
    EXPECT_EQ(target.sent,
              (std::vector<std::string>{"z0,00000030,4", "z0,00000020,4", "z0,00000010,4"}));
    // A removal that leaves its record ends the loop instead of repeating it for ever.
    ASSERT_EQ(cmd("bs 0x40"), 1);
    // The target now says "OK" but the record stays, so a loop that only waited for an empty list
    // would not end. One request is the proof that "D" notices.
    target.z0_keeps_record = true;
    target.sent.clear();
    EXPECT_EQ(cmd("D"), 1);
    EXPECT_EQ(target.sent, (std::vector<std::string>{"z0,00000040,4"}));
}

TEST_F(TargetCmds, BcOfAnUnplantedDecimalAddress)
{
    config[0].instr_addr_bp_chs = 2;
    // Planted at 0x100 on purpose: if "bc 100" read its number as hexadecimal it would find this
    // breakpoint and send a removal.
    ASSERT_EQ(cmd("bs 0x100"), 1);
    target.sent.clear();
    EXPECT_EQ(cmd("bc 100"), 1);  // 100 is 0x64
    EXPECT_TRUE(target.sent.empty());
    EXPECT_NE(out.find("Address 0x64 is not a breakpoint"), std::string::npos);
}

// Calls the request composers directly, without a command line, to pin widths, byte order and
// number formats.
TEST_F(TargetCmds, ComposerTexts)
{
    unsigned v = 0;
    struct rd {
        int width;
        // A width that is not 1, 2 or 4 falls back to a single byte, as the row with 7 shows.
        const char* request;
    } reads[] = {{1, "m00000000,1"}, {7, "m00000000,1"}, {2, "m00000000,2"}, {4, "m00000000,4"}};
    for (const rd& r : reads) {
        target.sent.clear();
        EXPECT_EQ(zor_ep_gen_gdb_m(0ull, r.width, &v), 1);
        EXPECT_EQ(target.sent.at(0), r.request);
    }
    struct wr {
        BOOL big;
        // The data digits are in memory order: 0x1234 is sent as "1234" for a big-endian target
        // and as "3412" for a little-endian one.
        const char* request;
    } writes[] = {{1, "M00000102,2:1234"}, {0, "M00000102,2:3412"}};
    for (const wr& w : writes) {
        target.sent.clear();
        config[0].ejtag_endian = w.big;
        EXPECT_EQ(zor_ep_gen_gdb_up_m(0x102u, 2, 0x1234u), 1);
        EXPECT_EQ(target.sent.at(0), w.request);
    }
    target.sent.clear();
    // Register numbers are lower-case hexadecimal without leading zeros. Only the part up to "="
    // is compared, so the value's format is not fixed here.
    EXPECT_EQ(zor_ep_gen_gdb_up_p(0x1A2B, 1, 0), 1);
    EXPECT_EQ(zor_ep_gen_gdb_up_p(5, 1, 0), 1);
    EXPECT_EQ(target.sent.at(0).substr(0, 6), "P1a2b=");
    EXPECT_EQ(target.sent.at(1).substr(0, 3), "P5=");
    // One past the 32-bit range, the address grows from 8 digits to 16.
    EXPECT_EQ(zor_ep_gen_gdb_m(0x100000000ull, 4, &v), 1);
    EXPECT_EQ(target.sent.back(), "m0000000100000000,4");
}

// A reply has to hold enough digits for the width. "3412" is 0x1234 when the first byte is the low
// one and 0x3412 when it is the high one. "E01" is refused even at width 1, where its first two
// digits would pass for a byte, and "12" is too short for a word.
TEST_F(TargetCmds, ReadersDecodeByteOrderAndRefuseErrorReplies)
{
    struct row {
        BOOL big;
        const char* reply;
        int width;
        BOOL ok;
        unsigned value;
    } rows[] = {
        {0, "3412", 2, 1, 0x1234}, {1, "3412", 2, 1, 0x3412}, {1, "E01", 4, 0, 0},
        {1, "E01", 1, 0, 0},       {1, "12", 4, 0, 0},        {0, "78563412", 4, 1, 0x12345678},
    };
    // The same through the 8-digit request and the 16-digit one of an address past 4 GB (which
    // took "E01" for the byte 0xE0).
    for (unsigned long long at : {0x10ull, 0x100000010ull}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.reply << " width " << r.width << " at " << at);
            config[0].ejtag_endian = r.big;
            target.force_reply = r.reply;
            // A marker value: a refused read must leave the caller's variable untouched, so it has
            // to be found again afterwards.
            unsigned v = 0xDEAD;
            EXPECT_EQ(zor_ep_gen_gdb_m(at, r.width, &v), r.ok);
            EXPECT_EQ(v, r.ok ? r.value : 0xDEADu);
        }
    }
    // A register read answered "E01" is no register value.
    target.force_reply = "E01";
    unsigned two[2] = {};
    // Register 37 is 0x25, the number that ".pc" has in the request texts of this fixture.
    EXPECT_EQ(zor_ep_gen_gdb_p(37, two), 0);
    EXPECT_EQ(cmd("mw .pc"), 0);
}

TEST_F(TargetCmds, FlushCarriesRecordsAndNarrowsResults)
{
    // Script mode on a MIPS core is what turns the writes below into queue records instead of
    // requests.
    config[0].in_script_file = 1;
    ASSERT_TRUE(zor_ep_parse_queue_on());
    for (unsigned a : {0x80000000u, 0x80000004u, 0x80000008u})
        EXPECT_EQ(zor_ep_gen_gdb_up_m(a, 4, a + 1), 1);
    EXPECT_TRUE(target.sent.empty());  // queued, not sent
    zor_ep_parse_queue("mwaddr", 0x80000103u, 0, 1);
    EXPECT_EQ(zor_ep_parse_queue_results(ew_cache_header), 1u);
    unsigned res[1] = {};
    // The result window reads zeros without a probe; the list itself is what counts here.
    EXPECT_EQ(zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr), 1);
    ASSERT_EQ(g_lists.size(), 1u);
    // Every record takes three words: a code, the address and the value. The writes carry code 4,
    // and the one-byte read carries 6 with a zero in the value's place. The order is that of
    // queuing.
    EXPECT_EQ(g_lists[0],
              (std::vector<unsigned>{4, 0x80000000u, 0x80000001u, 4, 0x80000004u, 0x80000005u, 4,
                                     0x80000008u, 0x80000009u, 6, 0x80000103u, 0}));
    EXPECT_EQ(ew_cache_header, nullptr);
    (void)res;
    // The flush emptied the queue, so the count of 2 comes from this record alone.
    zor_ep_parse_queue("mwaddr_rep", 0x10, 0, 4);
    EXPECT_EQ(zor_ep_parse_queue_results(ew_cache_header), 2u);
}

// Picks a byte or half word out of a whole word by the low address bits. For 0x11223344, byte 3 is
// the top byte 0x11 in little-endian order and the bottom byte 0x44 in big-endian order. Width 4
// returns the word whatever the address is.
TEST_F(TargetCmds, NarrowingTable)
{
    struct row {
        int width;
        unsigned a;
        bool big;
        unsigned out;
    } rows[] = {
        {1, 0, false, 0x44},  {1, 3, false, 0x11},   {1, 0, true, 0x11},
        {1, 3, true, 0x44},   {2, 0, false, 0x3344}, {2, 2, false, 0x1122},
        {2, 0, true, 0x1122}, {2, 2, true, 0x3344},  {4, 1, true, 0x11223344},
    };
    for (const row& r : rows)
        EXPECT_EQ(zor_ep_parse_narrow(0x11223344u, r.width, r.a, r.big), r.out)
            << r.width << " " << r.a << " " << r.big;
}

TEST_F(TargetCmds, LongQueuesGoOverSeveralLists)
{
    config[0].in_script_file = 1;
    // Two full lists and a remainder of seven records, so both the split and the short last list
    // are covered.
    const unsigned n = ZOR_EP_QUEUE_LIST_MAX * 2 + 7;
    for (unsigned i = 0; i < n; ++i) zor_ep_parse_queue("ewaddr", 0x80000000u + 4 * i, i, 4);
    EXPECT_EQ(zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr), 1);
    ASSERT_EQ(g_lists.size(), 3u);
    EXPECT_EQ(g_lists[0].size(), 3u * ZOR_EP_QUEUE_LIST_MAX);
    EXPECT_EQ(g_lists[2].size(), 3u * 7);
    // Word 20 of the last list is the third word, the value, of its seventh record; the values
    // count up from 0, so it must be n - 1.
    EXPECT_EQ(g_lists[2][3 * 6 + 2], n - 1);  // the last record, in order
}

// With the core running, a flush of writes reports success and keeps the queue for later. A caller
// that passes a result buffer needs its values now, so it gets 0. In both cases no list runs and
// no record is lost.
TEST_F(TargetCmds, FlushWhileRunning)
{
    config[0].in_script_file = 1;
    zor_ep_parse_queue("ewaddr", 0x80000000u, 1, 4);
    config[0].run = 1;
    EXPECT_EQ(zor_ep_parse_ew_cache_wbuf(ew_cache_header, nullptr), 1);  // waits
    unsigned res[1] = {};
    EXPECT_EQ(zor_ep_parse_ew_cache_wbuf(ew_cache_header, res), 0);  // a read cannot wait
    EXPECT_NE(ew_cache_header, nullptr);
    EXPECT_TRUE(g_lists.empty());
}

// With script mode on but is_mips off, the write becomes a request straight away and the queue
// stays empty.
TEST_F(TargetCmds, OtherFamiliesWriteAtOnceInFastMode)
{
    config[0].is_mips = 0;
    config[0].in_script_file = 1;
    EXPECT_EQ(cmd("ew 80000000 12345678"), 1);
    EXPECT_EQ(ew_cache_header, nullptr);
    ASSERT_EQ(target.sent.size(), 1u);
    EXPECT_EQ(target.sent[0], "M80000000,4:12345678");
}

// With word_write set, a byte or half word is written by reading the word around it, changing the
// part and writing the whole word back. Little-endian 0x11223344 lies in memory as 44 33 22 11, so
// 5A at offset 1 gives "445a2211".
TEST_F(TargetCmds, MergesOfBytesAndHalfWords)
{
    struct row {
        const char* line;
        BOOL big;
        BOOL word_write;
        unsigned before;
        const char* request;  // the last request
    } rows[] = {
        {"eb 80000001 5A", 0, 1, 0x11223344, "M80000000,4:445a2211"},
        {"eh 80000002 abcd", 1, 1, 0x11223344, "M80000000,4:1122abcd"},
        {"eb 80000003 5A", 1, 1, 0x11223344, "M80000000,4:1122335a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        target.sent.clear();
        config[0].ejtag_endian = r.big;
        config[0].word_write = r.word_write;
        // Lays the starting word out in the row's byte order: the top byte comes first for
        // big-endian and last for little-endian.
        for (int i = 0; i < 4; ++i)
            target.mem[0x80000000ull + i] =
                static_cast<unsigned char>(r.before >> (r.big ? 8 * (3 - i) : 8 * i));
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(target.sent.size(), 2u);
        EXPECT_EQ(target.sent[0], "m80000000,4");
        EXPECT_EQ(target.sent[1].substr(0, std::strlen(r.request)), r.request);
    }
    // The same merge without a target: offset 1 in little-endian order is the 0x33 of 0x11223344.
    // The last argument may be null when the caller does not ask whether a merge took place.
    EXPECT_EQ(zor_ep_parse_merge(0x11223344u, 0x5A, 1, 1, false, nullptr), 0x11225A44u);
    bool merged = true;
    // A half word at offset 3 would run past the end of the word, so the old word comes back
    // unchanged and the flag is cleared.
    EXPECT_EQ(zor_ep_parse_merge(0x11223344u, 0xBEEF, 2, 3, false, &merged), 0x11223344u);
    EXPECT_FALSE(merged);
}

TEST_F(TargetCmds, OddHalfWordsAndListCounts)
{
    // An odd address draws a warning but does not stop the write, which goes out as a half word at
    // that address.
    EXPECT_EQ(cmd("eh 80000001 1234"), 1);
    EXPECT_NE(out.find("Unalign write"), std::string::npos);
    EXPECT_EQ(target.sent.back(), "M80000001,2:1234");

    target.sent.clear();
    // "l 10" means sixteen values here, and the values are hexadecimal too, the last "10" being
    // 16.
    EXPECT_EQ(cmd("ew 80000000 l 10 = 1 2 3 4 5 6 7 8 9 a b c d e f 10"), 1);
    EXPECT_EQ(target.sent.size(), 16u);  // the write count is hexadecimal
    target.sent.clear();
    EXPECT_EQ(cmd("mw 80000000 l 10"), 1);
    EXPECT_EQ(target.sent.size(), 10u);  // the read count is decimal

    // More values asked for than given: the list ends at the line end with a warning.
    target.sent.clear();
    EXPECT_EQ(cmd("ew 80000000 l 4 = 1 2"), 1);
    EXPECT_EQ(target.sent.size(), 2u);
    EXPECT_NE(out.find("Only 2 of 4 values given"), std::string::npos);
}

// These commands may switch the access flags for their own access and must put back what they
// found. The rows cover all four combinations of the two flags, so resetting them to one fixed
// pair would fail.
TEST_F(TargetCmds, ModeFlagsReturnToTheirValues)
{
    struct row {
        const char* line;
        BOOL secure_before;
        BOOL normal_before;
    } rows[] = {
        {"mwns 80000000", 1, 0},
        {"ew ff200100 1", 0, 0},
        {"ewns ff200100 1", 1, 1},
        {"mw ff200000", 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        config[0].arm_secure_access = r.secure_before;
        config[0].normal_memory_mode = r.normal_before;
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_EQ(config[0].arm_secure_access, r.secure_before);
        EXPECT_EQ(config[0].normal_memory_mode, r.normal_before);
    }
}

// The value goes out as 16 digits. A little-endian target gets the bytes reversed, so
// 1122334455667788 becomes 8877665544332211.
TEST_F(TargetCmds, EdRegisterValues)
{
    struct row {
        const char* line;
        BOOL big;
        const char* request;
    } rows[] = {
        {"ed .pc 1122334455667788", 1, "P25=1122334455667788"},
        {"ed .pc 1122334455667788", 0, "P25=8877665544332211"},
        {"ed .pc 1234", 1, "P25=0000000000001234"},  // a short value has zeros in front
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        target.sent.clear();
        config[0].ejtag_endian = r.big;
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(target.sent.size(), 1u);
        EXPECT_EQ(target.sent[0], r.request);
    }
}

TEST_F(TargetCmds, VariablesOfEwAndMw)
{
    // The last byte of a big-endian word whose other bytes read 0, so the word is 0x2a. The
    // variable holds it as eight hexadecimal digits without a prefix.
    target.mem[0x80000000ull + 3] = 0x2A;
    EXPECT_EQ(cmd("mw $x 80000000"), 1);
    const zor_ep_perl_var* x = zor_ep_perl_link_lookup(var_link_header, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->var_value, "0000002a");
    // The expression is evaluated before it is stored: 5 + 6 is 11, kept as "0000000b".
    EXPECT_EQ(cmd("ew $y = 5 + 6"), 1);
    const zor_ep_perl_var* y = zor_ep_perl_link_lookup(var_link_header, "y");
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(y->var_value, "0000000b");
    // Without a value the command empties the variable but keeps its record, so the pointer y
    // found above still serves for the check.
    EXPECT_EQ(cmd("ew $y"), 1);
    EXPECT_STREQ(y->var_value, "");
}

TEST_F(TargetCmds, ThreadDigitsAndMoniBits)
{
    config[0].tc_num = 8;
    config[0].cpu_type = 0x4034;  // thread selection reaches the back-end on the 34K only
    struct row {
        const char* line;
        const char* request;
    } rows[] = {{"thread 6", "Hg1"}, {"thread 0", "Hg1"}, {"thread 3", "Hg3"}};
    // With tc_num at 8, "thread 3" selects 3, while both 6 and 0 go out as "Hg1".
    for (const row& r : rows) {
        target.sent.clear();
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(target.sent.size(), 1u);
        EXPECT_EQ(target.sent[0], r.request);
    }
    target.sent.clear();
    // A 32-bit word has bits 0 to 31, so bit 32 is turned down with a message before any request
    // is sent, and the command still returns 1.
    EXPECT_EQ(cmd("moni 0x100 32"), 1);
    EXPECT_TRUE(target.sent.empty());
    EXPECT_NE(out.find("Bit 32"), std::string::npos);
}

TEST_F(TargetCmds, ConfigLimit)
{
    config[0].config_num = 2;
    // A number beyond config_num is reported, not selected: the return value is 1 all the same,
    // and acc_num staying 0 shows that the slot did not change.
    EXPECT_EQ(cmd("config 7"), 1);
    EXPECT_NE(out.find("The config or tap number exceed the max config/tap number !  The first "
                       "config number is 0."),
              std::string::npos);
    EXPECT_EQ(acc_num, 0);
}

// Each form of the run commands first writes the address, read as hexadecimal, to register 25 and
// then sends "c". The order matters, because the core would otherwise start from its old address.
TEST_F(TargetCmds, RunAtAnAddress)
{
    struct row {
        const char* line;
        const char* pc_request;
    } rows[] = {
        {"R 123", "P25=00000123"},
        {"R=123", "P25=00000123"},
        {"gi 123", "P25=00000123"},
        {"g =80000010", "P25=80000010"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        target.sent.clear();
        // Every row starts from a stopped core, whatever the run command of the row before left in
        // this flag.
        config[0].run = 0;
        EXPECT_EQ(cmd(r.line), 1);
        ASSERT_EQ(target.sent.size(), 2u);
        EXPECT_EQ(target.sent[0], r.pc_request);
        EXPECT_EQ(target.sent[1], "c");
    }
    EXPECT_EQ(std::string(config[0].prompt).substr(0, 3), "gi>");
}
