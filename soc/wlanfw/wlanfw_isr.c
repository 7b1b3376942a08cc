/*
 * The two interrupt handlers of the WLAN MAC: line 26 for the WLAN status registers (0x134 and
 * the extension pair 0x124) and line 27 for the firmware-timer status (0x13C). Each wakes the
 * system clock when it is down, latches and clears the enabled status bits, and then runs one
 * sub-handler per set bit in a fixed order. Long work goes to the common task as a signal.
 */
#include <string.h>

#include "wlanfw.h"

/* Turns latched interrupt status into calls by table: a row names a status byte, a bit and a
   handler, and run_rows walks the rows from top to bottom. The sub-handlers take no arguments and
   work on shared state in SysMib and SysMib5934D, where power save, P2P and the Bluetooth slot
   scheme keep their flags. Several work in pairs across the two interrupt lines: a receive handler
   starts a timer whose expiry handler finishes the job, and one beacon handler masks interrupts
   that another enables again. The wake-up in prologue has to come before the status is latched. */
#define PS_MODE_ON() (SysMib.PSParm.ps_mode != 0)
#define P2P_ON() ((SysMib.P2PPSInfo.P2PPSPara & P2P_OFFLOAD_EN) != 0)
#define CONNECTED_0() (GetMediaStatus_5934D_ROM(0) != 0)

static BT_TDMA_PARM* tdma(void)
{
    return &SysMib.BtTdmaParm;
}

static void clock_up_when_down(void)
{
    if (wlanfw_clock_is_down()) SysClkUp_5934D();
}

static void prologue(void)
{
    /* When bit 2 of 0x020 is clear, bit 16 of the always-on register 0x314 is set first. The wait
       and the clock start follow in that order, before the status registers are touched. */
    if (!(wlan_reg_read8(WLAN_MAC(0x020)) & 0x04u)) wlan_reg_set32(WLAN_AON(0x314), 1u << 16);
    WaitHWStateReadyCommon();
    clock_up_when_down();
}

/* ---- WLAN sub-handlers ------------------------------------------------------------------- */

void ISR_TxPKTIn_5934D(void)
{
    /* P2P takes precedence: with P2P on and CheckGOPSStateOn false, nothing is done, even if power
       save is on as well. */
    if (P2P_ON()) {
        if (CheckGOPSStateOn()) P2PPS_RFOnForSmartPS();
    } else if (PS_MODE_ON()) {
        TxPktInPSOn();
    }
}

void ISR_TXCCX_5934D(void)
{
    C2HSpeRPT();
}

void ISR_RxDone_5934D(void)
{
    if (SysMib.wowlan_on) ISRSendSignalCommon_Ptr(SIG_RX_WAKE);
    /* Bit 0 of pspoll_switch turns this count off. */
    if (!(SysMib5934D.pspoll_switch & 0x01u)) LeapyAPCount();
}

void ISR_H2CCMD_5934D(void)
{
    /* The command is queued here, in the interrupt, before the signal goes out, so the task finds
       it waiting when it wakes. */
    H2CInQueue_Ptr();
    ISRSendSignalCommon_Ptr(SIG_H2C);
}

/* Bit 0 of 0x1CF is cleared on each call, but only bit 5 is a request to stop. In that case the
   request and its status bit are acknowledged, the interrupt masks and their copies in IntHdl are
   cleared, bit 0 of 0x083 is dropped, and wlanfw_halt ends normal running. The masks go before the
   halt, so no enabled source is left behind. */
void ISR_HRCV_5934D(void)
{
    const uint8_t req = wlan_reg_read8(WLAN_MAC(0x1CF));
    wlan_reg_write8(WLAN_MAC(0x1CF), (uint8_t)(req & ~0x01u));
    if (!(req & 0x20u)) return;
    wlan_reg_clear8(WLAN_MAC(0x1CF), 0x20);
    wlan_reg_write8(WLAN_MAC(0x134), 0x20);
    ClrAllFWUsedIMR_5934D_RAM();
    memset(SysMib.IntHdl.wlanimr, 0, 4);
    memset(SysMib.IntHdl.wlanimr2, 0, 4);
    memset(SysMib.IntHdl.ftimr, 0, 4);
    wlan_reg_clear8(WLAN_MAC(0x083), 0x01);
    wlanfw_halt();
}

