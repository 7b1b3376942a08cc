/*
 * The coexistence manager: one record (pcoex) with the Wi-Fi and Bluetooth states, the Wi-Fi
 * state machine over the driver's events, the Bluetooth mailbox with its thread, and the
 * run step that hands the combined state (Wi-Fi state x 256 + Bluetooth state) to the chip's
 * coexistence HAL. The beacon interval and the RF status go to the firmware as H2C 0x69.
 *
 * coex_run_lock serialises applying cases; the mailbox queue has its own lock; the state
 * machine runs in the caller's task.
 */
#include <string.h>

#include "qnl_wlan_if.h"
#include "wlan_rtos.h"
#include "wlanfw_host_if.h"
#include "wlx_coex.h"
#include "wlx_core.h"

#define COEX_RUN_LOCK_MS 1000u
#define COEX_THREAD_STACK 256u
#define COEX_THREAD_PRIORITY 1u
#define COEX_EVENT_LIMIT 22u
#define COEX_MAILBOX_MAX 256u /* payload bytes, stored in 8 bits with the id taken off */

#define COEX_BT_NONE 0u
#define COEX_BT_INTERNAL 1u
#define COEX_BT_ACTIVE 2u
#define COEX_BT_BUSY 4u
#define COEX_BT_REPORTED 0x08u

#define BTMB_INFO 0x23u
#define BTMB_INFO2 0x27u
#define BTMB_CONN_INTERVAL 0x44u
#define BTMB_STATE 0x45u

#define _NO_PRIVACY_ 0u
#define _WEP40_ 1u
#define _WEP104_ 5u

coex_t* pcoex;

/* ---- the record ------------------------------------------------------------------------- */

int wlx_coex_pcoex_init(void)
{
    if (pcoex) {
        if (pcoex->bt_state)
            DiagPrintf(
                "[wlx coex error]: pcoex has been created, please don't use internal and "
                "external BT simultaneously.\r\n");
        return 1;
    }
    pcoex = (coex_t*)wlx_zmalloc(sizeof(coex_t));
    if (!pcoex) {
        DiagPrintf("[wlx coex]: malloc coex_t  fail!\n");
        return 0;
    }
    pcoex->hal_fun = &coex_hal_fun;
    return 1;
}

void wlx_coex_pcoex_deinit(void)
{
    if (!pcoex || pcoex->wifi_state || pcoex->bt_state) return;
    wlx_mfree(pcoex, sizeof(coex_t));
    pcoex = NULL;
}

/* ---- running ---------------------------------------------------------------------------- */

int wlx_coex_run_lock_take(void)
{
    if (!pcoex || !pcoex->coex_run_lock) return 0;
    if (rtos_sema_take((rtos_sema_t)pcoex->coex_run_lock, rtos_ms_to_ticks(COEX_RUN_LOCK_MS)))
        return 1;
    DiagPrintf("wlx_coex_run get mutex timeout!\n");
    return 0;
}

void wlx_coex_run_lock_give(void)
{
    if (pcoex && pcoex->coex_run_lock) rtos_sema_give((rtos_sema_t)pcoex->coex_run_lock);
}

void wlx_coex_run_enable(_adapter* padapter, uint8_t enable)
{
    if (!pcoex || !padapter) return;
    if (!enable) {
        if (!pcoex->coex_en) return;
        pcoex->coex_en = 0;
        if (padapter->coexpriv) {
            wlx_mfree(padapter->coexpriv, sizeof(struct coex_priv));
            padapter->coexpriv = NULL;
        }
        if (pcoex->coex_run_lock) {
            rtos_sema_delete((rtos_sema_t)pcoex->coex_run_lock);
            pcoex->coex_run_lock = NULL;
        }
        return;
    }
    if (pcoex->coex_en || !pcoex->wifi_state || !pcoex->bt_state) return;
    wlx_hal_set_hwreg(padapter, HW_VAR_SET_PTA_INIT, NULL);
    if (!padapter->coexpriv) {
        padapter->coexpriv = (struct coex_priv*)wlx_zmalloc(sizeof(struct coex_priv));
        if (!padapter->coexpriv) {
            DiagPrintf("[wlx coex]: malloc coex struct fail!\n");
            return;
        }
    }
    pcoex->coex_en = 1;
    padapter->coexpriv->table_idx = -1;
    padapter->coexpriv->wlan_connecting_adjust = 0;
    padapter->coexpriv->wlan_4way_adjust = 0;
    padapter->coexpriv->wlan_connected_adjust = 0;
    if (padapter->coexpriv->wifi_slot == 0) padapter->coexpriv->wifi_slot = 40;
    if (!pcoex->coex_run_lock) {
        rtos_sema_t lock = rtos_sema_create_binary();
        if (lock) rtos_sema_give(lock);
        pcoex->coex_run_lock = lock;
    }
}

