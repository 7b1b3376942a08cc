/*
 * L2CAP LE (see blehost_l2cap.h).
 */

#include "blehost_l2cap.h"

#include <string.h>

#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_hcitask.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "bte_queue.h"
#include "l2c_le.h"

#define L2C_TRACE(level, ...) BT_TRACE(TRACE_MODULE_L2CAP, (level), __VA_ARGS__)

#define L2C_DEFAULT_TIMEOUT_S 30
#define L2C_HCI_DISCONNECT_REASON 0x3B /* unacceptable connection parameters */

l2c_t l2c;
uint8_t l2c_entry_id;

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void free_owned(const bte_entry_msg_t* p_msg)
{
    if ((p_msg->flags & BTE_MSG_FLAG_OWNED) && p_msg->p_data != NULL) bte_buffer_put(p_msg->p_data);
}

/* Frees a buffer of ours without running its release callback (which would resume the very
 * work that failed). */
static void put_quietly(void* p_buf)
{
    bte_buffer_callback_set(p_buf, NULL, 0);
    bte_buffer_put(p_buf);
}

static void reset_rx(l2c_link_t* p_link)
{
    p_link->p_rx_buf = NULL;
    p_link->rx_offset = 0;
    p_link->received = 0;
    p_link->expected = 0;
}

static void drop_rx(l2c_link_t* p_link)
{
    uint8_t* p_buf = p_link->p_rx_buf;
    reset_rx(p_link);
    if (p_buf != NULL) bte_buffer_put(p_buf);
}

/* ---- life cycle ------------------------------------------------------------------------- */

bool l2c_init(void)
{
    uint8_t i;
    memset(&l2c, 0, sizeof(l2c));
    l2c.default_timeout = L2C_DEFAULT_TIMEOUT_S;
    if (!bte_coroutine_create(&l2c_entry_id, l2c_entry, &l2c)) return false;
    if (otp.max_link_num == 0) return true;
    l2c.p_links = os_mem_zalloc(0, sizeof(l2c_link_t) * otp.max_link_num);
    if (l2c.p_links == NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_init: alloc link table failed");
        bte_coroutine_delete(l2c_entry_id);
        l2c_entry_id = 0;
        return false;
    }
    l2c.link_num = otp.max_link_num;
    for (i = 0; i < l2c.link_num; i++) {
        bte_queue_init(&l2c.p_links[i].data_queue);
        bte_queue_init(&l2c.p_links[i].signal_queue);
    }
    return true;
}

void l2c_pre_deinit(void)
{
    uint8_t i;
    for (i = 0; i < l2c.link_num; i++)
        if (l2c.p_links[i].state != L2C_STATE_FREE) l2c_stop_timer(&l2c.p_links[i].p_signal_timer);
}

void l2c_deinit(void)
{
    uint8_t i;
    bte_entry_msg_t m;
    /* what the links still hold goes back to its pools: a PDU being reassembled or sent, the
       data and signalling waiting to go */
    for (i = 0; l2c.p_links != NULL && i < l2c.link_num; i++) {
        l2c_link_t* p_link = &l2c.p_links[i];
        if (p_link->p_rx_buf != NULL) bte_buffer_put(p_link->p_rx_buf);
        if (p_link->p_tx_pdu != NULL) bte_buffer_put(p_link->p_tx_pdu);
        p_link->p_rx_buf = NULL;
        p_link->p_tx_pdu = NULL;
        while (bte_queue_msg_recv(&p_link->data_queue, &m))
            if ((m.flags & BTE_MSG_FLAG_OWNED) && m.p_data != NULL) bte_buffer_put(m.p_data);
        while (bte_queue_msg_recv(&p_link->signal_queue, &m))
            if ((m.flags & BTE_MSG_FLAG_OWNED) && m.p_data != NULL) bte_buffer_put(m.p_data);
    }
    if (l2c.p_links != NULL) os_mem_free(l2c.p_links);
    memset(&l2c, 0, sizeof(l2c));
    l2c_entry_id = 0;
}

