// GDB File-I/O requests built from a target program's parameter block, read through the
// dispatch layer's "m" entry from a fake target memory; and the memory-word reader they use.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zor_ep_dbg.h"
#include "zor_ep_gdb_fileio.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_file.h"

namespace {

constexpr unsigned BASE = 0x80000090;  // the default parameter block
constexpr unsigned DEPC = 0x80001000;

// Target memory behind the "m" entry of every family: bytes that are not there cannot be
// read (the handler answers "E01").
class target_memory {
   public:
    std::map<unsigned long long, unsigned char> bytes;
    std::vector<std::pair<unsigned long long, int>> reads;  // address, length of each "m"
    std::string reply_override;                             // when set, every "m" gets it

    target_memory()
    {
        ops_.m = &m;
        active() = this;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) saved_[f] = zor_ep_backend_install(f, &ops_);
    }
    ~target_memory()
    {
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, saved_[f]);
        active() = nullptr;
    }
    target_memory(const target_memory&) = delete;
    target_memory& operator=(const target_memory&) = delete;

    void put(unsigned addr, const std::vector<unsigned char>& b)
    {
        for (size_t i = 0; i < b.size(); ++i) bytes[addr + i] = b[i];
    }
    // A word in the target's byte order.
    void put_word(unsigned addr, unsigned v, bool big)
    {
        for (unsigned i = 0; i < 4; ++i)
            bytes[addr + i] = static_cast<unsigned char>(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    void put_string(unsigned addr, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i) bytes[addr + i] = static_cast<unsigned char>(s[i]);
        bytes[addr + s.size()] = 0;
    }

   private:
    zor_ep_backend_ops ops_{};
    const zor_ep_backend_ops* saved_[ZOR_EP_FAMILY_COUNT] = {};

    static target_memory*& active()
    {
        static target_memory* a = nullptr;
        return a;
    }
    static BOOL m(gdb_cmd* req)
    {
        target_memory* t = active();
        if (!zor_ep_dbg_get_packet_len(req)) {
            zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
            return 1;
        }
        t->reads.push_back({req->addr_base, req->data_len});
        if (!t->reply_override.empty()) {
            std::memcpy(req->send_buf, t->reply_override.c_str(), t->reply_override.size() + 1);
            req->send_len = static_cast<int>(t->reply_override.size());
            return 1;
        }
        static const char* d = "0123456789abcdef";
        for (int i = 0; i < req->data_len; ++i) {
            auto it = t->bytes.find(req->addr_base + static_cast<unsigned>(i));
            if (it == t->bytes.end()) {
                zor_ep_dbg_mes(req, ZOR_EP_REPLY_E01);
                return 1;
            }
            req->send_buf[2 * i] = d[it->second >> 4];
            req->send_buf[2 * i + 1] = d[it->second & 15];
        }
        req->send_buf[2 * req->data_len] = '\0';
        req->send_len = 2 * req->data_len;
        return 1;
    }
};

zor_ep_conf& fresh_slot(bool big)
{
    acc_num = 0;
    zor_ep_conf_set_defaults(0);
    zor_ep_conf& c = config[0];
    c.is_mips = 1;
    c.ejtag_endian = big;
    c.file_io_sup = 1;
    c.file_io_base_addr = BASE;
    c.depc_buf = DEPC;
    c.error_no_exit = 1;  // a failed read returns from the exit routine
    c.quit_dead_without_input = 1;
    c.wr_dbg2file = 0;
    return c;
}

// A stop at SDBBP 5 with call `call` and its four arguments in the parameter block.
// Target RAM 0x80000000-0x80004FFF (zeros) holds the instruction, the block and the strings.
void stop_at_call(target_memory& mem, bool big, unsigned call, std::vector<unsigned> args)
{
    for (unsigned a = 0x80000000; a < 0x80005000; ++a) mem.bytes.emplace(a, 0);
    args.resize(4, 0);
    mem.put_word(DEPC, 0x7000017F, big);
    mem.put_word(BASE, call, big);
    for (unsigned i = 0; i < 4; ++i) mem.put_word(BASE + 12 + 4 * i, args[i], big);
}

struct io_result {
    int len;
    std::string text;
    std::string out;
    bool tail_untouched;
};

io_result run_file_io()
{
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    testing::internal::CaptureStdout();
    const int len = zor_ep_gdb_file_io(buf);
    io_result r{len, std::string(buf, len > 0 ? static_cast<size_t>(len) : 0),
                testing::internal::GetCapturedStdout(), true};
    for (size_t i = len > 0 ? static_cast<size_t>(len) : 0; i < sizeof buf; ++i)
        r.tail_untouched = r.tail_untouched && buf[i] == '#';
    return r;
}

class FileIoCalls : public testing::TestWithParam<bool> {};