void wlx_coex_run(_adapter* padapter)
{
    if (!pcoex || !pcoex->coex_en) return;
    /* a wait that timed out goes on, but gives back only a lock it took */
    const int taken = wlx_coex_run_lock_take();
    pcoex->state = (uint16_t)(pcoex->wifi_state * 256u + pcoex->bt_state);
    if (pcoex->hal_fun && pcoex->hal_fun->run_case)
        pcoex->hal_fun->run_case(padapter, pcoex->state);
    if (taken) wlx_coex_run_lock_give();
}

/* ---- the Bluetooth mailbox -------------------------------------------------------------- */

void wlx_enqueue_btmailbox(_adapter* padapter, struct btmailbox_entry* p_entry)
{
    if (!padapter || !p_entry) return;
    wlx_enter_critical_bh(&padapter->btmailboxQueue.lock);
    wlx_list_insert_tail(&p_entry->list, &padapter->btmailboxQueue.queue);
    wlx_exit_critical_bh(&padapter->btmailboxQueue.lock);
}

struct btmailbox_entry* wlx_dequeue_btmailbox(_adapter* padapter)
{
    struct btmailbox_entry* e = NULL;
    _list* head = &padapter->btmailboxQueue.queue;
    wlx_enter_critical_bh(&padapter->btmailboxQueue.lock);
    if (head->next && !wlx_is_list_empty(head)) {
        e = WLX_LIST_CONTAINOR(head->next, struct btmailbox_entry, list);
        wlx_list_delete(&e->list);
    }
    wlx_exit_critical_bh(&padapter->btmailboxQueue.lock);
    return e;
}

static void free_entry(struct btmailbox_entry* e)
{
    if (e->payload) wlx_mfree(e->payload, e->len);
    wlx_mfree(e, sizeof *e);
}

int wlx_coex_mailbox_to_wifi(_adapter* padapter, const uint8_t* data, uint32_t len)
{
    struct btmailbox_entry* e;
    if (!padapter || !data || len <= 1) return -1;
    if (len - 1u > COEX_MAILBOX_MAX - 1u) {
        /* the length is kept in 8 bits: a longer message would be cut short silently */
        DiagPrintf("[wlx coex warning]:mailbox id 0x%x with %u bytes refused\n", data[0],
                   (unsigned)len);
        return -1;
    }
    e = (struct btmailbox_entry*)wlx_zmalloc(sizeof *e);
    if (!e) return -1;
    e->id = data[0];
    e->len = (uint8_t)(len - 1u);
    e->payload = (uint8_t*)wlx_zmalloc(e->len);
    if (!e->payload) {
        wlx_mfree(e, sizeof *e);
        return -1;
    }
    memcpy(e->payload, data + 1, e->len);
    wlx_enqueue_btmailbox(padapter, e);
    if (padapter->btmailboxThread.wakeup_sema)
        rtos_sema_give(padapter->btmailboxThread.wakeup_sema);
    return 0;
}

void wlx_coex_bt_info_update(_adapter* padapter, const uint8_t* info)
{
    uint8_t bt;
    if (!pcoex) return;
    bt = (info[4] & 0x40u) ? COEX_BT_BUSY : (info[4] & 0x20u) ? COEX_BT_ACTIVE : COEX_BT_INTERNAL;
    if (bt == pcoex->bt_state) return;
    pcoex->bt_state = bt;
    wlx_coex_run(padapter);
}

/* The handlers read payload bytes up to 4: a shorter message is not looked at. */
static int payload_holds(const struct btmailbox_entry* e, uint8_t need)
{
    if (e->len >= need) return 1;
    DiagPrintf("[wlx coex warning]:mailbox id 0x%x with %u bytes ignored\n", e->id,
               (unsigned)e->len);
    return 0;
}

