// The reset commands "rt" and "rp" against probesim's in-process link: they reach the probe
// directly (resets, clock, TAP detection, probe memory), so every case reads back what the
// probe was made to do. The debug units they reinitialise are a recording stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sim_slot.h"
#include "zor_ep_dbg_backend.h"
#include "zor_ep_parse_8051.h"
#include "zor_ep_parse_cmd.h"
#include "zor_ep_parse_run.h"
#include "zor_ep_probe_map.h"

using simslot::Sim;

namespace {

// One start of a debug unit: the slot current at the call, its argument and every slot's
// initialisation count at that moment.
struct unit_start {
    int slot;
    BOOL rst;
    std::vector<int> init_times;
    // The probe's TAP facts then (register 18, the first two IR lengths), when a case watches
    // a probe.
    std::vector<unsigned> tap_regs;
};

struct Units {
    static std::vector<unit_start>& starts()
    {
        static std::vector<unit_start> v;
        return v;
    }
    static BOOL& result()
    {
        static BOOL r = TRUE;
        return r;
    }
    // The reset modes asked of a back-end, each with the number of unit starts before it.
    static std::vector<std::pair<int, size_t>>& resets()
    {
        static std::vector<std::pair<int, size_t>> v;
        return v;
    }
    static BOOL rst_target(int mode)
    {
        resets().push_back({mode, starts().size()});
        return TRUE;
    }
    static int& halts()
    {
        static int n = 0;
        return n;
    }
    static BOOL halt()
    {
        EXPECT_EQ(starts().size(), 1u);  // after the bring-up
        ++halts();
        return TRUE;
    }
    static Sim*& watched()
    {
        static Sim* sim = nullptr;
        return sim;
    }
    static BOOL init(BOOL rst)
    {
        std::vector<int> times;
        for (int s = 0; s < 4; ++s) times.push_back(config[s].init_times);
        std::vector<unsigned> regs;
        if (watched() != nullptr)
            for (unsigned r : {18u, 29u, 30u}) regs.push_back(watched()->probe.peek_reg(r));
        starts().push_back({acc_num, rst, times, regs});
        return result();
    }
};

int regs_read_8051 = 0;
void get_regs_8051()
{
    ++regs_read_8051;
}

// The register writes and the block writes of a trace, in order, for the cases that look at
// the order of what a command did.
struct write_rec {
    uint8_t code;
    uint32_t addr;
    uint32_t value;
    size_t bytes;
    bool all_zero;
};
std::vector<write_rec> writes(Sim& sim)
{
    std::vector<write_rec> v;
    for (const probesim::Command& c : sim.link.engine().trace()) {
        if (c.code != probesim::kRegWrite && c.code != probesim::kBlockWrite &&
            c.code != probesim::kWordWrite)
            continue;
        bool zero = true;
        for (uint8_t b : c.data) zero = zero && b == 0;
        v.push_back({c.code, c.code == probesim::kRegWrite ? (c.addr & 0xFF) : c.addr, c.value,
                     c.data.size(), zero});
    }
    return v;
}

class ResetCmds : public testing::Test {
   protected:
    void SetUp() override
    {
        Units::starts().clear();
        Units::resets().clear();
        Units::watched() = nullptr;
        Units::result() = TRUE;
        regs_read_8051 = 0;
        ops_ = zor_ep_backend_ops{};
        ops_.init = Units::init;
        ops_.rst_target = Units::rst_target;
        ops_.halt = Units::halt;
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) saved_[f] = zor_ep_backend_install(f, &ops_);
    }
    void TearDown() override
    {
        for (int f = 0; f < ZOR_EP_FAMILY_COUNT; ++f) zor_ep_backend_install(f, saved_[f]);
        zor_ep_parse_8051_install(nullptr);
    }
    // `n` configured MIPS slots (a MIPS 24K behind TAP s of the chain), all once initialised.
    static void mips_slots(int n)
    {
        for (int s = 0; s < n; ++s) {
            zor_ep_conf& c = config[s];
            c.is_mips = 1;
            c.cpu_type = 0x9300;
            c.ejtag_ver = 0x40000000;  // ImpCode of EJTAG 2.6
            c.acc_tap_num = static_cast<unsigned>(s) + 1;
            c.config_num = n;
            c.init_times = 1;
            c.prompt_mes_show = 1;
            c.rst_jtag_en = 1;
        }
        config[0].tck_freq = 7;
    }
    template <typename F>
    static std::string output_of(F f, BOOL* ok)
    {
        testing::internal::CaptureStdout();
        *ok = f();
        return testing::internal::GetCapturedStdout();
    }
    zor_ep_backend_ops ops_;
    const zor_ep_backend_ops* saved_[ZOR_EP_FAMILY_COUNT] = {};
};

