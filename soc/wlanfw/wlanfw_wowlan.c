/*
 * Wake-on-WLAN: the offloads that keep a sleeping station associated and decide when to wake
 * the host.
 *
 * The keep-alive (H2C 0x03) sends a null-data frame or the keep-alive ARP to the AP every
 * period x 10 TBTTs while connected; in power save it leaves the packet pending for the beacon
 * path, which sends it when it next handles a beacon or a beacon timeout. The disconnect
 * decision (H2C 0x04) counts the beacons power save misses and, when the AP is gone, wakes the
 * host with reason 0x10 or disconnects in the firmware.
 *
 * KeepAliveChk and DisconnectTxNullChk run in the WLAN interrupt, DisconnectChk in the power
 * save code, the command handlers on the common task: every state byte is written whole,
 * without a lock.
 */
#include <string.h>

#include "wlanfw.h"
#include "wlanfw_dbg.h"

/* ---- waking the host ------------------------------------------------------------------- */

#define WOW_WAKE_RUNNING 0x02u   /* the remote wake-up's hold runs */
#define WOW_WAKE_REQUESTED 0x04u /* a wake came during the hold */
#define WAKE_EVENT_WLAN 0x80u

void WakeUpHost_5934D(uint8_t reason)
{
    (void)reason; /* already in 0x400801C7; the record notes it */
    WLAN_TRACE("WakeUpHost_5934D(%x)", reason);
    if (SysMib.wow_wake_state & WOW_WAKE_RUNNING) {
        /* the end of the hold wakes the host */
        SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state | WOW_WAKE_REQUESTED);
        return;
    }
    wlan_reg_write8(WLAN_MAC(0x14D), (uint8_t)(wlan_reg_read8(WLAN_MAC(0x14D)) ^ 0x80u));
    px4_set_wake_event(WAKE_EVENT_WLAN);
    SysMib.Disconnect.flags = (uint8_t)(SysMib.Disconnect.flags & ~DISCONNECT_ON);
    SysMib.rwu_func_en = (uint8_t)(SysMib.rwu_func_en & ~RWU_FUNC_TAVOWOW_V2);
}

uint8_t VNmemcmpBackward_5934D_RAM(const uint8_t* p_a, const uint8_t* p_b, uint8_t len)
{
    for (unsigned i = len; i-- > 0;)
        if (p_b[i] < p_a[i]) return 1;
    return 0;
}

/* ---- WoWLAN on/off and the host's pages ---------------------------------------------- */

#define WLANFW_REG_PAGE_BOUNDARY 0x40080209u
#define WLANFW_TXBUF_PAGE(n) (0x40090000u + 128u * (uint32_t)(n))
#define WOW_CTRL_REG WLAN_MAC(0x690)
#define AOAC_KEY_IDX_NONE 5u
#define AOAC_RPT_FORMAT_VER 1u
/* the replay counter of the stored EAPOL-Key frame: after the two-way keys (64), the 802.1X
 * header (4), the descriptor type (1), key information (2) and key length (2) */
#define GTK_REQ_REPLAY_OFFSET (64u + 4u + 5u)

static AOAC_REPORT* report(void)
{
    return (AOAC_REPORT*)(void*)SysMib.AOACReport;
}

static uint8_t* gtk_replay_counter(void)
{
    return &SysMib.SecurityInfo[GTK_REQ_REPLAY_OFFSET];
}

/* A page number of the host, made absolute. */
static void store_pages(uint8_t* p_dst, const uint8_t* p_src, unsigned n)
{
    const uint8_t boundary = wlan_reg_read8(WLANFW_REG_PAGE_BOUNDARY);
    for (unsigned i = 0; i < n; ++i) p_dst[i] = (uint8_t)(boundary + p_src[i]);
}

static void PassSecurityInfoToDriver(uint8_t page)
{
    AOAC_REPORT* r = report();
    for (unsigned i = 0; i < sizeof r->pPTKTXIV; ++i)
        wlan_reg_write8(WLANFW_REG_PTK_TX_IV + i, r->pPTKTXIV[i]);
    wlan_reg_write8(WLANFW_REG_KEY_IDX, r->u1KeyIdx);
    wlan_reg_write8(WLANFW_REG_WOW_PATTERN_IDX, r->u1WowPatternIdx);
    r->u1RptFormatVer = AOAC_RPT_FORMAT_VER;
    memcpy(r->pReplayCntEapolKey, gtk_replay_counter(), sizeof r->pReplayCntEapolKey);
    if (page == 0) return;
    const uint8_t* bytes = SysMib.AOACReport;
    for (unsigned i = 0; i < sizeof(AOAC_REPORT); ++i)
        wlan_reg_write8(WLANFW_TXBUF_PAGE(page) + i, bytes[i]);
}

static void DisWoWLAN(void)
{
    wlan_reg_write8(WLANFW_REG_BCN_RX_COUNT, SysMib.Wow.bcn_rx_cnt);
    PassSecurityInfoToDriver(SysMib.Wow.page3.loc_aoacReport);
    wlan_reg_write8(WLAN_MAC(0x13F), 4);
}

void H2CHDL_WoWLAN(uint8_t* p)
{
    WOWLAN_INFO* w = &SysMib.Wow;
    if (!(p[0] & H2C_WOWLAN_ON)) {
        DisWoWLAN();
        return;
    }
    w->wow_opt = p[0];
    w->wow_opt2 = (uint8_t)((w->wow_opt2 & ~H2C_WOWLAN_OPT2) | (p[1] & H2C_WOWLAN_OPT2));
    wlan_reg_set8(WOW_CTRL_REG, (uint8_t)(p[0] & H2C_WOWLAN_CTRL_BITS));
    w->dhcp_opt = (uint8_t)((w->dhcp_opt & ~H2C_WOWLAN_DHCP) | (p[6] & H2C_WOWLAN_DHCP));
    memset(SysMib.AOACReport, 0, sizeof SysMib.AOACReport);
    report()->u1KeyIdx = AOAC_KEY_IDX_NONE;
    memset(gtk_replay_counter(), 0, 8);
}

void H2CHDL_AOACGlobalInfo(uint8_t* p)
{
    memcpy(&SysMib.Wow.global, p, sizeof SysMib.Wow.global);
    /* the mask ROM's security routines read the ciphers through pAOACGlobalInfo */
    memcpy(SysMib.AOACGlobalInfo, p, sizeof SysMib.Wow.global);
}

void H2CHDL_AOACRsvdpage1(uint8_t* p)
{
    store_pages(&SysMib.Wow.page1.loc_remoteCtrlInfo, p, sizeof SysMib.Wow.page1);
    SysMib.Wow.arp_pending = 1;
}

void H2CHDL_AOACRsvdpage2(uint8_t* p)
{
    AOAC_RSVDPAGE2* pg = &SysMib.Wow.page2;
    store_pages(pg->loc_rsvd, p, sizeof *pg);
    if (!(ConfigDebug[CONFIG_DEBUG_ERR] & DBG_CLASS_WLANFW_OFFLOAD)) return;
    DiagPrintf("\rH2CHDL_AOACRsvdpage2 --> loc_TavowowInfo=0x%x \n", pg->loc_TavowowInfo);
    DiagPrintf("\rH2CHDL_AOACRsvdpage2 --> loc_KeepAlivePkt=0x%x \n", pg->loc_KeepAlivePkt);
    DiagPrintf("\rH2CHDL_AOACRsvdpage2 --> loc_AckPattern=0x%x \n", pg->loc_AckPattern);
    DiagPrintf("\rH2CHDL_AOACRsvdpage2 --> loc_WakeupPattern=0x%x \n", pg->loc_WakeupPattern);
}

void H2CHDL_AOACRsvdpage3(uint8_t* p)
{
    store_pages(&SysMib.Wow.page3.loc_rsvd, p, 2);
}

/* ---- the receive FIFO's services ------------------------------------------------------- */

#define WLANFW_REG_RX_DROP_PTR 0x40080284u /* 16 bits */
#define WLANFW_REG_RX_DROP_CTRL 0x40080286u
#define RX_DROP_GO 0x01u
#define RX_DMA_IDLE 0x02u
#define RX_DROP_ENABLED 0x04u
#define FW_ERR1_RX_DMA_BUSY 0x04u
#define RX_DMA_IDLE_TESTS 2001u
#define WOW_STATUS_WAKE_PENDING 0x01u

