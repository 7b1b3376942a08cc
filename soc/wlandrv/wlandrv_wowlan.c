/*
 * Wake-on-WLAN, the host side: suspend hands the link to the low-power core's firmware
 * (receive DMA stopped, DMA registers saved, the IP configuration and the transmit IV passed,
 * the wake-on-WLAN commands sent, the WLAN in its 32 kHz state); resume takes it back (the
 * wake reason, the packet number the firmware used, the beacon RSSI for the roaming logic,
 * and the disconnect when the firmware woke the host because the link was lost).
 */
#include "wlandrv_wowlan.h"

#include <string.h>

#include "qnl_wlan_if.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlanfw_host_if.h"
#include "wlx_core.h"
#include "wlx_dp.h"

#define WOW_DBG(...)                                                           \
    do {                                                                       \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & 0x20000u) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define RETENTION_LINKED 0x000C0080u
#define RETENTION_IP 0x000C0084u
#define RETENTION_GATEWAY 0x000C0088u
#define RETENTION_NETMASK 0x000C008Cu

#define REG_WOW_RSSI 0x1C4u
#define REG_WOW_RSSI_COUNT 0x1C5u
#define REG_WAKE_REASON 0x1C7u
#define REG_WOW_MGNT_COUNT 0x1C8u
#define REG_RX_DMA_CTRL 0x284u
#define RX_DMA_STOP_REQ (1u << 18)
#define RX_DMA_STOPPED (1u << 17)
#define REG_DMA_CTRL 0x300u
#define REG_DMA_FIRST 0x308u
#define REG_TX_IV 0x484u
#define REG_SEC_CFG 0x680u
#define REG_WOW_CTRL 0x690u
#define WOW_CTRL_ACK 0x02u
#define REG_RPWM 0x400803D9u
#define REG_STATUS0 0x400800B4u
#define STATUS0_CPWM (1u << 24)

#define WOW_CTRL_TRIES 5000u
#define WOW_CTRL_STEP_US 2
#define RX_STOP_TRIES 500u
#define RX_STOP_STEP_US 10
#define RPWM_ACK_TRIES 5000u

#define DMA_SAVED_WORDS 36u

/* the saved DMA registers: 0x300 (16 bits), then the three ranges */
static struct {
    uint16_t reg300;
    uint32_t words[DMA_SAVED_WORDS];
} * dma_saved;

static int in_saved_range(uint32_t addr)
{
    return (addr >= 0x308u && addr <= 0x343u) || (addr >= 0x380u && addr <= 0x39Bu) ||
           (addr >= 0x3A0u && addr <= 0x3D7u);
}

static uint8_t rd8(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read8(&h, addr);
}
static uint16_t rd16(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read16(&h, addr);
}
static uint32_t rd32(_adapter* padapter, uint32_t addr)
{
    struct intf_hdl h = {padapter};
    return bus_read32(&h, addr);
}
static void wr8(_adapter* padapter, uint32_t addr, uint8_t val)
{
    struct intf_hdl h = {padapter};
    bus_write8(&h, addr, val);
}
static void wr16(_adapter* padapter, uint32_t addr, uint16_t val)
{
    struct intf_hdl h = {padapter};
    bus_write16(&h, addr, val);
}
static void wr32(_adapter* padapter, uint32_t addr, uint32_t val)
{
    struct intf_hdl h = {padapter};
    bus_write32(&h, addr, val);
}

static int linked(const _adapter* padapter)
{
    return (padapter->mlmepriv.fw_state & WIFI_ASOC_STATE) != 0;
}

static int cipher_in_use(const _adapter* padapter)
{
    return padapter->securitypriv.dot11PrivacyAlgrthm != 0;
}

static const uint8_t* cur_bssid(_adapter* padapter)
{
    return padapter->mlmepriv.cur_network.network.MacAddress;
}

/* ---- the pieces --------------------------------------------------------------------------- */

