// The MIPS vendor packets, "k", "r", the File-I/O reply and the memory test against probesim's
// core and handler: replies, the slot fields they change, the handler commands and scans that
// reach the probe, and what lands in target RAM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "sleep_hook.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_kill.h"
#include "zor_ep_dbg_mips_vendor.h"
#include "zor_ep_dbg_vendor.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe_map.h"

using mipssim::captured;
using mipssim::has;
using mipssim::Sim;

namespace {

using Entry = BOOL (*)(gdb_cmd*);

class Vendor : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
        buf_.assign(1 << 16, '\0');
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

    void bring_up(Sim& sim, const std::string& target = "0:mips")
    {
        sim.targets({target});
        config[0].instr_addr_bp_chs = 0;
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_init(1); });
        ASSERT_TRUE(ok) << out;
        sim.clear();
    }

    // Runs `text` through `fn` in an exact-size buffer; the reply, "<none>" for none.
    std::string packet(const std::string& text, Entry fn, BOOL* result = nullptr)
    {
        std::vector<char> rec(text.begin(), text.end());
        gdb_cmd req{};
        req.need_ack = 1;
        req.rec_buf = rec.data();
        req.rec_len = static_cast<int>(text.size());
        req.send_buf = buf_.data();
        req.send_len = -2;
        BOOL r = 0;
        out_ = captured([&] { r = fn(&req); });
        if (result) *result = r;
        if (req.send_len < 0) return "<none>";
        return std::string(buf_.data(), static_cast<size_t>(req.send_len));
    }
    static std::vector<unsigned> commands(Sim& sim)
    {
        std::vector<unsigned> v;
        for (const auto& [a, val] : sim.word_writes())
            if (a == ZOR_EP_PMEM_CMD_WORD && val != 0) v.push_back(val);
        return v;
    }
    static bool has_cmd(Sim& sim, unsigned cmd)
    {
        const std::vector<unsigned> v = commands(sim);
        return std::find(v.begin(), v.end(), cmd) != v.end();
    }
    // A big-endian word of the core's RAM at physical `addr`.
    static unsigned ram_word(Sim& sim, unsigned addr)
    {
        const uint8_t* r = sim.probe().core(0)->bus().ram() + addr;
        return (unsigned{r[0]} << 24) | (unsigned{r[1]} << 16) | (unsigned{r[2]} << 8) | r[3];
    }
    // Scan command bytes written to register 23.
    static std::vector<unsigned> scan_cmds(Sim& sim) { return sim.writes_of(ZOR_EP_PREG_CMD_CTL2); }

    char old_[4096] = {};
    std::vector<char> buf_;
    std::string out_;
};

BOOL up_q(gdb_cmd* r)
{
    return zor_ep_dbg_up_q(r);
}
BOOL q(gdb_cmd* r)
{
    return zor_ep_dbg_q(r);
}

// ---- words that need no target: replies and slot fields
// ------------------------------------------