uint8_t WaitRXDMAIdle(void)
{
    if (wlan_reg_poll(WLANFW_REG_RX_DROP_CTRL, 1, RX_DMA_IDLE, RX_DMA_IDLE, RX_DMA_IDLE_TESTS, 10))
        return 1;
    wlan_reg_set8(WLANFW_REG_FW_ERR1, FW_ERR1_RX_DMA_BUSY);
    return 0;
}

void UpdateRxFFReadPtr_DropPkt(uint16_t ptr)
{
    wlan_reg_write16(WLANFW_REG_RX_DROP_PTR, ptr);
    wlan_reg_set8(WLANFW_REG_RX_DROP_CTRL, RX_DROP_GO);
}

uint16_t PageOffsetAlignment(uint16_t n)
{
    return (uint16_t)((n + 7u) & ~7u);
}

uint8_t DropCHK(void)
{
    const uint8_t v = wlan_reg_read8(WLANFW_REG_RX_DROP_CTRL);
    if (!(v & RX_DROP_ENABLED)) return 4;
    return (v & RX_DMA_IDLE) ? 1 : 2;
}

uint8_t DropDecision(void)
{
    if (!(SysMib.wow_wake_state & WOW_STATUS_WAKE_PENDING)) return 1;
    return (SysMib.Wow.wow_opt & H2C_WOWLAN_KEEP_DROP) ? 1 : 0;
}

/* ---- keep-alive ------------------------------------------------------------------------ */

#define KEEPALIVE_INIT_CLEARED 0x8Du /* bits 0, 2, 3 and 7 */
#define KEEPALIVE_DEFAULT_PERIOD 10u
#define KEEPALIVE_TBTTS_PER_UNIT 10u

void InitKeepAlive(void)
{
    KEEP_ALIVE_INFO* k = &SysMib.KeepAlive;
    WLAN_TRACE("InitKeepAlive");
    k->period = KEEPALIVE_DEFAULT_PERIOD;
    k->elapsed = 0;
    k->ctrl = (uint8_t)(k->ctrl & ~KEEPALIVE_INIT_CLEARED);
    k->hold = 0;
}

void H2CHDL_KeepAlive(uint8_t* p)
{
    const H2C_KEEP_ALIVE* cmd = (const H2C_KEEP_ALIVE*)p;
    KEEP_ALIVE_INFO* k = &SysMib.KeepAlive;
    const uint8_t copied = KEEPALIVE_ON | KEEPALIVE_ARP;
    k->ctrl = (uint8_t)((k->ctrl & ~copied) | (cmd->flags & copied));
    if (cmd->flags & H2C_KEEPALIVE_PERIOD_GIVEN) k->period = cmd->period;
    k->hold = 0;
}

void KeepAliveChk(void)
{
    KEEP_ALIVE_INFO* k = &SysMib.KeepAlive;
    PS_PARM* ps = &SysMib.PSParm;
    WLAN_TRACE("KeepAliveChk");
    if (!(k->ctrl & KEEPALIVE_ON) || GetMediaStatus_5934D_ROM(0) != 1) return;
    if (++k->tbtt >= KEEPALIVE_TBTTS_PER_UNIT) {
        k->tbtt = 0;
        ++k->elapsed;
    }
    if (k->period > k->elapsed || k->hold != 0) return;
    k->elapsed = 0;
    if ((ps->current_ps_state & ~0x08u) == 6u) return; /* S1 and S3: no packet */
    if (ps->ps_mode != 0) {
        k->ctrl = (uint8_t)(k->ctrl | KEEPALIVE_PENDING); /* the beacon path sends it */
        return;
    }
    if (ps->current_ps_state == PS_STATE_S4) Change_PS_State_Ptr(PS_STATE_S2, 1);
    TryPKT();
}

void TryPKT(void)
{
    const uint8_t state = SysMib.PSParm.current_ps_state;
    WLAN_TRACE("TryPKT");
    LowPowerRxBeacon(0);
    if (SysMib.KeepAlive.ctrl & KEEPALIVE_ARP) {
        issue_ARP(NULL, NULL, 0, 1);
        return;
    }
    /* awake (S0) and on the way to sleep (S3) the AP is told the station is up */
    IssueNullData_Ptr((state == PS_STATE_S3 || state == PS_STATE_S0) ? 0 : 1, 8);
}

/* ---- disconnect decision --------------------------------------------------------------- */

#define DISCONNECT_DEFAULT_MISS_LIMIT 8u
#define DISCONNECT_DEFAULT_NULL_LIMIT 3u
#define WLANFW_REG_NULL_TX_STATUS 0x400804E0u /* bits 0, 1: null frame 0, 1 acknowledged */

void InitDisconnectDecision(void)
{
    DISCONNECT_INFO* d = &SysMib.Disconnect;
    WLAN_TRACE("InitDisconnectDecision");
    memset(d, 0, sizeof *d);
    d->miss_limit = DISCONNECT_DEFAULT_MISS_LIMIT;
    d->null_limit = DISCONNECT_DEFAULT_NULL_LIMIT;
}

void H2CHDL_DisconnectDecision(uint8_t* p)
{
    const H2C_DISCONNECT_DECISION* cmd = (const H2C_DISCONNECT_DECISION*)p;
    DISCONNECT_INFO* d = &SysMib.Disconnect;
    InitDisconnectDecision();
    d->flags = (uint8_t)(cmd->flags & H2C_DISCONNECT_ON);
    if (!(cmd->flags & H2C_DISCONNECT_PARMS_GIVEN)) return;
    d->miss_limit = cmd->miss_limit;
    d->null_limit = cmd->null_limit;
    d->null_bcn_limit = cmd->null_bcn_limit;
    d->flags =
        (uint8_t)(d->flags | (cmd->flags & (H2C_DISCONNECT_NULL_CHECK | H2C_DISCONNECT_IN_FW)));
}

static void disconnect_in_fw(void)
{
    SetMediaStatus_5934D_ROM(0, 0);
    MediaDisconnectionCommon(0);
}

static void wake_for_disconnect(void)
{
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_DISCONNECT);
    WakeUpHost_Ptr(WAKE_REASON_DISCONNECT);
}

void DisconnectChk(void)
{
    DISCONNECT_INFO* d = &SysMib.Disconnect;
    WLAN_TRACE("DisconnectChk");
    if (!(d->flags & DISCONNECT_ON)) return;
    if (++d->miss_count == 1) d->rx_count = 0;
    if (d->null_result == 1 && (d->flags & DISCONNECT_NULL_CHECK) && d->rx_count == 0 &&
        d->null_bcn_limit <= d->miss_count) {
        if (d->flags & DISCONNECT_IN_FW) {
            disconnect_in_fw();
            d->flags = (uint8_t)(d->flags & ~DISCONNECT_ON);
        } else {
            wake_for_disconnect();
            d->flags = (uint8_t)(d->flags & ~DISCONNECT_ON);
            return;
        }
    }
    if (d->miss_limit <= d->miss_count) {
        wake_for_disconnect();
        d->flags = (uint8_t)(d->flags & ~DISCONNECT_ON);
        d->miss_count = 0;
        d->rx_count = 0;
    }
}

void DisconnectTxNullChk(uint8_t which)
{
    DISCONNECT_INFO* d = &SysMib.Disconnect;
    WLAN_TRACE("DisconnectTxNullChk(%x)", which);
    if (!(d->flags & DISCONNECT_ON) || d->null_count == 0) return;
    if (wlan_reg_read8(WLANFW_REG_NULL_TX_STATUS) & (1u << (which & 1u))) {
        d->null_count = 0;
        d->null_result = 1;
        return;
    }
    if (d->null_count < d->null_limit) {
        IssueNullData_Ptr(0, 8);
        ++d->null_count;
        return;
    }
    if (d->flags & DISCONNECT_IN_FW)
        disconnect_in_fw();
    else
        wake_for_disconnect();
    d->flags = (uint8_t)(d->flags & ~DISCONNECT_ON);
}

