// The low-power core's sleep driver on the model's AON block and SCB window: the AON timer's
// arithmetic and count, the sleep configuration computed once, refused sleeps, the clock-gated
// and power-gated sleep paths (the power is never cut on Linux: the core's pieces record their
// calls), the NVIC and MPU backup and their restore order, the resume frame and the timing
// statistics.

#include <string>
#include <vector>

#include "wlanfw_fixture.h"

namespace {

class SocPower : public WlanfwTest {
   protected:
    static uint32_t aon(uint32_t off) { return wlan_mac_sim_peek32(WLAN_AON(off)); }
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < wlan_rom_sim_call_count(); ++i) out.push_back(wlan_rom_sim_call(i));
        return out;
    }
    static size_t index_of(const std::vector<std::string>& v, const std::string& s)
    {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == s) return i;
        return v.size();
    }
};

TEST_F(SocPower, AonTimerTicksAreRoundedDownTermByTerm)
{
    wlan_mac_sim_poke32(WLAN_AON(0x004), 0xFF);
    wlan_mac_sim_poke32(WLAN_AON(0x030), 0xC0000000u);
    SOCPS_AONTimer(1000);
    EXPECT_EQ(aon(0x030), 32766u);  // 32000 + 500 + 250 + 15 + 1 + 0, bits 30-31 clear
    EXPECT_EQ(aon(0x004), 0xFBu);
    SOCPS_AONTimer(0);  // nothing
    EXPECT_EQ(aon(0x030), 32766u);

    wlan_mac_sim_poke32(WLAN_AON(0x034), 0x8000);
    EXPECT_EQ(SOCPS_AONTimerGet(), 1000u);
    wlan_mac_sim_poke32(WLAN_AON(0x034), 0x18000);  // 3 s
    EXPECT_EQ(SOCPS_AONTimerGet(), 3000u);
    wlan_mac_sim_poke32(WLAN_AON(0x034), 0x4000);
    EXPECT_EQ(SOCPS_AONTimerGet(), 500u);
}

TEST_F(SocPower, AonTimerCountsOnTheVirtualClockAndWakes)
{
    SOCPS_AONTimer(20);
    SOCPS_AONTimerCmd(1);
    EXPECT_EQ(aon(0x05C), 2u);  // written 2 (wake flag cleared as the hardware reads it back)
    wlan_mac_sim_poke32(WLAN_AON(0x05C), 0);
    wlan_mac_sim_advance_us(10000);
    EXPECT_EQ(SOCPS_AONTimerGet(), 9u);  // 327 ticks
    EXPECT_EQ(SOCPS_AONWakeReason() & 2u, 0u);
    wlan_mac_sim_advance_us(10100);
    EXPECT_EQ(SOCPS_AONWakeReason() & 2u, 2u);  // the AON timer woke
    SOCPS_AONTimerCmd(0);
    EXPECT_EQ(aon(0x030) & 0x80000000u, 0u);
}

