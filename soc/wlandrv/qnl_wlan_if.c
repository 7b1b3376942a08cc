/*
 * qnl_wlan_if: the lowest layer of the application core's WLAN glue and the control API on it.
 *
 * - Linux-like one-shot timers over the RTOS software timers, tracked in timer_table;
 * - network-device allocation, the interface table qorx_wlan_info, bring-up and take-down of
 *   the two interfaces, socket-buffer hand-over between the IP stack and the driver,
 *   statistics printouts;
 * - the qorx_ control API: the ioctl router, queries, RF on and off, setters, coexistence and
 *   external-Bluetooth wrappers, the audio-dongle hooks, switches and tunables, the customised
 *   channel plan;
 * - soft-AP suspension, the concurrent access point and the mode-change hooks.
 *
 * The driver core it drives is declared in wlx_core.h; registers go through wlan_reg.h.
 */
#include "qnl_wlan_if.h"

#include <string.h>

#include "wlan_reg.h"
#include "wlx_coex.h"

/* Console lines and the driver's debug lines (shown while the debug mask's bit 17 is set). */
#define WLAN_PRINT DiagPrintf
#define WLAN_DBG_MASK 0x20000u
#define WLAN_DBG(...)                                                               \
    do {                                                                            \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & WLAN_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)

#define TIMER_MAX_DELAY 0xFFFFFFFFu
#define QORX_RX_RESERVE 74u
#define QNL_IPV4_MIN_FRAME 34u /* Ethernet header and the IPv4 header up to its destination */

Qorx_wlan_t qorx_wlan_info[2];

/* ---- timers ---------------------------------------------------------------------------- */

typedef struct timer_entry {
    _list list;
    struct timer_list* timer;
} timer_entry;

static _list timer_table = {&timer_table, &timer_table};
int timer_used_num;

static _adapter* adapter_of(int idx)
{
    struct net_device* dev;
    if (idx < 0 || idx > 1) return NULL;
    dev = qorx_wlan_info[idx].dev;
    if (!dev || !dev->priv) return NULL;
    return *(_adapter**)dev->priv;
}

/* The entry of timer_table whose timer carries hdl (critical section held), or NULL. */
static timer_entry* timer_find(rtos_timer_t hdl)
{
    _list* p;
    for (p = timer_table.next; p != &timer_table; p = p->next) {
        timer_entry* e = WLX_LIST_CONTAINOR(p, timer_entry, list);
        if (e->timer && e->timer->timer_hdl == hdl) return e;
    }
    return NULL;
}

static void timer_prepare(struct timer_list* timer, const char* caller)
{
    timer_entry* entry;
    uint32_t flags;

    timer->timer_hdl = rtos_timer_create("Timer", TIMER_MAX_DELAY, 0, NULL, timer_wrapper);
    if (!timer->timer_hdl) {
        WLAN_PRINT("\n\r[%s] Fail to init timer", caller);
        return;
    }
    entry = (timer_entry*)wlx_zmalloc(sizeof(timer_entry));
    if (!entry) {
        WLAN_PRINT("\n\r[%s] Fail to alloc timer_entry", caller);
        rtos_timer_delete(timer->timer_hdl, RTOS_MAX_DELAY);
        timer->timer_hdl = NULL;
        return;
    }
    entry->timer = timer;
    flags = save_and_cli();
    wlx_list_insert_head(&entry->list, &timer_table);
    restore_flags(flags);
    timer_used_num++;
    if ((uint32_t)timer_used_num > max_timer_used_num)
        max_timer_used_num = (uint32_t)timer_used_num;
}

void init_timer_wrapper(void)
{
    wlx_init_listhead(&timer_table);
    timer_used_num = 0;
    max_timer_used_num = 0;
}

void deinit_timer_wrapper(void)
{
    uint32_t flags;
    if (timer_used_num > 0)
        WLAN_PRINT("\n\r[%s] Need to delete %d timer_entry", __func__, timer_used_num);
    flags = save_and_cli();
    while (!wlx_is_list_empty(&timer_table)) {
        _list* p = timer_table.next;
        wlx_list_delete(p);
        wlx_mfree(WLX_LIST_CONTAINOR(p, timer_entry, list), sizeof(timer_entry));
    }
    restore_flags(flags);
}

void timer_wrapper(rtos_timer_t timer_hdl)
{
    struct timer_list* timer = NULL;
    timer_entry* entry;
    uint32_t flags = save_and_cli();
    entry = timer_find(timer_hdl);
    if (entry) timer = entry->timer;
    restore_flags(flags);
    if (!entry) {
        WLAN_PRINT("\n\r[%s] Fail to find the timer_entry in timer table", __func__);
        return;
    }
    if (timer->function) timer->function(timer->data);
}

void init_timer(struct timer_list* timer)
{
    if (!timer->function) return;
    if (!timer->timer_hdl)
        timer_prepare(timer, __func__);
    else if (rtos_timer_is_active(timer->timer_hdl))
        rtos_timer_stop(timer->timer_hdl, RTOS_MAX_DELAY);
}

void mod_timer(struct timer_list* timer, uint32_t delay_time_ms)
{
    if (qorx_wlan_info[0].enable == 0) return;
    if (timer->timer_hdl) {
        if (rtos_timer_is_active(timer->timer_hdl))
            rtos_timer_stop(timer->timer_hdl, RTOS_MAX_DELAY);
    } else {
        timer_prepare(timer, __func__);
    }
    if (timer->timer_hdl && !rtos_timer_change_period(
                                timer->timer_hdl, rtos_ms_to_ticks(delay_time_ms), RTOS_MAX_DELAY))
        WLAN_PRINT("\n\r[%s] Fail to set timer period", __func__);
}

int timer_pending(const struct timer_list* timer)
{
    return timer->timer_hdl ? 1 : 0;
}

void cancel_timer_ex(struct timer_list* timer)
{
    timer_entry* entry;
    uint32_t flags;
    if (!timer->timer_hdl) return;
    flags = save_and_cli();
    entry = timer_find(timer->timer_hdl);
    restore_flags(flags);
    if (entry) rtos_timer_stop(timer->timer_hdl, RTOS_MAX_DELAY);
}

void del_timer_sync(struct timer_list* timer)
{
    timer_entry* entry;
    uint32_t flags;
    if (!timer->timer_hdl) return;
    flags = save_and_cli();
    entry = timer_find(timer->timer_hdl);
    if (entry) {
        wlx_list_delete(&entry->list);
        wlx_mfree(entry, sizeof(timer_entry));
    }
    restore_flags(flags);
    if (entry) {
        rtos_timer_delete(timer->timer_hdl, RTOS_MAX_DELAY);
        timer->timer_hdl = NULL;
        timer_used_num--;
    }
}

void wlx_init_timer(_timer* ptimer, void* padapter, TIMER_FUN pfunc, void* cntx, const char* name)
{
    (void)padapter;
    (void)name;
    ptimer->function = pfunc;
    ptimer->data = cntx;
    init_timer(ptimer);
}

void wlx_set_timer(_timer* ptimer, uint32_t delay_time_ms)
{
    mod_timer(ptimer, delay_time_ms);
}

int wlx_cancel_timer(_timer* ptimer)
{
    cancel_timer_ex(ptimer);
    return 0;
}

void wlx_del_timer(_timer* ptimer)
{
    del_timer_sync(ptimer);
}

/* ---- network devices ------------------------------------------------------------------------- */

struct net_device* alloc_etherdev(int sizeof_priv)
{
    struct net_device* dev = (struct net_device*)wlx_zmalloc(sizeof(struct net_device));
    if (!dev) {
        WLAN_PRINT("\n\r[%s] allocate net_device failed!", __func__);
        return NULL;
    }
    if (sizeof_priv >= 1) {
        dev->priv = wlx_zmalloc((uint32_t)sizeof_priv);
        if (!dev->priv) {
            WLAN_PRINT("\n\r[%s] allocate sizeof_priv failed!", __func__);
            wlx_mfree(dev, sizeof(struct net_device));
            return NULL;
        }
    }
    return dev;
}

void free_netdev(struct net_device* dev)
{
    if (!dev) return;
    if (dev->priv) wlx_mfree(dev->priv, 0);
    wlx_mfree(dev, sizeof(struct net_device));
}

int dev_alloc_name(struct net_device* net_dev, const char* ifname)
{
    size_t n = strnlen(ifname, sizeof net_dev->name);
    memcpy(net_dev->name, ifname, n);
    if (n < sizeof net_dev->name) net_dev->name[n] = '\0';
    return 0;
}

int qorx_get_idx_bydev(const struct net_device* dev)
{
    return dev == qorx_wlan_info[0].dev ? 0 : 1;
}

/* ---- interface life cycle ----------------------------------------------------------------- */

static void entry_clear(int idx)
{
    Qorx_wlan_t* e = &qorx_wlan_info[idx];
    e->dev = NULL;
    e->skb = NULL;
    e->tx_busy = 0;
    e->rx_busy = 0;
    e->enable = 0;
    g_fw_txrpt_stats[idx].tx_rty_cnt = 0;
    if (e->netif_rx_sema) {
        rtos_sema_delete(e->netif_rx_sema);
        e->netif_rx_sema = NULL;
    }
}

int qorx_wlan_init(int idx_wlan, wlx_mode_t mode)
{
    struct net_device* dev;
    Qorx_wlan_t* e;

    if (idx_wlan == 0) {
        init_mem_monitor();
        init_skb_pool();
        init_skb_data_pool();
        skb_fail_get_and_rst();
        init_timer_wrapper();
        wlx_drv_entry();
        dev = wlx_drv_probe(NULL, mode);
    } else if (idx_wlan == 1) {
        if (!qorx_wlan_info[0].dev) return -1;
        dev = wlx_drv_probe(qorx_wlan_info[0].dev, mode);
    } else {
        WLAN_PRINT("\n\r[%s] unkown wlan device!", __func__);
        return -1;
    }
    if (!dev) {
        wlx_drv_halt(NULL);
        WLAN_PRINT("\n\r[%s] wlan initialization fail\n", __func__);
        return -1;
    }
    g_fw_txrpt_stats[idx_wlan].tx_rty_cnt = 0;
    e = &qorx_wlan_info[idx_wlan];
    e->dev = dev;
    e->skb = NULL;
    e->tx_busy = 0;
    e->rx_busy = 0;
    e->enable = 0;
    e->netif_rx_sema = rtos_sema_create_binary();
    if (e->netif_rx_sema) rtos_sema_give(e->netif_rx_sema);
    qorx_wlan_set_netif_info(idx_wlan, dev, dev->dev_addr);
    e->enable = 1;
    return 0;
}

