/*
 * The low-power core's sleep driver (the routines that run from flash): the always-on block's
 * wake sources, timers, regulators and oscillator; the sleep configuration computed once from
 * the platform's tables; clock-gated and power-gated sleep around their RAM parts; the backup
 * of the interrupt controller, MPU and memory mapping; the timing statistics.
 */
#include "wlanfw_socpower.h"

#include <string.h>

#include "wlan_reg.h"
#include "wlan_rtos.h"

#define AON(off) WLAN_AON(off)
#define PS_CONFIG_PRINT 2u
#define PS_CONFIG_T_32K 9u
#define PS_CONFIG_T_RF_CLOSE 10u
#define PS_CONFIG_T_CG 11u
#define PS_CONFIG_T_RF_OPEN 12u
#define PS_CONFIG_T_WAKE 13u
#define SLEEP_HOOKS_AGREE 0x1Fu
#define IPC_INT_ENABLE 0x48006000u

#define SOCPS_PRINT(...)                                         \
    do {                                                         \
        if (ps_config[PS_CONFIG_PRINT]) DiagPrintf(__VA_ARGS__); \
    } while (0)

uint32_t PMC_BK[PMC_BK_WORDS];
uint32_t px0cg_pwrmgt_config_val;
uint32_t sleep_wevent_config_val;
uint32_t sleep_aon_wevent_config_val;
uint32_t sleep_hsram_config_val;
uint32_t sleep_lsram_config_val;
uint32_t dsleep_lsram_config_val;
uint32_t lp_px4wevent_config_val;
uint32_t aon_px4wevent_config_val;
uint32_t WakeEvent;
uint32_t WakeEventAon;
uint32_t WakeEventFlag;
uint8_t PadPower;

uint32_t TIM_TEST_WAKE2RFON_AR[SOCPS_TIM_TEST_ENTRIES];
uint32_t TIM_TEST_RFON2RFOFF_AR[SOCPS_TIM_TEST_ENTRIES];
uint32_t TIM_TEST_RFOFF2CG_AR[SOCPS_TIM_TEST_ENTRIES];
uint32_t TIM_TEST_WIFI32K2CG_AR[SOCPS_TIM_TEST_ENTRIES];
uint32_t WAKE2RFON_SUM, RFON2RFOFF_SUM, RFOFF2CG_SUM, WIFI32K2CG_SUM;
uint32_t AR_Index;

static uint8_t sleep_init_done;
static uint8_t aon_tsf_clock_on;

static inline __attribute__((always_inline)) void set_or_clear32(uint32_t addr, uint32_t mask,
                                                                 uint32_t on)
{
    if (on)
        wlan_reg_set32(addr, mask);
    else
        wlan_reg_clear32(addr, mask);
}

/* ---- the register routines -------------------------------------------------------------- */

uint32_t SOCPS_WakePinCheck(void)
{
    return (wlan_reg_read32(AON(0x040)) >> 24) & 0x0Fu;
}

uint32_t SOCPS_AONWakeReason(void)
{
    return wlan_reg_read32(AON(0x05C));
}

void SOCPS_AONWakeClear(uint32_t value)
{
    wlan_reg_write32(AON(0x05C), value);
}

void SOCPS_SNOOZE_Config(uint32_t mask, uint32_t on)
{
    set_or_clear32(AON(0x060), mask, on);
}

void SOCPS_PWROption(uint32_t value)
{
    wlan_reg_write32(AON(0x320), value);
}

void SOCPS_AONTimer(uint32_t ms)
{
    if (ms == 0) return;
    wlan_reg_clear32(AON(0x004), 1u << 2);
    /* 32.768 ticks a millisecond, each term rounded down */
    const uint32_t ticks = 32u * ms + ms / 2u + ms / 4u + ms / 64u + ms / 512u + ms / 2048u;
    wlan_reg_write32(AON(0x030), ticks & 0x3FFFFFFFu);
}

uint32_t SOCPS_AONTimerGet(void)
{
    const uint32_t count = wlan_reg_read32(AON(0x034));
    return 1000u * ((count >> 15) & 0x7FFFu) + ((count & 0x7FFFu) * 1000u) / 32768u;
}

