// The probe API's control sequences, register by register and wait by wait, against the
// scripted probe: resets, clock, voltage, byte order, the reset watch, the version line, the
// JTAG-AP swap of batches, and the family-dependent entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_probe.h"
#include "zor_ep_mips_jtag_ctl.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_ctl.h"

using namespace fake;

namespace {

using Seq = std::vector<Event>;

// The scripted probe logs register writes, register reads and sleeps as events, built here with W,
// R and S. Most tests compare the whole log, so adding, dropping or reordering a step in a control
// sequence breaks them. Behind a JTAG-AP there are two logs: probe for the real probe and inner
// for the virtual one.
class ProbeCtl : public ProbeTest {};

TEST_F(ProbeCtl, ProbeResetVisitsEveryChannelThenPulsesTheLogicReset)
{
    ASSERT_EQ(zor_ep_probe_rst_probe(), 1);
    Seq want;
    // Register 63 selects the channel, and the 13 writes after it act on that channel, so the
    // selection has to come first in each round.
    for (unsigned ch = 0; ch < 4; ++ch) {
        Seq one = {W(63, ch), W(13, 0), W(22, 0), W(23, 0), W(17, 0), W(18, 16), W(19, 32),
                   W(19, 0),  W(1, 0),  W(16, 0), W(2, 0),  W(3, 0),  W(32, 0),  W(33, 0)};
        want.insert(want.end(), one.begin(), one.end());
    }
    // Channel 0 is selected again before register 19 is pulsed twice, each pulse being 1, a wait
    // of 10 and 0. The write of 64 to register 0 comes last.
    Seq tail = {W(63, 0), W(19, 1), S(10), W(19, 0), W(19, 1), S(10), W(19, 0), W(0, 64)};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(probe.events, want);
}

// On Ethernet the call reports success without touching a register, so a return of 1 does not
// prove that a reset took place.
TEST_F(ProbeCtl, ProbeResetOnEthernetWritesNothing)
{
    config[0].if_type = ZOR_EP_IF_ETHERNET;
    EXPECT_EQ(zor_ep_probe_rst_probe(), 1);
    EXPECT_TRUE(probe.events.empty());
}

// The five writes of register 63 are the four channel selections plus the return to channel 0. The
// outer probe's total of register writes is also five, which shows that none of the per-channel
// writes leaked out to it.
TEST_F(ProbeCtl, ProbeResetBehindJtagApSendsRegister63BothWays)
{
    config[0].is_arm_jtag_ap = 1;
    config[0].virtual_jtag_en = 1;
    arm_jtag_ap_conf[0] = config[0];
    arm_jtag_ap_conf[0].virtual_jtag_en = 0;
    (void)zor_ep_probe_rst_probe();
    // The inner context (the virtual probe) gets everything; the real probe only register 63.
    EXPECT_EQ(probe.count(Event::RegWr, 63), 5u);
    // Adds up a comparison result per event, so it counts the register writes to any register.
    size_t writes = 0;
    for (const Event& e : probe.events) writes += e.kind == Event::RegWr;
    EXPECT_EQ(writes, 5u);
    EXPECT_EQ(inner.count(Event::RegWr, 63), 5u);
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
}

// With rst_jtag_en off the call still returns 1 but logs nothing. With it on, register 19 holds 2
// for 500, and trst_delay_time is the wait after the release; a delay of 0 is still logged as a
// sleep of 0.
TEST_F(ProbeCtl, JtagResetOnlyWhenEnabled)
{
    struct Case {
        bool en;
        unsigned delay;
        Seq want;
    } cases[] = {
        {false, 40, {}},
        {true, 40, {W(19, 2), S(500), W(19, 0), S(40)}},
        {true, 0, {W(19, 2), S(500), W(19, 0), S(0)}},
    };
    for (const Case& c : cases) {
        probe.events.clear();
        config[0].rst_jtag_en = c.en;
        config[0].trst_delay_time = c.delay;
        EXPECT_EQ(zor_ep_probe_rst_jtag(), 1);
        EXPECT_EQ(probe.events, c.want);
    }
}

TEST_F(ProbeCtl, BoardResetPulse)
{
    config[0].delay_after_reset = 250;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_rst_board(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reset Board!\n");
    // MIPS polling stops first, then the pulse.
    Seq want = polling_stop(0);
    // Register 13 is held at 128 for 500 and then released, and register 19 gets its own pulse of
    // 32 for 20. The closing sleep is the slot's delay_after_reset, here 250.
    want.insert(want.end(),
                {R(13), W(13, 128), S(500), W(13, 0), W(19, 32), S(20), R(13), W(19, 0), S(250)});
    EXPECT_EQ(probe.events, want);
}

// Three small setters, each checked with a value that shows which bits they keep, cut off or add.
TEST_F(ProbeCtl, TckAndVoltageAndByteOrder)
{
    struct Tck {
        unsigned code;
        bool rtck;
        Seq want;
    } tck[] = {
        {0x107, false, {W(49, 0x07), W(209, 1), R(209), S(10)}},
        {3, true, {W(49, 3), W(209, 5), R(209), S(10)}},
    };
    for (const Tck& c : tck) {
        probe.events.clear();
        config[0].rtck_en = c.rtck;
        EXPECT_EQ(zor_ep_probe_set_tck(c.code), 1);
        EXPECT_EQ(probe.events, c.want);
    }
    probe.events.clear();
    EXPECT_EQ(zor_ep_probe_set_vio(0x1A3), 1);
    // The value is written twice, and the second write, after the wait of 1000, has bit 7 set.
    // 0xA3 already has that bit and stays the same, so the case of 0x05 followed by 0x85 is the
    // one that shows it.
    EXPECT_EQ(probe.events, (Seq{R(212), W(212, 0xA3), S(1000), W(212, 0xA3)}));
    probe.events.clear();
    EXPECT_EQ(zor_ep_probe_set_vio(0x05), 1);
    EXPECT_EQ(probe.events, (Seq{R(212), W(212, 0x05), S(1000), W(212, 0x85)}));

    // A nonzero argument clears bit 5 of register 17 and zero sets it, with the other bits kept:
    // 0x68 becomes 0x48 and 0x48 becomes 0x68. The first row checks that a bit already clear stays
    // clear.
    struct Endian {
        unsigned before;
        BOOL big;
        unsigned after;
    } endian[] = {{0x48, 1, 0x48}, {0x68, 1, 0x48}, {0x48, 0, 0x68}, {0x00, 0, 0x20}};
    for (const Endian& e : endian) {
        probe.events.clear();
        probe.regs[17] = (unsigned char)e.before;
        EXPECT_EQ(zor_ep_probe_set_endian(e.big), 1);
        EXPECT_EQ(probe.events, (Seq{R(17), W(17, e.after)}));
    }
}

TEST_F(ProbeCtl, DmaRegistersAndVersionLine)
{
    EXPECT_EQ(zor_ep_probe_clr_dma_reg(), 1);
    EXPECT_EQ(probe.events, (Seq{W(1, 0), W(16, 0), W(2, 0), W(3, 0), W(32, 0), W(33, 0)}));
    probe.events.clear();
    // The two hex digits of register 50 become the two parts of the printed version, so 0x31 reads
    // as v3.1, while the raw value is what the call returns.
    probe.regs[50] = 0x31;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zor_ep_probe_fpga_ver(), 0x31);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZOR Probe FPGA version : v3.1\n");
    EXPECT_EQ(probe.events, (Seq{R(19), R(50)}));
}

// Types 2 and 3 give 0, and the other values tried give 1, including the high value 9.
TEST_F(ProbeCtl, InterfaceTypeTable)
{
    const struct {
        int if_type;
        BOOL want;
    } cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {7, 1}, {9, 1}};
    for (const auto& c : cases) {
        config[0].if_type = c.if_type;
        EXPECT_EQ(zor_ep_probe_if_type(), c.want) << c.if_type;
    }
}