TEST_F(Vendor, WordsRepliesAndSlotFields)
{
    Sim sim;
    bring_up(sim);
    zor_ep_conf& c = config[0];
    struct Row {
        const char* text;
        Entry entry;
        const char* reply;
        std::function<void(zor_ep_conf&)> before;
        std::function<bool(const zor_ep_conf&)> after;
        const char* printed;
    } rows[] = {
        // Case folding of the maker word and the sub-command word.
        {"QQUENLOR.IMEMWREN", up_q, "OK", [](zor_ep_conf& s) { s.imem_rd_wr = 0; },
         [](const zor_ep_conf& s) { return s.imem_rd_wr == 1; }, nullptr},
        {"QqUeNlOr.imemwrdis", up_q, "OK", [](zor_ep_conf& s) { s.imem_rd_wr = 1; },
         [](const zor_ep_conf& s) { return s.imem_rd_wr == 0; }, nullptr},
        // A comma at position 8: no vendor packet.
        {"QQuenlor,imemwren", up_q, "", [](zor_ep_conf& s) { s.imem_rd_wr = 0; },
         [](const zor_ep_conf& s) { return s.imem_rd_wr == 0; }, nullptr},
        // Transfer size: hex, any case, one word up to the data window.
        {"QQuenlor.msize.1000", up_q, "OK", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 0x1000; }, nullptr},
        {"QQuenlor.MSIZE.ffc0", up_q, "OK", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 0xFFC0; }, nullptr},
        {"QQuenlor.msize.4", up_q, "OK", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 4; }, nullptr},
        {"QQuenlor.msize.0", up_q, "E01", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        {"QQuenlor.msize.3", up_q, "E01", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        {"QQuenlor.msize.", up_q, "E01", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        {"QQuenlor.msize.ffc4", up_q, "E01", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        // Ten digits are read: a value past 32 bits must not wrap into the bounds.
        {"QQuenlor.msize.100000100", up_q, "E01", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        // Clock words: "Hz" in any case; a tenth character or a trailing letter matches no row.
        {"QQuenlor.tck.8mhz", up_q, "OK",
         [](zor_ep_conf& s) {
             s.tck_freq = 15;
             TM_OUT_MAX = 20000;
         },
         [](const zor_ep_conf& s) { return s.tck_freq == 1 && TM_OUT_MAX == 4000; }, nullptr},
        {"QQuenlor.tck.8MHzz", up_q, "OK",
         [](zor_ep_conf& s) {
             s.tck_freq = 15;
             TM_OUT_MAX = 20000;
         },
         [](const zor_ep_conf& s) { return s.tck_freq == 15 && TM_OUT_MAX == 20000; },
         "TCK Frequency setting value error! Please Check in user doc!"},
        {"QQuenlor.tck.read", up_q, "OK", [](zor_ep_conf& s) { s.tck_freq = 3; }, nullptr,
         "Read TCK = 4M Hz\n"},
        {"QQuenlor.Tck.Read", up_q, "OK", [](zor_ep_conf& s) { s.tck_freq = 9; }, nullptr,
         "Read TCK = UNKOWN Hz\n"},
        {"qQuenlor.tck", q, "128KHz", [](zor_ep_conf& s) { s.tck_freq = 127; }, nullptr, nullptr},
        {"qQuenlor.tck", q, "E01", [](zor_ep_conf& s) { s.tck_freq = 0x80; }, nullptr, nullptr},
        // Channel counts.
        {"qQuenlor.hwbnum", q, "OK00000004", [](zor_ep_conf& s) { s.instr_addr_bp_chs = 4; },
         nullptr, nullptr},
        {"qQuenlor.hwwnum", q, "OK0000000f", [](zor_ep_conf& s) { s.data_addr_bp_chs = 15; },
         nullptr, nullptr},
        // No "." after tcset: the later words are tried, none matches.
        {"QQuenlor.tcset1", up_q, "", nullptr, nullptr, nullptr},
        {"QQuenlor.nothing", up_q, "", nullptr, nullptr, nullptr},
        // The "q" member has no clock settings, caches or transfer size.
        {"qQuenlor.msize.1000", q, "", [](zor_ep_conf& s) { s.dbg_xm_max_size = 8; },
         [](const zor_ep_conf& s) { return s.dbg_xm_max_size == 8; }, nullptr},
        {"qQuenlor.imemwren", q, "", nullptr, nullptr, nullptr},
        // Cache words that do nothing: an unknown data-cache word, an unknown cache.
        {"QQuenlor.cache.d.x", up_q, "", nullptr, nullptr, nullptr},
        {"QQuenlor.cache.x", up_q, "OK", nullptr, nullptr, "Unknown Cache Command!"},
        // Sampling on a slot that is not configured for it.
        {"QQuenlor.pcsample.setdiv.5", up_q, "", [](zor_ep_conf& s) { s.pc_sample_en = 0; },
         nullptr, nullptr},
        {"QQuenlor.pcsample.setdiv.8", up_q, "E01", [](zor_ep_conf& s) { s.pc_sample_en = 1; },
         nullptr, nullptr},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.before) row.before(c);
        BOOL r = 0;
        EXPECT_EQ(packet(row.text, row.entry, &r), row.reply) << out_;
        EXPECT_EQ(r, 1);
        if (row.after) {
            EXPECT_TRUE(row.after(c));
        }
        if (row.printed) {
            EXPECT_TRUE(has(out_, row.printed)) << out_;
        }
    }
}

TEST_F(Vendor, OverLongPacketGetsTheEmptyReplyAndChangesNothing)
{
    Sim sim;
    bring_up(sim);
    config[0].imem_rd_wr = 0;
    std::string text = "QQuenlor.imemwren";
    text.resize(ZOR_EP_VENDOR_COPY + 50, 'x');
    EXPECT_EQ(packet(text, up_q), "");
    EXPECT_EQ(config[0].imem_rd_wr, 0);
    // The longest packet the copy holds is still served.
    text.resize(ZOR_EP_VENDOR_COPY - 1);
    EXPECT_EQ(packet(text, up_q), "OK");
    EXPECT_EQ(config[0].imem_rd_wr, 1);
}

TEST_F(Vendor, MsizeNonDigitDropsTheClientKeepingGoodDigits)
{
    Sim sim;
    bring_up(sim);
    struct {
        const char* text;
        unsigned before, after;
    } rows[] = {
        {"QQuenlor.msize.100x", 8, 0x100}, {"QQuenlor.msize.x", 8, 8}, {"QQuenlor.msize.0z", 8, 8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        config[0].dbg_xm_max_size = row.before;
        BOOL r = 1;
        (void)packet(row.text, up_q, &r);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(config[0].dbg_xm_max_size, row.after);
    }
}

// ---- the clock guard
// ------------------------------------------------------------------------------

TEST_F(Vendor, ClockOffGuardsTargetWordsOnly)
{
    Sim sim;
    bring_up(sim);
    EXPECT_EQ(packet("QQuenlor.tck.disable", up_q), "OK");
    EXPECT_TRUE(has(out_, "Disable TCK!"));
    EXPECT_EQ(config[0].tck_enable, 0);
    EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_CLK_CTL).back(), 0u);
    for (const char* text : {"QQuenlor.tcset.1", "QQuenlor.ejr,1=0", "QQuenlor.mt0,10",
                             "QQuenlor.ejtag.x", "QQuenlor.nmi.enable"}) {
        SCOPED_TRACE(text);
        sim.clear();
        EXPECT_EQ(packet(text, up_q), "E01");
        EXPECT_TRUE(has(out_, "Warning: Please enable TCK!"));
        EXPECT_TRUE(commands(sim).empty());
        EXPECT_TRUE(scan_cmds(sim).empty());
    }
    EXPECT_EQ(packet("qQuenlor.ejr,1", q), "E01");
    // The unguarded words still work, so that the clock can come back.
    EXPECT_EQ(packet("qQuenlor.hwbnum", q).substr(0, 2), "OK");
    EXPECT_EQ(packet("QQuenlor.imemwren", up_q), "OK");
    config[0].rtck_en = 1;
    EXPECT_EQ(packet("QQuenlor.tck.en", up_q), "OK");
    EXPECT_TRUE(has(out_, "Enable TCK!"));
    EXPECT_EQ(config[0].tck_enable, 1);
    EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_CLK_CTL).back(), unsigned{ZOR_EP_CLK_CTL_RTCK});
    config[0].rtck_en = 0;
}

