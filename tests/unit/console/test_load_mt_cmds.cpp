// Loading, dumping, cache, flash and memory-test commands against a recording dispatch layer:
// a back-end table that keeps every request and answers from a byte memory that can hold a
// stuck bit or an aliased range, so each case sees the exact requests and what a faulty memory
// makes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console_support.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_gdb.h"
#include "zor_ep_parse_load.h"
#include "zor_ep_parse_memsys.h"
#include "zor_ep_parse_util.h"

using console_test::ConsoleTest;

namespace {

struct fake_memory {
    std::vector<std::string> sent;                    // request texts, in order
    std::vector<std::string> calls;                   // the other operations, in order
    std::map<unsigned long long, unsigned char> mem;  // byte memory (missing bytes read 0)
    unsigned long long stuck_addr = ~0ull;            // a byte whose bit `stuck_bit` reads 0
    unsigned stuck_bit = 0;
    unsigned long long alias_from = 0, alias_to = 0, alias_len = 0;  // [from, from+len) -> to
    int refuse_write = -1;  // the "M" request (from 0) that the back-end refuses
    int writes = 0;
    std::vector<BOOL> dma_at_write;  // dma_sup while each write was carried out
    BOOL result = TRUE;              // of the cache, IMEM and flash operations
    std::string flash_file;
    unsigned flash_base = 0, flash_dest = 0;

    unsigned long long where(unsigned long long a) const
    {
        return a >= alias_from && a < alias_from + alias_len ? a - alias_from + alias_to : a;
    }
    unsigned char get(unsigned long long a)
    {
        unsigned char b = mem[where(a)];
        if (a == stuck_addr) b &= static_cast<unsigned char>(~(1u << stuck_bit));
        return b;
    }
};
fake_memory* F = nullptr;

void reply(gdb_cmd* req, const std::string& text)
{
    std::memcpy(req->send_buf, text.c_str(), text.size() + 1);
    req->send_len = static_cast<int>(text.size());
}

BOOL op_m(gdb_cmd* req)
{
    F->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    zor_ep_dbg_get_packet_len(req);
    static const char* d = "0123456789abcdef";
    std::string r;
    for (int i = 0; i < req->data_len; ++i) {
        const unsigned b = F->get(req->addr_base + i);
        r += d[b >> 4];
        r += d[b & 15];
    }
    reply(req, r);
    return TRUE;
}

BOOL op_rd_imem(gdb_cmd* req)
{
    F->calls.push_back("rd_imem");
    return op_m(req);
}

BOOL store(gdb_cmd* req)
{
    F->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    F->dma_at_write.push_back(zor_ep_cur().dma_sup);
    if (F->writes++ == F->refuse_write) {
        reply(req, "E03");
        return FALSE;
    }
    zor_ep_dbg_get_packet_len(req);
    for (int i = 0; i < req->data_len; ++i) {
        const char* p = req->rec_buf + req->data_loc + 2 * i;
        F->mem[F->where(req->addr_base + i)] =
            static_cast<unsigned char>(zor_ep_from_hex(p[0]) * 16 + zor_ep_from_hex(p[1]));
    }
    reply(req, "OK");
    return TRUE;
}

BOOL op_wr_imem(gdb_cmd* req)
{
    F->calls.push_back("wr_imem");
    return store(req);
}

BOOL op_ok(gdb_cmd* req)
{
    F->sent.emplace_back(req->rec_buf, static_cast<size_t>(req->rec_len));
    reply(req, "OK");
    return TRUE;
}

BOOL op_g(gdb_cmd* req)
{
    F->calls.push_back("g");
    reply(req, "00000000");
    return TRUE;
}

template <int N>
BOOL named(void)
{
    static const char* const names[] = {"icache_inv", "icache_lock1", "icache_lockd", "dcache_inv",
                                        "dcache_wb",  "dcache_wbinv", "imem_fill",    "imemon"};
    F->calls.push_back(names[N]);
    return F->result;
}
template <int N>
BOOL banked(unsigned bank)
{
    static const char* const names[] = {"imem_on", "imem_off", "dmem_on", "dmem_off"};
    F->calls.push_back(std::string(names[N]) + " " + std::to_string(bank));
    return F->result;
}
BOOL op_erase(unsigned addr)
{
    F->calls.push_back("erase " + std::to_string(addr));
    return F->result;
}
BOOL op_flash(const char* file, unsigned base, unsigned dest)
{
    F->calls.push_back("program");
    F->flash_file = file;
    F->flash_base = base;
    F->flash_dest = dest;
    return TRUE;
}

const zor_ep_backend_ops kFake = [] {
    zor_ep_backend_ops ops{};
    ops.m = op_m;
    ops.up_m = store;
    ops.rd_imem = op_rd_imem;
    ops.wr_imem = op_wr_imem;
    ops.p = op_ok;
    ops.up_p = op_ok;
    ops.g = op_g;
    ops.icache_inv = named<0>;
    ops.icache_lock1 = named<1>;
    ops.icache_lockd = named<2>;
    ops.dcache_inv = named<3>;
    ops.dcache_wb = named<4>;
    ops.dcache_wbinv = named<5>;
    ops.imem_fill = named<6>;
    ops.imemon = named<7>;
    ops.imem_on = banked<0>;
    ops.imem_off = banked<1>;
    ops.dmem_on = banked<2>;
    ops.dmem_off = banked<3>;
    ops.flash_ers_chip = op_erase;
    ops.flash_driver = op_flash;
    return ops;
}();

class LoadMt : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        F = &fake;
        for (int f : {ZOR_EP_FAMILY_MIPS, ZOR_EP_FAMILY_ARM})
            before_[f] = zor_ep_backend_install(f, &kFake);
        config[0].is_mips = 1;
        config[0].cpu_type = 0x93;  // a MIPS 24K
        config[0].ejtag_endian = 1;
        config[0].prompt_mes_show = 1;
        config[0].error_no_exit = 1;
        config[0].run = 0;
    }
    void TearDown() override
    {
        for (int f : {ZOR_EP_FAMILY_MIPS, ZOR_EP_FAMILY_ARM}) zor_ep_backend_install(f, before_[f]);
        F = nullptr;
        ConsoleTest::TearDown();
    }
    std::vector<std::string> writes() const
    {
        std::vector<std::string> w;
        for (const std::string& s : fake.sent)
            if (s[0] == 'M') w.push_back(s);
        return w;
    }
    fake_memory fake;

   private:
    const zor_ep_backend_ops* before_[ZOR_EP_FAMILY_COUNT] = {};
};

