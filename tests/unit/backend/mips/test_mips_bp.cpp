// "Z" and "z" of a MIPS slot against probesim's core and handler, with target memory played by
// a recording stand-in behind the dispatch layer's "m" and "M" entries: the SDBBP words of both
// byte orders and their removal, the list kept right when a write fails, the channels the
// handler programs (read back from probesim's core), the fifth hardware breakpoint, the
// release of every channel and the time-outs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_bp.h"
#include "zor_ep_global.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

// Target memory behind "m" and "M": bytes by address, the requests in order, and what a write
// answers ("OK", an error reply, or a failed request).
struct Memory {
    std::map<unsigned, unsigned char> bytes;
    std::vector<std::string> requests;
    std::string write_reply = "OK";
    BOOL write_result = 1;
    bool ignore_writes = false;  // memory that answers a write and keeps its bytes (flash, ROM)
    int cache_wb = 0;
};
Memory& mem()
{
    static Memory m;
    return m;
}

void answer(gdb_cmd* req, const std::string& text)
{
    std::memcpy(req->send_buf, text.c_str(), text.size() + 1);
    req->send_len = static_cast<int>(text.size());
}

BOOL fake_m(gdb_cmd* req)
{
    const std::string text(req->rec_buf, static_cast<size_t>(req->rec_len));
    mem().requests.push_back(text);
    unsigned addr = 0, len = 0;
    if (std::sscanf(text.c_str(), "m%x,%x", &addr, &len) != 2) return 0;
    std::string out;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", mem().bytes[addr + i]);
        out += b;
    }
    answer(req, out);
    return 1;
}

BOOL fake_up_m(gdb_cmd* req)
{
    const std::string text(req->rec_buf, static_cast<size_t>(req->rec_len));
    mem().requests.push_back(text);
    if (!mem().write_result) return 0;
    if (mem().write_reply != "OK") {
        answer(req, mem().write_reply);
        return 1;
    }
    unsigned addr = 0, len = 0;
    const size_t colon = text.find(':');
    if (std::sscanf(text.c_str(), "M%x,%x:", &addr, &len) != 2 || colon == std::string::npos)
        return 0;
    for (unsigned i = 0; i < len && colon + 2 * i + 2 <= text.size() && !mem().ignore_writes; ++i)
        mem().bytes[addr + i] =
            static_cast<unsigned char>(std::stoul(text.substr(colon + 1 + 2 * i, 2), nullptr, 16));
    answer(req, "OK");
    return 1;
}

BOOL fake_dcache_wb(void)
{
    ++mem().cache_wb;
    return 1;
}

zor_ep_backend_ops with_memory()
{
    zor_ep_backend_ops t = zor_ep_dbg_mips_ops;
    t.m = fake_m;
    t.up_m = fake_up_m;
    t.dcache_wb = fake_dcache_wb;
    return t;
}

class Bp : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        buf_.assign(256, '\0');
        reset();
    }
    void TearDown() override
    {
        reset();
        ASSERT_EQ(chdir(old_), 0);
    }
    // Between rows too: the memory stand-in, the software breakpoint list and the table.
    void reset()
    {
        while (config[0].softbp_header != nullptr) {
            ZOR_BP_LINK* n = config[0].softbp_header;
            zor_ep_link_del(&config[0].softbp_header, &n);
        }
        config[0].softbp_num = 0;
        mem() = Memory{};
        scoped_.reset();
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, nullptr);
    }

    // The slot initialised with `targets` behind the TAP, the memory stand-in installed, the
    // channel counts and EJTAG version set.
    void bring_up(Sim& sim, const std::string& target, unsigned ejtag_ver, bool big = true)
    {
        sim.targets({target});
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
        table_ = with_memory();
        scoped_.emplace(ZOR_EP_FAMILY_MIPS, &table_);
        zor_ep_conf& c = config[0];
        c.ejtag_ver = static_cast<int>(ejtag_ver);
        c.ejtag_endian = big;
        c.instr_addr_bp_chs = 4;
        c.data_addr_bp_chs = 4;
        c.dsu_ibs_asid_sup = c.dsu_dbs_asid_sup = false;
        for (int i = 0; i < 15; ++i) c.dsu_ib_va[i] = c.dsu_db_va[i] = 0;
        c.hb_num = 0;
        c.softbp_dis = 0;
        sim.clear();
    }

    std::string packet(const std::string& text, BOOL* result = nullptr)
    {
        std::vector<char> rec(text.begin(), text.end());
        rec.push_back('\0');
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        req.send_len = -2;
        BOOL r = 0;
        BOOL (*fn)(gdb_cmd*) = text[0] == 'Z' ? zor_ep_dbg_up_z : zor_ep_dbg_z;
        out_ = captured([&] { r = fn(&req); });
        if (result) *result = r;
        if (req.send_len < 0) return "<none>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }

    char old_[4096] = {};
    std::vector<char> buf_;
    std::string out_;
    zor_ep_backend_ops table_{};
    std::optional<zor_test::scoped_backend> scoped_;
};

