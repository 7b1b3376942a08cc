/*
 * The ATT PDU layer (see att_le.h).
 */

#include "att_le.h"

#include <string.h>

#include "att_sim.h"
#include "bt_otp.h"
#include "bt_trace.h"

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

#define ATT_OP_COMMAND 0x40
#define ATT_SIGNATURE_LEN 12

static att_sim_tx_t att_tx;

void att_sim_set_tx(att_sim_tx_t fn)
{
    att_tx = fn;
}

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

bool att_send_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len)
{
    if (len == 0 || len > p_chan->mtu) {
        ATT_TRACE(TRACE_LEVEL_ERROR, "!!!att_send_pdu: length %d, mtu %d", len, p_chan->mtu);
        return false;
    }
    if (att_tx == NULL) {
        ATT_TRACE(TRACE_LEVEL_WARN, "!!*att_send_pdu: no transmit path, opcode 0x%02x", p_pdu[0]);
        return false;
    }
    att_tx(p_chan->conn_handle, p_pdu, len);
    return true;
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
    /* answers to our requests go to the client procedures */
    if (op & 1) {
        rx_response(p_chan, op, p_pdu, len);
        return;
    }
    if (op == ATT_HANDLE_VALUE_CFM) return;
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
