/*
 * The ATT PDU layer (see att_le.h).
 */

#include "att_le.h"

#include <string.h>

#include "blehost_btif.h"
#include "blehost_fixpools.h"
#include "blehost_l2cap.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "l2c_le.h"

#define ATT_TRACE(level, ...) BT_TRACE(TRACE_MODULE_GATT, (level), __VA_ARGS__)

#define ATT_ERROR_RSP 0x01
#define ATT_EXCHANGE_MTU_REQ 0x02
#define ATT_EXCHANGE_MTU_RSP 0x03
#define ATT_FIND_INFO_REQ 0x04
#define ATT_FIND_BY_TYPE_REQ 0x06
#define ATT_READ_BY_TYPE_REQ 0x08
#define ATT_READ_REQ 0x0A
#define ATT_READ_BLOB_REQ 0x0C
#define ATT_READ_BY_GROUP_REQ 0x10
#define ATT_WRITE_REQ 0x12
#define ATT_PREP_WRITE_REQ 0x16
#define ATT_EXEC_WRITE_REQ 0x18
#define ATT_HANDLE_VALUE_CFM 0x1E
#define ATT_WRITE_CMD 0x52
#define ATT_SIGNED_WRITE_CMD 0xD2

#define ATT_HANDLE_VALUE_NTF 0x1B
#define ATT_HANDLE_VALUE_IND 0x1D

#define ATT_OP_COMMAND 0x40
#define ATT_SIGNATURE_LEN 12

/* where a PDU starts in its transmit buffer: room for L2CAP's basic header and the ACL one */
#define ATT_TX_OFFSET (L2C_TX_FRAG_OFFSET + 4)
/* PDUs on a link's transmit queue from which a notification is answered busy */
#define ATT_TX_QUEUE_BUSY 16

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

/* Requests of ours (and the indication) that open a transaction the peer must close. */
static bool opens_transaction(uint8_t op)
{
    switch (op) {
        case ATT_EXCHANGE_MTU_REQ:
        case ATT_FIND_INFO_REQ:
        case ATT_FIND_BY_TYPE_REQ:
        case ATT_READ_BY_TYPE_REQ:
        case ATT_READ_REQ:
        case ATT_READ_BLOB_REQ:
        case ATT_READ_BY_GROUP_REQ:
        case ATT_WRITE_REQ:
        case ATT_PREP_WRITE_REQ:
        case ATT_EXEC_WRITE_REQ:
        case ATT_HANDLE_VALUE_IND:
            return true;
        default:
            return false;
    }
}

static void stop_transaction(gatt_chan_t* p_chan)
{
    if (p_chan->p_att_timer != NULL) bte_timer_stop(&p_chan->p_att_timer);
    p_chan->att_req_opcode = 0;
}

/* The buffer of a credited PDU went back to its pool: the PDU is out. */
static void tx_released(uintptr_t elem)
{
    bte_entry_msg_t m;
    memset(&m, 0, sizeof(m));
    m.cmd = GATT_MSG_TX_DONE;
    m.extra = elem;
    if (gatt_entry_id == 0 || !bte_entry_msg_send(gatt_entry_id, &m))
        gatt_credit_done((gatt_credit_t*)elem);
}

/* 0 handed to L2CAP, 1 busy, -1 no buffer or no link. */
static int send_on_l2cap(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len,
                         gatt_credit_t* p_credit)
{
    const l2c_link_t* p_link = l2c_find_acl_by_hci_handle(p_chan->conn_handle);
    bte_entry_msg_t m;
    uint8_t* p_buf;
    if (p_link == NULL) {
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_send_pdu: no link 0x%04x, opcode 0x%02x",
                  p_chan->conn_handle, p_pdu[0]);
        return -1;
    }
    if (p_credit != NULL && p_link->data_queue.count >= ATT_TX_QUEUE_BUSY) return 1;
    p_buf = bte_buffer_get(le_tx_sdu_pool, (uint16_t)(ATT_TX_OFFSET + len));
    if (p_buf == NULL) {
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_send_pdu: no buffer, opcode 0x%02x", p_pdu[0]);
        return -1;
    }
    memcpy(p_buf + ATT_TX_OFFSET, p_pdu, len);
    memset(&m, 0, sizeof(m));
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_offset = ATT_TX_OFFSET;
    m.data_len = len;
    m.param = L2C_CID_ATT;
    m.extra = p_chan->conn_handle;
    m.p_data = p_buf;
    if (p_credit != NULL) bte_buffer_callback_set(p_buf, tx_released, (uintptr_t)p_credit);
    if (!l2cu_send_data(&m)) return -1; /* freed there; a credit comes back through its callback */
    return 0;
}