constexpr const char* kTarget = "0:mips,ib=4,db=4";

// ---- software breakpoints ---------------------------------------------------------------------

TEST_F(Bp, SdbbpWordsOfBothByteOrders)
{
    struct {
        bool big;
        const char* insert;
        const char* read;
        const char* write;
    } rows[] = {
        {true, "Z0,80001000,4", "m80001000,4", "M80001000,4:7000003f"},
        {false, "Z0,80001000,4", "m80001000,4", "M80001000,4:3f000070"},
        {true, "Z0,80001002,2", "m80001000,4", "M80001002,2:e801"},
        {false, "Z0,80001002,2", "m80001000,4", "M80001002,2:01e8"},
        {true, "Z0,80001001,2", "m80001000,4", "M80001000,2:e801"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insert);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, kTarget, 0x20000000, r.big);
        BOOL res = 0;
        EXPECT_EQ(packet(r.insert, &res), "OK") << out_;
        EXPECT_TRUE(res);
        ASSERT_EQ(mem().requests.size(), 3u);
        EXPECT_EQ(mem().requests[0], r.read);
        EXPECT_EQ(mem().requests[1], r.write);
        EXPECT_EQ(mem().requests[2], r.read) << "the SDBBP is read back";
        EXPECT_EQ(config[0].softbp_num, 1);
        EXPECT_EQ(mem().cache_wb, 1);
        reset();
    }
}

TEST_F(Bp, RemovalWritesBackTheSavedHalfOrWord)
{
    struct {
        const char* insert;
        const char* remove;
        const char* write;
    } rows[] = {
        {"Z0,80001002,2", "z0,80001002,2", "M80001002,2:3344"},
        {"Z0,80001000,2", "z0,80001000,2", "M80001000,2:1122"},
        {"Z0,80001000,4", "z0,80001000,4", "M80001000,4:11223344"},
        {"Z0,80001003,4", "z0,80001003,4", "M80001000,4:11223344"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insert);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, kTarget, 0x20000000);
        for (unsigned i = 0; i < 4; ++i) mem().bytes[0x80001000 + i] = 0x11 * (i + 1);
        ASSERT_EQ(packet(r.insert), "OK") << out_;
        mem().requests.clear();
        EXPECT_EQ(packet(r.remove), "OK") << out_;
        ASSERT_EQ(mem().requests.size(), 1u);
        EXPECT_EQ(mem().requests[0], r.write);
        EXPECT_EQ(config[0].softbp_num, 0);
        EXPECT_EQ(config[0].softbp_header, nullptr);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(mem().bytes[0x80001000 + i], 0x11 * (i + 1));
        reset();
    }
}

