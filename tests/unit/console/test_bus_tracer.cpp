// The bus-tracer console against a fake bus tracer: its control registers are a register file
// behind a back-end table (the console reaches them through "m" and "M" requests), and its trace
// memory sits behind a fake probe link that carries out the EJTAG DMA engine's transfers
// between trace memory and the probe's data window. The fake keeps every register access, so a
// case sees what was written where.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include "console_support.h"
#include "recording_backend.h"
#include "zor_ep_dbg.h"
#include "zor_ep_parse_bus_tracer.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_pc_driver.h"

using console_test::ConsoleTest;
using namespace zor_ep_btr;

namespace {

namespace fs = std::filesystem;

// Register addresses of the cases.
constexpr unsigned kCtl = 0xFF300000u;       // trigger point, transport, mode
constexpr unsigned kDma = 0xFF300100u;       // DMA test, DMA operation
constexpr unsigned kStatus = 0xFF300104u;    // trace status, data status
constexpr unsigned kTrig = 0xFF300108u;      // trigger, trigger index
constexpr unsigned kSize = 0xFF30010Cu;      // size, offset
constexpr unsigned kMatch = 0xFF300114u;     // match value
constexpr unsigned kTrace = 0xFF380000u;     // reject, start
constexpr unsigned kPortSel = 0xFF380008u;   // mounted port
constexpr unsigned kTraceCfg = 0xFF380020u;  // mask, tag id, r/w, mode, sync, trigger, op
constexpr unsigned kBase = 0xFF380024u;
constexpr unsigned kTrigDataHi = 0xFF380038u;

struct fake_tracer {
    std::map<unsigned, unsigned> regs;
    std::vector<std::pair<unsigned, unsigned>> writes;            // register writes, in order
    std::vector<unsigned> reads;                                  // register reads, in order
    std::function<void(unsigned addr)> on_read;                   // runs before a read is answered
    std::function<void(unsigned addr, unsigned value)> on_write;  // after a write

    // Trace memory (8K words) and, when `fifo` is set, the stream a FIFO delivers instead:
    // each DMA read takes the next words of `stream`.
    std::vector<unsigned> trace = std::vector<unsigned>(BTR_TRACE_WORDS_MAX, 0);
    bool fifo = false;
    std::function<unsigned(unsigned long long n)> stream;
    unsigned long long streamed = 0;

    std::map<unsigned, unsigned> probe_mem;  // probe-memory words by address
    unsigned char preg[256] = {};            // probe byte registers
    struct dma {
        unsigned target, probe, count;
        bool read;
    };
    std::vector<dma> dmas;

    unsigned get(unsigned addr) { return regs.count(addr) ? regs[addr] : 0u; }
    unsigned field(unsigned addr, unsigned hi, unsigned lo)
    {
        const unsigned w = hi - lo + 1;
        return (get(addr) >> lo) & (w == 32 ? 0xFFFFFFFFu : (1u << w) - 1);
    }
    bool wrote(unsigned addr) const
    {
        for (const auto& w : writes)
            if (w.first == addr) return true;
        return false;
    }
    bool read_any(unsigned addr) const
    {
        for (unsigned a : reads)
            if (a == addr) return true;
        return false;
    }
};
fake_tracer* F = nullptr;

void reply(gdb_cmd* req, const std::string& text)
{
    std::memcpy(req->send_buf, text.c_str(), text.size() + 1);
    req->send_len = static_cast<int>(text.size());
}

// Word registers, big-endian (the slot's EJTAG byte order).
BOOL op_m(gdb_cmd* req)
{
    zor_ep_dbg_get_packet_len(req);
    const unsigned addr = static_cast<unsigned>(req->addr_base);
    if (F->on_read) F->on_read(addr);
    F->reads.push_back(addr);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", F->get(addr));
    reply(req, text);
    return TRUE;
}

BOOL op_up_m(gdb_cmd* req)
{
    zor_ep_dbg_get_packet_len(req);
    const unsigned addr = static_cast<unsigned>(req->addr_base);
    unsigned v = 0;
    for (int i = 0; i < 2 * req->data_len; ++i)
        v = v * 16 + static_cast<unsigned>(zor_ep_from_hex(req->rec_buf[req->data_loc + i]));
    F->regs[addr] = v;
    F->writes.emplace_back(addr, v);
    if (F->on_write) F->on_write(addr, v);
    reply(req, "OK");
    return TRUE;
}

const zor_ep_backend_ops kRegisters = [] {
    zor_ep_backend_ops ops{};
    ops.m = op_m;
    ops.up_m = op_up_m;
    return ops;
}();

// ---- the probe: byte registers with the DMA engine, probe memory --------------------------------

unsigned reg_word(unsigned first)
{
    return F->preg[first] | F->preg[first + 1] << 8 | F->preg[first + 2] << 16 |
           static_cast<unsigned>(F->preg[first + 3]) << 24;
}

void run_dma(unsigned ctl)
{
    const unsigned count = F->preg[2] | F->preg[3] << 8;
    const unsigned target = reg_word(4);
    const unsigned probe = reg_word(8);
    const bool read = (ctl & 4u) != 0;
    F->dmas.push_back({target, probe, count, read});
    const unsigned first = (target - BTR_TRACE_MEM) / 4;
    if (target < BTR_TRACE_MEM || first + count > BTR_TRACE_WORDS_MAX) {
        F->preg[12] = 0x03;  // done with the error bit
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!read)
            F->trace[first + i] = F->probe_mem[probe + 4 * i];
        else if (F->fifo)
            F->probe_mem[probe + 4 * i] = F->stream(F->streamed++);
        else
            F->probe_mem[probe + 4 * i] = F->trace[first + i];
    }
    F->preg[12] = 0x01;
}