/* Closes what two other handlers opened: ISR_BcnEarly_5934D sets bCTWPeriod and ISR_TBTT_5934D
   sets bSpecCTWPeriod. */
void ISR_CTWEnd_5934D(void)
{
    if (!P2P_ON()) return;
    SysMib.P2PPSInfo.bCTWPeriod = 0;
    SysMib.P2PPSInfo.bSpecCTWPeriod = 0;
}

void ISR_BcnEarly_5934D(void)
{
    clock_up_when_down();
    if (P2P_ON()) {
        SysMib.P2PPSInfo.bCTWPeriod = 1;
        if (SysMib.P2PPSInfo.P2PPSPara & P2P_ROLE_GO) AutoChangeP2PPSOwnerState();
    }
    PSBcnEarlyProcess();
    PSBcnEarlyC2H(0);
    BTypeTDMABCNEarly_Ptr();
    SAPPSEarlyHDL();
}

void ISR_TBTT_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if ((tdma()->flags27 & TDMA_BT_CHANGE_TYPE))
        BTRoleChangeTBTTHDL_Ptr();
    else
        BTypeTDMATBTThdl_Ptr();
    if (SysMib.BtParm.BTCalibration) {
        /* Calibration lasts eight of these interrupts: the count runs from 1 to 8, and the eighth
           switches the antenna back to the WLAN settings held in BtParm and ends the calibration. */
        if (++SysMib.BtParm.BTCalibrationPeriod >= 8u) {
            SysMib.BtParm.BTCalibrationPeriod = 0;
            if (SysMib.BtParm.BTCalibration) {
                AOAC_ANT_SWT_Ptr((uint8_t)((tdma()->flags3 & TDMA_TWO_ANTENNA) != 0), 0,
                                 SysMib.BtParm.SwitchOutside, SysMib.BtParm.AntSelReverse);
                SysMib.BtParm.BTCalibration = 0;
            }
        }
    }
    if (P2P_ON()) SysMib.P2PPSInfo.bSpecCTWPeriod = 1;
    if (PS_MODE_ON()) {
        ++ps->TBTTCount;
        ps->TSFOnTBTT = wlan_reg_read32(WLAN_MAC(0x560));
        ps->BcnEarlyPeriodFlag = 0;
        /* New early and timeout values are applied here, at the beacon boundary, rather than when
           they were computed. The flag is cleared so that they are applied once. */
        if (ps->BcnEarlySettingFlag) {
            SetBcnEarlyAndTimeout_Ptr(ps->BcnAheadShift, ps->BcnEarlyShift, ps->CurrentTimeOut, 5);
            ps->BcnEarlySettingFlag = 0;
        }
        /* Mask 0x03 in byte 2 covers the rows of ISR_BcnEarly_5934D and ISR_TBTT_5934D. With
           aggregation running they are silenced here, and ISR_BcnEarlyAGG_5934D enables the TBTT
           bit again. */
        if (ps->BCNAggEn && (wlan_reg_read8(WLAN_MAC(0x13B)) & 0x10u))
            clrwlanimr_5934D_ROM(2, 0x03);
    }
    KeepAliveChk();
    SysMib.wow_tbtt = 0;
    ISRSendSignalCommon_Ptr(SIG_RA);
    SAPPSTBTTHDL();
    InactivePSTBTTHDL();
    if (SysMib.rwu_func_en & 0x40u) {
        TAVOWOW_VER2_INFO* kv = &SysMib.RWV2;
        /* The counter climbs to Interval / 100 and the next interrupt acts. An Interval of 1000
           gives 10: ten interrupts count up, and the eleventh sends the packet or wakes the host
           and resets the counter. */
        if (kv->IntervalCounter != kv->Interval / 100u) {
            ++kv->IntervalCounter;
        } else {
            /* The test for a nonzero count keeps a limit of 0 from waking the host when nothing
               has been lost. The wake reason is written before WakeUpHost_Ptr so that it is in
               place when the host looks. */
            if (kv->AckLostCount == kv->AckLostLimit && kv->AckLostCount != 0) {
                wlan_reg_write8(WLANFW_REG_WAKE_REASON, 0x31);
                WakeUpHost_Ptr(1);
            } else {
                issueKeepAlivePkt();
            }
            kv->IntervalCounter = 0;
        }
    }
}

