// The MIPS probe access on probesim: the debug-mode entry driven by the EJTAG Control values a
// core shows, the in-debug test, PrAcc polling, the IR-length discovery, the fast trigger, the
// core identification and the bounded wake-up of a sleeping or powered-off core.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mips_sim.h"
#include "sleep_hook.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

// With every bit at 1, a plain mask test for the bits of kInDebug would pass on this value, so
// code that reads Control has to compare against all ones separately.
constexpr unsigned kDead = 0xFFFFFFFFu;
// Bits 18, 15, 14 and 3 are set (0x40000 + 0x8000 + 0x4000 + 8). kTrig shares 18, 15 and 3 but has
// bit 11 in place of bit 14, and that difference decides which messages and register 16 writes a
// row expects.
constexpr unsigned kInDebug = 0x0004C008u;
constexpr unsigned kTrig = 0x00048808u;

// ---- the debug-mode entry: one row per path through it

struct EntryRow {
    // Becomes the suffix of the generated test name, so it has to be unique in the table and made
    // of letters, digits and underscores.
    const char* name;
    // Selects the path: rows with 0 take the EJTAG 2.0 entry, rows from 0x20000000 up the newer
    // one, for which the test also checks register 17.
    int ejtag_ver;
    std::vector<unsigned> ctl;  // the Control values read in turn
    // Wider than a Control value on purpose: as a long long, -1 stays distinct from kDead, which
    // is 4294967295 here. In 32 bits the two would be the same pattern.
    long long rest;             // then this one
    // Handed to the entry unchanged. In the EJTAG 2.0 rows, 0 goes with one clear of the probe
    // memory per attempt and 1 with no clear.
    BOOL flash_ers;
    unsigned cpu;
    bool ok;
    std::vector<const char*> messages;  // in this order
    // Searched for in the whole output, whatever the position, unlike the ordered list above.
    std::vector<const char*> absent;
    // Compared as a complete sequence, so an extra, lacking or reordered write fails the row. Bit
    // 0 is the polling enable: {11, 9, 8, 9} is polling on with bit 1 added, bit 1 dropped,
    // polling stopped, polling on again.
    std::vector<unsigned> reg13;  // values written to register 13 (the polling stop's too)
    std::vector<unsigned> reg16;
    int mailbox_clears;  // block writes of the first 128 probe words
};

class Entry : public testing::TestWithParam<EntryRow> {};

// Runs one row: the script feeds the Control reads, the entry runs once, and then its result, its
// messages and the writes left in the simulator's trace are compared with the row.
TEST_P(Entry, ControlValues)
{
    const EntryRow& r = GetParam();
    Sim sim(0x1B, "mips", r.cpu);
    config[0].ejtag_ver = r.ejtag_ver;
    // Starts at 1 so that the 0 expected after a successful entry must come from the call itself.
    config[0].run = 1;
    script().ctl.assign(r.ctl.begin(), r.ctl.end());
    script().ctl_rest = r.rest;
    // 2 is a value outside 0 and 1. In a row that expects failure, only a returned 0 can satisfy
    // the comparison below.
    BOOL ok = 2;
    const std::string out = captured([&] { ok = zor_ep_probe_mips_2debug(r.flash_ers); });
    EXPECT_EQ(ok != 0, r.ok) << out;
    // Search position that enforces the order: each message is looked for behind the start of the
    // previous match.
    size_t at = 0;
    for (const char* m : r.messages) {
        const size_t f = out.find(m, at);
        EXPECT_NE(f, std::string::npos) << "missing in order: " << m << "\n" << out;
        // Stepping one character past the match keeps the same occurrence from serving two
        // entries. A message that is not found leaves the position alone, so the remaining ones
        // are still checked from the last match.
        if (f != std::string::npos) at = f + 1;
    }
    for (const char* m : r.absent) EXPECT_FALSE(has(out, m)) << m << "\n" << out;
    EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL), r.reg13);
    EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_DMA16), r.reg16);
    // Counts clears by address and length together: 128 words of 4 bytes are 512 bytes. A shorter
    // write to the same address, such as one for a single mailbox word, does not count.
    int clears = 0;
    for (const probesim::Command& c : sim.trace())
        clears +=
            c.code == probesim::kBlockWrite && c.addr == ZOR_EP_PMEM_MAILBOX && c.count == 512;
    EXPECT_EQ(clears, r.mailbox_clears);
    // Checked for successful rows alone; the table makes no statement about the run flag after a
    // failed entry.
    if (r.ok) {
        EXPECT_EQ(config[0].run, 0);
    }
    if (r.ejtag_ver >= 0x20000000) {
        const std::vector<unsigned> w17 = sim.writes_of(ZOR_EP_PREG_EJTAG26);
        // Needed because the loop below would pass without a single check if register 17 had not
        // been written at all.
        EXPECT_FALSE(w17.empty());
        for (unsigned v : w17) EXPECT_EQ(v, 72u);
    }
}