void l2c_entry(void* p_context)
{
    bte_entry_msg_t msg;
    (void)p_context;
    if (!bte_entry_msg_recv(l2c_entry_id, &msg)) return;
    switch (msg.cmd) {
        case L2C_MSG_DATA_IND:
            l2c_handle_data_ind(&msg);
            break;
        case BTE_MSG_TIMER_EXPIRY:
            l2c_handle_timeout(bte_timer_msg_type(&msg), bte_timer_msg_value(&msg));
            break;
        default:
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_entry: unknown msg cmd 0x%04x", msg.cmd);
            free_owned(&msg);
            break;
    }
}

void l2c_set_fragment_buf_size(uint16_t size)
{
    l2c.fragment_size = size;
}

/* ---- timers, identifiers, codes --------------------------------------------------------- */

void l2c_start_timer(void** pp_slot, uint8_t type, uint16_t value, uint8_t seconds)
{
    const char* p_name = type == L2C_TIMER_CHANN_RTX_LE ? "l2c_chann_rtx_le" : "l2c_default";
    bte_timer_start(pp_slot, p_name, BTE_TIMER_ID(l2c_entry_id, type, value),
                    (uint32_t)seconds * 1000u);
}

void l2c_stop_timer(void** pp_slot)
{
    if (*pp_slot != NULL) bte_timer_stop(pp_slot);
}

uint8_t l2c_get_next_cmd_id(l2c_link_t* p_link)
{
    p_link->local_id++;
    if (p_link->local_id == 0) p_link->local_id = 1;
    return p_link->local_id;
}

bool l2c_check_cmd_code(uint8_t code, uint8_t kind)
{
    switch (kind) {
        case 0:
            return code != 0 && (code & 1) == 0;
        case 1:
            return (code & 1) != 0;
        case 3:
            return code == L2C_CMD_REJECT || code == L2C_CMD_CONN_PARAM_UPDATE_REQ ||
                   code == L2C_CMD_CONN_PARAM_UPDATE_RSP;
        default:
            return false;
    }
}

/* ---- sending ---------------------------------------------------------------------------- */

bool l2c_send_hci_pkt_msg(uint16_t handle, bte_entry_msg_t* p_msg, bool start)
{
    p_msg->cmd = HCI_MSG_DATA_REQ;
    p_msg->param = handle;
    p_msg->flags =
        (uint16_t)(BTE_MSG_FLAG_OWNED | (start ? BTE_MSG_FLAG_START : BTE_MSG_FLAG_CONT));
    return bte_entry_msg_send(hci_entry_id, p_msg);
}

/* One fragment of the current PDU in a buffer of its own; false when none is free or it
 * could not be handed on (the work resumes from a fragment in flight). */
static bool send_fragment(l2c_link_t* p_link, uint16_t len, bool last)
{
    bte_entry_msg_t m;
    const bool start = (p_link->tx_flags & L2C_FLAG_FIRST_SENT) == 0;
    uint8_t* p_buf = bte_buffer_get(le_tx_frag_pool, (uint16_t)(len + L2C_TX_FRAG_OFFSET));
    if (p_buf == NULL) return false;
    if (last) {
        uint8_t* p_pdu = p_link->p_tx_pdu;
        memcpy(p_pdu, &p_link, sizeof(p_link));
        bte_buffer_callback_set(p_buf, l2c_pdu_callback, (uintptr_t)p_pdu);
    } else {
        bte_buffer_callback_set(p_buf, l2c_fragment_callback, (uintptr_t)p_link);
    }
    memcpy(p_buf + L2C_TX_FRAG_OFFSET, p_link->p_tx_pdu + p_link->tx_progress, len);
    memset(&m, 0, sizeof(m));
    m.data_offset = L2C_TX_FRAG_OFFSET;
    m.data_len = len;
    m.p_data = p_buf;
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_send_fragment_msg: remote cid 0x%04x, frag len %u",
              p_link->tx_cid, len);
    if (!l2c_send_hci_pkt_msg(p_link->hci_handle, &m, start)) {
        put_quietly(p_buf);
        return false;
    }
    p_link->tx_progress = (uint16_t)(p_link->tx_progress + len);
    p_link->tx_remaining = (uint16_t)(p_link->tx_remaining - len);
    p_link->tx_flags |= L2C_FLAG_FIRST_SENT;
    if (last) p_link->p_tx_pdu = NULL; /* freed by l2c_pdu_callback */
    return true;
}

