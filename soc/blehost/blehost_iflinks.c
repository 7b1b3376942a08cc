/*
 * The interface's link table and its states, the connection events of the GATT link glue and
 * the result converters (blehost_btif.h).
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_fixpools.h"
#include "blehost_hcilinks.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"
#include "hci_upper.h"

#define BTIF_TRACE(level, ...) BT_TRACE(TRACE_MODULE_BTIF, (level), __VA_ARGS__)

static const uint8_t null_bd[6];

bool btif_links_init(void)
{
    uint8_t i;
    btif.link_num = 0;
    btif.p_links = NULL;
    if (otp.max_link_num == 0) return true;
    btif.p_links = os_mem_zalloc(0, sizeof(btif_link_t) * otp.max_link_num);
    if (btif.p_links == NULL) return false;
    btif.link_num = otp.max_link_num;
    for (i = 0; i < btif.link_num; i++) os_queue_init(&btif.p_links[i].deferred);
    return true;
}

static void drop_deferred(btif_link_t* p_link)
{
    btif_deferred_t* p_rec;
    while ((p_rec = os_queue_out(&p_link->deferred)) != NULL) {
        bte_buffer_put(p_rec->p_msg);
        bte_buffer_put(p_rec);
    }
}

void btif_links_deinit(void)
{
    uint8_t i;
    for (i = 0; i < btif.link_num; i++) {
        if (btif.p_links[i].p_timer != NULL) bte_timer_stop(&btif.p_links[i].p_timer);
        drop_deferred(&btif.p_links[i]);
    }
    if (btif.p_links != NULL) os_mem_free(btif.p_links);
    btif.p_links = NULL;
    btif.link_num = 0;
}

btif_link_t* btif_alloc_link(const uint8_t* p_bd, uint8_t addr_type, uint8_t link_type)
{
    uint8_t i;
    for (i = 0; i < btif.link_num; i++) {
        btif_link_t* p = &btif.p_links[i];
        if (p->state != BTIF_LINK_FREE) continue;
        memset(p, 0, sizeof(*p));
        os_queue_init(&p->deferred);
        memcpy(p->bd, p_bd != NULL ? p_bd : null_bd, 6);
        p->addr_type = addr_type;
        p->link_type = link_type;
        p->state = BTIF_LINK_ALLOC;
        p->tx_phy = 1;
        p->rx_phy = 1;
        return p;
    }
    BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_alloc_link: alloc fail");
    return NULL;
}

void btif_release_link(btif_link_t* p_link)
{
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_release_link: link state 0x%02x", p_link->state);
    if (p_link->p_timer != NULL) bte_timer_stop(&p_link->p_timer);
    drop_deferred(p_link); /* nothing held back outlives its link */
    memset(p_link, 0, sizeof(*p_link));
    os_queue_init(&p_link->deferred);
}

btif_link_t* btif_find_link_by_bd(const uint8_t* p_bd, uint8_t link_type)
{
    uint8_t i;
    if (p_bd == NULL) p_bd = null_bd;
    for (i = 0; i < btif.link_num; i++) {
        btif_link_t* p = &btif.p_links[i];
        if (p->state != BTIF_LINK_FREE && p->link_type == link_type && memcmp(p->bd, p_bd, 6) == 0)
            return p;
    }
    return NULL;
}

btif_link_t* btif_find_link_by_handle(uint16_t handle, uint8_t link_type)
{
    uint8_t i;
    for (i = 0; i < btif.link_num; i++) {
        btif_link_t* p = &btif.p_links[i];
        if (p->state != BTIF_LINK_FREE && p->link_type == link_type && p->handle == handle)
            return p;
    }
    BTIF_TRACE(TRACE_LEVEL_WARN,
               "!!*btif_find_link_by_handle: failed, handle 0x%04x, link type 0x%02x", handle,
               link_type);
    return NULL;
}

uint16_t btif_check_gatt_link_connected(uint16_t handle)
{
    const btif_link_t* p = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    if (p != NULL && p->state == BTIF_LINK_CONNECTED) return handle;
    BTIF_TRACE(TRACE_LEVEL_ERROR,
               "!!!btif_check_gatt_link_connected: not connected conn_handle 0x%x", handle);
    return 0;
}

uint16_t btif_check_gatt_link_accept(uint16_t handle)
{
    const btif_link_t* p = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    if (p != NULL && (p->state == BTIF_LINK_CONNECTED || (p->state & ~0x08u) == 3)) return handle;
    return 0;
}