int qnc5934d_check_wow_ctrl(_adapter* padapter, uint8_t check_type)
{
    uint32_t trycnt = 0;
    uint8_t res = 0;
    while (trycnt < WOW_CTRL_TRIES) {
        res = (uint8_t)((rd8(padapter, REG_WOW_CTRL) & WOW_CTRL_ACK) ? 1 : 0);
        if (res == (check_type ? 1 : 0)) return 1;
        wlx_udelay_os(WOW_CTRL_STEP_US);
        trycnt++;
    }
    WOW_DBG("\r%s check_type: %d res: %d trycnt: %d\n", __func__, check_type, res, (int)trycnt);
    return 0;
}

static const uint32_t ring_index_regs[8] = {0x3A0, 0x3A4, 0x3A8, 0x3AC, 0x3B0, 0x3B4, 0x3B8, 0x3BC};

int qnc5934d_check_remain_pkt(_adapter* padapter)
{
    const uint32_t filled = qnc6083ee_check_rxdesc_remain(padapter);
    int differ = 0;
    if (filled) {
        rtos_sema_give(padapter->recvtasklet_thread.wakeup_sema);
        return (int)filled;
    }
    for (unsigned pass = 0; pass < 10u; pass++) {
        differ = 0;
        for (unsigned r = 0; r < 8u; r++) {
            const uint32_t v = rd32(padapter, ring_index_regs[r]);
            if ((v & 0x7FFu) != ((v >> 16) & 0x7FFu)) differ = 1;
        }
        if (!differ) break;
        wlx_udelay_os(5);
    }
    return differ;
}

void qnc5934d_release_rx_dma(_adapter* padapter)
{
    wr32(padapter, REG_RX_DMA_CTRL, rd32(padapter, REG_RX_DMA_CTRL) & ~RX_DMA_STOP_REQ);
}

void qnc5934d_dvbus_reg_store(_adapter* padapter, uint8_t store)
{
    if (store) {
        unsigned n = 0;
        if (!dma_saved) dma_saved = wlx_zmalloc(sizeof *dma_saved);
        if (!dma_saved) return;
        dma_saved->reg300 = rd16(padapter, REG_DMA_CTRL);
        for (uint32_t a = REG_DMA_CTRL; a <= 0x3D7u && n < DMA_SAVED_WORDS; a += 4)
            if (in_saved_range(a)) dma_saved->words[n++] = rd32(padapter, a);
        return;
    }
    if (!dma_saved) return;
    if (rd32(padapter, REG_DMA_FIRST) == 0) {
        unsigned n = 0;
        wr16(padapter, REG_DMA_CTRL, 0xFFFF);
        for (uint32_t a = REG_DMA_CTRL; a <= 0x3D7u && n < DMA_SAVED_WORDS; a += 4)
            if (in_saved_range(a)) wr32(padapter, a, dma_saved->words[n++]);
        wr16(padapter, REG_DMA_CTRL, dma_saved->reg300);
        if (padapter->HalData) padapter->HalData->RxExpectTag = 0;
    }
    wlx_mfree(dma_saved, sizeof *dma_saved);
    dma_saved = NULL;
}

void ROM_WIFI_32K_Cmd_ram(uint8_t enter, uint8_t ack)
{
    uint8_t v = wlan_reg_read8(REG_RPWM);
    wlan_reg_write32(REG_STATUS0, STATUS0_CPWM); /* write 1 clears */
    v = (uint8_t)(v & ~0x2Eu);
    if (qorx_get_rf_close()) v |= 0x20u;
    v ^= 0x80u;
    v = (uint8_t)((v & ~0x01u) | (enter ? 0x01u : 0));
    v = (uint8_t)((v & ~0x40u) | (ack ? 0x40u : 0));
    wlan_reg_write8(REG_RPWM, v);
    if (!ack) return;
    for (uint32_t trycnt = 0; trycnt < RPWM_ACK_TRIES; trycnt++) {
        if (wlan_reg_read32(REG_STATUS0) & STATUS0_CPWM) return;
        wlx_udelay_os(2);
    }
    WOW_DBG("\r%s: trycnt: %d\n", __func__, (int)RPWM_ACK_TRIES);
}

void qnc5934d_tcp_suspend_indicate(_adapter* padapter)
{
    (void)padapter;
}