const char* const kTrigMsg = "Trig CPU to debug mode !\n";
const char* const kCant = "CPU can't be trigged to debug mode !\n";
const char* const kSoftFailed = "EJTAG26 or higher soft reset failed!\n";

// Rows differ in how many Control reads pass before a decisive value. With EJTAG 2.6, a value at
// the first read ends the entry before any break request, one at the third read follows the
// request (11, then 9), and one at the sixth follows the soft reset (the extra 8). Failed entries
// there end with polling off, at 8. The two VPE rows feed the same 0x00800000 and differ in EJTAG
// version and CPU, which changes the message.
INSTANTIATE_TEST_SUITE_P(
    Mips, Entry,
    testing::Values(
        EntryRow{"already_in_debug_mode",
                 0x40000000,
                 {kInDebug},
                 -1,
                 0,
                 0x4024,
                 true,
                 {"CPU in debug mode !\n"},
                 {kTrigMsg},
                 {9},
                 {},
                 0},
        EntryRow{"took_the_break_before",
                 0x40000000,
                 {kTrig},
                 -1,
                 0,
                 0x4024,
                 true,
                 {kTrigMsg},
                 {},
                 {9},
                 {9},
                 0},
        EntryRow{"the_break_request_stops_it",
                 0x40000000,
                 {0, 0, kInDebug},
                 -1,
                 0,
                 0x4024,
                 true,
                 {kTrigMsg},
                 {"Address register"},
                 {11, 9},
                 {},
                 0},
        EntryRow{"triggered_after_the_break_request",
                 0x40000000,
                 {0, 0, kTrig},
                 -1,
                 0,
                 0x4024,
                 true,
                 {kTrigMsg},
                 {"Address register"},
                 {11, 9},
                 {},
                 0},
        EntryRow{"the_soft_reset_brings_it_in",
                 0x40000000,
                 {0, 0, 0, 0, 0, kInDebug},
                 -1,
                 0,
                 0x4024,
                 true,
                 {"EJTAG26 Address register : 0x", "EJTAG_CONTROL_IR = 0x4c008 !\n", kTrigMsg},
                 {kSoftFailed},
                 {11, 9, 8, 9},
                 {},
                 0},
        EntryRow{"prrst_that_never_clears",
                 0x40000000,
                 {0, 0, 0},
                 0x10000,
                 0,
                 0x4024,
                 false,
                 {kSoftFailed, "EJTAG_CONTROL_IR = 0x10000 !\n", kCant},
                 {kTrigMsg},
                 {11, 9, 8},
                 {},
                 0},
        EntryRow{"a_disabled_vpe_of_a_34k",
                 0x60000000,
                 {0, 0, 0, 0, 0, 0x00800000},
                 -1,
                 0,
                 0x4034,
                 false,
                 {"VPE 0 can't be trigged to debug mode,tc = 0 ? !\n", "VPE not enabled!\n"},
                 {kCant},
                 {11, 9, 8},
                 {},
                 0},
        EntryRow{"a_disabled_vpe_of_a_24k_is_not_mentioned",
                 0x40000000,
                 {0, 0, 0, 0, 0, 0x00800000},
                 -1,
                 0,
                 0x4024,
                 false,
                 {kCant},
                 {"VPE not enabled!"},
                 {11, 9, 8},
                 {},
                 0},
        EntryRow{"a_sleeping_core",
                 0x40000000,
                 {0x00400000, 0, kInDebug},
                 -1,
                 0,
                 0x4024,
                 true,
                 {"This Core is in Sleep mode!\n", kTrigMsg},
                 {},
                 {11, 9},
                 {},
                 0},
        // A chain whose TAP does not answer reads all ones: never a core in debug mode.
        EntryRow{"a_dead_chain_on_ejtag_26",
                 0x40000000,
                 {},
                 kDead,
                 0,
                 0x4024,
                 false,
                 {kSoftFailed, "EJTAG_CONTROL_IR = 0xffffffff !\n", kCant},
                 {kTrigMsg},
                 {11, 9, 8},
                 {},
                 0},
        EntryRow{"ejtag_20_enters_on_the_break",
                 0,
                 {0, kInDebug},
                 -1,
                 0,
                 0x9460,
                 true,
                 {kTrigMsg},
                 {},
                 {11, 9},
                 {},
                 1},
        EntryRow{"ejtag_20_triggered",
                 0,
                 {0, kTrig},
                 -1,
                 0,
                 0x9460,
                 true,
                 {kTrigMsg},
                 {},
                 {11, 9},
                 {1},
                 1},
        EntryRow{"ejtag_20_keeps_probe_memory_when_asked",
                 0,
                 {0, kInDebug},
                 -1,
                 1,
                 0x9460,
                 true,
                 {kTrigMsg},
                 {},
                 {11, 9},
                 {},
                 0},
        // Twice, the second time with register 13 = 9 only, around a fresh control register.
        EntryRow{"ejtag_20_never_enters",
                 0,
                 {},
                 0,
                 0,
                 0x9460,
                 false,
                 {"EJTAG_CONTROL_IR = 0x0 !\n", kCant},
                 {kTrigMsg},
                 {11, 9, 8, 9, 9},
                 {},
                 2},
        EntryRow{"ejtag_20_dead_chain",
                 0,
                 {},
                 kDead,
                 0,
                 0x9460,
                 false,
                 {"EJTAG_CONTROL_IR = 0xffffffff !\n", kCant},
                 {kTrigMsg},
                 {11, 9, 8, 9, 9},
                 {},
                 2}),
    [](const testing::TestParamInfo<EntryRow>& i) { return std::string(i.param.name); });