// ---- the target-reset watch
// ----------------------------------------------------------------------

TEST_F(ProbeCtl, ResetWatchMaskedReadsNothing)
{
    // With the input masked, the watch answers "not in reset" straight away, before even the first
    // read of register 19.
    config[0].rst_input_mask = 1;
    EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 1);
    EXPECT_TRUE(probe.events.empty());
}

TEST_F(ProbeCtl, ResetWatchReleasedAtOnceOrAfterPolls)
{
    config[0].rst_input_mask = 0;
    int reads19 = 0;
    // Register 19 shows the release in bit 7. The first read is the immediate check; the next
    // three polls find the bit clear, so each goes on to read register 13 and sleep 10. The fifth
    // read finds it set and ends the watch with no further read or sleep.
    probe.on_read = [&](Probe&, unsigned reg) -> int {
        if (reg != 19) return -1;
        return ++reads19 >= 5 ? 0x80 : 0x00;  // released on the 4th poll
    };
    EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 1);
    EXPECT_EQ(probe.events,
              (Seq{R(19), R(19), R(13), S(10), R(19), R(13), S(10), R(19), R(13), S(10), R(19)}));
}

TEST_F(ProbeCtl, ResetWatchHeldGivesUpAfter100Polls)
{
    config[0].rst_input_mask = 0;
    probe.on_read = [](Probe&, unsigned reg) -> int { return reg == 19 ? 0 : -1; };
    EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 0);
    EXPECT_EQ(probe.count(Event::RegRd, 19), 101u);  // the first read, then 100 polls
    EXPECT_EQ(probe.count(Event::Sleep, 10), 100u);
}

