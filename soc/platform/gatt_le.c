/*
 * The GATT link glue of the rest of the stack: it opens a GATT channel for every LE link the
 * HCI layer reports, walks the interface's link table through a connection (btif_gatt_conn_ind,
 * _conn_rsp, _change_state_to_wait_cccd, _conn_cmpl, _disconn_ind), asks the upper layer for
 * the peer's stored CCCD values before the channel is ready, carries connect, disconnect and
 * connection-update requests to HCI and L2CAP, and runs the GATT entry (ATT timers, credits).
 * It also holds the built-in GAP and GATT services.
 *
 * A connection as peripheral: LE Connection Complete (role 1) opens the channel and reports the
 * link (0x012A); the upper layer's accept (gatt_handle_conn_cfm) asks for the stored values
 * (0x0125); their arrival makes the channel ready and completes the link (0x012C). As central
 * the create-connection answer (0x0129) comes first and the connection completion asks for the
 * stored values at once.
 */

#include <string.h>

#include "att_le.h"
#include "blehost_attrmsg.h"
#include "blehost_btif.h"
#include "blehost_gap.h"
#include "blehost_hcicmds.h"
#include "blehost_scheduler.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"
#include "hci_upper.h"
#include "l2c_le.h"

#define GATT_TRACE(level, ...) BT_TRACE(TRACE_MODULE_GATT, (level), __VA_ARGS__)

#define GATT_CAUSE_PEER_REJECTED 0x0C0B /* the peer refused our connection parameters */

uint8_t gatt_entry_id;

/* the channel whose link is being completed (a completion without a link disconnects it) */
static gatt_chan_t* completing;

/* ---- the built-in services -------------------------------------------------------------- */

/* the Device Name: up to 39 characters, as GAP's device name parameter (gaps_set_parameter) */
static uint8_t gap_device_name[40] = {'B', 'L', 'E', ' ', 'D', 'e', 'v', 'i', 'c', 'e'};
static uint8_t gap_appearance[2] = {0x00, 0x00};
static uint8_t gatt_service_changed[4] = {0x01, 0x00, 0xFF, 0xFF};

#define DECL16(t, u)                                                                         \
    {                                                                                        \
        ATTRIB_FLAG_VALUE_INCL | ATTRIB_FLAG_LE,                                             \
            {(uint8_t)(t), (uint8_t)((t) >> 8), (uint8_t)(u), (uint8_t)((u) >> 8)}, 2, NULL, \
            GATT_PERM_READ                                                                   \
    }
#define CHARACT(props)                                                         \
    {                                                                          \
        ATTRIB_FLAG_VALUE_INCL, {0x03, 0x28, (props)}, 1, NULL, GATT_PERM_READ \
    }

static gatt_attr_t gap_service[5] = {
    DECL16(GATT_UUID_PRIMARY_SERVICE, 0x1800),
    CHARACT(GATT_CHAR_PROP_READ),
    {0, {0x00, 0x2A}, 10, gap_device_name, GATT_PERM_READ},
    CHARACT(GATT_CHAR_PROP_READ),
    {0, {0x01, 0x2A}, 2, gap_appearance, GATT_PERM_READ},
};

static const gatt_attr_t gatt_service[4] = {
    DECL16(GATT_UUID_PRIMARY_SERVICE, 0x1801),
    CHARACT(GATT_CHAR_PROP_INDICATE),
    {0, {0x05, 0x2A}, 4, gatt_service_changed, 0},
    {ATTRIB_FLAG_VALUE_INCL, {0x02, 0x29, 0x00, 0x00}, 2, NULL, GATT_PERM_READ | GATT_PERM_WRITE},
};

