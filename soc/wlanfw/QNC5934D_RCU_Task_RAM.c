/*
 * The RCU build's tasks: the common task (H2C, C2H, received packets), the 32-kHz and the
 * light power-save tasks and the idle hook that wakes them; the H2C dispatcher of id 0xCD and
 * its sub-ids, the null-frame page, the C2H issue and the signals to the tasks; the RF state
 * machine the LPS task runs and the null frame it sends before the RF closes.
 */
#include <string.h>

#include "wlanfw_rcu.h"


volatile uint8_t RCU_ComTaskBitMap;

const uint8_t NULL1_PACKET[RCU_NULL1_SIZE] = {
    0x18, 0x00, 0x28, 0x8C, 0x00, 0x12, 0x07, 0x00, 0x00, 0x80, 0x08, 0x00, 0x00, 0x80,
    0x00, 0x00, 0x04, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x11,
};

/* ---- signals ------------------------------------------------------------------------------ */

void ISRSendSignal_RCU_Common(uint8_t bits)
{
    RCU_ComTaskBitMap = (uint8_t)(RCU_ComTaskBitMap | bits);
    int woken = 0;
    rtos_sema_give_from_isr(fw_common_sema, &woken);
}

void OSSendSignal_RCU_LPS(void)
{
    rtos_sema_give(fw_lps_sema);
}

void ISRSendSignal_RCU_LPS(void)
{
    int woken = 0;
    rtos_sema_give_from_isr(fw_lps_sema, &woken);
}

/* ---- tasks ---------------------------------------------------------------------------------- */

void Task_RCU_Common_5934D(void* p_param)
{
    (void)p_param;
    RCU_PRINT("\rTask_RCU_Common_5934D!!\n");
    for (;;) {
        rtos_sema_take(fw_common_sema, RTOS_MAX_DELAY);
        if (RCU_ComTaskBitMap & RCU_SIG_H2C) {
            RcuSysMib.intdis();
            RCU_ComTaskBitMap = (uint8_t)(RCU_ComTaskBitMap & ~RCU_SIG_H2C);
            H2C_HANDLER();
            RcuSysMib.inten();
        }
        if (RCU_ComTaskBitMap & RCU_SIG_C2H) {
            RcuSysMib.intdis();
            RCU_ComTaskBitMap = (uint8_t)(RCU_ComTaskBitMap & ~RCU_SIG_C2H);
            IssueC2HPKT_5934D_RCU(&RcuSysMib.c2h_hdr);
            RcuSysMib.inten();
        }
        if (RCU_ComTaskBitMap & RCU_SIG_PARSE) {
            RcuSysMib.intdis();
            RCU_ComTaskBitMap = (uint8_t)(RCU_ComTaskBitMap & ~RCU_SIG_PARSE);
            if (WaitRXDMAIdle() == 1) Parse_PKT();
            RcuSysMib.inten();
        }
    }
}

static uint8_t lps_flag(uint8_t bit)
{
    return (uint8_t)(RcuSysMib.rcu_lps_Info.flags & bit);
}

void Task_RCU_32K_5934D(void* p_param)
{
    (void)p_param;
    RCU_PRINT("\rTask_RCU_32K_5934D!!\n");
    for (;;) {
        rtos_sema_take(fw_32k_sema, RTOS_MAX_DELAY);
        RcuSysMib.intdis();
        if (RcuSysMib.rcu_lps_Info.rf_state_now == 0 && lps_flag(RCU_ENTER_32K_PERMISSION) &&
            !lps_flag(RCU_IS_GOING_TO_32K) && RCU_ComTaskBitMap == 0 &&
            PS_32K_Condition_Match() == 1)
            SysClkDown_5934D();
        RcuSysMib.inten();
    }
}

void Task_RCU_LPS_5934D(void* p_param)
{
    (void)p_param;
    RCU_PRINT("\rTask_RCU_LPS_5934D!!\n");
    for (;;) {
        rtos_sema_take(fw_lps_sema, RTOS_MAX_DELAY);
        RcuSysMib.intdis();
        RF_State_Handler();
        RcuSysMib.inten();
    }
}