TEST_F(SocPower, SleepInitComputesOnceAndWritesBackAfterwards)
{
    px0_pwrmgt_config[0] = {0x00000240u, 1};  // bits 6 and 9 on
    px0_pwrmgt_config[1] = {0x00000001u, 0};
    px0_pwrmgt_config[2] = {SOCPS_TABLE_END, 0};
    sleep_wevent_config[0] = {0x00000010u, 1};
    sleep_wevent_config[1] = {0x00000100u, 1};
    sleep_wevent_config[2] = {SOCPS_TABLE_END, 0};
    sleep_aon_wevent_config[0] = {0x2u, 1};
    sleep_aon_wevent_config[1] = {SOCPS_TABLE_END, 0};
    sleep_hsram_config[0] = {0x0Fu, 1};
    sleep_hsram_config[1] = {SOCPS_TABLE_END, 0};
    sleep_lsram_config[0] = {0x30u, 0};
    sleep_lsram_config[1] = {SOCPS_TABLE_END, 0};
    sleep_wakepin_config[2] = {1, 1, 1};  // pin 2, pad set 1, rising
    aon_wakepin[3 * 2 + 1] = 0x17;
    wlan_mac_sim_poke32(WLAN_AON(0x320), 0x00030001u);
    wlan_mac_sim_poke32(WLAN_AON(0x2D8), 0xFFu);

    SOCPS_SleepInit();
    EXPECT_EQ(aon(0x320), 0x00000240u);  // bit 0 off, bits 16 and 17 cleared by bits 6 and 9
    EXPECT_EQ(aon(0x300), 0x110u);
    EXPECT_EQ(aon(0x058), 0x2u);
    EXPECT_EQ(aon(0xB08), 0x0Fu);
    EXPECT_EQ(aon(0x2D8), 0xCFu);
    EXPECT_EQ(aon(0x040) & 0x0F04u, 0x0404u);  // pin 2 enabled, polarity 1
    EXPECT_EQ(wlan_rom_sim_count("PAD_PullCtrl(17,1)"), 1u);
    EXPECT_EQ(wlan_rom_sim_count("Pinmux_Config(17,1f)"), 1u);

    // the tables change, the registers lose their values: a later call writes back what it kept
    px0_pwrmgt_config[0] = {0x00000001u, 1};
    sleep_wevent_config[0] = {0x00000001u, 1};
    sleep_aon_wevent_config[0] = {0x8u, 1};
    sleep_hsram_config[0] = {0xF0u, 1};
    for (uint32_t off : {0x320u, 0x300u, 0x058u, 0xB08u}) wlan_mac_sim_poke32(WLAN_AON(off), 0);
    wlan_rom_sim_clear();
    SOCPS_SleepInit();
    EXPECT_EQ(aon(0x320), 0x00000240u);
    EXPECT_EQ(aon(0x300), 0x110u);
    EXPECT_EQ(aon(0x058), 0x2u);
    EXPECT_EQ(aon(0xB08), 0x0Fu);
    EXPECT_EQ(wlan_rom_sim_count("Pinmux_Config"), 0u);
    EXPECT_EQ(sleep_wevent_config_val, 0x110u);
}

TEST_F(SocPower, ARefusedSleepIsUndoneAndReported)
{
    for (void (*sleep)(void) : {SOCPS_SleepCG, SOCPS_SleepPG}) {
        SetUp();
        wlan_power_sim_set_sleep_hook_result(0x1E);
        wlan_mac_sim_poke32(WLAN_AON(0x030), 0x80000010u);
        wlan_mac_sim_poke32(WLAN_AON(0x300), 0xFFu);
        sleep();
        const auto c = calls();
        EXPECT_EQ(index_of(c, "socps_wfi"), c.size());
        EXPECT_EQ(wlan_rom_sim_count("plat_pins_sleep"), 0u);
        EXPECT_EQ(wlan_rom_sim_count("pmu_exec_wakeup_hook_funs(1e)"), 1u);
        EXPECT_NE(printed().find("\rOops: Sleep Fail 1e !!!!!\n"), std::string::npos);
        EXPECT_EQ(aon(0x030) & 0x80000000u, 0u);  // the sleep configuration ended
        EXPECT_EQ(aon(0x300), 0u);
        EXPECT_EQ(aon(0x210) & 2u, 0u);
        EXPECT_EQ(aon(0x3F8) & (1u << 29), 0u);
    }
}

