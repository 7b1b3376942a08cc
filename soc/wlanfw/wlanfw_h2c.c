/*
 * The H2C and C2H queues: host commands from the four mailboxes into the ten-slot ring, in
 * strict mailbox order, executed one per signal round in the common task; events through
 * the eight-slot ring, sent one per round; the signal senders of the common task; and the
 * forwarding of the MAC's special reports.
 */
#include <string.h>

#include "wlanfw.h"

/* The Cortex-M interrupt control and state register; bit 28 makes PendSV pending, which performs
   the context switch once the interrupt has returned. */
#define ICSR_ADDR 0xE000ED04u
#define ICSR_PENDSVSET 0x10000000u

/* Equal read and write indexes mean an empty ring. The host has to begin again with mailbox 0,
   because next_box restarts there, and writing 0x0F hands all four mailboxes back. */
void InitC2H_5934D_RAM(void)
{
    pH2CEvt->H2CRPtr = 0;
    pH2CEvt->H2CWPtr = 0;
    pC2HEvt->c2h_r_ptr = 0;
    pC2HEvt->c2h_w_ptr = 0;
    SysMib.next_box = 0;
    wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, 0x0F);
}

/* One slot always stays free so that full and empty can be told apart. With ten slots at most nine
   commands wait: read index 0 and write index 9 give (9 + 1) % 10 = 0, which is full. */
static int h2c_ring_full(void)
{
    return (uint8_t)((pH2CEvt->H2CWPtr + 1u) % WLAN_H2C_RING) == pH2CEvt->H2CRPtr;
}

void H2CInQueue_5934D_RAM(void)
{
    uint8_t pending = (uint8_t)(wlan_reg_read8(WLANFW_REG_HMEBOX_VALID) & 0x0Fu);
    while (pending) {
        /* The valid bit is left set, so the command stays in its mailbox. H2CDeQueue_5934D_RAM
           calls this routine again after it has freed a slot and so picks it up. */
        if (h2c_ring_full()) {
            wlan_reg_set8(WLANFW_REG_FW_ERR1, WLANFW_ERR1_H2C_FULL);
            return;
        }
        uint8_t box = SysMib.next_box;
        /* A filled mailbox that is not the next in turn is not taken, as that would reorder the
           commands. With next_box 1 and pending 0x04 the error registers get 0x81 and the first
           byte of mailbox 1, and next_box stays 1 until that mailbox is filled. */
        if (!(pending & (1u << box))) {
            wlan_reg_set8(WLANFW_REG_FW_ERR0, FES0_H2C_PTR);
            wlan_reg_write8(WLANFW_REG_FW_ERR_NEXTBOX, (uint8_t)(0x80u | box));
            wlan_reg_write8(WLANFW_REG_FW_ERR_BOXID, wlan_reg_read8(WLANFW_REG_HMEBOX(box)));
            return;
        }
        uint32_t word = wlan_reg_read32(WLANFW_REG_HMEBOX(box));
        uint32_t ext = wlan_reg_read32(WLANFW_REG_HMEBOX_EXT(box));
        uint8_t* entry = pH2CEvt->H2CFWBuff[pH2CEvt->H2CWPtr].Content;
        /* Byte 0 of the entry is the command id and bytes 1 to 7 are the payload: three bytes from
           the mailbox and four from its extension. */
        for (unsigned i = 0; i < 4; ++i) {
            entry[i] = (uint8_t)(word >> (8u * i));
            entry[4 + i] = (uint8_t)(ext >> (8u * i));
        }
        /* Hands the mailbox back to the host, so both words must have been read before; the host
           may overwrite them from here on. */
        wlan_reg_write8(WLANFW_REG_HMEBOX_VALID, (uint8_t)(1u << box));
        pending = (uint8_t)(pending & ~(1u << box));
        SysMib.next_box = (uint8_t)((box + 1u) % WLANFW_REG_HMEBOX_COUNT);
        /* The write index moves only after the entry is complete, because H2CDeQueue_5934D_RAM
           takes anything before it as ready. */
        pH2CEvt->H2CWPtr = (uint8_t)((pH2CEvt->H2CWPtr + 1u) % WLAN_H2C_RING);
    }
}

void H2CDeQueue_5934D_RAM(void)
{
    if (pH2CEvt->H2CRPtr == pH2CEvt->H2CWPtr) return;
    uint8_t* entry = pH2CEvt->H2CFWBuff[pH2CEvt->H2CRPtr].Content;
    /* The payload points into the ring itself. The read index therefore advances only after the
       handler has returned; otherwise the refill below could overwrite the slot in use. A handler
       must not keep the pointer. */
    H2CCmdFunc_Ptr(entry[0], &entry[1]);
    pH2CEvt->H2CRPtr = (uint8_t)((pH2CEvt->H2CRPtr + 1u) % WLAN_H2C_RING);
    H2CInQueue_Ptr();
    /* One command per signal, then a new signal for the rest, so the task's other events get their
       turn between commands. */
    if (pH2CEvt->H2CRPtr != pH2CEvt->H2CWPtr) OSSendSignalCommon_Ptr(SIG_H2C);
}

