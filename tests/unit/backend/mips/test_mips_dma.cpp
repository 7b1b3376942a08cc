// EJTAG DMA through the probe: the control byte and mode of a request, the single transfer's
// waits with its stop-and-retry, and the combined transfer's one-exchange start.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

TEST(MipsDma, ControlByteAndMode)
{
    Sim sim;
    struct {
        const char* name;
        unsigned size;
        bool write;
        unsigned count;
        bool dinc;
        unsigned gen;
        bool normal;
        unsigned cpu;
        bool control;
        // Over the rows the control byte adds up as 0x01 for the start, 0x04 for a read, the size
        // (0x20 for words), 0x40 for increment and 0x80 for normal memory mode: the first row
        // gives 0x80 + 0x40 + 0x20 + 0x04 + 0x01 = 0xE5. Increment needs dinc, a count above 1 and
        // a generation above 25. The mode is 8 without dma_control, and with it 16, or 24 for CPU
        // type 15.
        unsigned ctl, mode;
    } rows[] = {
        {"255 words read, increment, normal mode", 0x20, false, 255, true, 26, true, 0x9470, false,
         0xE5, 8},
        {"a byte write", 0, true, 1, false, 26, false, 0x9470, false, 0x01, 8},
        {"no increment up to generation 25", 0x20, true, 2, true, 25, false, 0x9470, false, 0x21,
         8},
        {"no increment for one transfer", 0x20, false, 1, true, 48, false, 0x9470, false, 0x25, 8},
        {"no increment unless asked", 0x20, false, 2, false, 48, false, 0x9470, false, 0x25, 8},
        {"increment on a write", 0x20, true, 2, true, 48, false, 0x9470, false, 0x61, 8},
        {"non-intrusive mode", 0, false, 4, false, 48, false, 0x9470, true, 0x05, 16},
        {"the bus tracer", 0, true, 4, false, 48, true, 15, true, 0x81, 24},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // One Sim serves all rows, so each row has to set all five configuration fields, or a
        // value of the row before would still be in force.
        zor_ep_conf& c = config[0];
        c.dma_dinc = r.dinc;
        c.fpga_ver = r.gen;
        c.normal_memory_mode = r.normal;
        c.cpu_type = r.cpu;
        c.dma_control = r.control;
        dma_str_tp d = {0x80001000u, 0xFF206000u, r.count, r.size, 0, r.write};
        EXPECT_EQ(zor_ep_probe_mips_dma_ctl(&d), r.ctl);
        EXPECT_EQ(zor_ep_probe_mips_dma_mode(), r.mode);
    }
}

// A DMA status register that reads the values of `seq` in turn, then `rest`.
void status_script(std::vector<int> seq, int rest)
{
    // The queue is shared because it must outlive this call: the lambda runs later, at the status
    // reads, and copies of it have to draw from the same queue.
    auto q = std::make_shared<std::deque<int>>(seq.begin(), seq.end());
    script().reg = [q, rest](unsigned reg) -> int {
        // Reads of other registers return here before the queue is touched, so only status reads
        // use up the sequence.
        if (reg != ZOR_EP_PREG_DMA_STU) return -1;
        if (q->empty()) return rest;
        const int v = q->front();
        q->pop_front();
        return v;
    };
}