TEST_F(Bp, ASecondInsertAndARemovalOfAnotherKindAreRefused)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    ASSERT_EQ(packet("Z0,80001002,2"), "OK");
    mem().requests.clear();
    EXPECT_EQ(packet("Z0,80001002,2"), "E01");
    EXPECT_TRUE(mem().requests.empty()) << "memory is not touched";
    EXPECT_EQ(config[0].softbp_num, 1);
    EXPECT_EQ(packet("z0,80001002,4"), "E01");
    EXPECT_TRUE(mem().requests.empty()) << "the SDBBP stays in memory";
    EXPECT_EQ(config[0].softbp_num, 1);
    EXPECT_EQ(mem().bytes[0x80001002], 0xe8);
    EXPECT_EQ(packet("z0,80001002,2"), "OK");
    EXPECT_EQ(config[0].softbp_num, 0);
}

TEST_F(Bp, AFailedSdbbpWriteLeavesNoBreakpointBehind)
{
    struct {
        const char* reply;
        BOOL result;
        const char* want;
        BOOL want_result;
    } rows[] = {
        {"E01", 1, "E01", 1},    // the write was refused: the client hears it
        {"OK", 0, "<none>", 0},  // the write failed: the client is dropped
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, kTarget, 0x20000000);
        mem().write_reply = r.reply;
        mem().write_result = r.result;
        BOOL res = 7;
        EXPECT_EQ(packet("Z0,80001000,4", &res), r.want);
        EXPECT_EQ(res, r.want_result);
        EXPECT_EQ(config[0].softbp_num, 0);
        EXPECT_EQ(config[0].softbp_header, nullptr);
        // Once memory takes writes again, the same breakpoint goes in.
        mem().write_reply = "OK";
        mem().write_result = 1;
        EXPECT_EQ(packet("Z0,80001000,4"), "OK") << out_;
        EXPECT_EQ(config[0].softbp_num, 1);
        reset();
    }
}

TEST_F(Bp, AnSdbbpThatMemoryDidNotTakeIsRefused)
{
    // Memory that answers the write but keeps its bytes (boot flash, ROM): the insert is
    // refused as for a read-only region, and nothing is left in the list; the same address
    // takes the breakpoint once memory keeps writes.
    struct {
        bool big;
        const char* insert;
    } rows[] = {
        {true, "Z0,bfc00000,4"},
        {false, "Z0,bfc00000,4"},
        {true, "Z0,bfc00002,2"},
        {false, "Z0,bfc00000,2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.insert);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, kTarget, 0x20000000, r.big);
        for (unsigned i = 0; i < 4; ++i) mem().bytes[0xbfc00000 + i] = 0x11 * (i + 1);
        mem().ignore_writes = true;
        BOOL res = 0;
        EXPECT_EQ(packet(r.insert, &res), "E02") << out_;
        EXPECT_TRUE(res);
        EXPECT_NE(out_.find("Please check if this memory region is writable!"), std::string::npos);
        EXPECT_EQ(config[0].softbp_num, 0);
        EXPECT_EQ(config[0].softbp_header, nullptr);
        mem().ignore_writes = false;
        EXPECT_EQ(packet(r.insert), "OK") << out_;
        EXPECT_EQ(config[0].softbp_num, 1);
        reset();
    }
}

TEST_F(Bp, RegionsAndRequestsThatAreRefused)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    // A no-access region of the virtual address; a read-only region of the physical one.
    ZOR_ADDR_LINK* none = zor_ep_addrlink_create(&config[0].mc_header);
    none->addr_base = 0x80010000;
    none->addr_top = 0x8001FFFF;
    none->attrib = 4;
    ZOR_ADDR_LINK* ro = zor_ep_addrlink_create(&config[0].mc_header);
    ro->addr_base = 0x00020000;
    ro->addr_top = 0x0002FFFF;
    ro->attrib = 2;
    struct {
        const char* packet;
        const char* want;
        const char* printed;
    } rows[] = {
        {"Z0,80010000,4", "E02", "Please check if this memory region is writable!"},
        {"z0,80010000,4", "E01", "Please check if this memory region is writable!"},
        {"Z0,80020000,4", "E02", "Read only address:0x00020000"},
        {"z0,80020000,4", "E02", "Read only address:0x00020000"},
        {"Z0,8002", "E01", "unsupported Z0 address or length !"},
        {"z0,8002", "E01", "unsupported address or length access!"},
        {"Z0,80001000,4;v12xy", "E01", "unsupported address or length access!"},
        {"Z0,80001000,0", "OK", ""},
        {"Z1,80001000,4:5", "E02", " ASID compare not supported!"},
        {"Z3,80001000,4:5", "E02", " ASID compare not supported!"},
        {"Z5,80001000,4", "E02", "No enough breakpoint to use!"},
        {"z1,80001000,4", "E01", ""},
        {"z2,80001000,4", "E01", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(packet(r.packet), r.want) << r.packet;
        EXPECT_TRUE(has(out_, r.printed)) << r.packet << ": " << out_;
    }
    EXPECT_TRUE(mem().requests.empty());
    EXPECT_TRUE(sim.word_writes().empty()) << "the handler is not asked";
    while (config[0].mc_header != nullptr) {
        ZOR_ADDR_LINK* n = config[0].mc_header;
        zor_ep_addrlink_del(&config[0].mc_header, &n);
    }
}

TEST_F(Bp, TckOffTouchesNothing)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    config[0].tck_enable = 0;
    for (const char* p : {"Z0,80001000,4", "z0,80001000,4", "Z1,80001000,4", "z2,80001000,4"}) {
        EXPECT_EQ(packet(p), "E01") << p;
        EXPECT_TRUE(has(out_, "Warning: Please enable TCK!")) << out_;
    }
    config[0].tck_enable = 1;
    EXPECT_TRUE(mem().requests.empty());
    EXPECT_TRUE(sim.word_writes().empty());
}