bool att_send_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len)
{
    gatt_credit_t* p_credit = p_chan->p_tx_credit;
    p_chan->p_tx_credit = NULL;
    if (len == 0 || len > p_chan->mtu) {
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_send_pdu: length %d, mtu %d", len, p_chan->mtu);
        return false;
    }
    if (opens_transaction(p_pdu[0]) && p_chan->att_req_opcode != 0 &&
        p_pdu[0] != ATT_HANDLE_VALUE_IND) {
        /* one transaction of ours at a time on the bearer */
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_send_pdu: request 0x%02x while 0x%02x is pending",
                  p_pdu[0], p_chan->att_req_opcode);
        return false;
    }
    if (send_on_l2cap(p_chan, p_pdu, len, p_credit) != 0) return false;
    if (opens_transaction(p_pdu[0]) && p_pdu[0] != ATT_HANDLE_VALUE_IND) {
        p_chan->att_req_opcode = p_pdu[0];
        bte_timer_start(&p_chan->p_att_timer, "att_transaction",
                        BTE_TIMER_ID(gatt_entry_id, ATT_TIMER_TRANSACTION, p_chan->index),
                        ATT_TRANSACTION_TIMEOUT_MS);
    }
    return true;
}

int att_send_notify(gatt_chan_t* p_chan, gatt_credit_t* p_credit, bool indication,
                    uint16_t attr_handle, const uint8_t* p_value, uint16_t len)
{
    uint8_t pdu[3 + GATT_MAX_VALUE_LEN];
    int r;
    if (len > p_chan->mtu - 3) len = (uint16_t)(p_chan->mtu - 3);
    pdu[0] = indication ? ATT_HANDLE_VALUE_IND : ATT_HANDLE_VALUE_NTF;
    pdu[1] = (uint8_t)attr_handle;
    pdu[2] = (uint8_t)(attr_handle >> 8);
    if (len > 0) memcpy(pdu + 3, p_value, len);
    r = send_on_l2cap(p_chan, pdu, (uint16_t)(len + 3), indication ? NULL : p_credit);
    if (r == 0 && indication)
        bte_timer_start(&p_chan->p_ind_timer, "att_indication",
                        BTE_TIMER_ID(gatt_entry_id, ATT_TIMER_INDICATION, p_chan->index),
                        ATT_TRANSACTION_TIMEOUT_MS);
    return r;
}

bool att_send_mtu_req(gatt_chan_t* p_chan)
{
    uint8_t pdu[3] = {ATT_EXCHANGE_MTU_REQ, (uint8_t)p_chan->max_mtu,
                      (uint8_t)(p_chan->max_mtu >> 8)};
    return att_send_pdu(p_chan, pdu, sizeof pdu);
}

void att_handle_timeout(uint8_t type, uint16_t index)
{
    gatt_chan_t* c;
    if (index >= gatt.chan_count) return;
    c = &gatt.chan[index];
    if (!c->used) return;
    if (type == ATT_TIMER_INDICATION) {
        c->p_ind_timer = NULL;
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_handle_timeout: indication, handle 0x%04x",
                  c->conn_handle);
        gatt_handle_confirmation(c, GATT_CAUSE_TIMEOUT);
        return;
    }
    if (type != ATT_TIMER_TRANSACTION) return;
    c->p_att_timer = NULL;
    ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_handle_timeout: request 0x%02x, handle 0x%04x",
              c->att_req_opcode, c->conn_handle);
    {
        uint8_t op = c->att_req_opcode;
        c->att_req_opcode = 0;
        gatt_error_rsp_timeout(c, true, op, 0);
    }
}