// ---- the two clock tables
// --------------------------------------------------------------------------

// The packet words and the configuration key disagree on three dividers; each keeps its own.
TEST_F(Vendor, ClockPacketAndConfigurationKeyKeepTheirOwnTables)
{
    Sim sim;
    bring_up(sim);
    struct {
        const char* word;
        int packet_code;  // -1: the packet knows no such word (clock unchanged)
        long packet_tm;
        int key_code;
        long key_tm;
    } rows[] = {
        {"16K", 255, 64000, 1, 4000},    // the key falls back to 8M for a word it lacks
        {"64K", -1, 0, 255, 320000},     // ... and the packet refuses the key's word
        {"256K", 63, 40000, 63, 80000},  // same divider, different poll limits
        {"128KHz", 127, 40000, 127, 160000}, {"32M", -1, 0, 0x80, 2000},
        {"512K", 31, 40000, 31, 40000},
    };
    char dir[] = "/tmp/zor_vendor_tck_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cfg = std::string(dir) + "/zor_probe0.cfg";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        config[0].tck_freq = 7;
        TM_OUT_MAX = 10000;
        EXPECT_EQ(packet(std::string("QQuenlor.tck.") + row.word, up_q), "OK");
        EXPECT_EQ(config[0].tck_freq, row.packet_code < 0 ? 7 : row.packet_code);
        EXPECT_EQ(TM_OUT_MAX, row.packet_code < 0 ? 10000 : row.packet_tm);
        EXPECT_EQ(has(out_, "TCK Frequency setting value error!"), row.packet_code < 0);

        FILE* f = std::fopen(cfg.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "TCK_FREQUENCY %s\nport 1234\n", row.word);
        std::fclose(f);
        config[0].tck_freq = 7;
        TM_OUT_MAX = 10000;
        ASSERT_EQ(chdir(dir), 0);
        testing::internal::CaptureStdout();
        const int r = zor_ep_parse_conf(0, &config[0], 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(chdir(cwd), 0);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(config[0].tck_freq, row.key_code);
        EXPECT_EQ(TM_OUT_MAX, row.key_tm);
    }
    std::remove(cfg.c_str());
    rmdir(dir);
    TM_OUT_MAX = Sim::kTmOut;
    config[0].tck_freq = 1;
}