bool has(const std::string& out, const std::string& what)
{
    return out.find(what) != std::string::npos;
}

// ---- rt ---------------------------------------------------------------------------------------

TEST_F(ResetCmds, RtResetsEverythingAndReinitialisesThroughSlot0)
{
    Sim sim(0x16, "mips,mips");
    mips_slots(2);
    acc_num = 1;  // typed on the second slot
    sim.probe.write_reg(ZOR_EP_PREG_TCK_CLK, 0);
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rt, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "Reset target processor!")) << out;
    EXPECT_EQ(sim.probe.board_resets(), 1u);
    EXPECT_GE(sim.probe.probe_resets(), 1u);
    EXPECT_GE(sim.probe.trst_pulses(), 1u);
    // The one clock of the probe is slot 0's, whichever slot typed the command.
    EXPECT_EQ(sim.probe.peek_reg(ZOR_EP_PREG_TCK_CLK), 7);
    // The chain was detected again: two TAPs, the second one addressed in bank 0.
    EXPECT_EQ(sim.probe.peek_banked(18, 1), 0x20);
    EXPECT_EQ(sim.probe.peek_banked(18, 0), 0x21);
    // One reinitialisation, through slot 0, with every slot marked as initialised twice.
    ASSERT_EQ(Units::starts().size(), 1u);
    EXPECT_EQ(Units::starts()[0].slot, 0);
    EXPECT_EQ(Units::starts()[0].rst, TRUE);
    EXPECT_EQ(Units::starts()[0].init_times, (std::vector<int>{2, 2, 0, 0}));
    // Then the slot that typed the command is current again.
    EXPECT_EQ(acc_num, 1);
}

TEST_F(ResetCmds, RtStopsPollingBeforeTheBoardReset)
{
    Sim sim(0x16, "mips");
    mips_slots(1);
    sim.probe.write_reg(ZOR_EP_PREG_PRACC_CTL, 9);  // the handler is being polled
    sim.clear();
    BOOL ok = FALSE;
    (void)output_of(zor_ep_parse_rt, &ok);
    EXPECT_TRUE(ok);
    const std::vector<write_rec> w = writes(sim);
    size_t first13 = w.size(), board = w.size();
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i].code != probesim::kRegWrite || w[i].addr != ZOR_EP_PREG_PRACC_CTL) continue;
        if (first13 == w.size()) first13 = i;
        if (board == w.size() && (w[i].value & 0x80)) board = i;
    }
    ASSERT_LT(first13, w.size());
    ASSERT_LT(board, w.size());
    EXPECT_EQ(w[first13].value & 1, 0u);  // polling off first
    EXPECT_LT(first13, board);
}

TEST_F(ResetCmds, RtFailingReinitialisationLeavesSlot0Current)
{
    Sim sim(0x16, "mips,mips");
    mips_slots(2);
    acc_num = 1;
    Units::result() = FALSE;
    BOOL ok = TRUE;
    (void)output_of(zor_ep_parse_rt, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(acc_num, 0);
    EXPECT_EQ(Units::starts().size(), 1u);
}

TEST_F(ResetCmds, RtOnANonMipsSlot0SetsTheChainUpFromItsIrLengths)
{
    Sim sim(0x30, "mips");
    mips_slots(2);
    zor_ep_conf& z = config[0];
    z.is_mips = 0;  // an ARM slot 0 with its IR lengths configured
    z.cpu_type = 0xC09;
    z.tap_ir_len_set = 1;
    for (int& v : z.tap_ir_len) v = 0;
    z.tap_ir_len[0] = 4;
    sim.probe.write_reg(29, 0);
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rt, &ok);
    EXPECT_TRUE(ok) << out;
    // Slot 0 starts over (never initialised), the others count as initialised twice.
    ASSERT_EQ(Units::starts().size(), 1u);
    EXPECT_EQ(Units::starts()[0].slot, 0);
    EXPECT_EQ(Units::starts()[0].init_times[0], 0);
    EXPECT_EQ(Units::starts()[0].init_times[1], 2);
    EXPECT_EQ(sim.probe.peek_reg(29), 4);  // TAP 0's IR length went to the probe
    EXPECT_FALSE(has(out, "TAPs detected!")) << out;
}

// The first detection fails; the board reset that follows mends the chain.
Sim* g_sim = nullptr;
void mend_after_second_board_reset(unsigned)
{
    if (g_sim && g_sim->probe.board_resets() >= 2) {
        g_sim->probe.knobs.scan.tdo_stuck = -1;
        g_sim->probe.scan().chain.tdo_stuck = -1;
    }
}

