// The Wi-Fi driver core on Linux: recording stubs with scripted results for the operations the
// driver pieces call (wlx_core.h, controls in wlx_core_sim.h), devices with their adapters, the
// socket-buffer pools, the IP stack's hooks, the security-element parsers and the H2C sender
// over the register model's mailboxes.

#include "wlx_core_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os_layer.h"
#include "wlan_h2c_host.h"
#include "wlan_reg.h"

volatile wlx_fw_txrpt_stats_t g_fw_txrpt_stats[2];
uint8_t g_wlan_tx_ave_rate;
uint8_t g_wlan_rx_ave_rate;
uint32_t max_timer_used_num;
int skbbuf_used_num, max_local_skb_num, max_skbbuf_used_num;
int skbdata_used_num, max_skb_buf_num, max_skbdata_used_num;
uint8_t g_max_no_beacon_retry;
uint32_t g_chan_scan_time;
uint8_t g_pscan_retry_times;
uint32_t g_max_assoc_timeout;
uint32_t g_max_handshake_timeout;
uint8_t g_max_no_tx_limit;
uint8_t g_customized_chnl_plan;
uint8_t wlx_tx_pwr_lmt_enable;
uint8_t wlx_power_percentage_idx;
uint8_t wlx_map_in_efuse;
uint8_t slient_ap;
uint8_t tune_ap_chn_scan_window;
uint32_t gk_rekey_time;
uint8_t GlobalDebugEnable;
uint16_t GlobalDebugLevel;

namespace {

constexpr int kSkbPoolSize = 16;

struct Device {
    net_device dev{};
    void* priv[1] = {nullptr};
    _adapter adapter{};
    HAL_DATA_TYPE hal{};
    net_device_stats stats{};
};

struct Sta {
    _adapter* adapter;
    std::unique_ptr<sta_info> sta;
};

struct H2c {
    uint8_t id;
    uint32_t len;
    uint8_t bytes[7];
};

struct Core {
    std::recursive_mutex m;
    std::vector<std::string> calls;
    std::map<std::string, int> results;
    std::map<std::string, std::pair<uint32_t, int>> nth;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Sta> stas;
    uint8_t mac[2][6] = {{0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01},
                         {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x02}};
    uint8_t ip[2][4] = {{192, 168, 1, 10}, {192, 168, 43, 1}};
    wlx_core_sim_probe_fn probe_hook = nullptr;
    void* probe_ctx = nullptr;
    wlx_core_sim_rx_fn rx_hook = nullptr;
    void* rx_ctx = nullptr;
    uint32_t live_skbs = 0;
    int retry_answers = 0;
    int special_answers = 0;
    wlx_fw_txrpt_stats_t txrpt[2]{};
    std::vector<H2c> h2c;
    wlan_h2c_host_t h2c_host{};
    uint32_t h2c_wait_ms = 0;
    wlx_core_sim_h2c_fn h2c_hook = nullptr;
    void* h2c_ctx = nullptr;
};

Core& core()
{
    static Core* c = new Core;
    return *c;
}

using Lock = std::lock_guard<std::recursive_mutex>;

const char* name_of(const net_device* dev)
{
    return dev && dev->name[0] ? dev->name : "null";
}

const char* name_of(const _adapter* padapter)
{
    return padapter ? name_of(padapter->pnetdev) : "null";
}

// Records a call whose arguments printf formats.
__attribute__((format(printf, 1, 2))) void record(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Lock lk(core().m);
    core().calls.push_back(text);
}

// The scripted result of op (dflt when none is set).
int result(const char* op, int dflt)
{
    Lock lk(core().m);
    auto it = core().nth.find(op);
    if (it != core().nth.end() && it->second.first > 0 && --it->second.first == 0) {
        const int v = it->second.second;
        core().nth.erase(it);
        return v;
    }
    auto r = core().results.find(op);
    return r == core().results.end() ? dflt : r->second;
}

int dev_open(net_device* dev)
{
    record("open(%s)", name_of(dev));
    return result("open", 0);
}

int dev_stop(net_device* dev)
{
    record("stop(%s)", name_of(dev));
    return result("stop", 0);
}

int dev_xmit(sk_buff* skb, net_device* dev)
{
    record("xmit(%s,%u)", name_of(dev), skb ? skb->len : 0u);
    return result("xmit", 0);
}

int dev_ioctl(net_device* dev, void*, int cmd)
{
    record("ioctl(%s,0x%X)", name_of(dev), unsigned(cmd));
    return result("ioctl", 0);
}

net_device_stats* dev_stats(net_device* dev)
{
    Lock lk(core().m);
    for (auto& d : core().devices)
        if (&d->dev == dev) return &d->stats;
    return nullptr;
}

Device* device_of(const net_device* dev)
{
    for (auto& d : core().devices)
        if (&d->dev == dev) return d.get();
    return nullptr;
}

// ---- security elements --------------------------------------------------------------------

const uint8_t kWpaOui[4] = {0x00, 0x50, 0xF2, 0x01};
const uint8_t kRsnOui[3] = {0x00, 0x0F, 0xAC};

int cipher_bit(uint8_t type)
{
    switch (type) {
        case 0:
            return WPA_CIPHER_NONE;
        case 1:
            return WPA_CIPHER_WEP40;
        case 2:
            return WPA_CIPHER_TKIP;
        case 4:
            return WPA_CIPHER_CCMP;
        case 5:
            return WPA_CIPHER_WEP104;
        default:
            return 0;
    }
}

uint32_t akm_bit(uint8_t type)
{
    switch (type) {
        case 1:
            return WLX_AKM_8021X;
        case 2:
            return WLX_AKM_PSK;
        case 3:
            return WLX_AKM_FT_8021X;
        case 4:
            return WLX_AKM_FT_PSK;
        case 5:
            return WLX_AKM_8021X_256;
        case 6:
            return WLX_AKM_PSK_256;
        case 8:
            return WLX_AKM_SAE;
        case 9:
            return WLX_AKM_FT_SAE;
        case 11:
            return WLX_AKM_SUITEB;
        case 12:
            return WLX_AKM_SUITEB_192;
        default:
            return 0;
    }
}

// Parses group suite, pairwise list and key-management list from p (left bytes), with the
// suites' organisation identifier oui.
int parse_suites(const uint8_t* p, int left, const uint8_t* oui, int* group, int* pairwise,
                 uint32_t* akm)
{
    *group = 0;
    *pairwise = 0;
    *akm = 0;
    if (left < 4) return left == 0 ? _SUCCESS : _FAIL;
    if (std::memcmp(p, oui, 3) == 0) *group = cipher_bit(p[3]);
    p += 4;
    left -= 4;
    for (int list = 0; list < 2 && left >= 2; ++list) {
        const int count = p[0] | p[1] << 8;
        p += 2;
        left -= 2;
        if (count * 4 > left) return _FAIL;
        for (int i = 0; i < count; ++i, p += 4, left -= 4) {
            if (std::memcmp(p, oui, 3) != 0) continue;
            if (list == 0)
                *pairwise |= cipher_bit(p[3]);
            else
                *akm |= akm_bit(p[3]);
        }
    }
    return _SUCCESS;
}

unsigned char* find_ie(unsigned char* pie, int* p_len, int limit, bool wpa)
{
    int i = 0;
    while (i + 2 <= limit) {
        const int len = pie[i + 1];
        if (i + 2 + len > limit) break;
        const bool hit =
            wpa ? pie[i] == _WPA_IE_ID_ && len >= 6 && std::memcmp(&pie[i + 2], kWpaOui, 4) == 0
                : pie[i] == _WPA2_IE_ID_;
        if (hit) {
            *p_len = len + 2;
            return &pie[i];
        }
        i += 2 + len;
    }
    *p_len = 0;
    return nullptr;
}

}  // namespace

