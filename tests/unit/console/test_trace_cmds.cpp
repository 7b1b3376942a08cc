// The trace commands against a scripted probe: a pop-trace engine whose stream ring fills with a
// counter (the stream pointer moves on after a number of reads, the capture ends with a
// time-out), a fixed-length capture fetched by pmtrace_dump, the PDtrace capture copied by
// pddump, and PC-sample printing ended by the stop test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_support.h"
#include "fake_probe.h"
#include "zor_ep_parse_trace.h"

using console_test::ConsoleTest;

namespace {

int g_stop_after = -1;  // the stop test's calls left before it stops (-1: never)
bool stop_when_told()
{
    if (g_stop_after < 0) return false;
    return g_stop_after-- == 0;
}

void no_sleep(unsigned) {}

class Trace : public ConsoleTest {
   protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        config[0].if_type = ZOR_EP_IF_USB;
        config[0].prompt_mes_show = 1;
        config[0].dbg_mes_show = 1;
        config[0].error_no_exit = 1;
        fake::slot(0) = &probe;
        fake::slot(1) = &probe;
        for (zor_ep_link_id id : {ZOR_EP_LINK_USB, ZOR_EP_LINK_NIC})
            zor_ep_pc_dr_set_link_override(id, fake::Ops<0>::table());
        zor_ep_plat_set_sleep_hook(no_sleep);
        g_stop_after = -1;
        zor_ep_parse_set_stop_test(stop_when_told);
    }
    void TearDown() override
    {
        zor_ep_parse_set_stop_test(nullptr);
        for (int id = 0; id < ZOR_EP_LINK_COUNT; ++id)
            zor_ep_pc_dr_set_link_override(static_cast<zor_ep_link_id>(id), nullptr);
        zor_ep_plat_set_sleep_hook(nullptr);
        fake::slot(0) = fake::slot(1) = nullptr;
        ConsoleTest::TearDown();
    }
    // The file's bytes as little-endian words.
    std::vector<unsigned> words(const std::string& name)
    {
        const std::string b = read(name);
        std::vector<unsigned> w(b.size() / 4);
        for (size_t i = 0; i < w.size(); ++i)
            for (int k = 0; k < 4; ++k)
                w[i] |= static_cast<unsigned>(static_cast<unsigned char>(b[4 * i + k])) << (8 * k);
        return w;
    }
    std::vector<unsigned> reg_writes_of(unsigned reg)
    {
        std::vector<unsigned> v;
        for (const fake::Event& e : probe.events)
            if (e.kind == fake::Event::RegWr && e.a == reg) v.push_back(e.b);
        return v;
    }
    size_t block_reads(unsigned addr, unsigned words)
    {
        size_t n = 0;
        for (const fake::Event& e : probe.events)
            n += e.kind == fake::Event::BlockRd && e.a == addr && e.b == words;
        return n;
    }
    fake::Probe probe;
};

// The stream model: the engine fills quarter after quarter of the ring with the next counter
// values; the pointer (register 41) moves to the next quarter in `order` after `reads_per`
// reads; after the last quarter of `order` it stops moving and register 48 reports a time-out,
// with `tail` words of the quarter then being filled written.
struct ring_model {
    std::vector<unsigned> order;  // quarter codes the pointer takes, after the starting 0
    unsigned reads_per = 3;
    unsigned tail = 0;
    unsigned next_word = 0;  // the counter
    size_t step = 0;
    unsigned reads = 0;
    unsigned quarter = 0;

    void fill(fake::Probe& p, unsigned q, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) p.mem[0xFF200000u + q * 4096 + 4 * i] = next_word++;
    }
    int on_read(fake::Probe& p, unsigned reg)
    {
        if (reg == 41) {
            if (step < order.size() && ++reads % reads_per == 0) {
                fill(p, quarter, 8192);
                quarter = order[step++];
                if (step == order.size()) {
                    fill(p, quarter, tail);
                    const unsigned wa = quarter * 4096 + 4 * tail;  // offset in the ring
                    p.regs[42] = 0x20;
                    p.regs[43] = static_cast<unsigned char>(wa >> 8);
                    p.regs[44] = static_cast<unsigned char>(wa);
                }
            }
            return static_cast<int>(quarter);
        }
        if (reg == 48) return step == order.size() ? 2 : 0;
        return -1;
    }
};