TEST_F(ResetCmds, RtDetectsTheChainAgainAfterABoardReset)
{
    Sim sim(0x16, "mips", {"tdo-stuck=0"});
    mips_slots(1);
    g_sim = &sim;
    zor_ep_plat_set_sleep_hook(mend_after_second_board_reset);
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rt, &ok);
    g_sim = nullptr;
    zor_ep_plat_set_sleep_hook(simslot::no_sleep);
    EXPECT_TRUE(ok) << out;
    const size_t e2 = out.find("Error 2 : TAP detection failed !");
    const size_t again = out.find("Detect TAP again after reset target board !");
    ASSERT_NE(e2, std::string::npos) << out;
    ASSERT_NE(again, std::string::npos) << out;
    EXPECT_LT(e2, again);
    // The reset input is released: no warning about it.
    EXPECT_FALSE(has(out, "Target reset is tied to low")) << out;
    EXPECT_EQ(sim.probe.board_resets(), 2u);
    EXPECT_EQ(Units::starts().size(), 1u);
}

TEST_F(ResetCmds, RtEndsWhenTheChainIsMissingTwice)
{
    Sim sim(0x16, "mips", {"tdo-stuck=1", "reset-held"});
    mips_slots(1);
    BOOL ok = TRUE;
    const std::string out = output_of(zor_ep_parse_rt, &ok);
    EXPECT_FALSE(ok);  // the end returned: ERROR_NO_EXIT
    EXPECT_TRUE(has(out,
                    "Target reset is tied to low , please check the connection or the "
                    "target board reset signal !"))
        << out;
    EXPECT_TRUE(has(out, "Error 2 : TAP detection failed !")) << out;
    EXPECT_TRUE(has(out, "Detect TAP again after reset target board !")) << out;
    EXPECT_EQ(sim.probe.board_resets(), 2u);
    EXPECT_TRUE(Units::starts().empty());  // no reinitialisation without a chain
}

// ---- rp ---------------------------------------------------------------------------------------

TEST_F(ResetCmds, RpResetsTheMipsCoreAndEmptiesTheMailbox)
{
    Sim sim(0x16, "mips");
    mips_slots(1);
    config[0].init_times = 1;
    for (uint32_t a = ZOR_EP_PMEM_MAILBOX; a < ZOR_EP_PMEM_MAILBOX + 0x204; a += 4)
        sim.probe.poke_word(a, 0xA5A5A5A5u);
    probesim::MipsCore* core = sim.probe.core(0);
    ASSERT_NE(core, nullptr);
    const unsigned resets = core->resets();
    sim.clear();
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rp, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "Reset target processor!")) << out;
    EXPECT_GT(core->resets(), resets);        // the processor was reset ...
    EXPECT_EQ(sim.probe.board_resets(), 0u);  // ... not the board
    EXPECT_TRUE(core->in_debug(0));           // and brought into debug mode
    // The 128 mailbox words were cleared in one block, after the reset.
    const std::vector<write_rec> w = writes(sim);
    size_t zero_block = w.size(), n_blocks = 0;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i].code == probesim::kBlockWrite && w[i].addr == ZOR_EP_PMEM_MAILBOX) {
            ++n_blocks;
            if (w[i].bytes == 512 && w[i].all_zero) zero_block = i;
        }
    ASSERT_LT(zero_block, w.size());
    EXPECT_EQ(n_blocks, 1u);
    // The word after the mailbox is not part of it.
    EXPECT_EQ(sim.probe.peek_word(ZOR_EP_PMEM_MAILBOX + 0x200), 0xA5A5A5A5u);
    // Polling is stopped before anything else is done to the core.
    size_t first13 = w.size();
    for (size_t i = 0; i < w.size() && first13 == w.size(); ++i)
        if (w[i].code == probesim::kRegWrite && w[i].addr == ZOR_EP_PREG_PRACC_CTL) first13 = i;
    ASSERT_LT(first13, zero_block);
    EXPECT_EQ(w[first13].value & 1, 0u);
}

TEST_F(ResetCmds, RpOn8051SetsSlot0sClockAndReadsTheRegisters)
{
    Sim sim(0x30, "mips");
    mips_slots(1);
    config[0].is_mips = 0;
    config[0].is_8051 = 1;
    config[0].tck_freq = 3;
    zor_ep_parse_8051_ops ops = zor_ep_parse_8051();
    ops.get_regs = get_regs_8051;
    zor_ep_parse_8051_install(&ops);
    sim.probe.write_reg(ZOR_EP_PREG_TCK_CLK, 0);
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rp, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "Reset target processor!")) << out;
    EXPECT_EQ(sim.probe.peek_reg(ZOR_EP_PREG_TCK_CLK), 3);
    EXPECT_EQ(regs_read_8051, 1);
    EXPECT_EQ(sim.probe.board_resets(), 0u);
}