/* Clears the enable flags of the entries in mask (bit n: entry n) and waits, a second at a
 * time, until none of them has traffic in progress. */
static void wait_traffic_end(unsigned mask, const char* caller)
{
    for (;;) {
        int busy = 0;
        int i;
        uint32_t flags = save_and_cli();
        for (i = 0; i < 2; i++) {
            if (!(mask & (1u << i))) continue;
            qorx_wlan_info[i].enable = 0;
            busy += qorx_wlan_info[i].tx_busy + qorx_wlan_info[i].rx_busy;
        }
        restore_flags(flags);
        if (busy == 0) return;
        WLAN_PRINT("\n\r[%s] Wait for TX/RX Busy (%d)", caller, busy);
        wlx_msleep_os(1000);
    }
}

static void stop_receive(_adapter* padapter)
{
    padapter->RxStop = 1;
    wlx_if_wifi_wakeup_task(padapter->interrupt_thread);
}

void qorx_wlan_deinit(void)
{
    _adapter* padapter;
    if (!qorx_wlan_info[0].enable) return;
    padapter = adapter_of(0);
    if (padapter) stop_receive(padapter);
    wait_traffic_end(3u, __func__);
    wlx_msleep_os(100);
    while (padapter && padapter->interrupt_thread && padapter->RxStop != 2) {
        WLAN_PRINT("\n\r[%s] Wait for RxStop", __func__);
        wlx_msleep_os(1000);
    }
    wlx_dev_remove(qorx_wlan_info[0].dev);
    wlx_drv_halt(qorx_wlan_info[0].dev);
    deinit_timer_wrapper();
    entry_clear(0);
    entry_clear(1);
    deinit_mem_monitor();
    deinit_skb_data_pool();
}

void qorx_wlan_deinit_fastly(void)
{
    _adapter* padapter;
    if (!qorx_wlan_info[0].enable) return;
    padapter = adapter_of(0);
    if (padapter) stop_receive(padapter);
    wlx_dev_remove(qorx_wlan_info[0].dev);
    wlx_drv_halt(qorx_wlan_info[0].dev);
    deinit_timer_wrapper();
    entry_clear(0);
    entry_clear(1);
}

void qorx_wlan_deinit_if2(void)
{
    _adapter* second;
    if (!qorx_wlan_info[0].enable) return;
    wait_traffic_end(2u, __func__);
    wlx_msleep_os(100);
    second = adapter_of(1);
    if (second) {
        second->intf_stop = NULL;
        wlx_drv_if2_stop(second);
    }
    wlx_drv_if2_free(adapter_of(0));
    entry_clear(1);
    deinit_mem_monitor();
}

int qorx_wlan_start(int idx_wlan)
{
    struct net_device* dev;
    if (qorx_wlan_info[idx_wlan].enable == 0) return -1;
    dev = qorx_wlan_info[idx_wlan].dev;
    if (!dev) {
        WLAN_PRINT("\n\r[%s] wlan should be called in advanced!", __func__);
        return -1;
    }
    return dev->open(dev);
}

int qorx_wlan_check_isup(int idx)
{
    return qorx_wlan_info[idx].enable;
}

int qorx_wlan_running(unsigned char idx)
{
    if (idx > 1) return 0;
    if (idx == 1 && qorx_wlan_info[1].enable) {
        _adapter* padapter = adapter_of(1);
        if (padapter && padapter->b_suspend_ap_rx) return 0;
    }
    return qorx_wlan_info[idx].enable;
}

void qorx_wlan_tx_inc(int idx)
{
    qorx_wlan_info[idx].tx_busy++;
}

void qorx_wlan_tx_dec(int idx)
{
    qorx_wlan_info[idx].tx_busy--;
}

struct sk_buff* qorx_wlan_get_recv_skb(int idx)
{
    return qorx_wlan_info[idx].skb;
}

struct sk_buff* qorx_wlan_alloc_skb(unsigned int total_len)
{
    if (skbbuf_used_num < max_local_skb_num - 2 && skbdata_used_num < max_skb_buf_num - 2)
        return dev_alloc_skb(total_len, QORX_RX_RESERVE);
    skb_fail_inc();
    return NULL;
}

void qorx_wlan_send_skb(int idx, struct sk_buff* skb)
{
    struct net_device* dev;
    /* any index outside the table, or an entry without its device, sends nothing */
    if (idx < 0 || idx > 1 || !qorx_wlan_info[idx].dev) {
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
        return;
    }
    dev = qorx_wlan_info[idx].dev;
    skb->dev = dev;
    dev->hard_start_xmit(skb, dev);
}

void qorx_netif_rx(struct sk_buff* skb)
{
    Qorx_wlan_t* e;
    int idx;
    int enabled;
    uint32_t flags;

    if (!skb) {
        WLAN_PRINT("\n\r[%s] skb is NULL", __func__);
        return;
    }
    idx = qorx_get_idx_bydev(skb->dev);
    e = &qorx_wlan_info[idx];
    rtos_sema_take(e->netif_rx_sema, RTOS_MAX_DELAY);
    flags = save_and_cli();
    enabled = e->enable;
    if (enabled) e->rx_busy++;
    restore_flags(flags);
    if (enabled) {
        const unsigned char* d = skb->data;
        /* only a frame long enough to hold the IPv4 destination has one to test */
        int drop = skb->len >= QNL_IPV4_MIN_FRAME && d[12] == 0x08 && d[13] == 0x00 &&
                   !netif_is_valid_IP(idx, skb->data + 30);
        if (!drop) {
            e->skb = skb;
            netif_rx(idx, skb->len);
        }
        kfree_skb_chk_key(skb, skb->dev);
        e->skb = NULL;
        flags = save_and_cli();
        e->rx_busy--;
        restore_flags(flags);
    } else {
        kfree_skb_chk_key(skb, skb->dev);
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
    }
    rtos_sema_give(e->netif_rx_sema);
}

/* ---- statistics -------------------------------------------------------------------------------
 */

static int idx_by_name(const char* ifname)
{
    return strncmp(ifname, "wlan0", 5) == 0 ? 0 : 1;
}

static void print_global_figures(const char* caller)
{
    WLAN_PRINT("\n\r[%s] min_free_heap_size=%d, current heap free size=%d", caller,
               (int)wlx_get_minimum_free_heap_size(), (int)wlx_get_free_heap_size());
    WLAN_PRINT("\n\r[%s] max_skbbuf_used_num=%d, skbbuf_used_num=%d", caller, max_skbbuf_used_num,
               skbbuf_used_num);
    WLAN_PRINT("\n\r[%s] max_skbdata_used_num=%d, skbdata_used_num=%d", caller,
               max_skbdata_used_num, skbdata_used_num);
    WLAN_PRINT("\n\r[%s] max_timer_used_num=%d", caller, (int)max_timer_used_num);
}

void qorx_wlan_statistic(unsigned char idx)
{
    uint32_t flags = save_and_cli();
    if (qorx_wlan_info[idx].enable) {
        struct net_device* dev = qorx_wlan_info[idx].dev;
        const struct net_device_stats* s = dev->get_stats(dev);
        WLAN_PRINT("\n\r[%s] tx stat: tx_packets=%d, tx_dropped=%d, tx_bytes=%d", __func__,
                   (int)s->tx_packets, (int)s->tx_dropped, (int)s->tx_bytes);
        WLAN_PRINT("\n\r[%s] rx stat: rx_packets=%d, rx_dropped=%d, rx_bytes=%d, rx_overflow=%d",
                   __func__, (int)s->rx_packets, (int)s->rx_dropped, (int)s->rx_bytes,
                   (int)s->rx_overflow);
        WLAN_PRINT("\n\r[%s] rx stat: rx_reorder_drop_cnt=%d, rx_reorder_timeout_cnt=%d", __func__,
                   (int)s->rx_reorder_drop_cnt, (int)s->rx_reorder_timeout_cnt);
    }
    restore_flags(flags);
    if (idx == 0) print_global_figures(__func__);
}

void qorx_wlan_statistic_extended(unsigned char idx)
{
    uint32_t flags = save_and_cli();
    if (qorx_wlan_info[idx].enable) {
        struct net_device* dev = qorx_wlan_info[idx].dev;
        const struct net_device_stats* s = dev->get_stats(dev);
        WLAN_PRINT("\n\r[%s] tx stat: tx_packets=%d, tx_dropped=%d, tx_bytes=%d", __func__,
                   (int)s->tx_packets, (int)s->tx_dropped, (int)s->tx_bytes);
        WLAN_PRINT(
            "\n\r[%s] tx stat: tx_unicast_packets=%d, tx_broadcast_packets=%d, "
            "tx_multicast_packets=%d",
            __func__, (int)s->tx_unicast_packets, (int)s->tx_broadcast_packets,
            (int)s->tx_multicast_packets);
        WLAN_PRINT("\n\r[%s] rx stat: rx_packets=%d, rx_dropped=%d, rx_bytes=%d, rx_overflow=%d",
                   __func__, (int)s->rx_packets, (int)s->rx_dropped, (int)s->rx_bytes,
                   (int)s->rx_overflow);
        WLAN_PRINT(
            "\n\r[%s] tx stat: rx_unicast_packets=%d, rx_broadcast_packets=%d, "
            "rx_multicast_packets=%d",
            __func__, (int)s->rx_unicast_packets, (int)s->rx_broadcast_packets,
            (int)s->rx_multicast_packets);
        WLAN_PRINT("\n\r[%s] rx stat: rx_reorder_drop_cnt=%d, rx_reorder_timeout_cnt=%d", __func__,
                   (int)s->rx_reorder_drop_cnt, (int)s->rx_reorder_timeout_cnt);
        WLAN_PRINT(
            "\n\r[%s] Rx stat: rx_unicast_rejected_packets=%d, "
            "rx_broadcast_rejected_packets=%d, rx_multicast_rejected_packets=%d",
            __func__, (int)s->rx_unicast_rejected_packets, (int)s->rx_broadcast_rejected_packets,
            (int)s->rx_multicast_rejected_packets);
        WLAN_PRINT(
            "\n\r[%s] Tx stat: tx_unicast_rejected_packets=%d, "
            "tx_broadcast_rejected_packets=%d, tx_multicast_rejected_packets=%d",
            __func__, (int)s->tx_unicast_rejected_packets, (int)s->tx_broadcast_rejected_packets,
            (int)s->tx_multicast_rejected_packets);
        WLAN_PRINT("\n\r[%s] rx stat: dynamic_chk_beacon_count=%d", __func__,
                   (int)s->dynamic_chk_beacon_count);
    }
    restore_flags(flags);
    if (idx == 0) print_global_figures(__func__);
}