uint16_t btif_check_connection(const btif_link_t* p_link)
{
    if (p_link != NULL && p_link->state == BTIF_LINK_CONNECTED) return 0;
    if (p_link != NULL &&
        (p_link->state == BTIF_LINK_DISCONNECTING || p_link->state == BTIF_LINK_DISCONNECTED))
        return 0x02F4;
    return 0x0205;
}

/* The LE entry of the address, or the entry of a connection made by the accept list (all
 * zeros). */
static btif_link_t* find_or_null(const uint8_t* p_bd)
{
    btif_link_t* p = btif_find_link_by_bd(p_bd, BTIF_LINK_TYPE_LE);
    return p != NULL ? p : btif_find_link_by_bd(null_bd, BTIF_LINK_TYPE_LE);
}

void btif_gatt_conn_ind(const uint8_t* p_bd, uint8_t addr_type, uint16_t handle)
{
    btif_link_t* p;
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_gatt_conn_ind: bd type 0x%02x, bd_addr %s", addr_type,
               trace_bdaddr(p_bd));
    if (btif_find_link_by_bd(p_bd, BTIF_LINK_TYPE_LE) != NULL) {
        BTIF_TRACE(TRACE_LEVEL_WARN, "!!*btif_gatt_conn_ind: link already exist");
        gatt_handle_conn_cfm(p_bd, 0);
        return;
    }
    p = btif_alloc_link(p_bd, addr_type, BTIF_LINK_TYPE_LE);
    if (p == NULL) {
        gatt_handle_conn_cfm(p_bd, 0);
        return;
    }
    p->handle = handle;
    p->state = BTIF_LINK_INCOMING;
    btif_le_conn_ind(p_bd, addr_type);
}

void btif_gatt_conn_rsp(const uint8_t* p_bd, uint16_t status)
{
    btif_link_t* p = find_or_null(p_bd);
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_gatt_conn_rsp: bd addr %s, status 0x%04x, p_link %p",
               trace_bdaddr(p_bd), status, (void*)p);
    if (p == NULL) return;
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_handle_conn_rsp: link state 0x%02x", p->state);
    p->state = BTIF_LINK_CONN_ACCEPTED;
    btif_le_conn_rsp(p->bd, p->addr_type, p->handle, status);
    if (status != 0) btif_release_link(p);
}

void btif_le_change_state_to_wait_cccd(const uint8_t* p_bd, uint16_t handle)
{
    btif_link_t* p = find_or_null(p_bd);
    if (p == NULL) return;
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_le_change_state_to_wait_cccd: link_state %d", p->state);
    p->handle = handle;
    if (p->state != BTIF_LINK_HELD) p->state = BTIF_LINK_WAIT_CCCD;
}

void btif_gatt_conn_cmpl(const uint8_t* p_bd, uint16_t handle, uint16_t mtu,
                         const btif_conn_rec_t* p_rec)
{
    btif_link_t* p = find_or_null(p_bd);
    if (p == NULL) {
        gatt_handle_disconn_req(NULL, 0x0113);
        return;
    }
    BTIF_TRACE(TRACE_LEVEL_INFO,
               "!**btif_gatt_conn_cmpl: bd %s, handle 0x%04x, p_link %p, link_state %d",
               trace_bdaddr(p_bd), handle, (void*)p, p->state);
    p->handle = handle;
    if (p_rec != NULL) {
        memcpy(p->bd, p_rec->bd, 6);
        p->addr_type = p_rec->peer_type;
    }
    if (p->addr_type != 0x10 && p->p_timer != NULL) bte_timer_stop(&p->p_timer);
    switch (p->state) {
        case BTIF_LINK_ACCEPTED:
        case BTIF_LINK_WAIT_CCCD:
            p->state = BTIF_LINK_CONNECTED;
            btif_le_conn_cmpl_info(0, handle, mtu, p_rec, p->tx_phy, p->rx_phy);
            break;
        case BTIF_LINK_DISC_IN_WAIT_CCCD:
            btif_le_conn_cmpl_info(0, handle, mtu, p_rec, p->tx_phy, p->rx_phy);
            btif_le_disconn_ind(handle, p->disc_reason);
            gatt_disconnected(handle);
            btif_release_link(p);
            break;
        default:
            BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_gatt_conn_cmpl: invalid link_state 0x%02x",
                       p->state);
            break;
    }
}