// An ARM slot: the back-end resets core and system, the JTAG side and the probe come back with
// slot 0's clock and the slot's TAP, on a universal probe the later slots take slot 0's IR
// lengths, the debug unit is brought up again without a reset of its own and the core halted.
TEST_F(ResetCmds, RpOnAnArmSlotResetsThroughTheBackEndAndBringsTheUnitUpAgain)
{
    Sim sim(0x30, "mips");
    mips_slots(3);
    for (unsigned gen : {0x30u, 0x2Fu}) {
        SCOPED_TRACE(gen);
        Units::starts().clear();
        Units::resets().clear();
        Units::halts() = 0;
        config[1].run = 1;
        for (int s = 0; s < 3; ++s) {
            config[s].is_mips = 0;
            config[s].cpu_type = 0xC24;
            config[s].fpga_ver = gen;
            for (int t = 0; t < 16; ++t) config[s].tap_ir_len[t] = s == 0 ? 3 + (t & 1) : 0;
        }
        acc_num = 1;
        config[1].acc_tap_num = 2;
        config[1].tap_num = 0;
        config[0].tck_freq = 3;
        sim.probe.write_reg(ZOR_EP_PREG_TCK_CLK, 0);
        BOOL ok = FALSE;
        const std::string out = output_of(zor_ep_parse_rp, &ok);
        acc_num = 0;
        EXPECT_TRUE(ok) << out;
        EXPECT_TRUE(has(out, "Reset target processor!")) << out;
        EXPECT_FALSE(has(out, "not in this build")) << out;
        // Core and system, before the unit comes up again (once, without a reset).
        ASSERT_EQ(Units::resets().size(), 1u);
        EXPECT_EQ(Units::resets()[0].first, 3);
        EXPECT_EQ(Units::resets()[0].second, 0u);
        ASSERT_EQ(Units::starts().size(), 1u);
        EXPECT_EQ(Units::starts()[0].slot, 1);
        EXPECT_EQ(Units::starts()[0].rst, FALSE);
        // ... and the core is left halted.
        EXPECT_EQ(Units::halts(), 1);
        EXPECT_EQ(config[1].run, 0);
        EXPECT_EQ(sim.probe.peek_reg(ZOR_EP_PREG_TCK_CLK), 3);
        EXPECT_EQ(config[1].tap_num, 1);
        EXPECT_EQ(sim.probe.board_resets(), 0u);
        // The slots after the current one take slot 0's IR lengths on a universal probe only.
        const int want = gen > 47 ? 4 : 0;
        EXPECT_EQ(config[2].tap_ir_len[1], want);
        EXPECT_EQ(config[2].tap_ir_len[0], gen > 47 ? 3 : 0);
    }
}

// "config" with its argument line.
BOOL select_slot(const char* arg)
{
    FILE* fp = std::tmpfile();
    std::fputs(arg, fp);
    std::fputs("\n", fp);
    std::rewind(fp);
    const BOOL r = zor_ep_parse_tap_select(fp);
    std::fclose(fp);
    return r;
}

// Moving the console to an ARM slot brings that slot's debug unit up, with a reset, on its
// first use only; the console goes there and the service loop switches the probe over.
TEST_F(ResetCmds, SelectingAnArmSlotBringsItsUnitUpOnItsFirstUse)
{
    Sim sim(0x30, "mips");
    mips_slots(2);
    for (int s = 0; s < 2; ++s) {
        config[s].is_mips = 0;
        config[s].cpu_type = s == 0 ? 0xC24 : 0xC09;
        config[s].init_times = 0;
        config[s].prompt_mode = s == 0;
        config[s].file_hdl_log = nullptr;
    }
    ASSERT_EQ(select_slot("1"), TRUE);
    ASSERT_EQ(Units::starts().size(), 1u);
    EXPECT_EQ(Units::starts()[0].slot, 1);
    EXPECT_EQ(Units::starts()[0].rst, TRUE);
    EXPECT_EQ(config[1].init_times, 1);
    EXPECT_EQ(config[1].prompt_mode, 1);
    EXPECT_EQ(config[0].prompt_mode, 0);
    EXPECT_EQ(acc_num, 0);
    // Back to slot 0 (never brought up from the console), then to slot 1 again: slot 1 is not
    // brought up a second time.
    acc_num = 1;
    ASSERT_EQ(select_slot("0"), TRUE);
    acc_num = 0;
    ASSERT_EQ(select_slot("1"), TRUE);
    ASSERT_EQ(Units::starts().size(), 2u);
    EXPECT_EQ(Units::starts()[1].slot, 0);
    config[1].prompt_mode = 0;
}