unsigned char link_rd_reg(unsigned r)
{
    return F->preg[r & 0xFF];
}

BOOL link_wr_reg(unsigned r, unsigned v)
{
    F->preg[r & 0xFF] = static_cast<unsigned char>(v);
    if (r == 1) {
        if (v & 1u)
            run_dma(v);
        else
            F->preg[12] = 0;
    }
    return TRUE;
}

BOOL link_block(spp_sec_tp* sec)
{
    for (unsigned i = 0; i < sec->size; ++i) {
        const unsigned a = sec->probe_addr + 4 * i;
        if (sec->write)
            F->probe_mem[a] = sec->addr_src[i];
        else
            sec->addr_src[i] = F->probe_mem[a];
    }
    return TRUE;
}

const zor_ep_link_ops kLink = [] {
    zor_ep_link_ops ops{};
    ops.name = "fake tracer";
    ops.rd_reg = link_rd_reg;
    ops.wr_reg = link_wr_reg;
    ops.block_read = link_block;
    ops.block_write = link_block;
    ops.wr_mem = link_block;
    return ops;
}();

std::vector<unsigned> read_stream(const fs::path& p)
{
    std::ifstream in(p);
    EXPECT_TRUE(in.good()) << p;
    std::vector<unsigned> bytes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string w;
        while (words >> w) bytes.push_back(static_cast<unsigned>(std::stoul(w, nullptr, 16)));
    }
    return bytes;
}

// A text file's text (the output is a text file: on Windows its line ends read as "\n").
std::string text_of(const fs::path& p)
{
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path kFixtures = ZOR_OCPTRACE_DIR;

// Puts a byte stream into trace memory from word `at` on: most significant byte first (as a
// stored capture is read) or least significant first (as the tracer records live).
void load_capture(std::vector<unsigned>& mem, const std::vector<unsigned>& bytes, unsigned at,
                  bool msb_first)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned shift = msb_first ? 24 - 8 * (i % 4) : 8 * (i % 4);
        mem[at + i / 4] |= bytes[i] << shift;
    }
}

class BusTracer : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        F = &tracer;
        before_ = zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, &kRegisters);
        for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
            zor_ep_pc_dr_set_link_override(static_cast<zor_ep_link_id>(id), nullptr);
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, &kLink);
        zor_ep_conf& c = config[0];
        c.is_mips = 1;
        c.cpu_type = 15;  // the bus tracer
        c.ejtag_endian = 1;
        c.if_type = ZOR_EP_IF_USB;
        c.virtual_jtag_en = 0;
        c.is_arm_jtag_ap = 0;
        c.prompt_mes_show = 1;
        c.run = 0;
        zor_ep_bus_trc_reset();
        // A tracer in program mode with its DMA stopped, port 1 mounted.
        tracer.regs[kCtl] = 0x1;
        tracer.regs[kDma] = 0x1;
        tracer.regs[kPortSel] = 0x1;
    }
    void TearDown() override
    {
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, nullptr);
        zor_ep_backend_install(ZOR_EP_FAMILY_MIPS, before_);
        zor_ep_bus_trc_reset();
        F = nullptr;
        ConsoleTest::TearDown();
    }
    static bool has(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }
    fake_tracer tracer;

   private:
    const zor_ep_backend_ops* before_ = nullptr;
};

// ---- se and st ----------------------------------------------------------------------------------