void att_release_chann(gatt_chan_t* p_chan)
{
    gatt_credit_t* e;
    stop_transaction(p_chan);
    if (p_chan->p_ind_timer != NULL) bte_timer_stop(&p_chan->p_ind_timer);
    /* queued transmissions: their buffers belong to L2CAP, whose link goes with ours; the
     * upper layer's buffers kept for them go back now */
    while ((e = os_queue_out(&p_chan->busy_credits)) != NULL) {
        if (e->p_buf != NULL) bte_buffer_put(e->p_buf);
        e->p_buf = NULL;
        os_queue_in(&p_chan->free_credits, e);
    }
    p_chan->p_tx_credit = NULL;
}

/* the PDU being handled and whether a receiver took its buffer */
static const bte_entry_msg_t* rx_msg;
static bool rx_taken;

uint8_t* att_take_rx_buffer(const uint8_t* p_data, uint16_t min_offset, uint16_t* p_offset)
{
    const uint8_t* b;
    if (rx_msg == NULL || rx_taken || !(rx_msg->flags & BTE_MSG_FLAG_OWNED)) return NULL;
    b = (const uint8_t*)rx_msg->p_data;
    if (p_data < b + rx_msg->data_offset || p_data > b + rx_msg->data_offset + rx_msg->data_len ||
        p_data < b + min_offset)
        return NULL;
    rx_taken = true;
    *p_offset = (uint16_t)(p_data - b);
    return (uint8_t*)rx_msg->p_data;
}

void att_handle_le_pdu(uint16_t handle, bte_entry_msg_t* p_msg)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    const uint8_t* p = (const uint8_t*)p_msg->p_data + p_msg->data_offset;
    rx_msg = p_msg;
    rx_taken = false;
    if (c != NULL && p_msg->data_len > 0 && c->l2c_state == GATT_L2C_OPEN) {
        if (p_msg->data_len > c->max_mtu)
            ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_handle_le_pdu: length %d over mtu %d dropped",
                      p_msg->data_len, c->max_mtu);
        else
            gatt_ll_receive_data(c, p, p_msg->data_len);
    }
    rx_msg = NULL;
    if (!rx_taken && (p_msg->flags & BTE_MSG_FLAG_OWNED)) bte_buffer_put(p_msg->p_data);
}

void att_send_error_rsp(gatt_chan_t* p_chan, uint8_t req_opcode, uint16_t handle, uint8_t err)
{
    uint8_t pdu[5] = {ATT_ERROR_RSP, req_opcode, (uint8_t)handle, (uint8_t)(handle >> 8), err};
    att_send_pdu(p_chan, pdu, sizeof pdu);
}

/* The fixed length of each request this layer serves (0: not served). */
static uint16_t fixed_len(uint8_t op)
{
    switch (op) {
        case ATT_EXCHANGE_MTU_REQ:
        case ATT_READ_REQ:
        case ATT_WRITE_REQ:
        case ATT_WRITE_CMD:
            return 3;
        case ATT_FIND_INFO_REQ:
        case ATT_READ_BLOB_REQ:
        case ATT_PREP_WRITE_REQ:
            return 5;
        case ATT_FIND_BY_TYPE_REQ:
            return 7;
        case ATT_READ_BY_TYPE_REQ:
        case ATT_READ_BY_GROUP_REQ:
            return 7;
        case ATT_EXEC_WRITE_REQ:
            return 2;
        case ATT_SIGNED_WRITE_CMD:
            return 3 + ATT_SIGNATURE_LEN;
        default:
            return 0;
    }
}