TEST_F(LoadMt, RawImageGoesOutInChunksOfTheLargestWrite)
{
    config[0].dbg_xm_max_size = 16;
    struct row {
        int bytes;
        unsigned addr;
        std::vector<std::string> heads;  // each request's text up to the data
    } rows[] = {
        {16, 0x80000000, {"M80000000,00010:"}},
        {17, 0x80000000, {"M80000000,00010:", "M80000010,00001:"}},
        {33, 0x80001000, {"M80001000,00010:", "M80001010,00010:", "M80001020,00001:"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        fake.sent.clear();
        std::string image;
        for (int i = 0; i < r.bytes; ++i) image += static_cast<char>(i * 7 + 1);
        write("img.bin", image);
        char line[64];
        std::snprintf(line, sizeof line, "load img.bin %x", r.addr);
        EXPECT_EQ(cmd(line), 1);
        const std::vector<std::string> w = writes();
        ASSERT_EQ(w.size(), r.heads.size());
        for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].substr(0, 16), r.heads[i]);
        for (int i = 0; i < r.bytes; ++i)
            EXPECT_EQ(fake.mem[r.addr + i], static_cast<unsigned char>(i * 7 + 1)) << i;
    }
}

TEST_F(LoadMt, BootRomWritesGoWithoutDma)
{
    config[0].dma_sup = 1;
    write("img.bin", "abcd");
    for (unsigned a : {0x1FC00000u, 0x1FCFFFFCu, 0x80000000u, 0x1FD00000u}) {
        SCOPED_TRACE(a);
        fake.dma_at_write.clear();
        char line[64];
        std::snprintf(line, sizeof line, "load img.bin %x", a);
        EXPECT_EQ(cmd(line), 1);
        ASSERT_EQ(fake.dma_at_write.size(), 1u);
        EXPECT_EQ(fake.dma_at_write[0], (a & 0xFFF00000u) == 0x1FC00000u ? 0 : 1);
        EXPECT_EQ(config[0].dma_sup, 1);  // put back
    }
}