// An event latched in bit 7 of register 13 means that there was reset activity during the watch,
// so the poll count starts again. The poll that finds it clears the latch and does not sleep,
// which is why there are 150 reads of register 19 but only 148 sleeps.
TEST_F(ProbeCtl, ResetWatchLatchRestartsTheCount)
{
    config[0].rst_input_mask = 0;
    int reads13 = 0;
    probe.on_read = [&](Probe& p, unsigned reg) -> int {
        if (reg == 19) return 0;
        // The counter moves only when register 13 is read, because the left side of && is tested
        // first.
        if (reg == 13 && ++reads13 == 50) return p.regs[13] | 0x80;  // one latched event
        return -1;
    };
    // The low bits are nonzero on purpose: the latched read returns 0x89, and the write back must
    // be 0x09, not 0.
    probe.regs[13] = 0x09;
    EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 0);
    // 49 polls, the latch poll (counted as the first of the next 100), 99 more.
    EXPECT_EQ(probe.count(Event::RegRd, 19), 1u + 49 + 100);
    EXPECT_EQ(probe.count(Event::Sleep, 10), 49u + 99);
    EXPECT_EQ(probe.count(Event::RegWr, 13), 1u);
    EXPECT_EQ(probe.regs[13], 0x09);  // written back with bit 7 clear
}

// Here each poll finds the latch set and restarts the count, so the limit of 100 polls alone would
// never be reached. A separate bound ends the watch with 0 after 101 clearing writes.
TEST_F(ProbeCtl, ResetWatchLatchThatNeverClearsIsBounded)
{
    config[0].rst_input_mask = 0;
    probe.on_read = [](Probe&, unsigned reg) -> int {
        return reg == 19 ? 0 : reg == 13 ? 0x80 : -1;
    };
    EXPECT_EQ(zor_ep_probe_target_reset_unactive(), 0);
    EXPECT_EQ(probe.count(Event::RegWr, 13), 101u);
}

// ---- the target reset through EJTAG scans
// ---------------------------------------------------------

// The EJTAG scans of a sequence: "w<ir>=<value>", "r<ir>", "i<ir>" (IR only).
std::vector<std::string> ejtag_ops(const Probe& p)
{
    // The low five bits of the command byte are the instruction, bit 7 asks for a data scan and
    // bit 6 makes that scan a write. So 0xCA is a write through instruction 10 and 0x8A a read.
    // Bit 7 is tested first, because scans without data also carry bit 6.
    std::vector<std::string> v;
    for (const Scan& s : p.scans) {
        unsigned ir = s.cmd & 0x1F;
        char buf[40];
        if (!(s.cmd & 0x80))
            std::snprintf(buf, sizeof buf, "i%u", ir);
        else if (s.cmd & 0x40)
            std::snprintf(buf, sizeof buf, "w%u=%08x", ir, s.tdi);
        else
            std::snprintf(buf, sizeof buf, "r%u", ir);
        v.push_back(buf);
    }
    return v;
}