// The words of the EJTAG Control writes, in order: the data registers' value at each start of
// a write scan of instruction 10 with its data register.
std::vector<unsigned> control_writes(Sim& sim)
{
    std::vector<unsigned> out;
    // Running copies of the command byte and the data word. They are not reset after a scan,
    // because the registers keep their contents: a scan that rewrites only some bytes still sends
    // the old others.
    unsigned cmd = 0, tdi = 0;
    for (const probesim::Command& c : sim.trace()) {
        // Reads and block transfers carry no single register value, so they must not disturb the
        // copies.
        if (c.code != probesim::kRegWrite) continue;
        const unsigned reg = c.addr & 0xFF, v = c.value & 0xFF;
        // The command is only remembered here. It counts once the start write arrives, so a
        // command that is set up and then replaced leaves no entry.
        if (reg == ZOR_EP_PREG_CMD_CTL2) cmd = v;
        if (reg >= ZOR_EP_PREG_WR_BUF11 && reg < ZOR_EP_PREG_WR_BUF11 + 4) {
            // The first data register holds the lowest byte. For 0x80249000 the four writes are
            // 0x00, 0x90, 0x24 and 0x80, shifted by 0, 8, 16 and 24.
            const unsigned shift = 8 * (reg - ZOR_EP_PREG_WR_BUF11);
            tdi = (tdi & ~(0xFFu << shift)) | (v << shift);
        }
        // Writing 1 starts the scan, so the word is taken at this moment. The update flag is
        // masked out of the comparison, since a scan with or without it sends the same data;
        // direction, register type and instruction must all match.
        if (reg == ZOR_EP_PREG_CMD_CTL && v == 1 &&
            (cmd & ~unsigned{ZOR_EP_SCAN_CMD_UPDATE}) ==
                (ZOR_EP_SCAN_CMD_DR | ZOR_EP_SCAN_CMD_WRITE | 10u))
            out.push_back(tdi);
    }
    return out;
}