bool gaps_set_parameter(uint8_t item, uint8_t len, const void* p_value)
{
    if (p_value == NULL) return false;
    if (item == 0) {
        /* the name ends at its terminator or after 39 characters */
        const uint8_t* v = p_value;
        uint8_t n = 0;
        while (n < len && n < sizeof(gap_device_name) - 1 && v[n] != 0) n++;
        memset(gap_device_name, 0, sizeof(gap_device_name));
        memcpy(gap_device_name, v, n);
        gap_service[2].value_len = n;
        return true;
    }
    if (item == 1 && len == 2) {
        memcpy(gap_appearance, p_value, 2);
        return true;
    }
    return false;
}

bool gatt_add_builtin_services(void)
{
    const gatt_attr_t* tables[2] = {gap_service, gatt_service};
    const uint16_t counts[2] = {5, 4};
    if (gatt.builtin_added) return true;
    for (int i = 0; i < 2; i++) {
        gatt_srv_t* s;
        if (gatt_check_service(tables[i], counts[i]) != 0) return false;
        s = gatt_alloc_service();
        if (s == NULL) return false;
        s->p_table = tables[i];
        s->count = counts[i];
        if (!gatt_init_service(s, 0)) {
            s->used = 0;
            return false;
        }
    }
    gatt.builtin_added = 1;
    return true;
}

/* ---- the GATT entry --------------------------------------------------------------------- */

static void gatt_entry(void* p_context)
{
    bte_entry_msg_t m;
    (void)p_context;
    if (!bte_entry_msg_recv(gatt_entry_id, &m)) return;
    if (m.cmd == BTE_MSG_TIMER_EXPIRY)
        att_handle_timeout(bte_timer_msg_type(&m), bte_timer_msg_value(&m));
    else if (m.cmd == GATT_MSG_TX_DONE)
        gatt_credit_done((gatt_credit_t*)m.extra);
}

bool gatt_init(void)
{
    gatt_db_init(GATT_SRV_MAX, GATT_CCCD_MAX);
    completing = NULL;
    if (!bte_coroutine_create(&gatt_entry_id, gatt_entry, NULL)) return false;
    return gatt_add_builtin_services();
}

void gatt_deinit(void)
{
    for (uint8_t i = 0; i < gatt.chan_count; i++) {
        gatt_chan_t* c = &gatt.chan[i];
        if (!c->used) continue;
        c->store_requested = 0;
        att_release_chann(c);
        gatt_srv_trans_clear(c);
        gatt_free_deferred_msg_ll(c, true);
        c->used = 0;
    }
    memset(&gatt, 0, sizeof(gatt));
    gatt_entry_id = 0;
    completing = NULL;
}

/* ---- connections ------------------------------------------------------------------------ */

static void fill_rec(const gatt_chan_t* c, btif_conn_rec_t* p_rec)
{
    memset(p_rec, 0, sizeof(*p_rec));
    p_rec->role = c->role;
    p_rec->peer_type = c->addr_type;
    memcpy(p_rec->bd, c->bd, 6);
    p_rec->interval = c->interval;
    p_rec->latency = c->latency;
    p_rec->timeout = c->supervision_timeout;
}

/* The link is up and accepted: wait for the stored CCCD values, start the MTU exchange. */
static void chan_accepted(gatt_chan_t* c)
{
    c->conn_accepted = 1;
    btif_le_change_state_to_wait_cccd(c->bd, c->conn_handle);
    gatt_send_dev_data_ind(c, GATT_STORE_READ);
    if ((c->role == 0 && gatt.master_init_mtu) || (c->role == 1 && gatt.slave_init_mtu))
        att_send_mtu_req(c);
}

void gatt_ll_connected(gatt_chan_t* p_chan, uint8_t status)
{
    btif_conn_rec_t rec;
    (void)status;
    fill_rec(p_chan, &rec);
    completing = p_chan;
    btif_gatt_conn_cmpl(p_chan->bd, p_chan->conn_handle, p_chan->mtu, &rec);
    completing = NULL;
}

