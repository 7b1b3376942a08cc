/*
 * Scan offload: the low-power core scans while the host sleeps.
 *
 * The periodic channel survey (d0_fun_En): software timer 3 starts a survey, software timer 4
 * steps through the host's channel list (channel, gain, dwell time, probe request) and the end
 * restores the registers and hands C2H 0x07 to the host. The network-list match (RTD3_fun_En,
 * NLO_fun_En): while a survey runs the receive scan passes every beacon and probe response
 * here, and an SSID equal to one of the host's three profiles wakes the host with reason 0x24.
 *
 * The scan control (H2C 0x86's enables and absolute page numbers) is the first four bytes of
 * the hardware-parameter block, whose first byte the inactive power save reads to restart
 * timer 3. The profiles are the network-list block (pNetworkListInfo).
 *
 * Frames come from the air: every byte is read through ReadRxBuff with its wrap, the element
 * walk stays inside the frame's elements (the packet length counts the 4-byte FCS, so they
 * span length - 40 bytes from byte 36), and an element must end inside that span. The host's
 * SSID lengths are clamped to the 32-byte profile entries.
 */
#include <string.h>

#include "wlanfw.h"

#define SCAN_REG_CONFIGURED WLAN_MAC(0x631) /* bit 6 */
#define SCAN_REG_STATUS WLAN_MAC(0x632)
#define SCAN_ST_SURVEY_ON 0x01u
#define SCAN_ST_SSID_LOADED 0x02u
#define SCAN_ST_RUNNING 0x04u
#define SCAN_ST_PROBE 0x08u
#define SCAN_REG_CHANNEL WLAN_MAC(0x633)
#define SCAN_REG_CANDIDATES WLAN_MAC(0x4FC)
#define SCAN_REG_RX_DROP WLAN_MAC(0x286)
#define SCAN_RX_DROP_ENABLED 0x04u
#define SCAN_BB_GAIN_A WLAN_MAC(0xC50)
#define SCAN_BB_GAIN_B WLAN_MAC(0xC58)
#define SCAN_BB_GAIN_C WLAN_MAC(0xE08)
#define SCAN_SURVEY_TIMER 3u
#define SCAN_STEP_TIMER 4u
#define SCAN_SURVEY_PERIOD 10000u
#define SCAN_FIRST_STEP 10u
#define SCAN_CHANNEL_ENTRIES 16u /* the first channel entry's byte in the survey page */
#define SCAN_SSID_BYTES 32u      /* the first SSID's byte in the SSID page */
#define SCAN_ELEMENTS 36u        /* a beacon's or probe response's first element */
#define SCAN_ELEMENT_SPAN_LESS 40u
#define SCAN_PS_S2_TRIES 11u
#define TXBUF_BASE 0x40090000u
#define TXBUF_MASK 0x7FFFu /* 32 KB */

#define SCAN_DBG(...)                                                                          \
    do {                                                                                       \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & DBG_CLASS_WLANFW_OFFLOAD) DiagPrintf(__VA_ARGS__); \
    } while (0)

SURVEY_PARA surveyPara;
uint8_t bScanStart;

static SCAN_CTRL* ctrl(void)
{
    return (SCAN_CTRL*)(void*)SysMib.HwParm;
}

static NETWORK_LIST_INFO* network_list(void)
{
    return (NETWORK_LIST_INFO*)(void*)SysMib.NetworkListInfo;
}

/* A byte of the transmit buffer at a position (page x 128 + offset), which wraps inside the
 * buffer: the host's page numbers, channel count and SSID lengths never lead past it. */
static uint8_t txbuf_byte(uint32_t pos)
{
    return wlan_reg_read8(TXBUF_BASE + (pos & TXBUF_MASK));
}

static uint8_t page_byte(uint8_t page, unsigned i)
{
    return txbuf_byte(128u * page + i);
}

static uint8_t survey_byte(unsigned i)
{
    return page_byte(ctrl()->loc_scan_info, i);
}

/* ---- H2C 0x86 ------------------------------------------------------------------------------ */

void getScanCmdInfo(void)
{
    SURVEY_PARA* s = &surveyPara;
    uint8_t* dst = &s->NumOfchannels;
    for (unsigned i = 0; i < SCAN_CMD_INFO_BYTES; ++i) dst[i] = survey_byte(i);
    SCAN_DBG("\rNumOfchannels = %x \n", s->NumOfchannels);
    SCAN_DBG("\rOriginalChl = %x \n", s->OriginalChl);
    SCAN_DBG("\rOriginalBW = %x \n", s->OriginalBW);
    SCAN_DBG("\rOriginalch40offset = %x \n", s->Originalch40offset);
    SCAN_DBG("\rOriginalch80offset = %x \n", s->Originalch80offset);
    SCAN_DBG("\rbPriodScan = %x \n", s->bPriodScan);
    SCAN_DBG("\rPriodScanTime = %x \n", s->PriodScanTime);
}