void l2c_send_fragment_msg(l2c_link_t* p_link)
{
    const uint16_t f = l2c.fragment_size;
    bte_entry_msg_t m;

    if (p_link == NULL || p_link->state < L2C_STATE_OPEN) {
        L2C_TRACE(TRACE_LEVEL_WARN, "!!*l2c_send_fragment_msg: p_acl %p, invalid state %u",
                  (void*)p_link, p_link == NULL ? 0 : p_link->state);
        return;
    }
    if (f == 0) return; /* the controller's length is not known before the start-up ends */
    for (;;) {
        if (p_link->p_tx_pdu != NULL) {
            const bool last = p_link->tx_remaining <= f;
            if (!send_fragment(p_link, last ? p_link->tx_remaining : f, last)) return;
            continue;
        }
        if (!bte_queue_msg_recv(&p_link->signal_queue, &m) &&
            !bte_queue_msg_recv(&p_link->data_queue, &m))
            return;
        if (m.data_len <= f) {
            L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_send_fragment_msg: remote cid 0x%04x, frag len %u",
                      m.param, m.data_len);
            if (!l2c_send_hci_pkt_msg(p_link->hci_handle, &m, true)) bte_buffer_put(m.p_data);
            continue;
        }
        p_link->p_tx_pdu = m.p_data;
        p_link->tx_progress = m.data_offset;
        p_link->tx_remaining = m.data_len;
        p_link->tx_cid = m.param;
        p_link->tx_flags = (uint16_t)(m.flags & ~L2C_FLAG_FIRST_SENT);
    }
}

bool l2c_send_pdu_msg(uint16_t cid, l2c_link_t* p_link, bte_entry_msg_t* p_msg)
{
    uint8_t* p;
    os_queue_t* p_queue;
    if (p_link == NULL || p_link->state == L2C_STATE_FREE) {
        L2C_TRACE(TRACE_LEVEL_WARN, "!!*l2c_send_pdu_msg: p_acl %p, invalid state %u",
                  (void*)p_link, p_link == NULL ? 0 : p_link->state);
        return false;
    }
    /* the basic header and the HCI layer's headers go in front of the payload */
    if (p_msg->data_offset < L2C_TX_FRAG_OFFSET + 4 || (uint32_t)p_msg->data_len + 4 > 0xFFFFu) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_send_pdu_msg: invalid offset %u, len %u",
                  p_msg->data_offset, p_msg->data_len);
        return false;
    }
    p_msg->data_offset = (uint16_t)(p_msg->data_offset - 4);
    p = (uint8_t*)p_msg->p_data + p_msg->data_offset;
    put_u16(p, p_msg->data_len);
    put_u16(p + 2, cid);
    p_msg->data_len = (uint16_t)(p_msg->data_len + 4);
    p_msg->param = cid;
    p_msg->flags =
        (uint16_t)(p_msg->flags & ~(BTE_MSG_FLAG_START | BTE_MSG_FLAG_CONT | L2C_FLAG_FIRST_SENT));
    p_msg->flags |= BTE_MSG_FLAG_OWNED;
    p_msg->cmd = HCI_MSG_DATA_REQ;
    p_queue = (cid == L2C_CID_SIGNAL || cid == L2C_CID_LE_SIGNAL) ? &p_link->signal_queue
                                                                  : &p_link->data_queue;
    if (!bte_queue_msg_send(p_queue, p_msg)) {
        /* the caller still holds its buffer: leave the payload as it was given */
        p_msg->data_offset = (uint16_t)(p_msg->data_offset + 4);
        p_msg->data_len = (uint16_t)(p_msg->data_len - 4);
        return false;
    }
    l2c_send_fragment_msg(p_link);
    return true;
}

bool l2cu_send_data(bte_entry_msg_t* p_msg)
{
    const uint16_t cid = p_msg->param;
    const uint16_t handle = (uint16_t)p_msg->extra;
    l2c_link_t* p_link;

    L2C_TRACE(TRACE_LEVEL_TRACE, "l2cu_send_data: local cid 0x%04x, buf %p, data len %d", cid,
              p_msg->p_data, p_msg->data_len);
    if (cid != L2C_CID_ATT && cid != L2C_CID_SMP && cid != L2C_CID_SMP_BR) {
        /* nothing is sent on another channel; the buffer is not kept either */
        free_owned(p_msg);
        return true;
    }
    p_link = l2c_find_acl_by_hci_handle(handle);
    if (p_link == NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2cu_send_data: invalid acl handle 0x%04x", handle);
        free_owned(p_msg);
        return false;
    }
    if (!l2c_send_pdu_msg(cid, p_link, p_msg)) {
        free_owned(p_msg);
        return false;
    }
    return true;
}