int qorx_wlan_get_statistic(const char* ifname, struct net_device_stats* stats)
{
    int idx;
    uint32_t flags;
    if (!stats) {
        WLAN_PRINT("\n\rInput stats parameter is NULL");
        return -1;
    }
    idx = idx_by_name(ifname);
    flags = save_and_cli();
    if (!qorx_wlan_info[idx].enable) {
        restore_flags(flags);
        WLAN_PRINT("\n\rnetif %d is DOWN", idx);
        return -1;
    }
    {
        struct net_device* dev = qorx_wlan_info[idx].dev;
        memcpy(stats, dev->get_stats(dev), sizeof(struct net_device_stats));
    }
    restore_flags(flags);
    return 0;
}

/* Waits up to a second, a millisecond at a time, for the firmware's report. */
static int txrpt_wait_ready(void)
{
    int i;
    for (i = 0; i < 1000; i++) {
        if (g_fw_txrpt_stats[0].txrpt_rty_cnt_ready) return 1;
        wlx_msleep_os(1);
    }
    return 0;
}

static void txrpt_copy(wlx_fw_txrpt_stats_t* out, int idx)
{
    out->tx_rty_cnt = g_fw_txrpt_stats[idx].tx_rty_cnt;
    out->txrpt_rty_cnt_ready = g_fw_txrpt_stats[idx].txrpt_rty_cnt_ready;
    out->tx_ok_cnt = g_fw_txrpt_stats[idx].tx_ok_cnt;
    out->tx_drop_cnt = g_fw_txrpt_stats[idx].tx_drop_cnt;
}

int qorx_wlan_txrpt_statistic(const char* ifname, wlx_fw_txrpt_stats_t* txrpt_stats)
{
    int idx = idx_by_name(ifname);
    unsigned char macid0 = 0xFF, macid1 = 0xFF;
    _adapter* padapter;

    memset(txrpt_stats, 0, sizeof(*txrpt_stats));
    if (!qorx_wlan_info[idx].dev) return 0;
    if (qorx_wlan_get_macid(&macid0, &macid1) < 0) return -1;
    padapter = adapter_of(0);

    g_fw_txrpt_stats[0].txrpt_rty_cnt_ready = 0;
    if (wlx_fw_retry_rpt_cmd(padapter, macid0, macid1) != 0) return -1;
    if (!txrpt_wait_ready()) return -1;
    txrpt_copy(txrpt_stats, idx);

    g_fw_txrpt_stats[0].txrpt_rty_cnt_ready = 0;
    if (wlx_fw_special_rpt_cmd(padapter, macid0, macid1) != 0) {
        WLAN_PRINT("send cmd error\r\n");
        return -1;
    }
    if (!txrpt_wait_ready()) return -1;
    txrpt_copy(txrpt_stats, idx);
    return 0;
}

void qorx_dump_skb_buffers(void)
{
    uint32_t flags = save_and_cli();
    wlx_dump_skb_queues(adapter_of(0));
    restore_flags(flags);
}

unsigned char qorx_wlan_get_wlan_tx_ave_rate(void)
{
    return g_wlan_tx_ave_rate;
}

unsigned char qorx_wlan_get_wlan_rx_ave_rate(void)
{
    return g_wlan_rx_ave_rate;
}

/* ---- the control API ------------------------------------------------------------------------ */

uint32_t wlx_ap_compatibilty_enabled = 0x7B;
uint16_t auth_timeout = 800;
uint16_t assoc_timeout = 300;
uint16_t EAP1_timeout = 7000;
uint16_t EAP2_timeout = 1200;
uint8_t auth_limit = 4;
uint8_t assoc_limit = 4;
uint8_t EAP_limit = 5;
uint32_t connect_timelimit;
uint8_t wlx_powersave_in_STA_AP_mode_enabled;
uint8_t wlx_pmf_mode = 1;
uint8_t wlx_wvd_app_flag;
uint8_t wlx_wvd_connect_pair_done;
uint8_t wlx_wvd_pair_hdst_mac[6];
uint8_t wlx_bw_10M;
uint8_t wlx_wvd_pair_mode;
uint8_t wlx_scan_with_ssid_by_extended_security;
uint8_t wlx_scan_with_extended_countryinfo;
uint8_t wlx_channel_switch_announcement = 1;
uint8_t wlx_rts_cts_mode;
uint32_t qorx_wlan_sta_link_err;
uint8_t bcn_change_cnt = 1;
uint8_t qorx_set_specific_pkt_wakeup;
uint8_t wlx_support_user_tx_rate;
uint8_t wlx_support_user_extra_channels;
uint8_t wlx_support_token_based_xmit;
uint32_t wlx_close_rf_enable;

/* The first interface must be up: "netif is DOWN" and -1 otherwise. */
#define DOWN_CHECK()                                        \
    do {                                                    \
        if (qorx_wlan_info[0].enable == 0) {                \
            WLAN_PRINT("\n\r[%s] netif is DOWN", __func__); \
            return -1;                                      \
        }                                                   \
    } while (0)

/* The first adapter, or -1 without a message. */
#define DEVICE_CHECK(padapter)      \
    do {                            \
        (padapter) = adapter_of(0); \
        if (!(padapter)) return -1; \
    } while (0)

static int is_linked_station(const _adapter* padapter)
{
    const uint32_t s = padapter->mlmepriv.fw_state;
    return (s & (WIFI_STATION_STATE | WIFI_ASOC_STATE)) == (WIFI_STATION_STATE | WIFI_ASOC_STATE);
}

static int is_ap(const _adapter* padapter)
{
    return (padapter->mlmepriv.fw_state & WIFI_AP_STATE) != 0;
}

static int is_rf_api_command(int cmd)
{
    return cmd == QNLIOCSIWMODE || cmd == QNLIOCSIWAP || cmd == QNLIOCSIWSCAN ||
           cmd == QNLIOCSIWESSID;
}

int qorx_wlan_control(unsigned long cmd, void* data)
{
    struct wlxreq* req = (struct wlxreq*)data;
    int idx = idx_by_name(req->ifr_name);
    struct net_device* dev = qorx_wlan_info[idx].dev;
    _adapter* padapter;

    if (!dev) {
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
        return -1;
    }
    padapter = *(_adapter**)dev->priv;
    if (!padapter->isprimary && padapter->pbuddy_adapter) padapter = padapter->pbuddy_adapter;
    if (padapter->pwrctrlpriv.rfoff_reason == RF_CHANGE_BY_API && is_rf_api_command((int)cmd))
        return -1;
    if ((cmd >= 0x89F0 && cmd <= 0x89FF) || (cmd >= 0x8B00 && cmd <= 0x8BFF))
        return dev->do_ioctl(dev, data, (int)cmd);
    return -1;
}

/* ---- queries and station services ---- */

int qorx_get_auto_chl(const char* ifname, unsigned char* channel_set, unsigned char channel_num)
{
    int idx = idx_by_name(ifname);
    if (!qorx_wlan_info[idx].dev) return 0;
    return wlx_get_auto_chl(adapter_of(idx), channel_set, channel_num);
}

int qorx_del_station(const char* ifname, unsigned char* hwaddr)
{
    wlx_sta_del(qorx_wlan_info[idx_by_name(ifname)].dev, hwaddr);
    return 0;
}

static uint8_t key_type_11w_of(_adapter* padapter, uint8_t key_type)
{
    if (key_type > 2) key_type = 0;
    padapter->mlmeextpriv.key_type_11w = key_type;
    return key_type;
}

int qorx_wlan_tx_sa_query(unsigned char key_type)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    key_type = key_type_11w_of(padapter, key_type);
    if (is_linked_station(padapter) && padapter->securitypriv.binstallBIPkey == 1) {
        issue_action_SA_Query(padapter, padapter->mlmepriv.cur_network.network.MacAddress, 0, 6,
                              key_type);
    } else if (is_ap(padapter) && padapter->securitypriv.binstallBIPkey == 1) {
        struct sta_priv* pstapriv = &padapter->stapriv;
        const unsigned char* bssid = get_my_bssid(&padapter->mlmepriv.cur_network.network);
        _list* p;
        wlx_enter_critical_bh(&pstapriv->asoc_list_lock);
        for (p = pstapriv->asoc_list.next; p != &pstapriv->asoc_list; p = p->next) {
            struct sta_info* psta = WLX_LIST_CONTAINOR(p, struct sta_info, asoc_list);
            if (!(psta->hwaddr[0] & 0x01) && memcmp(psta->hwaddr, bssid, 6) == 0)
                issue_action_SA_Query(padapter, psta->hwaddr, 0, 0, key_type);
        }
        wlx_exit_critical_bh(&pstapriv->asoc_list_lock);
    }
    return 0;
}

int qorx_wlan_tx_deauth(unsigned char b_broadcast, unsigned char key_type)
{
    static unsigned char bc_addr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    key_type = key_type_11w_of(padapter, key_type);
    if (is_linked_station(padapter)) {
        issue_deauth(padapter, padapter->mlmepriv.cur_network.network.MacAddress, 6);
    } else if (is_ap(padapter)) {
        if (b_broadcast) {
            issue_deauth(padapter, bc_addr, 6);
        } else {
            struct sta_priv* pstapriv = &padapter->stapriv;
            _list* p;
            wlx_enter_critical_bh(&pstapriv->asoc_list_lock);
            p = pstapriv->asoc_list.next;
            while (p != &pstapriv->asoc_list) {
                struct sta_info* psta = WLX_LIST_CONTAINOR(p, struct sta_info, asoc_list);
                p = p->next;
                issue_deauth(padapter, psta->hwaddr, 6);
                if (key_type == 0) {
                    wlx_list_delete(&psta->asoc_list);
                    pstapriv->asoc_list_cnt--;
                    ap_free_sta(padapter, psta, 0, 3);
                }
            }
            wlx_exit_critical_bh(&pstapriv->asoc_list_lock);
        }
    }
    padapter->mlmeextpriv.key_type_11w = 0;
    return 0;
}

