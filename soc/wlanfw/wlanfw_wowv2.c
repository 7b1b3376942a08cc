/*
 * TavoWoW version 2: a sleeping station keeps its UDP path to a remote server open and is woken
 * by that server.
 *
 * The host leaves four reserved pages (H2C 0x84): the information (five 16-bit words: the
 * interval, the keep-alive size, the acknowledgement-loss limit and the two pattern sizes), the
 * UDP keep-alive packet, the ACK pattern and the wake-up pattern. H2C 0x81 with function bit 6
 * reads them; from then on the TBTT interrupt sends the keep-alive every Interval / 100 + 1
 * TBTTs, counting the keep-alives the server left unanswered, and the receive scan hands this
 * module the UDP packets to the station's address and port: one whose payload begins with the
 * ACK pattern answers the keep-alives, one that begins with the wake-up pattern wakes the host.
 * Only the first two pattern bytes are compared, whatever the size.
 *
 * The pattern sizes come from the host's page: they are clamped to the 32-byte arrays.
 */
#include <string.h>

#include "wlanfw.h"

#define WOWV2_REG_STATUS WLAN_MAC(0x632)
#define WOWV2_ST_KEEPALIVE 0x20u
#define WOWV2_ST_ACK 0x40u
#define WOWV2_ST_WAKEUP 0x80u
#define WOWV2_PATTERN_MAX 32u
#define WOWV2_LLC_LEN 8u
#define TXBUF_BASE 0x40090000u

#define WOWV2_DBG(...)                                                                         \
    do {                                                                                       \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & DBG_CLASS_WLANFW_OFFLOAD) DiagPrintf(__VA_ARGS__); \
    } while (0)

static TAVOWOW_VER2_INFO* v2(void)
{
    return &SysMib.RWV2;
}

static uint8_t page_byte(uint8_t page, unsigned i)
{
    return wlan_reg_read8(TXBUF_BASE + 128u * (uint32_t)page + i);
}

/* A byte of the packet window (0x40090028) at a 16-bit position. */
static uint8_t pkt_byte(uint16_t pos, unsigned i)
{
    return wlan_reg_read8(WLAN_TXPKT_WINDOW + (uint16_t)(pos + i));
}

/* The position of the IPv4 header of the packet at pkt: behind the MAC and LLC headers. */
static uint16_t ipv4_header_of(uint16_t pkt)
{
    const uint8_t hdr = GetMACHeaderLen_Ptr(pkt_byte(pkt, 0), pkt_byte(pkt, 1), pkt_byte(pkt, 4));
    return (uint16_t)(pkt + hdr + WOWV2_LLC_LEN);
}

void InitTavoWoWLANVer2(void)
{
    TAVOWOW_VER2_INFO* t = v2();
    AOAC_RSVDPAGE2* pg = &SysMib.Wow.page2;
    WLAN_TRACE("InitTavoWoWLANVer2");
    SysMib.rwu_func_en = (uint8_t)(SysMib.rwu_func_en & ~RWU_FUNC_TAVOWOW_V2);
    pg->loc_TavowowInfo = 0;
    pg->loc_KeepAlivePkt = 0;
    pg->loc_AckPattern = 0;
    pg->loc_WakeupPattern = 0;
    t->Interval = 0;
    t->KAPktSize = 0;
    t->AckLostLimit = 0;
    t->AckPatternSize = 0;
    t->WakeupPatternSize = 0;
    t->AckLostCount = 0;
    t->IntervalCounter = 0;
}

void enableTavoWowLanVer2(void) {}

void disableTavoWowLanVer2(void)
{
    if (SysMib.rwu_func_en & RWU_FUNC_TAVOWOW_V2) InitTavoWoWLANVer2();
}

static uint16_t page_word(uint8_t page, unsigned word)
{
    return (uint16_t)(page_byte(page, 2u * word) | page_byte(page, 2u * word + 1u) << 8);
}

void getTavoWoWVer2Info(void)
{
    TAVOWOW_VER2_INFO* t = v2();
    const uint8_t page = SysMib.Wow.page2.loc_TavowowInfo;
    t->Interval = page_word(page, 0);
    t->KAPktSize = page_word(page, 1);
    t->AckLostLimit = page_word(page, 2);
    t->AckPatternSize = page_word(page, 3);
    t->WakeupPatternSize = page_word(page, 4);
    /* the arrays hold 32 bytes whatever the host says */
    if (t->AckPatternSize > WOWV2_PATTERN_MAX) t->AckPatternSize = WOWV2_PATTERN_MAX;
    if (t->WakeupPatternSize > WOWV2_PATTERN_MAX) t->WakeupPatternSize = WOWV2_PATTERN_MAX;
    WOWV2_DBG("\r--> getTavoWoWVer2Info() \n");
    WOWV2_DBG("\rInterval = %x \n", t->Interval);
    WOWV2_DBG("\rKAPktSize = %x \n", t->KAPktSize);
    WOWV2_DBG("\rAckLostLimit = %x \n", t->AckLostLimit);
    WOWV2_DBG("\rAckPatternSize = %x \n", t->AckPatternSize);
    WOWV2_DBG("\rWakeupPatternSize = %x \n", t->WakeupPatternSize);
}