void SOCPS_AONTimerCmd(uint32_t on)
{
    set_or_clear32(AON(0x030), 1u << 31, on);
    wlan_reg_write32(AON(0x05C), 2u);
}

void SOCPS_AONTSF(uint32_t lead_us, uint32_t period_us)
{
    if (!aon_tsf_clock_on) {
        aon_tsf_clock_on = 1;
        wlan_reg_set32(0x40100000u, 0x80000020u);
    }
    wlan_reg_write32(AON(0x090), period_us / 32u);
    wlan_reg_write32(AON(0x094),
                     (wlan_reg_read32(AON(0x094)) & 0xFFFF0000u) | ((lead_us / 32u) & 0xFFFFu));
}

void SOCPS_AONTSF_Reset(void)
{
    wlan_reg_write32(AON(0x098), wlan_reg_read32(AON(0x098)));
}

void SOCPS_SetPeripheralClock(uint32_t on)
{
    if (!(sleep_wevent_config_val & 0x10u)) return;
    set_or_clear32(AON(0x214), 1u << 21, on);
}

/* called while the flash is powered down */
WLANFW_RAM_CODE void SOCPS_OSC2M_Cmd(uint32_t on)
{
    set_or_clear32(AON(0x298), 1u, on);
}

void SOCPS_DsleepWakeStatusSet(uint32_t value)
{
    wlan_reg_write32(AON(0x2F4), value == 1u ? 1u : 0u);
}

uint32_t SOCPS_DsleepWakeStatusGet(void)
{
    return wlan_reg_read32(AON(0x2F4));
}

void SOCPS_SWR_PFMForce(uint32_t value)
{
    (void)value;
}

void SOCPS_SWRLDO_Suspend(uint32_t on)
{
    if (on) {
        wlan_reg_write32(AON(0x014), (wlan_reg_read32(AON(0x014)) & ~0x3C00u) | 0x0E00u);
        wlan_reg_write32(AON(0x010), (wlan_reg_read32(AON(0x010)) & ~0xF000u) | 0x19000u);
        wlan_reg_write32(AON(0x224), (wlan_reg_read32(AON(0x224)) & ~0x6000u) | (2u << 13));
    } else {
        wlan_reg_write32(AON(0x014), (wlan_reg_read32(AON(0x014)) & ~0x3E00u) | 0x2400u);
        wlan_reg_write32(AON(0x010), (wlan_reg_read32(AON(0x010)) & ~0x1F000u) | 0x9000u);
        wlan_reg_clear32(AON(0x224), 0x6000u);
    }
}

/* called while the flash is powered down */
WLANFW_RAM_CODE void SOCPS_AudioLDO(uint32_t on)
{
    if (!on) {
        const uint32_t v = wlan_reg_read32(AON(0x344));
        PadPower = (uint8_t)((v >> 1) & 0x7Fu);
        wlan_reg_write32(AON(0x344), v & ~0x101u);
        wlan_reg_clear32(AON(0x280), 0x7u);
        return;
    }
    if (qnl_wifi_config[1] != 0 || !ps_config[6] || (wlan_reg_read32(AON(0x344)) & 1u)) return;
    wlan_reg_set32(AON(0x280), 0x7u);
    wlan_reg_set32(AON(0x344), 1u << 8);
    DelayUs(5);
    wlan_reg_write32(AON(0x344),
                     (wlan_reg_read32(AON(0x344)) & ~0xFEu) | ((uint32_t)PadPower << 1));
    wlan_reg_set32(AON(0x344), 1u);
}

/* ---- the interrupt controller, MPU and memory mapping --------------------------------------- */

#define NVIC_ISER(n) (0xE000E100u + 4u * (n))
#define NVIC_ICER(n) (0xE000E180u + 4u * (n))
#define NVIC_ISPR(n) (0xE000E200u + 4u * (n))
#define NVIC_ICPR(n) (0xE000E280u + 4u * (n))
#define NVIC_IPR(n) (0xE000E400u + 4u * (n))
#define SYST_CSR 0xE000E010u
#define SYST_RVR 0xE000E014u
#define SYST_CVR 0xE000E018u
#define SCB_VTOR 0xE000ED08u
#define MPU_CTRL 0xE000ED94u
#define MPU_RNR 0xE000ED98u
#define MPU_RBAR 0xE000ED9Cu
#define MPU_RLAR 0xE000EDA0u
#define MPU_MAIR0 0xE000EDC0u
#define MPU_MAIR1 0xE000EDC4u
#define MMU_REG(n) (AON(0x630) + 4u * (n))