void btif_gatt_disconn_ind(uint16_t reason, const uint8_t* p_bd)
{
    btif_link_t* p = find_or_null(p_bd);
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_gatt_disconn_ind: addr %s, status 0x%04x, p_link %p",
               trace_bdaddr(p_bd), reason, (void*)p);
    if (p == NULL) return;
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_gatt_disconn_ind: link_state 0x%02x", p->state);
    switch (p->state) {
        case BTIF_LINK_INCOMING:
        case BTIF_LINK_ACCEPTED:
            drop_deferred(p);
            break;
        case BTIF_LINK_CONN_ACCEPTED:
            btif_le_conn_cmpl_info(0x000E, p->handle, 0, NULL, p->tx_phy, p->rx_phy);
            break;
        case BTIF_LINK_WAIT_CCCD:
            /* reported when the completion comes */
            p->state = BTIF_LINK_DISC_IN_WAIT_CCCD;
            p->disc_reason = reason;
            return;
        case BTIF_LINK_ABORTING:
            btif_le_disconn_rsp(p->handle, 0, reason);
            break;
        case BTIF_LINK_CONNECTED:
            btif_process_deferred_msg(p->handle, true);
            btif_le_disconn_ind(p->handle, reason);
            break;
        case BTIF_LINK_DISCONNECTING:
            drop_deferred(p);
            btif_le_disconn_rsp(p->handle, 0, reason);
            break;
        default:
            BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_gatt_disconn_ind: invalid link_state 0x%02x",
                       p->state);
            break;
    }
    gatt_disconnected(p->handle);
    btif_release_link(p);
}

void btif_handle_timeout(uint8_t timer_id, uint16_t channel)
{
    btif_link_t* p;
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_handle_timeout: timer_chann %d, timer id %d", channel,
               timer_id);
    if (timer_id != BTIF_TIMER_LE_SCAN) return;
    p = btif_find_link_by_handle(channel, BTIF_LINK_TYPE_LE);
    if (p == NULL) return;
    if (p->p_timer != NULL) bte_timer_stop(&p->p_timer);
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_handle_timeout: BTIF_TIMER_LE_SCAN link_state 0x%02x",
               p->state);
    if (p->state == BTIF_LINK_CONN_ACCEPTED) gatt_handle_disconn_req(p, 0x0113);
}

void btif_handle_act_ind(const uint8_t* p_local_addr, uint16_t status)
{
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_handle_act_ind: bd_addr %s, status 0x%04x",
               trace_bdaddr(p_local_addr), status);
    if (status == 0)
        btif.flags |= BTIF_FLAG_ACTIVE;
    else
        btif.flags &= (uint8_t)~BTIF_FLAG_ACTIVE;
    if (p_local_addr != NULL) memcpy(btif.local_bd, p_local_addr, 6);
    btif_act_info(p_local_addr, status);
    btif_le_local_dev_info();
}

void btif_handle_resolved_addr(const uint8_t* p_bd, uint8_t type, const uint8_t* p_id_bd,
                               uint8_t id_type)
{
    uint8_t data[8] = {0};
    if (p_id_bd != NULL) memcpy(data, p_id_bd, 6);
    data[6] = id_type;
    btif_acl_status_info(p_bd, type, 9, data);
}

void btif_handle_gatt_authen_cmpl(const uint8_t* p_bd, uint8_t sec1, uint8_t sec2, uint16_t cause)
{
    const btif_link_t* p = btif_find_link_by_bd(p_bd, BTIF_LINK_TYPE_LE);
    if (p != NULL && p->state == BTIF_LINK_CONNECTED)
        btif_gatt_security_rsp(p->handle, sec1, sec2, cause);
}

void btif_le_conn_update(uint16_t handle, uint8_t kind, uint16_t min_or_interval, uint16_t max,
                         uint16_t latency, uint16_t timeout)
{
    if (kind == 1)
        btif_le_conn_update_ind(handle, min_or_interval, max, latency, timeout);
    else
        btif_le_conn_param_info(handle, min_or_interval, latency, timeout);
}

void btif_handle_le_read_phy_rsp(uint16_t handle, uint8_t tx_phy, uint8_t rx_phy)
{
    btif_link_t* p;
    BTIF_TRACE(TRACE_LEVEL_INFO,
               "!**btif_handle_le_read_phy_rsp: handle 0x%04x, tx_phy 0x%02x, rx_phy 0x%02x",
               handle, tx_phy, rx_phy);
    p = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    if (p == NULL) return;
    p->tx_phy = tx_phy;
    p->rx_phy = rx_phy;
}

