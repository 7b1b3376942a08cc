/*
 * The RCU build's tasks: the common task (H2C, C2H, received packets), the 32-kHz and the
 * light power-save tasks and the idle hook that wakes them; the H2C dispatcher of id 0xCD and
 * its sub-ids, the null-frame page, the C2H issue and the signals to the tasks.
 */
#include <string.h>

#include "wlanfw_rcu.h"

#define RCU_REG_TXQ_EMPTY WLAN_MAC(0x41A) /* bits 0-12: the transmit queues are empty */
#define RCU_TXQ_ALLOW_NULL 0x1EFFu        /* every queue but bit 8 empty */
#define RCU_NULL1_RETRY 8u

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
    wlan_reg_write8(WLAN_MAC(0x153), 0);
    DelayUs(35);
    wlan_reg_write8(WLAN_MAC(0x13C), 1);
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
