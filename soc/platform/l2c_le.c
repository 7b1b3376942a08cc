/* The L2CAP LE channel handlers (l2c_le.h). */

#include "l2c_le.h"

#include <string.h>

#include "blehost_fixpools.h"
#include "blehost_hcilinks.h"
#include "bt_trace.h"
#include "bte_queue.h"

#define L2C_TRACE(level, ...) BT_TRACE(TRACE_MODULE_L2CAP, (level), __VA_ARGS__)

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

l2c_link_t* l2c_find_acl_by_hci_handle(uint16_t handle)
{
    uint8_t i;
    for (i = 0; i < l2c.link_num; i++) {
        l2c_link_t* p = &l2c.p_links[i];
        if (p->state != L2C_STATE_FREE && p->hci_handle == handle) return p;
    }
    return NULL;
}

static void drain(os_queue_t* p_queue)
{
    bte_entry_msg_t m;
    while (bte_queue_msg_recv(p_queue, &m))
        if ((m.flags & BTE_MSG_FLAG_OWNED) && m.p_data != NULL) bte_buffer_put(m.p_data);
}

void l2c_free_acl_link(l2c_link_t* p_link, uint16_t cause)
{
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_free_acl_link: handle 0x%04x, cause 0x%04x",
              p_link->hci_handle, cause);
    /* nothing resumes on this record from here on */
    p_link->state = L2C_STATE_FREE;
    l2c_stop_timer(&p_link->p_signal_timer);
    if (p_link->p_rx_buf != NULL) bte_buffer_put(p_link->p_rx_buf);
    if (p_link->p_tx_pdu != NULL) bte_buffer_put(p_link->p_tx_pdu);
    drain(&p_link->signal_queue);
    drain(&p_link->data_queue);
    memset(p_link, 0, sizeof(*p_link));
    bte_queue_init(&p_link->data_queue);
    bte_queue_init(&p_link->signal_queue);
}

void l2c_handle_le_hci_conn_cmpl(const uint8_t* p_peer_addr, uint16_t handle, uint8_t role,
                                 uint8_t status)
{
    uint8_t i;
    (void)p_peer_addr;
    L2C_TRACE(TRACE_LEVEL_TRACE,
              "l2c_handle_le_hci_conn_cmpl: handle 0x%04x, role %u, status 0x%02x", handle, role,
              status);
    if (status != 0) return;
    if (l2c_find_acl_by_hci_handle(handle) != NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_le_hci_conn_cmpl: handle 0x%04x in use",
                  handle);
        return;
    }
    for (i = 0; i < l2c.link_num; i++) {
        l2c_link_t* p = &l2c.p_links[i];
        if (p->state != L2C_STATE_FREE) continue;
        p->leading_word = 0;
        p->hci_handle = handle;
        p->link_type = L2C_LINK_TYPE_LE;
        p->remote_sig_mtu = L2C_LE_SIGNAL_MTU;
        p->state = L2C_STATE_CONNECTED;
        return;
    }
    L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_le_hci_conn_cmpl: no free link for 0x%04x", handle);
}

bool l2c_check_fixed_cid(uint16_t cid, uint8_t link_type)
{
    if (link_type == L2C_LINK_TYPE_LE)
        return cid == L2C_CID_ATT || cid == L2C_CID_LE_SIGNAL || cid == L2C_CID_SMP;
    return cid == L2C_CID_SIGNAL || cid == L2C_CID_CONNECTIONLESS || cid == L2C_CID_SMP_BR;
}

void l2c_handle_le_pdu_msg(l2c_link_t* p_link, uint16_t cid, bte_entry_msg_t* p_msg)
{
    if (cid == L2C_CID_ATT)
        att_handle_le_pdu(p_link->hci_handle, p_msg);
    else if (cid == L2C_CID_SMP)
        sm_handle_smp_message(p_link->hci_handle, p_msg);
    else
        bte_buffer_put(p_msg->p_data);
}

/* The ranges of the Bluetooth Core Specification (Vol 3 Part A, 4.20): intervals 7.5 ms to
 * 4 s in 1.25 ms, latency below 500, a supervision time-out of 100 ms to 32 s in 10 ms that
 * lasts longer than (1 + latency) intervals twice over. */
static bool params_valid(uint16_t min, uint16_t max, uint16_t latency, uint16_t timeout)
{
    if (min < 6 || max > 3200 || min > max) return false;
    if (latency > 499 || timeout < 10 || timeout > 3200) return false;
    return (uint32_t)timeout * 4u > (1u + latency) * (uint32_t)max;
}

void l2c_handle_le_update_req(l2c_link_t* p_link, uint8_t id, const uint8_t* p_data, uint16_t len)
{
    const hci_link_t* p_hci = hci_find_link_by_handle(p_link->hci_handle);
    uint16_t min, max, latency, timeout;

    /* only the central is asked; a peripheral does not understand the request */
    if (len != 8 || p_hci == NULL || p_hci->role != 0) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_le_update_req: len %u, role %u refused", len,
                  p_hci == NULL ? 0xFFu : p_hci->role);
        l2c_send_cmd_reject(p_link, L2C_REJECT_NOT_UNDERSTOOD, 0, 0);
        return;
    }
    min = get_u16(p_data);
    max = get_u16(p_data + 2);
    latency = get_u16(p_data + 4);
    timeout = get_u16(p_data + 6);
    L2C_TRACE(TRACE_LEVEL_TRACE,
              "l2c_handle_le_update_req: id %u, interval 0x%04x-0x%04x, latency %u, timeout %u", id,
              min, max, latency, timeout);
    if (!params_valid(min, max, latency, timeout)) {
        l2cu_send_le_update_rsp(p_link->hci_handle, id, L2C_CONN_PARAM_REJECTED);
        return;
    }
    gatt_handle_le_conn_param_req(p_link->hci_handle, id, min, max, latency, timeout);
}

void l2c_handle_le_update_rsp(l2c_link_t* p_link, uint16_t result)
{
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_handle_le_update_rsp: handle 0x%04x, result %u",
              p_link->hci_handle, result);
    gatt_handle_le_conn_param_rsp(p_link->hci_handle, result);
}

uint16_t l2cu_send_le_update_req(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                                 uint16_t latency, uint16_t supervision_timeout)
{
    l2c_link_t* p_link = l2c_find_acl_by_hci_handle(handle);
    uint8_t data[8];
    if (p_link == NULL) return L2C_CAUSE_NO_LINK;
    put_u16(data, interval_min);
    put_u16(data + 2, interval_max);
    put_u16(data + 4, latency);
    put_u16(data + 6, supervision_timeout);
    return l2c_send_signal_msg(p_link, L2C_CMD_CONN_PARAM_UPDATE_REQ, data, sizeof(data), 0)
               ? 0
               : L2C_CAUSE_NO_RESOURCE;
}

bool l2cu_send_le_update_rsp(uint16_t handle, uint8_t id, uint16_t result)
{
    l2c_link_t* p_link = l2c_find_acl_by_hci_handle(handle);
    uint8_t data[2];
    if (p_link == NULL) return false;
    p_link->rx_id = id;
    put_u16(data, result);
    return l2c_send_signal_msg(p_link, L2C_CMD_CONN_PARAM_UPDATE_RSP, data, sizeof(data), 0);
}