// ---- OS layer of the driver --------------------------------------------------------------------

extern "C" void wlx_enter_critical_bh(_lock* p_lock)
{
    p_lock->saved = save_and_cli();
}

extern "C" void wlx_exit_critical_bh(_lock* p_lock)
{
    restore_flags(p_lock->saved);
}

extern "C" void* wlx_zmalloc(uint32_t size)
{
    return os_mem_zalloc(0, size);
}

extern "C" void wlx_mfree(void* p_block, uint32_t)
{
    if (p_block) os_mem_free(p_block);
}

extern "C" void wlx_msleep_os(int ms)
{
    rtos_delay(rtos_ms_to_ticks(uint32_t(ms)));
}

extern "C" void wlx_udelay_os(int us)
{
    DelayUs(uint32_t(us));
}

extern "C" uint32_t wlx_get_free_heap_size(void)
{
    return uint32_t(result("wlx_get_free_heap_size", 123456));
}

extern "C" uint32_t wlx_get_minimum_free_heap_size(void)
{
    return uint32_t(result("wlx_get_minimum_free_heap_size", 100000));
}

// ---- driver entry, interfaces ---------------------------------------------------------------

extern "C" int wlx_drv_entry(void)
{
    record("wlx_drv_entry");
    return result("wlx_drv_entry", 0);
}

