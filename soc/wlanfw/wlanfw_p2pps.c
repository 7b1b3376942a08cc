/*
 * P2P power save: the group owner's state machine over the MAC's notice-of-absence engine
 * (TX pause and RF per owner state), and the client's power state between the owner's presence
 * and absence periods.
 */
#include <string.h>

#include "wlanfw.h"

static P2PPS_INFO* info(void)
{
    return &SysMib.P2PPSInfo;
}

static void pause_all(uint8_t mask, uint8_t reason)
{
    WriteTxPauseWithMask_Ptr(0xFF, mask, reason);
}

static void release(void)
{
    WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
}

static void noa_on(void)
{
    wlan_reg_set8(WLAN_MAC(0x527), 0x40);
}

static void noa_off(void)
{
    wlan_reg_clear8(WLAN_MAC(0x527), 0x40);
}

void InitP2PPS(void)
{
    WLAN_TRACE("InitP2PPS");
    memset(info(), 0, sizeof *info());
    info()->ClientCurState = PS_STATE_S0;
}

/* The owner's transitions, named after their two states; each ends in its target. */
static void AllOnToScan(void)
{
    pause_all(0x6F, 0x1F);
    noa_off();
}

static void AllOnToDisable(void)
{
    noa_off();
}

static void AllOnToAllOff(void)
{
    pause_all(0xFF, 0x20);
    PsCloseRF_Ptr();
}

static void AllOnToRFOnTxPause(void)
{
    pause_all(0xFF, 0x21);
}

static void ScanToAllOn(void)
{
    release();
    noa_on();
}

static void ScanToRFOnTxPause(void)
{
    pause_all(0xFF, 0x22);
    noa_on();
}

static void ScanToAllOff(void)
{
    noa_on();
    pause_all(0xFF, 0x23);
    PsCloseRF_Ptr();
}

static void AllOffToAllOn(void)
{
    PsOpenRF_Ptr();
    release();
}

static void AllOffToScan(void)
{
    PsOpenRF_Ptr();
    pause_all(0x6F, 0x24);
    noa_off();
}

static void AllOffToRFOnTxPause(void)
{
    PsOpenRF_Ptr();
}

static void RFOnTxPauseToAllOn(void)
{
    release();
}

static void RFOnTxPauseToAllOff(void)
{
    PsCloseRF_Ptr();
}

static void RFOnTxPauseToScan(void)
{
    pause_all(0x6F, 0x25);
    noa_off();
}

/* The routines of the leaving owner state, by target (NULL: the same state). */
static void (*const from_allon[5])(void) = {AllOnToDisable, NULL, AllOnToAllOff, AllOnToRFOnTxPause,
                                            AllOnToScan};

void ChangeP2PPSOwnerState(uint8_t target)
{
    WLAN_TRACE("ChangeP2PPSOwnerState(%x)", target);
    P2PPS_INFO* p = info();
    if (target > P2P_GO_SCAN || target == p->GOCurState) return;
    switch (p->GOCurState) {
        case P2P_GO_DISABLE:
            /* Disable to anything passes AllOn. */
            p->GOCurState = P2P_GO_ALLON;
            if (target != P2P_GO_ALLON) from_allon[target]();
            break;
        case P2P_GO_ALLON:
            from_allon[target]();
            break;
        case P2P_GO_ALLOFF:
            if (target == P2P_GO_ALLON) AllOffToAllOn();
            if (target == P2P_GO_SCAN) AllOffToScan();
            if (target == P2P_GO_RFON_TXPAUSE) AllOffToRFOnTxPause();
            if (target == P2P_GO_DISABLE) {
                AllOffToAllOn();
                AllOnToDisable();
            }
            break;
        case P2P_GO_RFON_TXPAUSE:
            if (target == P2P_GO_ALLON) RFOnTxPauseToAllOn();
            if (target == P2P_GO_ALLOFF) RFOnTxPauseToAllOff();
            if (target == P2P_GO_SCAN) RFOnTxPauseToScan();
            if (target == P2P_GO_DISABLE) {
                RFOnTxPauseToAllOn();
                AllOnToDisable();
            }
            break;
        case P2P_GO_SCAN:
            if (target == P2P_GO_ALLON) ScanToAllOn();
            if (target == P2P_GO_RFON_TXPAUSE) ScanToRFOnTxPause();
            if (target == P2P_GO_ALLOFF) ScanToAllOff();
            if (target == P2P_GO_DISABLE) {
                ScanToAllOn();
                AllOnToDisable();
            }
            break;
        default:
            return;
    }
    p->GOCurState = target;
}

uint8_t CheckGOPSStateOn(void)
{
    WLAN_TRACE("CheckGOPSStateOn");
    return (uint8_t)((wlan_reg_read8(WLAN_MAC(0x543)) >> 7) & 1u);
}

void AutoChangeP2PPSOwnerState(void)
{
    WLAN_TRACE("AutoChangeP2PPSOwnerState");
    ChangeP2PPSOwnerState(CheckGOPSStateOn() ? P2P_GO_ALLON : P2P_GO_ALLOFF);
}