/* 0 or (handle << 16) | error, as the GATT handlers answer. */
static uint32_t dispatch(gatt_chan_t* c, uint8_t op, const uint8_t* p, uint16_t len)
{
    uint16_t h = len >= 3 ? get_u16(p + 1) : 0;
    switch (op) {
        case ATT_EXCHANGE_MTU_REQ: {
            uint16_t ours = otp.le_max_mtu < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : otp.le_max_mtu;
            uint16_t client = get_u16(p + 1);
            uint8_t rsp[3] = {ATT_EXCHANGE_MTU_RSP, (uint8_t)ours, (uint8_t)(ours >> 8)};
            att_send_pdu(c, rsp, sizeof rsp);
            c->mtu = client < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : (client < ours ? client : ours);
            btif_gatt_mtu_info(c->conn_handle, c->mtu);
            return 0;
        }
        case ATT_FIND_INFO_REQ:
        case ATT_FIND_BY_TYPE_REQ:
        case ATT_READ_BY_TYPE_REQ:
        case ATT_READ_BY_GROUP_REQ: {
            uint16_t end = get_u16(p + 3);
            if (h == 0 || h > end) return ((uint32_t)h << 16) | ATT_ERR_INVALID_HANDLE;
            if (op == ATT_FIND_INFO_REQ) {
                if (len != 5) break;
                return gatt_handle_find_info_req(c, h, end);
            }
            if (op == ATT_FIND_BY_TYPE_REQ)
                return gatt_handle_find_by_type_req(c, h, end, get_u16(p + 5), p + 7,
                                                    (uint16_t)(len - 7));
            if (len != 7 && len != 21) break;
            if (op == ATT_READ_BY_TYPE_REQ)
                return gatt_handle_read_by_type_req(c, h, end, (uint8_t)(len - 5), p + 5);
            return gatt_handle_read_by_type_group(c, h, end, (uint8_t)(len - 5), p + 5);
        }
        case ATT_READ_REQ:
            if (len != 3) break;
            return gatt_handle_read_req(c, 0, h, 0);
        case ATT_READ_BLOB_REQ:
            if (len != 5) break;
            return gatt_handle_read_req(c, 1, h, get_u16(p + 3));
        case ATT_WRITE_REQ:
        case ATT_WRITE_CMD:
            if (len - 3 > GATT_MAX_VALUE_LEN)
                return ((uint32_t)h << 16) | ATT_ERR_INVALID_VALUE_LENGTH;
            return gatt_handle_write_req_cmd(c,
                                             op == ATT_WRITE_REQ ? GATT_WRITE_REQ : GATT_WRITE_CMD,
                                             h, p + 3, (uint16_t)(len - 3));
        case ATT_PREP_WRITE_REQ:
            if (len - 5 > GATT_MAX_VALUE_LEN)
                return ((uint32_t)h << 16) | ATT_ERR_INVALID_VALUE_LENGTH;
            return gatt_handle_prep_write_req(c, h, get_u16(p + 3), p + 5, (uint16_t)(len - 5));
        case ATT_EXEC_WRITE_REQ:
            if (len != 2) break;
            if (p[1] > 1) return ATT_ERR_INVALID_PDU;
            if (c->srv.proc != GATT_PROC_NONE) return ATT_ERR_UNLIKELY;
            c->prep_count = 0;
            gatt_send_exec_write_ind(c, p[1]);
            return 0;
        default:
            return ATT_ERR_REQ_NOT_SUPPORTED;
    }
    return ((uint32_t)h << 16) | ATT_ERR_INVALID_PDU;
}