extern "C" net_device* wlx_drv_probe(net_device* parent, wlx_mode_t mode)
{
    record("wlx_drv_probe(%s,%d)", name_of(parent), int(mode));
    if (result("wlx_drv_probe", 1) == 0) return nullptr;
    Lock lk(core().m);
    auto d = std::make_unique<Device>();
    const int idx = parent ? 1 : 0;
    std::snprintf(d->dev.name, sizeof d->dev.name, "wlan%d", idx);
    d->priv[0] = &d->adapter;
    d->dev.priv = d->priv;
    std::memcpy(d->dev.dev_addr, core().mac[idx], 6);
    d->dev.open = dev_open;
    d->dev.stop = dev_stop;
    d->dev.hard_start_xmit = dev_xmit;
    d->dev.do_ioctl = dev_ioctl;
    d->dev.get_stats = dev_stats;
    _adapter& a = d->adapter;
    a.pnetdev = &d->dev;
    a.HalData = &d->hal;
    a.isprimary = parent ? 0 : 1;
    a.hw_init_completed = 1;
    a.work_mode = uint8_t(mode);
    std::memcpy(a.eeprompriv.mac_addr, core().mac[idx], 6);
    wlx_init_listhead(&a.stapriv.asoc_list);
    a.stapriv.max_num_sta = 8;
    a.RxProtect_sema = rtos_sema_create_binary();
    rtos_sema_give(a.RxProtect_sema);
    if (parent) {
        _adapter* primary = wlx_core_sim_adapter(parent);
        a.pbuddy_adapter = primary;
        if (primary) primary->pbuddy_adapter = &a;
    }
    core().devices.push_back(std::move(d));
    net_device* dev = &core().devices.back()->dev;
    if (core().probe_hook) core().probe_hook(dev, core().probe_ctx);
    return dev;
}

extern "C" void wlx_drv_halt(net_device* dev)
{
    record("wlx_drv_halt(%s)", name_of(dev));
}

extern "C" void wlx_dev_remove(net_device* dev)
{
    record("wlx_dev_remove(%s)", name_of(dev));
}

extern "C" void wlx_drv_if2_stop(_adapter* padapter)
{
    record("wlx_drv_if2_stop(%s)", name_of(padapter));
}

extern "C" void wlx_drv_if2_free(_adapter* primary)
{
    record("wlx_drv_if2_free(%s)", name_of(primary));
    if (primary) primary->pbuddy_adapter = nullptr;
}

extern "C" void wlx_if_wifi_wakeup_task(void* task)
{
    record("wlx_if_wifi_wakeup_task(%s)", task ? "task" : "null");
}

extern "C" void qorx_wlan_set_netif_info(int idx_wlan, void* dev, unsigned char* dev_addr)
{
    record("qorx_wlan_set_netif_info(%d,%s,%02X:%02X:%02X:%02X:%02X:%02X)", idx_wlan,
           name_of(static_cast<net_device*>(dev)), dev_addr[0], dev_addr[1], dev_addr[2],
           dev_addr[3], dev_addr[4], dev_addr[5]);
}

// ---- memory monitor and pools -----------------------------------------------------------------

extern "C" void init_mem_monitor(void)
{
    record("init_mem_monitor");
}

extern "C" void deinit_mem_monitor(void)
{
    record("deinit_mem_monitor");
}

extern "C" int init_skb_pool(void)
{
    record("init_skb_pool");
    return result("init_skb_pool", 0);
}

extern "C" int init_skb_data_pool(void)
{
    record("init_skb_data_pool");
    return result("init_skb_data_pool", 0);
}

extern "C" void deinit_skb_data_pool(void)
{
    record("deinit_skb_data_pool");
}

extern "C" int skb_fail_get_and_rst(void)
{
    record("skb_fail_get_and_rst");
    return result("skb_fail_get_and_rst", 0);
}

extern "C" void skb_fail_inc(void)
{
    record("skb_fail_inc");
}

extern "C" sk_buff* dev_alloc_skb(unsigned int length, unsigned int reserve_len)
{
    record("dev_alloc_skb(%u,%u)", length, reserve_len);
    if (result("dev_alloc_skb", 1) == 0) return nullptr;
    auto* skb = static_cast<sk_buff*>(std::calloc(1, sizeof(sk_buff)));
    auto* buf = static_cast<unsigned char*>(std::calloc(1, length + reserve_len + 1));
    if (!skb || !buf) {
        std::free(skb);
        std::free(buf);
        return nullptr;
    }
    skb->head = buf;
    skb->data = buf + reserve_len;
    skb->tail = skb->data;
    skb->end = buf + length + reserve_len;
    Lock lk(core().m);
    ++core().live_skbs;
    if (++skbbuf_used_num > max_skbbuf_used_num) max_skbbuf_used_num = skbbuf_used_num;
    if (++skbdata_used_num > max_skbdata_used_num) max_skbdata_used_num = skbdata_used_num;
    return skb;
}

extern "C" void kfree_skb_chk_key(sk_buff* skb, net_device* dev)
{
    record("kfree_skb_chk_key(%s)", name_of(dev));
    if (!skb) return;
    {
        Lock lk(core().m);
        --core().live_skbs;
        --skbbuf_used_num;
        --skbdata_used_num;
    }
    std::free(skb->head);
    std::free(skb);
}

extern "C" void wlx_dump_skb_queues(_adapter* padapter)
{
    record("wlx_dump_skb_queues(%s)", name_of(padapter));
}

// ---- the IP stack -------------------------------------------------------------------------------

extern "C" void netif_rx(int idx, unsigned int len)
{
    record("netif_rx(%d,%u)", idx, len);
    wlx_core_sim_rx_fn fn;
    void* ctx;
    {
        Lock lk(core().m);
        fn = core().rx_hook;
        ctx = core().rx_ctx;
    }
    if (fn) fn(idx, len, ctx);
}