void C2HDeQueue_5934D_RAM(void)
{
    if (pC2HEvt->c2h_r_ptr == pC2HEvt->c2h_w_ptr) return;
    /* As with the commands, the record is sent straight from the ring, and its slot is released
       only afterwards. */
    IssueC2HPKT_Ptr(&pC2HEvt->c2h_sfbuff[pC2HEvt->c2h_r_ptr]);
    pC2HEvt->c2h_r_ptr = (uint8_t)((pC2HEvt->c2h_r_ptr + 1u) % WLAN_C2H_RING);
    if (pC2HEvt->c2h_r_ptr != pC2HEvt->c2h_w_ptr) OSSendSignalCommon_Ptr(SIG_C2H);
}

/* Gives the semaphore with the task-level call only, so it must not be used from an interrupt. The
   two senders below choose the call by context and can be used in both. */
void OSSendSignalCommon_5934D(uint8_t bits)
{
    /* The bits are set before the semaphore is given, so the woken task already finds its work. */
    TaskBitMap = (uint8_t)(TaskBitMap | bits);
    rtos_sema_give(fw_comm_sema);
}

static void send_signal(uint8_t bits)
{
    TaskBitMap = (uint8_t)(TaskBitMap | bits);
    if (wlan_reg_in_interrupt()) {
        int woken = 0;
        rtos_sema_give_from_isr(fw_comm_sema, &woken);
        /* Without this request a common task woken by the interrupt would run only at the next
           scheduling point, not directly after the interrupt. */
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
    /* The read index names the last record already taken, so the new one is the one after it:
       index 5 in the register means record 6 is copied. Each call forwards a single record. */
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

/* ---- the command handlers ------------------------------------------------------------------ */

#define WLAN_MACID_COUNT 16u /* MAC ids with a media status and an entry at 0x400B0105 */

/* The length is not checked against the record, so callers must keep it within the content array;
   those here pass 7 and 3 bytes. The record is cleared first, so unused bytes go out as zero, and
   it is queued before the signal is sent. */
static void queue_c2h(uint8_t id, const uint8_t* p_content, uint8_t len)
{
    C2H_EVT_HDR record;
    memset(&record, 0, sizeof record);
    record.cmd_id = id;
    record.cmd_len = len;
    memcpy(record.content, p_content, len);
    C2HInQueue_Ptr(&record);
    OSSendSignalCommon_Ptr(SIG_C2H);
}

void H2CHDL_RsvdPage(uint8_t* p)
{
    const uint8_t base = wlan_reg_read8(WLAN_MAC(0x209));
    /* The seven page fields are filled as one array from loc_probersp on. They have to stay
       adjacent single bytes in the order of the host's command. The host counts from its own
       start, so base 0x20 and value 3 give page 0x23. */
    uint8_t* pages = &pRPL->loc_probersp;
    for (unsigned i = 0; i < 7; ++i) pages[i] = (uint8_t)(p[i] + base);
}

void MacidDropActionCommon(uint8_t macid, uint8_t drop)
{
    /* Each MAC id has an entry of 16 bytes, so MAC id 2 is at 0x400B0105 + 32 = 0x400B0125. */
    const uint32_t entry = 0x400B0105u + 16u * macid;
    /* The drop bit changes only while transmission is paused and the state machine has come to
       rest. The wait has to follow the pause, or new frames could start in between. */
    WriteTxPauseWithMask_Ptr(0xFF, TXPAUSE_REASON_DROP_MASK, TXPAUSE_REASON_DROP);
    WaitTxStateMachineOk_Ptr();
    if (drop)
        wlan_reg_set8(entry, 0x04);
    else
        wlan_reg_clear8(entry, 0x04);
    WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
}

void MediaConnectionCommon(uint8_t macid)
{
    MacidDropActionCommon(macid, 0);
}

void MediaDisconnectionCommon(uint8_t macid)
{
    MacidDropActionCommon(macid, 1);
}

void H2CHDL_JoinInfo(uint8_t* p)
{
    const uint8_t connect = (uint8_t)(p[0] & 0x01u);
    /* Bit 1 of p[0] makes the command a range. The bytes 3, 2, 5 connect MAC ids 2 to 5, while 1,
       2, 5 connect only 2. If the last id is below the first, the loop does nothing. */
    const unsigned first = p[1];
    const unsigned last = (p[0] & 0x02u) ? p[2] : p[1];
    /* the host's range is kept to the MAC ids the chip has */
    for (unsigned id = first; id <= last && id < WLAN_MACID_COUNT; ++id) {
        SetMediaStatus_5934D_ROM((uint8_t)id, connect);
        /* The status is read back from the ROM's record, and that result, not the host's bit,
           decides between connection and disconnection. */
        if (GetMediaStatus_5934D_ROM((uint8_t)id))
            MediaConnectionCommon((uint8_t)id);
        else
            MediaDisconnectionCommon((uint8_t)id);
    }
    wlan_reg_write8(WLAN_MAC(0x55E), 0);
    /* Applies only when the command starts at MAC id 0 and that id is now disconnected. The radio
       is then closed, unless Bluetooth has asked through H2CHDL_BTWifiCtrl_5934D to keep it on,
       and the power save counters restart from zero. */
    if (first == 0 && !GetMediaStatus_5934D_ROM(0)) {
        if (SysMib.BtParm.BTCtrlRFOn) {
            PsOpenRF_Ptr();
            PS_S2ToS0State_Ptr();
        } else {
            PsCloseRF_Ptr();
        }
        SysMib5934D.smart_ps_rx = 0;
        SysMib5934D.smart_ps_uc_cnt = 0;
        SysMib.PSParm.ps_ctrl = (uint8_t)(SysMib.PSParm.ps_ctrl & ~0xC8u);
    }
}

void H2CHDL_HW_INFO(uint8_t* p)
{
    SysMib.hw_info = (uint8_t)(p[0] & 0x01u);
}

void H2CHDL_Channel_Switch(uint8_t* p)
{
    const uint8_t channel = p[0];
    /* Bits 0 and 1 are the bandwidth and bits 2 to 4 the offset, so 0x05 gives bandwidth 1 and
       offset 1. */
    const uint8_t bw = (uint8_t)(p[1] & 0x03u);
    const uint8_t offset = (uint8_t)((p[1] >> 2) & 0x07u);
    PHY_SwitchChannel(channel, bw, offset, (uint8_t)(p[2] & 0x0Fu));
    PHY_SetBWMode(bw, offset);
    const uint8_t content[7] = {channel, 0, 0, 0, 0, 0, 0};
    queue_c2h(C2HID_CURRENT_CHANNEL, content, sizeof content);
}

void SetTxPauseDRVInfo(uint8_t mask, uint8_t value)
{
    /* Only the bits in the mask are replaced: a stored 0xC0 with mask 0x0F and value 0x35 becomes
       0xC5. */
    SysMib.tx_pause_drv =
        mask == 0xFFu ? value : (uint8_t)((value & mask) | (SysMib.tx_pause_drv & (uint8_t)~mask));
}

void H2CHDL_TX_PAUSE_DRV_INFO(uint8_t* p)
{
    const uint8_t value = p[0], mask = p[1];
    /* Mask 0 turns the command into a pure query: nothing changes, but the report is still sent. */
    if (mask != 0) {
        SetTxPauseDRVInfo(mask, value);
        WriteTxPauseWithMask_Ptr(mask, value, TXPAUSE_REASON_DRV);
    }
    const uint8_t content[3] = {wlan_reg_read8(WLAN_MAC(0x522)), SysMib.tx_pause_drv,
                                SysMib.tx_pause_extra};
    queue_c2h(C2HID_TX_PAUSE_RPT, content, sizeof content);
}

void H2CHDL_SetPwrMode(uint8_t* p)
{
    PS_PARM* ps = &SysMib.PSParm;
    const uint8_t mode = (uint8_t)(p[0] & 0x7Fu);
    ps->ps_mode = mode;
    ps->companion = (uint8_t)(p[0] >> 7);
    /* The two halves of the byte are swapped, 0x21 becoming 0x12, so the low nibble mirrored to
       0x1BE at the end is the host's high nibble. */
    ps->listen = (uint8_t)((p[1] >> 4) | (p[1] << 4));
    ps->smart_ps = p[2];
    ps->ps_ctrl = (uint8_t)((ps->ps_ctrl & ~0x02u) | ((p[3] & 0x01u) << 1));
    ps->BcnEarlyC2HEn = (uint8_t)((p[3] >> 2) & 1u);
    ps->PsPollBcnEn = (uint8_t)((p[3] >> 3) & 1u);
    if (ps->PsPollBcnEn) {
        ps->BcnEarlyStep = 2;
        /* Bits 0 and 9 of pspoll_switch must both be set for the host's own time, which sits in
           bits 1 to 3. For 0x0207 the field is 3 and the time (3 + 2) * 8 = 40; without the switch
           it is 48. */
        if ((SysMib5934D.pspoll_switch & 0x0201u) == 0x0201u)
            ps->BcnEarlyTime = (uint8_t)((((SysMib5934D.pspoll_switch >> 1) & 7u) + 2u) * 8u);
        else
            ps->BcnEarlyTime = 48;
    }
    uint8_t req = p[4];
    /* During a scan the requested state is only remembered in ScanPwrState, and S5 is requested in
       its place. The mirror register 0x1BB also shows S5 then. */
    if (ps->ScanEn) {
        ps->ScanPwrState = p[4];
        req = PS_STATE_S5;
    }
    SetPwrStateReg_Ptr(2, req);
    /* Bit 7 of the stored byte survives; the host supplies only the lower seven. */
    SysMib.PSBTParm[0] = (uint8_t)((SysMib.PSBTParm[0] & 0x80u) | (p[5] & 0x7Fu));
    PSSetMode_5934D_ROM(p);
    if (mode == 1) {
        ps->ps_flags = (uint8_t)(ps->ps_flags & ~0x04u);
        /* Clears the first eight bytes of the record by position, not by name. A member moved into
           or out of that area changes what entering mode 1 resets. */
        memset(&SysMib5934D, 0, 8);
    }
    if (mode != 0) {
        wlan_reg_write8(WLAN_MAC(0x692), 2);
        ps->PSPollRetryCnt = 0;
    }
    wlan_reg_write8(WLAN_MAC(0x1B9), 1);
    wlan_reg_write8(WLAN_MAC(0x1B8), 1);
    wlan_reg_write8(WLAN_MAC(0x1BA), mode);
    wlan_reg_write8(WLAN_MAC(0x1BB), req);
    wlan_reg_write8(WLAN_MAC(0x1BE), (uint8_t)(ps->listen & 0x0Fu));
}

void H2CHDL_PSTuningParm(uint8_t* p)
{
    (void)p;
}

void H2CHDL_Accepted47(uint8_t* p)
{
    (void)p;
}

/* Returns the base value for register 0x527 and sets up the window interrupt to match. Without a
   window the stored periods are cleared and the interrupt bit is masked. */
static uint8_t ct_window_setup(uint8_t para, uint8_t with_window, uint8_t without_window)
{
    if (para & P2P_CTWINDOW_EN) {
        wlan_reg_write8(WLAN_MAC(0x134), 0x40);
        setwlanimr_5934D_ROM(0, 0x40);
        return with_window;
    }
    SysMib.P2PPSInfo.bCTWPeriod = 0;
    SysMib.P2PPSInfo.bSpecCTWPeriod = 0;
    clrwlanimr_5934D_ROM(0, 0x40);
    return without_window;
}

void H2CHDL_P2PPSOffload(uint8_t* p)
{
    P2PPS_INFO* p2p = &SysMib.P2PPSInfo;
    /* Read before anything writes the register. The client path merges its new bits into this
       value, while the owner path builds the register afresh. */
    const uint8_t before = wlan_reg_read8(WLAN_MAC(0x527));
    const uint8_t para = p[0];
    p2p->P2PPSPara = para;
    if (para & P2P_ROLE_GO) {
        if (!(para & P2P_OFFLOAD_EN)) {
            wlan_reg_write8(WLAN_MAC(0x527), 1);
            if (p2p->GOCurState == P2P_GO_SCAN) ChangeP2PPSOwnerState(P2P_GO_DISABLE);
            return;
        }
        setftimr_5934D_ROM(2, 0x03);
        /* With a window, the first absence schedule and no discovery the value is 0x29 | 0x12 |
           0x40 = 0x7B. */
        uint8_t v = ct_window_setup(para, 0x29, 0x21);
        if (para & P2P_NOA0_EN) v |= 0x12u;
        if (para & P2P_NOA1_EN) v |= 0x14u;
        if (para & P2P_ALL_STA_SLEEP) v |= 0x80u;
        if (!(para & P2P_DISCOVERY)) v |= 0x40u;
        wlan_reg_write8(WLAN_MAC(0x527), v);
        /* A disabled owner goes through the all-on state first, so the change to scan or all-off
           below never starts directly from disabled. */
        if (p2p->GOCurState == P2P_GO_DISABLE) ChangeP2PPSOwnerState(P2P_GO_ALLON);
        if (para & P2P_DISCOVERY)
            ChangeP2PPSOwnerState(P2P_GO_SCAN);
        else if (wlan_reg_read8(WLAN_MAC(0x543)) & 0x80u)
            ChangeP2PPSOwnerState(P2P_GO_ALLON);
        else
            ChangeP2PPSOwnerState(P2P_GO_ALLOFF);
        wlan_reg_write8(WLAN_MAC(0x540), 0x22);
        return;
    }
    if (!(para & P2P_OFFLOAD_EN)) {
        wlan_reg_write8(WLAN_MAC(0x527), 1);
        /* The client leaves S5 or S6 before the offload is torn down. InitP2PPS comes last because
           these branches still need ClientCurState. */
        if (p2p->ClientCurState == PS_STATE_S5)
            Change_PS_State_Ptr(PS_STATE_S2, 0);
        else if (p2p->ClientCurState == PS_STATE_S6)
            Change_PS_State_Ptr(PS_STATE_S0, 0);
        CheckLPSTxPktInInAPRFOn();
        ChangePSStateByRPWM();
        InitP2PPS();
        return;
    }
    setftimr_5934D_ROM(2, 0x03);
    uint8_t v = (uint8_t)(before | ct_window_setup(para, 0x39, 0x31));
    if (para & P2P_NOA0_EN) v |= 0x02u;
    if (para & P2P_NOA1_EN) v |= 0x04u;
    wlan_reg_write8(WLAN_MAC(0x527), v);
    if (para & P2P_DISCOVERY) {
        if (p2p->ClientCurState != PS_STATE_S5) Change_PS_State_Ptr(PS_STATE_S5, 0);
    } else {
        wlan_reg_set8(WLAN_MAC(0x527), 0x40);
        /* Leaving discovery means leaving S5 through S2 first. Bit 7 of 0x543 then decides between
           the state the host requested and S4. If the client was not in S5, its record is only
           brought in line with the current power state. */
        if (p2p->ClientCurState == PS_STATE_S5) {
            PS_S5ToS2State_5934D_ROM();
            if (wlan_reg_read8(WLAN_MAC(0x543)) & 0x80u)
                ChangePSStateByRPWM();
            else
                Change_PS_State_Ptr(PS_STATE_S4, 0);
        } else {
            p2p->ClientCurState = SysMib.PSParm.current_ps_state;
        }
    }
    wlan_reg_write8(WLAN_MAC(0x540), 0x22);
}

void H2CHDL_PS_SCAN(uint8_t* p)
{
    SysMib.PSParm.ScanEn = p[0];
    /* ScanEn is stored before this test because the TDMA slot routines read it. While the TDMA
       runs, the power state and register 0x778 are theirs to switch, so nothing more is done here. */
    if (p[0] == 0 || (SysMib.BtTdmaParm.flags0 & TDMA_ENABLE)) return;
    Change_PS_State_Ptr(PS_STATE_S2, 0);
    const uint8_t bt = SysMib.PSBTParm[0];
    /* Bit 1 must be set and bit 3 clear: 0x06 writes 13, 0x02 writes 9, and 0x0A leaves the
       register alone. */
    if ((bt & 0x02u) && !(bt & 0x08u)) Write778_Ptr((bt & 0x04u) ? 13 : 9);
}

void H2CHDL_S1_NULL1_CTRL(uint8_t* p)
{
    SysMib5934D.s1_null_ctrl[0] = p[0];
    SysMib5934D.s1_null_ctrl[1] = p[1];
}

void H2CHDL_BTPSTDMA_5934D(uint8_t* p)
{
    BT_TDMA_PARM* t = &SysMib.BtTdmaParm;
    const H2C_BT_PS_TDMA* cmd = (const H2C_BT_PS_TDMA*)p;
    /* Taken before flags0 is overwritten, since the switch-off branch needs to know whether the
       TDMA was running. */
    const uint8_t was_on = (uint8_t)(t->flags0 & TDMA_ENABLE);
    t->flags0 = cmd->flags0;
    t->TBTTOnPeriod = cmd->TBTTOnPeriod;
    t->MedPeriod = cmd->MedPeriod;
    t->flags3 = cmd->flags3;
    t->flags4 = cmd->flags4;
    if (t->flags0 & TDMA_ENABLE) {
        if ((t->flags3 & TDMA_SCO_OPTION) && (t->MedPeriod & 0x10u))
            SysMib5934D.tdma_ext_active = 1;
        /* Only the low byte is kept, so the slot arithmetic holds for beacon intervals up to 255. */
        t->BCNIvl = (uint8_t)wlan_reg_read16(WLAN_MAC(0x554));
        t->HalfBCNIvl = (uint8_t)(t->BCNIvl / 2u);
        uint8_t on = cmd->TBTTOnPeriod;
        /* Without SCO the WLAN slot is kept between 3 and 42 units: 50 becomes 42, and the
           threshold below is then 52. With SCO the host's value is taken as it is. */
        if (!(t->flags3 & TDMA_SCO_OPTION)) on = on < 3u ? 3u : on > 42u ? 42u : on;
        t->TBTTOnPeriod = on;
        t->extensionthreshold = (uint8_t)(on + 10u);
        if (t->flags4 & TDMA_FLEXIBLE_EXTENSION) {
            /* For a period of 20 the thresholds are 6, 3 and 6 through integer division, and the
               half periods are 10. */
            t->ExtensionThreshold1 = (uint8_t)(on / 3u);
            t->ExtensionThreshold2 = (uint8_t)(t->ExtensionThreshold1 / 2u);
            t->ExtensionThreshold3 = (uint8_t)(on / 3u);
            t->HalfTBTTOnPeriod = (uint8_t)(on / 2u);
            t->HalfMedPeriod = (uint8_t)(on / 2u);
            wlan_reg_write8(WLAN_MAC(0x13E), 0x08);
            setftimr_5934D_ROM(2, 0x08);
        }
        if (t->flags0 & TDMA_AUTO_WAKEUP) {
            if (t->flags4 & TDMA_LONG_NAV) SetPwrStateReg_Ptr(2, 4);
            wlan_reg_write8(WLAN_MAC(0x500), 0x1C);
            wlan_reg_write8(WLAN_MAC(0x501), 0x11);
        }
        if (t->flags0 & TDMA_HID_SLOT_TOGGLE) {
            t->HIDPTATableEn = 1;
            t->HIDSlotCnt = 0;
            t->HIDPTATableBackUp =
                (uint32_t)wlan_reg_read16(WLAN_MAC(0x6C6)) << 16 | wlan_reg_read16(WLAN_MAC(0x6C4));
        }
        wlan_reg_write8(WLAN_MAC(0x558), 4);
        /* An extension may be under way when the command arrives. The table turns its marker into
           the step that is due, 1 to 1, 4 to 4, 6 to 2 and 7 to 5; the other values leave the
           count alone. The marker can then be cleared without stalling the sequence. */
        static const uint8_t period_count[8] = {0, 1, 0, 0, 4, 0, 2, 5};
        if (t->WLANPeriodTemp < 8u && period_count[t->WLANPeriodTemp])
            t->WLANPeriodCount = period_count[t->WLANPeriodTemp];
        t->WLANPeriodTemp = 0;
        if (!(t->flags4 & TDMA_LONG_NAV)) SysMib5934D.tdma_ext_enable |= 0x01u;
    } else {
        InitBTypeTDMA2_Ptr();
        Write778_Ptr((cmd->flags0 & 0x40u) ? 13 : (cmd->flags3 & 0x08u) ? 3 : 1);
        WriteTxPauseWithMask_Ptr(0xFF, 0, 0);
        /* The access point may still take the station for asleep from the last BT slot, so it is
           told that the station is awake. This is needed only if the TDMA was on, and possible
           only with a null page loaded. */
        if (was_on && pRPL->loc_nulldata != 0) IssueNullData_Ptr(0, 8);
        wlan_reg_write8(WLAN_MAC(0x500), 0x1C);
        wlan_reg_write8(WLAN_MAC(0x501), 0x43);
        ChangeCoexTable_Ptr(0);
    }
    t->flags6 = (uint8_t)(t->flags6 & ~TDMA_WIFI_ACTIVE);
    /* Marks no WLAN slot as open, so the next call of BT_TDMA_Slot_Operation_0and3_5934D runs in
       full instead of returning early. */
    t->WLANOnPeriod = 0;
    if (t->flags3 & TDMA_REDUCE_WIFI_POWER) {
        SysMib.BtParm.flags |= BTPARM_DAC_SWING_EN;
    } else {
        /* The swing is restored before the flag is cleared, because DacSwing_5934D_RAM writes
           nothing without the flag. */
        DacSwing_Ptr(1);
        SysMib.BtParm.flags = (uint8_t)(SysMib.BtParm.flags & ~BTPARM_DAC_SWING_EN);
    }
    if (!(t->flags0 & TDMA_ENABLE)) t->flags4 = (uint8_t)(t->flags4 & ~TDMA_FLEXIBLE_EXTENSION);
    SysMib5934D.tdma_ext_quarter = (uint8_t)(SysMib5934D.tdma_ext_ctrl / 4u);
    SysMib5934D.tdma_updated = 1;
    if (SysMib5934D.tdma_ext_active) {
        /* Uses the host's period, not the clamped one. With BCNIvl 100, 4 in register 0x558 and a
           period of 20 the guard is 100 - 4 - 20 - 3 = 73. */
        SysMib5934D.tdma_ext_p1 = cmd->TBTTOnPeriod;
        SysMib5934D.tdma_ext_guard =
            (uint8_t)(t->BCNIvl - wlan_reg_read8(WLAN_MAC(0x558)) - cmd->TBTTOnPeriod - 3u);
        SysMib5934D.tdma_ext_applied = 1;
    }
}

void H2CHDL_BTWifiCtrl_5934D(uint8_t* p)
{
    /* Both tables are indexed by the sub-command and must stay in step: sub-command 1 sends
       mailbox command 0x2A with 6 bytes. */
    static const uint8_t mailbox_cmd[5] = {0x29, 0x2A, 0x31, 0x32, 0x33};
    static const uint8_t mailbox_len[5] = {2, 6, 1, 1, 6};
    H2C_BT_WIFI_CTRL* cmd = (H2C_BT_WIFI_CTRL*)p;
    BT_PARM* bt = &SysMib.BtParm;
    switch (cmd->sub) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            WL2BTMailbox_Ptr(mailbox_cmd[cmd->sub], mailbox_len[cmd->sub], cmd->data);
            break;
        case H2C_BTWIFI_LOOPBACK:
            C2HBTLoopback_Ptr();
            break;
        case H2C_BTWIFI_RA_OFFSET:
            bt->RAOffsetEn = cmd->data[0];
            bt->RAOffset = cmd->data[1];
            bt->RAOffsetMCS7 = cmd->data[2];
            bt->RAOffsetMCS6 = cmd->data[3];
            bt->RAOffsetMCS5 = cmd->data[4];
            break;
        case H2C_BTWIFI_HID_TABLE:
            SysMib.BtTdmaParm.HIDPTATableInterval = cmd->data[0];
            /* Lowest byte first, after the interval byte: 11 22 33 44 in hexadecimal becomes
               0x44332211. */
            SysMib.BtTdmaParm.HIDPTATable = (uint32_t)cmd->data[4] << 24 |
                                            (uint32_t)cmd->data[3] << 16 |
                                            (uint32_t)cmd->data[2] << 8 | cmd->data[1];
            break;
        case H2C_BTWIFI_TDMA_EXT_CTRL:
            /* Rotates the byte left by two bits, so 0x41 becomes 0x05. H2CHDL_BTPSTDMA_5934D later
               divides by 4 and so gets the host's low six bits back, here 1. */
            SysMib5934D.tdma_ext_ctrl = (uint8_t)((cmd->data[0] << 2) | (cmd->data[0] >> 6));
            break;
        case H2C_BTWIFI_TDMA_EXT_ENABLE:
            SysMib5934D.tdma_ext_enable =
                (uint8_t)((SysMib5934D.tdma_ext_enable & ~0x01u) | (cmd->data[0] & 0x01u));
            break;
        case H2C_BTWIFI_BT_RF_SWITCH:
            /* The choice is also kept for H2CHDL_JoinInfo, which reads it when MAC id 0
               disconnects and leaves the radio open if it is set. */
            bt->BTCtrlRFOn = (uint8_t)(cmd->data[0] & 0x01u);
            if (bt->BTCtrlRFOn)
                PsOpenRF_Ptr();
            else
                PsCloseRF_Ptr();
            break;
        default:
            WL2BTMailbox_Ptr(0xFF, 1, cmd->data);
            break;
    }
}

/* The position in this list is also the place in saved_masks, four bytes per register, so saving
   and restoring must walk it in the same order. */
static const uint32_t plcp_mask_regs[3] = {WLAN_MAC(0x130), WLAN_MAC(0x120), WLAN_MAC(0x138)};

void H2CHDL_UnSupport_PlcpHdr_report(uint8_t* p)
{
    PLCP_RPT* r = &SysMib.plcp_rpt;
    if (p[0] & 0x01u) {
        r->flags = (uint8_t)(p[0] & 0x03u);
        /* The threshold comes high byte first: 0x05, 0xDC is 1500. */
        r->threshold = (uint16_t)(p[1] << 8 | p[2]);
        /* All twelve mask bytes are saved and cleared, so that afterwards only bit 0x10 of 0x130
           can raise an interrupt. Each start overwrites the saved bytes, so a stop has to come
           before the next start. */
        for (unsigned g = 0; g < 3; ++g)
            for (unsigned i = 0; i < 4; ++i) {
                r->saved_masks[4 * g + i] = wlan_reg_read8(plcp_mask_regs[g] + i);
                wlan_reg_write8(plcp_mask_regs[g] + i, 0);
            }
        wlan_reg_write8(WLAN_MAC(0x130), 0x10);
        return;
    }
    /* Clearing the flags also ends the loop in Check_2SS_LDPC_Packet, which tests them before
       every round. */
    r->flags = 0;
    r->threshold = 0;
    for (unsigned g = 0; g < 3; ++g)
        for (unsigned i = 0; i < 4; ++i)
            wlan_reg_write8(plcp_mask_regs[g] + i, r->saved_masks[4 * g + i]);
}

/* A max_rounds of 0 runs until the report is switched off. The flag is tested only between rounds,
   and the polls inside a round have no time limit. */
void Check_2SS_LDPC_Packet(uint32_t max_rounds)
{
    PLCP_RPT* r = &SysMib.plcp_rpt;
    for (uint32_t round = 0; (r->flags & 0x01u) && (max_rounds == 0 || round < max_rounds);
         ++round) {
        /* Waits for the bit to go low and then high, so a round begins with a fresh packet and not
           in the middle of one already running. */
        wlan_reg_poll(WLAN_MAC(0x662), 1, 0x01, 0, WLAN_POLL_FOREVER, 0);
        wlan_reg_poll(WLAN_MAC(0x662), 1, 0x01, 0x01, WLAN_POLL_FOREVER, 0);
        wlan_reg_write8(WLAN_MAC(0x743), 0x10);
        wlan_reg_poll(WLAN_MAC(0x740), 4, 0x04000000u, 0x04000000u, WLAN_POLL_FOREVER, 0);
        const uint32_t first = wlan_reg_read32(WLAN_MAC(0x740));
        wlan_reg_write8(WLAN_MAC(0x743), 0x20);
        /* The same address is read twice on purpose: bit 0x40 is taken from the first read and bit
           0x08 from the second, so neither read can be dropped or merged. */
        const uint8_t second = wlan_reg_read8(WLAN_MAC(0x740));
        const uint8_t third = wlan_reg_read8(WLAN_MAC(0x740));
        const uint8_t rate = (uint8_t)first;
        /* The length is in bytes 1 and 2, low byte first. From 0x0405DC09 the rate is 0x09 and the
           length 0x05DC = 1500; rate index 9 is above 7, so this packet counts as unsupported. */
        const uint16_t length = (uint16_t)((first >> 16 & 0xFFu) << 8 | (first >> 8 & 0xFFu));
        const int unsupported = (rate & 0x7Fu) > 7u || (rate & 0x80u) || (second & 0x40u);
        if (unsupported && (r->flags & 0x02u) && length >= r->threshold) {
            wlan_reg_write8(WLAN_MAC(0x1C4), (uint8_t)length);
            wlan_reg_write8(WLAN_MAC(0x1C5), (uint8_t)(length >> 8));
            wlan_reg_write8(WLAN_MAC(0x1C6),
                            (uint8_t)((second & 0x40u) | (third & 0x08u) | (rate & 0x80u)));
            wlan_reg_write8(WLAN_MAC(0x1C7), (uint8_t)(rate & 0x7Fu));
            /* Bit 7 is flipped only after the four report bytes are in place, so whoever watches
               for the change finds them complete. */
            wlan_reg_write8(WLAN_MAC(0x12F), (uint8_t)(wlan_reg_read8(WLAN_MAC(0x12F)) ^ 0x80u));
        }
    }
}

void H2CHDL_Customer_Roaming_Func(uint8_t* p)
{
    ROAM_INFO* r = &SysMib.roam;
    const H2C_CUSTOMER_ROAMING* cmd = (const H2C_CUSTOMER_ROAMING*)p;
    if (cmd->flags & H2C_ROAM_ENABLE) {
        r->enable = 1;
        r->trigger = (uint8_t)((cmd->flags >> H2C_ROAM_TRIGGER_SHIFT) & 0x07u);
        r->rssi_level = cmd->rssi_level;
        r->step = cmd->step;
        r->count = cmd->count;
        /* the host's count is kept to the table */
        for (unsigned i = 0; i < cmd->count && i < ROAM_TABLE; ++i) r->table[i] = cmd->step;
        /* Computed from the host's own count, not from the number of table entries filled: count
           10 and step 5 give 50. */
        r->total = (uint16_t)(cmd->count * cmd->step);
        r->extra = cmd->extra;
        r->counter = 0;
        r->last_value = 0xFF;
        /* The two-bit field is doubled, so the mode is 0, 2, 4 or 6. */
        r->mode = (uint8_t)(2u * ((cmd->flags >> H2C_ROAM_MODE_SHIFT) & 0x03u));
        return;
    }
    /* Switching off restores defaults for the fields below but leaves the table, total and extra
       as they were; these are written again at the next enable. */
    r->enable = 0;
    r->rssi_level = 150;
    r->counter = 0;
    r->last_value = 0xFF;
    r->trigger = 0;
    r->mode = 0;
    r->step = 0xFF;
    r->count = 0xFF;
}

void H2CHDL_IOT_FUNCS(uint8_t* p)
{
    if (p[0] != 0) return;
    /* Bit 1 is forced on and becomes bit 9 of pspoll_switch, so the test below depends only on bit
       0 of p[1]. With p[1] = 0x07 and p[2] = 0x14 the switch is 0x0207 and the beacon limit 5 - 1
       = 4. H2CHDL_SetPwrMode reads the same switch for its early time. */
    const uint8_t next = (uint8_t)((p[2] & 0x01u) | 0x02u | (p[2] & 0xE0u));
    SysMib5934D.pspoll_switch = (uint16_t)(p[1] | next << 8);
    if ((SysMib5934D.pspoll_switch & 0x0201u) != 0x0201u) return;
    SysMib.PSParm.BCNTOLimit = (uint8_t)(((p[2] >> 2) & 0x07u) - 1u);
    setwlanimr_5934D_ROM(2, 0x60);
    clrwlanimr_5934D_ROM(2, 0x18);
    wlan_reg_write8(WLAN_MAC(0x640), 0xFF);
}

/* ---- the dispatcher ------------------------------------------------------------------------ */

typedef struct {
    uint8_t id;
    void (*handler)(uint8_t* p_payload);
} H2CRow;

#define WLANFW_H2C_ROW(id, name) {id, name},
#define WLANFW_H2C_ROM_ROW(id, name) {id, H2CHDL_##name##_5934D_ROM},
/* The firmware's own rows stand before the ROM's, and the lookup takes the first match, so an id
   present in both lists goes to the firmware's handler. */
static const H2CRow h2c_table[] = {WLANFW_H2C_HANDLERS(WLANFW_H2C_ROW)
                                       WLAN_ROM_H2C_HANDLERS(WLANFW_H2C_ROM_ROW)};
#undef WLANFW_H2C_ROW
#undef WLANFW_H2C_ROM_ROW

/* Returns a pointer to the handler, or NULL for an id that is in neither list; the caller has to
   check. */
void (*H2CHandlerOf_5934D(uint8_t cmd_id))(uint8_t*)
{
    for (unsigned i = 0; i < sizeof h2c_table / sizeof h2c_table[0]; ++i)
        if (h2c_table[i].id == cmd_id) return h2c_table[i].handler;
    return NULL;
}

void H2CCmdFunc_5934D(uint8_t cmd_id, uint8_t* p_payload)
{
    void (*handler)(uint8_t*) = H2CHandlerOf_5934D(cmd_id);
    if (!handler) {
        /* An unknown command is dropped, with its id left in the error register for the host.
           H2CDeQueue_5934D_RAM still moves on to the next entry, so the queue does not stall. */
        wlan_reg_set8(WLANFW_REG_FW_ERR0, FES0_H2C_CMDID);
        wlan_reg_write8(WLANFW_REG_FW_ERR_CMDID, cmd_id);
        return;
    }
    handler(p_payload);
}