void ISR_BCNRx_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    ++ps->BCNNumForDRV;
    ++ps->BcnCount;
    ps->MissBcnCount = 0;
    SysMib.Disconnect.miss_count = 0; /* the AP is still there */
    ++SysMib.Disconnect.rx_count;
    ++SysMib.Wow.bcn_rx_cnt; /* reported at WoWLAN off */
    /* The counters above are updated in every state, but in S5 the beacon goes no further and bit
       6 of 0x797 is left alone. With P2P on, the client state is checked in the same way. */
    if (ps->current_ps_state == PS_STATE_S5) return;
    if (P2P_ON() && SysMib.P2PPSInfo.ClientCurState == PS_STATE_S5) return;
    if (P2P_ON() || PS_MODE_ON()) PSRxBcnProcess();
    wlan_reg_clear8(WLAN_MAC(0x797), 0x40);
}

static int connected_ps(void)
{
    return CONNECTED_0() && PS_MODE_ON();
}

void ISR_RxBMC_MD1_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if (!connected_ps() || (ps->ps_data_open & 0x10u)) return;
    /* Address 0x157 is the top byte of the timer at 0x154, and 0x02 in 0x13C is the bit that
       ft_rows gives to ISR_GTimer1_5934D. Both are written before the timer is started again with
       DTIMTimeOut. */
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    wlan_reg_write8(WLAN_MAC(0x13C), 0x02);
    InitGTimer1ms_Ptr(0x154, 0, 0, 0, ps->DTIMTimeOut);
}

void ISR_RxBMC_MD0_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if (!connected_ps() || (ps->ps_data_open & 0x10u)) return;
    wlan_reg_write8(WLAN_MAC(0x157), 0);
    wlan_reg_write8(WLAN_MAC(0x13C), 0x02);
    /* Drops bits 1 and 2 and leaves bit 0, which the unicast handler clears. A value of 0x03
       becomes 0x01 and the state is kept; 0x02 becomes 0 and the power state may change. */
    ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x06u);
    if (!(ps->ps_data_open & 0x01u)) ChangePSStateByRPWM();
}

void ISR_RxUnicast_MD1_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if (!connected_ps()) return;
    if (ps->smart_ps == 2) {
        SmartPS2InitTimerAndToGetRxPkt_5934D_ROM();
        return;
    }
    /* A poll is sent only outside S0. The retry count restarts in either case, because a frame has
       just arrived. */
    if (ps->current_ps_state != PS_STATE_S0) IssuePSPoll_Ptr();
    wlan_reg_write8(WLAN_MAC(0x692), 2);
    ps->PSPollRetryCnt = 0;
}

void ISR_RxUnicast_MD0_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    if (!connected_ps()) return;
    /* Both bits 0 and 9 have to be set; either one alone does not trigger the check. */
    if ((SysMib5934D.pspoll_switch & 0x0201u) == 0x0201u) PSPollUnlockCheck();
    if (ps->smart_ps != 2) {
        wlan_reg_write8(WLAN_MAC(0x692), 2);
        ps->PSPollRetryCnt = 0;
    }
    ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x01u);
    if (ps->Fix_Delay_forward) ps->bTIM_Flag = 0;
    /* Instead of changing state at once, this starts timer 0x158 with a count of 10. Bit 2 of
       0x13C belongs to ISR_GTimer2_5934D, which clears smart_ps_rx and the count and then calls
       ChangePSStateByRPWM. Another frame within that time runs this code again and restarts the
       wait. */
    if (ps->smart_ps == 2) {
        SysMib5934D.smart_ps_rx = 1;
        ++SysMib5934D.smart_ps_uc_cnt;
        wlan_reg_write8(WLAN_MAC(0x15B), 0);
        DelayUs(35);
        wlan_reg_write8(WLAN_MAC(0x13C), 0x04);
        InitGTimer1ms_Ptr(0x158, 0, 0, 0, 10);
    }
}