/* ---- the remote wake-up: frames of the receive FIFO ---------------------------------------- */

#define WLANFW_RXBUF 0x400A0000u
#define WLANFW_TXBUF 0x40090000u
#define WLANFW_TXBUF_SIZE 0x8000u
#define TXDESC_SIZE 40u
#define RXDESC_SIZE 24u
#define FCS_LEN 4u
#define LLC_LEN 8u
#define WOW_STATUS_RUNNING WOW_WAKE_RUNNING
#define WLANFW_REG_ARP_STATUS WLAN_MAC(0x630)
#define WLANFW_REG_NS_STATUS WLAN_MAC(0x633)
#define WLANFW_REG_TX_PAUSE WLAN_MAC(0x41D)
#define WLANFW_REG_TX_START WLAN_MAC(0x41F)
#define WLANFW_REG_TX_PAUSE_MASK WLAN_MAC(0x522)
#define TX_START_RSVD_PAGE 0x20u
#define ETH_P_IPV4 0x0800u
#define ETH_P_ARP 0x0806u
#define ETH_P_EAPOL 0x888Eu
#define ETH_P_IPV6 0x86DDu
#define IPPROTO_ICMP_ 1u
#define IPPROTO_TCP_ 6u
#define IPPROTO_UDP_ 17u
#define IPPROTO_ICMPV6_ 58u
#define FC1_MORE_DATA 0x20u
#define FC1_PROTECTED 0x40u

/* The length of the frame being scanned, without the FCS. Every read of the frame goes
 * through ReadRxBuff (which wraps at the FIFO's boundary) and stays inside that length. */
static uint16_t s_frame_len;

static uint8_t rx8(uint16_t pos, uint16_t off)
{
    return ReadRxBuff_Ptr(pos, off);
}

static uint16_t rx16be(uint16_t pos, uint16_t off)
{
    return (uint16_t)(rx8(pos, off) << 8 | rx8(pos, (uint16_t)(off + 1u)));
}

static void rx_copy(uint8_t* p_dst, uint16_t pos, uint16_t off, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) p_dst[i] = rx8(pos, (uint16_t)(off + i));
}

static int rx_equal(uint16_t pos, uint16_t off, const uint8_t* p, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (rx8(pos, (uint16_t)(off + i)) != p[i]) return 0;
    return 1;
}

/* The scanned frame holds n bytes from its start. */
static int frame_has(uint32_t n)
{
    return n <= s_frame_len;
}

static ARP_INFO* arp_info(void)
{
    return (ARP_INFO*)(void*)SysMib.AOACInfo;
}

static NDP_INFO* ndp_info(unsigned i)
{
    return (NDP_INFO*)(void*)SysMib.NDPInfo[i];
}

static void set_wake(uint8_t reason)
{
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, reason);
    SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state | WOW_STATUS_WAKE_PENDING);
}

static void clear_wake(void)
{
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_NONE);
    SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state & ~WOW_STATUS_WAKE_PENDING);
}

static int wake_pending(void)
{
    return (SysMib.wow_wake_state & WOW_STATUS_WAKE_PENDING) != 0;
}

static int tkip_without_mic(void)
{
    return SysMib.Wow.global.PairwiseEncAlg == AOAC_ENC_TKIP &&
           !(SysMib.Wow.rwu_opt & RWU_OPT_TKIP_MIC);
}

/* The next packet's position: past the boundary the FIFO starts again at 0. */
static uint16_t fifo_wrap(uint32_t next)
{
    const uint32_t bndy = SysMib.Wow.rxff_bndy ? SysMib.Wow.rxff_bndy : 0x3FFFu;
    if (next > bndy) next = (next - bndy - 1u) % (bndy + 1u);
    return (uint16_t)next;
}

static uint16_t packet_len(uint16_t ptr)
{
    return (uint16_t)((rx8(ptr, 0) | rx8(ptr, 1) << 8) & 0x3FFFu);
}

static uint8_t frame_offset(uint16_t ptr)
{
    const uint8_t info = (uint8_t)((rx8(ptr, 2) * 8u) & 0x78u);
    uint8_t shift = 0;
    if ((SysMib.Wow.rx_parms & (WOW_RX_SHIFT_EN | WOW_DMA_SHIFT_MODE)) == WOW_RX_SHIFT_EN)
        shift = (uint8_t)(rx8(ptr, 3) & 3u);
    return (uint8_t)(RXDESC_SIZE + info + shift);
}

static uint16_t next_packet(uint16_t ptr)
{
    return fifo_wrap((uint32_t)ptr +
                     PageOffsetAlignment((uint16_t)(packet_len(ptr) + frame_offset(ptr))));
}

void ClearRxBuff(void)
{
    if (!(SysMib.rwu_func_en & RWU_FUNC_ON)) return;
    uint16_t ptr = wlan_reg_read16(WLAN_MAC(0x11E));
    const uint8_t count = wlan_reg_read8(WLAN_MAC(0x287));
    for (uint8_t i = 0; i < count; ++i) {
        ptr = next_packet(ptr);
        UpdateRxFFReadPtr_DropPkt(ptr);
    }
}

/* ---- the transmit pages ------------------------------------------------------------------- */

static uint32_t tx_addr(uint32_t off)
{
    return WLANFW_TXBUF + off;
}

/* The packet of n bytes at the page offset lies inside the transmit buffer. */
static int tx_fits(uint16_t off, uint32_t n)
{
    return (uint32_t)off + TXDESC_SIZE + n <= WLANFW_TXBUF_SIZE;
}

static void tx_put(uint32_t at, const uint8_t* p, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) wlan_reg_write8(at + i, p[i]);
}

static void tx_get(uint8_t* p, uint32_t at, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) p[i] = wlan_reg_read8(at + i);
}

/* The MAC header length of the frame the host prepared at the packet, with the IV. */
static uint8_t tx_header_len(uint32_t frame)
{
    const uint8_t fc1 = wlan_reg_read8(frame + 1);
    uint8_t len = GetMACHeaderLen_Ptr(wlan_reg_read8(frame), fc1, wlan_reg_read8(frame + 4));
    if (fc1 & FC1_PROTECTED) {
        uint8_t type;
        len = (uint8_t)(len + GetIVLenAndSecurityType_Ptr(0, &type));
    }
    return len;
}

static uint8_t tx_plain_header_len(uint32_t frame)
{
    return GetMACHeaderLen_Ptr(wlan_reg_read8(frame), wlan_reg_read8(frame + 1),
                               wlan_reg_read8(frame + 4));
}

/* ---- ARP --------------------------------------------------------------------------------- */

#define ARP_LEN 28u
#define ARP_SHA 8u
#define ARP_SPA 14u
#define ARP_THA 18u
#define ARP_TPA 24u
#define ARP_STATUS_SEEN 0x01u
#define ARP_STATUS_QUEUED 0x10u
#define ARP_STATUS_OTHER 0x20u

static uint16_t ethertype(uint16_t frame, uint8_t hdr_len)
{
    return rx16be(frame, (uint16_t)(hdr_len + 6u));
}

void issue_ARP(const uint8_t* p_ip, const uint8_t* p_mac, uint8_t key, uint8_t mode)
{
    WLAN_TRACE("issue_ARP(%x,%x,%x,%x)", p_ip ? 1u : 0u, p_mac ? 1u : 0u, key, mode);
    LowPowerRxBeacon(0);
    if (wlan_reg_read8(WLANFW_REG_TX_PAUSE) != 0 && WaitCPUMGQEmpty_5934D() != 1) return;
    const uint8_t page = SysMib.Wow.page1.loc_arp;
    const uint16_t off = IssueRsvdPagePacketSetting_Ptr(page, 1, 8, 16);
    if (!tx_fits(off, 64u + LLC_LEN + ARP_LEN)) return;
    wlan_reg_write8(tx_addr(off) + 16u, 0);
    UpdateIV_Ptr(off, key);
    const uint32_t frame = tx_addr(off) + TXDESC_SIZE;
    const uint32_t arp = frame + tx_header_len(frame) + LLC_LEN;
    const ARP_INFO* a = arp_info();
    const uint8_t* mac = mode == 0 ? p_mac : a->THA;
    const uint8_t* ip = mode == 0 ? p_ip : a->TPA;
    tx_put(frame + 16u, mac, 6);
    tx_put(arp + ARP_THA, mac, 6);
    tx_put(arp + ARP_TPA, ip, 4);
    if (SysMib.Wow.global.PairwiseEncAlg == AOAC_ENC_TKIP &&
        (SysMib.Wow.rwu_opt & RWU_OPT_TKIP_MIC))
        AppendTkipMIC_Ptr(page, tx_plain_header_len(frame));
    wlan_reg_set8(WLANFW_REG_ARP_STATUS, ARP_STATUS_QUEUED);
    wlan_reg_write8(WLANFW_REG_TX_START, TX_START_RSVD_PAGE);
}

