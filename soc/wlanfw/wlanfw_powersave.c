/*
 * Leisure power save: the seven power states and their conditions, the host's requests
 * (RPWM), the null-frame completions, the 32 kHz decision, the smart-PS timer and the mode
 * setting; the beacon-early timing loop and the beacon handling in power save; SoftAP and
 * inactive power save (H2C 0x26 and 0x27).
 */
#include <string.h>

#include "wlanfw.h"

#define RF(off) (0x40083000u + (uint32_t)(off))
#define REG_PS_MIRROR 0x088u
#define REG_PS_REQ_MIRROR 0x089u
#define REG_PS_MIRROR_EN 0x08Bu
#define REG_REFUSE_REASON 0x1B8u
#define REG_REFUSE_CLASS 0x1B9u
#define REG_PS_CUR 0x1BAu
#define REG_PS_REQ 0x1BBu
#define REG_TSF 0x560u
#define REG_BCN_EARLY 0x558u
#define REG_BCN_EARLY_FRAC 0x5B1u
#define REG_AGG_COUNT 0x573u
#define REG_NULL_STATUS 0x4E0u
#define MACID0 0u

SAP_PS_INFO SapPsInfo;
INACTIVE_PS_INFO InactivePSInfo;
BCN_EARLY_PID BcnEarlyPID;

static uint8_t s_low_power_rx;
static uint8_t s_saved_0100;

static PS_PARM* ps(void)
{
    return &SysMib.PSParm;
}

static uint8_t tdma_on(void)
{
    return (uint8_t)(SysMib.BtTdmaParm.flags0 & TDMA_ENABLE);
}

static uint8_t pspoll_mode(void)
{
    return (SysMib5934D.pspoll_switch & 0x0201u) == 0x0201u;
}

static uint8_t p2p_ps_on(void)
{
    return (uint8_t)(SysMib.P2PPSInfo.P2PPSPara & P2P_OFFLOAD_EN);
}

static uint32_t tsf(void)
{
    return wlan_reg_read32(WLAN_MAC(REG_TSF));
}

static uint8_t refuse(uint8_t cls, uint8_t reason)
{
    wlan_reg_write8(WLAN_MAC(REG_REFUSE_CLASS), cls);
    wlan_reg_write8(WLAN_MAC(REG_REFUSE_REASON), reason);
    return 0;
}

static uint8_t allow(void)
{
    wlan_reg_write8(WLAN_MAC(REG_REFUSE_REASON), 0);
    return 1;
}

/* Starts a general timer: clear its control byte, let it settle, arm it. */
static void gtimer_start(uint16_t ctrl_reg, uint16_t ms)
{
    wlan_reg_write8(WLAN_MAC(ctrl_reg + 3u), 0);
    DelayUs(35);
    InitGTimer1ms_Ptr(ctrl_reg, 0, 0, 0, ms);
}

uint8_t wlanfw_ps_low_power_rx(void)
{
    return s_low_power_rx;
}

/* ---- the power-state register and the conditions --------------------------------------- */

void SetPwrStateReg_5934D_RAM(uint8_t which, uint8_t value)
{
    WLAN_TRACE("SetPwrStateReg_5934D_RAM(%x,%x)", which, value);
    PS_PARM* p = ps();
    if (which == 0)
        p->Enter32KHzPermission = (uint8_t)(value & 1u);
    else if (which == 1)
        p->current_ps_state = value;
    else if (which == 2)
        p->last_rpwm = value;
    else
        return;
    if (!(wlan_reg_read8(WLAN_MAC(REG_PS_MIRROR_EN)) & 0x10u)) return;
    if (which == 2) {
        wlan_reg_write8(WLAN_MAC(REG_PS_REQ_MIRROR), value);
    } else {
        const uint8_t v =
            (uint8_t)((p->Enter32KHzPermission ? 0x80u : 0u) | (p->current_ps_state & 0x7Fu));
        wlan_reg_write8(WLAN_MAC(REG_PS_MIRROR), v);
    }
}

void PS_S2_Condition_Match_5934D(void);
void PS_S4_Condition_Match_5934D(void);

static uint8_t s2_condition(void)
{
    PS_PARM* p = ps();
    if (tdma_on()) {
        if ((SysMib.BtTdmaParm.flags6 & TDMA_WIFI_ACTIVE)) return refuse(PS_REFUSE_S2, 0x10);
    } else if (!TxQueueEmpty_5934D_ROM()) {
        return refuse(PS_REFUSE_S2, 1);
    }
    if (p->pstrx_rxcnt_period) return refuse(PS_REFUSE_S2, 2);
    if (p->last_rpwm > 4u) return refuse(PS_REFUSE_S2, 8);
    if ((SapPsInfo.ctrl & (SAP_ENABLE | SAP_AWAKE)) == (SAP_ENABLE | SAP_AWAKE))
        return refuse(PS_REFUSE_S2, 0x11);
    if (SysMib5934D.smart_ps_rx) return refuse(PS_REFUSE_S2, 0x12);
    return allow();
}

static uint8_t s4_condition(void)
{
    PS_PARM* p = ps();
    if (tdma_on()) {
        if (SysMib.BtTdmaParm.WLANOnPeriod) return refuse(PS_REFUSE_S4, 0x40);
        if (p->last_rpwm != PS_STATE_S4) return refuse(PS_REFUSE_S4, 4);
        if (p->ScanEn) return refuse(PS_REFUSE_S4, 0x80);
        return allow();
    }
    if (!TxQueueEmpty_5934D_ROM()) return refuse(PS_REFUSE_S4, 1);
    if (p->ps_data_open & 0x01u) return refuse(PS_REFUSE_S4, 2);
    if (p->last_rpwm != PS_STATE_S4) return refuse(PS_REFUSE_S4, 4);
    if (p->ps_data_open & 0x04u) return refuse(PS_REFUSE_S4, 8);
    if (p->ps_data_open & 0x10u) return refuse(PS_REFUSE_S4, 0x10);
    if (!p->RfOffLicenseForBCNRx) return refuse(PS_REFUSE_S4, 0x20);
    if (p->ScanEn) return refuse(PS_REFUSE_S4, 0x80);
    const uint8_t r662 = wlan_reg_read8(WLAN_MAC(0x662));
    if (r662 & 0x02u) return refuse(PS_REFUSE_S4, 0x11);
    if ((r662 & 0x01u) && (r662 & 0xFCu) == 0x80u) return refuse(PS_REFUSE_S4, 0x12);
    if (p->TrafficCheckArmed && SysMib5934D.traffic_uc_cnt) return refuse(PS_REFUSE_S4, 0x13);
    return allow();
}

/* The slots' routines: the outcome is in 0x1B8 (0 passed). */
void PS_S2_Condition_Match_5934D(void)
{
    WLAN_TRACE("PS_S2_Condition_Match_5934D");
    (void)s2_condition();
}