void gatt_handle_le_conn_cmpl_evt(uint16_t handle, uint16_t cause, uint8_t role,
                                  uint8_t own_addr_type, uint8_t peer_addr_type,
                                  const uint8_t* p_peer_addr, uint16_t interval, uint16_t latency,
                                  uint16_t supervision_timeout)
{
    gatt_chan_t* c;
    (void)own_addr_type;
    GATT_TRACE(TRACE_LEVEL_TRACE,
               "gatt_handle_le_conn_cmpl_evt: handle 0x%04x, cause 0x%04x, role %d, bd %s", handle,
               cause, role, trace_bdaddr(p_peer_addr));
    if (cause != 0) {
        /* an outgoing attempt that failed or was cancelled */
        btif_gatt_disconn_ind(cause, p_peer_addr);
        return;
    }
    c = gatt_alloc_chann();
    if (c == NULL) {
        hci_cmd_disconnect(handle, 0x14);
        return;
    }
    c->conn_handle = handle;
    memcpy(c->bd, p_peer_addr, 6);
    c->addr_type = peer_addr_type;
    c->role = role;
    c->interval = interval;
    c->latency = latency;
    c->supervision_timeout = supervision_timeout;
    /* the fixed channel is there with the link; PDUs wait until the channel is ready */
    gatt_change_l2c_state(c, GATT_L2C_OPEN);
    if (role == 1) {
        btif_gatt_conn_ind(c->bd, c->addr_type, handle);
        return;
    }
    chan_accepted(c);
}

void gatt_handle_conn_cfm(const uint8_t* p_bd, uint8_t accept)
{
    gatt_chan_t* c = gatt_find_chann_by_bd(p_bd);
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_handle_conn_cfm: bd %s, accept %d, p_chann %p",
               trace_bdaddr(p_bd), accept, (void*)c);
    if (c == NULL) return;
    if (accept == 1) {
        if (!c->conn_accepted) chan_accepted(c);
        return;
    }
    hci_cmd_disconnect(c->conn_handle, 0x13);
}

void gatt_handle_conn_req(const uint8_t* p_bd, uint8_t addr_type, uint8_t local_addr_type,
                          uint8_t phys, uint16_t scan_timeout, const btif_conn_param_t* p_params,
                          uint8_t count)
{
    static const btif_conn_param_t defaults = {0x0060, 0x0030, 0x0018, 0x0028, 0, 0x01F4, 0, 0};
    const btif_conn_param_t* p = count != 0 && p_params != NULL ? p_params : &defaults;
    /* type 0x10: any device of the filter accept list */
    const bool by_list = addr_type == 0x10;
    (void)phys;
    GATT_TRACE(TRACE_LEVEL_TRACE,
               "gatt_handle_conn_req: bd %s, type %d, local type %d, scan timeout %d, interval "
               "%d-%d",
               trace_bdaddr(p_bd), addr_type, local_addr_type, scan_timeout, p->interval_min,
               p->interval_max);
    if (!hci_cmd_le_create_conn(p->scan_interval, p->scan_window, by_list ? 1 : 0,
                                by_list ? 0 : addr_type, p_bd, local_addr_type, p->interval_min,
                                p->interval_max, p->latency, p->timeout, p->ce_min, p->ce_max))
        btif_gatt_conn_rsp(p_bd, GATT_CAUSE_NO_RESOURCE);
}

void gatt_handle_le_create_conn_rsp(const uint8_t* p_peer_addr, uint16_t cause)
{
    btif_gatt_conn_rsp(p_peer_addr, cause);
}