int qorx_wlan_tx_auth(void)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    padapter->mlmeextpriv.key_type_11w = 0;
    return 0;
}

int qorx_set_sta_num(unsigned char ap_sta_num)
{
    return wlx_set_sta_num(ap_sta_num);
}

int qorx_wlan_get_sta_max_data_rate(unsigned short* inidata_rate)
{
    _adapter* padapter = adapter_of(0);
    struct sta_info* psta;
    if (!padapter || !is_linked_station(padapter) || is_ap(padapter)) return -1;
    psta = wlx_get_stainfo(&padapter->stapriv, padapter->mlmepriv.cur_network.network.MacAddress);
    if (!psta || !padapter->HalData ||
        psta->mac_id >= sizeof padapter->HalData->dmpriv.INIDATA_RATE)
        return -1;
    *inidata_rate = wlx_hwrate_to_500k(padapter->HalData->dmpriv.INIDATA_RATE[psta->mac_id],
                                       padapter->mlmeextpriv.cur_bwmode, psta->sgi);
    return 0;
}

int qorx_wlan_get_macid(unsigned char* macid0, unsigned char* macid1)
{
    unsigned char ids[2] = {0xFF, 0xFF};
    int found = 0;
    int idx;
    for (idx = 0; idx < 2; idx++) {
        _adapter* padapter;
        int id = -1;
        if (!qorx_wlan_info[idx].enable) continue;
        padapter = adapter_of(idx);
        if (!padapter) return -1;
        if (padapter->mlmepriv.fw_state & WIFI_STATION_STATE) {
            struct sta_info* psta = wlx_get_stainfo(
                &padapter->stapriv, padapter->mlmepriv.cur_network.network.MacAddress);
            if (psta) id = psta->mac_id;
        } else if (is_ap(padapter)) {
            struct sta_priv* pstapriv = &padapter->stapriv;
            wlx_enter_critical_bh(&pstapriv->asoc_list_lock);
            if (!wlx_is_list_empty(&pstapriv->asoc_list))
                id = WLX_LIST_CONTAINOR(pstapriv->asoc_list.next, struct sta_info, asoc_list)
                         ->mac_id;
            wlx_exit_critical_bh(&pstapriv->asoc_list_lock);
        }
        if (id < 0 || id > 16) return -1;
        ids[idx] = (unsigned char)id;
        found = 1;
    }
    if (!found) return -1;
    *macid0 = ids[0];
    *macid1 = ids[1];
    return 0;
}

int qorx_wlan_handshake_done(void)
{
    _adapter* padapter;
    if (qorx_wlan_info[0].enable == 0) {
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
        return 0;
    }
    padapter = adapter_of(0);
    return padapter ? padapter->securitypriv.wpa_sta_info.clientHndshkDone : 0;
}

int qorx_wlan_is_connected_to_ap(void)
{
    _adapter* padapter = adapter_of(0);
    int linked;
    uint32_t alg;
    if (!padapter) return -1;
    if (is_ap(padapter)) return 0;
    linked = (padapter->mlmepriv.fw_state & WIFI_ASOC_STATE) != 0;
    alg = padapter->securitypriv.dot11PrivacyAlgrthm;
    if (alg == 0 || alg == 1 || alg == 5) return linked ? 0 : -1;
    return padapter->securitypriv.wpa_sta_info.clientHndshkDone && linked ? 0 : -1;
}

int qorx_wlan_get_cur_wireless_mode(void)
{
    static const uint8_t order[5] = {0x10, 0x08, 0x04, 0x02, 0x01};
    _adapter* padapter;
    int i;
    if (qorx_wlan_info[0].enable == 0 || qorx_wlan_is_connected_to_ap() != 0) return -1;
    padapter = adapter_of(0);
    for (i = 0; i < 5; i++)
        if (padapter->mlmeextpriv.cur_wireless_mode & order[i]) return order[i];
    return 0;
}

int qorx_wlan_get_wireless_mode(unsigned char* pmode)
{
    _adapter* padapter;
    if (qorx_wlan_info[0].enable == 0) return -1;
    DEVICE_CHECK(padapter);
    *pmode = padapter->registrypriv.wireless_mode;
    return 0;
}

int qorx_wlan_check_bus(void)
{
    DOWN_CHECK();
    return wlx_hal_chip_endian() == 1 ? 1 : 0;
}

/* The next element of a list of len bytes at ies, from offset *p_off: its start, or NULL at the
 * end or where an element would reach past the list. */
static const uint8_t* next_element(const uint8_t* ies, uint32_t len, uint32_t* p_off)
{
    const uint8_t* e;
    if (*p_off + 2u > len) return NULL;
    e = ies + *p_off;
    if (*p_off + 2u + e[1] > len) return NULL;
    *p_off += 2u + e[1];
    return e;
}

static const uint8_t kWpaOui[4] = {0x00, 0x50, 0xF2, 0x01};

int qorx_get_security_mode_full(const char* ifname)
{
    int idx = idx_by_name(ifname);
    _adapter* padapter = adapter_of(idx);
    WLAN_BSSID_EX* net;
    const uint8_t* wpa = NULL;
    const uint8_t* rsn = NULL;
    uint32_t len, off = 12;
    int code = 0;
    int group = 0, pairwise = 0;
    uint32_t akm = 0;
    const uint8_t* e;

    if (!qorx_wlan_info[idx].dev || !padapter) return 0;
    net = &padapter->mlmepriv.cur_network.network;
    if (net->Privacy == 0) return WLX_SECURITY_OPEN;
    len = net->IELength < MAX_IE_SZ ? net->IELength : MAX_IE_SZ;
    while ((e = next_element(net->IEs, len, &off)) != NULL) {
        if (!wpa && e[0] == _WPA_IE_ID_ && e[1] >= 4 && memcmp(e + 2, kWpaOui, 4) == 0) wpa = e;
        if (!rsn && e[0] == _WPA2_IE_ID_) rsn = e;
    }
    if (!wpa && !rsn) return WLX_SECURITY_WEP_PSK;
    if (wpa) {
        code = WPA_SECURITY;
        wlx_parse_wpa_ie((uint8_t*)wpa, wpa[1] + 2, &group, &pairwise, &akm);
    }
    if (rsn) {
        code |= WPA2_SECURITY;
        wlx_parse_wpa2_ie((uint8_t*)rsn, rsn[1] + 2, &group, &pairwise, &akm);
    }
    if (pairwise & WPA_CIPHER_TKIP) code |= TKIP_ENABLED;
    if (pairwise & WPA_CIPHER_CCMP) code |= AES_ENABLED;
    if (akm & WLX_AKM_8021X) code |= ENTERPRISE_ENABLED;
    if (akm & WLX_AKM_SAE) code = WLX_SECURITY_WPA3_AES_PSK;
    if ((akm & WLX_AKM_SAE) && (akm & WLX_AKM_PSK)) code = WLX_SECURITY_WPA2_WPA3_MIXED;
    if (akm & WLX_AKM_SUITEB_192) code = WLX_SECURITY_WPA3_ENTERPRISE;
    return code;
}

unsigned char* qorx_wlan_get_saved_bssid(void)
{
    _adapter* padapter = adapter_of(0);
    if (!padapter) {
        WLAN_PRINT("\n\r%s: adapter not exist", __func__);
        return NULL;
    }
    return padapter->mlmeextpriv.saved_bssid;
}

int qorx_wlan_get_pbuddy_rssi(int* rssi)
{
    _adapter* padapter = adapter_of(1);
    if (!padapter) {
        WLAN_PRINT("\n\r%s: pbuddy_adapter not exist", __func__);
        return -1;
    }
    *rssi = padapter->recvpriv.rssi;
    return 0;
}

unsigned char qorx_wlan_get_wowlan_reason(void)
{
    _adapter* padapter = adapter_of(0);
    if (!padapter) {
        WLAN_PRINT("\n\r%s: adapter not exist", __func__);
        return 0xFF;
    }
    return padapter->pwrctrlpriv.wowlan_wake_reason;
}

int qorx_wlan_get_is_survey(void)
{
    _adapter* padapter = adapter_of(0);
    if (!padapter) {
        WLAN_PRINT("\n\r%s: adapter not exist", __func__);
        return 0;
    }
    return (padapter->mlmepriv.fw_state & WIFI_SITE_MONITOR) ? 1 : 0;
}

int qorx_wlan_get_assoc_rate(unsigned char* assoc_rate)
{
    _adapter* padapter;
    struct sta_info* psta;
    if (qorx_wlan_is_connected_to_ap() != 0) return -1;
    padapter = adapter_of(0);
    psta = wlx_get_stainfo(&padapter->stapriv, padapter->mlmepriv.cur_network.network.MacAddress);
    if (!psta) return -1;
    *assoc_rate = psta->init_rate;
    return 0;
}

int qorx_wlan_get_clm_info(unsigned char* clm_ratio)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    if (padapter->HalData && (padapter->HalData->odmpriv.support_ability & QPM_BB_ENV_MONITOR)) {
        *clm_ratio = padapter->HalData->odmpriv.dm_ccx_info.clm_ratio;
        return 0;
    }
    WLAN_PRINT("error not support QPM_BB_ENV_MONITOR\r\n");
    return -1;
}

uint32_t qorx_wlan_get_link_err(void)
{
    return qorx_wlan_sta_link_err;
}

int qorx_wlan_is_mp(void)
{
    return 0;
}

int qorx_wlan_btcoex_lps_enabled(void)
{
    return pcoex && pcoex->wlan_lps_coex_enable ? 1 : 0;
}

/* ---- setters that reach the hardware or the adapter ---- */

int qorx_set_tx_power_percentage(unsigned long power_percentage_idx)
{
    _adapter* padapter = adapter_of(0);
    wlx_power_percentage_idx = (uint8_t)power_percentage_idx;
    if (padapter) {
        padapter->registrypriv.power_percentage_idx = (uint8_t)power_percentage_idx;
        wlx_hal_set_tx_power_level(padapter,
                                   padapter->HalData ? padapter->HalData->CurrentChannel : 0);
    }
    return 0;
}