uint8_t OnARP(uint16_t frame, uint8_t hdr_len)
{
    const uint16_t arp = (uint16_t)(hdr_len + LLC_LEN);
    if (!frame_has((uint32_t)arp + ARP_LEN) || ethertype(frame, hdr_len) != ETH_P_ARP ||
        rx16be(frame, (uint16_t)(arp + 6u)) != 1u)
        return 0;
    if (!rx_equal(frame, 10, SysMib.Wow.bssid, 6)) return 1; /* not from the AP */
    wlan_reg_set8(WLANFW_REG_ARP_STATUS, ARP_STATUS_SEEN);
    if (!rx_equal(frame, (uint16_t)(arp + ARP_TPA), arp_info()->IPV4, 4)) {
        wlan_reg_write8(WLANFW_REG_ARP_STATUS,
                        (uint8_t)((wlan_reg_read8(WLANFW_REG_ARP_STATUS) | ARP_STATUS_OTHER) &
                                  ~ARP_STATUS_QUEUED));
        return 1;
    }
    wlan_reg_clear8(WLANFW_REG_ARP_STATUS, ARP_STATUS_OTHER);
    if ((SysMib.Wow.rwu_opt2 & RWU_OPT2_ARP_WAKES) || tkip_without_mic()) {
        set_wake(WAKE_REASON_ARP);
        return 1;
    }
    uint8_t sha[6], spa[4];
    rx_copy(sha, frame, (uint16_t)(arp + ARP_SHA), 6);
    rx_copy(spa, frame, (uint16_t)(arp + ARP_SPA), 4);
    if (SysMib.PSParm.ps_mode == 1 && SysMib.PSParm.current_ps_state == PS_STATE_S4)
        Change_PS_State_Ptr(4, 1);
    issue_ARP(spa, sha, 0, 0);
    if (wake_pending()) clear_wake();
    return 1;
}

/* ---- neighbour solicitations ------------------------------------------------------------- */

#define IPV6_HDR 40u
#define NS_LEN 24u
#define NA_LEN 32u /* the advertisement and its target link-layer address option */
#define ICMPV6_NS 135u
#define ND_OPT_SLLA 1u
#define ND_OPT_TLLA 2u
#define NS_STATUS_SEEN 0x01u
#define NS_STATUS_QUEUED 0x02u
#define NS_STATUS_OTHER 0x04u

uint8_t IsIPV6(uint16_t frame, uint8_t hdr_len)
{
    return frame_has((uint32_t)hdr_len + LLC_LEN) && ethertype(frame, hdr_len) == ETH_P_IPV6;
}

void FillIpv6PseudoHeader(const uint8_t* p_dst, const uint8_t* p_src, uint32_t payload_len,
                          uint8_t next_header)
{
    /* RFC 8200 8.1: source, destination, the upper-layer length and the next header, in
     * network order */
    uint8_t* h = SysMib.Ipv6PseudoHeaderInfo;
    memcpy(h, p_src, 16);
    memcpy(h + 16, p_dst, 16);
    for (unsigned i = 0; i < 4; ++i) h[32 + i] = (uint8_t)(payload_len >> (24 - 8 * i));
    h[36] = h[37] = h[38] = 0;
    h[39] = next_header;
}

void IssueNA(const uint8_t* p_dst_ip, const uint8_t* p_dst_mac, const uint8_t* p_target,
             const uint8_t* p_link_addr, uint8_t key, uint8_t mode)
{
    WLAN_TRACE("IssueNA(%x)", mode);
    const uint8_t saved_mask = wlan_reg_read8(WLANFW_REG_TX_PAUSE_MASK);
    if (wlan_reg_read8(WLANFW_REG_TX_PAUSE) != 0) {
        WriteTxPauseWithMask_Ptr(0, 0xFF, 0);
        if (WaitTxStateMachineOk_Ptr() != 1) return;
    }
    const uint8_t page = SysMib.Wow.page1.loc_ndp;
    const uint16_t off = IssueRsvdPagePacketSetting_Ptr(page, 1, 24, 17);
    if (!tx_fits(off, 64u + LLC_LEN + IPV6_HDR + NA_LEN)) return;
    UpdateIV_Ptr(off, key);
    const uint32_t frame = tx_addr(off) + TXDESC_SIZE;
    const uint32_t ip6 = frame + tx_header_len(frame) + LLC_LEN;
    const uint32_t icmp = ip6 + IPV6_HDR;
    if (mode == 0) {
        tx_put(frame + 16u, p_dst_mac, 6);
        tx_put(ip6 + 24u, p_dst_ip, 16);
        tx_put(ip6 + 8u, p_target, 16);
        tx_put(icmp + 8u, p_target, 16);
        tx_put(icmp + 26u, p_link_addr, 6);
    }
    uint8_t dst[16], src[16], saved_hdr[IPV6_HDR];
    tx_get(dst, ip6 + 24u, 16);
    tx_get(src, ip6 + 8u, 16);
    FillIpv6PseudoHeader(dst, src, NA_LEN, IPPROTO_ICMPV6_);
    tx_get(saved_hdr, ip6, IPV6_HDR);
    tx_put(ip6, SysMib.Ipv6PseudoHeaderInfo, IPV6_HDR);
    updateCheckSumVer2_Ptr(IPPROTO_ICMPV6_, (uint16_t)(ip6 - WLAN_TXPKT_WINDOW), page);
    tx_put(ip6, saved_hdr, IPV6_HDR);
    if (SysMib.Wow.global.PairwiseEncAlg == AOAC_ENC_TKIP &&
        (SysMib.Wow.rwu_opt & RWU_OPT_TKIP_MIC))
        AppendTkipMIC_Ptr(page, tx_plain_header_len(frame));
    wlan_reg_set8(WLANFW_REG_NS_STATUS, NS_STATUS_QUEUED);
    wlan_reg_write8(WLANFW_REG_TX_PAUSE_MASK, saved_mask);
    wlan_reg_write8(WLANFW_REG_TX_START, TX_START_RSVD_PAGE);
}

/* The source link-layer address option of the solicitation (the options after the target, as
 * far as the IPv6 payload length and the frame reach): 1 and its address when present. */
static int ns_source_lla(uint16_t frame, uint16_t icmp, uint16_t payload, uint8_t* p_lla)
{
    uint32_t at = NS_LEN;
    while (at + 8u <= payload && frame_has((uint32_t)icmp + at + 8u)) {
        const uint8_t type = rx8(frame, (uint16_t)(icmp + at));
        const uint8_t units = rx8(frame, (uint16_t)(icmp + at + 1u));
        if (units == 0) return 0; /* RFC 4861 4.6: a malformed option */
        if (type == ND_OPT_SLLA && units == 1) {
            rx_copy(p_lla, frame, (uint16_t)(icmp + at + 2u), 6);
            return 1;
        }
        at += 8u * units;
    }
    return 0;
}