void ISR_TBTT1_5934D(void)
{
    SAPPSTBTTHDL();
    /* With a second TBTT configured, the slot scheme is also driven from here; ISR_BCNERLY1_5934D
       does the same for the early event. */
    if (SysMib5934D.tdma_second_tbtt == 1) BTypeTDMATBTThdl_Ptr();
}

/* ---- FT sub-handlers ---------------------------------------------------------------------- */

void ISR_GTimer0_5934D(void)
{
    ISRSendSignalCommon_Ptr(SIG_SW_TIMER);
}

void ISR_GTimer1_5934D(void)
{
    if (PS_MODE_ON()) PsBcnToProcess();
    SAPPSTimeOutHDL();
}

void ISR_GTimer2_5934D(void)
{
    if (!PS_MODE_ON()) return;
    SysMib5934D.smart_ps_rx = 0;
    SysMib5934D.smart_ps_uc_cnt = 0;
    SysMib.PSParm.pstrx_rxcnt_period = 0;
    ChangePSStateByRPWM();
}

void ISR_GTimer3_5934D(void)
{
    const uint8_t slot_mode = (uint8_t)(SysMib5934D.btc.multi_slot_cfg & BTC_MULTI_SLOT_MODE);
    if (slot_mode == 2u || slot_mode == 3u) {
        /* Successive expiries alternate: phase 0 sets up the slots and runs the TBTT step, phase 1
           runs the early step. The XOR flips the phase between 0 and 1. */
        if (SysMib5934D.tdma_gt3_phase == 0) {
            BTypeTDMAMultiSlots_5934D();
            BTypeTDMATBTThdl_Ptr();
        } else {
            BTypeTDMABCNEarly_Ptr();
        }
        SysMib5934D.tdma_gt3_phase ^= 1u;
    }
    /* Bit 1 marks a wait for this timer and bit 2 a wake request. A state of 0x06 wakes the host
       and ends at 0, 0x02 is just cleared, and 0x04 alone stays untouched. */
    if (SysMib.wow_wake_state & 0x02u) {
        SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state & ~0x02u);
        if (SysMib.wow_wake_state & 0x04u) {
            SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state & ~0x04u);
            WakeUpHost_Ptr(1);
        }
    }
}

void ISR_GTimer4_5934D(void)
{
    if ((tdma()->flags0 & TDMA_ENABLE) && (tdma()->flags4 & TDMA_WIFI_AUTO_SLOT)) {
        BT_TDMA_Slot_Operation_0and3_Ptr(0);
        tdma()->flags37 = (uint8_t)(tdma()->flags37 & ~TDMA_DYNAMIC_SLOT_BACKUP);
    }
}

void ISR_RPWM_5934D(void)
{
    PS_PARM* ps = &SysMib.PSParm;
    const uint8_t rpwm = GetRPWMValueCommon();
    /* The clock has to be up before the power state register is set for the active case, hence the
       order in the else branch. For the low-power request, BcnEnter32kMode is merely recorded
       here. */
    if (rpwm & 0x01u) {
        SetPwrStateReg_Ptr(0, 1);
        ps->BcnEnter32kMode = 1;
    } else {
        clock_up_when_down();
        SetPwrStateReg_Ptr(0, 0);
    }
    /* the acknowledgement: the register as a whole, its other bits not kept */
    if (rpwm & 0x40u)
        wlan_reg_write8(WLAN_MAC(0x12F), (wlan_reg_read8(WLAN_MAC(0x12F)) & 0x80u) ? 0 : 0x80u);
    if (rpwm & 0x10u)
        SysMib.pg_parm = (uint8_t)(SysMib.pg_parm | 0x01u);
    else
        SysMib.pg_parm = (uint8_t)(SysMib.pg_parm & ~0x01u);
    /* Picks which beacon interrupt is masked or enabled below: the aggregated early one in the
       timer set when aggregation is on and its trace is done, otherwise the plain early and TBTT
       pair. A request of 0x61 sets the low-power state, acknowledges and masks. */
    const int agg = ps->BCNAggEn && ps->BcnTraceDone;
    if (rpwm & 0x20u) {
        ps->flags2 = (uint8_t)(ps->flags2 | 0x10u);
        if (agg)
            clrftimr_5934D_ROM(3, 0x10);
        else
            clrwlanimr_5934D_ROM(2, 0x03);
    } else {
        ps->flags2 = (uint8_t)(ps->flags2 & ~0x10u);
        if (agg)
            setftimr_5934D_ROM(3, 0x10);
        else
            setwlanimr_5934D_ROM(2, 0x03);
    }
    /* Every request restarts beacon tracking from zero shifts and a timeout of 80, whatever bits
       it carries. */
    ps->RxBcnCount = 0;
    ps->ReachBcnLimitCount = 0;
    ps->BcnEarlyShift = 0;
    ps->BcnAheadShift = 0;
    InitBcnEarlyAdjustPID();
    ps->CurrentEarly = 0;
    ps->CurrentTimeOut = 80;
    SetBcnEarlyAndTimeout_Ptr(0, 0, 80, 2);
}