static void handle_entry(_adapter* padapter, const struct btmailbox_entry* e)
{
    if (!pcoex) return;
    switch (e->id) {
        case BTMB_INFO:
        case BTMB_INFO2:
            if (payload_holds(e, 5)) wlx_coex_bt_info_update(padapter, e->payload);
            break;
        case BTMB_CONN_INTERVAL:
            if (payload_holds(e, 4))
                pcoex->conn_interval_busy = (e->payload[3] <= 15u && e->payload[3] != 6u) ? 1 : 0;
            break;
        case BTMB_STATE:
            if (!payload_holds(e, 1)) break;
            if (e->payload[0] == 1)
                pcoex->bt_state = (uint8_t)(pcoex->bt_state | COEX_BT_REPORTED);
            else
                pcoex->bt_state = (uint8_t)(pcoex->bt_state & ~COEX_BT_REPORTED);
            wlx_coex_run(padapter);
            break;
        default:
            break;
    }
}

void wlx_coex_mailbox_thread(void* p_adapter)
{
    _adapter* padapter = (_adapter*)p_adapter;
    struct btmailbox_entry* e;
    DiagPrintf("wlx_coex_mailbox_thread\n");
    for (;;) {
        if (!rtos_sema_take(padapter->btmailboxThread.wakeup_sema, 0xFFFFFFFFu)) break;
        if (padapter->btmailboxThread.blocked || padapter->bDriverStopped ||
            padapter->bSurpriseRemoved)
            break;
        e = wlx_dequeue_btmailbox(padapter);
        if (!e) {
            DiagPrintf("pInfo==null\n");
            continue;
        }
        handle_entry(padapter, e);
        free_entry(e);
    }
    while ((e = wlx_dequeue_btmailbox(padapter)) != NULL) free_entry(e);
    rtos_sema_give(padapter->btmailboxThread.terminate_sema);
    rtos_task_delete(NULL);
}

static void mailbox_start(_adapter* padapter)
{
    if (padapter->btmailboxThread.task) return;
    wlx_init_listhead(&padapter->btmailboxQueue.queue);
    padapter->btmailboxThread.blocked = 0;
    padapter->btmailboxThread.wakeup_sema = rtos_sema_create_binary();
    padapter->btmailboxThread.terminate_sema = rtos_sema_create_binary();
    if (!padapter->btmailboxThread.wakeup_sema || !padapter->btmailboxThread.terminate_sema ||
        !rtos_task_create(&padapter->btmailboxThread.task, "wlx_coex_mailbox_thread",
                          wlx_coex_mailbox_thread, padapter, COEX_THREAD_STACK,
                          COEX_THREAD_PRIORITY)) {
        DiagPrintf("creat wlx_coex_mailbox_thread fail!\n");
        padapter->btmailboxThread.task = NULL;
        if (padapter->btmailboxThread.wakeup_sema)
            rtos_sema_delete(padapter->btmailboxThread.wakeup_sema);
        if (padapter->btmailboxThread.terminate_sema)
            rtos_sema_delete(padapter->btmailboxThread.terminate_sema);
        padapter->btmailboxThread.wakeup_sema = NULL;
        padapter->btmailboxThread.terminate_sema = NULL;
    }
}

static void mailbox_stop(_adapter* padapter)
{
    struct btmailbox_entry* e;
    if (padapter->btmailboxThread.task) {
        padapter->btmailboxThread.blocked = 1;
        rtos_sema_give(padapter->btmailboxThread.wakeup_sema);
        rtos_sema_take(padapter->btmailboxThread.terminate_sema, rtos_ms_to_ticks(1000));
        padapter->btmailboxThread.task = NULL;
    }
    if (padapter->btmailboxThread.wakeup_sema)
        rtos_sema_delete(padapter->btmailboxThread.wakeup_sema);
    if (padapter->btmailboxThread.terminate_sema)
        rtos_sema_delete(padapter->btmailboxThread.terminate_sema);
    padapter->btmailboxThread.wakeup_sema = NULL;
    padapter->btmailboxThread.terminate_sema = NULL;
    if (padapter->btmailboxQueue.queue.next)
        while ((e = wlx_dequeue_btmailbox(padapter)) != NULL) free_entry(e);
}

void wlx_coex_mailbox_check(_adapter* padapter, uint8_t create)
{
    if (!padapter || !pcoex || !pcoex->bt_state) return;
    if (create)
        mailbox_start(padapter);
    else
        mailbox_stop(padapter);
}

/* ---- enabling --------------------------------------------------------------------------- */