TEST_P(FileIoCalls, EveryCallGivesItsRequest)
{
    const bool big = GetParam();
    const unsigned NAME = 0x80002000, NAME2 = 0x80002100, LONG = 0x80002200;
    struct row {
        unsigned call;
        std::vector<unsigned> args;
        const char* text;
    };
    const row rows[] = {
        {0, {NAME, 0x241, 0x1B6, 0x55}, "Fopen,80002000/0006,00000241,000001b6"},
        {1, {3}, "Fclose,00000003"},
        {2, {4, 0x80003000, 0x200}, "Fread,00000004,80003000,00000200"},
        {3, {1, 0x80003000, 0x11}, "Fwrite,00000001,80003000,00000011"},
        {4, {5, 0xFFFFFFF0, 2}, "Flseek,00000005,fffffff0,00000002"},
        {5, {NAME, NAME2}, "Frename,80002000/6,80002100/b"},
        {5, {LONG, 0}, "Frename,80002200/80,00000000/0"},
        {6, {NAME}, "Funlink,80002000/0006"},
        {7, {LONG, 0x80004000}, "Fstat,80002200/80,80004000"},
        {7, {NAME, 0x80004000}, "Fstat,80002000/6,80004000"},
        {8, {3, 0x80004000}, "Ffstat,00000003,80004000"},
        {9, {0x80004100, 0}, "Fgettimeofday,80004100,00000000"},
        {10, {1}, "Fisatty,00000001"},
        {11, {NAME2}, "Fsystem,80002100/000b"},
        {11, {0}, "Fsystem,00000000/0000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        fresh_slot(big);
        target_memory mem;
        mem.put_string(NAME, "a.txt");                // five characters
        mem.put_string(NAME2, "ls -l /tmp");          // ten characters
        mem.put_string(LONG, std::string(127, 'x'));  // ends in the last byte read
        stop_at_call(mem, big, r.call, r.args);
        const io_result res = run_file_io();
        EXPECT_EQ(res.text, r.text);
        EXPECT_EQ(res.len, static_cast<int>(std::strlen(r.text)));
        EXPECT_TRUE(res.tail_untouched);
        EXPECT_EQ(res.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, FileIoCalls, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "big" : "little");
                         });

TEST(FileIo, RequestLengthsOfTheTwelveCalls)
{
    // Lengths with the shortest and longest length fields where a call has one.
    const unsigned SHORT = 0x80002000, LONG = 0x80002200;
    struct row {
        unsigned call;
        std::vector<unsigned> args;
        int len;
    };
    const row rows[] = {
        {0, {SHORT}, 37}, {1, {}, 15},      {2, {}, 32},           {3, {}, 33},
        {4, {}, 33},      {5, {0, 0}, 29},  {5, {LONG, LONG}, 31}, {6, {SHORT}, 21},
        {7, {0}, 25},     {7, {LONG}, 26},  {8, {}, 24},           {9, {}, 31},
        {10, {}, 16},     {11, {LONG}, 21},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        fresh_slot(false);
        target_memory mem;
        mem.put_string(SHORT, "");
        mem.put_string(LONG, std::string(127, 'y'));
        stop_at_call(mem, false, r.call, r.args);
        EXPECT_EQ(run_file_io().len, r.len);
    }
}

TEST(FileIo, ArgumentsAreReadInTheTargetsByteOrder)
{
    fresh_slot(false);
    target_memory mem;
    stop_at_call(mem, false, 1, {});
    mem.put(BASE + 12, {0x03, 0x00, 0x00, 0x00});
    EXPECT_EQ(run_file_io().text, "Fclose,00000003");

    fresh_slot(true);
    target_memory be;
    stop_at_call(be, true, 1, {});
    be.put(BASE + 12, {0x03, 0x00, 0x00, 0x00});
    EXPECT_EQ(run_file_io().text, "Fclose,03000000");
}

TEST(FileIo, OnlyAnSdbbp5StopIsACall)
{
    struct row {
        const char* what;
        unsigned depc;
        unsigned at;  // where the instruction is stored
        std::vector<unsigned char> le, be;
        int len;  // 0: not a call
    };
    const row rows[] = {
        {"MIPS32 SDBBP 5", DEPC, DEPC, {0x7F, 0x01, 0x00, 0x70}, {0x70, 0x00, 0x01, 0x7F}, 15},
        {"MIPS32 SDBBP 0", DEPC, DEPC, {0x3F, 0x00, 0x00, 0x70}, {0x70, 0x00, 0x00, 0x3F}, 0},
        {"MIPS16e SDBBP 5", DEPC + 1, DEPC, {0xA1, 0xE8}, {0xE8, 0xA1}, 15},
        {"MIPS16e SDBBP 5 at DEPC+2", DEPC + 3, DEPC + 2, {0xA1, 0xE8}, {0xE8, 0xA1}, 15},
        {"MIPS16e SDBBP 0", DEPC + 1, DEPC, {0x01, 0xE8}, {0xE8, 0x01}, 0},
    };
    for (bool big : {false, true}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << (big ? " big" : " little"));
            zor_ep_conf& c = fresh_slot(big);
            c.depc_buf = r.depc;
            target_memory mem;
            stop_at_call(mem, big, 1, {3});
            mem.put(DEPC, {0, 0, 0, 0});
            mem.put(r.at, big ? r.be : r.le);
            EXPECT_EQ(run_file_io().len, r.len);
        }
    }
}