TEST_F(BusTracer, SeAndStLines)
{
    struct row {
        const char* line;
        std::vector<const char*> shown;      // parts of the output, in any order
        std::vector<const char*> not_shown;  // parts that must not appear
        unsigned reg, hi, lo, expect;        // a register field afterwards (reg 0: none)
    } rows[] = {
        // No blanks around "=": the name swallows the rest, so no value is found.
        {"se trigmode=1",
         {"Error: Illegal argument value.", "Usage: se [trigmode|transmode|prog|",
          "|port|...] = value", "Set value to control field"},
         {"Trigger Point"},
         kCtl,
         12,
         10,
         0},
        {"se trigmode = 0x3", {"Trigger Point: at 100%"}, {"Error"}, kCtl, 12, 10, 3},
        {"se trigmode = 2", {"Trigger Point: at 50%"}, {}, kCtl, 12, 10, 2},
        {"se trigmode = 5", {"Trigger Point: Undefined"}, {}, kCtl, 12, 10, 5},
        {"se transmode = 1", {"Transport Mode: Trace memory as FIFO"}, {}, kCtl, 9, 8, 1},
        {"se interval = 012", {"Interval value: 0xa"}, {}, 0xFF300110u, 31, 0, 10},  // octal
        {"se opencnt = -1",
         {"Request-Response Open Count: -1"},
         {},
         0xFF380010u,
         31,
         0,
         0xFFFFFFFFu},
        {"se tracemode = 1", {"Trace: Traffic Analysis Mode"}, {}, kTraceCfg, 8, 8, 1},
        {"se traceop = 3", {"Trace: Undefined"}, {}, kTraceCfg, 1, 0, 3},
        {"se tracedbmask = 0xab", {"Trace Data Byte Mask: 0xab"}, {}, kTraceCfg, 19, 12, 0xab},
        // The read/write selection has no row and so no name.
        {"se tracerw = 1", {"Error: Illegal field name", "Usage: se ["}, {}, kTraceCfg, 10, 9, 0},
        {"se traceidle = 1", {"Error: Read only field"}, {"Usage"}, 0, 0, 0, 0},
        {"se nosuch = 1", {"Error: Illegal field name"}, {}, 0, 0, 0, 0},
        {"se trigmode =", {"Error: Illegal argument value."}, {}, kCtl, 12, 10, 0},
        {"se", {"Error: Illegal argument value."}, {}, 0, 0, 0, 0},
        {"st trigmode", {"Trigger Point: Disable"}, {"Dump All Status"}, 0, 0, 0, 0},
        {"st tmsize", {"Trace Memory Size: 1K Words"}, {}, 0, 0, 0, 0},
        {"st dataready", {"Data Status: Unready"}, {}, 0, 0, 0, 0},
        {"st Trigmode",
         {"Error: Illegal field name", "Usage: st [trigmode|", "|port|...]",
          "List information about the control field"},
         {"Trigger Point"},
         0,
         0,
         0,
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        tracer.regs[kCtl] = 0x1;
        tracer.regs[kTraceCfg] = 0;
        tracer.writes.clear();
        EXPECT_EQ(cmd(r.line), 1);
        for (const char* part : r.shown) EXPECT_TRUE(has(out, part)) << out;
        for (const char* part : r.not_shown) EXPECT_FALSE(has(out, part)) << out;
        if (r.reg != 0) {
            EXPECT_EQ(tracer.field(r.reg, r.hi, r.lo), r.expect);
        }
    }
    // A refused write touches no register.
    tracer.writes.clear();
    cmd("se traceidle = 1");
    cmd("se trigmode=1");
    EXPECT_TRUE(tracer.writes.empty());
}

// Every field's register and bits: all ones written into a zeroed register file land in the
// field's bits of its register only; a read-only field refuses the write and reads its bits.
TEST_F(BusTracer, FieldMap)
{
    struct row {
        int field;
        unsigned reg, bits;  // the field's bits in the register
        bool ro;
    } rows[] = {
        {0, kCtl, 0x1C00u, false},
        {1, kCtl, 0x300u, false},
        {2, kCtl, 0x1u, false},
        {3, kDma, 0x80000000u, false},
        {4, kDma, 0x1u, false},
        {5, kStatus, 0x100u, true},
        {6, kStatus, 0x7u, true},
        {7, kTrig, 0x80000000u, true},
        {8, kTrig, 0xFFFFFu, true},
        {9, kSize, 0x300u, false},
        {10, kSize, 0xFFu, false},
        {11, 0xFF300110u, 0xFFFFFFFFu, false},
        {12, kMatch, 0xFFFFFFFFu, false},
        {13, kTrace, 0x100u, false},
        {14, kTrace, 0x1u, false},
        {15, 0xFF380004u, 0x100u, true},
        {16, 0xFF380004u, 0x1Cu, true},
        {17, 0xFF380004u, 0x3u, true},
        {18, kPortSel, 0x3u, false},
        {19, 0xFF38001Cu, 0x7Fu, true},
        {20, 0xFF380010u, 0xFFFFFFFFu, false},
        {21, 0xFF380018u, 0xFFFFFFFFu, false},
        {22, kTraceCfg, 0xFF000u, false},
        {23, kTraceCfg, 0x800u, false},
        {24, kTraceCfg, 0x600u, false},
        {25, kTraceCfg, 0x100u, false},
        {26, kTraceCfg, 0x8u, false},
        {27, kTraceCfg, 0x4u, false},
        {28, kTraceCfg, 0x3u, false},
        {29, kBase, 0xFF800000u, false},
        {30, 0xFF380028u, 0x7FFFFFu, false},
        {31, 0xFF38002Cu, 0x7FFFFFu, false},
        {32, 0xFF380030u, 0xFFFFFFFFu, false},
        {33, 0xFF380034u, 0xFFFFFFFFu, false},
        {34, kTrigDataHi, 0xFFFFFFFFu, false},
    };
    ASSERT_EQ(std::size(rows), static_cast<size_t>(PORT_I));
    for (const row& r : rows) {
        SCOPED_TRACE(r.field);
        tracer.regs.clear();
        tracer.writes.clear();
        if (r.ro) {
            tracer.regs[r.reg] = 0xFFFFFFFFu;
            EXPECT_EQ(btr_wr_field(r.field, 1, 0xFFFFFFFFu), 1);
            EXPECT_TRUE(tracer.writes.empty());
            EXPECT_EQ(btr_wr_field(r.field, 0, 0), 1);
        } else {
            EXPECT_EQ(btr_wr_field(r.field, 1, 0xFFFFFFFFu), 1);
            ASSERT_EQ(tracer.writes.size(), 1u);
            EXPECT_EQ(tracer.writes[0].first, r.reg);
            EXPECT_EQ(tracer.writes[0].second, r.bits);
        }
        // The value read is the field right-aligned (the base address in place).
        const unsigned shift =
            r.field == ADDRBASE_I ? 0 : static_cast<unsigned>(__builtin_ctz(r.bits));
        EXPECT_EQ(value, r.bits >> shift);
    }
    // Field numbers outside the map.
    for (int field : {-1, 36}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(btr_wr_field(field, 0, 0), 1);
        EXPECT_TRUE(has(testing::internal::GetCapturedStdout(), "Error: Field name undefined"));
    }
}

// A register that cannot be reached makes the access fail.
TEST_F(BusTracer, FailedRegisterAccess)
{
    const zor_ep_backend_ops refusing = [] {
        zor_ep_backend_ops ops{};
        ops.m = [](gdb_cmd*) -> BOOL { return FALSE; };
        ops.up_m = [](gdb_cmd*) -> BOOL { return FALSE; };
        return ops;
    }();
    zor_test::scoped_backend b(ZOR_EP_FAMILY_MIPS, &refusing);
    EXPECT_EQ(btr_wr_field(TRIGMODE_I, 0, 0), 0);
    EXPECT_EQ(btr_wr_field(TRIGMODE_I, 1, 1), 0);
    EXPECT_EQ(btr_fields[TRIGMODE_I].value, 0);  // nothing kept from a failed write
    // "init" writes nothing it could not read, and still counts as done.
    EXPECT_EQ(zor_ep_parse_init(0), 1);
    EXPECT_EQ(global_init_flag, 1);
}

// A write changes its own bits only and keeps what the register holds in the row.
TEST_F(BusTracer, WriteKeepsTheOtherBits)
{
    tracer.regs[kCtl] = 0xFFFFE3FFu;  // everything but the trigger point
    EXPECT_EQ(cmd("se trigmode = 1"), 1);
    EXPECT_EQ(tracer.get(kCtl), 0xFFFFE7FFu);
    EXPECT_EQ(btr_fields[TRIGMODE_I].value, 1);

    // The base address: data bits 31..23 replace the register's, bits 22..0 stay.
    tracer.regs[kBase] = 0x0012ABCDu;
    EXPECT_EQ(cmd("se addrbase = 0x80812345"), 1);
    EXPECT_EQ(tracer.get(kBase), 0x8092ABCDu);
    EXPECT_EQ(btr_fields[ADDRBASE_I].value, static_cast<int>(0x80800000u));
    EXPECT_TRUE(has(out, "Trace Address Base: 0x80800000")) << out;

    // The size has two bits: a larger number keeps only them, in the register and the row, so
    // that "mode" never asks for more than 8K words.
    tracer.regs[kSize] = 0x000000FFu;
    EXPECT_EQ(cmd("se tmsize = 7"), 1);
    EXPECT_EQ(tracer.get(kSize), 0x000003FFu);
    EXPECT_EQ(btr_fields[TMSIZE_I].value, 3);
    EXPECT_TRUE(has(out, "Trace Memory Size: 8K Words")) << out;
    cmd("mode");
    EXPECT_TRUE(has(out, "Trace Memory Size = 8 K Words")) << out;
}

// A name longer than the scan's buffer is cut, not written past it.
TEST_F(BusTracer, LongNameIsCut)
{
    const std::string line = "se " + std::string(300, 'a') + " = 1";
    EXPECT_EQ(cmd(line), 1);
    EXPECT_TRUE(has(out, "Error: Illegal")) << out;
    EXPECT_TRUE(tracer.writes.empty());
}

// "se" reads its own line only: one without arguments leaves the next line alone.
TEST_F(BusTracer, SeWithoutArgumentsKeepsTheNextLine)
{
    EXPECT_EQ(run("se\nst trigmode\n"), 1);
    EXPECT_TRUE(has(out, "Error: Illegal argument value.")) << out;
    EXPECT_TRUE(has(out, "Trigger Point: Disable")) << out;
}

TEST_F(BusTracer, StWithoutNameShowsFieldsZeroTo34)
{
    tracer.regs[kTrigDataHi] = 0x1234u;
    EXPECT_EQ(cmd("st"), 1);
    EXPECT_TRUE(has(out, "Dump All Status")) << out;
    EXPECT_TRUE(has(out, "Trace R/W Operation: Both")) << out;  // field 24
    EXPECT_TRUE(has(out, "Trace Trigger Data High: 0x1234")) << out;
    EXPECT_FALSE(has(out, "port information")) << out;  // field 35 is not among them
}

// ---- the port report ---------------------------------------------------------------------------

TEST_F(BusTracer, PortReport)
{
    struct row {
        const char* line;
        unsigned mode;  // register 0xFF300000 bit 0: program mode
        int ports;      // "+++ Trace port #n information" lines
    } rows[] = {
        {"st port", 1, 4},
        {"st port", 0, 0},
        {"se port = 2", 1, 4},  // a "write" shows the report and writes no 2
        {"se port = 2", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.line) + (r.mode ? " in program mode" : " in trace mode"));
        tracer.regs[kCtl] = r.mode;
        tracer.regs[kPortSel] = 0xF1u;  // port 1, with bits the field does not own
        tracer.writes.clear();
        EXPECT_EQ(cmd(r.line), 1);
        int ports = 0;
        for (size_t at = out.find("+++ Trace port #"); at != std::string::npos;
             at = out.find("+++ Trace port #", at + 1))
            ++ports;
        EXPECT_EQ(ports, r.ports) << out;
        if (r.ports == 4) {
            EXPECT_TRUE(has(out, "+++ Trace port #3 information")) << out;
        }
        EXPECT_TRUE(has(out, "+++ Current selected trace port information")) << out;
        EXPECT_TRUE(has(out,
                        "Mount OCP Port: 1\nOCP Profile: Void\nOCP Datawidth: 32-bit\n=== End "
                        "of status port ==="))
            << out;
        // Only the port selection is written, and the mounted port is back in the end.
        for (const auto& w : tracer.writes) EXPECT_EQ(w.first, kPortSel);
        EXPECT_EQ(tracer.get(kPortSel), 0xF1u);
        EXPECT_EQ(btr_fields[PORT_I - 1].value, -1);  // the "port" row stays read-only
    }
}

