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

/* ---- waking the host ------------------------------------------------------------------- */

#define WOW_WAKE_RUNNING 0x02u   /* the remote wake-up's hold runs */
#define WOW_WAKE_REQUESTED 0x04u /* a wake came during the hold */
#define RWU_FUNC_TAVOWOW_V2 0x40u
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
