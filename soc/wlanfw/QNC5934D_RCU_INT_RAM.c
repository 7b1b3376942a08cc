/*
 * The RCU build's interrupts: line 26 (WLAN status) and line 27 (firmware timers and power).
 * Each handler wakes the clocks when the core is on its way to or in 32-kHz sleep, latches the
 * status bits its masks enable (and clears only those), then does the short work itself (RF
 * requests, the wake-window timers, the null-frame result, the host's power request) or hands
 * it to the tasks. The general timers are started here too.
 */
#include <string.h>

#include "wlanfw_rcu.h"

#define REG_WLAN_ISR WLAN_MAC(0x134)
#define REG_WLAN_ISR2 WLAN_MAC(0x124)
#define REG_FT_ISR WLAN_MAC(0x13C)
#define REG_TXRPT_WRITE WLAN_MAC(0x47E)
#define REG_TXRPT_READ WLAN_MAC(0x47F)
#define TXRPT_RING 0x400B0000u
#define REG_NULL_TX_STATUS WLAN_MAC(0x4E0) /* bit 1: null frame 1 acknowledged */
#define REG_TX_PAUSE WLAN_MAC(0x522)
#define REG_RPWM_ACK WLAN_MAC(0x12F)

#define GTIMER_CLEAR_WAIT_US 35u
#define GTIMER_START 0x80u

/* ---- the general timers ------------------------------------------------------------------ */

void ClrGTimerStatus_RCU(uint8_t timer)
{
    wlan_reg_write8(WLAN_MAC(RCU_GTIMER_REG(timer) + 3u), 0);
    DelayUs(GTIMER_CLEAR_WAIT_US);
    wlan_reg_write8(REG_FT_ISR, (uint8_t)(1u << timer));
}

/* The timer's status cleared, then its count (bits 0-23) and the start bit with the unit of
 * mode (0: milliseconds) in its control byte. */
void StartGTimer(uint16_t timer_reg, uint8_t mode, uint32_t count)
{
    const uint8_t timer = (uint8_t)((timer_reg - RCU_GTIMER_REG(0)) / 4u);
    ClrGTimerStatus_RCU(timer);
    wlan_reg_write32(WLAN_MAC(timer_reg), (count & 0x00FFFFFFu) |
                                              (uint32_t)(GTIMER_START | (mode & 0x03u)) << 24);
}

/* ---- the latches --------------------------------------------------------------------------- */

void UpdateISRWlan_RCU(void)
{
    HAL_DATA_5934D* h = &RcuSysMib.IntHdl;
    h->wlanisr[0] = (uint8_t)(wlan_reg_read8(REG_WLAN_ISR) & h->wlanimr[0]);
    h->wlanisr[3] = (uint8_t)(wlan_reg_read8(REG_WLAN_ISR + 3u) & h->wlanimr[3]);
    h->wlanisr2[0] = (uint8_t)(wlan_reg_read8(REG_WLAN_ISR2) & h->wlanimr2[0]);
    h->wlanisr2[3] = (uint8_t)(wlan_reg_read8(REG_WLAN_ISR2 + 3u) & h->wlanimr2[3]);
    wlan_reg_write8(REG_WLAN_ISR, h->wlanisr[0]);
    wlan_reg_write8(REG_WLAN_ISR + 3u, h->wlanisr[3]);
}

void UpdateISRFT_RCU(void)
{
    HAL_DATA_5934D* h = &RcuSysMib.IntHdl;
    h->ftisr[0] = (uint8_t)(wlan_reg_read8(REG_FT_ISR) & h->ftimr[0]);
    h->ftisr[1] = (uint8_t)(wlan_reg_read8(REG_FT_ISR + 1u) & h->ftimr[1]);
    h->ftisr[3] = (uint8_t)(wlan_reg_read8(REG_FT_ISR + 3u) & h->ftimr[3]);
    wlan_reg_write8(REG_FT_ISR, h->ftisr[0]);
    wlan_reg_write8(REG_FT_ISR + 1u, h->ftisr[1]);
    wlan_reg_write8(REG_FT_ISR + 3u, h->ftisr[3]);
}

/* ---- the sub-handlers ---------------------------------------------------------------------- */

static uint8_t func_en(uint8_t bit)
{
    return (uint8_t)(RcuSysMib.rcu_h2c_parms.func_en & bit);
}

void ISR_H2CCMD_5934D(void)
{
    ISRSendSignal_RCU_Common(RCU_SIG_H2C);
}

void ISR_RxDone_5934D(void)
{
    ISRSendSignal_RCU_Common(RCU_SIG_PARSE);
}

void C2HSpeRPT_5934D_RCU(void)
{
    const uint8_t read = wlan_reg_read8(REG_TXRPT_READ);
    if (wlan_reg_read8(REG_TXRPT_WRITE) == read) return;
    const uint8_t i = (uint8_t)((read + 1u) & 15u);
    C2H_EVT_HDR* c = &RcuSysMib.c2h_hdr;
    c->cmd_id = 3;
    c->cmd_len = 8;
    for (uint32_t b = 0; b < 8; ++b) c->content[b] = wlan_reg_read8(TXRPT_RING + 8u * i + b);
    wlan_reg_write8(REG_TXRPT_READ, i == 15 ? 0 : i);
}

