// The MIPS back-end's initialisation of a slot on probesim: what it does for a plain core, the
// cases that skip parts of it (a slot started at connection, a duplicate TAP, non-intrusive
// mode, the bus tracer, the second initialisation of slot 0), the retries of the debug-mode
// entry, automatic core detection, stale breakpoints, the flash steps and a 34K's two VPEs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::script;
using mipssim::Sim;

namespace {

constexpr unsigned kInDebug = 0x0004C008u;
const char* const kStars = "/*******************************************************/\n";

class Init : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_), 0);
        for (int s = 0; s < 4; ++s) {
            while (config[s].softbp_header != nullptr) {
                ZOR_BP_LINK* n = config[s].softbp_header;
                (void)zor_ep_link_del(&config[s].softbp_header, &n);
            }
            config[s].softbp_num = 0;
        }
    }
    // Runs the dispatch layer's init entry for the current slot; returns what it printed. The
    // scripted cores here have no handler behind them: the breakpoint channels count as known,
    // so that the discovery (which has tests of its own against the handler) does not run.
    std::string init(BOOL* ok, BOOL rst = 1)
    {
        if (config[acc_num].instr_addr_bp_chs == 0) config[acc_num].instr_addr_bp_chs = 4;
        return captured([&] { *ok = zor_ep_dbg_init(rst); });
    }
    // Block writes of the handler image into probe memory.
    static int image_loads(Sim& sim)
    {
        int n = 0;
        for (const probesim::Command& c : sim.trace())
            n += c.code == probesim::kBlockWrite && c.addr == ZOR_EP_PMEM_MAILBOX && c.count > 512;
        return n;
    }
    char old_[4096] = {};
};