void PS_S4_Condition_Match_5934D(void)
{
    WLAN_TRACE("PS_S4_Condition_Match_5934D");
    (void)s4_condition();
}

uint8_t S1_null1_condition_match(void)
{
    const SYS_MIB_5934D* m = &SysMib5934D;
    if (!(m->s1_null_ctrl[0] & 0x01u)) return 1;
    if (m->s1_null_fail < (uint8_t)(m->s1_null_ctrl[0] >> 1)) return 1;
    if (!m->s1_deadline_flag) return 1;
    return (int32_t)(m->s1_deadline - tsf()) < 0;
}

uint8_t PS_32K_Condition_Match(void)
{
    if (!(InactivePSInfo.ctrl & 0x02u)) {
        if (wlan_reg_read8(WLAN_MAC(0x287)) != 0) return refuse(PS_REFUSE_32K, 1);
        if (wlan_reg_read8(WLAN_MAC(0x100)) != 0x3F) return refuse(PS_REFUSE_32K, 2);
        if (SysMib.wow_wake_state & 0x01u) return refuse(PS_REFUSE_32K, 4);
        const uint8_t r286 = wlan_reg_read8(WLAN_MAC(0x286));
        if (!(r286 & 0x02u)) return refuse(PS_REFUSE_32K, 5);
        if (r286 & 0x08u) return refuse(PS_REFUSE_32K, 6);
    }
    if (SysMib.BtParm.BTCalibration) return refuse(PS_REFUSE_32K, 7);
    if (wlan_reg_read8(WLAN_MAC(0x41D)) != 0) return refuse(PS_REFUSE_32K, 8);
    if (SysMib.wow_wake_state & 0x04u) return refuse(PS_REFUSE_32K, 9);
    return allow();
}

/* ---- the state machine ------------------------------------------------------------------ */

void PS_S1ToS0orS2State_5934D_RAM(void)
{
    if (ps()->TxNull1ok && s2_condition()) {
        wlan_reg_set8(WLAN_MAC(0x604), 0xC0);
        SetPwrStateReg_Ptr(1, PS_STATE_S2);
        wlan_reg_set8(WLAN_MAC(0x527), 0x80);
        SysMib.P2PPSInfo.ClientCurState = PS_STATE_S2;
    } else {
        SetPwrStateReg_Ptr(1, PS_STATE_S0);
    }
    WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
}

static uint8_t cur(void)
{
    return ps()->current_ps_state;
}

/* From S0 towards S1 (null frame 1) when S2 may be entered. */
static void from_s0_to_s1(void)
{
    if (cur() == PS_STATE_S0 && s2_condition() && S1_null1_condition_match())
        PS_S0ToS1State_5934D_ROM();
}

void Change_PS_State_5934D(uint8_t target, uint8_t notify)
{
    WLAN_TRACE("Change_PS_State_5934D(%x,%x)", target, notify);
    PS_PARM* p = ps();
    if (p->TxNull0 || p->TxNull1 || p->current_ps_state == target) return;
    switch (target) {
        case PS_STATE_S0:
            if (cur() == PS_STATE_S1) PS_S1ToS0orS2State_5934D_RAM();
            if (cur() == PS_STATE_S4) PS_S4ToS2State_5934D_ROM(1);
            if (cur() == PS_STATE_S3) PS_S3ToS2orS0State_5934D_ROM();
            if (cur() == PS_STATE_S2) {
                if (notify)
                    PS_S2ToS3State_5934D_ROM(notify);
                else
                    PS_S2ToS0State_Ptr();
            }
            if (cur() == PS_STATE_S6) PS_S6ToS0State_5934D_ROM();
            break;
        case PS_STATE_S2:
            if (cur() == PS_STATE_S4) PS_S4ToS2State_5934D_ROM(1);
            if (cur() == PS_STATE_S3) PS_S3ToS2orS0State_5934D_ROM();
            if (cur() == PS_STATE_S1) PS_S1ToS0orS2State_5934D_RAM();
            from_s0_to_s1();
            break;
        case PS_STATE_S4:
        case PS_STATE_S5:
            if (cur() == PS_STATE_S1) PS_S1ToS0orS2State_5934D_RAM();
            if (cur() == PS_STATE_S3) PS_S3ToS2orS0State_5934D_ROM();
            from_s0_to_s1();
            if (target == PS_STATE_S4) {
                if (cur() == PS_STATE_S2 && s4_condition()) PS_S2ToS4State_5934D_ROM();
            } else {
                if (cur() == PS_STATE_S4) PS_S4ToS2State_5934D_ROM(1);
                if (cur() == PS_STATE_S2) PS_S2ToS5State_5934D_ROM();
            }
            break;
        case PS_STATE_S6:
            if (cur() == PS_STATE_S0 && p->RfOffLicenseForBCNRx) PS_S0ToS6State_5934D_ROM();
            break;
        default:
            break;
    }
    wlan_reg_write8(WLAN_MAC(REG_PS_CUR), p->current_ps_state);
    wlan_reg_write8(WLAN_MAC(REG_PS_REQ), p->last_rpwm);
}

void ChangePSStateByRPWM(void)
{
    WLAN_TRACE("ChangePSStateByRPWM");
    if (p2p_ps_on()) {
        (void)CheckAPStateToChangePSState(ps()->last_rpwm);
        return;
    }
    Change_PS_State_Ptr(ps()->last_rpwm, 1);
}

/* ---- 32 kHz ----------------------------------------------------------------------------- */

void SleepTo32K(void)
{
    const uint8_t s = cur();
    if (s != PS_STATE_S4 && s != PS_STATE_S6) return;
    if (!PS_32K_Condition_Match()) return;
    wlan_reg_write8(WLAN_MAC(0x1E5), (uint8_t)(wlan_reg_read8(WLAN_MAC(0x1E5)) + 1u));
    SysClkDown_5934D();
}

void PSSleepTo32K(void)
{
    WLAN_TRACE("PSSleepTo32K");
    PS_PARM* p = ps();
    if (!p->Enter32KHzPermission || p->IsGoingTo32K) return;
    if (p2p_ps_on() && (SysMib.P2PPSInfo.P2PPSPara & P2P_ROLE_GO) && !ConditionMatchedForGO32K())
        return;
    SleepTo32K();
}

/* ---- null-frame completions ------------------------------------------------------------- */