void getSSIDInfo(void)
{
    NETWORK_LIST_INFO* nl = network_list();
    const uint8_t page = ctrl()->loc_SSID_info;
    /* each SSID stands right behind the one before, as long as the host said it is */
    uint32_t pos = 128u * page + SCAN_SSID_BYTES;
    for (unsigned n = 0; n < SCAN_PROFILES; ++n) {
        const uint8_t host_len = page_byte(page, n);
        PROFILE_SSID* p = &nl->Profile_SSID[n];
        p->len = host_len > SCAN_SSID_MAX ? SCAN_SSID_MAX : host_len;
        for (unsigned i = 0; i < p->len; ++i) p->ssid[i] = txbuf_byte(pos + i);
        pos += host_len;
    }
    SCAN_DBG("\rSSID len[0] = %x \n", nl->Profile_SSID[0].len);
    for (unsigned i = 0; i < nl->Profile_SSID[0].len; ++i)
        SCAN_DBG("\r%x ", nl->Profile_SSID[0].ssid[i]);
}

void H2CHDL_D0ScanOffloadCtrl(uint8_t* p)
{
    const H2C_D0_SCAN_OFFLOAD_CTRL* cmd = (const H2C_D0_SCAN_OFFLOAD_CTRL*)p;
    SCAN_CTRL* c = ctrl();
    const uint8_t boundary = wlan_reg_read8(WLAN_MAC(0x209));
    c->fun_en = (uint8_t)(cmd->fun_en & H2C_SCAN_FUN_MASK);
    c->loc_probe_packet = (uint8_t)(boundary + cmd->loc_probe_packet);
    c->loc_scan_info = (uint8_t)(boundary + cmd->loc_scan_info);
    c->loc_SSID_info = (uint8_t)(boundary + cmd->loc_SSID_info);
    SCAN_DBG("\rGet H2CHDL_D0ScanOffloadCtrl \n");
    SCAN_DBG("\rSysMib.ScanCtrl.fun_En.d0_fun_En =%x\n", (c->fun_en & H2C_SCAN_D0) != 0);
    SCAN_DBG("\rSysMib.ScanCtrl.fun_En.RTD3_fun_En =%x\n", (c->fun_en & H2C_SCAN_RTD3) != 0);
    SCAN_DBG("\rSysMib.ScanCtrl.fun_En.NLO_fun_En =%x\n", (c->fun_en & H2C_SCAN_NLO) != 0);
    SCAN_DBG("\rpparam->loc_probe_packet =%x \n", cmd->loc_probe_packet);
    SCAN_DBG("\rSysMib.ScanCtrl.loc_probe_packet =%x \n", c->loc_probe_packet);
    SCAN_DBG("\rpparam->loc_scan_info =%x \n", cmd->loc_scan_info);
    SCAN_DBG("\rSysMib.ScanCtrl.loc_scan_info =%x \n", c->loc_scan_info);
    SCAN_DBG("\rSysMib.ScanCtrl.loc_SSID_info =%x \n", c->loc_SSID_info);
    if (c->fun_en & (H2C_SCAN_D0 | H2C_SCAN_NLO)) {
        wlan_reg_set8(SCAN_REG_CONFIGURED, 0x40);
        getScanCmdInfo();
    }
    if (c->fun_en & H2C_SCAN_D0) {
        wlan_reg_set8(SCAN_REG_STATUS, SCAN_ST_SURVEY_ON);
        wlan_reg_clear8(WLAN_MAC(0x609), 0x01);
        wlan_reg_clear8(WLAN_MAC(0x608), 0x80);
        if (c->fun_en & H2C_SCAN_RX_DROP) {
            wlan_reg_set8(SCAN_REG_RX_DROP, SCAN_RX_DROP_ENABLED);
            surveyPara.drop_set = 1;
        }
        setwlanimr_5934D_ROM(0, 8);
        if (!(c->fun_en & H2C_SCAN_RTD3))
            StartSWTimer(SCAN_SURVEY_TIMER, SCAN_SURVEY_PERIOD, surveyCmdHdl);
    }
    if (c->fun_en & H2C_SCAN_RTD3) {
        wlan_reg_set8(SCAN_REG_STATUS, SCAN_ST_SSID_LOADED);
        getSSIDInfo();
    }
}

void StartSWTimer3(uint8_t period)
{
    WLAN_TRACE("StartSWTimer3(%x)", period);
    StartSWTimer(SCAN_SURVEY_TIMER, period, surveyCmdHdl);
}

/* ---- the survey ---------------------------------------------------------------------------- */

