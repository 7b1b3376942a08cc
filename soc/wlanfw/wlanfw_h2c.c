/*
 * The H2C and C2H queues: host commands from the four mailboxes into the ten-slot ring, in
 * strict mailbox order, executed one per signal round in the common task; events through
 * the eight-slot ring, sent one per round; the signal senders of the common task; and the
 * forwarding of the MAC's special reports.
 */
#include <string.h>

#include "wlanfw.h"

#define ICSR_ADDR 0xE000ED04u
#define ICSR_PENDSVSET 0x10000000u

void InitC2H_5934D_RAM(void)
{
    pH2CEvt->H2CRPtr = 0;
    pH2CEvt->H2CWPtr = 0;
    pC2HEvt->c2h_r_ptr = 0;
    pC2HEvt->c2h_w_ptr = 0;
    SysMib.next_box = 0;
    wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x0F);
}

static int h2c_ring_full(void)
{
    return (uint8_t)((pH2CEvt->H2CWPtr + 1u) % WLAN_H2C_RING) == pH2CEvt->H2CRPtr;
}

void H2CInQueue_5934D_RAM(void)
{
    uint8_t pending = (uint8_t)(wlan_reg_read8(WLANFW_REG_HMEBOX_VALID) & 0x0Fu);
    while (pending) {
        if (h2c_ring_full()) {
            wlan_reg_set8(WLANFW_REG_FW_ERR1, WLANFW_ERR1_H2C_FULL);
            return;
        }
        uint8_t box = SysMib.next_box;
        if (!(pending & (1u << box))) {
            wlan_reg_set8(WLANFW_REG_FW_ERR0, FES0_H2C_PTR);
            wlan_reg_write8(WLANFW_REG_FW_ERR_NEXTBOX, (uint8_t)(0x80u | box));
            wlan_reg_write8(WLANFW_REG_FW_ERR_BOXID, wlan_reg_read8(WLANFW_REG_HMEBOX(box)));
            return;
        }
        uint32_t word = wlan_reg_read32(WLANFW_REG_HMEBOX(box));
        uint32_t ext = wlan_reg_read32(WLANFW_REG_HMEBOX_EXT(box));
        uint8_t* entry = pH2CEvt->H2CFWBuff[pH2CEvt->H2CWPtr].Content;
        for (unsigned i = 0; i < 4; ++i) {
            entry[i] = (uint8_t)(word >> (8u * i));
            entry[4 + i] = (uint8_t)(ext >> (8u * i));
        }
        wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, (uint8_t)(1u << box));
        pending = (uint8_t)(pending & ~(1u << box));
        SysMib.next_box = (uint8_t)((box + 1u) % WLANFW_REG_HMEBOX_COUNT);
        pH2CEvt->H2CWPtr = (uint8_t)((pH2CEvt->H2CWPtr + 1u) % WLAN_H2C_RING);
    }
}

void H2CDeQueue_5934D_RAM(void)
{
    if (pH2CEvt->H2CRPtr == pH2CEvt->H2CWPtr) return;
    uint8_t* entry = pH2CEvt->H2CFWBuff[pH2CEvt->H2CRPtr].Content;
    H2CCmdFunc_Ptr(entry[0], &entry[1]);
    pH2CEvt->H2CRPtr = (uint8_t)((pH2CEvt->H2CRPtr + 1u) % WLAN_H2C_RING);
    H2CInQueue_Ptr();
    if (pH2CEvt->H2CRPtr != pH2CEvt->H2CWPtr) OSSendSignalCommon_Ptr(SIG_H2C);
}

void C2HDeQueue_5934D_RAM(void)
{
    if (pC2HEvt->c2h_r_ptr == pC2HEvt->c2h_w_ptr) return;
    IssueC2HPKT_Ptr(&pC2HEvt->c2h_sfbuff[pC2HEvt->c2h_r_ptr]);
    pC2HEvt->c2h_r_ptr = (uint8_t)((pC2HEvt->c2h_r_ptr + 1u) % WLAN_C2H_RING);
    if (pC2HEvt->c2h_r_ptr != pC2HEvt->c2h_w_ptr) OSSendSignalCommon_Ptr(SIG_C2H);
}

void OSSendSignalCommon_5934D(uint8_t bits)
{
    TaskBitMap = (uint8_t)(TaskBitMap | bits);
    rtos_sema_give(fw_comm_sema);
}

static void send_signal(uint8_t bits)
{
    TaskBitMap = (uint8_t)(TaskBitMap | bits);
    if (wlan_reg_in_interrupt()) {
        int woken = 0;
        rtos_sema_give_from_isr(fw_comm_sema, &woken);
        if (woken) wlan_reg_write32(ICSR_ADDR, ICSR_PENDSVSET);
    } else {
        rtos_sema_give(fw_comm_sema);
    }
}

void SendSignalCommon_5934D(uint8_t bits)
{
    send_signal(bits);
}

void ISRSendSignalCommon_5934D(uint8_t bits)
{
    send_signal(bits);
}

void C2HSpeRPT(void)
{
    uint8_t widx = wlan_reg_read8(WLANFW_REG_SPE_RPT_WIDX);
    uint8_t ridx = wlan_reg_read8(WLANFW_REG_SPE_RPT_RIDX);
    if (widx == ridx) return;
    uint8_t index = (uint8_t)((ridx + 1u) % WLANFW_SPE_RPT_COUNT);
    C2H_EVT_HDR record;
    memset(&record, 0, sizeof record);
    record.cmd_id = C2HID_CCX_TXRPT;
    record.cmd_len = WLANFW_SPE_RPT_SIZE;
    for (unsigned i = 0; i < WLANFW_SPE_RPT_SIZE; ++i)
        record.content[i] = wlan_reg_read8(WLANFW_SPE_RPT_BASE + WLANFW_SPE_RPT_SIZE * index + i);
    C2HInQueue_Ptr(&record);
    /* the MAC's convention: index 15 is written back as 0, and its next record is 1 */
    wlan_reg_write8(WLANFW_REG_SPE_RPT_RIDX, index == WLANFW_SPE_RPT_COUNT - 1u ? 0u : index);
    ISRSendSignalCommon_Ptr(SIG_C2H);
}
