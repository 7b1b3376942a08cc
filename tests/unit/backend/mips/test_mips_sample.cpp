// PC and data sampling against probesim's sampler registers: the sample file (one header, the
// numbering across collections and after a stop, the ASID and TC columns), the TAPs that take
// part, a file that cannot be created, and the DCR requests of the enable through the MIPS
// memory handlers (a stand-in table records them).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "block_read_tap.h"
#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_mips_regs.h"
#include "zor_ep_dbg_mips_sample.h"
#include "zor_ep_probe_map.h"

using mipssim::captured;
using mipssim::has;
using mipssim::Sim;

namespace {

class TempDir {
   public:
    TempDir()
    {
        char tmpl[] = "/tmp/zor_sample_XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path_ = tmpl;
    }
    ~TempDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const char* name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The sample buffer the tapped block reads of the data window give: pair k is (PC, info) =
// (0x80001000 + 4k, 0x305 for k = 0, else k & 0xFFFF).
blocktap::Answer samples(spp_sec_tp* sec)
{
    if (sec->probe_addr != ZOR_EP_PMEM_DATA_WINDOW || sec->size != ZOR_EP_MIPS_SAMPLE_WORDS)
        return blocktap::Answer::Probe;
    for (unsigned k = 0; k < ZOR_EP_MIPS_SAMPLE_PAIRS; ++k) {
        sec->addr_src[2 * k] = 0x80001000u + 4 * k;
        sec->addr_src[2 * k + 1] = k == 0 ? 0x305u : (k & 0xFFFFu);
    }
    return blocktap::Answer::Filled;
}

void set_file(const std::string& path)
{
    std::snprintf(config[0].pcsample_file_name, sizeof config[0].pcsample_file_name, "%s",
                  path.c_str());
}

// Fields of a sample line: number, PC text, ASID, TC.
struct Line {
    int num = 0;
    std::string pc;
    int asid = -1, tc = -1;
};
Line parse(const std::string& l)
{
    Line r;
    std::istringstream in(l);
    in >> r.num >> r.pc >> r.asid >> r.tc;
    return r;
}

TEST(MipsSample, TheLineFormat)
{
    char out[96];
    const int n = zor_ep_dbg_mips_sample_line(1, 0x80001000u, 0x305u, out);
    EXPECT_EQ(std::string(out, n), "       1\t\t\t0x80001000\t\t\t       5\t\t\t     768\t\t\t\n");
    // PC digits are padded with blanks, as the format gives them; TC keeps its place.
    EXPECT_EQ(std::string(out, zor_ep_dbg_mips_sample_line(16384, 0x1234u, 0xFFFFFFFFu, out)),
              "   16384\t\t\t0x    1234\t\t\t     255\t\t\t   65280\t\t\t\n");
}

TEST(MipsSample, CollectionsNumberOnUnderOneHeaderUntilAStop)
{
    TempDir dir;
    Sim sim;
    blocktap::Tap tap(samples);
    config[0].pc_sample_en = 1;
    set_file(dir.file("pcs.txt"));
    EXPECT_EQ(zor_ep_dbg_mips_pc_sample(), ZOR_EP_MIPS_SAMPLE_WRITTEN);
    EXPECT_EQ(config[0].pcsample_start, 1);
    EXPECT_EQ(zor_ep_dbg_mips_pc_sample(), ZOR_EP_MIPS_SAMPLE_WRITTEN);
    EXPECT_EQ(config[0].pcsample_count, 16384);
    std::vector<std::string> l = lines_of(dir.file("pcs.txt"));
    ASSERT_EQ(l.size(), 1u + 16384u);
    EXPECT_EQ(l[0] + "\n", ZOR_EP_PCSAMPLE_HEADER);
    for (size_t i = 1; i < l.size(); ++i) {
        const Line f = parse(l[i]);
        ASSERT_EQ(f.num, static_cast<int>(i)) << l[i];
    }
    // Pair 0 of each collection: info 0x305 gives ASID 5 and TC 768 (not shifted).
    for (size_t at : {size_t{1}, size_t{8193}}) {
        const Line f = parse(l[at]);
        EXPECT_EQ(f.pc, "0x80001000");
        EXPECT_EQ(f.asid, 5);
        EXPECT_EQ(f.tc, 768);
    }
    const Line last = parse(l.back());
    EXPECT_EQ(last.pc, "0x80008ffc");
    EXPECT_EQ(last.asid, 0xFF);
    EXPECT_EQ(last.tc, 0x1F00);

    // A stop closes the file and restarts the numbering; the next collection truncates it.
    EXPECT_EQ(zor_ep_dbg_mips_pc_sample_stop(), 1);
    EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
    EXPECT_EQ(config[0].pcsample_start, 0);
    EXPECT_EQ(config[0].pcsample_count, 0);
    EXPECT_EQ(zor_ep_dbg_mips_pc_sample(), ZOR_EP_MIPS_SAMPLE_WRITTEN);
    EXPECT_EQ(zor_ep_dbg_mips_pc_sample_stop(), 1);
    l = lines_of(dir.file("pcs.txt"));
    ASSERT_EQ(l.size(), 1u + 8192u);
    EXPECT_EQ(parse(l[1]).num, 1);
    EXPECT_EQ(parse(l.back()).num, 8192);
}

TEST(MipsSample, WithoutAFileOrWhereNoneCanBeMade)
{
    struct Row {
        const char* name;
        const char* file;  // none: no name set
        int result;
        const char* printed;
    } rows[] = {
        {"no file name", nullptr, ZOR_EP_MIPS_SAMPLE_NO_FILE, "No pcsample file name set!\n"},
        {"a folder that does not exist", "missing/pcs.txt", ZOR_EP_MIPS_SAMPLE_FAILED,
         "Can not create pcsample file "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Sim sim;
        blocktap::Tap tap(samples);
        config[0].pc_sample_en = 1;
        config[0].pcsample_file_name[0] = '\0';
        if (row.file != nullptr) set_file(dir.file(row.file));
        int r = 0;
        const std::string out = captured([&] { r = zor_ep_dbg_mips_pc_sample(); });
        EXPECT_EQ(r, row.result);
        EXPECT_TRUE(has(out, row.printed)) << out;
        EXPECT_EQ(config[0].pcsample_start, 0);
        EXPECT_EQ(config[0].file_pcsample_hdl, nullptr);
        // The own TAP is selected again in every case.
        const std::vector<unsigned> ch = sim.writes_of(ZOR_EP_PREG_CHANNEL);
        ASSERT_FALSE(ch.empty());
        EXPECT_EQ(ch.back(), 0u);
    }
}

TEST(MipsSample, TheTapsThatTakePart)
{
    struct Row {
        const char* name;
        int total;
        unsigned own;                   // acc_tap_num
        std::vector<int> en;            // slots with pc_sample_en
        std::vector<unsigned> started;  // TAPs started after the own one
        std::vector<unsigned> stopped;
    } rows[] = {
        {"slots 0 and 2, own TAP 0", 3, 1, {0, 2}, {2}, {0, 2}},
        {"own TAP 1 alone", 2, 2, {1}, {}, {1}},
        {"a chain longer than the slot records", 6, 1, {0, 1, 3}, {1, 3}, {0, 1, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        Sim sim;
        blocktap::Tap tap(samples);
        config[0].tap_total_num = row.total;
        config[0].acc_tap_num = row.own;
        for (int s : row.en) config[s].pc_sample_en = 1;
        set_file(dir.file("pcs.txt"));
        sim.clear();
        EXPECT_EQ(zor_ep_dbg_mips_pc_sample(), ZOR_EP_MIPS_SAMPLE_WRITTEN);
        EXPECT_EQ(zor_ep_dbg_mips_pc_sample_stop(), 1);
        // Replay the register writes: which TAP each sampler command went to.
        std::vector<unsigned> started, stopped;
        unsigned tap_reg = 0x10u | (row.own - 1);
        bool first = true;
        for (const auto& [reg, value] : sim.reg_writes()) {
            if (reg == ZOR_EP_PREG_TAP_NUM) tap_reg = value;
            if (reg != ZOR_EP_PREG_SAMPLE_CTL) continue;
            EXPECT_EQ(tap_reg & 0xF0u, 0x10u);  // the TAP count as it was read
            if (value == ZOR_EP_SAMPLE_START && first) {
                EXPECT_EQ(tap_reg & 0x0Fu, row.own - 1);
                first = false;
            } else if (value == ZOR_EP_SAMPLE_START) {
                started.push_back(tap_reg & 0x0Fu);
            } else if (value == ZOR_EP_SAMPLE_STOP) {
                stopped.push_back(tap_reg & 0x0Fu);
            }
        }
        EXPECT_EQ(started, row.started);
        EXPECT_EQ(stopped, row.stopped);
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_CHANNEL).back(), row.own - 1);
        EXPECT_EQ(tap_reg, 0x10u | (row.own - 1));
    }
}

// A stand-in for the MIPS memory handlers: it records the request texts and answers as told.
struct MemStandIn {
    std::vector<std::string> texts;
    const char* write_reply = "OK";
    const char* read_reply = "00000000";
};
MemStandIn& mem()
{
    static MemStandIn m;
    return m;
}
BOOL answer(gdb_cmd* req, const char* reply)
{
    mem().texts.emplace_back(req->rec_buf, req->rec_len);
    req->send_len = static_cast<int>(std::strlen(reply));
    std::memcpy(req->send_buf, reply, std::strlen(reply) + 1);
    return 1;
}
BOOL up_m(gdb_cmd* req)
{
    return answer(req, mem().write_reply);
}
BOOL m(gdb_cmd* req)
{
    return answer(req, mem().read_reply);
}

TEST(MipsSample, TheEnableWritesAndReadsTheDcr)
{
    struct Row {
        const char* name;
        int mode;
        BOOL big;
        unsigned dcr;  // before
        const char* write_reply;
        const char* read_reply;
        BOOL result;
        std::vector<std::string> texts;
        unsigned after;  // dsu_dcr
    } rows[] = {
        {"PC sampling, big-endian",
         1,
         1,
         0x123401C0u,
         "OK",
         "00000000",
         1,
         {"Mff300000,4:12340020", "mff300000,4"},
         0xCAFEF00Du},
        {"PC sampling, little-endian",
         1,
         0,
         0x123401C0u,
         "OK",
         "00000000",
         1,
         {"Mff300000,4:20003412", "mff300000,4"},
         0xCAFEF00Du},
        {"data sampling keeps PCSe as it was",
         2,
         1,
         0x40u,
         "OK",
         "00000000",
         1,
         {"Mff300000,4:00800000", "mff300000,4"},
         0xCAFEF00Du},
        {"a refused write", 1, 1, 0u, "E01", "00000000", 0, {"Mff300000,4:00000020"}, 0x20u},
        {"a refused read",
         2,
         1,
         0x20u,
         "OK",
         "E01",
         0,
         {"Mff300000,4:00800020", "mff300000,4"},
         0x800020u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sim sim;
        zor_ep_backend_ops t = zor_ep_dbg_mips_ops;
        t.up_m = up_m;
        t.m = m;
        (void)zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &t);
        mem() = MemStandIn{};
        mem().write_reply = row.write_reply;
        mem().read_reply = row.read_reply;
        sim.probe().poke_word(ZOR_EP_PMEM_DATA_WINDOW, 0xCAFEF00Du);
        config[0].ejtag_endian = row.big;
        config[0].dsu_dcr = row.dcr;
        EXPECT_EQ(zor_ep_dbg_mips_pcsample_enable(row.mode), row.result);
        EXPECT_EQ(mem().texts, row.texts);
        EXPECT_EQ(config[0].dsu_dcr, row.after);
        mem() = MemStandIn{};
    }
}

TEST(MipsSample, APassWhoseEnableFailsLeavesTheCoreStopped)
{
    Sim sim;
    zor_ep_backend_ops t = zor_ep_dbg_mips_ops;
    t.up_m = up_m;
    t.m = m;
    (void)zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &t);
    mem() = MemStandIn{};
    mem().write_reply = "E01";
    config[0].pc_sample_en = 1;
    sim.clear();
    gdb_cmd req{};
    EXPECT_EQ(zor_ep_dbg_mips_c_pcsample(&req), 0);
    EXPECT_EQ(zor_ep_dbg_mips_c_datasample(&req), 0);
    // No resume block, no sampler command.
    EXPECT_TRUE(sim.word_writes().empty());
    EXPECT_TRUE(sim.writes_of(ZOR_EP_PREG_SAMPLE_CTL).empty());
    mem() = MemStandIn{};
}

// Runs a request through the dispatch entry `fn`; the reply, and the handler's done word reads
// it made (a wait reads it again and again).
struct Answer {
    BOOL result = 0;
    std::string reply, out;
    unsigned long done_reads = 0;
};
Answer ask(const char* text, BOOL (*fn)(gdb_cmd*))
{
    std::vector<char> rec(text, text + std::strlen(text) + 1);
    std::vector<char> buf(ZOR_EP_MIPS_REG_BUF_WORDS * 8 + 64, '\0');
    gdb_cmd req{};
    req.need_ack = 1;
    req.rec_buf = rec.data();
    req.rec_len = static_cast<int>(std::strlen(text));
    req.send_buf = buf.data();
    Answer a;
    mipssim::script().done_reads = 0;
    a.out = captured([&] { a.result = fn(&req); });
    a.done_reads = mipssim::script().done_reads;
    if (req.send_len > 0) a.reply.assign(buf.data(), static_cast<size_t>(req.send_len));
    return a;
}

TEST(MipsSample, ASamplingSlotsCoreRunsAndIsAnsweredWithoutTheHandler)
{
    char old[4096] = {};
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
    Sim sim;  // the core idles in its loop, out of debug mode
    config[0].pc_sample_en = 1;
    BOOL ok = 0;
    const std::string init = captured([&] { ok = zor_ep_dbg_init(1); });
    ASSERT_TRUE(ok) << init;
    EXPECT_FALSE(has(init, "CPU in debug mode")) << init;
    EXPECT_EQ(config[0].run, 1);

    // No handler runs for the core: the registers come from the mailbox as it stands, a memory
    // read is refused, and nothing waits for an answer or reports a dead target.
    const Answer g = ask("g", zor_ep_dbg_g);
    EXPECT_EQ(g.result, 1) << g.out;
    EXPECT_EQ(g.done_reads, 0u);
    EXPECT_EQ(g.out, "");
    const Answer p = ask("p25", zor_ep_dbg_p);
    EXPECT_EQ(p.result, 1) << p.out;
    EXPECT_EQ(p.reply, g.reply.substr(37 * 8, 8));
    EXPECT_EQ(p.done_reads, 0u);
    const Answer m = ask("m80000000,4", zor_ep_dbg_m);
    EXPECT_EQ(m.result, 1) << m.out;
    EXPECT_EQ(m.reply, "E01");
    EXPECT_EQ(m.done_reads, 0u);

    // Stopped by a break-in, the core is served by its handler again: same layout, real values.
    const std::string brk = captured([&] { ok = zor_ep_dbg_mips_3_core(); });
    ASSERT_TRUE(ok) << brk;
    const Answer stopped = ask("g", zor_ep_dbg_g);
    EXPECT_EQ(stopped.result, 1) << stopped.out;
    EXPECT_GT(stopped.done_reads, 0u);
    EXPECT_EQ(stopped.reply.size(), g.reply.size());
    EXPECT_EQ(stopped.reply.substr(37 * 8, 8), "bfc00000") << stopped.out;
    config[0].pc_sample_en = 0;
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