bool l2c_send_signal_msg(l2c_link_t* p_link, uint8_t code, const uint8_t* p_data, uint16_t len,
                         uint8_t timeout_s)
{
    bte_entry_msg_t m;
    uint8_t* p_buf;
    uint8_t id;

    if (p_link == NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_send_signal_msg: p_acl is NULL");
        return false;
    }
    if ((uint32_t)len + 4 > p_link->remote_sig_mtu) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_send_signal_msg: signal len %u exceeds remote mtu %u",
                  len + 4u, p_link->remote_sig_mtu);
        return false;
    }
    p_buf = bte_buffer_get(bt_tx_sig_pool, (uint16_t)(p_link->remote_sig_mtu + L2C_SIG_CMD_OFFSET));
    if (p_buf == NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_send_signal_msg: get buffer failed");
        return false;
    }
    if (code == 0 || (code & 1) != 0) {
        id = p_link->rx_id;
    } else {
        id = l2c_get_next_cmd_id(p_link);
        p_link->pending_id = id;
        l2c_start_timer(&p_link->p_signal_timer, L2C_TIMER_SIGNAL_RTX, p_link->hci_handle,
                        timeout_s != 0 ? timeout_s : l2c.default_timeout);
    }
    p_buf[L2C_SIG_CMD_OFFSET] = code;
    p_buf[L2C_SIG_CMD_OFFSET + 1] = id;
    put_u16(p_buf + L2C_SIG_CMD_OFFSET + 2, len);
    if (len != 0) memcpy(p_buf + L2C_SIG_CMD_OFFSET + 4, p_data, len);
    memset(&m, 0, sizeof(m));
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_offset = L2C_SIG_CMD_OFFSET;
    m.data_len = (uint16_t)(len + 4);
    m.p_data = p_buf;
    if (!l2c_send_pdu_msg(
            p_link->link_type == L2C_LINK_TYPE_LE ? L2C_CID_LE_SIGNAL : L2C_CID_SIGNAL, p_link,
            &m)) {
        bte_buffer_put(p_buf);
        return false;
    }
    return true;
}

void l2c_send_cmd_reject(l2c_link_t* p_link, uint16_t reason, uint16_t value1, uint16_t value2)
{
    uint8_t data[6];
    uint16_t len = 2;
    L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_send_cmd_reject: reason %u", reason);
    put_u16(data, reason);
    if (reason == L2C_REJECT_MTU_EXCEEDED) {
        put_u16(data + 2, value1);
        len = 4;
    } else if (reason == L2C_REJECT_INVALID_CID) {
        put_u16(data + 2, value1);
        put_u16(data + 4, value2);
        len = 6;
    }
    l2c_send_signal_msg(p_link, L2C_CMD_REJECT, data, len, 0);
}

/* ---- release callbacks ------------------------------------------------------------------ */

void l2c_fragment_callback(uintptr_t link)
{
    l2c_link_t* p_link = (l2c_link_t*)link;
    if (p_link->state >= L2C_STATE_OPEN) l2c_send_fragment_msg(p_link);
}

void l2c_pdu_callback(uintptr_t pdu_buf)
{
    uint8_t* p_pdu = (uint8_t*)pdu_buf;
    l2c_link_t* p_link;
    uint8_t i;

    memcpy(&p_link, p_pdu, sizeof(p_link));
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_pdu_callback: p_buf %p, p_acl %p", (void*)p_pdu,
              (void*)p_link);
    bte_buffer_put(p_pdu);
    if (p_link->state >= L2C_STATE_OPEN) l2c_send_fragment_msg(p_link);
    if (p_link->p_tx_pdu != NULL) return;
    for (i = 0; i < l2c.link_num; i++) {
        l2c_link_t* p_other = &l2c.p_links[i];
        if (p_other == p_link || p_other->state != L2C_STATE_CONNECTED) continue;
        if (p_other->p_tx_pdu != NULL && (p_other->tx_flags & L2C_FLAG_FIRST_SENT) == 0) {
            L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_pdu_callback: check other acl %p", (void*)p_other);
            l2c_send_fragment_msg(p_other);
            break;
        }
    }
}

