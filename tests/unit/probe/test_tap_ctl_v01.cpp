// The DFT probe controller against the scripted probe: the exact mailbox batches and reply
// reads of each command, the status poll and its time-out, the alignment of captures, the TAP
// facts, selection on long chains, polling, and the ICEPick check and routing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_probe.h"
#include "zor_ep_probe_map.h"
#include "zor_ep_probe_tap_ctl_v01.h"

using fake::Event;

namespace {

constexpr unsigned kCmd = 0xFF200200u, kStatus = 0xFF209FFCu, kReply = 0xFF20A000u;

Event MW(unsigned a, unsigned v)
{
    return {Event::WordWr, a, v, 0};
}
Event BR(unsigned a, unsigned n)
{
    return {Event::BlockRd, a, n, 0};
}

// The scripted probe with a mailbox: after every batch the status word reads `status_after`.
unsigned status_after = 0x55;
BOOL wr_all_then_answer(zor_ep_pc_dr_tp* b)
{
    const BOOL r = fake::Ops<0>::wr_all(b);
    if (b->data_reg) fake::slot(0)->mem[kStatus] = status_after;
    return r;
}

class DftTest : public fake::ProbeTest {
   protected:
    void SetUp() override
    {
        fake::ProbeTest::SetUp();
        ops_ = *fake::Ops<0>::table();
        ops_.wr_all = wr_all_then_answer;
        zor_ep_pc_dr_set_link_override(ZOR_EP_LINK_USB, &ops_);
        status_after = 0x55;
        config[0].acc_tap_num = 1;
        for (unsigned i = 0; i < 40; ++i) probe.mem[kReply + 4 * i] = 0xA0000000u + i;
    }
    zor_ep_link_ops ops_{};
    // The mailbox traffic without the batch's status-word clear the probe answers at once.
    std::vector<Event> mem_events() const
    {
        std::vector<Event> v;
        for (const Event& e : probe.events)
            if (e.kind == Event::WordWr || e.kind == Event::BlockRd) v.push_back(e);
        return v;
    }
};

// One command each: the batch (command word, data words, status word) and the block read of
// the status word with the reply behind it; `copied` reply words reach the caller.
struct BatchCase {
    const char* name;
    int kind;  // 0 IR, 1 DR, 2 IR set then DR
    int length, dr_len;
    unsigned tap_cfg;
    BOOL rd_wr;
    unsigned acc_tap;
    std::vector<unsigned> words;  // from 0xFF200200 on
    unsigned read_words;          // of the block read from 0xFF209FFC
    unsigned copied;
};

class DftBatch : public DftTest, public testing::WithParamInterface<BatchCase> {};

TEST_P(DftBatch, SendsTheBatchAndCopiesTheReply)
{
    const BatchCase& c = GetParam();
    config[0].acc_tap_num = c.acc_tap;
    unsigned in[4] = {0x12345678u, 0x9Au, 0x11u, 0x22u}, ir[2] = {0x2Au, 0x3u};
    std::vector<unsigned> out(8, 0xDEADBEEFu);
    BOOL ok = 0;
    if (c.kind == 0)
        ok = zor_ep_probe_tap_ctl_v01_ir_rdwr(in, out.data(), c.length, (unsigned char)c.tap_cfg,
                                              c.rd_wr);
    else if (c.kind == 1)
        ok = zor_ep_probe_tap_ctl_v01_dr_rdwr(in, out.data(), c.length, (unsigned char)c.tap_cfg,
                                              c.rd_wr);
    else
        ok = zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(ir, c.length, in, out.data(), c.dr_len, 0,
                                                    c.rd_wr);
    EXPECT_TRUE(ok);
    std::vector<Event> want;
    for (size_t i = 0; i < c.words.size(); ++i)
        want.push_back(MW(kCmd + 4 * (unsigned)i, c.words[i]));
    want.push_back(MW(kStatus, 0));
    want.push_back(BR(kStatus, c.read_words));
    EXPECT_EQ(mem_events(), want);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], i < c.copied ? 0xA0000000u + i : 0xDEADBEEFu) << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DftBatch,
    testing::Values(
        BatchCase{"ir_write_23_tap1", 0, 23, 0, 0, 1, 1, {0x00160006u, 0x12345678u, 0, 0}, 2, 1},
        BatchCase{"ir_write_23_tap3", 0, 23, 0, 0, 1, 3, {0x02160006u, 0x12345678u, 0, 0}, 2, 1},
        BatchCase{"ir_read_5", 0, 5, 0, 0, 0, 1, {0x00040005u, 0, 0}, 2, 1},
        BatchCase{"discovery_shift", 0, 1, 0, 1, 1, 1, {0x00000106u, 0x12345678u, 0, 0}, 2, 1},
        BatchCase{"ir_write_40", 0, 40, 0, 0, 1, 1, {0x00270006u, 0x12345678u, 0x9Au, 0, 0}, 3, 2},
        BatchCase{"ir_write_32", 0, 32, 0, 0, 1, 1, {0x001F0006u, 0x12345678u, 0, 0}, 3, 2},
        BatchCase{"ir_write_0", 0, 0, 0, 0, 1, 1, {0x00FF0006u, 0x12345678u, 0, 0}, 2, 1},
        BatchCase{"dr_write_14", 1, 14, 0, 0, 1, 1, {0x000E0008u, 0x12345678u, 0, 0}, 3, 1},
        BatchCase{"dr_write_35", 1, 35, 0, 0, 1, 1, {0x00230008u, 0x12345678u, 0x9Au, 0, 0}, 4, 2},
        BatchCase{"dr_write_0", 1, 0, 0, 0, 1, 1, {0x00000008u, 0, 0}, 2, 0},
        BatchCase{"dr_read_32", 1, 32, 0, 0, 0, 1, {0x00200007u, 0, 0}, 3, 1},
        BatchCase{"irset_dr_read", 2, 6, 32, 0, 0, 1, {0x00200509u, 0x2Au, 0, 0}, 4, 2},
        // The probe takes one DR word more than the scan holds: it goes out as 0.
        BatchCase{"irset_dr_write",
                  2,
                  5,
                  32,
                  0,
                  1,
                  1,
                  {0x0020040Au, 0x2Au, 0x12345678u, 0, 0, 0, 0},
                  4,
                  2},
        BatchCase{"irset_40_dr_read", 2, 40, 14, 0, 0, 1, {0x000E2709u, 0x2Au, 0x3u, 0, 0}, 4, 2}),
    [](const testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

TEST_F(DftTest, StatusNeverDoneTimesOutAfterAHundredReads)
{
    status_after = 0x54;
    unsigned in[1] = {7}, out[2] = {0xDEADBEEFu, 0xDEADBEEFu};
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_tap_ctl_v01_ir_rdwr(in, out, 5, 0, 1);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "DFT operation timeout !\n");
    EXPECT_EQ(probe.count(Event::BlockRd, kStatus), 100u);
    EXPECT_EQ(probe.count(Event::Sleep, 10), 99u);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
}