TEST(MipsDma, SingleTransferRegistersAndDone)
{
    Sim sim;
    config[0].fpga_ver = 26;
    config[0].dma_dinc = 1;
    config[0].normal_memory_mode = 1;
    // With no sequence the first status read already shows 0x01, done, which is why exactly one
    // read is expected at the end.
    status_script({}, 0x01);
    dma_str_tp d = {0x80001000u, 0xFF206000u, 255, 0x20, 0, FALSE};
    BOOL ok = 0;
    const std::string out = captured([&] { ok = zor_ep_probe_mips_dma_acc(&d); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
    // Multi-byte values go out low byte first: the count 255 as 0xFF and 0 in registers 2 and 3,
    // 0xFF206000 in 8 to 11, 0x80001000 in 4 to 7. The order matters, since the write of 0xE5 to
    // register 1 starts the engine and so has to follow the addresses, the count and the mode in
    // register 16. The writes of 0 after it stop the engine again.
    EXPECT_EQ(sim.reg_writes(), (std::vector<std::pair<unsigned, unsigned>>{{2, 0xFF},
                                                                            {3, 0},
                                                                            {8, 0x00},
                                                                            {9, 0x60},
                                                                            {10, 0x20},
                                                                            {11, 0xFF},
                                                                            {4, 0x00},
                                                                            {5, 0x10},
                                                                            {6, 0x00},
                                                                            {7, 0x80},
                                                                            {16, 8},
                                                                            {1, 0xE5},
                                                                            {1, 0},
                                                                            {16, 0},
                                                                            {16, 0}}));
    EXPECT_EQ(sim.reg_reads(ZOR_EP_PREG_DMA_STU), 1u);
}

TEST(MipsDma, SingleTransferOutcomes)
{
    const long max = Sim::kTmOut;
    struct {
        const char* name;
        // Among the status values, 0x01 is done, 0x03 a bus error, 0x80 a stop-and-retry and 0x10
        // an access still pending. After a stop, bit 0x04 means busy, even with 0x01 set: in the
        // sequence 0x80, 0x05, 0x04, 0x00, 0x01 the reads of 0x05 and 0x04 are waited out, 0x00
        // lets the transfer start a second time and 0x01 ends it.
        std::vector<int> seq;
        int rest;
        bool ok;
        const char* message;
        // A stop-and-retry starts the transfer anew, while a pending access only has the status
        // read again. So with 0x80 held the starts reach the bound and the message comes once, but
        // with 0x10 there is one start and a message at each read.
        size_t starts;       // writes of the control byte
        long message_count;  // how often the message comes
    } rows[] = {
        {"done at the first read", {}, 0x01, true, nullptr, 1, 0},
        {"a bus error",
         {},
         0x03,
         false,
         "DMA Error (bus error or illegal size or misaliganment (dma_comb)!\n",
         1,
         1},
        {"stop-and-retry held: one read per attempt, up to the bound",
         {},
         0x80,
         false,
         "DMA time out at last !\n",
         (size_t)max,
         1},
        {"a pending access waits on to the bound",
         {},
         0x10,
         false,
         "Found DMA_ACC bit not cleared when new DMA operation begin!\n",
         1,
         max},
        {"a stop, two busy reads waited out, then done",
         {0x80, 0x05, 0x04, 0x00},
         0x01,
         true,
         nullptr,
         2,
         0},
        {"status that never shows done", {}, 0x00, false, "DMA time out at last !\n", 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        status_script(r.seq, r.rest);
        dma_str_tp d = {0x80001000u, 0xFF206000u, 4, 0x20, 0, TRUE};
        // Computed by the code under test, so that starts can be told from the other writes to
        // register 1. Size 0x20 matters here: it keeps the byte apart from the 0 of a stop and the
        // 1 left after a time-out.
        const unsigned ctl = zor_ep_probe_mips_dma_ctl(&d);
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_probe_mips_dma_acc(&d); });
        EXPECT_EQ(ok != 0, r.ok);
        if (r.message) {
            size_t n = 0;
            for (size_t at = out.find(r.message); at != std::string::npos;
                 at = out.find(r.message, at + 1))
                ++n;
            EXPECT_EQ((long)n, r.message_count) << out.substr(0, 400);
        } else {
            EXPECT_EQ(out, "");
        }
        const std::vector<unsigned> ones = sim.writes_of(ZOR_EP_PREG_DMA1);
        EXPECT_EQ((size_t)std::count(ones.begin(), ones.end(), ctl), r.starts);
        // A time-out leaves the engine with register 1 = 1 and register 16 idle.
        if (!r.ok && has(out, "time out")) {
            ASSERT_FALSE(ones.empty());
            EXPECT_EQ(ones.back(), 1u);
            EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_DMA16).back(), 0u);
        }
    }
}

TEST(MipsDma, StopAndRetryWaitsOutAtMostAHundredReads)
{
    Sim sim;
    // A stop, then a status stuck at busy: 100 stop writes, then the next attempt.
    status_script({0x80}, 0x05);
    dma_str_tp d = {0x80001000u, 0xFF206000u, 1, 0x20, 0, TRUE};
    (void)captured([&] { (void)zor_ep_probe_mips_dma_acc(&d); });
    const std::vector<unsigned> ones = sim.writes_of(ZOR_EP_PREG_DMA1);
    ASSERT_GE(ones.size(), 102u);
    // start, stop, then the hundred writes of 0 while busy, then the next start.
    EXPECT_EQ(ones[0], 0x21u);
    // Elements 1 to 101 are the stop and the hundred waiting writes, 1 + 100 = 101 zeros, so
    // element 102 is the next start.
    EXPECT_EQ(std::count(ones.begin() + 1, ones.begin() + 102, 0u), 101);
    EXPECT_EQ(ones[102], 0x21u);
}