// ---- words that reach the target
// --------------------------------------------------------------------

TEST_F(Vendor, CacheWordsReachTheirHandlerCommands)
{
    Sim sim;
    bring_up(sim);
    struct {
        const char* text;
        unsigned cmd;  // the handler command that must come
        int report;    // the operation whose time-out report a silent handler gives, -1: none
    } rows[] = {
        {"QQuenlor.cache.d.wbinv", ZOR_EP_MIPS_CMD_DCACHE_WBINV, ZOR_EP_MIPS_CMD_DCACHE_WBINV},
        // "wbin" with anything but "v" writes back only.
        {"QQuenlor.cache.d.wbinx", ZOR_EP_MIPS_CMD_DCACHE_WBINV, ZOR_EP_MIPS_CMD_DCACHE_WB_REPORT},
        {"QQuenlor.cache.d.wb", ZOR_EP_MIPS_CMD_DCACHE_WBINV, ZOR_EP_MIPS_CMD_DCACHE_WB_REPORT},
        {"QQuenlor.CACHE.D.INV", ZOR_EP_MIPS_CMD_DCACHE_INV, ZOR_EP_MIPS_CMD_DCACHE_INV},
        {"QQuenlor.cache.i.", ZOR_EP_MIPS_CMD_ICACHE_INV, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        sim.clear();
        EXPECT_EQ(packet(row.text, up_q), "OK") << out_;
        EXPECT_TRUE(has_cmd(sim, row.cmd));
        if (row.report < 0) continue;
        // The handler keeps silent: the report names the operation that was asked for.
        config[0].error_no_exit = 1;
        mipssim::script().done = [](unsigned long) -> long long { return 0; };
        EXPECT_EQ(packet(row.text, up_q), "OK");
        mipssim::script().done = nullptr;
        EXPECT_TRUE(has(out_, zor_ep_dbg_mips_tm_out_text(row.report))) << out_;
        const int other = row.report == ZOR_EP_MIPS_CMD_DCACHE_WBINV
                              ? ZOR_EP_MIPS_CMD_DCACHE_WB_REPORT
                              : ZOR_EP_MIPS_CMD_DCACHE_WBINV;
        EXPECT_FALSE(has(out_, zor_ep_dbg_mips_tm_out_text(other))) << out_;
    }
}

TEST_F(Vendor, DcrSwitchesWriteTheDcrInTheTargetsOrder)
{
    Sim sim;
    bring_up(sim);
    config[0].pc_sample_en = 1;
    struct {
        const char* text;
        Entry entry;
        unsigned before, after;
    } rows[] = {
        {"qQuenlor.interrupt.enable", q, 0, 0x18},
        {"QQuenlor.interrupt.enable", up_q, 0, 0x10},
        {"QQuenlor.interrupt.disable", up_q, 0x1A, 0x0A},
        {"qQuenlor.interrupt.disable", q, 0x1A, 0x02},
        {"QQuenlor.nmi.enable", up_q, 0, 0x08},
        {"QQuenlor.softreset.disable", up_q, 0x1A, 0x18},
        {"qQuenlor.softreset.enable", q, 0x18, 0x1A},
        {"QQuenlor.pcsample.setdiv.5", up_q, 0x1C0 | 0x10, (5u << 6) | 0x10},
    };
    for (bool big : {true, false}) {
        config[0].ejtag_endian = big;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.text) + (big ? " be" : " le"));
            config[0].dsu_dcr = row.before;
            sim.clear();
            EXPECT_EQ(packet(row.text, row.entry), "OK") << out_;
            EXPECT_EQ(config[0].dsu_dcr, row.after);
            // The handler wrote the word to the DCR: probesim keeps IntE, NMIE, SRstE and PCR.
            EXPECT_TRUE(has_cmd(sim, ZOR_EP_MIPS_CMD_MEM_WR));
        }
        // Anything else after the word: nothing written, the empty reply.
        sim.clear();
        EXPECT_EQ(packet("QQuenlor.nmi.on", up_q), "");
        EXPECT_TRUE(commands(sim).empty());
    }
    config[0].ejtag_endian = 1;
    config[0].pc_sample_en = 0;
}