// The probe finishes while the driver waits between the second and the third read.
void finish_on_second_wait(unsigned ms)
{
    static int waits = 0;
    fake::record_sleep(ms);
    if (++waits % 2 == 0) fake::slot(0)->mem[kStatus] = 0x1255;  // only the low byte counts
}

TEST_F(DftTest, StatusReadsDoneOnTheThirdPoll)
{
    status_after = 0;
    zor_ep_plat_set_sleep_hook(finish_on_second_wait);
    unsigned in[1] = {7}, out[1] = {0};
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_dr_rdwr(in, out, 8, 0, 1));
    EXPECT_EQ(probe.count(Event::BlockRd, kStatus), 3u);
    EXPECT_EQ(out[0], 0xA0000000u);
}

// Scans the mailbox cannot hold go out not at all.
struct RefuseCase {
    const char* name;
    int kind, length, dr_len;
};
class DftRefuse : public DftTest, public testing::WithParamInterface<RefuseCase> {};
TEST_P(DftRefuse, SendsNothing)
{
    const RefuseCase& c = GetParam();
    std::vector<unsigned> in(40, 0), out(40, 0);
    testing::internal::CaptureStdout();
    BOOL ok = c.kind == 0 ? zor_ep_probe_tap_ctl_v01_ir_rdwr(in.data(), out.data(), c.length, 0, 1)
              : c.kind == 1
                  ? zor_ep_probe_tap_ctl_v01_dr_rdwr(in.data(), out.data(), c.length, 0, 1)
                  : zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(in.data(), c.length, in.data(),
                                                           out.data(), c.dr_len, 0, 1);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(probe.events.empty());
}
INSTANTIATE_TEST_SUITE_P(
    Limits, DftRefuse,
    testing::Values(RefuseCase{"ir_65", 0, 65, 0}, RefuseCase{"ir_negative", 0, -1, 0},
                    RefuseCase{"dr_1025", 1, 1025, 0}, RefuseCase{"irset_ir_65", 2, 65, 32},
                    RefuseCase{"irset_dr_993", 2, 5, 993}),
    [](const testing::TestParamInfo<RefuseCase>& i) { return std::string(i.param.name); });