// ---- hardware channels ------------------------------------------------------------------------

// The words of the last handler batch that ends with command `cmd`.
std::vector<std::pair<unsigned, unsigned>> batch_of(Sim& sim, unsigned cmd)
{
    const auto w = sim.word_writes();
    for (size_t end = w.size(); end-- > 0;) {
        if (w[end].first != ZOR_EP_PMEM_CMD_WORD || w[end].second != cmd) continue;
        size_t start = end;
        while (start > 0 && w[start - 1].first >= ZOR_EP_PMEM_ADDR_WORD &&
               w[start - 1].first <= 0xFF200050u && w[start - 1].first != ZOR_EP_PMEM_CMD_WORD)
            --start;
        return {w.begin() + static_cast<long>(start), w.begin() + static_cast<long>(end) + 1};
    }
    return {};
}

using Words = std::vector<std::pair<unsigned, unsigned>>;

TEST_F(Bp, ChannelsAsTheHandlerProgramsThem)
{
    struct {
        bool big;
        const char* packet;
        Words batch;
        bool data;
    } rows[] = {
        {true,
         "Z2,80002000,4",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF302100},
          {0xFF200040, 0x80002000},
          {0xFF200048, 3},
          {0xFF200044, 0x3C0FF1 | 0x1000},
          {0xFF20004C, 0},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         true},
        {true,
         "Z3,80002001,1",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF302100},
          {0xFF200040, 0x80002001},
          {0xFF200048, 0},
          {0xFF200044, 0x3C0FF1 | 0x2000 | 0x34000},
          {0xFF20004C, 0},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         true},
        {true,
         "Z2,80002000,4;v11223344",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF302100},
          {0xFF200040, 0x80002000},
          {0xFF200048, 3},
          {0xFF200044, 0x3C0F01 | 0x1000},
          {0xFF20004C, 0x44332211},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         true},
        {false,
         "Z4,80002002,2;v1234",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF302100},
          {0xFF200040, 0x80002002},
          {0xFF200048, 1},
          {0xFF200044, 0x3C0F01 | 0xC000 | 0x30},
          {0xFF20004C, 0x12340000},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         true},
        {true,
         "Z1,80000000,h8",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF301100},
          {0xFF200040, 0x80000000},
          {0xFF200044, 1},
          {0xFF200048, 0xFF000000},
          {0xFF20004C, 0},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         false},
        {true,
         "Z1,80000100,h40",
         {{0xFF200014, 1},
          {0xFF200010, 0xFF301100},
          {0xFF200040, 0x80000100},
          {0xFF200044, 1},
          {0xFF200048, 0},
          {0xFF20004C, 0},
          {0xFF200050, 0},
          {0xFF20001C, 7}},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.packet);
        Sim sim(0x16, "mips", 0x4024);
        bring_up(sim, kTarget, 0x20000000, r.big);
        EXPECT_EQ(packet(r.packet), "OK") << out_;
        EXPECT_EQ(batch_of(sim, 7), r.batch);
        EXPECT_EQ(config[0].hb_num, 1);
        const zor_ep_conf& c = config[0];
        EXPECT_EQ(r.data ? c.dsu_db_va[0] : c.dsu_ib_va[0], 1u);
        // The handler left what it was given in the core's channel 0.
        const probesim::MipsCore* core = sim.probe().core(0);
        ASSERT_NE(core, nullptr);
        if (r.data) {
            EXPECT_EQ(core->db(0, 0).addr, r.batch[2].second);
            EXPECT_EQ(core->db(0, 0).ctl, r.batch[4].second);
            EXPECT_EQ(c.dsu_dbc[0], r.batch[4].second);
        } else {
            EXPECT_EQ(core->ib(0, 0).addr, r.batch[2].second);
            EXPECT_EQ(core->ib(0, 0).mask, r.batch[4].second);
        }
        // And its removal releases it.
        std::string rm = r.packet;
        rm[0] = 'z';
        EXPECT_EQ(packet(rm), "OK") << out_;
        const Words release = {{0xFF200010, r.batch[1].second},
                               {0xFF200040, 0},
                               {0xFF200048, 0},
                               {0xFF20004C, 0xFFFFF0},
                               {0xFF200044, 0},
                               {0xFF200050, 0},
                               {0xFF20001C, 6}};
        EXPECT_EQ(batch_of(sim, 6), release);
        EXPECT_EQ(r.data ? c.dsu_db_va[0] : c.dsu_ib_va[0], 0u);
        EXPECT_EQ(r.data ? core->db(0, 0).ctl : core->ib(0, 0).ctl, 0u);
        EXPECT_EQ(c.hb_num, 1) << "a removal does not count down";
    }
}