void ISR_TxNull0_5934D(void)
{
    WLAN_TRACE("ISR_TxNull0_5934D");
    PS_PARM* p = ps();
    if (p->AckNull0 == 1) {
        p->AckNull0 = 0;
        gtimer_start(0x158, (uint16_t)(SysMib.PSTParm[2] >> 1));
    }
    if (p->TxNull0) {
        p->TxNull0 = 0;
        if (wlan_reg_read8(WLAN_MAC(REG_NULL_STATUS)) & 0x01u) {
            p->TxNull0ok = 1;
        } else {
            p->TxNull0ok = 0;
            (void)refuse(PS_REFUSE_NULL, 4);
        }
        if ((SysMib.BtTdmaParm.flags6 & TDMA_WIFI_ACTIVE))
            Change_PS_State_Ptr(PS_STATE_S0, 1);
        else
            ChangePSStateByRPWM();
    }
    DisconnectTxNullChk(0);
}

void ISR_TxNull1_5934D(void)
{
    WLAN_TRACE("ISR_TxNull1_5934D");
    PS_PARM* p = ps();
    SYS_MIB_5934D* m = &SysMib5934D;
    if (p->TxNull1) {
        const uint8_t status = wlan_reg_read8(WLAN_MAC(REG_NULL_STATUS));
        p->TxNull1 = 0;
        if (status & 0x02u) {
            p->TxNull1ok = 1;
            if (p->TrafficCheckArmed) {
                wlan_reg_write8(WLAN_MAC(0x692), 1);
                m->traffic_uc_cnt = 1;
                CheckTrafficLeakage();
            }
            m->s1_null_fail = 0;
            m->s1_deadline_flag = 0;
        } else {
            p->TxNull1ok = 0;
            if (m->s1_null_fail < 0xFFu) ++m->s1_null_fail;
            if (m->s1_null_fail >= (uint8_t)(m->s1_null_ctrl[0] >> 1)) {
                m->s1_deadline_flag = 1;
                m->s1_deadline = tsf() + (uint32_t)m->s1_null_ctrl[1] * 1024u;
            }
            (void)refuse(PS_REFUSE_NULL, 2);
        }
        if (p->ps_mode) ChangePSStateByRPWM();
    }
    /* the coexistence's flexible extension waits for the same acknowledgement */
    BT_TDMA_PARM* t = &SysMib.BtTdmaParm;
    if ((t->flags4 & TDMA_FLEXIBLE_EXTENSION) && (t->flags7 & TDMA_TX_NULL1)) {
        const uint8_t acked = (uint8_t)(wlan_reg_read8(WLAN_MAC(REG_NULL_STATUS)) & 0x02u);
        t->flags7 = (uint8_t)(t->flags7 & ~TDMA_TX_NULL1);
        t->flags7 = acked ? (uint8_t)(t->flags7 | TDMA_TX_NULL1_OK)
                          : (uint8_t)(t->flags7 & ~TDMA_TX_NULL1_OK);
    }
    DisconnectTxNullChk(1);
}

/* ---- PS-Poll unlock and the smart-PS timer ---------------------------------------------- */

void PsPollToUnlockS4condition(void)
{
    SYS_MIB_5934D* m = &SysMib5934D;
    PS_PARM* p = ps();
    if (!(m->pspoll_unlock_en & 0x01u) || !(m->pspoll_lock & 0x01u)) return;
    if ((int32_t)(m->pspoll_deadline - tsf()) >= 0) return;
    m->pspoll_lock = 0;
    p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x01u);
    if (++m->pspoll_unlocks <= 5u) return;
    p->AckNull0 = 1;
    wlan_reg_write8(WLAN_MAC(0x692), 2);
    wlan_reg_write8(WLAN_MAC(0x13C), 4);
    p->pstrx_rxcnt_period = 1;
    if (p->current_ps_state != PS_STATE_S0) {
        Change_PS_State_Ptr(PS_STATE_S0, 0);
        WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
    }
    IssueNullData_Ptr(0, 8);
    m->pspoll_unlocks = 0;
}

void PSPollUnlockCheck(void)
{
    WLAN_TRACE("PSPollUnlockCheck");
    PsPollToUnlockS4condition();
}

void SetSmartPSTimer_5934D_RAM(void)
{
    WLAN_TRACE("SetSmartPSTimer_5934D_RAM");
    wlan_reg_write8(WLAN_MAC(0x15B), 0);
    DelayUs(35);
    wlan_reg_write8(WLAN_MAC(0x692), 2);
    SysMib5934D.pspoll_cnt = 0;
    wlan_reg_write8(WLAN_MAC(0x13C), 4);
    InitGTimer1ms_Ptr(0x158, 0, 0, 0, 5);
    ps()->pstrx_rxcnt_period = 1;
}

/* ---- mode setting and start-up ---------------------------------------------------------- */

void Legacy_PS_Setting_5934D_RAM(void)
{
    WLAN_TRACE("Legacy_PS_Setting_5934D_RAM");
    PS_PARM* p = ps();
    wlan_reg_write8(WLAN_MAC(0x136), 0x78);
    wlan_reg_write8(WLAN_MAC(0x137), 0x02);
    setwlanimr_5934D_ROM(2, 0x78);
    if (pspoll_mode()) clrwlanimr_5934D_ROM(2, 0x18);
    setwlanimr_5934D_ROM(3, 0x02);
    wlan_reg_set8(WLAN_MAC(0x60A), 0x07);
    wlan_reg_write16(WLAN_MAC(REG_BCN_EARLY), p->ps_drv_early_itv);
    if (GetMediaStatus_5934D_ROM(MACID0)) {
        p->RfOffLicenseForBCNRx = 0;
        const uint8_t s = p->current_ps_state;
        if (s == PS_STATE_S4 || s == PS_STATE_S5 || s == PS_STATE_S6)
            Change_PS_State_Ptr(PS_STATE_S2, 1);
    } else {
        p->RfOffLicenseForBCNRx = 1;
    }
}

void PSModeSetting_5934D_RAM(uint8_t mode)
{
    WLAN_TRACE("PSModeSetting_5934D_RAM(%x)", mode);
    PS_PARM* p = ps();
    if (mode) {
        s_saved_0100 = wlan_reg_read8(0x400B0100u);
        wlan_reg_write8(0x400B0100u, 0);
        Legacy_PS_Setting_Ptr();
        return;
    }
    wlan_reg_write8(0x400B0100u, s_saved_0100);
    clrwlanimr_5934D_ROM(2, 0x78);
    clrwlanimr_5934D_ROM(3, 0x02);
    clrftimr_5934D_ROM(2, 0xC8);
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    wlan_reg_write8(WLAN_MAC(0x13C), 2);
    if (!GetMediaStatus_5934D_ROM(MACID0)) {
        PsOpenRF_Ptr();
        PS_S2ToS0State_Ptr();
        p->TxNull0 = 0;
        p->TxNull1 = 0;
    } else {
        Change_PS_State_Ptr(PS_STATE_S0, 1);
    }
    SysMib5934D.smart_ps_rx = 0;
    SysMib5934D.smart_ps_uc_cnt = 0;
    p->pstrx_rxcnt_period = 0;
    wlan_reg_clear8(WLAN_MAC(0x60A), 0x03);
}