TEST_F(Vendor, EjtagRegisterPackets)
{
    Sim sim;
    bring_up(sim);
    constexpr unsigned kDr = ZOR_EP_SCAN_CMD_DR;
    struct {
        const char* text;
        Entry entry;
        const char* reply;
        int ir;  // the instruction scanned, -1: no scan
    } rows[] = {
        {"qQuenlor.ejr,1", q, "1e1b9a3f", 1},
        {"qQuenlor.ejr,3", q, "40000000", 3},
        {"qQuenlor.ejr,10001", q, "E04", -1},
        {"qQuenlor.ejr,g", q, "", -1},
        {"QQuenlor.ejr,G=1", up_q, "", -1},
        {"QQuenlor.ejr,10001=1", up_q, "E04", -1},
        {"QQuenlor.ejr,a=0", up_q, "OK", 10},
        {"QQuenlor.ejr,g=1", up_q, "OK", 0},  // "g" is no digit: IR 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        sim.clear();
        EXPECT_EQ(packet(row.text, row.entry), row.reply);
        bool scanned = false;
        for (unsigned cmd : scan_cmds(sim))
            if ((cmd & kDr) && static_cast<int>(cmd & 0x1F) == row.ir) scanned = true;
        EXPECT_EQ(scanned, row.ir >= 0);
    }
}