// Covers the data words behind the row ejtag_20_never_enters, which checks the register 13
// sequence and the number of clears but not what is written to Control.
TEST(MipsEntry, TheEjtag20RetryWritesAFreshControlRegister)
{
    Sim sim(0x1B, "mips", 0x9460);
    config[0].ejtag_ver = 0;
    script().ctl_rest = 0;
    (void)captured([] { (void)zor_ep_probe_mips_2debug(0); });
    // The two words differ in bit 12 alone (0x1000): set in the first attempt, clear in the one
    // written for the retry.
    EXPECT_EQ(control_writes(sim), (std::vector<unsigned>{0x80249000u, 0x80248000u}));
}

// Checks the two Control words the soft reset writes, by feeding reads in which the reset bits
// come and go.
TEST(MipsEntry, TheSoftResetClearsRoccAndTheResetBits)
{
    Sim sim(0x1B, "mips", 0x4024);
    // Not stopped by the break; Rocc and PrRst set after EJTAGBOOT, PrRst clears on the
    // second read.
    script().ctl.assign({0, 0, 0, 0x80010000u, 0x80110000u, 0x80100000u});
    script().ctl_rest = kInDebug;
    (void)captured([] { (void)zor_ep_probe_mips_2debug(0); });
    // In EJTAG Control, writing 0 to Rocc (bit 31) clears it and writing 1 leaves it. The first
    // word is 0x80010000 without bit 31, so it acknowledges Rocc and keeps PrRst at 1. The second
    // is 0x80100000 without bit 20: both reset bits are 0, and Rocc is written as 1 and so left
    // alone.
    EXPECT_EQ(control_writes(sim), (std::vector<unsigned>{0x00010000u, 0x80000000u}));
}

// The plain test is stricter than the entry: kTrig, which the entry accepts as a success, is
// refused here, and so is the all-ones value although it contains each bit of kInDebug.
TEST(MipsEntry, InDebugTest)
{
    struct {
        unsigned ctl;
        bool ok;
    } rows[] = {{kInDebug, true}, {kTrig, false}, {0, false}, {kDead, false}};
    for (const auto& r : rows) {
        Sim sim;
        config[0].run = 1;
        script().ctl_rest = r.ctl;
        BOOL ok = 2;
        const std::string out = captured([&] { ok = zor_ep_probe_mips_in_debug(0); });
        EXPECT_EQ(ok != 0, r.ok) << std::hex << r.ctl;
        // An exact comparison: a negative answer has to be silent, so callers can poll without
        // filling the output.
        EXPECT_EQ(out, r.ok ? "CPU in debug mode !\n" : "");
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL),
                  r.ok ? std::vector<unsigned>{9} : std::vector<unsigned>{});
        // A negative answer must also leave the run flag as it was, at 1, and the line above
        // requires that register 13 stays unwritten.
        EXPECT_EQ(config[0].run, r.ok ? 0 : 1);
    }
}

// ---- PrAcc polling

TEST(MipsPolling, StopWaitsForTheProbeAtMostAHundredReads)
{
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "register 14 stuck busy" : "idle at once");
        Sim sim;
        // Starting from 9 makes the expected 8 meaningful: bit 0 is cleared and bit 3 has to
        // survive.
        sim.probe().write_reg(13, 0x09);
        // Register 14 gets a fixed answer. For the others -1 leaves the simulator's own value in
        // place, which is how the stop still reads the 9 set above.
        script().reg = [stuck](unsigned reg) { return reg == 14 ? (stuck ? 1 : 0) : -1; };
        zor_test::sleep_hook pauses;
        const std::string out = captured([] { zor_ep_probe_mips_polling_disa(); });
        // A status of 0 at the first read ends the wait; one that stays 1 is given up after 100
        // reads with a message.
        EXPECT_EQ(sim.reg_reads(ZOR_EP_PREG_PRACC_STU), stuck ? 100u : 1u);
        EXPECT_EQ(out, stuck ? "Disable polling failed!\n" : "");
        // The same in both cases: a probe that stays busy still ends up with its polling bit
        // cleared.
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL), std::vector<unsigned>{0x08});
        // One pause of 2 in total, also in the stuck case, so the 100 reads follow each other
        // without pauses between them.
        EXPECT_EQ(pauses.calls(), std::vector<unsigned>{2});
    }
}