/* The roaming-awake command (H2C 0xCE): the record's two bytes, then the beacon-RSSI window. */
static void send_roaming_cmd(_adapter* padapter, uint8_t enable)
{
    const struct recv_priv* pr = &padapter->recvpriv;
    H2C_CUSTOMER_ROAMING cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.flags = enable ? wlx_roaming_awake.cfg[0] : (uint8_t)(wlx_roaming_awake.cfg[0] ^ 0x01u);
    cmd.rssi_level = wlx_roaming_awake.cfg[1];
    if (pr->signal_strength_beacon.total_val && pr->signal_strength_beacon.total_num) {
        cmd.step = (uint8_t)(100u - pr->signal_strength_beacon.total_val /
                                        pr->signal_strength_beacon.total_num);
        cmd.count = pr->signal_strength_beacon.total_num < bcnrssi_count_slide_winsize
                        ? pr->signal_strength_beacon.total_num
                        : (uint8_t)(bcnrssi_count_slide_winsize - 1u);
    }
    cmd.extra = bcnrssi_count_slide_winsize;
    FillH2CCmd5934D(padapter, H2CID_CUSTOMER_ROAMING, 5, (const uint8_t*)&cmd);
}

void qnc5934d_set_wow_related_cmd(_adapter* padapter, uint8_t enable)
{
    if (padapter->pwrctrlpriv.uc_ps_enable) {
        wlx_set_fw_rcu_wowlan_cmd(padapter, enable);
        return;
    }
    wlx_set_fw_disconnect_decision_cmd(padapter, enable);
    wlx_set_fw_wowlan_ctrl_cmd(padapter, enable);
    wlx_set_fw_remote_wake_ctrl_cmd(padapter, enable);
    wlx_set_fw_keep_alive_cmd(padapter, enable);
    if (wlx_roaming_awake.enable) send_roaming_cmd(padapter, enable);
}

/* ---- suspend ------------------------------------------------------------------------------ */

static _adapter* ap_side(_adapter* padapter)
{
    return padapter->adapter_type || !padapter->pbuddy_adapter ? padapter
                                                               : padapter->pbuddy_adapter;
}

static void sec_cfg_sleep(_adapter* padapter, int sleeping)
{
    uint8_t v = rd8(padapter, REG_SEC_CFG);
    if (sleeping)
        v = (uint8_t)((v | 0x80u) & ~0x20u);
    else
        v = (uint8_t)((v & ~0x80u) | 0x20u);
    wr8(padapter, REG_SEC_CFG, v);
}

/* Stops the receive DMA; a DMA that never reports stopped has its request withdrawn. */
static void stop_rx_dma(_adapter* padapter)
{
    const uint16_t saved = rd16(padapter, REG_DMA_CTRL);
    unsigned n;
    wr16(padapter, REG_DMA_CTRL, 0xFFFF);
    wr32(padapter, REG_RX_DMA_CTRL, rd32(padapter, REG_RX_DMA_CTRL) | RX_DMA_STOP_REQ);
    for (n = 0; n < RX_STOP_TRIES; n++) {
        if (rd32(padapter, REG_RX_DMA_CTRL) & RX_DMA_STOPPED) break;
        wlx_udelay_os(RX_STOP_STEP_US);
    }
    if (n == RX_STOP_TRIES) qnc5934d_release_rx_dma(padapter);
    wr16(padapter, REG_DMA_CTRL, saved);
}

static void pass_ip_config(_adapter* padapter)
{
    uint8_t ip[4], gw[4], mask[4];
    wlx_get_ip_config(padapter->iface_type, ip, gw, mask);
    if (memcmp(ip, padapter->mlmepriv.ip_addr, 4) == 0) return;
    memcpy(padapter->mlmepriv.ip_addr, ip, 4);
    wlan_reg_write32(RETENTION_IP, (uint32_t)ip[0] | (uint32_t)ip[1] << 8 | (uint32_t)ip[2] << 16 |
                                       (uint32_t)ip[3] << 24);
    wlan_reg_write32(RETENTION_GATEWAY, (uint32_t)gw[0] | (uint32_t)gw[1] << 8 |
                                            (uint32_t)gw[2] << 16 | (uint32_t)gw[3] << 24);
    wlan_reg_write32(RETENTION_NETMASK, (uint32_t)mask[0] | (uint32_t)mask[1] << 8 |
                                            (uint32_t)mask[2] << 16 | (uint32_t)mask[3] << 24);
    wlx_update_arp_rsvd_page(padapter);
}