void SOCPS_NVICBackup(void)
{
    PMC_BK[PMC_BK_SYST_CSR] = wlan_reg_read32(SYST_CSR);
    PMC_BK[PMC_BK_SYST_RVR] = wlan_reg_read32(SYST_RVR);
    PMC_BK[PMC_BK_SYST_CVR] = wlan_reg_read32(SYST_CVR);
    for (unsigned n = 0; n < 2; ++n) {
        PMC_BK[PMC_BK_NVIC_ISER + n] = wlan_reg_read32(NVIC_ISER(n));
        PMC_BK[PMC_BK_NVIC_ICER + n] = wlan_reg_read32(NVIC_ICER(n));
        PMC_BK[PMC_BK_NVIC_ISPR + n] = wlan_reg_read32(NVIC_ISPR(n));
    }
    for (unsigned n = 0; n < 8; ++n) PMC_BK[PMC_BK_NVIC_IPR + n] = wlan_reg_read32(NVIC_IPR(n));
    PMC_BK[PMC_BK_VTOR] = wlan_reg_read32(SCB_VTOR);
}

void SOCPS_NVICReFill(void)
{
    wlan_reg_write32(SYST_CSR, PMC_BK[PMC_BK_SYST_CSR]);
    wlan_reg_write32(SYST_RVR, PMC_BK[PMC_BK_SYST_RVR]);
    wlan_reg_write32(SYST_CVR, PMC_BK[PMC_BK_SYST_CVR]);
    for (unsigned n = 0; n < 2; ++n) wlan_reg_write32(NVIC_ISPR(n), PMC_BK[PMC_BK_NVIC_ISPR + n]);
    /* ICER reads as the enabled set: lines off before sleep are switched off again */
    for (unsigned n = 0; n < 2; ++n) wlan_reg_write32(NVIC_ICER(n), ~PMC_BK[PMC_BK_NVIC_ICER + n]);
    for (unsigned n = 0; n < 8; ++n) wlan_reg_write32(NVIC_IPR(n), PMC_BK[PMC_BK_NVIC_IPR + n]);
    for (unsigned n = 0; n < 2; ++n) wlan_reg_write32(NVIC_ISER(n), PMC_BK[PMC_BK_NVIC_ISER + n]);
    wlan_reg_write32(SCB_VTOR, PMC_BK[PMC_BK_VTOR]);
}

void SOCPS_MPUBackup(void)
{
    PMC_BK[PMC_BK_MPU_CTRL] = wlan_reg_read32(MPU_CTRL);
    PMC_BK[PMC_BK_MPU_MAIR0] = wlan_reg_read32(MPU_MAIR0);
    PMC_BK[PMC_BK_MPU_MAIR1] = wlan_reg_read32(MPU_MAIR1);
    for (unsigned r = 0; r < 4; ++r) {
        wlan_reg_write32(MPU_RNR, r);
        PMC_BK[PMC_BK_MPU_REGION + 2 * r] = wlan_reg_read32(MPU_RBAR);
        PMC_BK[PMC_BK_MPU_REGION + 2 * r + 1] = wlan_reg_read32(MPU_RLAR);
    }
}

void SOCPS_MPUReFill(void)
{
    wlan_reg_write32(MPU_CTRL, 0);
    wlan_reg_write32(MPU_MAIR0, PMC_BK[PMC_BK_MPU_MAIR0]);
    wlan_reg_write32(MPU_MAIR1, PMC_BK[PMC_BK_MPU_MAIR1]);
    for (unsigned r = 0; r < 4; ++r) {
        wlan_reg_write32(MPU_RNR, r);
        wlan_reg_write32(MPU_RBAR, PMC_BK[PMC_BK_MPU_REGION + 2 * r]);
        wlan_reg_write32(MPU_RLAR, PMC_BK[PMC_BK_MPU_REGION + 2 * r + 1]);
    }
    wlan_reg_write32(MPU_CTRL, PMC_BK[PMC_BK_MPU_CTRL]);
}