// Register 13 goes from 8 to 9, so the start has to read and modify it, not store a constant 1.
// The row with 0x20000000 sits exactly on the limit from which register 17 is written too.
TEST(MipsPolling, StartKeepsTheOtherBits)
{
    struct {
        int ejtag_ver;
        bool reg17;
    } rows[] = {{0x40000000, true}, {0x20000000, true}, {0, false}};
    for (const auto& r : rows) {
        Sim sim;
        config[0].ejtag_ver = r.ejtag_ver;
        sim.probe().write_reg(13, 0x08);
        zor_test::sleep_hook pauses;
        zor_ep_probe_mips_polling_en();
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL), std::vector<unsigned>{0x09});
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_EJTAG26),
                  r.reg17 ? std::vector<unsigned>{72} : std::vector<unsigned>{});
        EXPECT_EQ(pauses.calls(), std::vector<unsigned>{1});
    }
}

// Follows one slot through three steps: polling on before initialisation, polling on after it, and
// polling off. config[0] is the live record, and arm_jtag_ap_conf[0] holds the one for the outer
// view.
TEST(MipsPolling, AJtagApSlotChangesViewAfterItsFirstInitialisation)
{
    Sim sim;
    config[0].is_arm_jtag_ap = 1;
    config[0].virtual_jtag_en = 1;
    config[0].init_times = 0;
    // The copy is taken before the packet buffer is set and then gets its own access port number.
    // The later checks can therefore tell which fields come from the stored record and which are
    // carried over from the live one.
    arm_jtag_ap_conf[0] = config[0];
    arm_jtag_ap_conf[0].arm_ap_cur_num = 3;
    char last[8] = "kept";
    config[0].last_packet_buf = last;
    config[0].last_packet_len = 4;
    // Before the first initialisation the view stays.
    zor_ep_probe_mips_polling_en();
    EXPECT_TRUE(config[0].virtual_jtag_en);
    // Afterwards polling on goes to the outer view: the real probe's record, DP SELECT of its
    // access port, the JTAG-AP mode bit.
    config[0].init_times = 2;
    config[0].is_arm_jtag_ap = 1;
    // Drops the trace of the first call, so the register 83 check below sees the writes of the
    // switch alone.
    sim.clear();
    zor_ep_probe_mips_polling_en();
    EXPECT_FALSE(config[0].virtual_jtag_en);
    // 3 was put into the stored record only, which proves that the switch loaded it.
    EXPECT_EQ(config[0].arm_ap_cur_num, 3u);
    // The stored record was copied while this count was 0, so 2 must have been carried across the
    // switch, as must the packet buffer, which was set after the copy.
    EXPECT_EQ(config[0].init_times, 2);
    EXPECT_EQ(config[0].last_packet_buf, last);
    EXPECT_EQ(config[0].pracc_ctl, 1);
    EXPECT_EQ(sim.writes_of(83), std::vector<unsigned>{3});
    EXPECT_TRUE(sim.probe().peek_reg(ZOR_EP_PREG_PROTOCOL_MODE) & ZOR_EP_MODE_JTAG_AP);
    // Polling off takes it back in.
    zor_ep_probe_mips_polling_disa();
    EXPECT_TRUE(config[0].virtual_jtag_en);
    EXPECT_EQ(config[0].pracc_ctl, 0);
    // The buffer has to survive the way back as well, since the switch exchanges the record around
    // it.
    EXPECT_EQ(config[0].last_packet_buf, last);
    EXPECT_FALSE(sim.probe().peek_reg(ZOR_EP_PREG_PROTOCOL_MODE) & ZOR_EP_MODE_JTAG_AP);
}