static int suspend_linked(_adapter* padapter)
{
    struct pwrctrl_priv* pwr = &padapter->pwrctrlpriv;
    if (pwr->wowlan_wake_reason == WAKE_REASON_DISCONNECT &&
        padapter->mlmepriv.LinkDetectInfo.NumRxBcnInPeriod == 0) {
        wlx_pmu_set_sysactive_time(200);
        return 0;
    }
    if (!qnc5934d_check_wow_ctrl(padapter, 0)) return 0;
    if (qnc5934d_check_remain_pkt(padapter)) return 0;
    stop_rx_dma(padapter);
    if (qnc5934d_check_remain_pkt(padapter)) {
        qnc5934d_release_rx_dma(padapter);
        return 0;
    }
    if (cipher_in_use(padapter)) {
        uint8_t iv[8];
        if (wlx_get_sec_iv(padapter, iv, cur_bssid(padapter)) == _SUCCESS)
            for (unsigned i = 0; i < 8u; i++) wr8(padapter, REG_TX_IV + i, iv[i]);
    }
    qnc5934d_dvbus_reg_store(padapter, 1);
    pass_ip_config(padapter);
    DisableInterruptButCpwm25934d();
    if (!qorx_get_rf_close()) {
        wlx_set_ps_mode(padapter, pwr->power_mgnt ? pwr->power_mgnt : 1,
                        padapter->registrypriv.smart_ps);
        qnc5934d_set_wow_related_cmd(padapter, 1);
        if (!qnc5934d_check_wow_ctrl(padapter, 1)) {
            /* the firmware did not take the link: the host stays awake with its DMA */
            qnc5934d_dvbus_reg_store(padapter, 0);
            EnableInterrupt5934d(padapter);
            qnc5934d_release_rx_dma(padapter);
            return 0;
        }
    }
    ROM_WIFI_32K_Cmd_ram(1, 1);
    return 1;
}

int qnc5934d_wlan_suspend(void* arg, _adapter* padapter)
{
    int res = 0;
    (void)arg;
    if (!padapter) return 0;
    if (padapter->work_mode != WLX_MODE_STA) {
        if (!(wlx_powersave_in_STA_AP_mode_enabled && padapter->pwrctrlpriv.bLeisurePs &&
              padapter->work_mode == WLX_MODE_STA_AP &&
              ap_side(padapter)->mlmeextpriv.mlmext_info.state != 3))
            return 0;
        sec_cfg_sleep(padapter, 1);
    }
    if (!padapter->bup || padapter->bDriverStopped || padapter->bSurpriseRemoved ||
        (padapter->mlmepriv.fw_state & WIFI_SITE_MONITOR) || padapter->cmdThread.callback_running)
        goto out;
    padapter->pwrctrlpriv.wowlan_mode = (uint8_t)(linked(padapter) ? 1 : 0);
    padapter->pwrctrlpriv.bInSuspend = 1;
    if (!padapter->pwrctrlpriv.wowlan_mode) {
        wlan_reg_write8(RETENTION_LINKED, 0);
        if (padapter->pwrctrlpriv.rf_pwrstate == rf_on) {
            padapter->pwrctrlpriv.change_rfpwrstate = rf_off;
            EnableInterrupt5934d(padapter);
            ips_enter(padapter);
        }
        res = 1;
    } else {
        res = suspend_linked(padapter);
        if (!res) padapter->pwrctrlpriv.wowlan_mode = 0;
    }
out:
    padapter->pwrctrlpriv.bInSuspend = 0;
    if (wlx_powersave_in_STA_AP_mode_enabled && res == 0 && padapter->work_mode != WLX_MODE_STA)
        sec_cfg_sleep(padapter, 0);
    return res;
}

/* ---- resume ------------------------------------------------------------------------------- */