void SOCPS_MMUBackup(void)
{
    for (unsigned n = 0; n < 8; ++n) PMC_BK[PMC_BK_MMU + n] = wlan_reg_read32(MMU_REG(n));
}

/* called while the flash is powered down */
WLANFW_RAM_CODE void SOCPS_MMUReFill(void)
{
    for (unsigned n = 0; n < 8; ++n) wlan_reg_write32(MMU_REG(n), PMC_BK[PMC_BK_MMU + n]);
}

/* ---- the sleep configuration -------------------------------------------------------------- */

static uint32_t apply_table(uint32_t value, const PWRCFG_TypeDef* t)
{
    for (; t->mask != SOCPS_TABLE_END; ++t)
        value = t->enable ? (value | t->mask) : (value & ~t->mask);
    return value;
}

static uint32_t mask_of_table(const PWRCFG_TypeDef* t)
{
    return apply_table(0, t);
}

static void configure_wakepins(int with_setwakepin)
{
    SOCPS_ClearWakePin();
    for (uint32_t n = 0; n < SOCPS_WAKEPINS; ++n) {
        const WAKEPIN_TypeDef* e = &sleep_wakepin_config[n];
        if (!e->enable) continue;
        const uint8_t pad = aon_wakepin[3u * n + e->pad_set];
        PAD_PullCtrl(pad, e->polarity == 1u ? 1u : 2u);
        Pinmux_Config(pad, 31);
        if (with_setwakepin) {
            SOCPS_SetWakepin(n, e->polarity);
        } else {
            set_or_clear32(AON(0x040), 1u << n, e->polarity);
            wlan_reg_set32(AON(0x040), 1u << (8 + n));
            wlan_reg_set32(AON(0x03C), 1u);
        }
    }
}

void SOCPS_SleepInit(void)
{
    if (sleep_init_done) {
        wlan_reg_write32(AON(0x320), px0cg_pwrmgt_config_val);
        wlan_reg_write32(AON(0xB08), sleep_hsram_config_val);
        SOCPS_SetWakeEvent(sleep_wevent_config_val, 1);
        wlan_reg_write32(AON(0x058), sleep_aon_wevent_config_val);
        return;
    }
    uint32_t v = apply_table(wlan_reg_read32(AON(0x320)), px0_pwrmgt_config);
    v = (v & (1u << 6)) ? (v & ~(1u << 16)) : (v | (1u << 16));
    v = (v & (1u << 9)) ? (v & ~(1u << 17)) : (v | (1u << 17));
    px0cg_pwrmgt_config_val = v;
    wlan_reg_write32(AON(0x320), v);
    sleep_wevent_config_val = mask_of_table(sleep_wevent_config);
    SOCPS_SetWakeEvent(sleep_wevent_config_val, 1);
    sleep_aon_wevent_config_val = mask_of_table(sleep_aon_wevent_config);
    SOCPS_SetWakeEventAON(sleep_aon_wevent_config_val, 1);
    sleep_hsram_config_val = apply_table(wlan_reg_read32(AON(0xB08)), sleep_hsram_config);
    wlan_reg_write32(AON(0xB08), sleep_hsram_config_val);
    sleep_lsram_config_val = apply_table(wlan_reg_read32(AON(0x2D8)), sleep_lsram_config);
    wlan_reg_write32(AON(0x2D8), sleep_lsram_config_val);
    dsleep_lsram_config_val = apply_table(wlan_reg_read32(AON(0x01C)), dsleep_lsram_config);
    wlan_reg_write32(AON(0x01C), dsleep_lsram_config_val);
    configure_wakepins(0);
    sleep_init_done = 1;
}

void SOCPS_SleepDeInit(void)
{
    SOCPS_AONTimerCmd(0);
    SOCPS_SetWakeEvent(0xFFFFFFFFu, 0);
    SOCPS_SetWakeEventAON(0xFFFFFFFFu, 0);
    SOCPS_ClearWakePin();
    SOCPS_ClearWakeEvent();
    wlan_reg_write32(NVIC_ICPR(0), 1u);
}