TEST_F(SocPower, ClockGatedSleepWakesAndTellsTheApplicationCore)
{
    ps_config[2] = 1;
    ps_config[3] = 1;  // the oscillator off in sleep
    hs_wakeevent_config[0] = {SOCPS_HS_WAKEEVENT_TAG, 0x20u, 1};
    hs_wakeevent_config[1] = {SOCPS_TABLE_END, 0, 0};
    wlan_mac_sim_poke32(WLAN_AON(0x300), 0x20u);
    wlan_mac_sim_poke32(WLAN_AON(0x304), 0x20u);  // woken by event 5
    wlan_mac_sim_poke32(WLAN_AON(0x298), 1u);
    SOCPS_SleepCG();
    const auto c = calls();
    const size_t hooks = index_of(c, "pmu_exec_sleep_hook_funs");
    const size_t pins = index_of(c, "plat_pins_sleep(0)");
    const size_t down = index_of(c, "plat_flash_powerdown(1)");
    const size_t up = index_of(c, "plat_flash_powerdown(0)");
    const size_t wake = index_of(c, "pmu_exec_wakeup_hook_funs(1f)");
    const size_t px4 = index_of(c, "px4_set_wake_event(80)");
    EXPECT_LT(hooks, pins);
    EXPECT_LT(pins, down);
    EXPECT_LT(down, up);
    EXPECT_LT(up, wake);
    EXPECT_LT(wake, px4);
    EXPECT_LT(px4, c.size());
    EXPECT_EQ(aon(0x210) & 2u, 2u);
    EXPECT_EQ(aon(0x314) & (1u << 16), 1u << 16);
    EXPECT_EQ(aon(0x320) & 1u, 1u);
    EXPECT_EQ(aon(0x318) & 3u, 2u);
    EXPECT_EQ(aon(0x004) & 0x80u, 0x80u);
    EXPECT_EQ(aon(0x298) & 1u, 1u);  // the oscillator on again
    EXPECT_EQ(WakeEvent, 0x20u);
    EXPECT_EQ(WakeEventFlag, 1u);
    EXPECT_NE(printed().find("\rPX0CG \n"), std::string::npos);
    EXPECT_NE(printed().find("\rPX0CG- 0 20\n"), std::string::npos);
}

TEST_F(SocPower, PowerGatedSleepSavesAndRestoresTheCoresState)
{
    wlan_mac_sim_poke32(0x48006000u, 0x00000A5Au);  // the IPC interrupt enables
    socps_primask_set(1);
    socps_svc_vector_set(0x1234);
    wlan_reg_write32(0xE000E100u, 0x0C000000u);  // lines 26 and 27 enabled
    wlan_rom_sim_clear();
    SOCPS_SleepPG();
    const auto c = calls();
    const size_t capture = index_of(c, "socps_core_capture");
    const size_t wfi = index_of(c, "socps_wfi");
    const size_t cache = index_of(c, "socps_cache_enable");
    const size_t vector = index_of(c, "socps_svc_vector_set(1234)");
    const size_t primask = index_of(c, "socps_primask_set(1)");
    const size_t wake = index_of(c, "pmu_exec_wakeup_hook_funs(1f)");
    EXPECT_LT(index_of(c, "plat_uart_wait_idle"), capture);
    EXPECT_LT(capture, wfi);
    EXPECT_LT(wfi, cache);
    EXPECT_LT(cache, vector);
    EXPECT_LT(vector, primask);
    EXPECT_LT(primask, wake);
    EXPECT_LT(wake, c.size());
    EXPECT_EQ(PMC_BK[PMC_BK_IPC_EN], 0xA5Au);
    EXPECT_EQ(PMC_BK[PMC_BK_PRIMASK], 1u);
    EXPECT_EQ(PMC_BK[PMC_BK_NVIC_ISER], 0x0C000000u);
    EXPECT_EQ(PMC_BK[PMC_BK_RESUME_SP], PMC_BK[PMC_BK_SP]);
    EXPECT_EQ(wlan_mac_sim_peek32(0x48006000u), 0xA5Au);
    EXPECT_EQ(aon(0x3F8) & (1u << 29), 0u);
    EXPECT_EQ(aon(0x004) & 0x80u, 0x80u);
    EXPECT_EQ(WakeEventFlag, 1u);
}