void ISR_GTimer5_5934D(void)
{
    if (SysMib.PSParm.TrafficCheckArmed) CheckTrafficLeakage();
}

void ISR_BCNERLY1_5934D(void)
{
    SAPPSEarlyHDL();
    if (SysMib5934D.tdma_second_tbtt == 1) BTypeTDMABCNEarly_Ptr();
}

void ISR_BTCMD_5934D(void)
{
    /* Both decisions use this single read. If bits 1 and 2 are set together, bit 7 of 0x797 is set
       and then cleared, so the clear wins. */
    const uint8_t v = wlan_reg_read8(WLAN_MAC(0x795));
    if (v & 0x02u) {
        wlan_reg_write8(WLAN_MAC(0x795), (uint8_t)(wlan_reg_read8(WLAN_MAC(0x795)) | 0x02u));
        wlan_reg_set8(WLAN_MAC(0x797), 0x80);
    }
    if (v & 0x04u) {
        wlan_reg_write8(WLAN_MAC(0x795), (uint8_t)(wlan_reg_read8(WLAN_MAC(0x795)) | 0x04u));
        wlan_reg_clear8(WLAN_MAC(0x797), 0x80);
    }
}

void ISR_C2HReady_5934D(void)
{
    ISRSendSignalCommon_Ptr(SIG_C2H);
}

void ISR_BcnEarlyAGG_5934D(void)
{
    clock_up_when_down();
    PSBcnAggEarlyProcess();
    /* Enables just the TBTT bit again, the counterpart of the masking in ISR_TBTT_5934D; the plain
       early interrupt stays as it was. */
    setwlanimr_5934D_ROM(2, 0x02);
    PSBcnEarlyC2H(1);
    BTypeTDMABCNEarly_Ptr();
    InactivePSBCNAggEarlyHDL();
}

void ISR_GTimer6_5934D(void)
{
    if ((tdma()->flags27 & TDMA_BT_CHANGE_TYPE)) {
        BTRoleChangeTimerHDL_Ptr();
    } else if (tdma()->flags37 & TDMA_PAN_PROTECTION) {
        /* If ISR_GTimer4_5934D has already run the slot operation, the backup flag is clear and
           the operation is done here; a set flag skips it. The protection flag is dropped either
           way, so the next expiry takes the ordinary timeout path. */
        if (!(tdma()->flags37 & TDMA_DYNAMIC_SLOT_BACKUP)) BT_TDMA_Slot_Operation_0and3_Ptr(0);
        tdma()->flags37 = (uint8_t)(tdma()->flags37 & ~TDMA_PAN_PROTECTION);
    } else {
        BTypeTDMATimeOuthdl_Ptr();
    }
}

/* The unassigned events share one empty routine. */
static void isr_nothing(void) {}