void SOCPS_DsleepInit(void)
{
    SOCPS_SetWakeEvent(1u << 29, 0);
    SOCPS_SetWakeEventAON(mask_of_table(dsleep_aon_wevent_config), 1);
    configure_wakepins(1);
}

static uint8_t sleep_in_progress;

void SOCPS_InitSYSIRQ(void)
{
    plat_set_pg_wake_entry(SOCPS_WakeFromPG);
    wlan_reg_write32(AON(0x300), 0);
    if (SOCPS_DsleepWakeStatusGet() != 1u) SOCPS_ClearWakeEvent();
    wlan_reg_set32(AON(0x060), 0x3u);
    irq_register(SOCPS_SYSIrq, 0, NULL, 0);
    irq_enable(0);
}

void SOCPS_SYSIrq(void* p_data)
{
    (void)p_data;
    SOCPS_SleepDeInit();
    if (tickless_debug && !sleep_in_progress)
        DiagPrintf("\rOops: SOCPS_SYSIrq Error %x !!!!!\n", (unsigned)WakeEvent);
    WakeEventFlag = 0;
}

uint32_t SOCPS_PX4Wake(void)
{
    for (const HSWAKEEVENT_TypeDef* e = hs_wakeevent_config; e->tag != SOCPS_TABLE_END; ++e) {
        uint32_t* m = e->tag == SOCPS_HS_WAKEEVENT_TAG       ? &lp_px4wevent_config_val
                      : e->tag == SOCPS_HS_WAKEEVENT_AON_TAG ? &aon_px4wevent_config_val
                                                             : NULL;
        if (!m) continue;
        *m = e->enable ? (*m | e->mask) : (*m & ~e->mask);
    }
    return ((lp_px4wevent_config_val & WakeEvent & wlan_reg_read32(AON(0x300))) ||
            (aon_px4wevent_config_val & WakeEventAon & wlan_reg_read32(AON(0x058))))
               ? 1u
               : 0u;
}

/* A module refused the sleep: undo and report. */
static int sleep_hooks_agree(void)
{
    const uint32_t result = pmu_exec_sleep_hook_funs();
    if (result == SLEEP_HOOKS_AGREE) return 1;
    pmu_exec_wakeup_hook_funs(result);
    DiagPrintf("\rOops: Sleep Fail %x !!!!!\n", (unsigned)result);
    SOCPS_SleepDeInit();
    return 0;
}

static void store_wake_events(void)
{
    WakeEvent = wlan_reg_read32(AON(0x304));
    WakeEventAon = wlan_reg_read32(AON(0x05C));
}

void SOCPS_SleepCG(void)
{
    SOCPS_PRINT("\rPX0CG \n");
    SOCPS_DsleepWakeStatusSet(0);
    if (!sleep_hooks_agree()) return;
    sleep_in_progress = 1;
    ps_config[PS_CONFIG_T_CG] = RTIM_GetCount(0x48002280u) + 300u;
    WakeEventFlag = 1;
    wlan_reg_clear32(AON(0x004), 1u << 7);
    SOCPS_SetPeripheralClock(1);
    SOCPS_SleepCG_RAM();
    wlan_reg_set32(AON(0x004), 1u << 7);
    SOCPS_SetPeripheralClock(0);
    store_wake_events();
    sleep_in_progress = 0;
    pmu_exec_wakeup_hook_funs(SLEEP_HOOKS_AGREE);
    SOCPS_PRINT("\rPX0CG- %x %x\n", (unsigned)WakeEventAon, (unsigned)WakeEvent);
    if (SOCPS_PX4Wake() == 1u) px4_set_wake_event(0x80);
}