TEST_F(SocPower, NvicAndMpuComeBackInTheirOrder)
{
    wlan_reg_write32(0xE000E010u, 7);
    wlan_reg_write32(0xE000E014u, 0x3E7F);
    wlan_reg_write32(0xE000E100u, 0x0C000001u);
    wlan_reg_write32(0xE000E104u, 0x2u);
    wlan_reg_write32(0xE000E200u, 0x00000100u);
    for (unsigned n = 0; n < 8; ++n) wlan_reg_write32(0xE000E400u + 4 * n, 0x60606060u + n);
    wlan_reg_write32(0xE000ED08u, 0x00100000u);
    wlan_reg_write32(0xE000EDC0u, 0x44FF0400u);
    for (uint32_t r = 0; r < 4; ++r) {
        wlan_reg_write32(0xE000ED98u, r);
        wlan_reg_write32(0xE000ED9Cu, 0x10000000u * (r + 1) | 0x2u);
        wlan_reg_write32(0xE000EDA0u, 0x10000000u * (r + 1) | 0xFE1u);
    }
    wlan_reg_write32(0xE000ED94u, 0x5);
    SOCPS_NVICBackup();
    SOCPS_MPUBackup();

    // the power gating loses them
    wlan_reg_write32(0xE000E180u, 0xFFFFFFFFu);
    wlan_reg_write32(0xE000E184u, 0xFFFFFFFFu);
    wlan_reg_write32(0xE000E280u, 0xFFFFFFFFu);
    wlan_reg_write32(0xE000E100u, 0x80u);  // an interrupt the platform enabled meanwhile
    wlan_reg_write32(0xE000ED94u, 0);
    for (uint32_t r = 0; r < 4; ++r) {
        wlan_reg_write32(0xE000ED98u, r);
        wlan_reg_write32(0xE000ED9Cu, 0);
        wlan_reg_write32(0xE000EDA0u, 0);
    }
    wlan_mac_sim_scb_log_clear();
    SOCPS_NVICReFill();
    SOCPS_MPUReFill();

    std::vector<uint32_t> order;
    for (size_t i = 0; i < wlan_mac_sim_scb_log_count(); ++i)
        order.push_back(wlan_mac_sim_scb_log_addr(i));
    std::vector<uint32_t> want = {0xE000E010u, 0xE000E014u, 0xE000E018u,   // SysTick
                                  0xE000E200u, 0xE000E204u,                // set-pending
                                  0xE000E180u, 0xE000E184u};               // clear-enable
    for (unsigned n = 0; n < 8; ++n) want.push_back(0xE000E400u + 4 * n);  // priorities
    want.insert(want.end(), {0xE000E100u, 0xE000E104u, 0xE000ED08u});      // set-enable, VTOR
    want.insert(want.end(), {0xE000ED94u, 0xE000EDC0u, 0xE000EDC4u});      // MPU off first
    for (unsigned r = 0; r < 4; ++r)
        want.insert(want.end(), {0xE000ED98u, 0xE000ED9Cu, 0xE000EDA0u});
    want.push_back(0xE000ED94u);  // control last
    EXPECT_EQ(order, want);
    EXPECT_EQ(wlan_mac_sim_scb_log_value(want.size() - 1), 0x5u);
    EXPECT_EQ(wlan_mac_sim_scb_log_value(want.size() - 16), 0u);  // the MPU off first

    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E100u), 0x0C000001u);  // 0x80 off again
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E104u), 0x2u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E200u), 0x100u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E41Cu), 0x60606067u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000ED08u), 0x00100000u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E014u), 0x3E7Fu);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000ED94u), 0x5u);
    wlan_reg_write32(0xE000ED98u, 2);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000ED9Cu), 0x30000002u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000EDA0u), 0x30000FE1u);
}

TEST_F(SocPower, ResumeFrameHoldsTheSavedRegistersInTheHandlersOrder)
{
    for (unsigned i = 0; i < 17; ++i) PMC_BK[i] = 0x100u + i;
    PMC_BK[PMC_BK_XPSR] = 0x00000003u;
    uint32_t frame[SOCPS_RESUME_FRAME_WORDS];
    SOCPS_BuildResumeFrame(frame);
    const uint32_t want[SOCPS_RESUME_FRAME_WORDS] = {
        0x108,      0x109, 0x10A, 0x10B, 0x104, 0x105, 0x106, 0x107,  // r8-r11, r4-r7
        0x100,      0x101, 0x102, 0x103, 0x10C, 0x10E, 0x10F,         // r0-r3, r12, LR, PC
        0x01000003u};                                                 // xPSR with the Thumb bit
    for (unsigned i = 0; i < SOCPS_RESUME_FRAME_WORDS; ++i) EXPECT_EQ(frame[i], want[i]) << i;
}