void ISR_TXCCX_5934D(void)
{
    C2HSpeRPT_5934D_RCU();
    ISRSendSignal_RCU_Common(RCU_SIG_C2H);
}

void ISR_TxPKTIn_5934D(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    lps->rf_state_request = 1;
    if (lps->rf_state_now == 0) {
        PsOpenRF_Ptr();
        wlan_reg_write8(REG_TX_PAUSE, 0);
        lps->rf_state_now = 1;
    }
    if (func_en(RCU_LPS_FUNC_EN) && !func_en(RCU_WOW_FUNC_EN))
        StartGTimer(RCU_GTIMER_REG(0), 0, RcuSysMib.rcu_h2c_parms.CloseRF_TO_ms);
}

void ISR_GTimer0_5934D(void)
{
    if (!func_en(RCU_LPS_FUNC_EN)) return;
    RcuSysMib.rcu_lps_Info.rf_state_request = 0;
    ISRSendSignal_RCU_LPS();
}

void ISR_GTimer1_5934D(void)
{
    if (!func_en(RCU_WOW_FUNC_EN)) return;
    RcuSysMib.rcu_lps_Info.rf_state_request = 1;
    ISRSendSignal_RCU_LPS();
    StartGTimer(RCU_GTIMER_REG(2), 0, RcuSysMib.rcu_h2c_parms.wow_OpenRF_TO_ms);
}

void ISR_GTimer2_5934D(void)
{
    const RCU_H2C_Parms* p = &RcuSysMib.rcu_h2c_parms;
    if (!func_en(RCU_WOW_FUNC_EN)) return;
    RcuSysMib.rcu_lps_Info.rf_state_request = 0;
    ISRSendSignal_RCU_LPS();
    if (p->wow_OpenRF_TO_ms != 0) StartGTimer(RCU_GTIMER_REG(1), 0, 100u * p->wow_IVL_100ms);
}

void ISR_RPWM_5934D(void)
{
    const uint8_t v = GetRPWMValueCommon();
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    lps->flags = (uint8_t)((lps->flags & ~RCU_ENTER_32K_PERMISSION) |
                           (v & 0x01u ? RCU_ENTER_32K_PERMISSION : 0u));
    if (v & 0x40u)
        wlan_reg_write8(REG_RPWM_ACK, (wlan_reg_read8(REG_RPWM_ACK) & 0x80u) ? 0u : 0x80u);
}

void ISR_TxNull0_5934D(void) {}

void ISR_TxNull1_5934D(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    if (lps->wait_null1_txing != 1) {
        RCU_PRINT("\rnull1 finish wait cleared!!!\n");
        return;
    }
    lps->wait_null1_txing = 0;
    const uint16_t queues = wlan_reg_read16(RCU_REG_TXQ_EMPTY);
    if (wlan_reg_read8(REG_NULL_TX_STATUS) & 0x02u) {
        if ((queues & RCU_TXQ_ALL_EMPTY) == RCU_TXQ_ALL_EMPTY) {
            wlan_reg_write8(REG_TX_PAUSE, 0xFF);
            PsCloseRF_Ptr();
            lps->rf_state_now = lps->rf_state_request;
            lps->tx_null1_result = 0;
        } else {
            lps->tx_null1_result = 2;
        }
        return;
    }
    if ((queues & RCU_TXQ_ALLOW_NULL) == RCU_TXQ_ALLOW_NULL &&
        IssueNullData_RCU(1, RCU_NULL1_RETRY)) {
        lps->wait_null1_txing = 1;
        lps->tx_null1_result = 0;
    } else {
        lps->tx_null1_result = 1;
    }
}

/* ---- the handlers --------------------------------------------------------------------------- */

static void prologue(void)
{
    wlan_reg_poll(WLAN_MAC(0x020), 1, 0x04, 0, WLAN_POLL_FOREVER, 1);
    wlan_reg_set32(WLAN_AON(0x314), 1u << 16);
    WaitHWStateReadyCommon();
    const uint8_t down = RCU_ENTER_32K_PERMISSION | RCU_IS_GOING_TO_32K;
    if ((RcuSysMib.rcu_lps_Info.flags & down) == down) SysClkUp_5934D();
}

void WLAN_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    const HAL_DATA_5934D* h = &RcuSysMib.IntHdl;
    prologue();
    UpdateISRWlan_RCU();
    if (h->wlanisr[0] & 0x10u) ISR_H2CCMD_5934D();
    if (h->wlanisr[3] & 0x02u) ISR_TxPKTIn_5934D();
    if (h->wlanisr[0] & 0x02u) ISR_TXCCX_5934D();
    if (h->wlanisr[0] & 0x08u) ISR_RxDone_5934D();
}

void FT_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    const HAL_DATA_5934D* h = &RcuSysMib.IntHdl;
    prologue();
    UpdateISRFT_RCU();
    if (h->ftisr[3] & 0x40u) ISR_TxNull1_5934D();
    if (h->ftisr[0] & 0x01u) ISR_GTimer0_5934D();
    if (h->ftisr[0] & 0x02u) ISR_GTimer1_5934D();
    if (h->ftisr[0] & 0x04u) ISR_GTimer2_5934D();
    if (h->ftisr[1] & 0x01u) ISR_RPWM_5934D();
}