TEST_F(Vendor, EjtagControlOnAnotherTapSelectsItAndComesBack)
{
    Sim sim(0x16, "mips,mips");
    config[0].tap_total_num = 2;
    sim.probe().write_reg(ZOR_EP_PREG_TAP_NUM, 0x20);  // two TAPs, the first addressed
    sim.clear();
    const unsigned kCtlWrite = ZOR_EP_SCAN_CMD_DR | 0x40u | EJTAG_CONTROL_IR;
    auto ctl_writes = [&] {
        size_t n = 0;
        for (unsigned cmd : scan_cmds(sim)) n += (cmd & 0xDFu) == (kCtlWrite & 0xDFu);
        return n;
    };
    // No value after the TAP number: TAP 2 and back, no scan.
    EXPECT_EQ(packet("QQuenlor.ejtag.control.write.2", up_q), "");
    EXPECT_EQ(ctl_writes(), 0u);
    const auto sel = sim.writes_of(ZOR_EP_PREG_TAP_NUM);
    ASSERT_GE(sel.size(), 2u);
    EXPECT_TRUE(std::any_of(sel.begin(), sel.end(), [](unsigned v) { return (v & 0xF) == 1; }));
    EXPECT_EQ(sel.back() & 0xF, 0u);
    sim.clear();
    EXPECT_EQ(packet("QQuenlor.ejtag.control.write.2.c000", up_q), "");
    EXPECT_EQ(ctl_writes(), 1u);
    // A read on the own TAP (0 is taken as 1) selects nothing.
    sim.clear();
    const std::string w = packet("qQuenlor.ejtag.control.read.0", q);
    EXPECT_EQ(w.size(), 8u);
    EXPECT_EQ(w.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(sim.writes_of(ZOR_EP_PREG_TAP_NUM).empty());
    // A TAP past the chain's last is refused before anything is selected or scanned.
    for (const char* past :
         {"qQuenlor.ejtag.control.read.3", "qQuenlor.ejtag.control.read.99",
          "QQuenlor.ejtag.control.write.3.c000", "QQuenlor.ejtag.control.write.4294967295"}) {
        SCOPED_TRACE(past);
        sim.clear();
        EXPECT_EQ(packet(past, past[0] == 'q' ? q : up_q), "E01");
        EXPECT_TRUE(sim.writes_of(ZOR_EP_PREG_TAP_NUM).empty());
        EXPECT_EQ(ctl_writes(), 0u);
    }
}

TEST_F(Vendor, ThreadContextNumbers)
{
    Sim sim;
    bring_up(sim);
    EXPECT_EQ(packet("QQuenlor.tcset.256", up_q), "E01");
    EXPECT_TRUE(commands(sim).empty());
    const std::string r = packet("QQuenlor.tcset.1", up_q);
    EXPECT_TRUE(r == "OK" || r == "E01") << r;
    EXPECT_TRUE(has_cmd(sim, ZOR_EP_MIPS_CMD_TC_CHANGE));
    const auto w = sim.word_writes();
    EXPECT_TRUE(std::find(w.begin(), w.end(),
                          std::make_pair(unsigned{ZOR_EP_PMEM_COUNT_WORD}, 1u)) != w.end());
}

// ---- kill, reset, File-I/O reply
// ---------------------------------------------------------------------

TEST_F(Vendor, KillReleasesChannelsAndRunsOnWhenAsked)
{
    for (bool run_on : {false, true}) {
        SCOPED_TRACE(run_on ? "DETACH_FREE_RUN" : "stay");
        Sim sim;
        bring_up(sim);
        config[0].detach_run = run_on;
        config[0].run = 0;
        EXPECT_EQ(packet("k", zor_ep_dbg_k), "OK");
        EXPECT_EQ(config[0].run, 1);
        EXPECT_EQ(has_cmd(sim, ZOR_EP_MIPS_CMD_CONTINUE), run_on);
        // Polling is off afterwards.
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL).back() & 1u, 0u);
        config[0].detach_run = false;
    }
}

TEST_F(Vendor, ResetResetsTheBoard)
{
    Sim sim;
    bring_up(sim);
    config[0].run = 0;
    EXPECT_EQ(packet("r", zor_ep_dbg_r), "OK");
    // The reset core is taken back into debug mode, as the bring-up does.
    EXPECT_EQ(config[0].run, 0);
    const auto w = sim.writes_of(ZOR_EP_PREG_PRACC_CTL);
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](unsigned v) { return (v & 0x80u) != 0; }));
}