TEST_F(DftTest, LargestScansFitTheReplyBuffer)
{
    std::vector<unsigned> in(40, 0), out(40, 0);
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_dr_rdwr(in.data(), out.data(), 1024, 0, 1));
    EXPECT_EQ(mem_events().back(), BR(kStatus, 34));
    probe.events.clear();
    EXPECT_TRUE(
        zor_ep_probe_tap_ctl_v01_irset_dr_rdwr(in.data(), 64, in.data(), out.data(), 992, 0, 0));
    EXPECT_EQ(mem_events().back(), BR(kStatus, 34));
}

struct AlignCase {
    int length;
    unsigned w0, w1;  // after
};
TEST(DftAlign, ShiftsOnlyThePartialWord)
{
    const AlignCase cases[] = {
        {32, 0xF0000000u, 0xF0000000u}, {14, 0x3C00u, 0xF0000000u},
        {23, 0x780000u, 0xF0000000u},   {35, 0xF0000000u, 0x7u},
        {64, 0xF0000000u, 0xF0000000u}, {0, 0xF0000000u, 0xF0000000u},
    };
    for (const AlignCase& c : cases) {
        unsigned w[2] = {0xF0000000u, 0xF0000000u};
        EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_data_align(w, c.length));
        EXPECT_EQ(w[0], c.w0) << c.length;
        EXPECT_EQ(w[1], c.w1) << c.length;
    }
}

TEST_F(DftTest, TapFactsGoOutInOneBatchOfTwenty)
{
    config[0].tap_total_num = 20;
    config[0].acc_tap_num = 16;
    config[0].tap_dr_len = 0x123;
    for (int i = 0; i < 16; ++i) config[0].tap_ir_len[i] = i + 1;
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_para_init());
    std::vector<Event> want = {fake::W(18, 0x4F), fake::W(139, 0x10), fake::W(28, 0x23),
                               fake::W(55, 0x01)};
    const unsigned regs[16] = {29,  30,  31,  95,  110, 111, 112, 113,
                               114, 115, 116, 117, 118, 119, 120, 121};
    for (unsigned i = 0; i < 16; ++i) want.push_back(fake::W(regs[i], i + 1));
    EXPECT_EQ(probe.regs_only(), want);
}

TEST_F(DftTest, TapNumberAboveSixteenFallsBackToTheFirst)
{
    config[0].tap_total_num = 2;
    config[0].acc_tap_num = 17;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_para_init());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The TAP number you set exceed the max tap number supported!\n");
    EXPECT_EQ(config[0].acc_tap_num, 1u);
    EXPECT_EQ(probe.regs[18], 0x20);
    EXPECT_EQ(probe.regs[139], 0);
}

struct SelCase {
    const char* name;
    unsigned r18, r139;
    int tap;
    std::vector<Event> writes;
    bool message;
};
class DftSel : public DftTest, public testing::WithParamInterface<SelCase> {};
TEST_P(DftSel, WritesCountAndIndex)
{
    const SelCase& c = GetParam();
    probe.regs[18] = (unsigned char)c.r18;
    probe.regs[139] = (unsigned char)c.r139;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_sel(c.tap));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.empty(), !c.message) << text;
    std::vector<Event> want = {fake::R(18), fake::R(139)};
    want.insert(want.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(probe.regs_only(), want);
    EXPECT_EQ(config[0].acc_tap_num, (unsigned)c.tap + 1);
}
INSTANTIATE_TEST_SUITE_P(
    Chains, DftSel,
    testing::Values(
        SelCase{"tap3_of_20", 0x40, 0x10, 3, {fake::W(18, 0x43), fake::W(139, 0x10)}, false},
        SelCase{"tap18_of_20", 0x40, 0x10, 18, {fake::W(18, 0x42), fake::W(139, 0x11)}, false},
        SelCase{
            "tap3_of_2", 0x20, 0, 3, {fake::W(63, 0), fake::W(18, 0x20), fake::W(139, 0)}, true},
        SelCase{"tap0_of_1", 0x10, 0, 0, {fake::W(18, 0x10), fake::W(139, 0)}, false}),
    [](const testing::TestParamInfo<SelCase>& i) { return std::string(i.param.name); });

TEST_F(DftTest, PollingStartWritesTheEjtag26RegisterOnNewCores)
{
    config[0].ejtag_ver = 0x20000000;
    probe.regs[13] = 0x08;
    zor_ep_probe_tap_ctl_v01_polling_en();
    EXPECT_EQ(probe.regs_only(),
              (std::vector<Event>{fake::W(17, 72), fake::R(13), fake::W(13, 9)}));
    probe.events.clear();
    config[0].ejtag_ver = 0x1FFFFFFF;
    zor_ep_probe_tap_ctl_v01_polling_en();
    EXPECT_EQ(probe.regs_only(), (std::vector<Event>{fake::R(13), fake::W(13, 9)}));
}