void ISR_GNT_BT_RISE_5934D(void)
{
    isr_nothing();
}
void ISR_GNT_BT_FALL_5934D(void)
{
    isr_nothing();
}
void ISR_TSF_BIT32_TOGGLECommon(void)
{
    isr_nothing();
}
void ISR_Scoreboard_5934D(void)
{
    isr_nothing();
}
void ISR_One_Wire_Mailbox_5934D(void)
{
    isr_nothing();
}

/* ---- the top handlers -------------------------------------------------------------------- */

typedef struct {
    uint8_t ext; /* 0: the status copy of 0x134 (or 0x13C), 1: of 0x124 */
    uint8_t byte;
    uint8_t bit;
    void (*handler)(void);
} IsrRow;

/* Row order is run order when several bits are pending. ISR_HRCV_5934D may halt, in which case the
   rows below it are not reached. Byte 2, bit 1 means bit 17 of the 32-bit status. */
static const IsrRow wlan_rows[] = {
    {0, 3, 1, ISR_TxPKTIn_5934D},       {0, 0, 1, ISR_TXCCX_5934D},
    {0, 0, 3, ISR_RxDone_5934D},        {0, 0, 4, ISR_H2CCMD_5934D},
    {0, 0, 5, ISR_HRCV_5934D},          {0, 0, 6, ISR_CTWEnd_5934D},
    {0, 2, 0, ISR_BcnEarly_5934D},      {0, 2, 1, ISR_TBTT_5934D},
    {0, 2, 2, ISR_BCNRx_5934D},         {0, 2, 3, ISR_RxBMC_MD1_5934D},
    {0, 2, 4, ISR_RxBMC_MD0_5934D},     {0, 2, 5, ISR_RxUnicast_MD1_5934D},
    {0, 2, 6, ISR_RxUnicast_MD0_5934D}, {0, 3, 4, ISR_TxrptCntFull_5934D},
    {0, 3, 5, ISR_TryDone_5934D},       {1, 1, 5, ISR_TBTT1_5934D},
};

/* The P2P RF-off row stands before the RF-on row, so if both are pending the RF-on handler runs
   last. */
static const IsrRow ft_rows[] = {
    {0, 0, 0, ISR_GTimer0_5934D},     {0, 0, 1, ISR_GTimer1_5934D},  {0, 0, 2, ISR_GTimer2_5934D},
    {0, 0, 3, ISR_GTimer3_5934D},     {0, 0, 4, ISR_GTimer4_5934D},  {0, 1, 0, ISR_RPWM_5934D},
    {0, 1, 3, ISR_GTimer5_5934D},     {0, 1, 4, ISR_BCNERLY1_5934D}, {0, 2, 1, ISR_P2PRFOff_5934D},
    {0, 2, 0, ISR_P2PRFOn_5934D},     {0, 2, 2, ISR_BTCMD_5934D},    {0, 3, 1, ISR_C2HReady_5934D},
    {0, 3, 4, ISR_BcnEarlyAGG_5934D}, {0, 3, 5, ISR_TxNull0_5934D},  {0, 3, 6, ISR_TxNull1_5934D},
    {0, 3, 7, ISR_GTimer6_5934D},
};

/* Tests the latched copies, not the registers, so an event that arrives during the walk waits for
   the next interrupt. */
static void run_rows(const IsrRow* rows, unsigned n, const uint8_t* status, const uint8_t* ext)
{
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* s = rows[i].ext ? ext : status;
        if (s[rows[i].byte] & (1u << rows[i].bit)) rows[i].handler();
    }
}

void WLAN_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    prologue();
    UpdateISRWlan_5934D();
    run_rows(wlan_rows, sizeof wlan_rows / sizeof wlan_rows[0], SysMib.IntHdl.wlanisr,
             SysMib.IntHdl.wlanisr2);
}

void FT_INT_HDL_RAM_5934D(void* p_data)
{
    (void)p_data;
    prologue();
    UpdateISRFT_5934D();
    /* No row here has ext set, so the timer status is simply passed for both pointers. */
    run_rows(ft_rows, sizeof ft_rows / sizeof ft_rows[0], SysMib.IntHdl.ftisr, SysMib.IntHdl.ftisr);
}

#ifndef WLAN_REG_MODEL
void wlanfw_halt(void)
{
    for (;;) {
    }
}
#endif
