/*
 * Power control of the RCU build: the light power save's switches, the RF's close and open,
 * the test whether the core may drop to its 32-kHz clock, the clock down and up (with power
 * gating the MAC's register blocks go to the backup memory and the RF calibration values come
 * back from RfDlpsParmUnion), and the small polls the interrupt prologue and the null-frame
 * path use.
 */
#include <string.h>

#include "wlanfw_macpages.h"
#include "wlanfw_rcu.h"

#define RF(off) (0x40083000u + (uint32_t)(off))
#define PS_TIMER_BASE 0x48002280u
#define PS_CONFIG_PG_MSG 2u /* the print switch */
#define PS_CONFIG_T_32K 9u  /* the 32-kHz entry */
#define FW_ERR0_TSF_STABLE 0x10u

/* ---- small polls ------------------------------------------------------------------------- */

uint8_t WaitTxStateMachineOk_RCU(void)
{
    if (wlan_reg_read32(WLAN_MAC(0x5F8)) == 0) return 1;
    for (uint32_t n = 1; n <= 1001u; ++n) {
        DelayUs(50);
        if (wlan_reg_read32(WLAN_MAC(0x5F8)) == 0) {
            RCU_PRINT("\rWaitTxStateMachine PollCnt=0x%x\n", (unsigned)n);
            return 1;
        }
    }
    RCU_PRINT("\r<FW_ERR>WaitTxStateMachineOk poll fail!\n");
    return 0;
}

void WaitHWStateReadyCommon(void)
{
    wlan_reg_clear32(WLAN_MAC(0x0A4), 0x0F000000u);
    wlan_reg_poll(WLAN_MAC(0x0A4), 4, 1u << 13, 1u << 13, WLAN_POLL_FOREVER, 1);
}

void CheckTSFIsStableCommon(uint8_t level)
{
    const uint8_t want = level ? 0x80u : 0u;
    for (uint32_t reads = 1;; ++reads) {
        if ((wlan_reg_read8(WLAN_MAC(0x109)) & 0x80u) == want) return;
        if (reads > 50u && (wlan_reg_read8(WLAN_MAC(0x1C6)) & 0x01u)) return;
        if (reads == 5000u) {
            wlan_reg_set8(WLANFW_REG_FW_ERR0, FW_ERR0_TSF_STABLE);
            RCU_PRINT("\r<FW_ERR>CheckTSFIsStable poll fail!\n");
        }
#ifdef WLAN_REG_MODEL
        if (reads >= WLAN_POLL_HOST_LIMIT) {
            wlan_reg_poll_stuck(WLAN_MAC(0x109), reads);
            return;
        }
#endif
    }
}

uint8_t GetRPWMValueCommon(void)
{
    uint8_t v = wlan_reg_read8(WLAN_MAC(0x09C));
    for (uint32_t n = 0; n < 100u; ++n) {
        const uint8_t again = wlan_reg_read8(WLAN_MAC(0x09C));
        if (again == v) return v;
        v = again;
    }
    RCU_PRINT("\r<FW_ERR>GetRPWMValue poll fail!\n");
    return v;
}

uint8_t ChkTxQueueIsEmpty_rcu(void)
{
    return wlan_reg_read8(WLAN_MAC(0x41A)) == 0xFFu &&
           (wlan_reg_read8(WLAN_MAC(0x41B)) & 0x07u) == 0x07u;
}

/* ---- light power save --------------------------------------------------------------------- */

void RCU_LPS_Enable(uint32_t word)
{
    RCU_H2C_Parms* p = &RcuSysMib.rcu_h2c_parms;
    p->func_en = (uint8_t)(p->func_en | RCU_LPS_FUNC_EN);
    const uint16_t close_ms = RCU_H2C_LPS_CLOSE_MS(word);
    if (close_ms == p->CloseRF_TO_ms) return;
    p->CloseRF_TO_ms = close_ms;
    if (!(p->func_en & RCU_WOW_FUNC_EN)) StartGTimer(RCU_GTIMER_REG(0), 0, close_ms);
}