void gatt_handle_disconn_req(btif_link_t* p_link, uint16_t reason)
{
    uint16_t handle;
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_handle_disconn_req: handle 0x%04x, state %d, reason 0x%04x",
               p_link != NULL ? p_link->handle : (completing != NULL ? completing->conn_handle : 0),
               p_link != NULL ? p_link->state : 0, reason);
    if (p_link == NULL) {
        if (completing == NULL) return;
        handle = completing->conn_handle;
    } else if (p_link->state == BTIF_LINK_ABORTING) {
        if (!hci_cmd_le_create_conn_cancel()) btif_le_disconn_rsp(0, GATT_CAUSE_NO_RESOURCE, 0);
        return;
    } else {
        handle = p_link->handle;
    }
    if (!hci_cmd_disconnect(handle, (uint8_t)reason) && p_link != NULL)
        btif_le_disconn_rsp(handle, GATT_CAUSE_NO_RESOURCE, 0);
}

void gatt_disconnected(uint16_t handle)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_disconnected: handle 0x%04x, p_chann %p", handle, (void*)c);
    if (c == NULL) return;
    gatt_change_l2c_state(c, 0);
    gatt_free_chann(c);
}

void gatt_handle_le_disconn_cmpl(uint16_t handle, uint16_t cause)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    const btif_link_t* p_link = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    uint8_t bd[6] = {0};
    if (c != NULL) {
        memcpy(bd, c->bd, 6);
        gatt_change_l2c_state(c, 0);
        att_release_chann(c);
    } else if (p_link != NULL) {
        memcpy(bd, p_link->bd, 6);
    } else {
        return;
    }
    btif_gatt_disconn_ind(cause, bd);
    /* a link the interface never knew, or one waiting for its stored values: the channel
     * goes now unless a request for those values is still out */
    c = gatt_find_chann_by_handle(handle);
    if (c != NULL && c->used && c->l2c_state == 0 && !c->store_requested) gatt_free_chann(c);
}

/* ---- connection parameters -------------------------------------------------------------- */

void gatt_handle_le_conn_update_cmpl_evt(uint16_t handle, uint16_t cause, uint16_t interval,
                                         uint16_t latency, uint16_t supervision_timeout)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (cause != 0) return;
    if (c != NULL) {
        c->interval = interval;
        c->latency = latency;
        c->supervision_timeout = supervision_timeout;
    }
    btif_le_conn_update(handle, 2, interval, 0, latency, supervision_timeout);
}

void gatt_handle_le_conn_update_rsp(uint16_t handle, uint16_t cause)
{
    btif_handle_conn_update_rsp(handle, cause);
}

void gatt_handle_le_conn_param_req(uint16_t handle, uint8_t id, uint16_t interval_min,
                                   uint16_t interval_max, uint16_t latency,
                                   uint16_t supervision_timeout)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c == NULL) {
        l2cu_send_le_update_rsp(handle, id, L2C_CONN_PARAM_REJECTED);
        return;
    }
    c->upd_pending = 1;
    c->upd_id = id;
    c->upd_min = interval_min;
    c->upd_max = interval_max;
    c->upd_latency = latency;
    c->upd_timeout = supervision_timeout;
    btif_le_conn_update(handle, 1, interval_min, interval_max, latency, supervision_timeout);
}

void gatt_handle_le_conn_param_rsp(uint16_t handle, uint16_t result)
{
    if (result == L2C_CONN_PARAM_ACCEPTED) return; /* the central's update follows */
    btif_handle_conn_update_rsp(handle,
                                result == 2 ? GATT_CAUSE_TIMEOUT : GATT_CAUSE_PEER_REJECTED);
}

/* ---- HCI answers of the advertising and white-list requests ------------------------------ */

void gatt_handle_le_set_adv_cmd_cmpl(uint16_t cause)
{
    const uint8_t kind = gatt.adv_pending;
    if (kind == 0) return;
    gatt.adv_pending = 0;
    btif_handle_le_adv_rsp(kind, cause);
}

void gatt_handle_le_modify_white_list_cmpl(uint16_t cause)
{
    const uint8_t op = gatt.wl_pending;
    if (op == GATT_WL_NONE) return;
    gatt.wl_pending = GATT_WL_NONE;
    btif_le_modify_white_list_rsp(op, cause);
}