int qorx_wlan_rf_on(void)
{
    _adapter* padapter;
    DOWN_CHECK();
    DEVICE_CHECK(padapter);
    if (padapter->pwrctrlpriv.rfoff_reason != RF_CHANGE_BY_API ||
        padapter->pwrctrlpriv.rf_pwrstate != rf_off)
        return 0;
    if (wlx_pwr_wakeup(padapter, 2000, __func__) != _SUCCESS) {
        WLAN_PRINT("\n\r[%s] %s : pwr wakeup fail", __func__, "wlan0");
        return -2;
    }
    padapter->pwrctrlpriv.rfoff_reason = 0;
    return 0;
}

int qorx_wlan_rf_off(void)
{
    _adapter* padapter;
    struct wlxreq req;
    int ret;
    DOWN_CHECK();
    DEVICE_CHECK(padapter);
    if (padapter->pwrctrlpriv.rfoff_reason != 0 || padapter->pwrctrlpriv.rf_pwrstate != rf_on)
        return 0;
    memset(&req, 0, sizeof req);
    memcpy(req.ifr_name, "wlan0", 6);
    req.u.ap_addr.sa_family = ARPHRD_ETHER;
    ret = qorx_wlan_control(QNLIOCSIWAP, &req);
    if (ret < 0) {
        WLAN_PRINT("\n\r[%s] %s : ioctl[QNLIOCSIWAP] error", __func__, "wlan0");
        return ret;
    }
    padapter->pwrctrlpriv.rfoff_reason = RF_CHANGE_BY_API;
    return 0;
}

int qorx_wlan_open_rf_5934d(void)
{
    _adapter* padapter;
    if (qorx_wlan_info[0].enable == 0) return -1;
    DEVICE_CHECK(padapter);
    if (is_linked_station(padapter))
        wlx_rf_cmd(padapter, 1);
    else
        WLAN_DBG("\runlinked, just set rf open\r\n");
    wlx_lps_enter(padapter);
    wlx_close_rf_enable = 0;
    return 0;
}

static int tx_rings_busy(const _adapter* padapter)
{
    int i;
    for (i = 0; i < WLX_TX_DATA_RING_NUM; i++)
        if (padapter->xmitpriv.tx_ring[i].qlen) return 1;
    return 0;
}

int qorx_wlan_close_rf_5934d(void)
{
    _adapter* padapter = adapter_of(0);
    int polls;
    if (qorx_wlan_info[0].enable == 0 || !padapter) {
        WLAN_DBG("\rclose failed, wifi not enable");
        return -1;
    }
    if (!is_linked_station(padapter)) {
        WLAN_DBG("\rclose failed, disconnected");
        return -1;
    }
    wlx_close_rf_enable = 1;
    for (polls = 0; polls < 5000 && tx_rings_busy(padapter); polls++) wlx_udelay_os(100);
    if (tx_rings_busy(padapter)) {
        WLAN_DBG("\rcheck trxring error\r\n");
        wlx_close_rf_enable = 0;
        return -1;
    }
    wlx_lps_leave(padapter);
    if (wlan_reg_poll(WLAN_MAC(0x4A1), 1, 0xFFu, 0xBBu, 5000, 100)) {
        wlx_rf_cmd(padapter, 0);
        return 0;
    }
    WLAN_DBG("\rpolling 4a1 error\r\n");
    wlx_lps_enter(padapter);
    wlx_close_rf_enable = 0;
    return -1;
}

int qorx_wlan_wireless_mode(unsigned char mode)
{
    int idx;
    for (idx = 0; idx < 2; idx++) {
        _adapter* padapter;
        int n = 0;
        uint8_t r;
        if (qorx_wlan_info[idx].enable == 0) return -1;
        padapter = adapter_of(idx);
        if (!padapter) return -1;
        memset(padapter->mlmeextpriv.datarate, 0, sizeof padapter->mlmeextpriv.datarate);
        if (mode & 0x01)
            for (r = 0; r <= 3; r++) padapter->mlmeextpriv.datarate[n++] = r;
        if (mode & 0x02)
            for (r = 4; r <= 11; r++) padapter->mlmeextpriv.datarate[n++] = r;
        padapter->mlmeextpriv.datarate[n] = 0xFF;
        padapter->registrypriv.wireless_mode = mode;
        padapter->registrypriv.ht_enable = (mode & 0x08) ? 1 : 0;
    }
    return 0;
}

int qorx_wlan_set_wpa_mode(const char* ifname, int wpa_mode)
{
    _adapter* padapter = adapter_of(idx_by_name(ifname));
    if (!padapter) {
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
        return -1;
    }
    padapter->securitypriv.wpa_mode = (uint8_t)wpa_mode;
    return 0;
}

int qorx_wlan_set_wps_phase(unsigned char is_trigger_wps)
{
    _adapter* padapter;
    if (qorx_wlan_info[0].enable == 0) return -1;
    if (is_trigger_wps > 1) {
        WLAN_PRINT("\n\r[%s] is_trigger_wps value should only be 0 or 1", __func__);
        return -1;
    }
    DEVICE_CHECK(padapter);
    padapter->securitypriv.wps_phase = is_trigger_wps;
    return 0;
}

int qorx_wlan_set_rate_bitmap(uint32_t rate_bitmap)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    padapter->ra_mask_user_en = 1;
    padapter->ra_mask_define = rate_bitmap;
    return 0;
}

int qorx_wlan_set_auto_rate_fallback(uint32_t rate_fallback_1_4, uint32_t rate_fallback_5_8)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    padapter->auto_rate_fallback_user_en = 1;
    wlan_reg_write32(WLAN_MAC(0x430), rate_fallback_1_4);
    wlan_reg_write32(WLAN_MAC(0x434), rate_fallback_5_8);
    return 0;
}

int qorx_wlan_set_retry_limit(unsigned char retry_limit)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    /* short retry limit in the high byte, long in the low */
    wlan_reg_write16(WLAN_MAC(0x42A), (uint16_t)(retry_limit << 8 | retry_limit));
    return 0;
}

int qorx_wlan_set_tx_data_rate(int data_rate)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    if ((data_rate >= 0 && data_rate <= 19) || data_rate == 0xFF) {
        padapter->fix_rate = (uint8_t)data_rate;
        return 0;
    }
    WLAN_PRINT("data rate not supported!\r\n");
    return -1;
}

int qorx_wlan_set_igi(unsigned char igi, unsigned char enable)
{
    _adapter* padapter;
    uint8_t gain;
    if (qorx_wlan_info[0].enable == 0) return -1;
    DEVICE_CHECK(padapter);
    wlx_hal_set_odm_var(padapter, HAL_RADMX_ABILITY_BK, 0);
    if (enable) {
        wlx_hal_set_odm_var(padapter, HAL_RADMX_FUNC_CLR, QPM_BB_DIG);
        gain = igi;
    } else {
        wlx_hal_set_odm_var(padapter, HAL_RADMX_FUNC_SET, QPM_BB_DIG);
        gain = 0xFF;
    }
    wlx_hal_set_hwreg(padapter, HW_VAR_INITIAL_GAIN, &gain);
    return 0;
}

int qorx_wlan_change_channel_plan(unsigned char channel_plan)
{
    _adapter* padapter;
    DOWN_CHECK();
    DEVICE_CHECK(padapter);
    return wlx_set_chplan_cmd(padapter, channel_plan, 1) == _SUCCESS ? 0 : -1;
}

int qorx_change_mac_address_from_ram(int idx, unsigned char* mac)
{
    static const unsigned char zero[6] = {0};
    static const unsigned char ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct net_device* dev;
    _adapter* padapter;

    /* the index is checked before the table is read */
    if (idx < 0 || idx > 1 || qorx_wlan_info[idx].enable == 0) {
        WLAN_PRINT("\n\r[%s] netif is DOWN", __func__);
        return -1;
    }
    if (!mac || memcmp(mac, zero, 6) == 0 || memcmp(mac, ones, 6) == 0 || (mac[0] & 0x01)) {
        WLAN_PRINT("\n\r[%s] [qorx_wlan_set_mac_address]Mac address doesn't meet spec.", __func__);
        return -1;
    }
    dev = qorx_wlan_info[idx].dev;
    padapter = adapter_of(idx);
    if (!padapter) return -1;
    memcpy(padapter->eeprompriv.mac_addr, mac, 6);
    memcpy(dev->dev_addr, mac, 6);
    qorx_wlan_set_netif_info(idx, dev, dev->dev_addr);
    wlx_hal_set_hwreg(padapter, HW_VAR_MAC_ADDR, mac);
    return 0;
}

int qorx_wlan_map_read(unsigned char* data, unsigned short cnts)
{
    _adapter* padapter;
    DOWN_CHECK();
    if (!data) return -1;
    DEVICE_CHECK(padapter);
    if (wlx_efuse_map_read(padapter, 0, cnts, data) == _SUCCESS) return 0;
    WLAN_PRINT("\n\r[%s] \r\nCur Free Heap Size:  %d\n", __func__, (int)wlx_get_free_heap_size());
    return -1;
}

void qorx_wlan_map_in_efuse(unsigned char map_in_efuse)
{
    int idx;
    wlx_map_in_efuse = map_in_efuse;
    for (idx = 0; idx < 2; idx++) {
        _adapter* padapter = adapter_of(idx);
        if (padapter) padapter->registrypriv.map_in_efuse = map_in_efuse;
    }
}

int qorx_set_tx_pause(unsigned char pause)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    return wlx_tx_pause_cmd(padapter, pause, 1000) == _SUCCESS ? 0 : -1;
}

void qorx_wlan_disable_dpk(void)
{
    _adapter* padapter = adapter_of(0);
    if (padapter) wlx_hal_disable_dpk(padapter, 1);
}