TEST_F(Init, APlainCoreIsBroughtIntoService)
{
    Sim sim(0x16, "mips", 0x4024);
    script().ctl_rest = kInDebug;
    BOOL ok = 0;
    const std::string out = init(&ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_TRUE(
        has(out, std::string(kStars) + "           TAP 1 Initialize Begin...     \n" + kStars))
        << out;
    EXPECT_TRUE(has(out, "Firmware download success! \n")) << out;
    EXPECT_TRUE(has(out, "This processor doesn't support EJTAG DMA !\n")) << out;
    EXPECT_TRUE(has(out, "CPU in debug mode !\n")) << out;
    EXPECT_TRUE(has(out, std::string(kStars) + "           TAP 1 Initialize Over  !   \n" +
                             "           SUCCESS to Trigger this Core           \n" + kStars))
        << out;
    EXPECT_EQ(image_loads(sim), 1);
    EXPECT_EQ(config[0].init_times, 1);
    EXPECT_TRUE(config[0].tap_enabled);
    EXPECT_EQ(config[0].run, 0);
    for (unsigned s : config[0].flash_sec_off) EXPECT_EQ(s, 0x10000u);
    // Without DBG_MESSAGE_SHOW the banners are left out.
    config[0].dbg_mes_show = 0;
    config[0].init_times = 0;
    const std::string quiet = init(&ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(has(quiet, "Initialize")) << quiet;
}

TEST_F(Init, ASlotStartedAtConnectionDoesNothingYet)
{
    Sim sim;
    config[0].trig_when_connect = true;
    config[0].tap_enabled = 0;
    BOOL ok = 0;
    EXPECT_EQ(init(&ok), "");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(config[0].tap_enabled);
    EXPECT_TRUE(sim.trace().empty());
}

TEST_F(Init, TwoSlotsOnOneTap)
{
    Sim sim(0x16, "mips,mips");
    acc_num = 1;
    config[1] = config[0];
    config[1].acc_tap_num = 1;
    BOOL ok = 2;
    const std::string out = init(&ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Two Config has the same ACC_JTAG_TAP_NUM, please check it!\n");
    EXPECT_TRUE(sim.trace().empty());
    // A slot behind an ARM JTAG-AP may share the number: it goes on.
    config[1].is_arm_jtag_ap = 1;
    config[1].trig_when_connect = false;
    script().ctl_rest = kInDebug;
    (void)init(&ok);
    EXPECT_FALSE(sim.trace().empty());
    acc_num = 0;
}

TEST_F(Init, NonIntrusiveModeOnlyOnTheModelsThatAllowIt)
{
    // The loader takes the core as one that accepts EJTAG DMA in this mode; the model decides.
    struct {
        unsigned cpu;
        bool kept;
    } rows[] = {
        {0x9470, true},
        {0x9316, true},
        {0x4024, false},  // not among the nine models
        {0x5074, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.cpu);
        Sim sim(0x16, "mips", r.cpu);
        config[0].dma_control = true;
        script().ctl_rest = kInDebug;
        BOOL ok = 0;
        const std::string out = init(&ok);
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(config[0].dma_control, r.kept);
        EXPECT_EQ(has(out, "Error Processor option for DMA debug mode (non-intrusive debug)!\n"),
                  !r.kept)
            << out;
        // Non-intrusive mode leaves the core running: no debug-mode entry, polling off at the
        // end, and no handler image (nothing runs it).
        EXPECT_EQ(has(out, "debug mode !"), !r.kept) << out;
        if (r.kept) {
            EXPECT_EQ(image_loads(sim), 0);
            EXPECT_FALSE(sim.probe().peek_banked(ZOR_EP_PREG_PRACC_CTL, 0) & 1);
        }
    }
}

TEST_F(Init, TheBusTracerSkipsTheCore)
{
    Sim sim(0x16, "mips", 15);
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_FALSE(has(out, "debug mode")) << out;
    EXPECT_EQ(script().ctl_reads, 0ul);
    EXPECT_EQ(config[0].init_times, 1);
}

TEST_F(Init, TheSecondInitialisationOfSlot0TakesTheShortPath)
{
    Sim sim(0x16, "mips", 0x4024);
    script().ctl_rest = kInDebug;
    config[0].init_times = 1;
    config[0].run = 1;
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out, "CPU in debug mode !\n");
    EXPECT_EQ(image_loads(sim), 0);
    EXPECT_EQ(config[0].init_times, 2);
    EXPECT_EQ(config[0].run, 0);
    // Without the reset option the entry is not asked for.
    sim.clear();
    config[0].init_times = 1;
    script().ctl_reads = 0;
    EXPECT_EQ(init(&ok, 0), "");
    EXPECT_EQ(script().ctl_reads, 0ul);
}

TEST_F(Init, OtherSlotsAlwaysTakeTheFullPath)
{
    Sim sim(0x16, "mips,mips", 0x4024);
    config[1] = config[0];
    config[1].acc_tap_num = 2;
    config[1].init_times = 1;
    acc_num = 1;
    script().ctl_rest = kInDebug;
    BOOL ok = 0;
    const std::string out = init(&ok);
    acc_num = 0;
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(image_loads(sim), 1);
    EXPECT_EQ(config[1].init_times, 2);
}

TEST_F(Init, TheShortPathRetriesAfterTheConfiguredReset)
{
    Sim sim(0x16, "mips", 0x4024);
    config[0].init_times = 1;
    config[0].rst_cpu = 1;
    // Not in debug mode at first (EJTAG 2.6: break and soft reset fail), then after the reset.
    script().ctl.assign(8, 0u);
    script().ctl_rest = kInDebug;
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_TRUE(has(out, "Reset Target!\n")) << out;
}

TEST_F(Init, AFailedEntryIsTriedOnceMore)
{
    struct {
        const char* name;
        bool reset;
    } rows[] = {{"without a configured reset", false}, {"after the configured reset", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Sim sim(0x16, "mips", 0x4024);
        config[0].rst_perph = r.reset;
        script().ctl_rest = 0;
        BOOL ok = 2;
        const std::string out = init(&ok);
        EXPECT_FALSE(ok);
        size_t tries = 0;
        for (size_t at = out.find("CPU can't be trigged"); at != std::string::npos;
             at = out.find("CPU can't be trigged", at + 1))
            ++tries;
        EXPECT_EQ(tries, 2u) << out;
        EXPECT_EQ(has(out, "Now Reset!\n"), r.reset) << out;
        EXPECT_FALSE(has(out, "Initialize Over")) << out;
    }
}

TEST_F(Init, AutomaticDetectionLoadsTheModelsHandler)
{
    Sim sim(0x16, "mips", 0);
    script().ctl_rest = kInDebug;
    script().word = [](unsigned addr) -> long long {
        return addr == ZOR_EP_PMEM_PRID_WORD ? 0x00019300 : -1;
    };
    BOOL ok = 0;
    const std::string out = init(&ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(config[0].cpu_type, 0x4024u);
    EXPECT_TRUE(config[0].cpu_detected);
    EXPECT_EQ(config[0].ejtag_ver, 0x40000000);
    EXPECT_TRUE(has(out,
                    "Processor MIPS24K detected , PRID = 0x9300. !\n"
                    "Re-load the matched firmware now...\n"))
        << out;
    // First the image for an undetected core, then the 24K's.
    EXPECT_EQ(image_loads(sim), 2);
}

TEST_F(Init, StaleBreakpointsAreForgotten)
{
    Sim sim(0x16, "mips", 0x4024);
    script().ctl_rest = kInDebug;
    ZOR_BP_LINK* bp = zor_ep_link_create(&config[0].softbp_header);
    bp->addr_data = 0x80001000u;
    config[0].softbp_num = 1;
    BOOL ok = 0;
    (void)init(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(config[0].softbp_header, nullptr);
}

TEST_F(Init, FlashEraseOncePerProcess)
{
    Sim sim(0x16, "mips", 0x4024);
    script().ctl_rest = kInDebug;
    config[0].flash_chip_ers = 1;
    config[0].flash_dr = 1;
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    // The erase is tried once for both steps; a failed erase programs nothing.
    const std::string erase =
        "/***************************************/\nFLASH erase begin ,please wait ...\n";
    size_t n = 0;
    for (size_t at = out.find(erase); at != std::string::npos; at = out.find(erase, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << out;
    EXPECT_TRUE(has(out,
                    "\nFLASH erase failed!\nPlease make sure the flash chip welded well on "
                    "PCB !\nPlease make sure the width of accessing flash set correctly !\n"))
        << out;
    EXPECT_TRUE(config[0].flash_ers_over);
    EXPECT_TRUE(config[0].flash_wr_over);
    config[0].init_times = 0;
    EXPECT_FALSE(has(init(&ok), "FLASH erase"));
}

TEST_F(Init, A34kLoadsBothVpesAndChecksThatTheyAreOneCore)
{
    Sim sim(0x16, "mips,mips", 0x4034);
    std::strcpy(config[0].core_type, "MIPS34K");
    config[0].vpe_num = 2;
    config[0].base_tc_tap = 1;
    config[0].tap_total_num = 2;
    config[0].vpe1_trig = 1;
    config[0].implement_reg[0] = 0x20000000u;  // a TAP of another core loaded before
    script().ctl_rest = kInDebug;
    // The Control word says debug mode, probesim's core is not in it: the handler's answer
    // to the thread-context count is scripted.
    script().done = [](unsigned long) -> long long { return 0x55550000; };
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(image_loads(sim), 2);
    EXPECT_TRUE(has(out,
                    "Error:TAP number = 1 is not MIPS34K!\n"
                    "Error:TAP number = 2 is not MIPS34K!\n"
                    "May ACC_JTAG_TAP_NUM setting is Not Correct!\n"))
        << out;
    EXPECT_FALSE(has(out, "are not VEP0/1 of One Core")) << out;
    // Both VPEs in debug mode; the slot serves VPE 0, the TAP after the configured one.
    EXPECT_EQ(config[0].acc_tap_num, 2u);
    EXPECT_EQ(config[0].vpe_status[0], 1);
    EXPECT_EQ(config[0].vpe_status[1], 1);
}

TEST_F(Init, A34kWhoseOtherVpeRunsOnGetsTheRegisterSaveQueued)
{
    Sim sim(0x16, "mips,mips", 0x4034);
    config[0].vpe_num = 2;
    config[0].base_tc_tap = 1;
    config[0].tap_total_num = 2;
    script().ctl_rest = kInDebug;
    // The Control word says debug mode, probesim's core is not in it: the handler's answer
    // to the thread-context count is scripted.
    script().done = [](unsigned long) -> long long { return 0x55550000; };
    BOOL ok = 0;
    const std::string out = init(&ok);
    EXPECT_TRUE(ok) << out;
    // VPE 0 stopped; VPE 1 is not asked (no VPE1_TRIG) and gets command 1 for when it stops.
    EXPECT_EQ(config[0].vpe_status[1], 1);
    EXPECT_EQ(config[0].vpe_status[0], 2);
    EXPECT_EQ(config[0].vpe_debug[0], 0);
    const auto w = sim.word_writes();
    const std::pair<unsigned, unsigned> done0{ZOR_EP_PMEM_DONE_WORD, 0},
        cmd1{ZOR_EP_PMEM_CMD_WORD, 1};
    bool posted = false;
    for (size_t i = 0; i + 1 < w.size(); ++i) posted |= w[i] == done0 && w[i + 1] == cmd1;
    EXPECT_TRUE(posted);
}

}  // namespace