void l2c_recomb_callback(uintptr_t buf)
{
    bte_buffer_put((void*)buf);
}

/* ---- receiving -------------------------------------------------------------------------- */

/* The bound on the PDU of a channel before a buffer is taken for it; 0: dropped. */
static uint32_t channel_bound(const l2c_link_t* p_link, uint16_t cid)
{
    switch (cid) {
        case L2C_CID_LE_SIGNAL:
            return L2C_LE_SIGNAL_MTU;
        case L2C_CID_SIGNAL:
            return L2C_BR_SIGNAL_MTU;
        case L2C_CID_ATT:
            if (p_link->link_type == L2C_LINK_TYPE_LE &&
                l2c_check_fixed_cid(cid, p_link->link_type))
                return otp.le_max_mtu;
            return 0xFFFFu;
        case L2C_CID_SMP:
        case L2C_CID_SMP_BR:
            return L2C_SMP_MAX_PDU;
        default:
            return 0;
    }
}

static void deliver(l2c_link_t* p_link, uint16_t cid)
{
    bte_entry_msg_t m;
    memset(&m, 0, sizeof(m));
    m.cmd = L2C_MSG_DATA_IND;
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_offset = (uint16_t)(p_link->rx_offset + 4);
    m.data_len = (uint16_t)(p_link->expected - 4);
    m.param = p_link->hci_handle;
    m.p_data = p_link->p_rx_buf;
    reset_rx(p_link);
    switch (cid) {
        case L2C_CID_LE_SIGNAL:
        case L2C_CID_SIGNAL:
            l2c_handle_signal_pkt(p_link, &m);
            break;
        case L2C_CID_ATT:
        case L2C_CID_SMP:
            l2c_handle_le_pdu_msg(p_link, cid, &m);
            break;
        default:
            bte_buffer_put(m.p_data);
            break;
    }
}

/* Bytes a buffer of the stack pools holds, from its block header; 0 for any other buffer. */
static uint32_t buffer_room(const uint8_t* p_buf)
{
    const bte_pool_hdr_t* p_hdr;
    if (!bte_pool_boundary_check(p_buf)) return 0;
    p_hdr = (const bte_pool_hdr_t*)(const void*)(p_buf - BTE_POOL_HDR_SIZE);
    return (p_hdr->info & BTE_HDR_SIZE_MASK) - BTE_POOL_HDR_SIZE;
}

/* A start fragment: the header is read, the PDU checked, and a buffer for the whole of it
 * taken when more fragments follow. */