int qorx_wlan_set_softap_gkey_interval(unsigned char wlan_idx, int interval)
{
    _adapter* padapter;
    if (interval < 1 || interval > 1440) {
        WLAN_PRINT("\n\rInterval must be within 1 min to 1440 mins (1 day)");
        return -1;
    }
    gk_rekey_time = (uint32_t)interval * 60000u;
    WLAN_PRINT("\n\rSet interval to %dmins", interval);
    padapter = adapter_of(wlan_idx);
    if (padapter && padapter->securitypriv.wpa_global_info.GKRekeyTimer.timer_hdl)
        wlx_set_timer(&padapter->securitypriv.wpa_global_info.GKRekeyTimer, gk_rekey_time);
    return 0;
}

int qorx_set_null1_param(uint32_t check_period, uint32_t pkt_num, uint8_t limit, uint8_t interval)
{
    _adapter* padapter;
    DOWN_CHECK();
    DEVICE_CHECK(padapter);
    if (check_period) padapter->disconnect_check_period = check_period;
    if (pkt_num) padapter->disconnect_pkt_num = pkt_num;
    return wlx_set_null1_param_cmd(padapter, (limit == 0 && interval == 0) ? 0 : 1, limit,
                                   interval);
}

int qorx_wlan_set_link_err(uint32_t errbit)
{
    _adapter* padapter;
    uint32_t state;
    DEVICE_CHECK(padapter);
    state = padapter->mlmeextpriv.mlmext_info.state;
    qorx_wlan_sta_link_err = errbit;
    if ((errbit & 0x3u) && !(state & 0x100u)) {
        if (state & 0x200u) {
            qorx_wlan_sta_link_err += 0x10000u;
        } else if (state & 0x2000u) {
            qorx_wlan_sta_link_err += 0x30000u;
        } else if (state & 0x4000u) {
            const struct wpa_sta_info* w = &padapter->securitypriv.wpa_sta_info;
            qorx_wlan_sta_link_err += w->clientHndshkDone         ? 0x1F0000u
                                      : w->clientHndshkProcessing ? 0xF0000u
                                                                  : 0x70000u;
        }
    }
    return 0;
}

int wlx_ps_enable(int enable)
{
    _adapter* padapter;
    if (qorx_wlan_info[0].enable == 0) return -1;
    DEVICE_CHECK(padapter);
    if (enable == 1) {
        padapter->pwrctrlpriv.ps_enable = 1;
    } else if (enable == 0) {
        padapter->pwrctrlpriv.ps_enable = 0;
        if (padapter->pwrctrlpriv.pwr_mode != 0) wlx_lps_leave(padapter);
        if (padapter->pwrctrlpriv.rf_pwrstate == rf_off) wlx_ips_leave(padapter);
    }
    return 0;
}

int qorx_wlan_ucps_enable(unsigned char enable)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    padapter->pwrctrlpriv.uc_ps_enable = enable;
    if (enable == 0) wlx_ucps_cmd(padapter, 0);
    return 0;
}

int qorx_wlan_ucps_auto_rf_off_cmd(unsigned char enable, uint32_t timeout)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    if (padapter->pwrctrlpriv.uc_ps_enable == 0) return -2;
    if (enable && timeout) padapter->pwrctrlpriv.auto_rfoff_timer = timeout;
    wlx_ucps_cmd(padapter, enable);
    return 0;
}

int qorx_wlan_ucps_close_rf(void)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    if (padapter->pwrctrlpriv.uc_ps_enable == 0) return -2;
    wlx_ucps_close_rf(padapter, 1);
    return 0;
}

int qorx_wlan_ucps_sniffer_param(unsigned char sniffer_time, uint32_t sniffer_interval)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    padapter->pwrctrlpriv.sniffer_timer = sniffer_time & 0x3Fu;
    padapter->pwrctrlpriv.sniffer_interval = (sniffer_interval + 50u) / 100u * 100u;
    return 0;
}

void qorx_wlan_PRE_SLEEP_PROCESSING(void)
{
    if (qorx_wlan_info[0].enable) {
        _adapter* padapter = adapter_of(0);
        if (!padapter || padapter->pwrctrlpriv.rf_pwrstate != rf_off) return;
        wlx_cancel_timer(&padapter->mlmepriv.dynamic_chk_timer);
    }
    netif_pre_sleep_processing();
}

/* ---- coexistence and external Bluetooth ---- */

int qorx_coex_set_wifi_slot(unsigned char wifi_slot)
{
    DOWN_CHECK();
    return wlx_coex_wifi_slot_update(adapter_of(0), wifi_slot);
}

int qorx_coex_ble_scan_duty_update(unsigned char duty)
{
    return qorx_coex_set_wifi_slot((unsigned char)((100 - duty) & 0xFF));
}

int qorx_coex_set_wlan_slot_random(unsigned char temp)
{
    DOWN_CHECK();
    return wlx_coex_wlan_slot_random_set(adapter_of(0), temp);
}

int qorx_coex_set_wlan_slot_preempting(unsigned char bitmask)
{
    DOWN_CHECK();
    return wlx_coex_wlan_slot_preempting_set(adapter_of(0), bitmask);
}

int qorx_coex_set_wlan_lps_coex(unsigned char enable)
{
    DOWN_CHECK();
    return wlx_coex_wlan_lps_coex_set(adapter_of(0), enable);
}

void qorx_wlan_btcoex_set_bt_state(unsigned char state)
{
    (void)state;
}

void qorx_wlan_pinmux_extBT(unsigned char PinLocation, unsigned char Operation)
{
    static const uint8_t pads[4] = {26, 27, 28, 33};
    static const uint8_t pulls[4] = {1, 2, 1, 1};
    int i;
    if (PinLocation != 0) return;
    for (i = 0; i < 4; i++) wlx_pad_pull_ctrl(pads[i], pulls[i]);
    for (i = 0; i < 4; i++) wlx_pinmux_config(pads[i], Operation ? 20 : 0);
}

int qorx_wlan_extBT_init(void)
{
    WLAN_PRINT("External BT start initialize\r\n");
    if (qorx_wlan_info[0].enable == 0) {
        WLAN_PRINT("\n\r[%s] External BT need Wi-fi on\r\n", __func__);
        WLAN_PRINT("External BT initialize fail\r\n");
        return -1;
    }
    if (wifi_disable_powersave_for_coex() == -1) {
        WLAN_PRINT("\n\r[%s] Leave power save fail\r\n", __func__);
        WLAN_PRINT("External BT initialize fail\r\n");
        return -1;
    }
    qorx_wlan_pinmux_extBT(0, 1);
    wlx_coex_bt_enable(adapter_of(0), 2);
    qnc5934d_btcoex_set_external_pta();
    WLAN_PRINT("External BT ready\r\n");
    return 0;
}

int qorx_wlan_extBT_deinit(void)
{
    WLAN_PRINT("External BT start deinitialize\r\n");
    if (qorx_wlan_info[0].enable == 0) {
        WLAN_PRINT("\n\r[%s] External BT need Wi-fi on\r\n", __func__);
        WLAN_PRINT("External BT deinitialize fail\r\n");
        return -1;
    }
    if (wifi_resume_powersave_for_coex() == -1) {
        WLAN_PRINT("\n\r[%s] Resume power save fail\r\n", __func__);
        WLAN_PRINT("External BT deinitialize fail\r\n");
        return -1;
    }
    qnc5934d_btcoex_set_internal_pta();
    wlx_coex_bt_enable(adapter_of(0), 0);
    qorx_wlan_pinmux_extBT(0, 0);
    WLAN_PRINT("External BT deinitalized\r\n");
    return 0;
}

/* ---- audio-dongle hooks ---- */

void qorx_wlan_set_wvd_enable_flag(unsigned char enable)
{
    wlx_wvd_app_flag = enable ? 1 : 0;
}

unsigned char qorx_wlan_get_wvd_enable_flag(void)
{
    return wlx_wvd_app_flag;
}

void qorx_wlan_set_wvd_connect_hdst_flag(unsigned char enable)
{
    wlx_wvd_connect_pair_done = enable ? 1 : 0;
}

unsigned char qorx_wlan_get_wvd_connect_hdst_flag(void)
{
    return wlx_wvd_connect_pair_done;
}

void qorx_wlan_set_wvd_pair_hdst_mac(const unsigned char* mac)
{
    memcpy(wlx_wvd_pair_hdst_mac, mac, 6);
}

unsigned char* qorx_wlan_get_wvd_pair_hdst_mac(void)
{
    return wlx_wvd_pair_hdst_mac;
}

void qorx_wlan_set_wvd_pair_mode(unsigned char mode)
{
    wlx_wvd_pair_mode = mode;
}

unsigned char qorx_wlan_get_wvd_pair_mode(void)
{
    return wlx_wvd_pair_mode;
}

void qorx_wlan_set_bw_10M(unsigned char enable)
{
    wlx_bw_10M = enable ? 1 : 0;
}

unsigned char qorx_wlan_get_bw_10M(void)
{
    return wlx_bw_10M;
}

void qorx_wlan_set_wvd_bw_10M(unsigned char enable)
{
    qorx_wlan_set_bw_10M(enable);
}

unsigned char qorx_wlan_get_wvd_bw_10M(void)
{
    return qorx_wlan_get_bw_10M();
}

int qorx_wlan_process_wvd_ie(_adapter* padapter, const unsigned char* pframe, uint32_t pkt_len)
{
    static const unsigned char zero[6] = {0};
    uint32_t off = 36; /* the header and the fixed fields */
    const uint8_t* e;
    /* each element must lie inside the frame; the address needs six bytes */
    while ((e = next_element(pframe, pkt_len, &off)) != NULL) {
        if (e[0] != 0x31) continue;
        if (e[1] < 6) return 0;
        if (memcmp(e + 2, padapter->eeprompriv.mac_addr, 6) == 0) return 1;
        if (memcmp(e + 2, zero, 6) == 0) return 2;
        return 0;
    }
    return 0;
}

/* ---- switches and tunables ---- */

static void compat_bit(uint32_t bit, unsigned char enable)
{
    if (enable)
        wlx_ap_compatibilty_enabled |= bit;
    else
        wlx_ap_compatibilty_enabled &= ~bit;
}