// ---- init
// ----------------------------------------------------------------------------------------

TEST_F(BusTracer, InitLoadsOnce)
{
    tracer.regs[kMatch] = 0x777u;
    tracer.regs[kTrigDataHi] = 0xABCDu;
    tracer.regs[kStatus] = 0x101u;
    EXPECT_EQ(cmd("init"), 1);
    EXPECT_TRUE(has(out, "Match value: 0x777")) << out;
    EXPECT_EQ(btr_fields[MATCH_I].value, 0x777);
    // Every writable field got its own value back; the read-only ones were not written.
    EXPECT_EQ(tracer.get(kMatch), 0x777u);
    EXPECT_FALSE(tracer.wrote(kStatus));
    EXPECT_FALSE(tracer.wrote(kTrig));
    // The row at position 34 is "port": field 34 (trigger data high) is left alone.
    EXPECT_FALSE(tracer.read_any(kTrigDataHi));
    EXPECT_FALSE(tracer.wrote(kTrigDataHi));
    // ... and field 24 (the read/write selection) is one of them.
    EXPECT_TRUE(has(out, "Trace R/W Operation: Both")) << out;

    tracer.reads.clear();
    tracer.writes.clear();
    tracer.regs[kMatch] = 0x888u;
    EXPECT_EQ(cmd("init"), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(tracer.reads.empty());
    EXPECT_TRUE(tracer.writes.empty());
    EXPECT_EQ(btr_fields[MATCH_I].value, 0x777);
}

// ---- mode --------------------------------------------------------------------------------------

TEST_F(BusTracer, ModeWords)
{
    EXPECT_EQ(cmd("mode"), 1);
    EXPECT_TRUE(
        has(out, "Trace Memory Size = 1 K Words\nUsage: mode [test|prog|trace|disp|init]\n"))
        << out;
    EXPECT_TRUE(has(out, "[init]  Fill trace memoory with ignore packet.\n")) << out;
    EXPECT_TRUE(has(out, "Current Mode: Program")) << out;

    EXPECT_EQ(cmd("mode nonsense"), 1);
    EXPECT_TRUE(has(out, "Error: Illegal argument value.")) << out;

    tracer.regs[kCtl] = 0;
    tracer.regs[kDma] = 0;
    tracer.regs[kTrace] = 0x101u;
    EXPECT_EQ(cmd("mode prog"), 1);
    EXPECT_EQ(tracer.get(kTrace), 0x100u);  // trace stopped, reject kept
    EXPECT_EQ(tracer.get(kDma), 0x1u);      // DMA stopped
    EXPECT_EQ(tracer.get(kCtl), 0x1u);      // program mode

    // The fill: every word of a 2K-word trace memory holds ignore packets.
    cmd("se tmsize = 1");
    EXPECT_EQ(cmd("mode init"), 1);
    EXPECT_TRUE(has(out, "Running init_trace_memory ...")) << out;
    ASSERT_EQ(tracer.dmas.size(), 1u);
    EXPECT_EQ(tracer.dmas[0].target, BTR_TRACE_MEM);
    EXPECT_EQ(tracer.dmas[0].count, 2048u);
    EXPECT_FALSE(tracer.dmas[0].read);
    for (unsigned i = 0; i < 2048; ++i) ASSERT_EQ(tracer.trace[i], BTR_IGNORE_WORD) << i;
    EXPECT_EQ(tracer.trace[2048], 0u);
}

// "mode disp" translates the stored capture into ocp_disp.out, with the transport and trigger
// settings put back afterwards; the largest trace memory is read whole.
TEST_F(BusTracer, ModeDispGivesTheGoldenTable)
{
    const std::vector<unsigned> capture = read_stream(kFixtures / "disp.hex");
    ASSERT_FALSE(capture.empty());
    const std::string golden = text_of(kFixtures / "disp.out");
    struct row {
        const char* setup;  // a console line before "mode disp" (or none)
        unsigned words;     // the trace memory's size
        unsigned at;        // where the capture starts
    } rows[] = {
        {nullptr, 1024, 0},
        // 8K words, the capture in its last words.
        {"se tmsize = 3", 8192, 8192 - 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words);
        std::fill(tracer.trace.begin(), tracer.trace.end(), 0u);
        load_capture(tracer.trace, capture, r.at, true);
        tracer.dmas.clear();
        // Transport FIFO and the trigger at 50 % before: both are put back.
        tracer.regs[kCtl] = (2u << 10) | (1u << 8) | 1u;
        if (r.setup != nullptr) cmd(r.setup);
        std::error_code ec;
        fs::remove(dir / "ocp_disp.out", ec);

        EXPECT_EQ(cmd("mode disp"), 1);
        EXPECT_EQ(text_of(dir / "ocp_disp.out"), golden);
        EXPECT_TRUE(has(out, "Running dump_trace_block ...")) << out;
        EXPECT_TRUE(has(out, "=== End of mode disp ===")) << out;
        ASSERT_EQ(tracer.dmas.size(), 1u);
        EXPECT_TRUE(tracer.dmas[0].read);
        EXPECT_EQ(tracer.dmas[0].target, BTR_TRACE_MEM);
        EXPECT_EQ(tracer.dmas[0].count, r.words);
        EXPECT_EQ(tracer.get(kCtl), (2u << 10) | (1u << 8) | 1u);
        // The decoder ran with buffer transport and no trigger, the rest from the table.
        EXPECT_EQ(zor_tracer_cfg.transport_mode, 0u);
        EXPECT_EQ(zor_tracer_cfg.trigger_mode, 0u);
    }
}

// The table's settings reach the decoder: traffic-analysis mode and, with tag ids and tracing
// by match, the base address.
TEST_F(BusTracer, ModeDispTakesTheTableSettings)
{
    // One request with tag id 191 at 0x00204088, written at once in traffic-analysis mode.
    const std::vector<unsigned> capture = {0x41, 0x85, 0x03, 0x03, 0xfb, 0x2c};
    load_capture(tracer.trace, capture, 0, true);
    for (const char* line :
         {"se tracemode = 1", "se tracetagid = 1", "se traceop = 2", "se addrbase = 0x80812345"})
        EXPECT_EQ(cmd(line), 1) << line;
    EXPECT_EQ(cmd("mode disp"), 1);
    EXPECT_EQ(text_of(dir / "ocp_disp.out"),
              "      191   WR INCR 17 80a04088" + std::string(24, ' ') + " 41 85 03 03 fb 2c\n");
    EXPECT_EQ(zor_tracer_cfg.trace_base_address, 0x80800000u);
}

TEST_F(BusTracer, ModeDispWithoutItsFile)
{
    fs::create_directory(dir / "ocp_disp.out");  // a folder where the file should go
    tracer.regs[kCtl] = (1u << 10) | 1u;
    EXPECT_EQ(cmd("mode disp"), 1);
    EXPECT_TRUE(has(out, "ocp_disp.out")) << out;
    EXPECT_TRUE(tracer.dmas.empty());
    EXPECT_EQ(tracer.get(kCtl), (1u << 10) | 1u);  // settings put back
}

// A DMA that fails is reported and nothing is translated.
TEST_F(BusTracer, DmaErrorIsReported)
{
    bus_trc t = {0, 0, 4, data_buf, 16, 0x1000u};  // outside the fake's trace memory
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_bus_trc_acc(&t), 0);
    EXPECT_TRUE(
        has(testing::internal::GetCapturedStdout(), "DMA mode error when set read memory!"));
}