void InitBcnEarlyAdjustPID(void)
{
    WLAN_TRACE("InitBcnEarlyAdjustPID");
    BCN_EARLY_PID* d = &BcnEarlyPID;
    memset(d, 0, sizeof *d);
    d->last_margin = 10000;
    d->ceiling = 23;
    d->min_margin = 1000;
    d->calibrating = 1;
}

void InitPS(void)
{
    WLAN_TRACE("InitPS");
    PS_PARM* p = ps();
    SYS_MIB_5934D* m = &SysMib5934D;
    memset(p, 0, sizeof *p);
    memset(&SapPsInfo, 0, sizeof SapPsInfo);
    memset(&InactivePSInfo, 0, sizeof InactivePSInfo);
    m->s1_deadline = 0;
    m->s1_null_fail = 0;
    m->s1_deadline_flag = 0;
    m->pspoll_switch = (uint16_t)((m->pspoll_switch & 0xFF00u) | 0x86u);
    m->pspoll_unlock_en = 0x51;
    m->pspoll_lock = 0;
    m->pspoll_unlocks = 0;
    m->pspoll_cnt = 0;
    p->AwakeInterval = 2;
    p->ListenCount = 1;
    p->DtimCount = 1;
    p->ps_dtim_period = 1;
    p->ps_dtim_cnt = 1;
    p->ps_bcn_to = 80;
    p->CurrentEarly = pspoll_mode() ? (uint8_t)(((m->pspoll_switch >> 1) & 7u) * 8u) : 32;
    p->BcnEarlyTime = p->CurrentEarly;
    p->EarlyUnits = 4;
    p->ps_drv_early_itv = 4;
    p->BcnEarlyStep = 0;
    SysMib.PSTParm[0] = 2;
    SysMib.PSTParm[1] = 15;
    SysMib.PSTParm[2] = 0x50;
    SysMib.PSTParm[3] = 7;
    p->BCNTOLimit = 2;
    p->DTIMTimeOut = 15;
    p->TimeOutLimit = 80;
    p->CurrentTimeOut = 80;
    p->Null0_rty_lmt = 15;
    InitBcnEarlyAdjustPID();
    p->last_rpwm = PS_STATE_S0;
    p->current_ps_state = PS_STATE_S0;
    p->Enter32KHzPermission = 0;
    p->BcnEarlyShiftMax = 24;
    p->DefaultBcnEarly = 24;
    p->PSPollRetryCnt = 5;
    wlan_reg_write16(WLAN_MAC(REG_BCN_EARLY), 4);
    wlan_reg_clear8(WLAN_MAC(0x604), 0x80);
    wlan_reg_clear8(WLAN_MAC(0x60A), 0x03);
    wlan_reg_write8(WLAN_MAC(0x522), 0);
    p->ScanEn = 0;
    p->TrafficCheckArmed = 1;
    p->BcnLastTsf = 0xFFFFFFFFu;
    m->traffic_check_cnt = 0;
    m->traffic_uc_cnt = 0;
}

/* ---- beacon-early timing ---------------------------------------------------------------- */

void SetBcnEarlyAndTimeout_5934D_RAM(uint8_t base, uint8_t value, uint8_t timeout, uint8_t caller)
{
    WLAN_TRACE("SetBcnEarlyAndTimeout_5934D_RAM(%x,%x,%x,%x)", base, value, timeout, caller);
    PS_PARM* p = ps();
    (void)caller;
    if (p->BcnEarlyPeriodFlag) {
        p->BcnEarlySettingFlag = 1;
        return;
    }
    uint32_t to = timeout;
    if (p->Enter32KHzPermission) {
        p->BcnEarlyShiftMax = (uint8_t)((p->XtalDelay + 5u) * 8u);
        if (pspoll_mode())
            p->DefaultBcnEarly =
                (uint8_t)((p->XtalDelay + 2u + ((SysMib5934D.pspoll_switch >> 1) & 7u)) * 8u);
        else
            p->DefaultBcnEarly = (uint8_t)((p->XtalDelay + 6u) * 8u);
    } else {
        p->BcnEarlyShiftMax = 24;
        p->DefaultBcnEarly = 32;
        to += 32u;
    }
    const uint32_t min = p->BcnEarlyShiftMax;
    const uint32_t max = p->DefaultBcnEarly;
    int32_t bcn_to;
    int32_t early;
    if (p->BcnEarlyShift > min) {
        bcn_to = (int32_t)(to + value - min);
        early = (int32_t)(max - min);
    } else {
        bcn_to = (int32_t)to;
        early = (int32_t)(base + max - value);
    }
    if (early < 0) early = 0;
    if (early > (int32_t)(max + 80u)) early = (int32_t)(max + 80u);
    if (bcn_to > early + 80) bcn_to = early + 80;
    if (bcn_to < 0) bcn_to = 0;
    p->CurrentEarly = (uint8_t)early;
    p->ps_bcn_to = (uint8_t)bcn_to;
    p->ps_drv_early_itv = (uint16_t)(early / 8);
    wlan_reg_write16(WLAN_MAC(REG_BCN_EARLY), p->ps_drv_early_itv);
    const uint8_t frac = wlan_reg_read8(WLAN_MAC(REG_BCN_EARLY_FRAC));
    wlan_reg_write8(WLAN_MAC(REG_BCN_EARLY_FRAC), (uint8_t)((frac & ~0x07u) | (early & 7)));
    p->BcnEarlySettingFlag = 0;
}

static uint16_t calibrated_start(uint32_t average)
{
    if (average <= 127u) return (uint16_t)(average * 6u / 10u);
    if (average <= 999u) return (uint16_t)(average * 7u / 10u);
    if (average <= 1999u) return (uint16_t)(average * 6u / 10u);
    if (average <= 2999u) return (uint16_t)(average / 2u);
    return 1600;
}

/* The learning step: the thresholds are taken from the top down. */
static uint16_t learning_step(int32_t m, int32_t prev_m, int32_t m2)
{
    if (m >= prev_m) {
        if (m >= 800 * m2) return 128;
        if (m >= 500 * m2) return 90;
        if (m >= 300 * m2) return 60;
        if (m >= 128 * m2) return 15;
        return 0;
    }
    if (m >= 1000 * m2) return (uint16_t)(128 * m2);
    if (m >= 800 * m2) return 100;
    if (m >= 500 * m2) return 80;
    if (m >= 300 * m2) return 50;
    if (m >= 128 * m2) return 10;
    return 0;
}

/* The tracking step, from the top down; the 900-1100 band of a shrinking margin adds 64. */
static uint16_t tracking_step(int32_t m, int32_t prev_m, int32_t m1)
{
    if (m >= prev_m) {
        if (m >= 700 * m1) return 64;
        if (m >= 500 * m1) return 32;
        if (m >= 128 * m1) return 16;
        return 0;
    }
    if (m >= 900 * m1 && m < 1100 * m1) return 64;
    if (m >= 700 * m1) return 32;
    if (m >= 300 * m1) return 16;
    if (m >= 128 * m1) return 8;
    return 0;
}