TEST_F(Bp, OlderEjtagLayoutAndItsAsidInTheControlWord)
{
    Sim sim(0x16, "mips20", 0x4024);
    bring_up(sim, "0:mips,ib=4,db=4", 0x00000000);
    config[0].dsu_ibs_asid_sup = config[0].dsu_dbs_asid_sup = true;
    EXPECT_EQ(packet("Z2,80002000,4:2a"), "OK") << out_;
    const Words want = {{0xFF200014, 1},
                        {0xFF200010, 0xFF300200},
                        {0xFF200040, 0x80002000},
                        {0xFF200048, 3},
                        {0xFF200044, 0x3C0FF1u | 0x1000 | 0x2A000000 | 0x800000},
                        {0xFF20004C, 0},
                        {0xFF200050, 0x2A},
                        {0xFF20001C, 7}};
    EXPECT_EQ(batch_of(sim, 7), want);
    EXPECT_EQ(packet("Z1,80003000,4:2a"), "OK") << out_;
    EXPECT_EQ(config[0].dsu_ibc[0], 0x2A800001u);
    EXPECT_EQ(config[0].dsu_asid_ib[0], 0x2Au);
}

TEST_F(Bp, AFifthHardwareBreakpointOnFourChannels)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(packet("Z1,8000" + std::to_string(1000 + 4 * i) + ",4"), "OK") << out_;
    EXPECT_EQ(packet("Z1,80002000,4"), "E02");
    EXPECT_TRUE(has(out_, "No enough breakpoint to use!")) << out_;
    EXPECT_EQ(config[0].hb_num, 4);
    // Software breakpoints served as hardware ones share the channels.
    config[0].softbp_dis = 1;
    EXPECT_EQ(packet("Z0,80002000,4"), "E02");
    EXPECT_TRUE(mem().requests.empty());
    EXPECT_EQ(packet("z0,80001004,4"), "OK");
    EXPECT_EQ(config[0].dsu_ib_va[1], 0u);
    EXPECT_EQ(packet("Z0,80002000,4"), "OK");
    EXPECT_EQ(config[0].dsu_ib_va[1], 1u);
    EXPECT_EQ(config[0].dsu_iba[1], 0x80002000u);
    EXPECT_TRUE(mem().requests.empty()) << "no SDBBP while software breakpoints are off";
    config[0].softbp_dis = 0;
}