/* A response: decoded within its length, else dropped with a trace. */
static void rx_response(gatt_chan_t* c, uint8_t op, const uint8_t* p, uint16_t len)
{
    uint16_t n = (uint16_t)(len - 1);
    const uint8_t* d = p + 1;
    if (c->att_req_opcode == 0) {
        /* a response nobody asked for is dropped (Bluetooth Core Specification Vol 3 Part F
         * 3.4.9) */
        ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: response 0x%02x without a request", op);
        return;
    }
    stop_transaction(c);
    switch (op) {
        case 0x01: /* Error Response */
            if (len != 5) break;
            gatt_error_rsp_timeout(c, false, p[1], p[4]);
            return;
        case ATT_EXCHANGE_MTU_RSP:
            if (len != 3) break;
            {
                uint16_t server = get_u16(p + 1);
                uint16_t ours = c->max_mtu < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : c->max_mtu;
                c->mtu =
                    server < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : (server < ours ? server : ours);
                btif_gatt_mtu_info(c->conn_handle, c->mtu);
            }
            return;
        case 0x05: /* Find Information Response */
            if (len < 2 || (p[1] != 1 && p[1] != 2)) break;
            {
                uint16_t e = p[1] == 1 ? 4 : 18;
                if ((len - 2) % e != 0 || len == 2) break;
                gatt_handle_generic_rsp(c, (uint16_t)((len - 2) / e), e, p + 2);
            }
            return;
        case 0x07: /* Find By Type Value Response */
            if (n == 0 || n % 4 != 0) break;
            gatt_handle_generic_rsp(c, (uint16_t)(n / 4), 4, d);
            return;
        case 0x09: /* Read By Type Response */
        case 0x11: /* Read By Group Type Response */
            if (len < 2 || p[1] < 2) break;
            {
                uint16_t e = p[1];
                uint16_t body = (uint16_t)(len - 2);
                if (body == 0) break;
                uint16_t count = (uint16_t)((body + e - 1) / e);
                uint16_t trailing = (uint16_t)(count * e - body);
                if (op == 0x11 && trailing != 0) break;
                if (op == 0x09)
                    gatt_handle_read_by_type_rsp(c, count, e, trailing, p + 2);
                else
                    gatt_handle_generic_rsp(c, count, e, p + 2);
            }
            return;
        case 0x0B:
            gatt_handle_read_rsp(c, GATT_READ_KIND_READ, n, d);
            return;
        case 0x0D:
            gatt_handle_read_rsp(c, GATT_READ_KIND_BLOB, n, d);
            return;
        case 0x13:
            if (len != 1) break;
            gatt_handle_write_rsp(c, GATT_WRITE_REQ);
            return;
        case 0x17:
            if (len < 5) break;
            gatt_handle_prep_write_rsp(c, get_u16(p + 3), (uint16_t)(len - 5), p + 5);
            return;
        case 0x19:
            if (len != 1) break;
            gatt_handle_write_rsp(c, 0);
            return;
        default:
            return;
    }
    ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: response 0x%02x of length %d dropped", op, len);
}

void att_rx_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len)
{
    if (len == 0) return;
    uint8_t op = p_pdu[0];
    bool command = (op & ATT_OP_COMMAND) != 0;
    if (op == ATT_HANDLE_VALUE_NTF || op == ATT_HANDLE_VALUE_IND) {
        if (len < 3) {
            ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: 0x%02x of length %d dropped", op, len);
            return;
        }
        gatt_handle_notify_ind(p_chan, get_u16(p_pdu + 1), (uint16_t)(len - 3),
                               op == ATT_HANDLE_VALUE_IND, p_pdu + 3);
        return;
    }
    /* answers to our requests go to the client procedures */
    if (op & 1) {
        rx_response(p_chan, op, p_pdu, len);
        return;
    }
    if (op == ATT_HANDLE_VALUE_CFM) {
        if (len != 1 || p_chan->p_ind_timer == NULL) {
            ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: confirmation without an indication");
            return;
        }
        bte_timer_stop(&p_chan->p_ind_timer);
        gatt_handle_confirmation(p_chan, 0);
        return;
    }
    uint16_t need = fixed_len(op);
    if (command) {
        /* a command is never answered: one that cannot be served is dropped */
        if (need == 0 || len < need) {
            ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: command 0x%02x dropped, length %d", op,
                      len);
            return;
        }
        if (op == ATT_SIGNED_WRITE_CMD) {
            /* no signing key is known to this layer: the signature cannot be checked */
            ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_rx_pdu: signed write dropped, handle 0x%04x",
                      get_u16(p_pdu + 1));
            return;
        }
        dispatch(p_chan, op, p_pdu, len);
        return;
    }
    uint32_t r;
    if (need == 0)
        r = ATT_ERR_REQ_NOT_SUPPORTED;
    else if (len < need)
        r = (len >= 3 ? (uint32_t)get_u16(p_pdu + 1) << 16 : 0) | ATT_ERR_INVALID_PDU;
    else
        r = dispatch(p_chan, op, p_pdu, len);
    if (r != 0) att_send_error_rsp(p_chan, op, (uint16_t)(r >> 16), (uint8_t)r);
}
