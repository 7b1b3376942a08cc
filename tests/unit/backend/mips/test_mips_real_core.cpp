// The MIPS probe access and the mailbox against probesim's own MIPS core and debug handler,
// nothing scripted: the debug-mode entry of a running core, EJTAG DMA into the core's memory,
// commands the handler answers (and one that never does), and the model detection from the
// PRId the handler leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mips_sim.h"
#include "zor_ep_probe.h"
#include "zor_ep_probe_fw.h"
#include "zor_ep_probe_mips.h"

using mipssim::captured;
using mipssim::has;
using mipssim::Sim;

namespace {

TEST(MipsRealCore, ARunningCoreIsStoppedByTheBreakRequest)
{
    for (const char* chain : {"mips", "mips20"}) {
        SCOPED_TRACE(chain);
        Sim sim(0x16, chain, 0x4024);
        config[0].ejtag_ver = std::string(chain) == "mips" ? 0x40000000 : 0;
        config[0].run = 1;
        EXPECT_FALSE(zor_ep_mips_ctl_in_debug(zor_ep_probe_mips_rd_ctl()));
        BOOL ok = 0;
        const std::string out = captured([&] { ok = zor_ep_probe_mips_2debug(0); });
        EXPECT_TRUE(ok) << out;
        EXPECT_TRUE(has(out, "Trig CPU to debug mode !\n")) << out;
        EXPECT_EQ(config[0].run, 0);
        EXPECT_TRUE(sim.probe().core(0)->in_debug(0));
        // In debug mode now: the test says so, and the entry finds it at once.
        EXPECT_TRUE(zor_ep_mips_ctl_in_debug(zor_ep_probe_mips_rd_ctl()));
        EXPECT_EQ(captured([] { EXPECT_TRUE(zor_ep_probe_mips_in_debug(0)); }),
                  "CPU in debug mode !\n");
        EXPECT_EQ(captured([] { EXPECT_TRUE(zor_ep_probe_mips_2debug(0)); }),
                  "CPU in debug mode !\n");
    }
}

TEST(MipsRealCore, DmaMovesWordsBetweenProbeAndTargetMemory)
{
    Sim sim(0x16, "mips20", 0x9470);
    sim.targets({"0:mips,dma=1"});
    config[0].fpga_ver = 26;
    config[0].dma_dinc = 1;
    unsigned int words[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    spp_sec_tp sec = {ZOR_EP_PMEM_DMA_TEST2, words, 4, TRUE};
    dma_str_tp wr = {0x80001000u, ZOR_EP_PMEM_DMA_TEST2, 4, ZOR_EP_DMA_SIZE_WORD, 16, TRUE};
    EXPECT_TRUE(zor_ep_probe_mips_dma_comb(&wr, &sec));
    dma_str_tp rd = {0x80001000u, ZOR_EP_PMEM_DMA_TEST1, 4, ZOR_EP_DMA_SIZE_WORD, 16, FALSE};
    EXPECT_TRUE(zor_ep_probe_mips_dma_acc(&rd));
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_DMA_TEST1 + 4 * i), words[i]) << i;
    // A core without EJTAG DMA: the transfer reports the error bit.
    Sim other(0x16, "mips20", 0x9470);
    std::string out;
    out = captured([&] { EXPECT_FALSE(zor_ep_probe_mips_dma_acc(&rd)); });
    EXPECT_TRUE(has(out, "DMA Error (bus error or illegal size or misaliganment (dma_comb)!"))
        << out;
}

TEST(MipsRealCore, TheHandlerAnswersItsCommands)
{
    Sim sim(0x16, "mips", 0x4024);
    (void)captured([] { ASSERT_TRUE(zor_ep_probe_mips_2debug(0)); });
    zor_ep_probe_mips_polling_en();
    // An IMEM/DMEM switch has nothing to do on this core: answered at once.
    EXPECT_EQ(zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_DMEM_ON, 24, 0), ZOR_EP_MIPS_ANSWERED);
    EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_CMD_WORD), 0u);
    EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_DONE_WORD), 0u);
    // DRET, waited for: the core runs again.
    EXPECT_TRUE(zor_ep_dbg_mips_rst_dsu());
    EXPECT_FALSE(sim.probe().core(0)->in_debug(0));
    // The handler left the CP0 PRId and the DCR on entry.
    EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_PRID_WORD) & 0xFF00u, 0x9300u);
}

TEST(MipsRealCore, AHandlerThatNeverAnswers)
{
    Sim sim(0x16, "mips", 0x4024, {"handler-dead"});
    config[0].tap_total_num = 2;
    (void)captured([] { ASSERT_TRUE(zor_ep_probe_mips_2debug(0)); });
    zor_ep_probe_mips_polling_en();
    zor_ep_mips_wait w = ZOR_EP_MIPS_ANSWERED;
    const std::string out =
        captured([&] { w = zor_ep_dbg_mips_command(ZOR_EP_MIPS_CMD_DMEM_ON, 24, 0); });
    EXPECT_EQ(w, ZOR_EP_MIPS_DEAD);
    EXPECT_TRUE(has(out, "Error 3: Probe Operation Time out! \nDmem on error , no response!\n"))
        << out;
    // The report shows the core's Control register as it is: in debug mode.
    char line[64];
    std::snprintf(line, sizeof line, "EJTAG_CONTROL_IR     = 0x%08x !\n",
                  dynamic_cast<probesim::EjtagTap&>(sim.probe().scan().chain.tap(0)).control());
    EXPECT_TRUE(has(out, line)) << out;
    EXPECT_EQ(sim.probe().peek_word(ZOR_EP_PMEM_CMD_WORD), 0u);
}

class RealCoreFiles : public testing::Test {
   protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(ZOR_FW_FIXTURES), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    char old_[4096] = {};
};

TEST_F(RealCoreFiles, DetectionFromTheHandlersPrid)
{
    struct {
        const char* target;
        unsigned code;
    } rows[] = {{"0:mips,prid=0x00019300", 0x4024},
                {"0:mips,prid=0x0001DC05", 0x9581},
                {"0:mips,prid=0x00019705", 0x4074}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        Sim sim(0x16, "mips", 0);
        sim.targets({r.target});
        config[0].init_times = 0;
        (void)captured([] { ASSERT_TRUE(zor_ep_probe_fmwr_init()); });
        (void)captured([] { ASSERT_TRUE(zor_ep_probe_mips_2debug(0)); });
        int ok = 0;
        const std::string out = captured([&] { ok = zor_ep_dbg_mips_get_cpu_type(0); });
        EXPECT_EQ(ok, 1) << out;
        EXPECT_EQ(config[0].cpu_type, r.code) << out;
        EXPECT_TRUE(sim.probe().core(0)->in_debug(0));
    }
}

}  // namespace