// ---- IR-length discovery

TEST(MipsIrDiscovery, Chains)
{
    // The lengths are stored as bits minus one: a 5-bit TAP gives 4 and a 4-bit one gives 3, while
    // the messages print the real 5 and 4. The first name in the chain string is TAP 0.
    struct {
        const char* name;
        std::string chain;
        std::vector<std::string> knobs;
        bool ok;
        int taps;
        std::vector<int> lens;
        std::vector<const char*> messages;
        const char* absent;
    } rows[] = {
        {"one 5-bit TAP stops at index 7 in both passes",
         "mips",
         {},
         true,
         1,
         {4},
         {"Begin to discovery IR length!\n",
          "\tIR total length at 1st time : 5, IRData = 0x00000085; \n"
          "\tIR total length at 2nd time : 5, IRData = 0x00000086;\n",
          "Find tap IR total length : 5 ;\n"},
         "Can't"},
        {"a MIPS TAP and a 4-bit one",
         "mips,bypass4",
         {},
         true,
         2,
         {4, 3},
         {"Tap 0 IR length = 5;\nTap 1 IR length = 4;\n", "Find tap IR total length : 9 ;\n"},
         "Can't"},
        {"TDO stuck low",
         "mips",
         {"tdo-stuck=0"},
         false,
         0,
         {},
         {"Can't discovery the IR length!\n",
          "TDO is always LOW, please check the JTAG connect!\n"},
         "IR total length"},
        {"TDO stuck high",
         "mips",
         {"tdo-stuck=1"},
         false,
         0,
         {},
         {"Can't discovery the IR length!\n"},
         "TDO is always LOW"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim(0x1B, r.chain, 0x4024, r.knobs);
        int taps = 0;
        int lens[16] = {};
        BOOL ok = 2;
        const std::string out =
            captured([&] { ok = zor_ep_probe_mips_tap_ir_discover(&taps, lens); });
        EXPECT_EQ(ok != 0, r.ok) << out;
        for (const char* m : r.messages) EXPECT_TRUE(has(out, m)) << m << "\n" << out;
        // For the stuck-low row this also shows that no length is printed before the failure; for
        // the stuck-high row, that the hint about a low TDO is not given wrongly.
        EXPECT_FALSE(has(out, r.absent)) << out;
        // After a failure the TAP count and the lengths carry no expectation, so they are not
        // compared.
        if (!r.ok) continue;
        EXPECT_EQ(taps, r.taps);
        for (size_t i = 0; i < r.lens.size(); ++i) EXPECT_EQ(lens[i], r.lens[i]) << i;
    }
}

// Uses the stuck-low chain of the table above, now through the attach function, which has to pass
// the failure on.
TEST(MipsAttach, AFailedDiscoveryEndsTheProgram)
{
    Sim sim(0x1B, "mips", 0x4024, {"tdo-stuck=0"});
    int taps = 0;
    BOOL ok = 2;
    (void)captured([&] { ok = zor_ep_probe_mips_tap_init(&taps, config[0].tap_ir_len); });
    EXPECT_FALSE(ok);  // the end returned (ERROR_NO_EXIT)
}

// TAP numbers in the configuration count from 1: in "bypass4,mips" the MIPS TAP is 2. A setting
// that points at the 4-bit TAP is corrected to 2, while a chain of two 4-bit TAPs keeps the
// setting, prints a message and still returns success.
TEST(MipsAttach, TheConfiguredTapOrTheFirstMipsTap)
{
    struct {
        const char* name;
        std::string chain;
        unsigned acc_tap;
        unsigned want_tap;
        const char* message;
    } rows[] = {
        {"the configured TAP", "bypass4,mips", 2, 2, nullptr},
        {"the first 5-bit TAP instead of a 4-bit one", "bypass4,mips", 1, 2,
         "Please check cfg file setting: ACC_JTAG_TAP_NUM! Now Setting is 2\n"},
        {"no MIPS TAP", "bypass4,bypass4", 1, 1,
         "Thers is NO MIPS TAP! Please Check The Target!\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim(0x1B, r.chain, 0x4024);
        config[0].acc_tap_num = r.acc_tap;
        int taps = 0;
        BOOL ok = 0;
        const std::string out =
            captured([&] { ok = zor_ep_probe_mips_tap_init(&taps, config[0].tap_ir_len); });
        // Stops the test at once, because the TAP count and the corrected number mean nothing
        // after a failed attach.
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(taps, 2);
        EXPECT_EQ(config[0].acc_tap_num, r.want_tap);
        if (r.message) {
            EXPECT_TRUE(has(out, r.message)) << out;
        }
    }
}

// ---- fast trigger

TEST(MipsFastTrigger, GenerationsAndTheWait)
{
    // The generations lie at the edges of the supported ranges: 0x18 and 0x1F run, as does 0x30,
    // while 0x17, 0x20 and 0x2F do nothing. Status 0x11 is a success, 0x01 or 0x10 alone ends the
    // wait at the first read without one, and 0x00 is read 256 times before the call gives up.
    struct {
        unsigned gen;
        bool cpu, per;
        int status;  // what register 48 reads
        bool runs;
        std::vector<unsigned> reg13;
        size_t reads;
        bool success;
    } rows[] = {
        {0x17, true, true, 0x11, false, {}, 0, false},
        {0x18, true, true, 0x11, true, {0x30}, 1, true},
        {0x1F, true, false, 0x01, true, {0x10}, 1, false},
        {0x20, true, true, 0x11, false, {}, 0, false},
        {0x2F, true, true, 0x11, false, {}, 0, false},
        {0x30, false, true, 0x10, true, {}, 1, false},
        {0x30, true, true, 0x00, true, {0x30}, 256, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "gen 0x" << std::hex << r.gen);
        Sim sim(r.gen);
        config[0].fpga_ver = r.gen;
        script().reg = [&r](unsigned reg) { return reg == ZOR_EP_PREG_CMD_STU ? r.status : -1; };
        BOOL res = 2;
        const std::string out = captured([&] { res = zor_ep_probe_mips_fast_trig(r.cpu, r.per); });
        // The result is 0 in each row, including the successful one, so a caller can't tell
        // success from it; the message is the visible difference.
        EXPECT_EQ(res, 0);
        // With the CPU flag the value is 0x10, and the second flag adds 0x20 to make 0x30. The row
        // with the second flag alone expects no write here, yet the trigger still runs.
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_PRACC_CTL), r.reg13);
        EXPECT_EQ(sim.writes_of(ZOR_EP_PREG_CMD_CTL),
                  r.runs ? std::vector<unsigned>{0x21} : std::vector<unsigned>{});
        EXPECT_EQ(sim.reg_reads(ZOR_EP_PREG_CMD_STU), r.reads);
        EXPECT_EQ(out, r.success ? "Fast trig success!\n" : "");
    }
}