void getNextChannelInfo(uint8_t index)
{
    CHANNEL_INFO* ch = &surveyPara.chInfo;
    const unsigned at = SCAN_CHANNEL_ENTRIES + 4u * index;
    ch->channel = survey_byte(at);
    ch->gain = survey_byte(at + 1u);
    ch->dwell = survey_byte(at + 2u);
    ch->send_probe = survey_byte(at + 3u);
}

void SetRegBeforeScan(void)
{
    SURVEY_PARA* s = &surveyPara;
    s->saved_c50 = wlan_reg_read8(SCAN_BB_GAIN_A);
    s->saved_c58 = wlan_reg_read8(SCAN_BB_GAIN_B);
    wlan_reg_write8(SCAN_BB_GAIN_A, (uint8_t)((s->saved_c50 & 0x80u) | 0x17u));
    wlan_reg_write8(SCAN_BB_GAIN_B, (uint8_t)((s->saved_c58 & 0x80u) | 0x17u));
    s->saved_608 = wlan_reg_read8(WLAN_MAC(0x608));
    wlan_reg_write8(WLAN_MAC(0x608), (uint8_t)(s->saved_608 & ~0x80u));
    s->saved_6a0 = wlan_reg_read16(WLAN_MAC(0x6A0));
    wlan_reg_write8(WLAN_MAC(0x6A0), 0x20);
    wlan_reg_write8(WLAN_MAC(0x6A1), 1);
    SetBWMode_N(0, 0, 1);
}

void RestoreRegAfterScan(void)
{
    SURVEY_PARA* s = &surveyPara;
    if (ctrl()->fun_en & H2C_SCAN_RX_DROP) {
        wlan_reg_clear8(SCAN_REG_RX_DROP, SCAN_RX_DROP_ENABLED);
        s->drop_set = 0;
    }
    wlan_reg_write8(SCAN_BB_GAIN_A, s->saved_c50);
    wlan_reg_write8(SCAN_BB_GAIN_B, s->saved_c58);
    wlan_reg_write8(WLAN_MAC(0x608), s->saved_608);
    wlan_reg_write16(WLAN_MAC(0x6A0), s->saved_6a0);
    wlan_reg_write8(WLAN_MAC(0x6A1), 0);
    if (s->OriginalBW) SetBWMode_N(s->OriginalBW, s->Originalch40offset, 0);
    if (s->OriginalChl)
        SelectChannel(s->OriginalChl, s->OriginalBW, s->Originalch40offset, s->ChannelOption);
}

uint8_t check_channel(uint8_t channel)
{
    return surveyPara.index < surveyPara.NumOfchannels && channel >= 1u && channel <= 14u;
}

void issueProbeRsq(uint8_t page)
{
    if (CheckCPUMGQEmpty_5934D_ROM() != 1) return;
    wlan_reg_set8(SCAN_REG_STATUS, SCAN_ST_PROBE);
    IssueRsvdPagePacketSetting_Ptr(page, 1, 24, 7);
    wlan_reg_write8(WLAN_MAC(0x41F), 0x20);
}

void RestartScanTimer(void)
{
    if (ctrl()->fun_en & H2C_SCAN_RTD3) InactivePSEnableHEL(1);
}

void surveyCmdHdl(void)
{
    SURVEY_PARA* s = &surveyPara;
    PS_PARM* ps = &SysMib.PSParm;
    WLAN_TRACE("surveyCmdHdl");
    bScanStart = 1;
    wlan_reg_set8(SCAN_REG_STATUS, SCAN_ST_RUNNING);
    SetRegBeforeScan();
    s->index = 0;
    getNextChannelInfo(0);
    if (GetMediaStatus_5934D_ROM(0) == 1) {
        Change_PS_State_Ptr(PS_STATE_S5, 1);
        DelayUs(5000);
        s->last_rpwm = ps->last_rpwm;
        SCAN_DBG("\rSysMib.PSParm.last_rpwm = %x \n", s->last_rpwm);
        SetPwrStateReg_Ptr(2, 2);
        for (unsigned i = 0; i < SCAN_PS_S2_TRIES; ++i) {
            if (ps->current_ps_state == PS_STATE_S5) break;
            DelayUs(1000);
            Change_PS_State_Ptr(PS_STATE_S5, 1);
        }
    }
    StartSWTimer(SCAN_STEP_TIMER, SCAN_FIRST_STEP, surveyTimerHdl);
}

static void survey_done(void)
{
    SURVEY_PARA* s = &surveyPara;
    C2H_EVT_HDR rec;
    s->index = 0;
    bScanStart = 0;
    wlan_reg_clear8(SCAN_REG_STATUS, SCAN_ST_RUNNING);
    RestoreRegAfterScan();
    if (GetMediaStatus_5934D_ROM(0) == 1) {
        SetPwrStateReg_Ptr(2, s->last_rpwm);
        PS_S5ToS2State_5934D_ROM();
    }
    SCAN_DBG("\rISSUE C2H\n");
    memset(&rec, 0, sizeof rec);
    rec.cmd_id = C2HID_SCAN_COMPLETE;
    rec.cmd_len = 7;
    C2HInQueue_Ptr(&rec);
    SendSignalCommon_Ptr(SIG_C2H);
    RestartScanTimer();
}