TEST_F(SocPower, ApplicationCoreWakesOnlyForItsEvents)
{
    hs_wakeevent_config[0] = {SOCPS_HS_WAKEEVENT_TAG, 0x06u, 1};
    hs_wakeevent_config[1] = {SOCPS_HS_WAKEEVENT_TAG, 0x04u, 0};
    hs_wakeevent_config[2] = {SOCPS_HS_WAKEEVENT_AON_TAG, 0x01u, 1};
    hs_wakeevent_config[3] = {SOCPS_TABLE_END, 0, 0};
    wlan_mac_sim_poke32(WLAN_AON(0x300), 0xFFu);
    wlan_mac_sim_poke32(WLAN_AON(0x058), 0xFFu);
    const struct {
        uint32_t event, aon_event, want;
    } cases[] = {{0x02, 0, 1}, {0x04, 0, 0}, {0x08, 0, 0}, {0, 0x01, 1}, {0, 0x02, 0}};
    for (const auto& c : cases) {
        lp_px4wevent_config_val = 0;
        aon_px4wevent_config_val = 0;
        WakeEvent = c.event;
        WakeEventAon = c.aon_event;
        EXPECT_EQ(SOCPS_PX4Wake(), c.want) << c.event << " " << c.aon_event;
    }
}

TEST_F(SocPower, TimingStatisticsKeepTwentyValuesAndTheirSums)
{
    for (unsigned round = 0; round < 22; ++round) {
        ps_config[13] = 1000;        // wake
        ps_config[12] = 1000 + 100;  // RF opened
        ps_config[10] = 1100 + 200;  // RF closed
        ps_config[11] = 1300 + 30;   // clock gate
        ps_config[9] = 1330 - 7;     // 32 kHz
        SOCPS_TimingTest();
    }
    EXPECT_EQ(AR_Index, 2u);
    EXPECT_EQ(WAKE2RFON_SUM, 2000u);
    EXPECT_EQ(RFON2RFOFF_SUM, 4000u);
    EXPECT_EQ(RFOFF2CG_SUM, 600u);
    EXPECT_EQ(WIFI32K2CG_SUM, 140u);
    EXPECT_NE(printed().find("\r100(100) \r200(200) \r30(30) \r7(7) \r\n"), std::string::npos);

    ps_config[12] = 1000 + 200000;  // beyond the limit: printed, not kept
    SOCPS_TimingTest();
    EXPECT_EQ(AR_Index, 2u);
    EXPECT_EQ(WAKE2RFON_SUM, 2000u);
}

TEST_F(SocPower, WakePinsAndEventsRegisterRoutines)
{
    wlan_mac_sim_poke32(WLAN_AON(0x040), 0x0F000F0Fu);
    SOCPS_ClearWakePin();
    EXPECT_EQ(aon(0x040), 0x0F00000Fu);  // enables off, status written 1 (kept by the model)
    SOCPS_SetWakepin(1, 0);
    EXPECT_EQ(aon(0x040) & 0x0202u, 0x0200u);
    EXPECT_EQ(aon(0x03C) & 1u, 1u);
    wlan_mac_sim_poke32(WLAN_AON(0x304), 0x33u);
    SOCPS_ClearWakeEvent();
    EXPECT_EQ(aon(0x05C), 0xEFu);
    SOCPS_DsleepWakeStatusSet(1);
    EXPECT_EQ(SOCPS_DsleepWakeStatusGet(), 1u);
    SOCPS_DsleepWakeStatusSet(7);
    EXPECT_EQ(SOCPS_DsleepWakeStatusGet(), 0u);
    SOCPS_SWRLDO_Suspend(1);
    EXPECT_EQ(aon(0x014) & 0x3E00u, 0x0E00u);
    EXPECT_EQ(aon(0x010) & 0x1F000u, 0x19000u);
    EXPECT_EQ(aon(0x224) & 0x6000u, 0x4000u);
    SOCPS_SWRLDO_Suspend(0);
    EXPECT_EQ(aon(0x014) & 0x3E00u, 0x2400u);
    EXPECT_EQ(aon(0x010) & 0x1F000u, 0x9000u);
    EXPECT_EQ(aon(0x224) & 0x6000u, 0u);
    // the audio LDO keeps its level across off and on
    wlan_mac_sim_poke32(WLAN_AON(0x344), 0x1u | (0x2Au << 1) | 0x100u);
    ps_config[6] = 1;
    SOCPS_AudioLDO(0);
    EXPECT_EQ(aon(0x344) & 0x101u, 0u);
    EXPECT_EQ(PadPower, 0x2A);
    wlan_mac_sim_poke32(WLAN_AON(0x344), 0);
    SOCPS_AudioLDO(1);
    EXPECT_EQ(aon(0x344), 0x1u | (0x2Au << 1) | 0x100u);
    EXPECT_EQ(aon(0x280) & 7u, 7u);
}