TEST_F(Bp, NoChannelsAtAll)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    config[0].instr_addr_bp_chs = config[0].data_addr_bp_chs = 0;
    for (const char* p : {"Z1,80001000,4", "Z2,80001000,4"}) {
        EXPECT_EQ(packet(p), "E02") << p;
        EXPECT_TRUE(has(out_, "No enough breakpoint to use!"));
    }
    EXPECT_TRUE(sim.word_writes().empty());
}

TEST_F(Bp, ReleaseAllTakesDataChannelsThenInstructionChannels)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    ASSERT_EQ(packet("Z2,80002000,4"), "OK");
    ASSERT_EQ(packet("Z3,80002100,4"), "OK");
    ASSERT_EQ(packet("Z4,80002200,4"), "OK");
    ASSERT_EQ(packet("Z1,80003000,4"), "OK");
    ASSERT_EQ(packet("Z1,80003100,4"), "OK");
    ASSERT_EQ(packet("z3,80002100,4"), "OK");  // data channel 1 free: 0 and 2 in use
    ASSERT_EQ(packet("z1,80003000,4"), "OK");  // instruction channel 0 free: 1 in use
    sim.clear();
    (void)captured([] { zor_ep_dbg_mips_disa_break(); });
    std::vector<unsigned> blocks;
    for (const auto& [a, v] : sim.word_writes())
        if (a == ZOR_EP_PMEM_ADDR_WORD) blocks.push_back(v);
    EXPECT_EQ(blocks, (std::vector<unsigned>{0xFF302100, 0xFF302300, 0xFF301200}));
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(config[0].dsu_db_va[i], 0u) << i;
        EXPECT_EQ(config[0].dsu_ib_va[i], 0u) << i;
    }
}

TEST_F(Bp, ATimeOutUnderTheAutomaticResetAnswersE01)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    ASSERT_EQ(packet("Z2,80001000,4"), "OK") << out_;
    script().done = [](unsigned long) -> long long { return 0; };
    config[0].rst_tar_dead = 1;
    // The channel was not programmed: "E01" (the empty reply would read "not supported"), and
    // it stays free.
    BOOL r = 0;
    EXPECT_EQ(packet("Z1,80001000,4", &r), "E01");
    EXPECT_TRUE(r);
    EXPECT_TRUE(has(out_, "Enable breakpoint error, no response!")) << out_;
    EXPECT_EQ(config[0].dsu_ib_va[0], 0u);
    EXPECT_EQ(config[0].hb_num, 1);
    // A removal of a channel in use: "E01", the channel free in the tables.
    EXPECT_EQ(packet("z2,80001000,4", &r), "E01");
    EXPECT_TRUE(r);
    EXPECT_TRUE(has(out_, "Disable breakpoint error, no response!")) << out_;
    EXPECT_EQ(config[0].dsu_db_va[0], 0u);
    config[0].rst_tar_dead = 0;
}

TEST_F(Bp, ADeadTargetDropsTheClient)
{
    Sim sim(0x16, "mips", 0x4024);
    bring_up(sim, kTarget, 0x20000000);
    script().done = [](unsigned long) -> long long { return 0; };
    config[0].tap_total_num = 2;  // a longer chain: the slot's TAP is left, the program goes on
    BOOL r = 1;
    EXPECT_EQ(packet("Z2,80001000,4", &r), "<none>");
    EXPECT_FALSE(r);
    EXPECT_TRUE(has(out_, "Please reset the target and probe to continue...")) << out_;
    EXPECT_EQ(config[0].hb_num, 0);
}

}  // namespace