void wlx_coex_wifi_enable(_adapter* padapter, uint8_t enable)
{
    if (enable) {
        if (!wlx_coex_pcoex_init()) return;
        if (pcoex->hal_fun && pcoex->hal_fun->hal_coex_init)
            pcoex->hal_fun->hal_coex_init(padapter);
        wlx_coex_mailbox_check(padapter, 1);
        wlx_coex_run_enable(padapter, 1);
        wlx_coex_wifi_info_update(padapter, COEX_EVENT_WIFI_ON);
        return;
    }
    wlx_coex_mailbox_check(padapter, 0);
    wlx_coex_wifi_info_update(padapter, COEX_EVENT_WIFI_OFF);
    wlx_coex_run_enable(padapter, 0);
    wlx_coex_pcoex_deinit();
}

int wlx_coex_bt_enable(_adapter* padapter, uint8_t type)
{
    if (type == 1) {
        if (!wlx_coex_pcoex_init()) return 1;
        mailbox_start(padapter);
        pcoex->bt_state = COEX_BT_INTERNAL;
        wlx_coex_run_enable(padapter, 1);
        wlx_coex_run(padapter);
    } else if (type == 2) {
        if (!wlx_coex_pcoex_init()) return 1;
        pcoex->bt_state = COEX_BT_EXTERNAL;
        wlx_coex_run_enable(padapter, 1);
    } else {
        if (pcoex) {
            pcoex->bt_state = COEX_BT_NONE;
            wlx_coex_run(padapter);
            wlx_coex_run_enable(padapter, 0);
        }
        mailbox_stop(padapter);
        wlx_coex_pcoex_deinit();
    }
    return 1;
}

/* ---- the Wi-Fi state machine ----------------------------------------------------------- */

static uint8_t mode_state(_adapter* padapter)
{
    const _adapter* a = padapter;
    if (padapter->adapter_type && padapter->pbuddy_adapter) a = padapter->pbuddy_adapter;
    switch (a->work_mode) {
        case WLX_MODE_STA:
            return COEX_WIFI_STA_IDLE;
        case WLX_MODE_AP:
            return COEX_WIFI_AP;
        case WLX_MODE_STA_AP:
            return COEX_WIFI_STA_AP;
        default:
            return COEX_WIFI_OTHER;
    }
}

static void warn(uint8_t event, uint8_t state)
{
    DiagPrintf("[wlx coex warning]:event(%d) with cur state(%d)\n", event, state);
}

static void error(uint8_t event, uint8_t state)
{
    DiagPrintf("[wlx coex error]:event(%d) with cur state(%d)\n", event, state);
}

static void lps_rf(_adapter* padapter, uint8_t value)
{
    if (qorx_wlan_btcoex_lps_enabled()) wlx_coex_set_rf_status(padapter, value);
}

static int no_key_handshake(const _adapter* padapter)
{
    const uint32_t alg = padapter->securitypriv.dot11PrivacyAlgrthm;
    return alg == _NO_PRIVACY_ || alg == _WEP40_ || alg == _WEP104_;
}