TEST_F(DftTest, PollingStopGivesUpAfterAHundredBusyReads)
{
    probe.regs[13] = 0x09;
    probe.regs[14] = 0x01;
    testing::internal::CaptureStdout();
    zor_ep_probe_tap_ctl_v01_polling_dis();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disable polling failed!\n");
    EXPECT_EQ(probe.regs[13], 0x08);
    EXPECT_EQ(probe.count(Event::RegRd, 14), 100u);
    EXPECT_EQ(probe.count(Event::Sleep, 0) + probe.count(Event::Sleep, 2), 0u);
}

// The routing requests of the ICEPick attach as the probe's registers see them at each start.
struct Request {
    unsigned ir, cmd, ctl, dr_len, word;
    bool operator==(const Request& o) const
    {
        return ir == o.ir && cmd == o.cmd && ctl == o.ctl && dr_len == o.dr_len && word == o.word;
    }
};
std::ostream& operator<<(std::ostream& os, const Request& r)
{
    return os << "{ir " << r.ir << " cmd 0x" << std::hex << r.cmd << " ctl 0x" << r.ctl << std::dec
              << " len " << r.dr_len << " word 0x" << std::hex << r.word << std::dec << "}";
}

TEST_F(DftTest, IcepickAttachChecksOnceThenRoutesThePort)
{
    probe.mem[kReply] = 0x2B94E02Fu;
    std::vector<Request> reqs;
    unsigned char regs[256] = {};
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_tap_ctl_v01_icepick_attach(9, 0);
    const std::string text = testing::internal::GetCapturedStdout();
    for (const Event& e : probe.events) {
        if (e.kind != Event::RegWr) continue;
        regs[e.a] = (unsigned char)e.b;
        if (e.a == 22) {
            const unsigned w = regs[24] | regs[25] << 8 | regs[26] << 16 | (unsigned)regs[27] << 24;
            reqs.push_back({regs[20], regs[23], regs[22], regs[28], (regs[23] & 0x80) ? w : 0u});
        }
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "ICEPick TAP ID is 0x2b94e02f!\n");
    EXPECT_EQ(probe.count(Event::BlockRd, kStatus), 1u);  // one check, not a loop
    const std::vector<Request> want = {
        {7, 0x40, 0x61, 8, 0},  {7, 0xC0, 0x61, 8, 0x89},
        {2, 0x40, 0x61, 32, 0}, {2, 0xC0, 0x61, 32, 0x81001000u},
        {2, 0x40, 0x61, 32, 0}, {2, 0xC0, 0x61, 32, 0xA9100048u},
        {2, 0x40, 0x61, 32, 0}, {2, 0xC0, 0x61, 32, 0xA9102048u},
        {2, 0x40, 0x61, 32, 0}, {2, 0xC0, 0x61, 32, 0xA9102148u},
        {0, 0x60, 0x01, 32, 0},
    };
    EXPECT_EQ(reqs, want);
    EXPECT_EQ(probe.count(Event::Sleep, 200), 1u);
    EXPECT_EQ(config[0].tap_total_num, 2);
    EXPECT_EQ(config[0].tap_ir_len[0], 3);
    EXPECT_EQ(config[0].tap_ir_len[1], 5);
    EXPECT_EQ(probe.regs[18], 0x20);
}

TEST_F(DftTest, IcepickAttachWithAnUnknownIdcodeRoutesNothing)
{
    probe.mem[kReply] = 0x12345678u;
    const int before = config[0].tap_total_num;
    testing::internal::CaptureStdout();
    const BOOL ok = zor_ep_probe_tap_ctl_v01_icepick_attach(9, 0);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("check tap stability failed!\n"), std::string::npos) << text;
    EXPECT_EQ(probe.count(Event::RegWr, 20), 0u);
    EXPECT_EQ(config[0].tap_total_num, before);
}

TEST_F(DftTest, RoutingRequestSendsThePreviousStatusBitsInRegister64)
{
    probe.regs[48] = 0x28;  // acknowledge 5 in bits 5..3; the start adds the done bit
    str_ejtag_init r{};
    r.write = 1;
    r.data_ins = 1;
    r.up_or_not = 1;
    r.reg_num = 2;
    r.wr_buf1 = 0x11223344u;
    r.wr_buf2 = 0;
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_acc(&r, 0));
    EXPECT_EQ(r.spp_cmd_stu, 0x29);
    EXPECT_EQ(r.wr_buf2, 5u);
    EXPECT_TRUE(zor_ep_probe_tap_ctl_v01_acc(&r, 0));
    EXPECT_EQ(probe.regs[64], 5);
    EXPECT_EQ(probe.count(Event::RegWr, 28), 0u);
}

}  // namespace