void RCU_LPS_Disable(void)
{
    RcuSysMib.rcu_h2c_parms.func_en =
        (uint8_t)(RcuSysMib.rcu_h2c_parms.func_en & ~RCU_LPS_FUNC_EN);
    ClrGTimerStatus_RCU(0);
    RcuSysMib.rcu_lps_Info.rf_state_request = 1;
    OSSendSignal_RCU_LPS();
}

/* ---- the RF -------------------------------------------------------------------------------- */

void PsCloseRF_5934D(void)
{
    wlan_reg_set32(RF(0x030), 1u << 23);
    WaitTxStateMachineOk_RCU();
    wlan_reg_write8(WLAN_MAC(0x6B7), 0x11);
    wlan_reg_poll(WLAN_MAC(0x6B4), 1, 0x0F, 0, WLAN_POLL_FOREVER, 1);
    wlan_reg_set8(WLAN_MAC(0x7D5), 0x80);
    DelayUs(1);
    if (!wlan_reg_poll(WLAN_MAC(0x662), 1, 0x01, 0, 10001u, 1)) RCU_PRINT("\rRX active error!!\n");
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    wlan_reg_write8(WLAN_MAC(0x100), 0x3F);
    wlan_reg_clear8(WLAN_MAC(0x101), 0x02);
    wlan_reg_set8(WLAN_MAC(0x553), 0x20);
    wlan_reg_clear8(WLAN_MAC(0x7D5), 0x80);
}

void PsOpenRF_5934D(void)
{
    wlan_reg_set32(RF(0x030), 1u << 23);
    wlan_reg_write16(WLAN_MAC(0x100), (uint16_t)(wlan_reg_read16(WLAN_MAC(0x100)) | 0x2FFu));
    wlan_reg_write8(WLAN_MAC(0x6B7), 9);
    wlan_reg_write8(WLAN_MAC(0x6B4), 0x86);
    wlan_reg_set8(WLAN_MAC(0x006), 0x02);
}

/* ---- 32-kHz sleep ---------------------------------------------------------------------------- */

uint8_t PS_32K_Condition_Match(void)
{
    const uint8_t drop = wlan_reg_read8(WLAN_MAC(0x286));
    int reason = 0;
    if (wlan_reg_read8(WLAN_MAC(0x287)) != 0)
        reason = 1; /* received packets pending */
    else if (wlan_reg_read8(WLAN_MAC(0x100)) != 0x3F)
        reason = 2;
    else if (wlan_reg_read8(WLAN_MAC(0x296)) != 0)
        reason = 3; /* a C2H event pending */
    else if (RcuSysMib.rcu_wow_parms & RCU_WOW_WAKEUP)
        reason = 4;
    else if (!(drop & 0x02u))
        reason = 5; /* the receive DMA runs */
    else if (drop & 0x08u)
        reason = 6;
    else if (wlan_reg_read8(WLAN_MAC(0x41D)) != 0)
        reason = 7; /* transmission paused */
    if (reason == 0) return 1;
    RCU_PRINT("\r32k condition err %d\n", reason);
    return 0;
}

static int power_gating(void)
{
    return (RcuSysMib.PGParm & 0x01u) != 0;
}

void SysClkDown_5934D(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    if (px4_status_on()) return;
    lps->flags = (uint8_t)(lps->flags | RCU_IS_GOING_TO_32K);
    SOCPS_SWR_PFMForce(1);
    pmu_release_wakelock(RCU_WAKELOCK);
    if (power_gating()) {
        if (ps_config[PS_CONFIG_PG_MSG]) RCU_PRINT("\rPG\n");
        wlan_reg_clear32(RF(0x084), 0x700u);
        MacPagesToBackup();
        for (unsigned i = 0; i < 4; ++i) wlan_reg_write32(WLAN_MAC(0x720), 0);
        wlan_reg_write8(WLAN_MAC(0x100), 0);
        wlan_reg_write8(WLAN_MAC(0x091),
                        (uint8_t)((wlan_reg_read8(WLAN_MAC(0x091)) & ~0x0Bu) | 0x08u));
        wlan_reg_clear8(WLAN_MAC(0x006), 0x01);
    } else {
        wlan_reg_set8(WLAN_MAC(0x091), 0x0D);
    }
    wlan_reg_set8(WLAN_MAC(0x003), 0x01);
    CheckTSFIsStableCommon(1);
    wlan_reg_set32(WLAN_AON(0x314), 1u << 17);
    wlan_reg_set8(WLAN_MAC(0x020), 0x04);
    ps_config[PS_CONFIG_T_32K] = RTIM_GetCount(PS_TIMER_BASE);
    wifi_is_enable = 0;
}