#ifndef _WIN32
// ---- the long-running modes, with standard input under the test's control ---------------------

// Standard input as a pipe for the life of the object: no key until key() writes one.
class stdin_pipe {
   public:
    stdin_pipe()
    {
        saved_ = ::dup(0);
        if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
        ::dup2(fds_[0], 0);
    }
    ~stdin_pipe()
    {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void key(const char* text = "x\n") { (void)!::write(fds_[1], text, std::strlen(text)); }
    // What is still waiting (the key must have been taken).
    int waiting()
    {
        char buf[64];
        int n = 0;
        for (;;) {
            pollfd p{fds_[0], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return n;
            n += static_cast<int>(::read(fds_[0], buf, sizeof buf));
        }
    }

   private:
    int saved_ = -1;
    int fds_[2] = {-1, -1};
};

// The block check of "mode test": what trace memory must hold by the trigger point.
TEST_F(BusTracer, ModeTestBlockCheck)
{
    struct row {
        const char* name;
        unsigned trig, index, match;
        std::function<void(std::vector<unsigned>&)> fill;
        bool pass;
        const char* shown;
    } rows[] = {
        {"no trigger", 0, 0, 0,
         [](auto& m) {
             for (unsigned i = 0; i < 1024; ++i) m[i] = i;
         },
         true, "Trigger Disable Testing"},
        {"no trigger, one bad word", 0, 0, 0,
         [](auto& m) {
             for (unsigned i = 0; i < 1024; ++i) m[i] = i == 5 ? 0x63 : i;
         },
         false, "Error: Unexpected Data <5> <63>"},
        {"at 0 %", 1, 0x40, 0x1000,
         [](auto& m) {
             for (unsigned k = 0; k < 1024; ++k) m[(16 + k) & 1023] = 0x1000 + k;
         },
         true, "Trigger at 0% Testing"},
        // A trigger index past the memory wraps around it.
        {"at 0 %, index past the end", 1, 0xFFFFC, 0x10,
         [](auto& m) {
             for (unsigned k = 0; k < 1024; ++k) m[(1023 + k) & 1023] = 0x10 + k;
         },
         true, "Trigger at 0% Testing"},
        {"at 50 %, match too small", 2, 0x40, 0x100, [](auto&) {}, false,
         "The match value needs large or equal to 0x200"},
        {"at 50 %", 2, 0x40, 0x400,
         [](auto& m) {
             for (unsigned k = 0; k < 512; ++k) m[(16 + k) & 1023] = 0x400 + k;
             for (unsigned k = 0; k < 512; ++k) m[(15 - k) & 1023] = 0x3FF - k;
         },
         true, "Trigger at 50% Testing"},
        {"at 100 %", 3, 0x40, 0x400,
         [](auto& m) {
             for (unsigned k = 0; k < 1024; ++k) m[(16 - k) & 1023] = 0x400 - k;
         },
         true, "Trigger at 100% Testing"},
    };
    stdin_pipe in;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        zor_ep_bus_trc_reset();
        tracer.writes.clear();
        std::fill(tracer.trace.begin(), tracer.trace.end(), 0xDEADu);
        r.fill(tracer.trace);
        tracer.regs[kCtl] = (r.trig << 10) | 1u;  // buffer, program mode
        tracer.regs[kStatus] = 1;                 // data ready
        tracer.regs[kTrig] = (1u << 31) | r.index;
        tracer.regs[kMatch] = r.match;
        EXPECT_EQ(cmd("mode test"), 1);
        EXPECT_TRUE(has(out, r.shown)) << out;
        EXPECT_TRUE(has(out, std::string("Probe & DMA Test: ") + (r.pass ? "PASS" : "FAIL")))
            << out;
        EXPECT_TRUE(has(out, "=== End of mode test ===")) << out;
        // Back to program mode with the DMA test off and the DMA stopped.
        EXPECT_EQ(tracer.get(kCtl) & 1u, 1u);
        EXPECT_EQ(tracer.get(kDma), 0x1u);
    }
}

TEST_F(BusTracer, ModeTestRefusedOutsideProgramMode)
{
    tracer.regs[kCtl] = 0;
    EXPECT_EQ(cmd("mode test"), 1);
    EXPECT_TRUE(has(out, "Please change to program mode by using mode prog.")) << out;
    EXPECT_TRUE(tracer.dmas.empty());
}

// The stream check of "mode test" reads the FIFO until a key, which it takes, then flushes it.
TEST_F(BusTracer, ModeTestStreamEndsOnAKey)
{
    struct row {
        const char* name;
        std::function<unsigned(unsigned long long)> stream;
        bool pass;
    } rows[] = {
        // A counter with fillers between its words.
        {"counter",
         [](unsigned long long n) { return n % 3 == 2 ? BTR_FIFO_FILLER : unsigned(n - n / 3); },
         true},
        {"a word lost", [](unsigned long long n) { return unsigned(n < 300 ? n : n + 1); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stdin_pipe in;
        zor_ep_bus_trc_reset();
        tracer.dmas.clear();
        tracer.fifo = true;
        tracer.streamed = 0;
        tracer.stream = r.stream;
        tracer.regs[kCtl] = (1u << 8) | 1u;  // FIFO, program mode
        // The fill level: 4 and up (896 words), then 2 (512) and 1 (128); the key comes after
        // the third transfer. Once the DMA is stopped two more blocks drain.
        int level_reads = 0;
        int drained = 0;
        tracer.on_read = [&](unsigned addr) {
            if (addr != kStatus) return;
            const bool stopped = tracer.get(kDma) & 1u;
            if (stopped) {
                tracer.regs[kStatus] = drained++ < 2 ? 1u : 0u;
                return;
            }
            ++level_reads;
            tracer.regs[kStatus] = level_reads == 1   ? 5u
                                   : level_reads == 2 ? 0u
                                   : level_reads == 3 ? 2u
                                                      : 1u;
            if (level_reads == 4) in.key("k\nst trigmode\n");
            if (level_reads > 1000) in.key();  // a loop that missed the key fails, not hangs
        };
        EXPECT_EQ(cmd("mode test"), 1);
        tracer.on_read = nullptr;
        EXPECT_TRUE(has(out, "Running dump_dma_stream ...")) << out;
        EXPECT_TRUE(has(out, "Probe download data-rate: ")) << out;
        EXPECT_TRUE(has(out, "Stop DMA and Flush Data Stream form FIFO ..\n")) << out;
        EXPECT_EQ(has(out, "Error: Unexpected Data Stream!"), !r.pass) << out;
        EXPECT_TRUE(has(out, std::string("Probe & DMA Test: ") + (r.pass ? "PASS" : "FAIL")))
            << out;
        // 896, 512, 128 words before the key, two blocks of 128 in the flush.
        std::vector<unsigned> counts;
        for (const auto& d : tracer.dmas) counts.push_back(d.count);
        EXPECT_EQ(counts, (std::vector<unsigned>{896, 512, 128, 128, 128}));
        // The key's line was taken; the next line waits for the console.
        EXPECT_EQ(in.waiting(), static_cast<int>(std::strlen("st trigmode\n")));
        tracer.fifo = false;
    }
}

// "mode trace" on a buffer without trigger: the tracer records once tracing starts; the live
// capture is translated least significant byte first between the banner and the end.
TEST_F(BusTracer, ModeTraceBlock)
{
    stdin_pipe in;
    const std::vector<unsigned> capture = read_stream(kFixtures / "disp.hex");
    tracer.regs[kCtl] = 1u;    // buffer, no trigger, program mode
    tracer.regs[kStatus] = 0;  // no data until the capture
    tracer.on_write = [&](unsigned addr, unsigned v) {
        if (addr == kTrace && (v & 1u)) {  // tracing starts: the capture lands, data ready
            std::fill(tracer.trace.begin(), tracer.trace.end(), 0u);
            load_capture(tracer.trace, capture, 0, false);
            tracer.regs[kStatus] = 1;
        }
    };
    EXPECT_EQ(cmd("mode trace"), 1);
    tracer.on_write = nullptr;
    EXPECT_TRUE(has(out, "Running init_trace_memory ...")) << out;
    EXPECT_TRUE(has(out, "Starting trace data translation ...")) << out;
    EXPECT_TRUE(has(out, "=== End of mode trace ===")) << out;
    const std::string banner =
        "T: Trigger, DS: Data Suppressed, CMD: Command\n"
        "BSEQ: Burst Sequence, BL: Burst Length, ADDRESS: Address\n"
        "I: Init Transfer, L: Last Transfer, BE: Byte Enable, DATA: Data\n"
        "\n"
        "T DS TAGS  CMD BSEQ BL  ADDRESS I L BE       DATA\n"
        "- -- ---- ---- ---- -- -------- - - -- ----------------\n"
        "<TRANSFER_DUMP_START>\n";
    const std::string end =
        "\n<TRANSFER_DUMP_END>\n- -- ----  --- ---- -- -------- - - -- ----------------\n";
    EXPECT_EQ(text_of(dir / "ocp_disp.out"), banner + text_of(kFixtures / "disp.out") + end);
    // Trigger and sync generation on; tracing stopped, DMA stopped, program mode at the end.
    EXPECT_EQ(tracer.field(kTraceCfg, 3, 2), 3u);
    EXPECT_EQ(tracer.get(kTrace) & 1u, 0u);
    EXPECT_EQ(tracer.get(kDma) & 1u, 1u);
    EXPECT_EQ(tracer.get(kCtl) & 1u, 1u);
}

// A tracer that never stops: a key gives the wait up and nothing is translated.
TEST_F(BusTracer, ModeTraceGivesUpOnAKey)
{
    stdin_pipe in;
    tracer.regs[kCtl] = 1u;
    tracer.regs[kStatus] = 0x100u;  // running, no data
    // One key ends the wait for data, a second one the wait for the tracer to stop (and past
    // that every read brings one, so that a loop that misses them fails rather than hangs).
    int reads = 0;
    tracer.on_read = [&](unsigned addr) {
        if (addr != kStatus) return;
        ++reads;
        if (reads == 20 || reads == 40 || reads > 1000) in.key();
    };
    EXPECT_EQ(cmd("mode trace"), 1);
    tracer.on_read = nullptr;
    EXPECT_TRUE(has(out, "No trace data and give up translation ...")) << out;
    EXPECT_TRUE(has(out, "=== End of mode trace ===")) << out;
    EXPECT_EQ(reads, 40);
    EXPECT_EQ(in.waiting(), 0);
    // Nothing translated: trace memory holds the ignore packets of the fill.
    EXPECT_FALSE(has(text_of(dir / "ocp_disp.out"), "[Event: Ignore Packet]"));
    EXPECT_TRUE(has(text_of(dir / "ocp_disp.out"), "<TRANSFER_DUMP_END>"));
}

// A FIFO trace is translated as it comes, least significant byte first, until a key.
TEST_F(BusTracer, ModeTraceStream)
{
    stdin_pipe in;
    const std::vector<unsigned> capture = read_stream(kFixtures / "disp.hex");
    std::vector<unsigned> words(128, 0);
    load_capture(words, capture, 0, false);
    tracer.fifo = true;
    tracer.stream = [&](unsigned long long n) { return n < 128 ? words[n] : 0u; };
    tracer.regs[kCtl] = (1u << 8) | 1u;
    int reads = 0;
    tracer.on_read = [&](unsigned addr) {
        if (addr != kStatus || !(tracer.get(kTrace) & 1u)) return;
        ++reads;
        tracer.regs[kStatus] = reads <= 2 ? 1u : 0u;  // two blocks of 128 words
        if (reads == 3 || reads > 1000) in.key();
    };
    EXPECT_EQ(cmd("mode trace"), 1);
    tracer.on_read = nullptr;
    tracer.fifo = false;
    EXPECT_TRUE(has(out, "Running dump_trace_stream ...")) << out;
    const std::string file = text_of(dir / "ocp_disp.out");
    EXPECT_TRUE(has(file, "<TRANSFER_DUMP_START>\n" + text_of(kFixtures / "disp.out") +
                              "\n<TRANSFER_DUMP_END>"))
        << file;
}
#endif

}  // namespace