TEST_F(Trace, StreamingWritesTheCounterInOrder)
{
    ring_model m;
    m.order = {8, 16, 24, 0, 8};
    m.tail = 100;
    probe.on_read = [&](fake::Probe& p, unsigned reg) { return m.on_read(p, reg); };
    EXPECT_EQ(cmd("pmtrace_start ir"), 1);
    const std::vector<unsigned> w = words("pmtrace.bin");
    ASSERT_EQ(w.size(), 5u * 8192 + 100);
    for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], i) << i;
    // The engine was armed and stopped; the capture took less than a second.
    EXPECT_EQ(reg_writes_of(23), std::vector<unsigned>{0xDD});
    EXPECT_EQ(reg_writes_of(208), (std::vector<unsigned>{1, 0}));
    EXPECT_NE(out.find("POPTrace Timeout!"), std::string::npos) << out;
    EXPECT_NE(out.find("POPTrace write address  = 0x"), std::string::npos);
    EXPECT_NE(out.find("POP Trace data Speed = "), std::string::npos);
    EXPECT_EQ(out.find("speed is too high"), std::string::npos);
}

TEST_F(Trace, ASkippedQuarterWarnsOnceAndTheStreamGoesOn)
{
    ring_model m;
    m.order = {16, 24, 0};
    probe.on_read = [&](fake::Probe& p, unsigned reg) { return m.on_read(p, reg); };
    EXPECT_EQ(cmd("pmtrace_start sw trace.bin"), 1);
    size_t n = 0;
    for (size_t at = out.find("speed is too high"); at != std::string::npos;
         at = out.find("speed is too high", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << out;
    // Quarters 0, 16 and 24 reached the file; quarter 8 was overrun.
    EXPECT_EQ(words("trace.bin").size(), 3u * 8192);
}

TEST_F(Trace, AKeyEndsAStreamThatNeverReportsAnEnd)
{
    // The pointer never moves and register 48 never reports: only the stop test ends it.
    g_stop_after = 0;
    EXPECT_EQ(cmd("pmtrace_start ir"), 1);
    EXPECT_EQ(reg_writes_of(208), (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(words("pmtrace.bin").size(), 0u);
}

TEST_F(Trace, StartArgumentForms)
{
    struct row {
        const char* line;
        const char* out_has;
        std::vector<unsigned> length;  // what registers 90..93 got (none: not armed)
    } rows[] = {
        {"pmtrace_start 0x5000 ir", "POP Trace size max = 0x4000!", {0x00, 0x40, 0, 0}},
        {"pmtrace_start 0x1800 sw", "PM Trace Enable!", {0x00, 0x18, 0, 0}},
        {"pmtrace_start 100 ir",
         "Please add Address & Value like as: pmtrace count ir(mem addr0 "
         "val0 addr1 val1)!",
         {}},
        {"pmtrace_start", "Please add Address & Value like as: pmtrace count ir(", {}},
        {"pmtrace_start 0x10", "Please add Address & Value like as: pmtrace count addr0 val0", {}},
        {"pmtrace_start 0x10 foo", "pmtrace times ir(mem", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        probe.events.clear();
        probe.on_read = [](fake::Probe&, unsigned reg) { return reg == 48 ? 8 : -1; };
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_NE(out.find(r.out_has), std::string::npos) << out;
        std::vector<unsigned> len;
        for (unsigned reg = 90; reg < 94; ++reg)
            for (unsigned v : reg_writes_of(reg)) len.push_back(v);
        EXPECT_EQ(len, r.length);
    }
}

TEST_F(Trace, AFileThatCannotBeCreatedIsRefused)
{
    for (const char* line :
         {"pmtrace_start 0x10 sw no/such/dir.bin", "pmtrace_dump no/such/d.bin"}) {
        SCOPED_TRACE(line);
        probe.events.clear();
        EXPECT_EQ(cmd(line), 1);
        EXPECT_NE(out.find("Can not create \"no/such/"), std::string::npos) << out;
        EXPECT_TRUE(reg_writes_of(208).empty());
        EXPECT_EQ(block_reads(0xFF200000u, 4096), 0u);
    }
}

TEST_F(Trace, FixedCaptureAndItsDump)
{
    // The capture runs (208 bit 0) until the dump stops it; then it reports done with 0x1800
    // words.
    for (unsigned i = 0; i < 0x1800; ++i) probe.mem[0xFF200000u + 4 * i] = 0x5A000000u + i;
    probe.on_read = [](fake::Probe& p, unsigned reg) {
        if (reg == 208) return static_cast<int>(p.regs[208] & 1);
        if (reg == 48) return 1;
        if (reg == 36) return 0x00;
        if (reg == 37) return 0x18;
        return -1;
    };
    EXPECT_EQ(cmd("pmtrace_start 0x1800 sw"), 1);
    EXPECT_EQ(words("pmtrace.bin").size(), 0u);
    EXPECT_EQ(cmd("pmtrace_dump"), 1);
    EXPECT_NE(out.find("POPTrace 0x1800 Words Trace!"), std::string::npos) << out;
    EXPECT_NE(out.find("Dump 0x1800 PMTrace data to pmtrace.bin!"), std::string::npos);
    const std::vector<unsigned> w = words("pmtrace.bin");
    ASSERT_EQ(w.size(), 0x1800u);
    for (unsigned i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], 0x5A000000u + i) << i;
    EXPECT_EQ(block_reads(0xFF200000u, 4096), 1u);
    EXPECT_EQ(block_reads(0xFF204000u, 2048), 1u);
    EXPECT_EQ(config[0].pmtrace_number, 0x1800u);

    // A count beyond the capture is cut to it.
    EXPECT_EQ(cmd("pmtrace_dump 0x2000 again.bin"), 1);
    EXPECT_NE(out.find("Too large dump size! Only 0x1800 words POPTrace!"), std::string::npos);
    EXPECT_EQ(words("again.bin").size(), 0x1800u);
}

TEST_F(Trace, StopThatNeverFinishes)
{
    probe.on_read = [](fake::Probe&, unsigned reg) { return reg == 48 ? 2 : -1; };
    EXPECT_EQ(cmd("pmtrace_stop mem 12345678"), 1);
    EXPECT_NE(out.find("pmtrace is not over! Please try to input: pmtrace_stop!"),
              std::string::npos);
    EXPECT_NE(out.find("POPTrace Timeout!"), std::string::npos);
    EXPECT_EQ(reg_writes_of(106), std::vector<unsigned>{0x78});
    EXPECT_EQ(reg_writes_of(109), std::vector<unsigned>{0x12});
    EXPECT_EQ(probe.count(fake::Event::RegRd, 48), 60000u);  // the transfer's status the first
}

TEST_F(Trace, PddumpLengthIsHexadecimal)
{
    config[0].if_type = ZOR_EP_IF_ETHERNET;
    for (unsigned i = 0; i < 512; ++i) probe.mem[0x200000u + 4 * i] = 0x01020304u * (i + 1);
    struct row {
        const char* line;
        size_t bytes;
    } rows[] = {{"pddump f 3e8", 1000}, {"pddump g 400", 1024}, {"pddump h 401", 1025}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        const std::string name(1, r.line[7]);
        const std::string b = read(name);
        ASSERT_EQ(b.size(), r.bytes);
        for (size_t i = 0; i < b.size(); ++i) {
            const unsigned word = 0x01020304u * static_cast<unsigned>(i / 4 + 1);
            ASSERT_EQ(static_cast<unsigned char>(b[i]),
                      static_cast<unsigned char>(word >> (8 * (i % 4))))
                << i;  // words least significant byte first
        }
    }
    config[0].if_type = ZOR_EP_IF_USB;
    EXPECT_EQ(cmd("pddump u 10"), 1);
    EXPECT_NE(out.find("The probe does not support PDTrace!"), std::string::npos);
    EXPECT_EQ(read("u"), "");
}

TEST_F(Trace, PmSwitchesAndTheirMemForm)
{
    struct row {
        const char* line;
        const char* out_has;
        BOOL clear_fifo;
    } rows[] = {
        {"pmtrace_clr_fifo ir en", "PMTrace clear interrupt  ENABLE!", 1},
        {"pmtrace_clr_fifo sw dis", "PMTrace clear interrupt  DISABLE!", 0},
        {"pmtrace_clr_fifo ir", "pmtrace_clr_fifo ir/sw enable/disable!", 0},
        {"pmtrace_clr_fifo mem 80000000 1", "Please add PMTRACE_CLR_BUF into probe cfg file!", 0},
        {"pmtrace_clr_fifo", "pmtrace_clr_fifo ir/sw/mem!", 0},
        {"pmtrace_enable sw enable", "Performance Monitor ENABLE!", 0},
        {"pmtrace bogus", "pmtrace start/stop ...", 0},
        {"pmtrace", "pmtrace start/stop ir/mem/sw...!", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(cmd(r.line), 1);
        EXPECT_NE(out.find(r.out_has), std::string::npos) << out;
        EXPECT_EQ(config[0].pm_clear_fifo, r.clear_fifo);
    }
    EXPECT_EQ(config[0].pm_enable, 1);
}

TEST_F(Trace, PcSampleStartEndsOnTheStopTest)
{
    config[0].ejtag_ver = 3;
    probe.capture = 0x1234;
    g_stop_after = 3;
    const auto dr_len = config[0].set_dr_len;
    EXPECT_EQ(cmd("pcsample_start"), 1);
    size_t n = 0;
    for (size_t at = out.find("\tRead PCSample: 0x"); at != std::string::npos;
         at = out.find("\tRead PCSample: 0x", at + 1))
        ++n;
    EXPECT_EQ(n, 3u) << out;
    // The scans were 50 bits long; the length the slot had before comes back at the end.
    EXPECT_NE(dr_len, 50u);
    EXPECT_EQ(config[0].set_dr_len, dr_len);
}

}  // namespace