void TaskIdle_5934D(void)
{
    const RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    if (lps->rf_state_now != lps->rf_state_request)
        rtos_sema_give(fw_lps_sema);
    else if (lps->rf_state_now == 0 && lps_flag(RCU_ENTER_32K_PERMISSION) &&
             !lps_flag(RCU_IS_GOING_TO_32K))
        rtos_sema_give(fw_32k_sema);
}

/* ---- the null-frame page -------------------------------------------------------------------- */

void Null1_Rsvdpage_Init(void)
{
    const uint8_t page = wlan_reg_read8(WLAN_MAC(0x209));
    const uint32_t base = 0x40090000u + 128u * page;
    const uint32_t frame = base + RCU_NULL1_TXDESC;
    for (uint32_t i = 0; i < RCU_NULL1_SIZE; ++i) wlan_reg_write8(base + i, NULL1_PACKET[i]);
    for (uint32_t i = 0; i < 6; ++i) {
        const uint8_t bssid = wlan_reg_read8(WLAN_MAC(0x618) + i);
        wlan_reg_write8(frame + 4 + i, bssid);
        wlan_reg_write8(frame + 16 + i, bssid);
        wlan_reg_write8(frame + 10 + i, wlan_reg_read8(WLAN_MAC(0x610) + i));
    }
    wlan_reg_write8(WLAN_MAC(0x425), page);
    RcuSysMib.rcu_lps_Info.flags = (uint8_t)(RcuSysMib.rcu_lps_Info.flags | RCU_IS_RSVDPAGE_INIT);
}

/* ---- the H2C dispatcher -----------------------------------------------------------------------
 */

static void prepare_null_page(void)
{
    if (!lps_flag(RCU_IS_RSVDPAGE_INIT)) Null1_Rsvdpage_Init();
}

static void close_rf_request(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    prepare_null_page();
    if (lps->rf_state_now == 1 && !lps->wait_null1_txing &&
        (wlan_reg_read16(RCU_REG_TXQ_EMPTY) & RCU_TXQ_ALLOW_NULL) == RCU_TXQ_ALLOW_NULL) {
        if (IssueNullData_RCU(1, RCU_NULL1_RETRY)) lps->wait_null1_txing = 1;
    }
    lps->rf_state_request = 0;
    ClrGTimerStatus_RCU(0);
}

static void serve_word(uint32_t word)
{
    if ((word & 0xFFu) != H2CID_RCU) return;
    const uint8_t sub_id = (uint8_t)(word >> 8);
    switch (sub_id) {
        case RCU_H2C_CLOSE_RF:
            close_rf_request();
            break;
        case RCU_H2C_NOP:
            break;
        case RCU_H2C_LPS_OFF:
            RCU_LPS_Disable();
            break;
        case RCU_H2C_LPS_ON:
            prepare_null_page();
            RCU_LPS_Enable(word);
            break;
        case RCU_H2C_WOW_OFF:
            RCU_WOW_Disable();
            break;
        case RCU_H2C_WOW_ON:
            RCU_WOW_Enable(word);
            break;
        default:
            RCU_PRINT("\rH2C subID 0x%X error!\n", sub_id);
            break;
    }
}

void H2C_HANDLER(void)
{
    RCU_H2C_Parms* parms = &RcuSysMib.rcu_h2c_parms;
    for (;;) {
        const uint8_t box = (uint8_t)(parms->h2c_index % WLANFW_REG_HMEBOX_COUNT);
        if (!(wlan_reg_read8(WLANFW_REG_HMEBOX_VALID) & (1u << box))) break;
        serve_word(wlan_reg_read32(WLANFW_REG_HMEBOX(box)));
        wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, (uint8_t)(1u << box));
        parms->h2c_index = (uint8_t)((box + 1u) % WLANFW_REG_HMEBOX_COUNT);
    }
}

/* ---- C2H ------------------------------------------------------------------------------------ */