void BcnEarlyAdjustByDeltaTSFPID_5934D(void)
{
    PS_PARM* p = ps();
    BCN_EARLY_PID* d = &BcnEarlyPID;
    const int32_t n = p->RLBM ? (p->ps_dtim_period ? p->ps_dtim_period : 1) : 1;
    const int32_t m1 = n == 1 ? 1 : n / 2;
    const int32_t m2 = n > 3 ? n / 4 : 1;

    const uint32_t arrival = p->TSFOnRxBcnUnion - 90u - p->BcnDurationUnion;
    p->TSFOnRxBcnUnion = arrival;
    const uint32_t had_previous = d->cur_offset;
    d->prev_offset = d->cur_offset;
    d->cur_offset = arrival;
    const uint32_t early = p->TSFOnBcnEarlyUnion + 50u;
    p->TSFOnBcnEarlyUnion = early;
    if ((int32_t)(arrival - early) < 0) return;

    const int32_t margin = (int32_t)(arrival - early);
    const int32_t interval = (int32_t)(arrival - d->prev_offset);
    const int32_t m = margin < d->last_margin ? margin : d->last_margin;
    d->margin2 = d->margin1;
    d->margin1 = d->last_margin;
    const int in_range = interval > n * 100000 - 50000 && interval < n * 100000 + 50000;

    if (d->calibrating) {
        p->BcnAheadShift = 0;
        if (had_previous && in_range) {
            d->calib_sum += (uint32_t)m;
            ++d->calib_count;
        }
        if (d->calib_count >= 16u) {
            d->calib_average = d->calib_sum / 16u;
            d->calib_sum = 0;
            d->calib_count = 0;
            p->ReachBcnLimitCount = 0;
            d->calibrating = 0;
            d->start_value = calibrated_start(d->calib_average);
        }
        d->last_margin = margin;
        d->prev_m = m;
        return;
    }

    if (!d->tracking) {
        d->accumulator = (uint16_t)(d->accumulator + learning_step(m, d->prev_m, m2));
        if (in_range) {
            if (margin <= d->last_margin && margin < d->min_margin) {
                d->min_margin = margin;
                d->value_at_min = p->BcnEarlyShift;
            }
            if (margin > d->last_margin && margin > d->max_margin) d->max_margin = margin;
        } else {
            d->accumulator = 0;
        }
        uint32_t learned = ((uint32_t)d->start_value + d->accumulator) / 128u;
        if (learned > d->ceiling) learned = d->ceiling;
        p->BcnEarlyShift = (uint8_t)learned;
        p->BcnAheadShift = 0;
        p->CurrentTimeOut = 80;
        d->last_margin = margin;
        d->prev_m = m;
        SetBcnEarlyAndTimeout_Ptr(0, (uint8_t)learned, 80, 3);
        if (++d->rounds >= 64u) {
            d->rounds = 0;
            d->ceiling = d->value_at_min;
            d->tracking = 1;
            d->accumulator = 0;
            int32_t to =
                (int32_t)p->BcnReceiveDrvBuffer + 8 + (d->max_margin - d->min_margin) / 128;
            if (to < 80) to = 80;
            to += 16;
            p->CurrentTimeOut = (uint8_t)(to > 255 ? 255 : to);
            p->ReachBcnLimitCount = 0;
        }
        return;
    }

    /* tracking */
    d->accumulator = (uint16_t)(d->accumulator + tracking_step(m, d->prev_m, m1));
    if (!in_range) {
        if (p->bcn_to_cnt > 9u) ++d->out_of_range;
        d->accumulator = 0;
    } else if (margin < 10001) {
        ++d->samples;
        d->margin_sum += margin;
    }
    if (d->accumulator / 128u > (uint32_t)p->BcnAheadShift + 1u)
        p->BcnEarlyShift = (uint8_t)(d->ceiling + p->BcnAheadShift + 1u);
    else
        p->BcnEarlyShift = (uint8_t)(d->ceiling + d->accumulator / 128u);
    d->last_margin = margin;
    d->prev_m = m;
    const uint8_t oor_limit = pspoll_mode() ? 11u : 16u;
    if (d->samples >= 64u || d->out_of_range >= oor_limit) {
        p->BcnAheadShift = 0;
        d->accumulator = 0;
        p->BcnEarlyShift = d->ceiling;
        p->RxBcnCount = 0;
        p->ReachBcnLimitCount = 0;
        d->samples = 0;
        d->margin_sum = 0;
        d->out_of_range = 0;
    }
    SetBcnEarlyAndTimeout_Ptr(p->BcnAheadShift, p->BcnEarlyShift, p->CurrentTimeOut, 3);
}

/* ---- beacon handling in power save ------------------------------------------------------ */

static uint8_t ps_connected(void)
{
    return ps()->ps_mode != 0 && GetMediaStatus_5934D_ROM(MACID0);
}

static void to_s2_and_wait_beacon(void)
{
    PS_PARM* p = ps();
    const uint8_t s = p->current_ps_state;
    if (s == PS_STATE_S4 || s == PS_STATE_S5 || s == PS_STATE_S6)
        Change_PS_State_Ptr(PS_STATE_S2, 1);
    p->ps_data_open |= 0x10u;
}

void PSBcnEarlyProcess(void)
{
    WLAN_TRACE("PSBcnEarlyProcess");
    PS_PARM* p = ps();
    if (!ps_connected()) return;
    p->TSFOnBcnEarlyUnion = tsf();
    p->BcnEarlyPeriodFlag = 1;
    if (p2p_ps_on() && (!CheckGOPSStateOn() || SysMib.P2PPSInfo.ClientCurState == 2u)) return;
    to_s2_and_wait_beacon();
    uint32_t ms;
    if (p->bcn_to_cnt <= 1u)
        ms = p->ps_bcn_to / 8u + p->bcn_to_cnt;
    else
        ms = p->ps_bcn_to / 8u + 3u * p->bcn_to_cnt - 2u;
    p->CurrentTimeOut = (uint8_t)(ms * 8u > 255u ? 255u : ms * 8u);
    if (pspoll_mode()) ms = (uint32_t)(SysMib5934D.pspoll_switch >> 4) & 0x0Fu;
    gtimer_start(0x154, (uint16_t)ms);
    wlan_reg_set8(WLAN_MAC(0x797), 0x40);
}