extern "C" int netif_is_valid_IP(int idx, unsigned char* ip_dest)
{
    record("netif_is_valid_IP(%d,%u.%u.%u.%u)", idx, ip_dest[0], ip_dest[1], ip_dest[2],
           ip_dest[3]);
    if (idx < 0 || idx > 1) return 0;
    static const uint8_t bcast[4] = {255, 255, 255, 255};
    Lock lk(core().m);
    return std::memcmp(ip_dest, core().ip[idx], 4) == 0 || std::memcmp(ip_dest, bcast, 4) == 0;
}

extern "C" void netif_pre_sleep_processing(void)
{
    record("netif_pre_sleep_processing");
}

// ---- MLME, stations, security ------------------------------------------------------------------

static std::vector<uint8_t>& auto_chl_list()
{
    static auto* v = new std::vector<uint8_t>;
    return *v;
}

extern "C" int wlx_get_auto_chl(_adapter* padapter, unsigned char* channel_set,
                                unsigned char channel_num)
{
    record("wlx_get_auto_chl(%s,%u)", name_of(padapter), channel_num);
    {
        Lock lk(core().m);
        if (channel_set) auto_chl_list().assign(channel_set, channel_set + channel_num);
    }
    return result("wlx_get_auto_chl", 6);
}

extern "C" int wlx_sta_del(net_device* dev, const unsigned char* hwaddr)
{
    record("wlx_sta_del(%s,%02X:%02X:%02X:%02X:%02X:%02X)", name_of(dev), hwaddr[0], hwaddr[1],
           hwaddr[2], hwaddr[3], hwaddr[4], hwaddr[5]);
    return result("wlx_sta_del", 0);
}

extern "C" int wlx_set_sta_num(int ap_sta_num)
{
    record("wlx_set_sta_num(%d)", ap_sta_num);
    return result("wlx_set_sta_num", 0);
}

extern "C" sta_info* wlx_get_stainfo(sta_priv* pstapriv, const uint8_t* hwaddr)
{
    Lock lk(core().m);
    for (Sta& s : core().stas)
        if (&s.adapter->stapriv == pstapriv && std::memcmp(s.sta->hwaddr, hwaddr, 6) == 0)
            return s.sta.get();
    return nullptr;
}

extern "C" int issue_deauth(_adapter* padapter, unsigned char* da, unsigned short reason)
{
    record("issue_deauth(%s,%02X:%02X:%02X:%02X:%02X:%02X,%u)", name_of(padapter), da[0], da[1],
           da[2], da[3], da[4], da[5], reason);
    return result("issue_deauth", _SUCCESS);
}

extern "C" void issue_action_SA_Query(_adapter* padapter, unsigned char* raddr,
                                      unsigned char action, unsigned short tid, uint8_t key_type)
{
    record("issue_action_SA_Query(%s,%02X:%02X:%02X:%02X:%02X:%02X,%u,%u,%u)", name_of(padapter),
           raddr[0], raddr[1], raddr[2], raddr[3], raddr[4], raddr[5], action, tid, key_type);
}

extern "C" void ap_free_sta(_adapter* padapter, sta_info* psta, int active, uint16_t reason)
{
    record("ap_free_sta(%s,%02X:%02X:%02X:%02X:%02X:%02X,%d,%u)", name_of(padapter),
           psta->hwaddr[0], psta->hwaddr[1], psta->hwaddr[2], psta->hwaddr[3], psta->hwaddr[4],
           psta->hwaddr[5], active, reason);
}

extern "C" unsigned char* get_my_bssid(WLAN_BSSID_EX* pnetwork)
{
    return pnetwork->MacAddress;
}

extern "C" unsigned char* wlx_get_wpa_ie(unsigned char* pie, int* p_len, int limit)
{
    return find_ie(pie, p_len, limit, true);
}

extern "C" unsigned char* wlx_get_wpa2_ie(unsigned char* pie, int* p_len, int limit)
{
    return find_ie(pie, p_len, limit, false);
}

extern "C" int wlx_parse_wpa_ie(uint8_t* wpa_ie, int wpa_ie_len, int* group_cipher,
                                int* pairwise_cipher, uint32_t* akm)
{
    // id, length, the organisation and type (4), version (2), then the suites
    if (wpa_ie_len < 8 || wpa_ie[0] != _WPA_IE_ID_ || wpa_ie[1] != wpa_ie_len - 2) return _FAIL;
    return parse_suites(wpa_ie + 8, wpa_ie_len - 8, kWpaOui, group_cipher, pairwise_cipher, akm);
}

extern "C" int wlx_parse_wpa2_ie(uint8_t* wpa_ie, int wpa_ie_len, int* group_cipher,
                                 int* pairwise_cipher, uint32_t* akm)
{
    // id, length, version (2), then the suites
    if (wpa_ie_len < 4 || wpa_ie[0] != _WPA2_IE_ID_ || wpa_ie[1] != wpa_ie_len - 2) return _FAIL;
    return parse_suites(wpa_ie + 4, wpa_ie_len - 4, kRsnOui, group_cipher, pairwise_cipher, akm);
}