void parsePatternInfo(void)
{
    TAVOWOW_VER2_INFO* t = v2();
    const AOAC_RSVDPAGE2* pg = &SysMib.Wow.page2;
    const uint16_t ip = ipv4_header_of((uint16_t)(128u * pg->loc_KeepAlivePkt));
    t->IPIdentifier = (uint16_t)(pkt_byte(ip, 4) << 8 | pkt_byte(ip, 5));
    for (unsigned i = 0; i < 4; ++i) t->NIC_IPv4[i] = pkt_byte(ip, 12u + i);
    t->NIC_UDPport[0] = pkt_byte(ip, 20);
    t->NIC_UDPport[1] = pkt_byte(ip, 21);
    for (unsigned i = 0; i < t->AckPatternSize && i < WOWV2_PATTERN_MAX; ++i)
        t->AckPattern[i] = page_byte(pg->loc_AckPattern, i);
    for (unsigned i = 0; i < t->WakeupPatternSize && i < WOWV2_PATTERN_MAX; ++i)
        t->WakeupPattern[i] = page_byte(pg->loc_WakeupPattern, i);
}

void TavoWoWLANVer2_hdl(uint8_t on)
{
    WLAN_TRACE("TavoWoWLANVer2_hdl(%x)", on);
    if (!on) return;
    getTavoWoWVer2Info();
    parsePatternInfo();
}

/* ---- the receive side: ip is the IPv4 header's position in the receive buffer ----------- */

static uint8_t rx_byte(uint16_t ip, unsigned i)
{
    return ReadRxBuff_Ptr(ip, (uint16_t)i);
}

uint8_t checkNICIPv4Ver2(uint16_t ip)
{
    for (unsigned i = 0; i < 4; ++i)
        if (rx_byte(ip, 16u + i) != v2()->NIC_IPv4[i]) return 0;
    return 1;
}

uint8_t checkNICUDPPortVer2(uint16_t ip)
{
    return rx_byte(ip, 22) == v2()->NIC_UDPport[0] && rx_byte(ip, 23) == v2()->NIC_UDPport[1];
}

uint8_t OnAckPattern(uint16_t ip)
{
    TAVOWOW_VER2_INFO* t = v2();
    WOWV2_DBG("\r--> OnAckPattern() \n");
    if (t->AckPatternSize == 0) {
        WOWV2_DBG("\rack pattern size = 0!! \n");
        return 0;
    }
    if (rx_byte(ip, 28) != t->AckPattern[0] || rx_byte(ip, 29) != t->AckPattern[1]) return 0;
    WOWV2_DBG("\rack pattern match!! \n");
    wlan_reg_set8(WOWV2_REG_STATUS, WOWV2_ST_ACK);
    t->AckLostCount = 0;
    return 1;
}

uint8_t OnWakeUpPktVer2(uint16_t ip)
{
    TAVOWOW_VER2_INFO* t = v2();
    WOWV2_DBG("\r--> OnWakeUpPktVer2() \n");
    for (unsigned i = 0; i < 2; ++i) {
        const uint8_t b = rx_byte(ip, 28u + i);
        if (b != t->WakeupPattern[i]) {
            WOWV2_DBG("\rOnWakeUpPktVer2: check Rxbuff false 0x%x th byte", i);
            WOWV2_DBG("\rvalue = 0x%x\n", b);
            WOWV2_DBG("\r_NON_WAKEUP_PATTERN \n");
            return 0;
        }
    }
    WOWV2_DBG("\rwakeup pattern match!! \n");
    wlan_reg_set8(WOWV2_REG_STATUS, WOWV2_ST_WAKEUP);
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_V2_PATTERN);
    WakeUpHost_Ptr(1);
    return 1;
}

/* ---- the keep-alive --------------------------------------------------------------------- */

void updateIPIDVer2(uint16_t ip)
{
    TAVOWOW_VER2_INFO* t = v2();
    t->IPIdentifier = (uint16_t)(t->IPIdentifier + 1u);
    wlan_reg_write8(WLAN_TXPKT_WINDOW + (uint16_t)(ip + 4u), (uint8_t)(t->IPIdentifier >> 8));
    wlan_reg_write8(WLAN_TXPKT_WINDOW + (uint16_t)(ip + 5u), (uint8_t)t->IPIdentifier);
}

void issueKeepAlivePkt(void)
{
    TAVOWOW_VER2_INFO* t = v2();
    const AOAC_RSVDPAGE2* pg = &SysMib.Wow.page2;
    WLAN_TRACE("issueKeepAlivePkt");
    wlan_reg_set8(WOWV2_REG_STATUS, WOWV2_ST_KEEPALIVE);
    if (CheckCPUMGQEmpty_5934D_ROM() != 1) return;
    const uint16_t pkt = IssueRsvdPagePacketSetting_Ptr(pg->loc_KeepAlivePkt, 1, 8, 13);
    UpdateIV_Ptr(pkt, 0);
    const uint16_t ip = ipv4_header_of(pkt);
    updateIPIDVer2(ip);
    updateCheckSumVer2_Ptr(0, ip, pg->loc_KeepAlivePkt);
    updateCheckSumVer2_Ptr(17, ip, pg->loc_rsvd[0]);
    wlan_reg_write8(WLAN_MAC(0x41F), 0x20);
    t->AckLostCount = (uint16_t)(t->AckLostCount + 1u);
    WOWV2_DBG("\rAckLostCount = %x \n", t->AckLostCount);
}