TEST_F(SocPower, SystemInterruptEndsTheSleepConfiguration)
{
    wlan_mac_sim_poke32(WLAN_AON(0x304), 0x44u);
    SOCPS_InitSYSIRQ();
    EXPECT_EQ(wlan_rom_sim_count("plat_set_pg_wake_entry(SOCPS_WakeFromPG)"), 1u);
    EXPECT_EQ(wlan_mac_sim_irq_handler(0), reinterpret_cast<void*>(&SOCPS_SYSIrq));
    EXPECT_TRUE(wlan_mac_sim_irq_enabled(0));
    EXPECT_EQ(aon(0x060) & 3u, 3u);
    EXPECT_EQ(aon(0x05C), 0xEFu);  // the wake events cleared: no deep-sleep wake status

    tickless_debug = 1;
    WakeEvent = 0x80;
    WakeEventFlag = 1;
    wlan_mac_sim_poke32(WLAN_AON(0x030), 0x80000000u);
    wlan_mac_sim_poke32(WLAN_AON(0x300), 0xFFu);
    SOCPS_SYSIrq(nullptr);
    EXPECT_EQ(aon(0x030) & 0x80000000u, 0u);
    EXPECT_EQ(aon(0x300), 0u);
    EXPECT_EQ(wlan_mac_sim_peek32(0xE000E280u), 0u);  // interrupt 0 no longer pending
    EXPECT_NE(printed().find("\rOops: SOCPS_SYSIrq Error 80 !!!!!\n"), std::string::npos);
    EXPECT_EQ(WakeEventFlag, 0u);
}

TEST_F(SocPower, DeepSleepConfiguresItsWakeSourcesAndWaits)
{
    dsleep_aon_wevent_config[0] = {0x4u, 1};
    dsleep_aon_wevent_config[1] = {SOCPS_TABLE_END, 0};
    sleep_wakepin_config[0] = {0, 1, 0};
    aon_wakepin[0] = 0x21;
    wlan_mac_sim_poke32(WLAN_AON(0x300), 1u << 29);
    wlan_mac_sim_poke32(WLAN_AON(0x000), 1u << 24);
    SOCPS_DeepSleep_RAM();
    EXPECT_EQ(aon(0x300) & (1u << 29), 0u);
    EXPECT_EQ(aon(0x058), 0x4u);
    EXPECT_EQ(aon(0x040) & 0x0101u, 0x0100u);  // pin 0 enabled, polarity 0
    EXPECT_EQ(wlan_rom_sim_count("PAD_PullCtrl(21,2)"), 1u);
    EXPECT_EQ(aon(0x014) & 0xBC00u, 0x2400u);
    EXPECT_EQ(aon(0x000) & (1u << 24), 0u);
    EXPECT_EQ(aon(0x318) & 3u, 1u);
    const auto c = calls();
    EXPECT_LT(index_of(c, "plat_pins_sleep(1)"), index_of(c, "plat_flash_powerdown(1)"));
    EXPECT_LT(index_of(c, "plat_flash_powerdown(1)"), index_of(c, "socps_wfi"));
    EXPECT_LT(index_of(c, "socps_wfi"), c.size());
}

}  // namespace