// The mask picks bits of the second control write. Starting from 802ca000, mask bit 1 adds
// 00100000 and mask bit 0 adds 00010000, so mask 3 gives 803da000. The final write, 802c8000, has
// both gone and bit 00002000 dropped too. Bit 0 of the mask is also what sets config[0].run.
TEST_F(ProbeCtl, TargetResetBefore25WritesTheControlValues)
{
    struct Case {
        unsigned mask;
        const char* second;
        BOOL run;
    } cases[] = {{2, "w10=803ca000", 0}, {3, "w10=803da000", 1}, {1, "w10=802da000", 1}};
    for (const Case& c : cases) {
        probe.scans.clear();
        probe.events.clear();
        config[0].ejtag_ver = 0;
        config[0].is_mips = 1;
        config[0].run = 0;
        config[0].cpu_type = 0x9460;
        testing::internal::CaptureStdout();
        EXPECT_EQ(zor_ep_probe_rst_target(c.mask), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reset Target!\n");
        EXPECT_EQ(ejtag_ops(probe),
                  (std::vector<std::string>{"w8=ff200000", "w10=802ca000", c.second, "r10",
                                            "w10=802c8000", "r10", "r8"}));
        EXPECT_EQ(config[0].run, c.run) << c.mask;
        // MIPS polling stops and the DMA registers are cleared first; the waits come where the
        // sequence has them.
        Seq want = polling_stop(0);
        want.insert(want.end(), {W(1, 0), W(16, 0), W(2, 0), W(3, 0), W(32, 0), W(33, 0)});
        // Only the start of the log is compared, because the scans log events of their own after
        // it; the two waits are therefore counted below, not placed.
        Seq head(probe.events.begin(), probe.events.begin() + (long)want.size());
        EXPECT_EQ(head, want);
        EXPECT_EQ(probe.count(Event::Sleep, 10), 1u);
        EXPECT_EQ(probe.count(Event::Sleep, 300), 1u);
    }
}

// Mask 3 sets run in the test above; here cpu_type 15 or dma_control keeps it at 0 with the same
// mask.
TEST_F(ProbeCtl, TargetResetLeavesRunForBusTracerAndDmaControl)
{
    config[0].ejtag_ver = 0;
    config[0].run = 0;
    config[0].cpu_type = 15;
    (void)zor_ep_probe_rst_target(3);
    EXPECT_EQ(config[0].run, 0);
    config[0].cpu_type = 0x9460;
    config[0].dma_control = true;
    (void)zor_ep_probe_rst_target(3);
    EXPECT_EQ(config[0].run, 0);
}

TEST_F(ProbeCtl, TargetReset26SoftResetAndItsFailure)
{
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "PrRst stuck" : "PrRst clears");
        probe.scans.clear();
        probe.events.clear();
        config[0].ejtag_ver = 0x40000000;
        config[0].is_mips = 1;
        int ctl_reads = 0;
        // Plays the target for each started scan. Data goes into registers 36 and up, and bit 0 of
        // register 48 marks the scan as done. Control reads are counted, so the answer can change
        // as the sequence moves on; writes and scans without data get 0.
        probe.on_start = [&](Probe& p) {
            const Scan& s = p.scans.back();
            unsigned v = 0;
            if ((s.cmd & 0xC0) == 0x80 && (s.cmd & 0x1F) == 10) {
                ++ctl_reads;
                // 1st read: anything; 2nd: Rocc set (one more read); then PrRst by the case.
                v = ctl_reads == 2 ? 0x80000000u : ctl_reads == 3 ? 0 : (stuck ? 0x1D000 : 0x9000);
            }
            if ((s.cmd & 0xC0) == 0x80 && (s.cmd & 0x1F) == 8) v = 0xFF200200u;
            p.set_word(36, v);
            p.regs[48] |= 1;
        };
        testing::internal::CaptureStdout();
        // The result is 1 even when the reset bit never clears, so the printed message is the only
        // sign of that failure.
        EXPECT_EQ(zor_ep_probe_rst_target(3), 1);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> want = {"r10", "w10=0000c000", "i12",
                                         "r10", "r10",          "w10=0001d000"};
        // The poll of the control register is bounded: ten rounds when bit 00010000 stays set, one
        // when it is clear at the first look.
        const int passes = stuck ? 10 : 1;
        for (int i = 0; i < passes; ++i) {
            want.push_back("r8");
            want.push_back("r10");
        }
        // The last control write is the last value read with bit 00010000 removed: 1d000 becomes
        // d000, and 9000 goes back unchanged.
        want.push_back(stuck ? "w10=0000d000" : "w10=00009000");
        want.push_back("r8");
        want.push_back("i13");
        EXPECT_EQ(ejtag_ops(probe), want);
        EXPECT_EQ(out.find("EJTAG (v2.6 or later) soft reset failed!") != std::string::npos, stuck);
        EXPECT_NE(out.find("EJTAG26 Address register : 0xff200200!\n"), std::string::npos);
        EXPECT_EQ(probe.count(Event::Sleep, 200), 1u);
        // IR-only writes load the instruction with update.
        for (const Scan& s : probe.scans)
            if (!(s.cmd & 0x80)) {
                EXPECT_EQ(s.cmd & 0x60, 0x60u);
            }
    }
}