uint8_t OnNS(uint16_t frame, uint8_t hdr_len)
{
    if (!IsIPV6(frame, hdr_len)) return 0;
    const uint16_t ip6 = (uint16_t)(hdr_len + LLC_LEN), icmp = (uint16_t)(ip6 + IPV6_HDR);
    if (!frame_has((uint32_t)icmp + NS_LEN) ||
        rx8(frame, (uint16_t)(ip6 + 6u)) != IPPROTO_ICMPV6_ || rx8(frame, icmp) != ICMPV6_NS)
        return 0;
    uint8_t target[16], src[16], lla[6];
    rx_copy(target, frame, (uint16_t)(icmp + 8u), 16);
    rx_copy(src, frame, (uint16_t)(ip6 + 8u), 16);
    static const uint8_t unspecified[16];
    /* a duplicate-address probe (source ::) or a solicitation without the source's link-layer
     * address is answered by the host, not with a unicast advertisement from here */
    const int answerable = ns_source_lla(frame, icmp, rx16be(frame, (uint16_t)(ip6 + 4u)), lla) &&
                           memcmp(src, unspecified, 16) != 0;
    for (unsigned i = 0; i < NDP_INFO_COUNT; ++i) {
        const NDP_INFO* e = ndp_info(i);
        if (!(e->flags & NDP_ENABLE)) continue;
        const unsigned n = e->NumberOfTargetIP < NDP_TARGETS ? e->NumberOfTargetIP : NDP_TARGETS;
        for (unsigned t = 0; t < n; ++t) {
            if (memcmp(target, e->TargetIP[t], 16) != 0) {
                wlan_reg_set8(WLANFW_REG_NS_STATUS, NS_STATUS_SEEN | NS_STATUS_OTHER);
                continue;
            }
            wlan_reg_write8(WLANFW_REG_NS_STATUS,
                            (uint8_t)((wlan_reg_read8(WLANFW_REG_NS_STATUS) | NS_STATUS_SEEN) &
                                      ~NS_STATUS_OTHER));
            if ((e->flags & NDP_CHECK_REMOVE_IP) && memcmp(src, e->RemoteIPv6Address, 16) != 0)
                continue;
            if (!answerable) continue;
            if (tkip_without_mic()) {
                set_wake(WAKE_REASON_NS);
                return 1;
            }
            IssueNA(src, lla, target, e->TagetLinkAddress, 0, 0);
        }
    }
    return 1;
}

/* ---- the data checks ----------------------------------------------------------------------- */

#define IPV4_HDR 20u /* the checks take the IPv4 header as 20 bytes */
#define EAPOL_KEY 3u
#define EAPOL_KEY_PAIRWISE 0x08u /* key information, low byte */
#define DHCP_CHADDR 28u          /* in the BOOTP message */
#define TCP_FIN_RST 0x05u

static int own_address(const uint8_t* p_a1)
{
    return memcmp(p_a1, SysMib.Wow.own_addr, 6) == 0;
}

/* The replay check of the received IV against the stored one of its key. */
static uint8_t CheckIV(const uint8_t* p_iv, uint8_t a1_first, int unicast)
{
    AOAC_REPORT* r = report();
    uint8_t scratch[8] = {0};
    uint8_t* stored = scratch;
    uint8_t type;
    if (a1_first & 1u) {
        type = SysMib.Wow.global.GroupEncAlg;
        if (r->u1KeyIdx < 4) stored = r->u4RxGTKIV_0 + 8u * r->u1KeyIdx;
    } else if (unicast) {
        type = SysMib.Wow.global.PairwiseEncAlg;
        stored = r->u4RxPTKIV;
    } else {
        return 0;
    }
    r->u1SecurityType = type;
    uint8_t iv[8];
    memcpy(iv, stored, sizeof iv);
    uint8_t ok = 1;
    if (type == WLAN_SEC_TKIP || type == WLAN_SEC_CCMP)
        ok = AesTkipIvCheck_Ptr(p_iv, iv);
    else if (type == WLAN_SEC_WEP40 || type == WLAN_SEC_WEP104 || type == WLAN_SEC_WEP)
        ok = WepIvCheck_Ptr(p_iv, iv);
    else
        return 1;
    if (ok && stored != scratch) memcpy(stored, iv, sizeof iv);
    return ok;
}

/* EAPOL frames to the station: a pairwise handshake wakes the host, a group rekey is answered
 * by the ROM or wakes it. 1 when the frame was EAPOL. */
static int FwReKeyWakeUpHost(uint16_t frame, uint8_t body, uint16_t length)
{
    if ((rx8(frame, 0) & 0x0Cu) != 0x08u || !frame_has((uint32_t)body + LLC_LEN + 4u) ||
        ethertype(frame, body) != ETH_P_EAPOL)
        return 0;
    const uint16_t eapol = (uint16_t)(body + LLC_LEN);
    if (rx8(frame, (uint16_t)(eapol + 1u)) != EAPOL_KEY || !frame_has((uint32_t)eapol + 7u))
        return 1;
    if (rx8(frame, (uint16_t)(eapol + 6u)) & EAPOL_KEY_PAIRWISE) {
        set_wake(WAKE_REASON_PTK_EAPOL);
    } else if (SysMib.rwu_func_en & RWU_FUNC_GTK) {
        if (SysMib.Wow.global.PairwiseEncAlg != AOAC_ENC_TKIP ||
            (SysMib.Wow.rwu_opt & RWU_OPT_TKIP_MIC))
            OnWpa_offload_Ptr(frame, length);
        else
            set_wake(WAKE_REASON_GTK_REKEY);
    } else if (SysMib.Wow.wow_opt & H2C_WOWLAN_GTK_WAKE) {
        set_wake(WAKE_REASON_GTK_REKEY);
    }
    return 1;
}

static int ipv4_to_station(uint16_t frame, uint8_t body)
{
    const uint16_t ip = (uint16_t)(body + LLC_LEN);
    return frame_has((uint32_t)ip + IPV4_HDR) && ethertype(frame, body) == ETH_P_IPV4 &&
           rx_equal(frame, (uint16_t)(ip + 16u), arp_info()->IPV4, 4);
}

static int Is_DHCP_Pkt(uint16_t frame, uint8_t body)
{
    const uint16_t ip = (uint16_t)(body + LLC_LEN), udp = (uint16_t)(ip + IPV4_HDR);
    const uint16_t chaddr = (uint16_t)(udp + 8u + DHCP_CHADDR);
    if (!frame_has((uint32_t)chaddr + 6u) || ethertype(frame, body) != ETH_P_IPV4 ||
        rx8(frame, (uint16_t)(ip + 9u)) != IPPROTO_UDP_)
        return 0;
    const uint8_t sp = rx8(frame, (uint16_t)(udp + 1u)), dp = rx8(frame, (uint16_t)(udp + 3u));
    if (!((sp == 67 && dp == 68) || (sp == 68 && dp == 67))) return 0;
    return rx_equal(frame, chaddr, SysMib.Wow.own_addr, 6);
}