void surveyTimerHdl(void)
{
    SURVEY_PARA* s = &surveyPara;
    CHANNEL_INFO* ch = &s->chInfo;
    WLAN_TRACE("surveyTimerHdl");
    if (!check_channel(ch->channel)) {
        survey_done();
        return;
    }
    if (ch->gain)
        wlan_reg_write8(SCAN_BB_GAIN_C,
                        (uint8_t)((wlan_reg_read8(SCAN_BB_GAIN_C) & 0xF0u) | (ch->gain & 0x0Fu)));
    wlan_reg_write8(SCAN_REG_CHANNEL, ch->channel);
    SelectChannel(ch->channel, 0, 0, s->ChannelOption);
    SCAN_DBG("\rswitch to channel = %x\n", ch->channel);
    if (ch->send_probe) {
        SCAN_DBG("\rissueProbeRsq = %x\n", ctrl()->loc_probe_packet);
        issueProbeRsq(ctrl()->loc_probe_packet);
    }
    s->index = (uint8_t)(s->index + 1u);
    getNextChannelInfo(s->index);
    StartSWTimer(SCAN_STEP_TIMER, ch->dwell, surveyTimerHdl);
}

/* ---- the network-list match ---------------------------------------------------------------- */

uint8_t compareOUI(void)
{
    return 1;
}

/* The offset from the frame of the first element with the id (0 when there is none): the
 * elements span length - 40 bytes from byte 36, and an element must end inside them. */
uint16_t getElementOffset(uint16_t frame, uint8_t id, uint16_t length)
{
    if (length <= SCAN_ELEMENT_SPAN_LESS) return 0;
    const unsigned span = (unsigned)length - SCAN_ELEMENT_SPAN_LESS;
    unsigned at = 0;
    while (at + 2u <= span) {
        const uint8_t eid = ReadRxBuff_Ptr(frame, (uint16_t)(SCAN_ELEMENTS + at));
        const uint8_t elen = ReadRxBuff_Ptr(frame, (uint16_t)(SCAN_ELEMENTS + at + 1u));
        if (at + 2u + elen > span) return 0;
        if (eid == id) return (uint16_t)(SCAN_ELEMENTS + at);
        at += 2u + elen;
    }
    return 0;
}

void compareInfoWithNetworkList(uint16_t frame, uint16_t length)
{
    NETWORK_LIST_INFO* nl = network_list();
    const uint16_t at = getElementOffset(frame, 0, length);
    if (at == 0) return;
    const uint8_t len = ReadRxBuff_Ptr(frame, (uint16_t)(at + 1u));
    if (len == 0 || len > SCAN_SSID_MAX) return;
    for (unsigned n = 0; n < SCAN_PROFILES; ++n) {
        const PROFILE_SSID* p = &nl->Profile_SSID[n];
        if (p->len != len) continue;
        wlan_reg_write8(SCAN_REG_CANDIDATES, (uint8_t)(wlan_reg_read8(SCAN_REG_CANDIDATES) + 1u));
        SCAN_DBG("\rSSID =%x \n", n);
        unsigned i = 0;
        while (i < len && ReadRxBuff_Ptr(frame, (uint16_t)(at + 2u + i)) == p->ssid[i]) ++i;
        if (i != len) continue;
        SCAN_DBG("\rRTD3 SSID match wakeup \n");
        wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_NETWORK_LIST);
        SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state | 0x01u); /* a wake pending */
        if (ctrl()->fun_en & H2C_SCAN_RTD3) {
            SCAN_DBG("\rStop all SWTimer! \n");
            StopAllSWTimer();
        }
        InitInactivePS();
        InactivePSEnableHEL(0);
    }
}

void onBeaconOrProbeRsp(uint16_t frame, uint16_t length)
{
    SCAN_DBG("\rOn Beacon !! \n");
    compareInfoWithNetworkList(frame, length);
}

/* ---- the receive FIFO's fill ----------------------------------------------------------------- */

void checkRXFIFOStatus(void)
{
    int32_t fill =
        (int32_t)wlan_reg_read16(WLAN_MAC(0x11C)) - (int32_t)wlan_reg_read16(WLAN_MAC(0x11E));
    if (fill < 0) fill += 0x4000;
    if (fill > 0x3800)
        wlan_reg_clear8(SCAN_REG_RX_DROP, SCAN_RX_DROP_ENABLED);
    else if (fill >= 1 && fill <= 0x7FF)
        wlan_reg_set8(SCAN_REG_RX_DROP, SCAN_RX_DROP_ENABLED);
}