static bool handle_start(l2c_link_t* p_link, bte_entry_msg_t* p_msg)
{
    uint8_t* p_frag = p_msg->p_data;
    const uint8_t* p = p_frag + p_msg->data_offset;
    const uint16_t pdu_len = get_u16(p);
    const uint16_t cid = get_u16(p + 2);
    const uint32_t expected = (uint32_t)pdu_len + 4u;
    uint32_t bound;

    if (p_msg->data_len > expected) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: start pkt len %u exceeds pdu len %u",
                  p_msg->data_len, pdu_len);
        free_owned(p_msg);
        return false;
    }
    if ((cid == L2C_CID_LE_SIGNAL && pdu_len > L2C_LE_SIGNAL_MTU) ||
        (cid == L2C_CID_SIGNAL && pdu_len > L2C_BR_SIGNAL_MTU)) {
        const uint16_t mtu = cid == L2C_CID_LE_SIGNAL ? L2C_LE_SIGNAL_MTU : L2C_BR_SIGNAL_MTU;
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: pdu len %u exceeds signal mtu %u",
                  pdu_len, mtu);
        /* the reject carries the identifier of the first command: without it in the
         * fragment there is nothing to answer (identifier 0 is never valid) */
        if (p_msg->data_len < 6) {
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: no cmd id in start pkt len %u",
                      p_msg->data_len);
            free_owned(p_msg);
            return false;
        }
        p_link->rx_id = p[5];
        free_owned(p_msg);
        l2c_send_cmd_reject(p_link, L2C_REJECT_MTU_EXCEEDED, mtu, 0);
        return false;
    }
    if (cid == L2C_CID_CONNECTIONLESS) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: connectionless data not supported");
        free_owned(p_msg);
        return false;
    }
    bound = channel_bound(p_link, cid);
    if (cid == L2C_CID_ATT && pdu_len > bound) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: pdu len %u exceeds le max mtu",
                  pdu_len);
        free_owned(p_msg);
        return false;
    }
    if (pdu_len > bound) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: cid 0x%04x pdu len %u discarded", cid,
                  pdu_len);
        free_owned(p_msg);
        return false;
    }
    p_link->p_rx_buf = p_frag;
    p_link->rx_offset = p_msg->data_offset;
    p_link->received = p_msg->data_len;
    p_link->expected = (uint16_t)expected; /* fits: a larger PDU gets no buffer below */
    /* the first fragment's own buffer takes the rest only when it has the room */
    if (p_msg->data_len < expected && p_link->link_type == L2C_LINK_TYPE_LE &&
        !(otp.le_rx_in_frag_buf && otp.le_rx_frag_size >= expected &&
          buffer_room(p_frag) >= (uint32_t)p_msg->data_offset + expected)) {
        const uint16_t headroom = p_msg->data_offset >= 4 ? (uint16_t)(p_msg->data_offset - 4) : 0;
        uint8_t* p_big = NULL;
        if ((uint32_t)headroom + expected <= 0xFFFFu)
            p_big = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(headroom + expected));
        if (p_big == NULL) {
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: get buffer failed, len %u",
                      (unsigned)expected);
            drop_rx(p_link);
            return false;
        }
        memcpy(p_big + headroom, p, p_msg->data_len);
        /* the first fragment (and the controller's credit it holds) goes with the whole PDU */
        bte_buffer_callback_set(p_big, l2c_recomb_callback, (uintptr_t)p_frag);
        p_link->p_rx_buf = p_big;
        p_link->rx_offset = headroom;
    }
    return true;
}

bool l2c_handle_data_ind(bte_entry_msg_t* p_msg)
{
    const uint16_t handle = p_msg->param;
    l2c_link_t* p_link = l2c_find_acl_by_hci_handle(handle);

    if (p_link == NULL) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: unknown ACL handle 0x%04x", handle);
        free_owned(p_msg);
        return false;
    }
    if (p_msg->flags & BTE_MSG_FLAG_START) {
        if (p_link->received != 0) {
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: start pkt amongst continue pkts");
            drop_rx(p_link);
        }
        if (p_msg->data_len <= 3) {
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: discard short start pkt");
            free_owned(p_msg);
            return false;
        }
        if (!handle_start(p_link, p_msg)) return false;
    } else {
        const uint8_t* p = (const uint8_t*)p_msg->p_data + p_msg->data_offset;
        if (p_link->received == 0) {
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_data_ind: no start pkt found");
            free_owned(p_msg);
            return false;
        }
        if ((uint32_t)p_msg->data_len > (uint32_t)p_link->expected - p_link->received) {
            L2C_TRACE(TRACE_LEVEL_ERROR,
                      "!!!l2c_handle_data_ind: max expected %u, total received %u",
                      p_link->expected, (unsigned)p_link->received + p_msg->data_len);
            free_owned(p_msg);
            drop_rx(p_link);
            return false;
        }
        memcpy(p_link->p_rx_buf + p_link->rx_offset + p_link->received, p, p_msg->data_len);
        p_link->received = (uint16_t)(p_link->received + p_msg->data_len);
        free_owned(p_msg);
        L2C_TRACE(TRACE_LEVEL_TRACE,
                  "l2c_handle_data_ind: expected %u, received %u, accumulated %u", p_link->expected,
                  p_msg->data_len, p_link->received);
    }
    if (p_link->received == p_link->expected)
        deliver(p_link, get_u16(p_link->p_rx_buf + p_link->rx_offset + 2));
    return true;
}

/* ---- signalling in ---------------------------------------------------------------------- */