void SysClkUp_5934D(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    pmu_acquire_wakelock(RCU_WAKELOCK);
    wlan_reg_clear8(WLAN_MAC(0x003), 0x01);
    CheckTSFIsStableCommon(0);
    if (power_gating()) {
        wlan_reg_set8(WLAN_MAC(0x006), 0x01);
        wlan_reg_set32(RF(0x428), 1u << 31);
        MacPagesFromBackup();
        wlan_reg_write8(WLAN_MAC(0x100), 0x3F);
        wlan_reg_set32(WLAN_MAC(0x004), 3u << 30);
        wlan_reg_clear32(WLAN_MAC(0x004), 1u << 25);
        wlan_reg_set32(WLAN_MAC(0x004), (1u << 25) | (3u << 30));
        wlan_reg_clear32(WLAN_AON(0x264), (1u << 20) | (1u << 23));
        wlan_reg_clear8(WLAN_MAC(0x030), (1u << 2) | (1u << 4));
        wlan_reg_write32(RF(0x800), 0x10000);
        wlan_reg_write32(RF(0x86C), 0x00073A60u);
        wlan_reg_write32(RF(0x860), RcuSysMib.RF_18);
        uint32_t words[2];
        memcpy(words, RcuSysMib.RfDlpsParmUnion, sizeof words);
        RfDlpsParmRestore(words);
        wlan_reg_clear32(WLAN_MAC(0x004), 3u << 30);
        wlan_reg_set8(WLAN_MAC(0x226), 0x01);
        wlan_reg_poll(WLAN_MAC(0x226), 1, 0x01, 0, 251u, 10);
        wlan_reg_write8(WLAN_MAC(0x203), 0x80);
        wlan_reg_set8(WLAN_MAC(0x422), 0x10);
        const uint8_t saved = wlan_reg_read8(WLAN_MAC(0x424));
        wlan_reg_write8(WLAN_MAC(0x424),
                        (uint8_t)(wlan_reg_read8(WLAN_MAC(0x200)) + wlan_reg_read8(WLAN_MAC(0x201)) +
                                  1u + wlan_reg_read8(WLAN_MAC(0x202)) +
                                  wlan_reg_read8(WLAN_MAC(0x214))));
        wlan_reg_clear8(WLAN_MAC(0x422), 0x10);
        wlan_reg_write8(WLAN_MAC(0x424), saved);
    }
    lps->flags = (uint8_t)(lps->flags & ~RCU_IS_GOING_TO_32K);
    wifi_is_enable = 1;
}

/* ---- the always-on timer's TSF sync (kept; nothing in this build calls it) --------------------
 */

uint32_t AONTSFSync_5934D(void)
{
    if ((wlan_reg_read32(WLAN_AON(0x00C)) >> 8) & 0x0Fu) return 0x480003F0u;
    const uint32_t lead = 1000u * wlan_reg_read8(WLAN_MAC(0x558)) +
                          128u * (wlan_reg_read8(WLAN_MAC(0x5B1)) & 0x07u);
    const uint32_t period = 25u * (uint32_t)(wlan_reg_read16(WLAN_MAC(0x554)) / 100u) * 4096u;
    SOCPS_AONTSF(lead, period);
    wlan_reg_set32(WLAN_AON(0x094), 1u << 24);
    wlan_reg_write16(WLAN_MAC(0x5F0), (uint16_t)(wlan_reg_read16(WLAN_MAC(0x5F0)) | 0x400u));
    return 0x480003F0u;
}