void qorx_wlan_enable_proassocaite(unsigned char enable)
{
    compat_bit(0x01, enable);
}
void qorx_wlan_enable_check_bcn_info(unsigned char enable)
{
    compat_bit(0x02, enable);
}
void qorx_wlan_enable_issue_deauth(unsigned char enable)
{
    compat_bit(0x04, enable);
}
void qorx_wlan_enable_wep_auth_algo_switch(unsigned char enable)
{
    compat_bit(0x08, enable);
}
void qorx_wlan_enable_delayed_reordering(unsigned char enable)
{
    compat_bit(0x10, enable);
}
void qorx_wlan_enable_link_status_check(unsigned char enable)
{
    compat_bit(0x20, enable);
}
void qorx_wlan_enable_delay_before_power_save(unsigned char enable)
{
    compat_bit(0x40, enable);
}
void qorx_wlan_enable_mac_address_carry(unsigned char enable)
{
    compat_bit(0x80, enable);
}

int qorx_wlan_ap_compatibility_is_enable(uint32_t bitmap)
{
    return (wlx_ap_compatibilty_enabled & bitmap) ? 1 : 0;
}

void qorx_wlan_enable_powersave_in_STA_AP_mode(void)
{
    wlx_powersave_in_STA_AP_mode_enabled = 1;
}

void qorx_wlan_disable_powersave_in_STA_AP_mode(void)
{
    wlx_powersave_in_STA_AP_mode_enabled = 0;
}

int qorx_set_pmf(unsigned char mode)
{
    _adapter* padapter;
    DEVICE_CHECK(padapter);
    (void)padapter;
    if (mode <= 2) {
        wlx_pmf_mode = mode;
        return 0;
    }
    WLAN_PRINT("PMF mode not supported!\r\n");
    return -1;
}

void qorx_wlan_set_no_beacon_timeout(unsigned char timeout_sec)
{
    g_max_no_beacon_retry = timeout_sec == 0 ? 0 : (uint8_t)((timeout_sec + 1) / 2 - 1);
}

void qorx_wlan_set_scan_chan_interval(unsigned short interval_ms)
{
    g_chan_scan_time = interval_ms;
}

void qorx_wlan_set_partial_scan_retry_times(unsigned char times)
{
    g_pscan_retry_times = times;
}

void qorx_wlan_set_max_assoc_timeout(uint32_t timeout_ms)
{
    g_max_assoc_timeout = timeout_ms;
}

void qorx_wlan_set_max_handshake_timeout(uint32_t timeout_ms)
{
    g_max_handshake_timeout = timeout_ms;
}

void qorx_wlan_set_no_tx_time_limit(int limit_time)
{
    if (limit_time < 0) {
        WLAN_PRINT("\nERROR: %s can not set negative value\n", __func__);
        return;
    }
    g_max_no_tx_limit = limit_time < 2 ? 0 : (uint8_t)((limit_time - 1) / 2);
}

void qorx_wlan_set_power_limit(unsigned char enable)
{
    wlx_tx_pwr_lmt_enable = enable == 1 ? 1 : 0;
}

void qorx_wlan_set_specific_pkt_wakeup(unsigned char enable)
{
    if (enable > 1) {
        WLAN_PRINT("\nERROR: %s invalid parameter\n", __func__);
        return;
    }
    qorx_set_specific_pkt_wakeup = enable;
}

int qorx_wlan_beacon_change_count_set(unsigned char count)
{
    if (count == 0) {
        WLAN_PRINT("\r\n beacon change count: value illegal");
        return -1;
    }
    bcn_change_cnt = (uint8_t)(count - 1);
    return 0;
}

unsigned char qorx_wlan_beacon_change_count_get(void)
{
    return bcn_change_cnt;
}

int qorx_set_psk_eap_interval(uint32_t psk_sleeptime, uint32_t eap_sleeptime)
{
    _adapter* padapter;
    DOWN_CHECK();
    DEVICE_CHECK(padapter);
    padapter->mlmeextpriv.psk_sleeptime = psk_sleeptime;
    padapter->mlmeextpriv.eap_sleeptime = eap_sleeptime;
    return 0;
}

void qorx_set_connect_retry_limit(unsigned char reauth_limit, unsigned char reassoc_limit,
                                  unsigned char eap_limit)
{
    auth_limit = reauth_limit;
    assoc_limit = reassoc_limit;
    EAP_limit = eap_limit;
}

static uint16_t clamp16(uint32_t v, uint16_t lo, uint16_t hi)
{
    return v < lo ? lo : v > hi ? hi : (uint16_t)v;
}

void qorx_set_connect_retry_interval(uint32_t reauth_to, uint32_t reassoc_to, uint32_t eap1_to,
                                     uint32_t eap2_to)
{
    auth_timeout = clamp16(reauth_to, 50, 800);
    assoc_timeout = clamp16(reassoc_to, 50, 300);
    EAP1_timeout = clamp16(eap1_to, 100, 7000);
    EAP2_timeout = clamp16(eap2_to, 100, 1200);
}

void qorx_set_low_power_connect_timeout(uint32_t timeout)
{
    connect_timelimit = timeout;
}

void qorx_set_rf_close(uint32_t enable)
{
    wlx_close_rf_enable = enable;
}

uint32_t qorx_get_rf_close(void)
{
    return wlx_close_rf_enable;
}

void qorx_wlan_enable_scan_with_ssid_by_extended_security(unsigned char enable)
{
    wlx_scan_with_ssid_by_extended_security = enable ? 1 : 0;
}
unsigned char qorx_wlan_scan_with_ssid_by_extended_security_is_enable(void)
{
    return wlx_scan_with_ssid_by_extended_security;
}
void qorx_wlan_enable_scan_with_extended_countryinfo(unsigned char enable)
{
    wlx_scan_with_extended_countryinfo = enable ? 1 : 0;
}
unsigned char qorx_wlan_scan_with_extended_countryinfo_is_enable(void)
{
    return wlx_scan_with_extended_countryinfo;
}
void qorx_wlan_enable_channel_switch_announcement(unsigned char enable)
{
    wlx_channel_switch_announcement = enable ? 1 : 0;
}
unsigned char qorx_wlan_channel_switch_announcement_is_enable(void)
{
    return wlx_channel_switch_announcement;
}

void qorx_set_rts_cts_mode(unsigned char mode)
{
    wlx_rts_cts_mode = mode;
}

void qorx_wlan_set_support_user_tx_rate(unsigned char enable)
{
    wlx_support_user_tx_rate = enable ? 1 : 0;
}
unsigned char qorx_wlan_get_support_user_tx_rate(void)
{
    return wlx_support_user_tx_rate;
}
void qorx_wlan_set_support_user_extra_channels(unsigned char enable)
{
    wlx_support_user_extra_channels = enable ? 1 : 0;
}
unsigned char qorx_wlan_get_support_user_extra_channels(void)
{
    return wlx_support_user_extra_channels;
}

void qorx_wlan_set_support_token_based_xmit(unsigned char enable)
{
    if (enable) {
        wlx_support_token_based_xmit = 1;
        wifi_disable_powersave();
    } else {
        wlx_support_token_based_xmit = 0;
        wifi_resume_powersave();
    }
}
unsigned char qorx_wlan_get_support_token_based_xmit(void)
{
    return wlx_support_token_based_xmit;
}

int qorx_wlan_set_slient_softap(unsigned char enable)
{
    slient_ap = enable;
    WLAN_PRINT("\n\r%s slient softap\r\n", enable ? "Enable" : "Disable");
    return 0;
}

int qorx_wlan_tune_ap_chn_en(unsigned char enable)
{
    tune_ap_chn_scan_window = enable;
    WLAN_PRINT(
        "\n\r%s tune softap channel scan window based on custom_beacon_period in "
        "concurrent mode\r\n",
        enable ? "Enable" : "Disable");
    return 0;
}

static const uint8_t kChannels5G[25] = {36,  40,  44,  48,  52,  56,  60,  64,  100,
                                        104, 108, 112, 116, 120, 124, 128, 132, 136,
                                        140, 144, 149, 153, 157, 161, 165};

static int in_5g_list(uint8_t ch)
{
    unsigned i;
    for (i = 0; i < sizeof kChannels5G; i++)
        if (kChannels5G[i] == ch) return 1;
    return 0;
}

int qorx_wlan_set_customized_channel_plan(const customized_chl_cfg* chnlplan2_4,
                                          unsigned char chnlnum2_4,
                                          const customized_chl_cfg* chnlplan5,
                                          unsigned char chnlnum5, unsigned char regulation2_4,
                                          unsigned char regulation5)
{
    _adapter* padapter;
    unsigned i;
    VN_CHANNEL_INFO* set;

    if (chnlnum2_4 > 14) {
        WLAN_PRINT("\nERROR: %s number of channel plan of 2_4G exceeds of len limit\n", __func__);
        return -1;
    }
    for (i = 0; i < chnlnum2_4; i++) {
        if (chnlplan2_4[i].chnl_index < 1 || chnlplan2_4[i].chnl_index > 14) {
            WLAN_PRINT("\nERROR: %s channel plan of 2_4G is not in list\n", __func__);
            return -1;
        }
    }
    if (regulation2_4 >= 15) {
        WLAN_PRINT("\nERROR: %s regulation of 2_4G is not in list\n", __func__);
        return -1;
    }
    if (chnlnum5 > 25) {
        WLAN_PRINT("\nERROR: %s number of channel plan of 5G exceeds of len limit\n", __func__);
        return -1;
    }
    for (i = 0; i < chnlnum5; i++) {
        if (!in_5g_list(chnlplan5[i].chnl_index)) {
            WLAN_PRINT("\nERROR: %s channel plan of 5G is not in list\n", __func__);
            return -1;
        }
    }
    if (regulation5 >= 15) {
        WLAN_PRINT("\nERROR: %s regulation of 5G is not in list\n", __func__);
        return -1;
    }
    padapter = adapter_of(0);
    if (!padapter) {
        WLAN_PRINT("\n\r%s: adapter not exist", __func__);
        return -1;
    }
    if (!padapter->HalData) {
        WLAN_PRINT("\n\r%s: pHalData not exist", __func__);
        return -1;
    }
    set = padapter->mlmeextpriv.channel_set;
    memset(set, 0, sizeof padapter->mlmeextpriv.channel_set);
    for (i = 0; i < chnlnum2_4; i++) {
        set[i].ChannelNum = chnlplan2_4[i].chnl_index;
        set[i].ScanType = chnlplan2_4[i].scan_type;
    }
    for (i = 0; i < chnlnum5; i++) {
        set[chnlnum2_4 + i].ChannelNum = chnlplan5[i].chnl_index;
        set[chnlnum2_4 + i].ScanType = chnlplan5[i].scan_type;
    }
    padapter->HalData->Regulation2_4G = regulation2_4;
    padapter->HalData->Regulation5G = regulation5;
    g_customized_chnl_plan = (uint8_t)(chnlnum2_4 + chnlnum5);
    return 0;
}