static void data_checks(uint16_t frame, uint8_t hdr_len, uint16_t length)
{
    uint8_t a1[6];
    rx_copy(a1, frame, 4, 6);
    uint8_t type;
    uint8_t iv_len = GetIVLenAndSecurityType_Ptr(a1[0], &type);
    if (!(rx8(frame, 1) & FC1_PROTECTED)) iv_len = 0; /* sent in the clear: no IV */
    uint8_t iv[8] = {0};
    if (iv_len) {
        if (!frame_has((uint32_t)hdr_len + iv_len)) return;
        GetIV((uint16_t)(frame + hdr_len), type, iv);
    }
    const int unicast = own_address(a1);
    if (SysMib.Wow.rwu_opt & RWU_OPT_PROTOCOL_WAKE) clear_wake();
    if (iv_len && !CheckIV(iv, a1[0], unicast)) return;
    const uint8_t body = (uint8_t)(hdr_len + iv_len);
    const uint16_t ip = (uint16_t)(body + LLC_LEN);
    int handled = 0;

    if ((SysMib.rwu_func_en & RWU_FUNC_TAVOWOW_V2) && frame_has((uint32_t)ip + IPV4_HDR + 10u) &&
        rx8(frame, ip) == 0x45u) {
        const uint16_t at = (uint16_t)(frame + ip);
        if (checkNICIPv4Ver2(at) == 1 && checkNICUDPPortVer2(at) == 1) {
            FWDBG_PRINT("\r--> OnRxTavowowPkt() \n");
            handled = 1;
            if (OnAckPattern(at) == 0) OnWakeUpPktVer2(at);
        }
    }
    if (unicast && FwReKeyWakeUpHost(frame, body, length)) handled = 1;
    if ((SysMib.rwu_func_en & RWU_FUNC_ARP) && OnARP(frame, body)) handled = 1;
    if ((SysMib.rwu_func_en & RWU_FUNC_NS) && OnNS(frame, body)) handled = 1;
    if (SysMib.Wow.dhcp_opt & H2C_WOWLAN_DHCP) {
        static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (memcmp(a1, broadcast, 6) == 0 && Is_DHCP_Pkt(frame, body)) set_wake(WAKE_REASON_DHCP);
    }
    const int to_station = unicast && ipv4_to_station(frame, body);
    if ((SysMib.rwu_func_en & RWU_FUNC_UNICAST_IPV4) && !handled && to_station)
        set_wake(WAKE_REASON_FLAG_6);
    if (to_station) { /* MatchUnicastFilter */
        const uint8_t proto = rx8(frame, (uint16_t)(ip + 9u));
        const uint16_t l4 = (uint16_t)(ip + IPV4_HDR);
        if ((SysMib.Wow.rwu_opt & RWU_OPT_NO_HTTP_END) && proto == IPPROTO_TCP_ &&
            frame_has((uint32_t)l4 + 14u) && rx16be(frame, l4) == 80u &&
            (rx8(frame, (uint16_t)(l4 + 13u)) & TCP_FIN_RST))
            clear_wake();
        if ((SysMib.Wow.rwu_opt & RWU_OPT_NO_NETBIOS) && proto == IPPROTO_UDP_ &&
            frame_has((uint32_t)l4 + 4u) && rx16be(frame, (uint16_t)(l4 + 2u)) == 137u)
            clear_wake();
    }
    if (SysMib.Wow.rwu_opt & RWU_OPT_PROTOCOL_WAKE) {
        if (ipv4_to_station(frame, body)) {
            const uint8_t proto = rx8(frame, (uint16_t)(ip + 9u));
            const uint16_t l4 = (uint16_t)(ip + IPV4_HDR);
            if (proto == IPPROTO_TCP_) {
                set_wake(WAKE_REASON_TCP);
            } else if (proto == IPPROTO_UDP_) {
                set_wake(WAKE_REASON_UDP);
                if (frame_has((uint32_t)l4 + 4u) && rx16be(frame, (uint16_t)(l4 + 2u)) == 137u)
                    clear_wake();
            } else if (proto == IPPROTO_ICMP_) {
                set_wake(WAKE_REASON_ICMP);
            }
        } else if (frame_has((uint32_t)ip + 8u) && ethertype(frame, body) == ETH_P_ARP &&
                   rx16be(frame, (uint16_t)(ip + 6u)) == 2u) {
            set_wake(WAKE_REASON_ARP_REPLY);
        }
    }
}

/* ---- beacons, RSSI and the more-data bit ----------------------------------------------------- */

#define BCN_ELEMENTS 36u
#define BCN_CAPABILITY 34u
#define CAP_PRIVACY 0x10u
#define EID_SSID 0u
#define EID_RSN 0x30u
#define EID_VENDOR 221u
#define SSID_MAX 32u

uint8_t GetBeaconIE(uint16_t elements, uint8_t id, uint16_t length)
{
    static const uint8_t wpa_oui_type[4] = {0x00, 0x50, 0xF2, 0x01}; /* WLX_WPA_OUI_TYPE */
    SYS_MIB_5934D* m = &SysMib5934D;
    uint32_t off = 0;
    while (off + 2u <= length) {
        const uint8_t eid = rx8(elements, (uint16_t)off);
        const uint8_t elen = rx8(elements, (uint16_t)(off + 1u));
        const uint16_t body = (uint16_t)(off + 2u);
        if (off + 2u + elen > length) return 0; /* an element past the frame's end */
        off += 2u + elen;
        if (eid != id) continue;
        if (id == EID_VENDOR) {
            if (elen >= 4 && rx_equal(elements, body, wpa_oui_type, 4)) return 1;
            continue;
        }
        if (id != EID_SSID) return 1;
        if (elen > SSID_MAX) return 0; /* no SSID is longer */
        if (!m->bcn_ssid_taken) {
            m->bcn_ssid_len = elen;
            rx_copy(m->bcn_ssid, elements, body, elen);
            m->bcn_ssid_taken = 1;
            return 1;
        }
        return elen == m->bcn_ssid_len && rx_equal(elements, body, m->bcn_ssid, elen);
    }
    return 0;
}

void FwDisConnectWakeUpHost(uint8_t reason_code)
{
    (void)reason_code; /* 0x80: a change of the AP's beacon */
    set_wake(WAKE_REASON_BEACON);
}

uint8_t Get_ABS_RSSI(uint8_t byte1, uint8_t gain, uint8_t lna_idx)
{
    if (PHY_QueryBBReg_5934D_RAM(0xA9C) & (1u << 17)) return (uint8_t)(107u - byte1);
    switch (lna_idx) {
        case 2:
            return (uint8_t)(2u * gain);
        case 3:
            return (uint8_t)(2u * (gain + 6u));
        case 5:
            return (uint8_t)(2u * (gain + 18u));
        case 6:
            return (uint8_t)(2u * (gain + 21u));
        case 7:
            return (uint8_t)(2u * (gain + 26u));
        default:
            return 0;
    }
}

uint8_t Wifi_RSSI_WakeUp(uint16_t phy_status)
{
    RSSI_WAKE_INFO* r = &SysMib.Wow.rssi;
    const uint8_t n = r->size;
    if (n == 0 || n > RSSI_WAKE_WINDOW) return 0; /* no window to average over */
    const uint8_t b13 = rx8(phy_status, 13);
    const uint8_t v = Get_ABS_RSSI(rx8(phy_status, 1), (uint8_t)(b13 & 31u),
                                   (uint8_t)(((rx8(phy_status, 14) >> 4) & 8u) | (b13 >> 5)));
    if (r->index >= n) r->index = 0;
    if (!r->full) {
        r->window[r->index++] = v;
        r->sum = (uint16_t)(r->sum + v);
        if (r->index < n) {
            r->average = (uint8_t)(r->sum / r->index);
            wlan_reg_write8(WLAN_MAC(0x1C4), r->average);
            wlan_reg_write8(WLAN_MAC(0x1C5), r->index);
            return 0;
        }
        r->average = (uint8_t)(r->sum / n);
        wlan_reg_write8(WLAN_MAC(0x1C4), r->average);
        wlan_reg_write8(WLAN_MAC(0x1C5), (uint8_t)(n - 1u));
        r->full = 1;
        r->index = 0;
        return 0;
    }
    r->sum = (uint16_t)(r->sum - r->window[r->index] + v);
    r->window[r->index] = v;
    r->index = (uint8_t)((r->index + 1u) % n);
    r->average = (uint8_t)(r->sum / n);
    wlan_reg_write8(WLAN_MAC(0x1C4), r->average);
    wlan_reg_write8(WLAN_MAC(0x1C5), (uint8_t)(n - 1u));
    if (r->average <= r->threshold) return 0;
    r->current = v;
    r->diff = r->last == 0 ? 0 : (uint8_t)(r->last > v ? r->last - v : v - r->last);
    r->last = v;
    if (r->diff > r->tolerance) return 1;
    if ((r->time_count >> 20) >= r->time_limit) {
        r->time_count = 0;
        return 1;
    }
    return 0;
}

static void beacon_checks(uint16_t desc, uint16_t frame, uint16_t length)
{
    SYS_MIB_5934D* m = &SysMib5934D;
    const uint16_t span = length > 40u ? (uint16_t)(length - 40u) : 0;
    const uint16_t elements = (uint16_t)(frame + BCN_ELEMENTS);
    if (!GetBeaconIE(elements, EID_SSID, span)) {
        m->bcn_ssid_taken = 0;
        FwDisConnectWakeUpHost(0x80);
    }
    const uint8_t rsn = GetBeaconIE(elements, EID_RSN, span);
    const uint8_t wpa = GetBeaconIE(elements, EID_VENDOR, span);
    uint8_t kind = 0;
    if (rsn)
        kind = wpa ? 4 : 3;
    else if (wpa)
        kind = 2;
    else if (frame_has(BCN_CAPABILITY + 1u) && (rx8(frame, BCN_CAPABILITY) & CAP_PRIVACY))
        kind = 1;
    if (!m->bcn_sec_taken) {
        m->bcn_sec_kind = kind;
        m->bcn_sec_taken = 1;
    } else if (kind != m->bcn_sec_kind) {
        m->bcn_sec_taken = 0;
        FwDisConnectWakeUpHost(0x80);
    }
    if (SysMib.Wow.rssi.enable && Wifi_RSSI_WakeUp((uint16_t)(desc + RXDESC_SIZE)) == 1)
        set_wake(WAKE_REASON_RSSI);
    if (m->dig_by_rssi & 1u) ram_dig_by_rssi_lps((uint16_t)(desc + RXDESC_SIZE));
}