void IssueC2HPKT_5934D_RCU(C2H_EVT_HDR* p_record)
{
    if (!WaitC2HOk_5934D_ROM(0x296)) {
        RCU_PRINT("\rwait C2HOK fail!\n");
        return;
    }
    const uint16_t p = wlan_reg_read16(WLAN_MAC(0x116));
    wlan_reg_write16(WLAN_MAC(0x294), (uint16_t)(p + 1u));
    C2HPKTRxDESC_Ptr((uint16_t)(p_record->cmd_len + 2u));
    FillC2HContant_Ptr((uint16_t)(p + 25u), p_record);
    wlan_reg_write8(WLAN_MAC(0x296), 1);
}

/* ---- the RF state machine -------------------------------------------------------------------- */

static int queues(uint16_t mask)
{
    return (wlan_reg_read16(RCU_REG_TXQ_EMPTY) & mask) == mask;
}

static void send_null(RCU_LPS_Info* lps)
{
    if (queues(RCU_TXQ_ALLOW_NULL) && IssueNullData_RCU(1, RCU_NULL1_RETRY))
        lps->wait_null1_txing = 1;
}

static void close_now(RCU_LPS_Info* lps)
{
    wlan_reg_write8(RCU_REG_TX_PAUSE, 0xFF);
    PsCloseRF_Ptr();
    lps->rf_state_now = lps->rf_state_request;
}

static void close_step(RCU_LPS_Info* lps)
{
    if (RcuSysMib.rcu_h2c_parms.func_en & RCU_WOW_FUNC_EN) {
        if (queues(RCU_TXQ_ALL_EMPTY)) close_now(lps);
        return;
    }
    if (lps->wait_null1_txing) return; /* its interrupt completes the close */
    switch (lps->tx_null1_result) {
        case 0:
            send_null(lps);
            break;
        case 1: /* not acknowledged: again */
            if (queues(RCU_TXQ_ALLOW_NULL)) {
                send_null(lps);
                lps->tx_null1_result = 0;
            }
            break;
        case 2: /* acknowledged, the queues were busy */
            if (queues(RCU_TXQ_ALL_EMPTY)) {
                close_now(lps);
                lps->tx_null1_result = 0;
                ClrGTimerStatus_RCU(0);
            } else {
                lps->tx_null1_result = 0;
            }
            break;
        default:
            RCU_PRINT("\rTX null1 result value mismatch!\n");
            break;
    }
}

void RF_State_Handler(void)
{
    RCU_LPS_Info* lps = &RcuSysMib.rcu_lps_Info;
    if (lps->rf_state_now > lps->rf_state_request) {
        close_step(lps);
    } else if (lps->rf_state_now < lps->rf_state_request) {
        PsOpenRF_Ptr();
        wlan_reg_write8(RCU_REG_TX_PAUSE, 0);
        lps->rf_state_now = lps->rf_state_request;
    } else if (lps->rf_state_now == 1) {
        if (lps->wait_null1_txing) RCU_PRINT("\rRF state clear wait_null1_txing\n");
        lps->wait_null1_txing = 0;
        lps->tx_null1_result = 0;
        PsOpenRF_Ptr();
        wlan_reg_write8(RCU_REG_TX_PAUSE, 0);
    }
}

/* ---- the null frame ------------------------------------------------------------------------ */

uint8_t IssueNullData_RCU(uint8_t power_bit, uint8_t retry_limit)
{
    (void)power_bit;
    (void)retry_limit;
    if (wlan_reg_read8(WLAN_MAC(0x41D)) != 0 && WaitTxStateMachineOk_RCU() != 1) return 0;
    const uint32_t base = 0x40090000u + 128u * wlan_reg_read8(WLAN_MAC(0x209));
    wlan_reg_set8(base + 33u, 0x80);
    wlan_reg_write16(base + 32u, (uint16_t)(wlan_reg_read16(base + 32u) & ~0x3F3Fu));
    wlan_reg_clear8(base + RCU_NULL1_TXDESC + 1u, 0x08); /* Retry */
    wlan_reg_write8(WLAN_MAC(0x41F), 0x20);
    return 1;
}