void PSBcnAggEarlyProcess(void)
{
    WLAN_TRACE("PSBcnAggEarlyProcess");
    PS_PARM* p = ps();
    if (!ps_connected()) return;
    wlan_reg_write8(WLAN_MAC(REG_AGG_COUNT), p->ps_dtim_period);
    p->ps_dtim_cnt = 0;
    p->TSFOnBcnEarlyUnion = tsf();
    p->BcnEarlyPeriodFlag = 1;
    if (p2p_ps_on() && (!CheckGOPSStateOn() || SysMib.P2PPSInfo.ClientCurState == 2u)) return;
    to_s2_and_wait_beacon();
    gtimer_start(0x154, (uint16_t)(p->ps_bcn_to / 8u));
    /* the wake comes later when the clock stays up or an RPWM interrupt waits (FT 0x13D bit 0) */
    if (!p->Enter32KHzPermission || (wlan_reg_read8(WLAN_MAC(0x13D)) & 0x01u))
        p->TSFOnBcnEarlyUnion += 2000u;
    wlan_reg_write8(0x400B0100u, 0);
}

void PSBcnEarlyC2H(uint8_t aggregated)
{
    WLAN_TRACE("PSBcnEarlyC2H(%x)", aggregated);
    if (!ps()->BcnEarlyC2HEn) return;
    C2H_EVT_HDR rec;
    memset(&rec, 0, sizeof rec);
    rec.cmd_id = 0x1E;
    rec.cmd_len = 1;
    rec.content[0] = aggregated;
    C2HInQueue_Ptr(&rec);
    ISRSendSignalCommon_Ptr(SIG_C2H);
}

void LowPowerRxBeacon(uint8_t on)
{
    if (on) {
        if (s_low_power_rx) return;
        s_low_power_rx = 1;
        wlan_reg_write32(WLAN_MAC(0x004), wlan_reg_read32(WLAN_MAC(0x004)) | 0x80000000u);
        wlan_reg_write32(RF(0x860), wlan_reg_read32(RF(0x860)) | 0x2000u);
        wlan_reg_clear8(WLAN_MAC(0x030), 0x10);
        wlan_reg_write32(RF(0x150), (wlan_reg_read32(RF(0x150)) & ~0xF000u) | 0x8000u);
        wlan_reg_write8(RF(0x16C), (uint8_t)((wlan_reg_read8(RF(0x16C)) & 0xF0u) | 3u));
        wlan_reg_write32(RF(0x078), wlan_reg_read32(RF(0x078)) & ~0x1000u);
        wlan_reg_write32(RF(0x024), (wlan_reg_read32(RF(0x024)) & ~0x700000u) | 0x300000u);
        return;
    }
    if (!s_low_power_rx) return;
    s_low_power_rx = 0;
    wlan_reg_write32(WLAN_MAC(0x004), wlan_reg_read32(WLAN_MAC(0x004)) | 0x80000000u);
    wlan_reg_write32(RF(0x860), wlan_reg_read32(RF(0x860)) & ~0x2000u);
}

void LowPowerBcnRxOn(void)
{
    WLAN_TRACE("LowPowerBcnRxOn");
    LowPowerRxBeacon(1);
}

void PS_OnBeacon(void)
{
    PS_PARM* p = ps();
    const uint8_t tim = wlan_reg_read8(WLAN_MAC(0x6A9));
    const uint8_t traffic = pspoll_mode() ? (tim & 0x40u) : (tim & 0xC0u);
    if (!traffic) {
        p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x03u);
        ChangePSStateByRPWM();
        if (p->current_ps_state != PS_STATE_S4) wlan_reg_set8(WLAN_MAC(0x006), 0x02);
        return;
    }
    if (tim & 0x40u) {
        LowPowerRxBeacon(0);
        if (p->ps_mode == 1) {
            p->ps_data_open |= 0x01u;
            if (p->smart_ps == 2) {
                if (p->Fix_Delay_forward) {
                    p->bTIM_Flag = 1;
                    p->Null0_rty_cnt = 0;
                }
                p->AckNull0 = 1;
                wlan_reg_write8(WLAN_MAC(0x692), 2);
                wlan_reg_write8(WLAN_MAC(0x13C), 4);
                p->pstrx_rxcnt_period = 1;
                Change_PS_State_Ptr(PS_STATE_S0, 0);
                WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
                IssueNullData_Ptr(0, 8);
            } else {
                Change_PS_State_Ptr(PS_STATE_S2, 1);
                IssuePSPoll_Ptr();
            }
        }
    } else {
        SysMib5934D.pspoll_cnt = 0;
        p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x01u);
    }
    if ((tim & 0x80u) && !pspoll_mode()) {
        p->ps_data_open |= 0x02u;
        gtimer_start(0x154, p->DTIMTimeOut);
        p->ps_dtim_flag = 1;
    } else {
        p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x02u);
    }
}

void PSRxBcnProcess(void)
{
    WLAN_TRACE("PSRxBcnProcess");
    PS_PARM* p = ps();
    const uint8_t go = p2p_ps_on() && (SysMib.P2PPSInfo.P2PPSPara & P2P_ROLE_GO);
    if (!ps_connected()) {
        if (!go) p->RfOffLicenseForBCNRx = 1;
        return;
    }
    const uint8_t tim0 = wlan_reg_read8(WLAN_MAC(0x6A9));
    if (!p2p_ps_on() && !tdma_on() && !(tim0 & 0xC0u) && !p->ScanEn &&
        wlan_reg_read8(WLAN_MAC(0x41A)) == 0xFFu &&
        (wlan_reg_read8(WLAN_MAC(0x41B)) & 0x07u) == 0x07u &&
        !(wlan_reg_read8(WLAN_MAC(0x662)) & 0x03u) && p->current_ps_state == PS_STATE_S2)
        wlan_reg_clear8(WLAN_MAC(0x006), 0x02);
    p->TSFOnRxBcnUnion = tsf();
    p->BcnDurationUnion = wlan_reg_read16(WLAN_MAC(0x7F0));
    if (p->BcnLastTsf == 0xFFFFFFFFu) {
        p->BcnLastTsf = p->TSFOnRxBcnUnion;
        p->BcnLastDelta = 0;
    } else if (p->TSFOnRxBcnUnion > p->BcnLastTsf) {
        p->BcnLastDelta = p->TSFOnRxBcnUnion - p->BcnLastTsf;
        p->BcnTsfTotal += p->BcnLastDelta;
        p->BcnLastTsf = p->TSFOnRxBcnUnion;
    }
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    wlan_reg_write8(WLAN_MAC(0x13C), 2);
    p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x13u);
    SysMib5934D.pspoll_lock = 0;
    if ((p->RLBM & 0x0Fu) < 3u) {
        if (p2p_ps_on())
            P2PPS_OnBeacon();
        else
            PS_OnBeacon();
    }
    if (p->RLBM == 1) {
        const uint8_t cnt = wlan_reg_read8(WLAN_MAC(0x6AB));
        p->ps_dtim_cnt = cnt;
        if (wlan_reg_read8(WLAN_MAC(0x6A9)) & 0x20u) {
            const uint8_t period = wlan_reg_read8(WLAN_MAC(0x6AA));
            if (period) p->ps_dtim_period = period;
        }
        if (cnt == 0) p->ps_dtim_cnt = p->ps_dtim_period;
    }
    BcnEarlyAdjustByDeltaTSFPID_5934D();
    p->bcn_to_cnt = 0;
    p->bcn_to_times_cnt = 0;
    wlan_reg_write16(WLAN_MAC(REG_BCN_EARLY), p->ps_drv_early_itv);
    if (p->BCNAggEn) {
        if (!p->BcnTraceDone && p->ps_dtim_period == p->ps_dtim_cnt && p->ps_dtim_cnt) {
            p->BcnTraceDone = 1;
            wlan_reg_write8(WLAN_MAC(REG_AGG_COUNT), p->ps_dtim_period);
            wlan_reg_write8(WLAN_MAC(0x13F), 0x10);
            setftimr_5934D_ROM(3, 0x10);
            clrwlanimr_5934D_ROM(2, 0x03);
            --p->ps_dtim_cnt;
        } else if (p->BcnTraceDone && p->RLBM == 1 && p->ps_dtim_period != p->ps_dtim_cnt &&
                   p->ps_dtim_cnt != wlan_reg_read8(WLAN_MAC(REG_AGG_COUNT)) &&
                   p->RfOffLicenseForBCNRx) {
            p->BcnTraceDone = 0;
            wlan_reg_write8(WLAN_MAC(0x13F), 0x10);
            clrftimr_5934D_ROM(3, 0x10);
            setwlanimr_5934D_ROM(2, 0x03);
        }
    }
    if (!go) p->RfOffLicenseForBCNRx = 1;
}