// ---- core identification

TEST(MipsIdentification, RegistersOfTheFirstInitialisation)
{
    Sim sim(0x16, "mips");
    config[0].init_times = 0;
    unsigned code = 0;
    const std::string out = captured([&] { code = zor_ep_probe_mips_get_cpuid(); });
    const unsigned idcode = config[0].idcode_reg[0];
    // The core code is bits 27 to 12 of the IDCODE, the part number field: an IDCODE of 0x12345678
    // would give 0x2345.
    EXPECT_EQ(code, (idcode >> 12) & 0xFFFF);
    EXPECT_EQ(config[0].implement_reg[0], 0x40000000u);
    EXPECT_EQ(config[0].ejtag_ver, 0x40000000);
    EXPECT_EQ(config[0].dma_sup, 1);
    char want[160];
    std::snprintf(want, sizeof want,
                  "Value of EJTAG IMPLEMENT REGISTER is 0x40000000.\n"
                  "Value of EJTAG IDCODE REGISTER is 0x%x.\n",
                  idcode);
    EXPECT_EQ(out, want);
    // A second TAP loaded before the first initialisation fills the second entries; later
    // identifications keep both.
    (void)captured([] { (void)zor_ep_probe_mips_get_cpuid(); });
    EXPECT_EQ(config[0].implement_reg[1], 0x40000000u);
    EXPECT_EQ(config[0].idcode_reg[1], idcode);
    // A marker that the simulated core does not return, so if it is still there afterwards, the
    // second entry was not written again.
    config[0].implement_reg[1] = 7;
    config[0].init_times = 1;
    (void)captured([] { (void)zor_ep_probe_mips_get_cpuid(); });
    EXPECT_EQ(config[0].implement_reg[1], 7u);
    // Quiet without DBG_MESSAGE_SHOW; DMA off by configuration.
    config[0].dbg_mes_show = 0;
    // The Implementation register read here permits DMA, as the 1 expected earlier shows, so the 0
    // below comes from the configuration switch.
    config[0].dma_disable = 1;
    EXPECT_EQ(captured([] { (void)zor_ep_probe_mips_get_cpuid(); }), "");
    EXPECT_EQ(config[0].dma_sup, 0);
}