TEST(MipsDma, CombinedTransferIsOneExchange)
{
    Sim sim;
    config[0].fpga_ver = 48;
    config[0].dma_dinc = 1;
    config[0].dma_delay_count = 0x33;
    status_script({}, 0x01);
    unsigned int words[3] = {1, 2, 3};
    spp_sec_tp sec = {0xFF206000u, words, 3, TRUE};
    // The count 0x01020304 has four different bytes, so each count register shows which byte it
    // got: 0x04 in 2, 0x03 in 3, 0x02 in 32 and 0x01 in 33.
    dma_str_tp d = {0x80001000u, 0xFF206000u, 0x01020304u, 0x20, 0, TRUE};
    BOOL ok = 0;
    (void)captured([&] { ok = zor_ep_probe_mips_dma_comb(&d, &sec); });
    EXPECT_TRUE(ok);
    const std::vector<probesim::Command> t = sim.trace();
    // Element 0 is the block write, 1 to 16 are the register writes and 17 is the status read, so
    // 18 elements are needed before they can be indexed.
    ASSERT_GE(t.size(), 18u);
    EXPECT_EQ(t[0].code, probesim::kBlockWrite);
    // The payload goes first, to the address the DMA request names too, so the words are in place
    // before register 1 starts the engine.
    EXPECT_EQ(t[0].addr, 0xFF206000u);
    const std::vector<std::pair<unsigned, unsigned>> start = {
        {1, 0},    {2, 0x04},  {3, 0x03},  {32, 0x02}, {33, 0x01}, {8, 0x00},
        {9, 0x60}, {10, 0x20}, {11, 0xFF}, {4, 0x00},  {5, 0x10},  {6, 0x00},
        {7, 0x80}, {16, 8},    {1, 0x61},  {210, 0x33}};
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_EQ(t[1 + i].code, probesim::kRegWrite) << i;
        EXPECT_EQ(std::make_pair(t[1 + i].addr & 0xFF, t[1 + i].value & 0xFF), start[i]) << i;
    }
    EXPECT_EQ(t[17].code, probesim::kRegRead);
    EXPECT_EQ(t[17].addr & 0xFF, (unsigned)ZOR_EP_PREG_DMA_STU);
    // Done at the first status: the stop list follows, nothing else.
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(std::make_pair(t[18].addr & 0xFF, t[18].value), std::make_pair(1u, 0u));
    EXPECT_EQ(std::make_pair(t[19].addr & 0xFF, t[19].value), std::make_pair(16u, 0u));
}

TEST(MipsDma, CombinedTransferOutcomes)
{
    struct {
        const char* name;
        std::vector<int> seq;
        int rest;
        bool ok;
        const char* message;
    } rows[] = {
        {"a bus error",
         {},
         0x03,
         false,
         "DMA Error (bus error or illegal size or misaliganment (dma_comb)!"},
        {"stop-and-retry held", {}, 0x80, false, "DMA time out at last !"},
        {"a stop, then done", {0x80, 0x00}, 0x01, true, nullptr},
        {"nothing ever done", {}, 0x00, false, "DMA time out at last !"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim;
        status_script(r.seq, r.rest);
        dma_str_tp d = {0x80001000u, 0xFF206000u, 4, 0x20, 0, FALSE};
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_probe_mips_dma_comb(&d, nullptr); });
        EXPECT_EQ(ok != 0, r.ok);
        if (r.message) {
            EXPECT_TRUE(has(out, r.message)) << out.substr(0, 300);
        }
        // Every status read counts against the bound, the first one included.
        EXPECT_LE((long)sim.reg_reads(ZOR_EP_PREG_DMA_STU), 2 * Sim::kTmOut + 5);
    }
}

TEST(MipsDma, CapabilityReport)
{
    Sim sim;
    for (BOOL sup : {TRUE, FALSE}) {
        config[0].dma_sup = sup;
        // 2 is neither TRUE nor FALSE, so the comparison fails if the call's result does not reach
        // r.
        BOOL r = 2;
        const std::string out = captured([&] { r = zor_ep_probe_mips_get_dma(); });
        EXPECT_EQ(r, sup);
        EXPECT_EQ(out, sup ? "This processor support EJTAG DMA !\n"
                           : "This processor doesn't support EJTAG DMA !\n");
    }
}

}  // namespace