void PsBcnToProcess(void)
{
    WLAN_TRACE("PsBcnToProcess");
    PS_PARM* p = ps();
    wlan_reg_clear8(WLAN_MAC(0x797), 0x40);
    if (!(pspoll_mode() && p->BcnTraceDone)) DisconnectChk();
    if (p->BCNAggEn && p->BcnTraceDone) clrwlanimr_5934D_ROM(2, 0x02);
    if (!pspoll_mode() && p->ps_dtim_flag) {
        p->ps_dtim_flag = 0;
        p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x02u);
        if (!(p->ps_data_open & 0x05u)) ChangePSStateByRPWM();
        return;
    }
    if (p->bcn_to_cnt < 0xFFu) ++p->bcn_to_cnt;
    if (p->bcn_to_cnt == p->BCNTOLimit) {
        const uint16_t e = wlan_reg_read16(WLAN_MAC(REG_BCN_EARLY));
        if (e <= 4u) wlan_reg_write16(WLAN_MAC(REG_BCN_EARLY), (uint16_t)(e + 1u));
    }
    p->ps_data_open = (uint8_t)(p->ps_data_open & ~0x10u);
    if (p->bcn_to_cnt > p->BCNTOLimit) {
        LowPowerRxBeacon(0);
        if (GetMediaStatus_5934D_ROM(MACID0) && p->smart_ps == 0) {
            EnlargeBcnEarlyAndTimeout_Ptr();
            p->RfOffLicenseForBCNRx = 0;
        }
    } else {
        ChangePSStateByRPWM();
    }
}

void TxPktInPSOn(void)
{
    WLAN_TRACE("TxPktInPSOn");
    PS_PARM* p = ps();
    LowPowerRxBeacon(0);
    if (p->current_ps_state == PS_STATE_S2) wlan_reg_set8(WLAN_MAC(0x006), 0x02);
    if (tdma_on() || p->ps_mode != 1) return;
    if (p->smart_ps) {
        Change_PS_State_Ptr(PS_STATE_S0, 0);
        SetSmartPSTimer_Ptr();
    } else if (p->current_ps_state == PS_STATE_S4) {
        Change_PS_State_Ptr(PS_STATE_S2, 0);
    }
}

void CheckTrafficLeakage(void)
{
    WLAN_TRACE("CheckTrafficLeakage");
    SYS_MIB_5934D* m = &SysMib5934D;
    if (m->traffic_check_cnt == 0) {
        m->traffic_check_cnt = 1;
        wlan_reg_write8(WLAN_MAC(0x16B), 0);
        DelayUs(35);
        wlan_reg_write8(WLAN_MAC(0x13D), 8);
        InitGTimer1ms_Ptr(0x168, 0, 0, 0, 2);
        return;
    }
    if ((wlan_reg_read8(WLAN_MAC(0x692)) & 0x01u) && m->traffic_check_cnt < 3u) {
        wlan_reg_write8(WLAN_MAC(0x692), 1);
        wlan_reg_write8(WLAN_MAC(0x16B), 0);
        DelayUs(35);
        wlan_reg_write8(WLAN_MAC(0x13D), 8);
        InitGTimer1ms_Ptr(0x168, 0, 0, 0, 2);
        ++m->traffic_check_cnt;
        return;
    }
    m->traffic_check_cnt = 0;
    m->traffic_uc_cnt = 0;
}

/* ---- SoftAP power save (H2C 0x26) ------------------------------------------------------- */

static void tsf_snapshot(uint16_t dest)
{
    for (uint16_t i = 0; i < 4u; ++i)
        wlan_reg_write8(WLAN_MAC(dest + i), wlan_reg_read8(WLAN_MAC(0x568u + i)));
}

void InitSAPPS(void)
{
    WLAN_TRACE("InitSAPPS");
    memset(&SapPsInfo, 0, sizeof SapPsInfo);
    SapPsInfo.ctrl = SAP_HOST_KEEPS_POWER;
}