uint8_t ConditionMatchedForGO32K(void)
{
    return info()->GOCurState == P2P_GO_ALLOFF;
}

uint8_t CheckAPStateToChangePSState(uint8_t target)
{
    if (!CheckGOPSStateOn() || (info()->P2PPSPara & P2P_DISCOVERY)) return 0;
    Change_PS_State_Ptr(target, 1);
    return 1;
}

void CheckLPSTxPktInInAPRFOn(void)
{
    WLAN_TRACE("CheckLPSTxPktInInAPRFOn");
    if (!TxQueueEmpty_5934D_ROM()) TxPktInPSOn();
}

void P2PPS_RFOnForSmartPS(void)
{
    WLAN_TRACE("P2PPS_RFOnForSmartPS");
    const PS_PARM* ps = &SysMib.PSParm;
    if (ps->ps_mode == 2) return;
    if (ps->smart_ps && !TxQueueEmpty_5934D_ROM()) Change_PS_State_Ptr(PS_STATE_S0, 0);
}

void P2PPS_ClientCheckDeferOperation(void)
{
    P2PPS_INFO* p = info();
    if ((p->P2PPSPara & P2P_DISCOVERY) && p->ClientCurState != PS_STATE_S5) {
        Change_PS_State_Ptr(PS_STATE_S5, 0);
        p->ClientCurState = SysMib.PSParm.current_ps_state;
    }
    if (p->ClientCurState != PS_STATE_S5) P2PPS_RFOnForSmartPS();
}

void RFOffBCNToHDL(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if (wlan_reg_read8(WLAN_MAC(0x157)) == 0) return;
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    wlan_reg_write8(WLAN_MAC(0x13C), 2);
    if (ps->ps_dtim_flag) {
        ps->ps_dtim_flag = 0;
        ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x02u);
        return;
    }
    if (ps->bcn_to_cnt < 0xFFu) ++ps->bcn_to_cnt;
    ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x10u);
    if (ps->bcn_to_cnt > ps->BCNTOLimit && GetMediaStatus_5934D_ROM(0))
        ps->RfOffLicenseForBCNRx = 0;
}

static uint8_t p2p_client_active(void)
{
    const P2PPS_INFO* p = info();
    return (p->P2PPSPara & P2P_OFFLOAD_EN) && p->GOCurState != P2P_GO_SCAN &&
           p->ClientCurState != PS_STATE_S5;
}

/* The client's state follows what the transitions left. */
static void client_change(uint8_t target)
{
    Change_PS_State_Ptr(target, 0);
    info()->ClientCurState = SysMib.PSParm.current_ps_state;
}

void ISR_P2PRFOn_5934D(void)
{
    WLAN_TRACE("ISR_P2PRFOn_5934D");
    if (!p2p_client_active()) return;
    if (info()->P2PPSPara & P2P_ROLE_GO) {
        AutoChangeP2PPSOwnerState();
        return;
    }
    P2PPS_ClientCheckDeferOperation();
    if (info()->ClientCurState == PS_STATE_S6)
        client_change(PS_STATE_S0);
    else if (info()->ClientCurState == PS_STATE_S4)
        client_change(PS_STATE_S2);
}

void ISR_P2PRFOff_5934D(void)
{
    WLAN_TRACE("ISR_P2PRFOff_5934D");
    if (!p2p_client_active()) return;
    if (info()->P2PPSPara & P2P_ROLE_GO) {
        AutoChangeP2PPSOwnerState();
        return;
    }
    RFOffBCNToHDL();
    if (info()->ClientCurState == PS_STATE_S0)
        client_change(PS_STATE_S6);
    else if (info()->ClientCurState == PS_STATE_S2)
        client_change(PS_STATE_S4);
}

void P2PPS_OnBeacon(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    const uint8_t tim = wlan_reg_read8(WLAN_MAC(0x6A9));
    if (!(tim & 0xC0u)) {
        ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x03u);
        return;
    }
    if (tim & 0x40u) {
        if (ps->ps_mode == 2 && (ps->ps_ctrl & 0x02u) && ps->smart_ps == 1) {
            ps->ps_data_open |= 0x04u;
            IssueQNull_Ptr();
        } else if (ps->ps_mode == 2) {
            ps->ps_data_open |= 0x01u;
            IssuePSPoll_Ptr();
        } else {
            ps->ps_data_open |= 0x01u;
            if (ps->smart_ps == 2)
                SmartPS2InitTimerAndToGetRxPkt_5934D_ROM();
            else
                IssuePSPoll_Ptr();
        }
    } else {
        ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x01u);
    }
    if (tim & 0x80u) {
        ps->ps_data_open |= 0x02u;
        wlan_reg_write8(WLAN_MAC(0x157), 0);
        DelayUs(35);
        InitGTimer1ms_Ptr(0x154, 0, 0, 0, ps->DTIMTimeOut);
        ps->ps_dtim_flag = 1;
    } else {
        ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x02u);
    }
}