TEST(FileIo, NotACallWhenOffOrTheCallNumberIsUnknown)
{
    {
        zor_ep_conf& c = fresh_slot(false);
        c.file_io_sup = 0;
        target_memory mem;
        stop_at_call(mem, false, 1, {3});
        EXPECT_EQ(run_file_io().len, 0);
        EXPECT_TRUE(mem.reads.empty());  // nothing is read
    }
    for (unsigned call : {12u, 0x100u, 0xFFFFFFFFu}) {
        fresh_slot(false);
        target_memory mem;
        stop_at_call(mem, false, call, {3});
        const io_result r = run_file_io();
        EXPECT_EQ(r.len, 0);
        EXPECT_EQ(r.out, "");
    }
}

TEST(FileIo, StringWithoutAnEndWithin128BytesIsRefused)
{
    const unsigned NAME = 0x80002000;
    for (unsigned call : {0u, 5u, 6u, 7u, 11u}) {
        SCOPED_TRACE(call);
        fresh_slot(false);
        target_memory mem;
        for (unsigned i = 0; i < 200; ++i) mem.bytes[NAME + i] = 'z';
        stop_at_call(mem, false, call, {NAME, NAME});
        const io_result r = run_file_io();
        EXPECT_EQ(r.len, 0);
        EXPECT_NE(r.out.find("not terminated within 128 bytes"), std::string::npos) << r.out;
        for (const auto& [addr, len] : mem.reads) {  // nothing past the 128 bytes is read
            if (addr >= NAME) {
                EXPECT_LE(addr + static_cast<unsigned>(len), NAME + 128u);
            }
        }
    }
}

TEST(FileIo, FailedReadsEndTheCall)
{
    struct row {
        const char* what;
        void (*damage)(target_memory&);
        const char* message;
    };
    const row rows[] = {
        {"instruction", [](target_memory& m) { m.bytes.erase(DEPC + 2); },
         "File IO check read a non-accessiable address (DEPC)!\n"},
        {"call number", [](target_memory& m) { m.bytes.erase(BASE + 1); }, ""},
        {"arguments", [](target_memory& m) { m.bytes.erase(BASE + 27); }, ""},
        {"string", [](target_memory& m) { m.bytes.erase(0x80002000 + 100); }, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh_slot(true);
        target_memory mem;
        stop_at_call(mem, true, 0, {0x80002000, 0, 0});
        mem.put_string(0x80002000, "file");
        r.damage(mem);
        const io_result res = run_file_io();
        EXPECT_EQ(res.len, 0);
        EXPECT_EQ(res.out, r.message);
    }
}

// ---- the memory-word reader -----------------------------------------------------------------

TEST(GenGdbM, ValueInTheTargetsNumericOrder)
{
    struct row {
        bool big;
        int len;
        unsigned value;
        const char* request_len;
    };
    // Memory at 0x1000: a1 e8 33 44.
    const row rows[] = {
        {false, 4, 0x4433E8A1, "4"}, {true, 4, 0xA1E83344, "4"}, {false, 2, 0xE8A1, "2"},
        {true, 2, 0xA1E8, "2"},      {false, 1, 0xA1, "1"},      {true, 1, 0xA1, "1"},
        {false, 7, 0xA1, "1"},  // any other width is one byte
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.len << (r.big ? " big" : " little"));
        fresh_slot(r.big);
        target_memory mem;
        mem.put(0x1000, {0xA1, 0xE8, 0x33, 0x44});
        unsigned v = 0;
        EXPECT_EQ(zor_ep_gen_gdb_m(0x1000, r.len, &v), 1);
        EXPECT_EQ(v, r.value);
        ASSERT_EQ(mem.reads.size(), 1u);
        EXPECT_EQ(mem.reads[0].second, std::stoi(r.request_len));
    }
}

TEST(GenGdbM, ErrorReplyIsAFailedRead)
{
    fresh_slot(false);
    target_memory mem;
    unsigned v = 0x5A5A;
    EXPECT_EQ(zor_ep_gen_gdb_m(0x2000, 4, &v), 0);  // nothing there: "E01"
    EXPECT_EQ(v, 0x5A5Au);
    mem.reply_override = "12";  // too short for a word
    EXPECT_EQ(zor_ep_gen_gdb_m(0x2000, 4, &v), 0);
    EXPECT_EQ(v, 0x5A5Au);
}

TEST(GenGdbM, LogsTheReadWord)
{
    zor_ep_conf& c = fresh_slot(false);
    target_memory mem;
    mem.put(0x1000, {0xA1, 0xE8, 0x33, 0x44});
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    c.log_file_hdl = log;
    c.wr_dbg2file = 1;
    unsigned v = 0;
    EXPECT_EQ(zor_ep_gen_gdb_m(0x1000, 4, &v), 1);
    c.wr_dbg2file = 0;
    c.log_file_hdl = nullptr;
    std::rewind(log);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    EXPECT_STREQ(line, "Read 4433e8a1 from address 0x1000 .\n");
}

}  // namespace