void H2CHDL_SAPPS(uint8_t* p)
{
    SAP_PS_INFO* s = &SapPsInfo;
    PS_PARM* q = ps();
    s->ctrl = (uint8_t)((s->ctrl & ~0x0Fu) | (p[0] & 0x0Fu));
    if (wlan_reg_read8(WLAN_MAC(0x552)) & 0x07u) {
        s->sap_awake_time = (uint8_t)(wlan_reg_read8(WLAN_MAC(0x556)) - p[1]);
        s->sap_sleep_time = p[1];
    } else {
        const int32_t d = (int32_t)wlan_reg_read16(WLAN_MAC(0x554)) - (int32_t)p[1];
        const int32_t div = p[2] ? p[2] : 2;
        s->sap_awake_time = (uint8_t)(d / div);
        s->sap_sleep_time = (uint8_t)(p[1] / div);
    }
    if (p[0] & SAP_ENABLE) {
        wlan_reg_write8(WLAN_MAC(0x13C), 2);
        wlan_reg_write8(WLAN_MAC(0x136), 3);
        wlan_reg_write8(WLAN_MAC(0x13D), 0x10);
        wlan_reg_write8(WLAN_MAC(0x125), 0x20);
        SetPwrStateReg_Ptr(1, PS_STATE_S0);
        s->ctrl |= SAP_AWAKE;
    } else {
        PsOpenRF_Ptr();
        WriteTxPauseWithMask_Ptr(0xFF, 0, TXPAUSE_REASON_SAPPS);
        wlan_reg_write8(WLAN_MAC(0x157), 0);
    }
    if (!(s->ctrl & SAP_HOST_KEEPS_POWER)) s->ctrl |= SAP_WAIT_HOST;
    if (s->ctrl & SAP_USE_PS) {
        q->ps_mode = 1;
        SetPwrStateReg_Ptr(2, PS_STATE_S4);
        q->RfOffLicenseForBCNRx = 1;
        SetBcnEarlyAndTimeout_Ptr(q->BcnAheadShift, q->BcnEarlyShift, q->CurrentTimeOut, 6);
    } else {
        q->ps_mode = 0;
        SetPwrStateReg_Ptr(2, PS_STATE_S0);
        SetPwrStateReg_Ptr(0, 0);
        q->RfOffLicenseForBCNRx = 0;
    }
}

void SAPPSTBTTHDL(void)
{
    WLAN_TRACE("SAPPSTBTTHDL");
    SAP_PS_INFO* s = &SapPsInfo;
    if (!(s->ctrl & SAP_ENABLE)) return;
    InitGTimer1ms_Ptr(0x154, 0, 0, 0, s->sap_awake_time);
    s->ctrl |= SAP_AWAKE;
    tsf_snapshot(0x1F8);
}

static void sap_wake(uint16_t snapshot)
{
    SAP_PS_INFO* s = &SapPsInfo;
    WriteTxPauseWithMask_Ptr(0xFF, 0, TXPAUSE_REASON_SAPPS);
    PsOpenRF_Ptr();
    if (s->ctrl & SAP_USE_PS) SetPwrStateReg_Ptr(1, PS_STATE_S0);
    s->ctrl |= SAP_AWAKE;
    tsf_snapshot(snapshot);
}

void SAPPSEarlyHDL(void)
{
    WLAN_TRACE("SAPPSEarlyHDL");
    if (!(SapPsInfo.ctrl & SAP_ENABLE)) return;
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    sap_wake(0x1F4);
}

void SAPPSTimeOutHDL(void)
{
    WLAN_TRACE("SAPPSTimeOutHDL");
    SAP_PS_INFO* s = &SapPsInfo;
    if (!(s->ctrl & SAP_ENABLE)) return;
    if (s->ctrl & SAP_AWAKE) {
        tsf_snapshot(0x1F0);
        InitGTimer1ms_Ptr(0x154, 0, 0, 0, s->sap_sleep_time);
        s->ctrl = (uint8_t)(s->ctrl & ~SAP_AWAKE);
        if (s->ctrl & SAP_USE_PS) {
            SetPwrStateReg_Ptr(1, PS_STATE_S2);
        } else {
            WriteTxPauseWithMask_Ptr(0xFF, 0xFF, TXPAUSE_REASON_SAPPS);
            PsCloseRF_Ptr();
        }
        return;
    }
    InitGTimer1ms_Ptr(0x154, 0, 0, 0, s->sap_awake_time);
    sap_wake(0x1FC);
}

void SAPLPS(void)
{
    SAP_PS_INFO* s = &SapPsInfo;
    if ((s->ctrl & (SAP_ENABLE | SAP_WAIT_HOST)) != (SAP_ENABLE | SAP_WAIT_HOST)) return;
    if (++s->idle_count <= 200u) return;
    s->ctrl = (uint8_t)(s->ctrl & ~SAP_WAIT_HOST);
    s->idle_count = 0;
    if (s->ctrl & SAP_USE_PS) SetPwrStateReg_Ptr(0, 1);
}

/* ---- inactive power save (H2C 0x27) ----------------------------------------------------- */

void InitInactivePS(void)
{
    WLAN_TRACE("InitInactivePS");
    memset(&InactivePSInfo, 0, sizeof InactivePSInfo);
}

static void agg_interrupt_by_count(void)
{
    if (InactivePSInfo.ips_agg_count) {
        setftimr_5934D_ROM(3, 0x10);
        wlan_reg_write8(WLAN_MAC(REG_AGG_COUNT), InactivePSInfo.ips_agg_count);
    } else {
        clrftimr_5934D_ROM(3, 0x10);
    }
}

void InactivePSEnableHEL(uint8_t enable)
{
    wlan_reg_write8(WLAN_MAC(0x13F), 0x10);
    agg_interrupt_by_count();
    if (enable) {
        if (!InactivePSInfo.ips_agg_count) clrwlanimr_5934D_ROM(2, 0x03);
        PS_S0ToS6State_5934D_ROM();
    } else {
        setwlanimr_5934D_ROM(2, 0x03);
        PS_S6ToS0State_5934D_ROM();
    }
}

void H2CHDL_InactivePS(uint8_t* p)
{
    INACTIVE_PS_INFO* i = &InactivePSInfo;
    i->ctrl = (uint8_t)((i->ctrl & ~0x03u) | (p[0] & 0x03u));
    i->ips_period = p[1];
    i->ips_agg_count = p[2];
    i->ips_countdown = (uint8_t)(p[1] - 1u);
    InactivePSEnableHEL((uint8_t)(p[0] & 0x01u));
}

/*
 * Software timer 3 starts at the wake when the scan offload is enabled: bits 0 or 3 of the
 * enable byte that H2C 0x86 stores (the first byte of the hardware-parameter block), with
 * period 1.
 */
static void ips_start_scan_timer(void)
{
    if (SysMib.HwParm[0] & 0x09u) StartSWTimer3(1);
}

void InactivePSBCNAggEarlyHDL(void)
{
    WLAN_TRACE("InactivePSBCNAggEarlyHDL");
    INACTIVE_PS_INFO* i = &InactivePSInfo;
    if (!(i->ctrl & 0x01u)) return;
    wlan_reg_write8(WLAN_MAC(REG_AGG_COUNT), i->ips_agg_count);
    if (i->ips_countdown) {
        --i->ips_countdown;
        if (!ps()->ScanEn && cur() != PS_STATE_S6) PS_S0ToS6State_5934D_ROM();
        return;
    }
    i->ips_countdown = (uint8_t)(i->ips_period - 1u);
    InactivePSEnableHEL(0);
    ips_start_scan_timer();
}

void InactivePSTBTTHDL(void)
{
    WLAN_TRACE("InactivePSTBTTHDL");
    if (!(InactivePSInfo.ctrl & 0x01u)) return;
    if (wlan_reg_read8(WLAN_MAC(0x13B)) & 0x10u) clrwlanimr_5934D_ROM(2, 0x03);
}