int wlx_coex_wifi_info_update(_adapter* padapter, uint8_t event)
{
    uint8_t s, before;
    if (!pcoex || !padapter) return -1;
    if (event >= COEX_EVENT_LIMIT) {
        DiagPrintf("[wlx coex]: wifi info update fail!\n");
        return -1;
    }
    s = before = pcoex->wifi_state;
    if (s == COEX_WIFI_OTHER) {
        if (event == COEX_EVENT_WIFI_CHANGE_MODE)
            s = mode_state(padapter);
        else if (event == COEX_EVENT_WIFI_OFF)
            s = COEX_WIFI_OFF;
        else
            DiagPrintf("\n[wlx coex]current wifi mode is other mode!!!! Is that expected?\n");
    } else {
        switch (event) {
            case COEX_EVENT_WIFI_OFF:
                if (s == COEX_WIFI_OFF) warn(event, s);
                s = COEX_WIFI_OFF;
                break;
            case COEX_EVENT_WIFI_ON:
                if (s == COEX_WIFI_OFF || s == COEX_WIFI_STA_IDLE)
                    s = mode_state(padapter);
                else
                    error(event, s);
                break;
            case COEX_EVENT_WIFI_SCAN_START:
                lps_rf(padapter, 1);
                if (s == COEX_WIFI_SCAN) {
                    warn(event, s);
                } else if (s == COEX_WIFI_OFF) {
                    error(event, s);
                } else {
                    pcoex->wifi_last_state = s;
                    s = COEX_WIFI_SCAN;
                }
                break;
            case COEX_EVENT_WIFI_SCAN_DONE:
                if (pcoex->wifi_last_state != COEX_WIFI_CONNECTED) lps_rf(padapter, 0);
                if (s == COEX_WIFI_SCAN)
                    s = pcoex->wifi_last_state;
                else if (s == COEX_WIFI_OFF)
                    error(event, s);
                else
                    warn(event, s);
                break;
            case COEX_EVENT_WIFI_JOIN_START:
                lps_rf(padapter, 1);
                if (s == COEX_WIFI_STA_IDLE) {
                    s = COEX_WIFI_JOIN;
                } else if (s == COEX_WIFI_SCAN) {
                    warn(event, s);
                    s = COEX_WIFI_JOIN;
                } else if (s != COEX_WIFI_STA_AP) {
                    error(event, s);
                }
                break;
            case COEX_EVENT_WIFI_JOIN_SUCCESS: {
                const uint8_t to =
                    no_key_handshake(padapter) ? COEX_WIFI_CONNECTED : COEX_WIFI_4WAY;
                if (s == COEX_WIFI_JOIN) {
                    s = to;
                } else if (s == COEX_WIFI_STA_IDLE || s == COEX_WIFI_SCAN ||
                           s == COEX_WIFI_CONNECTED ||
                           (to == COEX_WIFI_4WAY && s == COEX_WIFI_4WAY)) {
                    warn(event, s);
                    s = to;
                } else if (s == COEX_WIFI_STA_AP) {
                    if (to == COEX_WIFI_CONNECTED) wlx_coex_run(padapter);
                } else {
                    error(event, s);
                }
                break;
            }
            case COEX_EVENT_WIFI_JOIN_FAIL:
                lps_rf(padapter, 0);
                if (s == COEX_WIFI_JOIN) {
                    s = COEX_WIFI_STA_IDLE;
                } else if (s == COEX_WIFI_STA_IDLE || s == COEX_WIFI_SCAN || s == COEX_WIFI_4WAY ||
                           s == COEX_WIFI_CONNECTED) {
                    warn(event, s);
                    s = COEX_WIFI_STA_IDLE;
                } else if (s != COEX_WIFI_STA_AP) {
                    error(event, s);
                }
                break;
            case COEX_EVENT_WIFI_DISCONNECT:
                lps_rf(padapter, 0);
                if (s == COEX_WIFI_JOIN) {
                    warn(event, s);
                    s = COEX_WIFI_STA_IDLE;
                } else if (s == COEX_WIFI_STA_AP) {
                    wlx_coex_run(padapter);
                } else if (s != COEX_WIFI_AP) {
                    s = COEX_WIFI_STA_IDLE;
                }
                break;
            case COEX_EVENT_WIFI_CHANGE_MODE:
                s = mode_state(padapter);
                break;
            case COEX_EVENT_WIFI_FOURWAY_DONE:
                if (s == COEX_WIFI_4WAY) {
                    s = COEX_WIFI_CONNECTED;
                } else if (s == COEX_WIFI_STA_IDLE || s == COEX_WIFI_SCAN || s == COEX_WIFI_JOIN ||
                           s == COEX_WIFI_CONNECTED) {
                    warn(event, s);
                    s = COEX_WIFI_CONNECTED;
                } else if (s == COEX_WIFI_STA_AP) {
                    wlx_coex_run(padapter);
                } else {
                    error(event, s);
                }
                break;
            default: /* busy, idle and the other values below the limit */
                break;
        }
    }
    pcoex->wifi_state = s;
    if (s != before) wlx_coex_run(padapter);
    return 1;
}

/* ---- the settings ------------------------------------------------------------------------ */

int wlx_coex_wifi_slot_update(_adapter* padapter, uint8_t wifi_slot)
{
    if (!padapter || !padapter->coexpriv) {
        DiagPrintf("set wifi_slot fail! coex mechanism is off!\n");
        return -1;
    }
    padapter->coexpriv->wifi_slot = wifi_slot;
    wlx_coex_run(padapter);
    return 1;
}

int wlx_coex_wlan_slot_random_set(_adapter* padapter, uint8_t temp)
{
    if (!padapter || !padapter->coexpriv) {
        DiagPrintf("set wlan slot random fail! coex mechanism is off!\n");
        return -1;
    }
    padapter->coexpriv->random_wlan_slot = temp == 1 ? 16 : 0;
    wlx_coex_run(padapter);
    return 1;
}