uint8_t CHKMoreDatabBit(uint16_t frame)
{
    return (rx8(frame, 1) & FC1_MORE_DATA) ? 1 : 0;
}

static void action_more_data(uint16_t frame)
{
    PS_PARM* ps = &SysMib.PSParm;
    WOWLAN_INFO* w = &SysMib.Wow;
    if (CHKMoreDatabBit(frame)) {
        if (ps->smart_ps == 2) {
            SmartPS2InitTimerAndToGetRxPkt_5934D_ROM();
        } else {
            wlan_reg_write8(WLAN_MAC(0x692), 2);
            ps->PSPollRetryCnt = 0;
            IssuePSPoll_Ptr();
        }
    } else {
        if (ps->smart_ps != 2) {
            wlan_reg_write8(WLAN_MAC(0x692), 2);
            ps->PSPollRetryCnt = 0;
        }
        const uint8_t open = ps->ps_data_open;
        ps->ps_data_open = (uint8_t)(open & ~0x01u);
        if (!(open & 0x06u)) ChangePSStateByRPWM();
    }
    if (ps->smart_ps == 2 && w->smartps_flag[0] && w->smartps_flag[1]) {
        SysMib5934D.smart_ps_rx = 1;
        ++SysMib5934D.smart_ps_uc_cnt;
        wlan_reg_write8(WLAN_MAC(0x15B), 0);
        DelayUs(35);
        wlan_reg_write8(WLAN_MAC(0x13C), 4);
        InitGTimer1ms_Ptr(0x158, 0, 0, 0, 5);
        ps->ps_data_open = (uint8_t)(ps->ps_data_open & ~0x01u);
        w->smartps_flag[1] = 0;
    }
}

/* ---- the receive scan ------------------------------------------------------------------------ */

#define RXD_WAKE_FLAG_5 0x20u
#define RXD_WAKE_FLAG_6 0x40u
#define RXD_WAKE_FLAG_7 0x80u

/* The hardware's wake flags (mode 1: descriptor byte 15; mode 2: 0x4008013F bit 2). */
static uint8_t WakeUpHostDecision(uint8_t flags, uint8_t mode)
{
    uint8_t reason = 0;
    if (mode == 2) {
        if (!(wlan_reg_read8(WLAN_MAC(0x13F)) & 0x04u)) return 0;
        wlan_reg_write8(WLAN_MAC(0x13F), 4);
        reason = WAKE_REASON_FLAG_5;
    } else {
        if (flags & RXD_WAKE_FLAG_6) reason = WAKE_REASON_FLAG_6;
        if (flags & RXD_WAKE_FLAG_7) reason = WAKE_REASON_FLAG_7;
        if (flags & RXD_WAKE_FLAG_5) reason = WAKE_REASON_FLAG_5;
    }
    if (reason) set_wake(reason);
    return reason;
}

static void frame_checks(uint16_t desc, uint16_t frame, uint16_t length)
{
    if (length < FCS_LEN + 24u) return; /* no MAC header */
    s_frame_len = (uint16_t)(length - FCS_LEN);
    const uint8_t fc0 = rx8(frame, 0);
    const uint8_t hdr_len = GetMACHeaderLen_Ptr(fc0, rx8(frame, 1), rx8(frame, 4));
    if (!frame_has(hdr_len)) return;
    const uint8_t kind = (uint8_t)(fc0 & 0xFCu);
    if (bScanStart) {
        const SCAN_CTRL* scan = (const SCAN_CTRL*)(const void*)SysMib.HwParm;
        if ((kind == 0x50u || kind == 0x80u) && (scan->fun_en & 0x0Au))
            onBeaconOrProbeRsp(frame, length);
        return;
    }
    uint8_t a1[6];
    switch (kind) {
        case 0x08u:
        case 0x88u:
            data_checks(frame, hdr_len, length);
            break;
        case 0x48u:
        case 0xC8u:
            clear_wake();
            break;
        case 0x80u:
            beacon_checks(desc, frame, length);
            break;
        case 0xA0u:
        case 0xC0u:
            if (!(SysMib.Wow.wow_opt & H2C_WOWLAN_DEAUTH_WAKE)) break;
            ++SysMib.Wow.deauth_cnt;
            rx_copy(a1, frame, 4, 6);
            if (!own_address(a1)) break;
            ++SysMib.Wow.deauth_match_cnt;
            set_wake(kind == 0xA0u ? WAKE_REASON_DISASSOC : WAKE_REASON_DEAUTH);
            break;
        case 0xD0u:
            if (SysMib.PSParm.ps_mode != 0) action_more_data(frame);
            clear_wake();
            break;
        default:
            break;
    }
}

void RemoteWakeUp(void)
{
    uint16_t ptr = wlan_reg_read16(WLAN_MAC(0x11E));
    const uint8_t count = wlan_reg_read8(WLAN_MAC(0x287));
    if (!(SysMib.rwu_func_en & RWU_FUNC_ON)) return;
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t length = packet_len(ptr);
        const uint8_t offset = frame_offset(ptr);
        const uint16_t frame = (uint16_t)(ptr + offset);
        if (WakeUpHostDecision(rx8(ptr, 15), 1)) report()->u1WowPatternIdx = rx8(ptr, 16);
        const uint16_t next =
            fifo_wrap((uint32_t)ptr + PageOffsetAlignment((uint16_t)(length + offset)));
        frame_checks(ptr, frame, length);
        if (wake_pending()) WakeUpHost_Ptr(wlan_reg_read8(WLANFW_REG_WAKE_REASON));
        if (DropDecision() == 1) {
            ++SysMib.Wow.drop_cnt;
            const uint8_t can = DropCHK();
            if (can == 1) {
                UpdateRxFFReadPtr_DropPkt(next);
                ptr = next;
                continue;
            }
            set_wake(can == 2 ? WAKE_REASON_NOT_DROPPED_DMA : WAKE_REASON_NOT_DROPPED_OFF);
            WakeUpHost_Ptr(wlan_reg_read8(WLANFW_REG_WAKE_REASON));
            return;
        }
        if (!(SysMib.Wow.rwu_opt2 & RWU_OPT2_KEEP_SCAN))
            SysMib.rwu_func_en = (uint8_t)(SysMib.rwu_func_en & ~RWU_FUNC_ON);
        return;
    }
}

/* ---- H2C 0x81: the remote wake-up on and off ------------------------------------------------- */

#define RWU_CTRL_PAGE_BYTES 56u

static uint32_t page_addr(uint8_t page)
{
    return WLANFW_TXBUF_PAGE(page);
}

static void GetARPInfo(uint8_t page)
{
    const uint32_t frame = page_addr(page) + TXDESC_SIZE;
    const uint32_t arp = frame + tx_header_len(frame) + LLC_LEN;
    ARP_INFO* a = arp_info();
    if (arp + ARP_TPA + 4u > WLANFW_TXBUF + WLANFW_TXBUF_SIZE) return;
    tx_get(a->A3Addr, frame + 16u, 6);
    tx_get(a->IPV4, arp + ARP_SPA, 4);
    tx_get(a->THA, arp + ARP_THA, 6);
    tx_get(a->TPA, arp + ARP_TPA, 4);
}

static void GetNDPInfo(uint8_t page)
{
    if (page_addr(page) + sizeof SysMib.NDPInfo > WLANFW_TXBUF + WLANFW_TXBUF_SIZE) return;
    tx_get(&SysMib.NDPInfo[0][0], page_addr(page), sizeof SysMib.NDPInfo);
    FWDBG_PRINT("\rloc_ndpInfo= %x\n", SysMib.Wow.page1.loc_ndpInfo);
    FWDBG_PRINT("\rloc_ndp= %x \n", SysMib.Wow.page1.loc_ndp);
}