TEST_F(LoadMt, LoadAddressForms)
{
    write("img.bin", "abcd");
    zor_ep_perl_var* v = zor_ep_parse_var_get("where");
    std::snprintf(v->var_value, sizeof v->var_value, "%s", "80002000");
    struct row {
        const char* line;
        BOOL result;
        const char* out_has;
        const char* request;  // none: nothing sent
    } rows[] = {
        {"load img.bin", 1, "Undefined the address to be load!", nullptr},
        {"load img.bin @$nosuch", 1, "Undefined the address to be load!", nullptr},
        {"load img.bin @$where", 1, "Load file img.bin to memory!", "M80002000,00004:61626364"},
        {"load img.bin 80003000", 1, "begin at address 0x80003000 .", "M80003000,00004:61626364"},
        {"load missing.bin 80003000", 0, "", nullptr},
        {"ldimem img.bin 4000", 1, "", "M00004000,00004:61626364"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        fake.sent.clear();
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_NE(out.find(r.out_has), std::string::npos) << out;
        if (r.request == nullptr)
            EXPECT_TRUE(fake.sent.empty());
        else
            ASSERT_EQ(fake.sent, std::vector<std::string>{r.request});
    }
    EXPECT_EQ(fake.calls, std::vector<std::string>{"wr_imem"});
}

TEST_F(LoadMt, ARefusedWriteFailsTheLoadAndStopsIt)
{
    config[0].dbg_xm_max_size = 4;
    write("img.bin", "abcdefghijkl");
    fake.refuse_write = 1;
    EXPECT_EQ(cmd("load img.bin 80000000"), 0);
    EXPECT_EQ(writes().size(), 2u);  // the third chunk is not sent
    write("empty.bin", "");
    EXPECT_EQ(cmd("load empty.bin 80000000"), 0);
    EXPECT_NE(out.find("There is no data in this img file!"), std::string::npos);
}

// A folder opens as a file on some systems and tells a length it never gives.
TEST_F(LoadMt, AFolderIsNoImage)
{
    std::error_code ec;
    std::filesystem::create_directory("a_folder", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(cmd("load a_folder 80000000"), 0);
    EXPECT_TRUE(writes().empty());
    std::filesystem::remove("a_folder", ec);
}

TEST_F(LoadMt, LfWithoutADebugFileAndAfterOne)
{
    EXPECT_EQ(cmd("lf"), 1);
    EXPECT_NE(out.find("No debug file opened"), std::string::npos);
    write("junk.bin", "no elf image here");
    config[0].file_current_debug = std::fopen("junk.bin", "rb");
    ASSERT_NE(config[0].file_current_debug, nullptr);
    (void)cmd("lf");
    // The load closed the file: the slot does not keep the handle.
    EXPECT_EQ(config[0].file_current_debug, nullptr);
}

TEST_F(LoadMt, EightOFiftyOneImageKinds)
{
    struct row {
        const char* name;
        zor_ep_8051_image kind;
        unsigned bank;
    } rows[] = {
        {"prog.hex", zor_ep_8051_image::hex, 0},
        {"prog.HEX", zor_ep_8051_image::hex, 0},
        {"prog.H02", zor_ep_8051_image::banked, 2},
        {"prog.hff", zor_ep_8051_image::banked, 0xFF},
        {"prog.H00", zor_ep_8051_image::banked, 0},
        {"prog.H1G", zor_ep_8051_image::use_load, 0},
        {"prog.H1", zor_ep_8051_image::use_load, 0},
        {"prog.bin", zor_ep_8051_image::use_load, 0},
        {"prog.txt", zor_ep_8051_image::bad_format, 0},
        {"prog", zor_ep_8051_image::omf, 0},
        {"prog.H0200000000000000000000000000000000000000", zor_ep_8051_image::bad_format, 0},
        {"prog.hexadecimal", zor_ep_8051_image::bad_format, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        unsigned bank = 0xAAA;
        EXPECT_EQ(zor_ep_parse_8051_image_kind(r.name, &bank), r.kind);
        if (r.kind == zor_ep_8051_image::banked) {
            EXPECT_EQ(bank, r.bank);
        }
    }
}

TEST_F(LoadMt, LOnAnEightOFiftyOneSlot)
{
    config[0].is_8051 = 1;
    config[0].is_mips = 0;
    config[0].r8051_codeMemoryWritable = 1;
    struct row {
        const char* line;
        const char* out_has;
    } rows[] = {
        {"l prog.bin", "Please use \"load\" instead of \"l\""},
        {"l prog.H1G", "Please use \"load\" instead of \"l\""},
        {"l prog.txt", "Error: only .hex,.H01~Hff, .bin and AOMF-51 file format is supported!"},
        {"l prog.hex", "The 8051 back-end is not in this build!"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_NE(out.find(r.out_has), std::string::npos) << out;
    }
    EXPECT_TRUE(fake.sent.empty());
}

TEST_F(LoadMt, DumpAndFwPickTargetMemoryOrImem)
{
    for (unsigned i = 0; i < 8; ++i)
        fake.mem[0x80000000 + i] = static_cast<unsigned char>(0xA0 + i);
    struct row {
        const char* line;
        BOOL result;
        bool imem;
    } rows[] = {
        {"dump 80000000 8 d1.bin", 1, false},  {"fw d2.bin 80000000 8", 1, false},
        {"fw o d3.bin 80000000 8", 1, false},  {"fw a d4.bin 80000000 8", 1, true},
        {"dpimem d5.bin 80000000 8", 1, true}, {"dpimem o d6.bin 80000000 8", 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        fake.calls.clear();
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_EQ(!fake.calls.empty() && fake.calls[0] == "rd_imem", r.imem);
        const std::string name = std::string(r.line).substr(std::string(r.line).find("d", 2), 6);
        EXPECT_EQ(read(name), "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7") << name;
    }
    EXPECT_EQ(cmd("dump 80000000 8"), 0);
    EXPECT_NE(out.find("No file name read!return "), std::string::npos);
    EXPECT_EQ(cmd("fw"), 0);
    EXPECT_EQ(cmd("dump @$nosuch 8 x.bin"), 1);
    EXPECT_NE(out.find("Undefined the address to be dump!"), std::string::npos);
    EXPECT_EQ(cmd("dump 80000000 @$nosuch x.bin"), 1);
    EXPECT_NE(out.find("Undefined the count to be dump!"), std::string::npos);
}

// ---- cache and flash ----------------------------------------------------------------------

TEST_F(LoadMt, CacheUnitsAndOperations)
{
    struct row {
        const char* line;
        BOOL ok;  // the operation's result
        BOOL result;
        const char* call;  // none: no operation
        const char* out;
    } rows[] = {
        {"cache i inv", 1, 1, "icache_inv", "Icache invalidated!"},
        {"cache I CLEAR", 1, 1, "icache_inv", "Icache invalidated!"},
        {"cache i lock1", 1, 1, "icache_lock1", "Icache locked 1 !"},
        {"cache i lockdown", 0, 0, "icache_lockd", "Icache lock down failed!"},
        {"cache d wb", 1, 1, "dcache_wb", "Dcache write back over!"},
        {"cache d writeback", 0, 0, "dcache_wb", "Dcache write back failed!"},
        {"cache d wbinv", 1, 1, "dcache_wbinv", "Dcache write back and invalidate over!"},
        {"cache d invalid", 1, 1, "dcache_inv", "Dcache invalidated!"},
        {"cache imem on", 1, 1, "imem_on 0", "Imem on!"},
        {"cache imem1 off", 1, 1, "imem_off 1", "Imem off!"},
        {"cache imem1 fill", 1, 1, "imem_fill", "Imem filled!"},
        {"cache dmem0 off", 0, 0, "dmem_off 0", "DMEM off failed!"},
        {"cache dmem1 on", 1, 1, "dmem_on 1", "Dmem on!"},
        {"cache d lock1", 1, 1, nullptr, ""},  // not an operation of that unit
        {"cache x inv", 1, 1, nullptr, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        fake.calls.clear();
        fake.result = r.ok;
        EXPECT_EQ(cmd(r.line), r.result);
        ASSERT_FALSE(fake.calls.empty());
        EXPECT_EQ(fake.calls[0], "g");  // the registers first
        if (r.call == nullptr) {
            EXPECT_EQ(fake.calls.size(), 1u);
        } else {
            ASSERT_EQ(fake.calls.size(), 2u);
            EXPECT_EQ(fake.calls[1], r.call);
            EXPECT_NE(out.find(r.out), std::string::npos) << out;
        }
    }
}

TEST_F(LoadMt, CacheWithoutOperation)
{
    struct row {
        const char* line;
        BOOL shown;
        bool message;
    } rows[] = {
        {"cache d", 1, true},
        {"cache d", 0, false},
        {"cache i", 0, true},
        {"cache", 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        config[0].prompt_mes_show = r.shown;
        EXPECT_EQ(cmd(r.line), 0);
        EXPECT_EQ(out.find("no operation required !") != std::string::npos, r.message) << out;
    }
}

TEST_F(LoadMt, FlashEraseAndProgram)
{
    struct row {
        const char* line;
        BOOL erase_ok;
        BOOL result;
        std::vector<std::string> calls;
    } rows[] = {
        {"flash x", 1, 1, {}},
        {"flash", 1, 0, {}},
        {"flash e 0x1fc00000", 1, 1, {"erase 532676608"}},
        {"flash e 100", 0, 0, {"erase 100"}},
        {"flash w", 1, 0, {}},
        {"flash w boot.bin 0xbfc00000 0", 0, 0, {"erase 3217031168"}},
        {"flash w boot.bin 0xbfc00000 0x10", 1, 1, {"erase 3217031168", "program"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        fake.calls.clear();
        fake.result = r.erase_ok;
        EXPECT_EQ(cmd(r.line), r.result);
        EXPECT_EQ(fake.calls, r.calls);
    }
    EXPECT_EQ(fake.flash_file, "boot.bin");
    EXPECT_EQ(fake.flash_base, 0xBFC00000u);
    EXPECT_EQ(fake.flash_dest, 0x10u);
}

// ---- mt -----------------------------------------------------------------------------------

// The addresses of the one-word writes of a memory test, in order, with their values.
std::vector<std::pair<unsigned, unsigned>> word_writes(const std::vector<std::string>& sent)
{
    std::vector<std::pair<unsigned, unsigned>> w;
    for (const std::string& s : sent)
        if (s[0] == 'M' && s.find(",4:") != std::string::npos)
            w.emplace_back(std::stoul(s.substr(1, 8), nullptr, 16),
                           std::stoul(s.substr(s.find(':') + 1, 8), nullptr, 16));
    return w;
}

TEST_F(LoadMt, WalkingPatterns)
{
    EXPECT_EQ(cmd("mt 80000000 80000100 2"), 1);
    const auto w = word_writes(fake.sent);
    ASSERT_EQ(w.size(), 66u);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(w[i].first, 0x80000000u);
        EXPECT_EQ(w[i].second, i < 32 ? 0x80000000u >> i : 0u) << i;
    }
    unsigned z = 0x7FFFFFFFu;
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(w[33 + i].second, z) << i;
        z = (z >> 1) | (z << 31);
    }
    EXPECT_EQ(w[34].second, 0xBFFFFFFFu);
    EXPECT_EQ(w[65].second, 0x7FFFFFFFu);
    EXPECT_NE(out.find("\nMemory test success !"), std::string::npos);
}

TEST_F(LoadMt, RotatingAddressWalk)
{
    struct row {
        const char* line;
        std::vector<unsigned> addrs;
    } rows[] = {
        {"mt 80000000 80000100 3",
         {0x80000000, 0x80000004, 0x80000008, 0x80000010, 0x80000020, 0x80000040, 0x80000080}},
        {"mt c0000000 c0000100 3", {}},
        {"mt 80000000 L 9 3", {0x80000000, 0x80000004, 0x80000008}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        fake.sent.clear();
        EXPECT_EQ(cmd(r.line), 1);
        const auto w = word_writes(fake.sent);
        ASSERT_EQ(w.size(), r.addrs.size());
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].first, r.addrs[i]);
            EXPECT_EQ(w[i].second, 0xABCD1234u + i);
        }
        EXPECT_NE(out.find("Rotating address test Success."), std::string::npos);
    }
}

TEST_F(LoadMt, RotatingOffsetThatWrapsEndsTheWalk)
{
    // From 0 the offset doubles up to 0x80000000 and then wraps: the walk ends there.
    EXPECT_EQ(cmd("mt 0 b0000000 3"), 1);
    const auto w = word_writes(fake.sent);
    ASSERT_EQ(w.size(), 31u);
    EXPECT_EQ(w.back().first, 0x80000000u);
    EXPECT_LE(w.size(), ZOR_EP_MT_TABLE);
}

TEST_F(LoadMt, OnlyTheSeparatorForAnUnknownTest)
{
    EXPECT_EQ(cmd("mt 80000000 80000100 4"), 1);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(out, "---------------------- \nMemory test success !");
}

TEST_F(LoadMt, AStuckBitFailsTheTest)
{
    struct row {
        BOOL mt_error_ret;
        size_t writes;  // walking-one writes done before the command ended
    } rows[] = {{0, 33}, {1, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mt_error_ret);
        fake.sent.clear();
        fake.mem.clear();
        fake.stuck_addr = 0x80000000;  // bit 7 of the word's first byte (big-endian: bit 31)
        fake.stuck_bit = 7;
        config[0].mt_error_ret = r.mt_error_ret;
        EXPECT_EQ(cmd("mt 80000000 80000100 2"), 0);
        EXPECT_NE(out.find("Error: write data 0x80000000 , read data 0x0 . \n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("Memory test success !"), std::string::npos) << out;
        EXPECT_EQ(out.find("Walking 1 data test Success."), std::string::npos) << out;
        auto w = word_writes(fake.sent);
        EXPECT_EQ(std::min(w.size(), size_t{33}), r.writes);
    }
}

TEST_F(LoadMt, AStuckBitInTheAddressWalkIsNoOverlap)
{
    fake.stuck_addr = 0x80000000;
    fake.stuck_bit = 0;
    EXPECT_EQ(cmd("mt 80000000 80000100 3"), 0);
    EXPECT_NE(out.find("Error in address 80000000, write data abcd1234, read data 0xAACD1234"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("overlapped"), std::string::npos) << out;
    EXPECT_EQ(word_writes(fake.sent).size(), 7u);  // the walk went on
}

TEST_F(LoadMt, AnAliasedRangeIsAnOverlap)
{
    // 0x80000040.. reaches the bytes of 0x80000000..
    fake.alias_from = 0x80000040;
    fake.alias_to = 0x80000000;
    fake.alias_len = 0x40;
    EXPECT_EQ(cmd("mt 80000000 80000100 3"), 0);
    EXPECT_NE(out.find("read 0xABCD1239 from memory address 0x80000000!\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Data wrote to address 0x80000040 overlapped with address 0x80000000!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Memory test success !"), std::string::npos);
}

TEST_F(LoadMt, NoRangeNoTest)
{
    EXPECT_EQ(cmd("mt"), 0);
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(out.find("Memory test success !"), std::string::npos);
}

TEST_F(LoadMt, EveryTestOnACleanMemory)
{
    EXPECT_EQ(cmd("mt 80000000 80000100"), 1);
    for (const char* s :
         {"Walking 1 data test Success.", "Walking 0 data test Success.",
          "Rotating address test Success.", "Memory scan Success", "Partial write test Success",
          "Partial read test Success", "\nMemory test success !"})
        EXPECT_NE(out.find(s), std::string::npos) << s;
}

}  // namespace