void SOCPS_SleepPG(void)
{
    SOCPS_PRINT("\rSOCPS_SleepPG \n");
    SOCPS_DsleepWakeStatusSet(0);
    if (!sleep_hooks_agree()) return;
    sleep_in_progress = 1;
    wlan_reg_set32(AON(0x3F8), 1u << 29);
    WakeEventFlag = 0;
    PMC_BK[PMC_BK_IPC_EN] = wlan_reg_read32(IPC_INT_ENABLE);
    PMC_BK[PMC_BK_PRIMASK] = socps_primask_get();
    SOCPS_NVICBackup();
    SOCPS_MPUBackup();
    SOCPS_MMUBackup();
    plat_uart_wait_idle();
    PMC_BK[PMC_BK_SVC_VECTOR] = socps_svc_vector_get();
    /* after a real power gating execution comes back here, with WakeEventFlag 1 */
    socps_core_capture(PMC_BK);
    PMC_BK[PMC_BK_RESUME_SP] = PMC_BK[PMC_BK_SP];
    if (WakeEventFlag == 0) {
        WakeEventFlag = 1;
        wlan_reg_clear32(AON(0x004), 1u << 7);
        SOCPS_SleepPG_RAM();
    }
    wlan_reg_set32(AON(0x004), 1u << 7);
    if (ps_config[3]) SOCPS_OSC2M_Cmd(1);
    wlan_reg_clear32(AON(0x3F8), 1u << 29);
    socps_svc_vector_set(PMC_BK[PMC_BK_SVC_VECTOR]);
    socps_primask_set(PMC_BK[PMC_BK_PRIMASK]);
    wlan_reg_write32(IPC_INT_ENABLE, PMC_BK[PMC_BK_IPC_EN]);
    store_wake_events();
    SOCPS_NVICReFill();
    SOCPS_MPUReFill();
    plat_pins_wake();
    sleep_in_progress = 0;
    pmu_exec_wakeup_hook_funs(SLEEP_HOOKS_AGREE);
    if (SOCPS_PX4Wake() == 1u) px4_set_wake_event(0x80);
}

/* ---- timing statistics ------------------------------------------------------------------ */

void SOCPS_TimingTest(void)
{
    const uint32_t wake2rfon = ps_config[PS_CONFIG_T_RF_OPEN] - ps_config[PS_CONFIG_T_WAKE];
    const uint32_t rfon2rfoff = ps_config[PS_CONFIG_T_RF_CLOSE] - ps_config[PS_CONFIG_T_RF_OPEN];
    const uint32_t rfoff2cg = ps_config[PS_CONFIG_T_CG] - ps_config[PS_CONFIG_T_RF_CLOSE];
    const uint32_t wifi32k2cg = ps_config[PS_CONFIG_T_CG] - ps_config[PS_CONFIG_T_32K];
    if (wake2rfon <= 99999u && rfon2rfoff <= 9999u && rfoff2cg <= 9999u && wifi32k2cg <= 9999u) {
        const uint32_t i = AR_Index;
        WAKE2RFON_SUM += wake2rfon - TIM_TEST_WAKE2RFON_AR[i];
        RFON2RFOFF_SUM += rfon2rfoff - TIM_TEST_RFON2RFOFF_AR[i];
        RFOFF2CG_SUM += rfoff2cg - TIM_TEST_RFOFF2CG_AR[i];
        WIFI32K2CG_SUM += wifi32k2cg - TIM_TEST_WIFI32K2CG_AR[i];
        TIM_TEST_WAKE2RFON_AR[i] = wake2rfon;
        TIM_TEST_RFON2RFOFF_AR[i] = rfon2rfoff;
        TIM_TEST_RFOFF2CG_AR[i] = rfoff2cg;
        TIM_TEST_WIFI32K2CG_AR[i] = wifi32k2cg;
        AR_Index = i >= SOCPS_TIM_TEST_ENTRIES - 1u ? 0 : i + 1u;
    }
    DiagPrintf("\r%d(%d) ", (int)wake2rfon, (int)(WAKE2RFON_SUM / SOCPS_TIM_TEST_ENTRIES));
    DiagPrintf("\r%d(%d) ", (int)rfon2rfoff, (int)(RFON2RFOFF_SUM / SOCPS_TIM_TEST_ENTRIES));
    DiagPrintf("\r%d(%d) ", (int)rfoff2cg, (int)(RFOFF2CG_SUM / SOCPS_TIM_TEST_ENTRIES));
    DiagPrintf("\r%d(%d) ", (int)wifi32k2cg, (int)(WIFI32K2CG_SUM / SOCPS_TIM_TEST_ENTRIES));
    DiagPrintf("\r\n");
}

/* For the tests: the first SOCPS_SleepInit computes again. */
void socps_reset_state(void)
{
    sleep_init_done = 0;
    aon_tsf_clock_on = 0;
    sleep_in_progress = 0;
}