static void GTK_hdl(void)
{
    const uint8_t page = SysMib.Wow.page1.loc_gtkInfo;
    if (page_addr(page) + 64u <= WLANFW_TXBUF + WLANFW_TXBUF_SIZE)
        tx_get(SysMib.SecurityInfo, page_addr(page), 64); /* wpa_two_way_para */
    IPSecSetOPMode_5934D_PTR(3, 0);
    IPSecSetExMemoryAddr_5934D_PTR((uint32_t)SysMib.Wow.page1.loc_gtkExtMem * 16u);
    IPSecSetOPMode_5934D_PTR(3, 1);
}

static void GetRemoteControlInfo(uint8_t page)
{
    AOAC_REPORT* r = report();
    const uint32_t at = page_addr(page);
    if (at + RWU_CTRL_PAGE_BYTES > WLANFW_TXBUF + WLANFW_TXBUF_SIZE) return;
    tx_get(r->pPTKTXIV, at, 8);
    for (unsigned i = 0; i < 8; ++i) r->pPTKTXIV[i] = wlan_reg_read8(WLANFW_REG_PTK_TX_IV + i);
    if (wlan_reg_read8(at + 8u) != RWU_CTRL_MARK) return;
    const uint8_t flags = wlan_reg_read8(at + 9u);
    if (flags & RWU_CTRL_PTK_IV) tx_get(r->u4RxPTKIV, at + 16u, 8);
    if (flags & RWU_CTRL_GTK) {
        r->u1KeyIdx = wlan_reg_read8(at + 10u);
        tx_get(r->u4RxGTKIV_0, at + 24u, 32); /* the four group IVs, back to back */
        ReadGTKData_Ptr(r->u1KeyIdx, r->pGroupKey);
    }
}

static void EnableWoWLAN(void)
{
    const uint8_t can = DropCHK();
    if (can == 1) {
        wlan_reg_set8(WOW_CTRL_REG, 0x02);
        SysMib.Wow.bcn_rx_cnt = 0;
        return;
    }
    set_wake(can == 2 ? WAKE_REASON_NO_DROP_DMA : WAKE_REASON_NO_DROP_OFF);
    WakeUpHost_Ptr(wlan_reg_read8(WLANFW_REG_WAKE_REASON));
}

static void GetAddr(void)
{
    for (unsigned i = 0; i < 6; ++i) {
        SysMib.Wow.own_addr[i] = wlan_reg_read8(WLAN_MAC(0x610) + i);
        SysMib.Wow.bssid[i] = wlan_reg_read8(WLAN_MAC(0x618) + i);
    }
}

/* The receive-shift registers agree: RxShiftEn and DMAShiftMode from them; else 0. */
static int rx_shift_config(void)
{
    const uint8_t r60f = wlan_reg_read8(WLAN_MAC(0x60F));
    const int b5 = (r60f & 0x20u) != 0, b1 = (wlan_reg_read8(WLAN_MAC(0x10C)) & 0x02u) != 0;
    uint8_t parms = SysMib.Wow.rx_parms & (uint8_t) ~(WOW_RX_SHIFT_EN | WOW_DMA_SHIFT_MODE);
    if (!(r60f & 0x40u)) {
        if (b5 || b1) return 0;
    } else {
        if (b5 == b1) return 0;
        parms |= WOW_RX_SHIFT_EN;
        if (b1) parms |= WOW_DMA_SHIFT_MODE;
    }
    SysMib.Wow.rx_parms = parms;
    return 1;
}

static void RemoteWakeupCtrl_hdl(uint8_t on)
{
    if (!on) {
        clrwlanimr_5934D_ROM(0, 8);
        wlan_reg_clear8(WOW_CTRL_REG, 0x0F);
        wlan_reg_clear8(WLANFW_REG_RX_DROP_CTRL, RX_DROP_ENABLED);
        SysMib.wowlan_on = 0;
        DisWoWLAN();
        disableTavoWowLanVer2();
        InitRemoteWakeUp();
        return;
    }
    if (!rx_shift_config()) {
        wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_RX_SHIFT);
        return;
    }
    if (SysMib.Wow.page1.loc_remoteCtrlInfo != 0)
        GetRemoteControlInfo(SysMib.Wow.page1.loc_remoteCtrlInfo);
    wlan_reg_write8(WLANFW_REG_WAKE_REASON, WAKE_REASON_NONE);
    SysMib.Wow.rxff_bndy = wlan_reg_read16(WLAN_MAC(0x116));
    wlan_reg_clear8(WLAN_MAC(0x609), 0x01);
    wlan_reg_set8(WLANFW_REG_RX_DROP_CTRL, RX_DROP_ENABLED);
    EnableWoWLAN();
    enableTavoWowLanVer2();
    GetAddr();
    setwlanimr_5934D_ROM(0, 8);
    SysMib5934D.bcn_ssid_taken = 0;
    SysMib5934D.bcn_sec_taken = 0;
    SysMib.wow_wake_state = (uint8_t)(SysMib.wow_wake_state | WOW_STATUS_RUNNING);
    SysMib.wowlan_on = 1;
    wlan_reg_write8(WLAN_MAC(0x13C), 8);
    wlan_reg_set8(WLAN_MAC(0x138), 0x08);
    InitGTimer1ms_Ptr(0x15C, 0, 0, 0, 5);
}

void H2CHDL_RemoteWakeUp(uint8_t* p)
{
    const H2C_REMOTE_WAKEUP* cmd = (const H2C_REMOTE_WAKEUP*)p;
    WOWLAN_INFO* w = &SysMib.Wow;
    SysMib.rwu_func_en = cmd->func_en;
    w->rwu_opt = (uint8_t)(cmd->opt & RWU_OPT_MASK);
    w->rwu_opt2 = (uint8_t)(cmd->opt2 & RWU_OPT2_MASK);
    w->rxff_bndy = wlan_reg_read16(WLAN_MAC(0x116));
    if (w->arp_pending) {
        if (cmd->func_en & RWU_FUNC_ARP) GetARPInfo(w->page1.loc_arp);
        w->arp_pending = 0;
    }
    if (cmd->func_en & RWU_FUNC_NS) GetNDPInfo(w->page1.loc_ndpInfo);
    const uint8_t key_funcs = RWU_FUNC_ARP | RWU_FUNC_NS | RWU_FUNC_GTK;
    if ((w->rwu_opt & RWU_OPT_TKIP_MIC) ? (cmd->func_en & key_funcs) != 0
                                        : (cmd->func_en & RWU_FUNC_GTK) != 0)
        GTK_hdl();
    TavoWoWLANVer2_hdl((uint8_t)((cmd->func_en & RWU_FUNC_TAVOWOW_V2) != 0));
    w->rssi.full = 0;
    w->rssi.index = 0;
    w->rssi.sum = 0;
    w->rssi.average = 0;
    RemoteWakeupCtrl_hdl((uint8_t)(cmd->func_en & RWU_FUNC_ON));
}

void InitRemoteWakeUp(void)
{
    WOWLAN_INFO* w = &SysMib.Wow;
    WLAN_TRACE("InitRemoteWakeUp");
    SysMib.rwu_func_en = 0;
    SysMib.wow_wake_state = 0;
    w->wow_opt = 0;
    w->wow_opt2 = 0;
    w->dhcp_opt = 0;
    w->rwu_opt = 0;
    w->rwu_opt2 = 0;
    memset(w->own_addr, 0, sizeof w->own_addr);
    memset(w->bssid, 0, sizeof w->bssid);
    w->deauth_cnt = 0;
    w->deauth_match_cnt = 0;
    w->drop_cnt = 0;
    InitTavoWoWLANVer2();
}

void EnableRemoteWakeUpAllFunc(void)
{
    enableTavoWowLanVer2();
}

void DisableRemoteWakeUpAllFunc(void)
{
    disableTavoWowLanVer2();
}

void InitWoWLAN(void) {}