TEST(MipsIdentification, AnEjtag20CoreWithoutDma)
{
    // EJTAG 2.0 with the NoDMA bit (14) of the Implementation register set.
    Sim sim(0x16, "mips20");
    // Preset to 1 so that the 0 expected below has to be written by the identification.
    config[0].dma_sup = 1;
    (void)captured([] { (void)zor_ep_probe_mips_get_cpuid(); });
    EXPECT_EQ(config[0].implement_reg[0], 0x00004000u);
    // 0x00004000 gives version 0, so the low bits of the Implementation register, NoDMA among
    // them, must be kept out of the version value.
    EXPECT_EQ(config[0].ejtag_ver, 0);
    EXPECT_EQ(config[0].dma_sup, 0);
}

// ---- waking a core

class EntryFiles : public testing::Test {
   protected:
    // Enters the fixture directory so that relative file names resolve there. A fatal failure here
    // makes the framework skip the test body.
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
    }
    // The working directory belongs to the whole process, so it has to be restored or later tests
    // would start in the fixture directory.
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    char old_[4096] = {};
};

TEST_F(EntryFiles, WakingAPoweredOffCoreIsBounded)
{
    Sim sim;
    // Control reads 0 for good, so without a limit on the tries the wake-up would loop forever.
    script().ctl_rest = 0;
    zor_test::sleep_hook pauses;
    BOOL ok = 2;
    const std::string out = captured([&] { ok = zor_ep_dbg_mips_wake_core(); });
    EXPECT_FALSE(ok);
    // Exactly one Control read per try, which ties the limit to the constant.
    EXPECT_EQ(script().ctl_reads, (unsigned long)ZOR_EP_MIPS_WAKE_TRIES);
    // Counts how often the power-off notice appears: once for the whole wait, not once per try.
    size_t n = 0;
    for (size_t at = out.find("Power-Off"); at != std::string::npos;
         at = out.find("Power-Off", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(has(out, "This Core may be in Power-Off sleepping mode!\n")) << out;
    EXPECT_TRUE(has(out, "This Core can't be woken up!\n")) << out;
    // A core that did not wake must not get its handler loaded.
    EXPECT_FALSE(has(out, "Firmware download success!")) << out;
}

// Both 0 and all ones count as powered off, in any mix. 0x00400000 is the value that reports sleep
// in the entry table too, and the wait goes on from there until kInDebug appears.
TEST_F(EntryFiles, ACoreThatPowersUpIsWokenAndItsHandlerReloaded)
{
    Sim sim;
    script().ctl.assign({kDead, 0, kDead, 0x00400000u});  // off, off, off, then asleep
    script().ctl_rest = kInDebug;
    config[0].init_times = 0;
    BOOL ok = 2;
    const std::string out = captured([&] { ok = zor_ep_dbg_mips_wake_core(); });
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "This Core is in Normal Sleep mode!\n")) << out;
    EXPECT_TRUE(has(out, "Firmware download success! \n")) << out;
    // Bit 0 of register 13 in bank 0 is the polling enable, so the woken core is left with polling
    // running.
    EXPECT_TRUE(sim.probe().peek_banked(ZOR_EP_PREG_PRACC_CTL, 0) & 1);
}

}  // namespace