int wlx_coex_wlan_slot_preempting_set(_adapter* padapter, uint8_t bitmask)
{
    if (!padapter || !padapter->coexpriv) {
        DiagPrintf("set wlan slot random fail! coex mechanism is off!\n");
        return -1;
    }
    padapter->coexpriv->wlan_connecting_adjust = (uint8_t)(bitmask & 0x01u);
    padapter->coexpriv->wlan_4way_adjust = (uint8_t)((bitmask >> 1) & 0x01u);
    padapter->coexpriv->wlan_connected_adjust = (uint8_t)((bitmask >> 2) & 0x01u);
    wlx_coex_run(padapter);
    return 1;
}

int wlx_coex_wlan_lps_coex_set(_adapter* padapter, uint8_t enable)
{
    if (!pcoex) {
        DiagPrintf("set wlan lps coex fail! coex mechanism is off!\n");
        return -1;
    }
    if ((enable ? 1 : 0) == (pcoex->wlan_lps_coex_enable ? 1 : 0)) return 1;
    if (enable) {
        pcoex->wlan_lps_coex_enable = 1;
        if (!wlx_is_mp_mode()) wifi_resume_powersave_for_coex();
        if (pcoex->wifi_state == COEX_WIFI_STA_IDLE) wlx_coex_set_rf_status(padapter, 0);
    } else {
        pcoex->wlan_lps_coex_enable = 0;
        if (wlx_coex_is_bt_disabled())
            wifi_resume_powersave();
        else
            wifi_disable_powersave();
        wlx_coex_set_rf_status(padapter, 1);
    }
    wlx_coex_run(padapter);
    return 1;
}

/* ---- the firmware's Bluetooth-Wi-Fi control (H2C 0x69) --------------------------------- */

static void send_bt_wifi_ctrl(_adapter* padapter, uint8_t sub, uint8_t value)
{
    H2C_BT_WIFI_CTRL cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.sub = sub;
    cmd.data[0] = value;
    wlx_hal_fill_h2c_cmd(padapter, H2CID_BT_WIFI_CTRL, 2, (const uint8_t*)&cmd);
}

void wlx_coex_set_rf_status(_adapter* padapter, uint8_t rf_status)
{
    if (pcoex) pcoex->rf_status = rf_status;
    send_bt_wifi_ctrl(padapter, H2C_BTWIFI_BT_RF_SWITCH, rf_status);
}

void wlx_coex_wifi_beacon_interval_update(_adapter* padapter, uint32_t interval)
{
    uint8_t v;
    if (pcoex) pcoex->wifi_beacon_interval = interval;
    if (interval == 0) return;
    if (interval == 100)
        v = 64;
    else if (interval > 100)
        v = (uint8_t)((interval / 100u + 127u) & 0xFFu);
    else
        v = (uint8_t)(100u / interval);
    send_bt_wifi_ctrl(padapter, H2C_BTWIFI_TDMA_EXT_CTRL, v);
}

void wlx_coex_handler(void)
{
    _adapter* padapter;
    uint32_t interval;
    if (!pcoex || !pcoex->wifi_state || !pcoex->bt_state) return;
    if (!qorx_wlan_info[0].enable || !qorx_wlan_info[0].dev) return;
    padapter = *(_adapter**)qorx_wlan_info[0].dev->priv;
    if (!padapter) return;
    interval = padapter->mlmeextpriv.mlmext_info.bcn_interval;
    if (interval != pcoex->wifi_beacon_interval)
        wlx_coex_wifi_beacon_interval_update(padapter, interval);
}

uint32_t wlx_coex_wifi_tdma_scan_start(_adapter* padapter, uint8_t scan_type)
{
    if (!pcoex || !pcoex->hal_fun || !pcoex->hal_fun->wifi_tdma_scan_start) return 0;
    return pcoex->hal_fun->wifi_tdma_scan_start(padapter, scan_type);
}

uint32_t wlx_coex_wifi_tdma_scan_handle(_adapter* padapter)
{
    if (!pcoex || !pcoex->hal_fun || !pcoex->hal_fun->wifi_tdma_scan_handle) return 0;
    return pcoex->hal_fun->wifi_tdma_scan_handle(padapter);
}

int wlx_coex_is_bt_disabled(void)
{
    return !pcoex || pcoex->bt_state == COEX_BT_NONE;
}