static void roaming_on_resume(_adapter* padapter, uint8_t reason, uint8_t n)
{
    struct recv_priv* pr = &padapter->recvpriv;
    const uint8_t v = rd8(padapter, REG_WOW_RSSI);
    if (n && v) {
        uint8_t c = rd8(padapter, REG_WOW_RSSI_COUNT);
        /* the count comes from a register: never beyond the window or its array */
        if (c > bcnrssi_count_slide_winsize) c = bcnrssi_count_slide_winsize;
        if (c > WLX_BCN_RSSI_WINDOW_MAX) c = WLX_BCN_RSSI_WINDOW_MAX;
        pr->bcn_rssi = (int8_t) - (int)v;
        for (unsigned i = 0; i < c; i++)
            pr->signal_strength_beacon.elements[i] = (uint8_t)(100u - v);
        pr->signal_strength_beacon.index = c;
        pr->signal_strength_beacon.total_num = c;
        pr->signal_strength_beacon.total_val = (uint32_t)c * (100u - v);
    }
    if (reason == WAKE_REASON_RSSI) {
        wlx_roaming_type = 1;
        if (wlx_roaming_start_cb) wlx_roaming_start_cb(padapter);
    } else if (reason == WAKE_REASON_DISCONNECT) {
        pr->bcn_rssi = -100;
        wlx_roaming_type = 3;
        if (wlx_roaming_start_cb) wlx_roaming_start_cb(padapter);
    } else if ((int)wlx_roaming_awake.cfg[1] > -(int)pr->bcn_rssi) {
        wlx_pmu_awake_reset(1);
    }
    wlx_pmu_awake_reset(2);
}

int qnc5934d_wlan_resume(void* arg, _adapter* padapter)
{
    struct pwrctrl_priv* pwr;
    uint8_t reason, n;
    (void)arg;
    if (!padapter || !padapter->pwrctrlpriv.wowlan_mode) return 1;
    pwr = &padapter->pwrctrlpriv;
    ROM_WIFI_32K_Cmd_ram(0, 1);
    if (wlx_powersave_in_STA_AP_mode_enabled) sec_cfg_sleep(padapter, 0);
    qnc5934d_dvbus_reg_store(padapter, 0);
    EnableInterrupt5934d(padapter);
    reason = rd8(padapter, REG_WAKE_REASON);
    pwr->wowlan_wake_reason = reason;
    if (!qorx_get_rf_close()) {
        qnc5934d_set_wow_related_cmd(padapter, 0);
        qnc5934d_check_wow_ctrl(padapter, 0);
    }
    qnc5934d_release_rx_dma(padapter);
    if (cipher_in_use(padapter)) {
        const uint64_t pn = (uint64_t)(rd32(padapter, REG_TX_IV) & 0xFFFFu) |
                            (uint64_t)rd32(padapter, REG_TX_IV + 4) << 16;
        pwr->wowlan_fw_iv = pn;
        wlx_set_sec_pn(padapter, cur_bssid(padapter), pn);
    }
    n = rd8(padapter, REG_WOW_MGNT_COUNT);
    pwr->wowlan_mode = 0;
    if (wlx_roaming_awake.enable) roaming_on_resume(padapter, reason, n);
    if (n) {
        struct sta_info* psta = wlx_get_stainfo(&padapter->stapriv, cur_bssid(padapter));
        if (psta) psta->sta_stats.rx_mgnt_pkts += n;
    }
    if (reason) wlx_pmu_wakelock_timeout(20);
    if (reason == WAKE_REASON_DISASSOC || reason == WAKE_REASON_DEAUTH ||
        reason == WAKE_REASON_DISCONNECT) {
        padapter->mlmepriv.disassoc_reason = 0xFFFF;
        wlx_enter_critical_bh(&padapter->mlmepriv.lock);
        wlx_indicate_disconnect(padapter);
        wlx_free_assoc_resources(padapter);
        wlx_exit_critical_bh(&padapter->mlmepriv.lock);
        memset(padapter->mlmepriv.cur_network.network.MacAddress, 0, 6);
        padapter->mlmeextpriv.mlmext_info.state = 0;
        WOW_DBG("\rDISCONNECT...... %x\n", reason);
    }
    return 1;
}