// For an 8051 slot the call scans nothing and leaves just the six DMA register clears.
TEST_F(ProbeCtl, TargetResetOf8051SlotIsThe8051Reset)
{
    config[0].is_8051 = 1;
    config[0].is_mips = 0;
    (void)zor_ep_probe_rst_target(3);
    EXPECT_TRUE(probe.scans.empty());
    EXPECT_EQ(probe.events, (Seq{W(1, 0), W(16, 0), W(2, 0), W(3, 0), W(32, 0), W(33, 0)}));
}

TEST_F(ProbeCtl, CpuResetKeepsTheHaltSetting)
{
    config[0].is_mips = 0;
    config[0].rst_halt_arm_en = 0;
    // A nonzero start value makes it visible that the CPU reset sets init_times back to 0.
    config[0].init_times = 7;
    (void)zor_ep_probe_rst_cpu();
    EXPECT_EQ(config[0].rst_halt_arm_en, 0);
    EXPECT_EQ(config[0].init_times, 0);
}

// ---- batches behind a JTAG-AP and the family entries
// ---------------------------------------------

TEST_F(ProbeCtl, MemoryBatchBehindJtagApGoesToBothProbes)
{
    config[0].is_arm_jtag_ap = 1;
    config[0].virtual_jtag_en = 1;
    config[0].port = 1111;
    arm_jtag_ap_conf[0] = config[0];
    arm_jtag_ap_conf[0].virtual_jtag_en = 0;
    arm_jtag_ap_conf[0].port = 2222;
    zor_ep_pc_dr_tp b = {};
    b.size = 2;
    b.addr[0] = 0xFF200010;
    b.data[0] = 5;
    b.addr[1] = 0xFF200014;
    b.data[1] = 6;
    b.data_reg = 1;
    b.write = 1;
    EXPECT_EQ(zor_ep_probe_wr_all(&b), 1);
    // The real probe, then the virtual probe whose memory the handler runs from.
    EXPECT_EQ(probe.events.size(), 2u);
    EXPECT_EQ(inner.events.size(), 2u);
    EXPECT_EQ(config[0].port, 1111u);
    EXPECT_EQ(config[0].virtual_jtag_en, 1);
    // A register batch is not swapped: the inner context only.
    b.data_reg = 0;
    b.addr[0] = 24;
    b.addr[1] = 25;
    probe.events.clear();
    inner.events.clear();
    EXPECT_EQ(zor_ep_probe_wr_all(&b), 1);
    EXPECT_TRUE(probe.events.empty());
    EXPECT_EQ(inner.events.size(), 2u);
}

// Both burst entries take the direction as their last argument and reach the link as a single
// block transfer of three words. Reading the block back shows that the data arrived, not just the
// call.
TEST_F(ProbeCtl, BurstEntriesAndLinkData)
{
    unsigned w[3] = {1, 2, 3};
    EXPECT_EQ(zor_ep_probe_pc_dr_rd_wr_mem_burst(0xFF200100, w, 3, 1), 1);
    unsigned back[3] = {};
    EXPECT_EQ(zor_ep_probe_rd_wr_mem_burst(0xFF200100, back, 3, 0), 1);
    EXPECT_EQ(back[2], 3u);
    EXPECT_EQ(probe.events,
              (Seq{{Event::BlockWr, 0xFF200100, 3, 0}, {Event::BlockRd, 0xFF200100, 3, 0}}));
    probe.events.clear();
    spp_sec_tp s = {0xFF20A000, w, 3, 1};
    EXPECT_EQ(zor_ep_probe_link_data_init(&s, 0xFF20001C, 7), 1);
    EXPECT_EQ(probe.mem[0xFF20001C], 7u);
}

// For an ARM slot these entries print a line and return its length, so a nonzero result does not
// mean that a test was run or passed; no probe access is made.
TEST_F(ProbeCtl, ArmSlotsGetTheMessages)
{
    config[0].is_mips = 0;
    struct Case {
        std::function<unsigned()> call;
        const char* text;
    } cases[] = {
        {[] { return zor_ep_probe_get_cpuid(); },
         "Automatically CPUID check for ARM not supported till now !\n"},
        {[] { return (unsigned)zor_ep_probe_test_dma(); }, "Test for ARM has no DMA mode !\n"},
        {[] { return (unsigned)zor_ep_probe_test_target_mem_conti(0); },
         "Probe don't support target mem continue test(for ARM) till now!\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        unsigned r = c.call();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_EQ(r, std::string(c.text).size());  // what printing the line returned
    }
    EXPECT_TRUE(probe.events.empty());
}

}  // namespace