extern "C" uint16_t wlx_hwrate_to_500k(uint8_t rate, uint8_t bw, uint8_t sgi)
{
    static const uint16_t legacy[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    static const uint16_t mcs20[8] = {13, 26, 39, 52, 78, 104, 117, 130};
    static const uint16_t mcs40[8] = {27, 54, 81, 108, 162, 216, 243, 270};
    if (rate < 12) return legacy[rate];
    if (rate < 20) {
        const uint16_t r = bw ? mcs40[rate - 12] : mcs20[rate - 12];
        return sgi ? uint16_t(r * 10 / 9) : r;
    }
    return 0;
}

extern "C" int wlx_stop_ap_mode(_adapter* padapter)
{
    record("wlx_stop_ap_mode(%s)", name_of(padapter));
    return result("wlx_stop_ap_mode", 0);
}

extern "C" int wlx_indicate_custom_event(_adapter* padapter, const char* p_event)
{
    record("wlx_indicate_custom_event(%s,%s)", name_of(padapter), p_event);
    return 0;
}

extern "C" int wlx_free_sta_pool_remove(sta_priv*, int count)
{
    record("wlx_free_sta_pool_remove(%d)", count);
    return result("wlx_free_sta_pool_remove", count);
}

extern "C" int wlx_free_sta_pool_insert(sta_priv*, int count)
{
    record("wlx_free_sta_pool_insert(%d)", count);
    return result("wlx_free_sta_pool_insert", count);
}

extern "C" int wlx_sec_entry_pool_remove(int count)
{
    record("wlx_sec_entry_pool_remove(%d)", count);
    return result("wlx_sec_entry_pool_remove", count);
}

extern "C" int wlx_sec_entry_pool_insert(int count)
{
    record("wlx_sec_entry_pool_insert(%d)", count);
    return result("wlx_sec_entry_pool_insert", count);
}

extern "C" void wlx_cmd_thread_suspend(_adapter* padapter)
{
    record("wlx_cmd_thread_suspend(%s)", name_of(padapter));
}

extern "C" void wlx_cmd_thread_resume(_adapter* padapter)
{
    record("wlx_cmd_thread_resume(%s)", name_of(padapter));
}

// ---- power ---------------------------------------------------------------------------------

extern "C" int wlx_pwr_wakeup(_adapter* padapter, uint32_t ms, const char*)
{
    record("wlx_pwr_wakeup(%s,%u)", name_of(padapter), ms);
    return result("wlx_pwr_wakeup", _SUCCESS);
}

extern "C" void wlx_rf_cmd(_adapter* padapter, uint8_t on)
{
    record("wlx_rf_cmd(%s,%u)", name_of(padapter), on);
}

extern "C" void wlx_lps_enter(_adapter* padapter)
{
    record("wlx_lps_enter(%s)", name_of(padapter));
}

extern "C" void wlx_lps_leave(_adapter* padapter)
{
    record("wlx_lps_leave(%s)", name_of(padapter));
}

extern "C" void wlx_ips_leave(_adapter* padapter)
{
    record("wlx_ips_leave(%s)", name_of(padapter));
}

extern "C" void wlx_ips_mode_req(_adapter* padapter, uint8_t ips_mode)
{
    record("wlx_ips_mode_req(%s,%u)", name_of(padapter), ips_mode);
}

extern "C" void wlx_lps_mode_req(_adapter* padapter, uint8_t ps_mode)
{
    record("wlx_lps_mode_req(%s,%u)", name_of(padapter), ps_mode);
}

extern "C" void LeaveAllPowerSaveMode(_adapter* padapter)
{
    record("LeaveAllPowerSaveMode(%s)", name_of(padapter));
}

extern "C" int wlx_ucps_cmd(_adapter* padapter, uint8_t enable)
{
    record("wlx_ucps_cmd(%s,%u)", name_of(padapter), enable);
    return result("wlx_ucps_cmd", 0);
}

extern "C" int wlx_ucps_close_rf(_adapter* padapter, uint8_t close)
{
    record("wlx_ucps_close_rf(%s,%u)", name_of(padapter), close);
    return result("wlx_ucps_close_rf", 0);
}

// ---- HAL --------------------------------------------------------------------------------------

extern "C" void wlx_hal_set_hwreg(_adapter* padapter, uint8_t variable, const void* val)
{
    // the variables the pieces set carry one byte, except the MAC address
    if (variable == HW_VAR_MAC_ADDR) {
        const auto* m = static_cast<const uint8_t*>(val);
        record("wlx_hal_set_hwreg(%s,%u,%02X:%02X:%02X:%02X:%02X:%02X)", name_of(padapter),
               variable, m[0], m[1], m[2], m[3], m[4], m[5]);
    } else if (variable == HW_VAR_AC_PARAM_BE && val) {
        // the best-effort access-category parameters (the audio dongle's): a 32-bit word
        uint32_t w;
        std::memcpy(&w, val, sizeof w);
        record("wlx_hal_set_hwreg(%s,%u,0x%08X)", name_of(padapter), variable, w);
    } else {
        record("wlx_hal_set_hwreg(%s,%u,%u)", name_of(padapter), variable,
               val ? *static_cast<const uint8_t*>(val) : 0u);
    }
}

extern "C" void wlx_hal_set_odm_var(_adapter* padapter, uint8_t variable, uint32_t value)
{
    record("wlx_hal_set_odm_var(%s,%u,0x%X)", name_of(padapter), variable, value);
}

extern "C" void wlx_hal_set_tx_power_level(_adapter* padapter, uint8_t channel)
{
    record("wlx_hal_set_tx_power_level(%s,%u)", name_of(padapter), channel);
}

extern "C" void wlx_hal_disable_dpk(_adapter* padapter, uint8_t off)
{
    record("wlx_hal_disable_dpk(%s,%u)", name_of(padapter), off);
}

extern "C" int wlx_hal_chip_endian(void)
{
    record("wlx_hal_chip_endian");
    return result("wlx_hal_chip_endian", 1);
}

extern "C" int wlx_efuse_map_read(_adapter* padapter, uint16_t addr, uint16_t cnts, uint8_t* data)
{
    record("wlx_efuse_map_read(%s,%u,%u)", name_of(padapter), addr, cnts);
    const int r = result("wlx_efuse_map_read", _SUCCESS);
    if (r == _SUCCESS)
        for (uint16_t i = 0; i < cnts; ++i) data[i] = uint8_t(addr + i);
    return r;
}

// ---- commands -----------------------------------------------------------------------------------

extern "C" int wlx_set_chplan_cmd(_adapter* padapter, uint8_t chplan, uint8_t enqueue)
{
    record("wlx_set_chplan_cmd(%s,%u,%u)", name_of(padapter), chplan, enqueue);
    return result("wlx_set_chplan_cmd", _SUCCESS);
}

extern "C" int wlx_tx_pause_cmd(_adapter* padapter, uint8_t pause, uint32_t timeout_ms)
{
    record("wlx_tx_pause_cmd(%s,%u,%u)", name_of(padapter), pause, timeout_ms);
    return result("wlx_tx_pause_cmd", _SUCCESS);
}

extern "C" int wlx_set_null1_param_cmd(_adapter* padapter, uint8_t enable, uint8_t limit,
                                       uint8_t interval)
{
    record("wlx_set_null1_param_cmd(%s,%u,%u,%u)", name_of(padapter), enable, limit, interval);
    return result("wlx_set_null1_param_cmd", 0);
}

namespace {

int report_request(const char* op, _adapter* padapter, uint8_t macid0, uint8_t macid1,
                   int Core::*answers)
{
    record("%s(%s,%u,%u)", op, name_of(padapter), macid0, macid1);
    const int r = result(op, 0);
    if (r != 0) return r;
    Lock lk(core().m);
    if (core().*answers > 0) {
        --(core().*answers);
        for (int i = 0; i < 2; ++i) {
            g_fw_txrpt_stats[i].tx_rty_cnt = core().txrpt[i].tx_rty_cnt;
            g_fw_txrpt_stats[i].tx_ok_cnt = core().txrpt[i].tx_ok_cnt;
            g_fw_txrpt_stats[i].tx_drop_cnt = core().txrpt[i].tx_drop_cnt;
        }
        g_fw_txrpt_stats[0].txrpt_rty_cnt_ready = 1;
    }
    return 0;
}

}  // namespace

extern "C" int wlx_fw_retry_rpt_cmd(_adapter* padapter, uint8_t macid0, uint8_t macid1)
{
    return report_request("wlx_fw_retry_rpt_cmd", padapter, macid0, macid1, &Core::retry_answers);
}

extern "C" int wlx_fw_special_rpt_cmd(_adapter* padapter, uint8_t macid0, uint8_t macid1)
{
    return report_request("wlx_fw_special_rpt_cmd", padapter, macid0, macid1,
                          &Core::special_answers);
}

extern "C" int FillH2CCmd5934D(_adapter* padapter, uint8_t element_id, uint32_t cmd_len,
                               const uint8_t* p_cmd_buf)
{
    record("FillH2CCmd5934D(%s,0x%02X,%u)", name_of(padapter), element_id, cmd_len);
    if (cmd_len > WLANFW_H2C_PAYLOAD || (cmd_len && !p_cmd_buf)) return _FAIL;
    uint8_t payload[WLANFW_H2C_PAYLOAD] = {0};
    if (cmd_len) std::memcpy(payload, p_cmd_buf, cmd_len);
    uint32_t waited = 0;
    wlx_core_sim_h2c_fn hook;
    void* ctx;
    for (;;) {
        {
            Lock lk(core().m);
            if (wlan_h2c_host_send(&core().h2c_host, element_id, payload)) {
                H2c h{element_id, cmd_len, {0}};
                std::memcpy(h.bytes, payload, sizeof h.bytes);
                core().h2c.push_back(h);
                hook = core().h2c_hook;
                ctx = core().h2c_ctx;
                break;
            }
            if (waited >= core().h2c_wait_ms) return _FAIL;
        }
        // the box still holds a command the firmware has not taken: never overwritten
        wlx_msleep_os(1);
        ++waited;
    }
    if (hook) hook(element_id, ctx);
    return _SUCCESS;
}

extern "C" int wlx_hal_fill_h2c_cmd(_adapter* padapter, uint8_t element_id, uint32_t cmd_len,
                                    const uint8_t* p_cmd_buf)
{
    return FillH2CCmd5934D(padapter, element_id, cmd_len, p_cmd_buf);
}

// ---- the configuration layer, the pads ----------------------------------------------------------

extern "C" int wifi_disable_powersave_for_coex(void)
{
    record("wifi_disable_powersave_for_coex");
    return result("wifi_disable_powersave_for_coex", 0);
}

extern "C" int wifi_resume_powersave_for_coex(void)
{
    record("wifi_resume_powersave_for_coex");
    return result("wifi_resume_powersave_for_coex", 0);
}

extern "C" int wifi_disable_powersave(void)
{
    record("wifi_disable_powersave");
    return result("wifi_disable_powersave", 0);
}

extern "C" int wifi_resume_powersave(void)
{
    record("wifi_resume_powersave");
    return result("wifi_resume_powersave", 0);
}

extern "C" int wifi_apply_country_code(void)
{
    record("wifi_apply_country_code");
    return result("wifi_apply_country_code", 0);
}

extern "C" void wlx_pad_pull_ctrl(uint8_t pad, uint8_t code)
{
    record("wlx_pad_pull_ctrl(%u,%u)", pad, code);
}

extern "C" void wlx_pinmux_config(uint8_t pad, uint8_t function)
{
    record("wlx_pinmux_config(%u,%u)", pad, function);
}

// ---- controls
// -------------------------------------------------------------------------------------

extern "C" size_t wlx_core_sim_auto_chl_list(uint8_t* out, size_t max)
{
    Lock lk(core().m);
    const auto& v = auto_chl_list();
    for (size_t i = 0; i < v.size() && i < max; ++i) out[i] = v[i];
    return v.size();
}

extern "C" void wlx_core_sim_reset(void)
{
    Core& c = core();
    Lock lk(c.m);
    auto_chl_list().clear();
    c.calls.clear();
    c.results.clear();
    c.nth.clear();
    c.devices.clear();
    c.stas.clear();
    const uint8_t mac[2][6] = {{0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01},
                               {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x02}};
    std::memcpy(c.mac, mac, sizeof mac);
    const uint8_t ip[2][4] = {{192, 168, 1, 10}, {192, 168, 43, 1}};
    std::memcpy(c.ip, ip, sizeof ip);
    c.rx_hook = nullptr;
    c.rx_ctx = nullptr;
    c.probe_hook = nullptr;
    c.probe_ctx = nullptr;
    c.live_skbs = 0;
    c.retry_answers = 0;
    c.special_answers = 0;
    std::memset(c.txrpt, 0, sizeof c.txrpt);
    c.h2c.clear();
    wlan_h2c_host_init(&c.h2c_host);
    c.h2c_wait_ms = 0;
    c.h2c_hook = nullptr;
    c.h2c_ctx = nullptr;
    for (auto& s : g_fw_txrpt_stats) {
        s.tx_rty_cnt = 0;
        s.txrpt_rty_cnt_ready = 0;
        s.tx_ok_cnt = 0;
        s.tx_drop_cnt = 0;
    }
    g_wlan_tx_ave_rate = 0;
    g_wlan_rx_ave_rate = 0;
    max_timer_used_num = 0;
    skbbuf_used_num = 0;
    max_skbbuf_used_num = 0;
    skbdata_used_num = 0;
    max_skbdata_used_num = 0;
    max_local_skb_num = kSkbPoolSize;
    max_skb_buf_num = kSkbPoolSize;
    g_max_no_beacon_retry = 0;
    g_chan_scan_time = 0;
    g_pscan_retry_times = 0;
    g_max_assoc_timeout = 0;
    g_max_handshake_timeout = 0;
    g_max_no_tx_limit = 0;
    g_customized_chnl_plan = 0;
    wlx_tx_pwr_lmt_enable = 0;
    wlx_power_percentage_idx = 0;
    wlx_map_in_efuse = 0;
    slient_ap = 0;
    tune_ap_chn_scan_window = 0;
    gk_rekey_time = 0;
    GlobalDebugEnable = 0;
    GlobalDebugLevel = 0;
}

extern "C" size_t wlx_core_sim_call_count(void)
{
    Lock lk(core().m);
    return core().calls.size();
}

extern "C" const char* wlx_core_sim_call(size_t index)
{
    static thread_local std::string copy;
    Lock lk(core().m);
    copy = index < core().calls.size() ? core().calls[index] : std::string();
    return copy.c_str();
}

extern "C" const char* wlx_core_sim_calls(void)
{
    static thread_local std::string copy;
    Lock lk(core().m);
    copy.clear();
    for (const std::string& s : core().calls) copy += s + " ";
    return copy.c_str();
}

extern "C" size_t wlx_core_sim_count(const char* p_prefix)
{
    Lock lk(core().m);
    const size_t n = std::strlen(p_prefix);
    size_t count = 0;
    for (const std::string& s : core().calls)
        if (s.compare(0, n, p_prefix) == 0) ++count;
    return count;
}

extern "C" void wlx_core_sim_clear_calls(void)
{
    Lock lk(core().m);
    core().calls.clear();
}

extern "C" void wlx_core_sim_note(const char* p_text)
{
    record("%s", p_text);
}

extern "C" void wlx_core_sim_set_result(const char* p_op, int value)
{
    Lock lk(core().m);
    core().results[p_op] = value;
}

extern "C" void wlx_core_sim_fail_nth(const char* p_op, uint32_t nth, int value)
{
    Lock lk(core().m);
    core().nth[p_op] = {nth, value};
}

extern "C" void wlx_core_sim_set_mac(int idx, const uint8_t mac[6])
{
    Lock lk(core().m);
    if (idx == 0 || idx == 1) std::memcpy(core().mac[idx], mac, 6);
}

extern "C" _adapter* wlx_core_sim_adapter(net_device* dev)
{
    Lock lk(core().m);
    Device* d = device_of(dev);
    return d ? &d->adapter : nullptr;
}

extern "C" void wlx_core_sim_set_probe_hook(wlx_core_sim_probe_fn fn, void* p_ctx)
{
    Lock lk(core().m);
    core().probe_hook = fn;
    core().probe_ctx = p_ctx;
}

extern "C" net_device_stats* wlx_core_sim_stats(net_device* dev)
{
    return dev_stats(dev);
}

extern "C" void wlx_core_sim_set_ip(int idx, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    Lock lk(core().m);
    if (idx != 0 && idx != 1) return;
    const uint8_t ip[4] = {a, b, c, d};
    std::memcpy(core().ip[idx], ip, 4);
}

extern "C" void wlx_core_sim_set_rx_hook(wlx_core_sim_rx_fn fn, void* p_ctx)
{
    Lock lk(core().m);
    core().rx_hook = fn;
    core().rx_ctx = p_ctx;
}

extern "C" uint32_t wlx_core_sim_live_skbs(void)
{
    Lock lk(core().m);
    return core().live_skbs;
}

extern "C" sta_info* wlx_core_sim_add_sta(_adapter* padapter, const uint8_t mac[6], uint8_t mac_id,
                                          uint8_t init_rate, int associated)
{
    Lock lk(core().m);
    auto sta = std::make_unique<sta_info>();
    wlx_init_listhead(&sta->asoc_list);
    std::memcpy(sta->hwaddr, mac, 6);
    sta->mac_id = mac_id;
    sta->init_rate = init_rate;
    if (associated) {
        wlx_list_insert_tail(&sta->asoc_list, &padapter->stapriv.asoc_list);
        ++padapter->stapriv.asoc_list_cnt;
    }
    core().stas.push_back({padapter, std::move(sta)});
    return core().stas.back().sta.get();
}

extern "C" void wlx_core_sim_txrpt_answer(int retry_answers, int special_answers,
                                          const wlx_fw_txrpt_stats_t records[2])
{
    Lock lk(core().m);
    core().retry_answers = retry_answers;
    core().special_answers = special_answers;
    if (records) std::memcpy(core().txrpt, records, sizeof core().txrpt);
}

extern "C" size_t wlx_core_sim_h2c_count(void)
{
    Lock lk(core().m);
    return core().h2c.size();
}

extern "C" int wlx_core_sim_h2c(size_t index, uint8_t* p_id, uint32_t* p_len, uint8_t bytes[7])
{
    Lock lk(core().m);
    if (index >= core().h2c.size()) return 0;
    const H2c& h = core().h2c[index];
    if (p_id) *p_id = h.id;
    if (p_len) *p_len = h.len;
    if (bytes) std::memcpy(bytes, h.bytes, 7);
    return 1;
}

extern "C" void wlx_core_sim_h2c_wait(uint32_t ms)
{
    Lock lk(core().m);
    core().h2c_wait_ms = ms;
}

extern "C" void wlx_core_sim_set_h2c_hook(wlx_core_sim_h2c_fn fn, void* p_ctx)
{
    Lock lk(core().m);
    core().h2c_hook = fn;
    core().h2c_ctx = p_ctx;
}

extern "C" void wlx_core_sim_reset_h2c(void)
{
    Lock lk(core().m);
    core().h2c.clear();
}