int g_tap_err_calls = 0;
int g_tap_err_count = -1;
BOOL count_tap_err(int* tap_num)
{
    ++g_tap_err_calls;
    g_tap_err_count = *tap_num;
    return TRUE;
}

// A MIPS TAP (5-bit IR) and an ARM debug port (4-bit IR) on one chain, the console on the MIPS
// slot 0 and the ARM slot 1 not brought up yet.
void mips_and_arm_slots()
{
    zor_ep_conf& m = config[0];
    m.is_mips = 1;
    m.cpu_type = 0x9300;
    m.acc_tap_num = 1;
    m.config_num = 2;
    m.init_times = 1;
    m.prompt_mode = 1;
    m.file_hdl_log = nullptr;
    m.tap_total_num = 2;
    m.tap_num = 0;  // the TAP index a MIPS access left there, not the count
    zor_ep_conf& a = config[1];
    a.is_mips = 0;
    a.cpu_type = 0xC24;
    a.acc_tap_num = 2;
    a.config_num = 2;
    a.init_times = 0;
    a.tap_total_num = 2;
    for (zor_ep_conf* c : {&m, &a}) {
        std::fill(std::begin(c->tap_ir_len), std::end(c->tap_ir_len), 0);
        c->tap_ir_len[0] = 4;
        c->tap_ir_len[1] = 3;
    }
}

// From a MIPS slot to an ARM slot the chain is set up again for the ARM slot before its debug
// unit comes up: the probe then holds the chain's TAP count and both IR lengths.
TEST_F(ResetCmds, SelectingAnArmSlotFromAMipsSlotSetsTheChainUpFirst)
{
    Sim sim(0x30, "mips,armdp");
    mips_and_arm_slots();
    Units::watched() = &sim;
    zor_ep_parse_set_tap_err_handler(count_tap_err);
    g_tap_err_calls = 0;
    ASSERT_EQ(select_slot("1"), TRUE);
    zor_ep_parse_set_tap_err_handler(nullptr);
    ASSERT_EQ(Units::starts().size(), 1u);
    const unit_start& u = Units::starts()[0];
    EXPECT_EQ(u.slot, 1);
    ASSERT_EQ(u.tap_regs.size(), 3u);
    EXPECT_EQ(u.tap_regs[0] >> 4, 2u);  // two TAPs
    EXPECT_EQ(u.tap_regs[1], 4u);       // IR lengths less one
    EXPECT_EQ(u.tap_regs[2], 3u);
    EXPECT_EQ(g_tap_err_calls, 0);
    EXPECT_EQ(config[0].tap_total_num, 2);
    EXPECT_EQ(config[1].prompt_mode, 1);
    EXPECT_EQ(config[0].prompt_mode, 0);
    EXPECT_EQ(acc_num, 0);
    config[1].prompt_mode = 0;
}

// A chain that cannot be set up goes to the bring-up's TAP failure handler.
TEST_F(ResetCmds, AChainThatCannotBeSetUpForTheArmSlotGoesToTheHandler)
{
    Sim sim(0x30, "mips,armdp", {"tdo-stuck=0"});
    mips_and_arm_slots();
    config[0].init_times = 0;  // slot 0 not up: the set-up discovers the IR lengths
    zor_ep_parse_set_tap_err_handler(count_tap_err);
    g_tap_err_calls = 0;
    g_tap_err_count = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_slot("1"), TRUE);
    const std::string out = testing::internal::GetCapturedStdout();
    zor_ep_parse_set_tap_err_handler(nullptr);
    EXPECT_TRUE(has(out, "Can't discovery the IR length!")) << out;
    EXPECT_EQ(g_tap_err_calls, 1);
    EXPECT_EQ(g_tap_err_count, 2);
    config[1].prompt_mode = 0;
}

TEST_F(ResetCmds, RpWithTheResultLinesOffStillResets)
{
    Sim sim(0x16, "mips");
    mips_slots(1);
    config[0].prompt_mes_show = 0;  // "+Q"
    probesim::MipsCore* core = sim.probe.core(0);
    ASSERT_NE(core, nullptr);
    const unsigned resets = core->resets();
    BOOL ok = FALSE;
    const std::string out = output_of(zor_ep_parse_rp, &ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(has(out, "Reset target processor!")) << out;
    EXPECT_GT(core->resets(), resets);
}

}  // namespace