void l2c_handle_signal_pkt(l2c_link_t* p_link, bte_entry_msg_t* p_msg)
{
    const uint8_t* p = (const uint8_t*)p_msg->p_data + p_msg->data_offset;
    uint16_t rest = p_msg->data_len;

    while (rest >= 4) {
        const uint16_t len = get_u16(p + 2);
        if (len > rest - 4) {
            L2C_TRACE(TRACE_LEVEL_WARN,
                      "!!*l2c_handle_signal_pkt: data len %d exceeds payload len %d", len,
                      rest - 4);
            rest = 0;
            break;
        }
        l2c_handle_signal_cmd(p_link, p[0], p[1], len, p + 4);
        p += 4 + len;
        rest = (uint16_t)(rest - 4 - len);
    }
    if (rest != 0)
        L2C_TRACE(TRACE_LEVEL_WARN, "!!*l2c_handle_signal_pkt: discard short signal pkt");
    free_owned(p_msg);
}

void l2c_handle_cmd_reject(l2c_link_t* p_link, const uint8_t* p_data, uint16_t len)
{
    (void)p_link;
    L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_cmd_reject: reason %u",
              len >= 2 ? get_u16(p_data) : 0u);
}

void l2c_handle_signal_cmd(l2c_link_t* p_link, uint8_t code, uint8_t id, uint16_t len,
                           const uint8_t* p_data)
{
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_handle_signal_cmd: handle 0x%04x, code 0x%02x, id %u, len %u",
              p_link->hci_handle, code, id, len);
    if (id == 0) {
        L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_signal_cmd: invalid cmd id(0)");
        return;
    }
    p_link->rx_id = id;
    /* an answer to our request ends its time-out */
    if ((code == L2C_CMD_REJECT || code == L2C_CMD_CONN_PARAM_UPDATE_RSP) &&
        p_link->pending_id == id) {
        l2c_stop_timer(&p_link->p_signal_timer);
        p_link->pending_id = 0;
    }
    switch (code) {
        case L2C_CMD_REJECT:
            l2c_handle_cmd_reject(p_link, p_data, len);
            break;
        case L2C_CMD_CONN_PARAM_UPDATE_REQ:
            l2c_handle_le_update_req(p_link, id, p_data, len);
            break;
        case L2C_CMD_CONN_PARAM_UPDATE_RSP:
            l2c_handle_le_update_rsp(p_link, len >= 2 ? get_u16(p_data) : 0xFFFFu);
            break;
        default:
            L2C_TRACE(TRACE_LEVEL_ERROR, "!!!l2c_handle_signal_cmd: invalid code 0x%02x", code);
            l2c_send_cmd_reject(p_link, L2C_REJECT_NOT_UNDERSTOOD, 0, 0);
            break;
    }
}

/* ---- time-out, disconnection ------------------------------------------------------------ */

void l2c_handle_timeout(uint8_t timer_type, uint16_t timer_value)
{
    l2c_link_t* p_link;
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_handle_timeout: timer_id 0x%02x, timer_chann 0x%04x",
              timer_type, timer_value);
    if (timer_type != L2C_TIMER_SIGNAL_RTX) {
        L2C_TRACE(TRACE_LEVEL_WARN, "!!*l2c_handle_timeout: unknown timer id 0x%02x", timer_type);
        return;
    }
    p_link = l2c_find_acl_by_hci_handle(timer_value);
    if (p_link == NULL) return;
    l2c_stop_timer(&p_link->p_signal_timer);
    p_link->pending_id = 0;
    if (p_link->link_type == L2C_LINK_TYPE_LE) {
        l2c_handle_le_update_rsp(p_link, 2);
        hci_cmd_disconnect(p_link->hci_handle, L2C_HCI_DISCONNECT_REASON);
    }
}

void l2c_handle_hci_disconn_ind(uint16_t handle, uint16_t cause)
{
    l2c_link_t* p_link;
    L2C_TRACE(TRACE_LEVEL_TRACE, "l2c_handle_hci_disconn_ind: handle 0x%04x, cause 0x%04x", handle,
              cause);
    p_link = l2c_find_acl_by_hci_handle(handle);
    if (p_link != NULL && p_link->leading_word == 0) l2c_free_acl_link(p_link, cause);
}