void btif_handle_le_set_phy_rsp(uint16_t handle, uint16_t cause)
{
    if (btif_check_gatt_link_connected(handle) != 0) btif_le_set_phy_rsp(cause, handle);
}

void btif_handle_attr_write_rsp(uint16_t cause, uint16_t handle, uint8_t type, uint16_t attr_handle)
{
    const uint16_t h = btif_check_gatt_link_connected(handle);
    if (h != 0 || type == 2) btif_gatt_attr_write_rsp(h, type, attr_handle, cause);
}

void btif_handle_exec_write_rsp(uint16_t cause, uint16_t handle)
{
    if (btif_check_gatt_link_connected(handle) != 0) btif_gatt_exec_write_rsp(handle, cause);
}

void btif_handle_attr_prep_write_rsp(uint16_t cause, uint16_t handle, uint16_t data_offset,
                                     uint16_t value_offset, uint16_t len, const uint8_t* p_data)
{
    uint8_t* p_buf;
    if (btif_check_gatt_link_connected(handle) == 0 || data_offset < 14) return;
    p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(data_offset + len));
    if (p_buf == NULL) return;
    if (len != 0 && p_data != NULL) memcpy(p_buf + data_offset, p_data, len);
    btif_gatt_attr_prep_write_rsp(p_buf, handle, cause, value_offset, len, data_offset);
}

void btif_handle_attr_read_rsp(void* p_buf, uint16_t cause, uint16_t handle, bool read_by_uuid,
                               uint16_t value_offset, uint16_t total_len, uint16_t elem_len,
                               uint16_t count, uint16_t data_offset)
{
    if (btif_check_gatt_link_connected(handle) == 0 ||
        btif_gatt_attr_read_rsp(p_buf, handle, read_by_uuid ? 2 : 1, cause, value_offset, total_len,
                                elem_len, count, data_offset) != 0) {
        if (p_buf != NULL) bte_buffer_put(p_buf);
    }
}

void btif_handle_discovery_rsp(uint16_t cause, uint16_t handle, uint8_t internal_type)
{
    if (btif_check_gatt_link_connected(handle) == 0) return;
    btif_gatt_discovery_rsp(handle, internal_type >= 2 && internal_type <= 5 ? internal_type : 1,
                            cause);
}

void btif_handle_conn_update_rsp(uint16_t handle, uint16_t cause)
{
    btif_le_conn_update_rsp(handle, cause);
}

void btif_handle_attr_update_rsp(uint16_t cause, uint16_t handle, uint32_t srv, uint32_t req,
                                 uint16_t index)
{
    btif_gatt_attr_update_rsp(srv, req, btif_check_gatt_link_connected(handle), index, cause);
}

void btif_handle_le_adv_rsp(uint8_t kind, uint16_t cause)
{
    switch (kind) {
        case 1:
            btif_rsp_with_cause(0x0134, cause);
            break;
        case 2:
            btif_le_adv_data_set_rsp(0, cause);
            break;
        case 3:
            btif_le_adv_data_set_rsp(1, cause);
            break;
        case 4:
            btif_le_adv_rsp(1, cause);
            break;
        case 5:
            btif_le_adv_rsp(0, cause);
            break;
        default:
            break;
    }
}

void btif_data_get_cfm(uint16_t cause, const btif_data_rec_t* p_rec)
{
    sm_handle_dev_data_get_cfm(cause, p_rec);
}

void btif_data_set_cfm(uint16_t cause, const btif_data_rec_t* p_rec)
{
    if (p_rec->data_type == 1)
        gatt_handle_dev_data_cfm(4, p_rec);
    else if (p_rec->data_type >= 7)
        sm_handle_dev_data_set_cfm(cause, p_rec);
}

void btif_le_set_adv_own_addr_type(uint8_t type)
{
    btif.adv_own_addr_type = type;
}

uint8_t btif_le_get_adv_own_addr_type(void)
{
    return btif.adv_own_addr_type;
}

void btif_le_set_initiator_own_addr_type(uint8_t type)
{
    btif.initiator_own_addr_type = type;
}

uint8_t btif_le_get_initiator_own_addr_type(void)
{
    return btif.initiator_own_addr_type;
}