TEST_F(Vendor, KillResetAndFileIoReplyWithTheClockOff)
{
    Sim sim;
    bring_up(sim);
    config[0].tck_enable = 0;
    for (Entry e : {Entry{zor_ep_dbg_k}, Entry{zor_ep_dbg_r}, Entry{zor_ep_dbg_up_f}}) {
        sim.clear();
        EXPECT_EQ(packet("F0", e), "E01");
        EXPECT_TRUE(has(out_, "Warning: Please enable TCK!"));
        EXPECT_TRUE(commands(sim).empty());
    }
    config[0].tck_enable = 1;
}

TEST_F(Vendor, FileIoReplyWritesResultAndErrnoAndResumesPastTheSdbbp)
{
    zor_test::sleep_hook no_sleep;
    struct {
        const char* text;
        unsigned result, err;
        unsigned depc_before, depc_after;
        const char* reply;
        bool resumed;
    } rows[] = {
        {"F0", 0, 0, 0x80002000, 0x80002004, "OK", true},
        {"F0", 0, 0, 0x80002001, 0x80002003, "OK", true},  // MIPS16: a 2-byte SDBBP
        {"F6", 6, 0, 0x80002000, 0x80002004, "OK", true},
        {"F-1,c", 0xFFFFFFFF, 0xC, 0x80002000, 0x80002004, "OK", true},
        {"F10:x,7", 0x10, 0, 0x80002000, 0x80002004, "OK", true},  // errno up to the next sep.
        {"F-2,4,C", 0xFFFFFFFE, 4, 0x80002000, 0x80002004, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Sim sim;
        bring_up(sim);
        config[0].file_io_base_addr = 0x80000090;
        config[0].depc_buf = row.depc_before;
        config[0].mips_fileio_call = 1;  // the stop reported was the call's request
        EXPECT_EQ(packet(row.text, zor_ep_dbg_up_f), row.reply) << out_;
        EXPECT_EQ(ram_word(sim, 0x94), row.result);
        EXPECT_EQ(ram_word(sim, 0x98), row.err);
        EXPECT_EQ(config[0].depc_buf, row.depc_after);
        EXPECT_EQ(has_cmd(sim, ZOR_EP_MIPS_CMD_CONTINUE), row.resumed);
        if (row.resumed) {
            // Save-registers posted after the resume, without a wait.
            const auto cmds = commands(sim);
            EXPECT_EQ(cmds.back(), unsigned{ZOR_EP_MIPS_CMD_SAVE_REGS});
        }
    }
}

// ---- the memory test
// -------------------------------------------------------------------------------

TEST_F(Vendor, MemoryTestParsingAndTypes)
{
    Sim sim;
    bring_up(sim);
    zor_test::sleep_hook no_sleep;
    config[0].prompt_mes_show = 1;
    config[0].dbg_xm_max_size = 0x400;
    struct {
        const char* text;
        std::vector<const char*> printed;
        std::vector<const char*> absent;
        const char* reply;
    } rows[] = {
        {"QQuenlor.mt80001000,80000000",
         {"please check the range: Base address < Top address!"},
         {"Memory test success"},
         "OK"},
        {"QQuenlor.mt80000000,80000000", {"please check the range"}, {}, "OK"},
        {"QQuenlor.mt8000g000,80001000", {}, {"Walking", "Memory test success"}, "OK"},
        {"QQuenlor.mt80000000,8000100g", {}, {"Walking", "Memory test success"}, "OK"},
        {"QQuenlor.mt80000000,80001000,4",
         {"---------------------- ", "\nMemory test success !"},
         {"Walking", "rotating", "Memory scan", "partial"},
         "OK"},
        {"QQuenlor.mt80000000,80001000:2",
         {"Walking 1 data test Success.", "Walking 0 data test Success."},
         {"rotating", "Memory scan", "partial"},
         "OK"},
        {"QQuenlor.mt80000000,80001000,3",
         {"Write data 0xabcd1234 to address 0x80000000 OK.",
          "Write data 0xabcd1235 to address 0x80000004 OK.",
          "Write data 0xabcd1236 to address 0x80000008 OK.",
          "Write data 0xabcd1237 to address 0x80000010 OK.",
          "Write data 0xabcd123e to address 0x80000800 OK.", "Rotating address test Success."},
         {"address 0x80001000 OK", "Walking", "Memory scan"},
         "OK"},
        {"QQuenlor.mt80000000,80000100,1",
         {"Memory scan 0x80000000 - 0x80000100", "Memory scan Success"},
         {"Walking", "rotating"},
         "OK"},
        {"QQuenlor.mt80000000,80001000",
         {"Walking 1 data test Success.", "Walking 0 data test Success.",
          "Rotating address test Success.", "Memory scan Success", "Partial write test Success",
          "Partial read test Success", "Memory test success !"},
         {"Error"},
         "OK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(packet(row.text, up_q), row.reply);
        for (const char* p : row.printed) EXPECT_TRUE(has(out_, p)) << p << "\n" << out_;
        for (const char* p : row.absent) EXPECT_FALSE(has(out_, p)) << p << "\n" << out_;
    }
}

TEST_F(Vendor, MemoryTestReportsStuckBitsAndAliases)
{
    zor_test::sleep_hook no_sleep;
    {
        // Bit 0 of the byte at physical 3 (the word's lowest byte, big-endian) reads 1.
        Sim sim(0x16, "mips", 0x4024, {"stuck-bit=0x3:0:1"});
        bring_up(sim);
        config[0].mt_error_ret = 0;
        EXPECT_EQ(packet("QQuenlor.mt80000000,80001000,2", up_q), "OK");
        // Every written word with bit 0 clear reads back with it set: 32 passes of walking one
        // (all but 0x1), one of walking zero (0xfffffffe); both tests run to their end.
        const std::string o = out_;
        size_t errors = 0;
        for (size_t p = o.find("Error: write data 0x"); p != std::string::npos;
             p = o.find("Error: write data 0x", p + 1))
            ++errors;
        EXPECT_EQ(errors, 33u) << o;
        EXPECT_TRUE(has(o, "Error: write data 0x80000000 , read data 0x80000001 . \n")) << o;
        EXPECT_TRUE(has(o, "Error: write data 0x0 , read data 0x1 . \n")) << o;
        EXPECT_TRUE(has(o, "Error: write data 0xfffffffe , read data 0xFFFFFFFF .\n")) << o;
        EXPECT_TRUE(has(o, "Walking 0 data test Success.")) << o;
        // With mt_error_ret the first error ends the test.
        config[0].mt_error_ret = 1;
        EXPECT_EQ(packet("QQuenlor.mt80000000,80001000,2", up_q), "OK");
        EXPECT_FALSE(has(out_, "Walking 0 data test")) << out_;
        config[0].mt_error_ret = 0;
    }
    {
        // Physical 0x1000.. reaches RAM at 0: address line 12 is not decoded.
        Sim sim(0x16, "mips", 0x4024, {"alias=0x1000:0x0:0x1000"});
        bring_up(sim);
        EXPECT_EQ(packet("QQuenlor.mt80000000,80002000,3", up_q), "OK");
        EXPECT_TRUE(has(out_, "read 0xABCD123F from memory address 0x80000000!\n")) << out_;
        EXPECT_TRUE(has(out_,
                        "Data wrote to address 0x80001000 overlapped with address "
                        "0x80000000!\n"))
            << out_;
        EXPECT_FALSE(has(out_, "Rotating address test Success.")) << out_;
    }
}

}  // namespace