/* ---- access-point suspension, the concurrent access point, mode changes ---------------------- */

static void set_bcn_func(_adapter* padapter, uint8_t on)
{
    wlx_hal_set_hwreg(padapter, HW_VAR_BCN_FUNC, &on);
}

/* The security configuration of the first adapter after the second interface changed. */
static void set_sec_cfg(_adapter* padapter)
{
    uint8_t val = padapter->securitypriv.dot11AuthAlgrthm == 2 ? 0xCC : 0xCF;
    wlx_hal_set_hwreg(padapter, HW_VAR_SEC_CFG, &val);
}

static _adapter* ap_adapter_of(const char* ifname)
{
    _adapter* padapter = adapter_of(idx_by_name(ifname));
    return padapter && is_ap(padapter) ? padapter : NULL;
}

int qorx_suspend_softap(const char* ifname)
{
    _adapter* padapter = ap_adapter_of(ifname);
    if (!padapter) return -1;
    set_bcn_func(padapter, 0);
    padapter->b_suspend_ap_rx = 1;
    if (wlx_powersave_in_STA_AP_mode_enabled) padapter->mlmeextpriv.mlmext_info.state = 0;
    wlx_indicate_custom_event(padapter, "Softap Stop");
    return 0;
}

int qorx_suspend_softap_beacon(const char* ifname)
{
    _adapter* padapter = ap_adapter_of(ifname);
    if (!padapter) return -1;
    set_bcn_func(padapter, 0);
    padapter->b_suspend_ap_rx = 2;
    return 0;
}

int qorx_resume_softap(const char* ifname)
{
    _adapter* padapter = ap_adapter_of(ifname);
    if (!padapter) return -1;
    set_bcn_func(padapter, 1);
    padapter->b_suspend_ap_rx = 0;
    if (wlx_powersave_in_STA_AP_mode_enabled) padapter->mlmeextpriv.mlmext_info.state = 3;
    wlx_indicate_custom_event(padapter, "Softap Start");
    return 0;
}

int qorx_remove_softap_in_concurrent_mode(const char* ifname)
{
    _adapter* primary;
    _adapter* second;
    int was_ap;
    uint8_t val;
    uint32_t state;
    uint8_t event;

    if (idx_by_name(ifname) == 0) return -1;
    primary = adapter_of(0);
    second = adapter_of(1);
    if (!primary || !second) return -1;

    g_max_no_beacon_retry = 10;
    was_ap = is_ap(second);
    rtos_sema_take(second->RxProtect_sema, RTOS_MAX_DELAY);
    if (wlx_pwr_wakeup(second, 2000, __func__) != _SUCCESS) WLAN_PRINT("\n\rpwr_wakeup fail");
    if (second->hw_init_completed == _FALSE) WLAN_PRINT("\n\rhw_init_completed==_FALSE");

    wlx_stop_ap_mode(second);
    val = WLX_MODE_STA;
    wlx_hal_set_hwreg(second, HW_VAR_SET_OPMODE, &val);
    rtos_sema_give(second->RxProtect_sema);
    wlx_msleep_os(50);
    set_bcn_func(second, 0);
    second->b_suspend_ap_rx = 1;
    if (was_ap) wlx_hal_set_hwreg(second, HW_VAR_PORT_SWITCH, NULL);
    qorx_wlan_deinit_if2();

    if (primary->work_mode == WLX_MODE_STA_AP) {
        primary->work_mode = WLX_MODE_STA;
        set_sec_cfg(primary);
        WLAN_PRINT("\n\r%s: set FCS", __func__);
        wlan_reg_write32(WLAN_MAC(0x608), 0xF01860CEu);
        if (primary->mlmepriv.fw_state & WIFI_ASOC_STATE) {
            val = 1;
            wlx_hal_set_hwreg(primary, HW_VAR_H2C_FW_JOINBSSRPT, &val);
        }
    }

    wlx_coex_wifi_info_update(primary, COEX_EVENT_WIFI_CHANGE_MODE);
    state = primary->mlmeextpriv.mlmext_info.state;
    if (state & 0x4000u)
        event = primary->securitypriv.wpa_sta_info.clientHndshkDone ? COEX_EVENT_WIFI_FOURWAY_DONE
                                                                    : COEX_EVENT_WIFI_JOIN_SUCCESS;
    else
        event = (state & 0x2600u) ? COEX_EVENT_WIFI_JOIN_START : COEX_EVENT_WIFI_SCAN_DONE;
    wlx_coex_wifi_info_update(primary, event);
    return 0;
}

int qorx_reattach_softap_in_concurrent_mode(const char* ifname)
{
    _adapter* primary;
    _adapter* second;
    int ret;
    int i;
    int running = 0;

    if (idx_by_name(ifname) == 0) return -1;
    primary = adapter_of(0);
    if (!primary) return -1;
    primary->work_mode = WLX_MODE_STA_AP;
    ret = qorx_wlan_init(1, WLX_MODE_STA_AP);
    if (ret < 0) return ret;
    second = adapter_of(1);
    if (!second) return -1;
    second->work_mode = WLX_MODE_STA_AP;
    ret = qorx_wlan_start(1);
    if (ret < 0) {
        WLAN_PRINT("\n\rERROR: Start WIFI Failed!");
        qorx_wlan_deinit();
        return ret;
    }
    for (i = 0; i < 21; i++) {
        if (qorx_wlan_running(1)) {
            WLAN_PRINT("\n\rWIFI initialized\n");
            wifi_apply_country_code();
            running = 1;
            break;
        }
        wlx_msleep_os(1000);
    }
    if (!running) WLAN_PRINT("\n\rERROR: Init WIFI timeout!");
    set_bcn_func(second, 1);
    second->b_suspend_ap_rx = 0;
    set_sec_cfg(primary);
    /* an interface that never came up is a failure, not a success */
    return running ? 0 : -1;
}

int qorx_wlan_reinit_drv_sw(const char* ifname, int mode)
{
    _adapter* padapter = adapter_of(idx_by_name(ifname));
    if (!padapter) return -1;
    rtos_sema_take(padapter->RxProtect_sema, RTOS_MAX_DELAY);
    if (mode == WLX_MODE_STA || mode == WLX_MODE_PROMISC) {
        wlx_free_sta_pool_remove(&padapter->stapriv, 5);
        wlx_sec_entry_pool_remove(5);
        padapter->stapriv.max_num_sta -= 5;
        padapter->b_suspend_ap_rx = 0;
    } else if (mode == WLX_MODE_AP) {
        wlx_free_sta_pool_insert(&padapter->stapriv, 5);
        wlx_sec_entry_pool_insert(5);
        padapter->stapriv.max_num_sta += 5;
    }
    rtos_sema_give(padapter->RxProtect_sema);
    return 0;
}

#define MODE_PAIR(from, to) ((from) << 8 | (to))

int qorx_set_mode_prehandle(unsigned char curr_mode, unsigned char next_mode, const char* ifname)
{
    _adapter* padapter = adapter_of(idx_by_name(ifname));
    if (!padapter) return -1;
    switch (MODE_PAIR(curr_mode, next_mode)) {
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_STA):
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_PROMISC):
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_AP):
            return 0;
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_AP):
            rtos_sema_take(padapter->RxProtect_sema, RTOS_MAX_DELAY);
            return 0;
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_STA_AP): {
            int ret;
            rtos_sema_take(padapter->RxProtect_sema, RTOS_MAX_DELAY);
            wlx_ips_mode_req(padapter, IPS_NONE);
            LeaveAllPowerSaveMode(padapter);
            wlx_lps_mode_req(padapter, PS_MODE_ACTIVE);
            ret = qorx_reattach_softap_in_concurrent_mode("wlan1");
            rtos_sema_give(padapter->RxProtect_sema);
            return ret;
        }
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_STA):
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_PROMISC):
            wlx_cancel_timer(&padapter->mlmepriv.dynamic_chk_timer);
            if (qorx_suspend_softap("wlan0") < 0) {
                WLAN_PRINT("\n\r%s: suspend softap failed", __func__);
                return -1;
            }
            wlx_msleep_os(50);
            wlx_cmd_thread_suspend(padapter);
            return 0;
        case MODE_PAIR(WLX_MODE_STA_AP, WLX_MODE_STA):
            rtos_sema_take(padapter->RxProtect_sema, RTOS_MAX_DELAY);
            wlx_msleep_os(200);
            return 0;
        default:
            WLAN_PRINT("\n\rWIFI Mode Change: not support");
            return -1;
    }
}

int qorx_set_mode_posthandle(unsigned char curr_mode, unsigned char next_mode, const char* ifname)
{
    _adapter* padapter = adapter_of(idx_by_name(ifname));
    int ret;
    if (!padapter) return -1;
    switch (MODE_PAIR(curr_mode, next_mode)) {
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_STA):
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_PROMISC):
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_AP):
            return 0;
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_AP):
            rtos_sema_give(padapter->RxProtect_sema);
            return qorx_wlan_reinit_drv_sw("wlan0", WLX_MODE_AP);
        case MODE_PAIR(WLX_MODE_STA, WLX_MODE_STA_AP):
            wlx_ips_mode_req(padapter, IPS_RESUME);
            LeaveAllPowerSaveMode(padapter);
            wlx_lps_mode_req(padapter, PS_MODE_RESUME);
            return 0;
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_STA):
        case MODE_PAIR(WLX_MODE_AP, WLX_MODE_PROMISC):
            ret = qorx_wlan_reinit_drv_sw("wlan0", next_mode);
            wlx_cmd_thread_resume(padapter);
            wlx_set_timer(&padapter->mlmepriv.dynamic_chk_timer, 2000);
            return ret;
        case MODE_PAIR(WLX_MODE_STA_AP, WLX_MODE_STA):
            ret = qorx_remove_softap_in_concurrent_mode("wlan1");
            rtos_sema_give(padapter->RxProtect_sema);
            return ret;
        default:
            WLAN_PRINT("\n\rWIFI Mode Change: not support");
            return -1;
    }
}
