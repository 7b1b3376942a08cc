/*
 * The GATT message handlers (see blehost_attrmsg.h): the stack interface's GATT, advertising,
 * white-list and connection-update requests carried out, GATT results formatted into upward
 * messages, the CCCD values stored through the upper layer and each channel's security level.
 */

#include "blehost_attrmsg.h"

#include <string.h>

#include "att_le.h"
#include "blehost_btif.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_syspools.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"
#include "l2c_le.h"

#define GATT_TRACE(level, ...) BT_TRACE(TRACE_MODULE_GATT, (level), __VA_ARGS__)

/* causes answered to the upper layer */
#define GATT_CAUSE_NOT_CHARACT 0x0C05
#define GATT_CAUSE_NO_LINK 0x0C06
#define GATT_CAUSE_NO_PROPERTY 0x0C09
#define GATT_CAUSE_NOT_ENABLED 0x0C0A
#define GATT_CAUSE_PENDING 0x0C0C
#define GATT_CAUSE_SEND_BUSY 0x0C0E
#define GATT_CAUSE_AUTHEN 0x0C0F
#define GATT_CAUSE_ENCRYPT 0x0C10
#define GATT_CAUSE_NOT_QUEUED 0x0168

/* where GATT data starts in the upward messages, and read results */
#define GATT_US_WRITE_OFFSET 28
#define GATT_US_READ_OFFSET 24
/* the fields of 0x0120/0x0122 in front of the value */
#define GATT_NOTIFY_HDR 12

/* 0x0125 operations */
#define GATT_STORE_OP_READ 0
#define GATT_STORE_OP_WRITE 1

static uint16_t get_u16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static bool chan_open(const gatt_chan_t* c)
{
    return c->l2c_state == GATT_L2C_OPEN;
}

static gatt_srv_t* srv_by_id(uint32_t srv)
{
    if (srv >= GATT_SRV_MAX || !gatt.srv[srv].used) return NULL;
    return &gatt.srv[srv];
}

/* ---- service registration ------------------------------------------------------------- */

void gatt_handle_srv_register_req(uint16_t count, const void* p_table, uint16_t start)
{
    const gatt_attr_t* t = (const gatt_attr_t*)p_table;
    gatt_srv_t* s;
    uint16_t cause = gatt_check_service(t, count);
    if (cause != 0) {
        btif_gatt_srv_reg_rsp(0, cause);
        return;
    }
    s = gatt_alloc_service();
    if (s == NULL) {
        btif_gatt_srv_reg_rsp(0, GATT_CAUSE_NO_RESOURCE);
        return;
    }
    s->p_table = t;
    s->count = count;
    if (!gatt_init_service(s, start)) {
        s->used = 0;
        s->p_table = NULL;
        s->count = 0;
        btif_gatt_srv_reg_rsp(0, GATT_CAUSE_INVALID);
        return;
    }
    btif_gatt_srv_reg_rsp(s->index, 0);
}

/* ---- notifications and indications of our server --------------------------------------- */

int gatt_attr_notify_ind(gatt_chan_t* p_chan, bool indication, uint16_t attr_handle,
                         const gatt_attr_t* p_attr, gatt_credit_t* p_credit,
                         const uint8_t* p_msg_value, uint16_t msg_len)
{
    if (p_attr->flags & ATTRIB_FLAG_VALUE_APPL)
        return att_send_notify(p_chan, p_credit, indication, attr_handle, p_msg_value, msg_len);
    return att_send_notify(p_chan, p_credit, indication, attr_handle,
                           gatt_get_attr_value_ptr(p_attr), p_attr->value_len);
}

static uint16_t update_cause(gatt_chan_t* c, const gatt_srv_t* s, uint16_t index, uint8_t type,
                             bool* p_indication)
{
    const gatt_attr_t* decl;
    const gatt_attr_t* a;
    int prop;
    bool notify, indicate;
    if (s == NULL || index == 0 || index >= s->count) return GATT_CAUSE_INVALID;
    decl = &s->p_table[index - 1];
    a = &s->p_table[index];
    if (!gatt_attr_is_charact(decl)) return GATT_CAUSE_NOT_CHARACT;
    prop = gatt_get_charact_prop(decl);
    if (!(prop & (GATT_CHAR_PROP_NOTIFY | GATT_CHAR_PROP_INDICATE))) return GATT_CAUSE_NO_PROPERTY;
    if (c == NULL || !chan_open(c)) return GATT_CAUSE_BUSY;
    switch ((a->permissions >> 8) & 3) {
        case 2:
            if (!(c->sec_flags & GATT_SEC_AUTHEN)) return GATT_CAUSE_AUTHEN;
            break;
        case 3:
            if (!(c->sec_flags & GATT_SEC_MITM)) return GATT_CAUSE_AUTHEN;
            break;
        default:
            break;
    }
    if ((a->permissions & GATT_PERM_NOTIF_IND_ENCRYPT) && !(c->sec_flags & GATT_SEC_ENCRYPT))
        return GATT_CAUSE_ENCRYPT;
    if (gatt.cfg_flags & GATT_CFG_UPDATE_BY_PROPERTIES) {
        notify = (prop & GATT_CHAR_PROP_NOTIFY) != 0;
        indicate = (prop & GATT_CHAR_PROP_INDICATE) != 0;
    } else {
        uint16_t bits = gatt_get_ccc_bits(false, (uint16_t)(s->start + index), c->bd);
        notify = (bits & 1) != 0;
        indicate = (bits & 2) != 0;
    }
    if (!notify && !indicate) return GATT_CAUSE_NOT_ENABLED;
    if (notify && indicate)
        *p_indication = type == 2;
    else if (notify)
        *p_indication = false;
    else
        *p_indication = true;
    if ((type == 2 && !*p_indication) || (type == 1 && *p_indication))
        return GATT_CAUSE_NOT_ENABLED;
    return 0;
}

void gatt_handle_attr_update_req(void* p_buf, uint16_t handle, uint32_t req, uint32_t srv,
                                 uint16_t index, uint16_t len, uint16_t data_offset, uint8_t type)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    gatt_srv_t* s = srv_by_id(srv);
    bool indication = false;
    uint16_t cause = update_cause(c, s, index, type, &indication);
    const uint8_t* p_value = (const uint8_t*)p_buf + data_offset;
    if (cause == 0 && indication && c->ind_outstanding) cause = GATT_CAUSE_BUSY;
    if (cause == 0) {
        const uint16_t attr_handle = (uint16_t)(s->start + index);
        gatt_credit_t* e = NULL;
        int r;
        if (!indication) {
            e = os_queue_out(&c->free_credits);
            if (e == NULL) {
                GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_handle_attr_update_req: os_queue_out fail");
                cause = GATT_CAUSE_NO_RESOURCE;
            } else {
                memset((uint8_t*)e + sizeof(e->link), 0, sizeof(*e) - sizeof(e->link));
                e->kind = GATT_CREDIT_NOTIFY;
                e->srv = srv;
                e->req = req;
                e->index = index;
                e->conn_handle = handle;
                e->attr_handle = attr_handle;
                /* in the busy queue before the PDU can come back */
                os_queue_in(&c->busy_credits, e);
            }
        }
        if (cause == 0) {
            r = gatt_attr_notify_ind(c, indication, attr_handle, &s->p_table[index], e, p_value,
                                     len);
            if (r != 0) {
                if (e != NULL && os_queue_delete(&c->busy_credits, e))
                    os_queue_in(&c->free_credits, e);
                cause = r > 0 ? GATT_CAUSE_SEND_BUSY : GATT_CAUSE_NO_RESOURCE;
            } else if (indication) {
                c->ind_outstanding = 1;
                c->ind_index = index;
                c->ind_srv = srv;
                c->ind_req = req;
                cause = GATT_CAUSE_PENDING;
            }
        }
    }
    if (cause != 0) {
        if (cause != GATT_CAUSE_PENDING)
            GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_handle_attr_update_req: cause 0x%04x", cause);
        btif_handle_attr_update_rsp(cause, handle, srv, req, index);
    }
    /* the value went into the PDU's own buffer */
    if (p_buf != NULL) bte_buffer_put(p_buf);
}

void gatt_attr_update_cmpl(const gatt_credit_t* p_credit)
{
    btif_handle_attr_update_rsp(p_credit->cause, p_credit->conn_handle, p_credit->srv,
                                p_credit->req, p_credit->index);
}

void gatt_credit_done(gatt_credit_t* p_credit)
{
    for (uint8_t i = 0; i < gatt.chan_count; i++) {
        gatt_chan_t* c = &gatt.chan[i];
        if (p_credit < &c->credits[0] || p_credit >= &c->credits[GATT_CREDITS_MAX]) continue;
        if (!os_queue_delete(&c->busy_credits, p_credit)) return; /* given back already */
        if (p_credit->kind == GATT_CREDIT_NOTIFY)
            gatt_attr_update_cmpl(p_credit);
        else
            btif_handle_attr_write_rsp(0, p_credit->conn_handle, GATT_WRITE_CMD,
                                       p_credit->attr_handle);
        if (p_credit->p_buf != NULL) bte_buffer_put(p_credit->p_buf);
        p_credit->p_buf = NULL;
        os_queue_in(&c->free_credits, p_credit);
        return;
    }
}

void gatt_handle_confirmation(gatt_chan_t* p_chan, uint16_t cause)
{
    if (!p_chan->ind_outstanding) return;
    p_chan->ind_outstanding = 0;
    btif_gatt_attr_update_ind(p_chan->ind_srv, p_chan->ind_req, p_chan->conn_handle,
                              p_chan->ind_index, cause, p_chan->bd, p_chan->addr_type);
}

/* ---- the application's answers to our server's requests --------------------------------- */

void gatt_send_attr_read_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index,
                             uint16_t offset)
{
    if (!btif_gatt_attr_read_ind(p_chan->conn_handle, p_srv->index, index, offset))
        gatt_read_resume(p_chan, GATT_CAUSE_ATT | ATT_ERR_INSUFFICIENT_RESOURCES, 0, NULL);
}

void gatt_send_attr_write_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint8_t type,
                              uint16_t offset, const uint8_t* p_data, uint16_t len)
{
    const uint16_t cmd = type == GATT_WRITE_REQ    ? 0x010A
                         : type == GATT_WRITE_PREP ? 0x010C
                                                   : 0x0110;
    uint8_t* p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(GATT_US_WRITE_OFFSET + len));
    if (p_buf != NULL) {
        if (len > 0) memcpy(p_buf + GATT_US_WRITE_OFFSET, p_data, len);
        if (btif_gatt_attr_write_ind(cmd, p_buf, p_chan->conn_handle, p_srv->index, index, len,
                                     offset, GATT_US_WRITE_OFFSET) == 0)
            return;
        bte_buffer_put(p_buf);
    }
    GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_send_attr_write_ind: 0x%04x not sent", cmd);
    if (type != GATT_WRITE_CMD)
        gatt_write_resume(p_chan, GATT_CAUSE_ATT | ATT_ERR_INSUFFICIENT_RESOURCES, 0, 0, 0, NULL);
}

void gatt_send_exec_write_ind(gatt_chan_t* p_chan, uint8_t flags)
{
    if (!btif_gatt_exec_write_ind(p_chan->conn_handle, flags))
        gatt_exec_write_resume(p_chan, GATT_CAUSE_ATT | ATT_ERR_INSUFFICIENT_RESOURCES, 0);
}

void gatt_handle_attr_read_cfm(uint16_t handle, uint16_t cause, uint16_t len, void* p_buf)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    const uint8_t* p = (const uint8_t*)p_buf;
    if (c != NULL && p != NULL) gatt_read_resume(c, cause, len, p + get_u16(p + 4));
    if (p_buf != NULL) bte_buffer_put(p_buf);
}

void gatt_handle_attr_write_cfm(uint16_t handle, uint16_t cause, uint16_t len, uint16_t data_offset,
                                void* p_msg)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c != NULL)
        gatt_write_resume(c, cause, c->srv.handle, c->srv.offset, p_msg != NULL ? len : 0,
                          p_msg != NULL ? (const uint8_t*)p_msg + data_offset : NULL);
    if (p_msg != NULL) bte_buffer_put(p_msg);
}

void gatt_handle_exec_write_cfm(uint16_t handle, uint16_t cause, uint16_t attr_handle)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c != NULL) gatt_exec_write_resume(c, cause, attr_handle);
}

/* ---- client requests from the interface ------------------------------------------------- */

static uint16_t client_ready(uint16_t handle, gatt_chan_t** pp_chan)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    *pp_chan = c;
    if (c == NULL) return GATT_CAUSE_NO_CHANN;
    if (!chan_open(c) || c->cli.proc != 0) return GATT_CAUSE_BUSY;
    return 0;
}

void gatt_handle_discovery_req(const btif_gatt_proc_t* p_proc)
{
    gatt_chan_t* c;
    uint16_t cause = client_ready(p_proc->handle, &c);
    if (cause == 0 && (p_proc->start == 0 || p_proc->end < p_proc->start))
        cause = GATT_CAUSE_INVALID;
    if (cause == 0 && (p_proc->type < 1 || p_proc->type > 5)) cause = GATT_CAUSE_INVALID;
    if (cause == 0)
        cause = gatt_discovery(c, p_proc->type, p_proc->start, p_proc->end,
                               (uint8_t)(p_proc->uuid_bits / 8), p_proc->uuid);
    btif_handle_discovery_rsp(cause, p_proc->handle, p_proc->type);
}

void gatt_handle_discovery_cfm(uint16_t handle, uint8_t type, uint16_t start, uint16_t end)
{
    gatt_chan_t* c;
    uint16_t cause;
    if (start != 0 && end < start) return;
    cause = client_ready(handle, &c);
    if (cause == 0)
        cause = gatt_discovery(c, type, start, end, (uint8_t)c->cli.uuid_len, c->cli.uuid);
    if (cause != 0) btif_handle_discovery_rsp(cause, handle, type);
}

void gatt_handle_attr_read_req(const btif_gatt_proc_t* p_proc)
{
    gatt_chan_t* c;
    uint16_t cause = client_ready(p_proc->handle, &c);
    const uint8_t kind = p_proc->type;
    if (cause == 0) {
        if ((kind == GATT_READ_KIND_READ || kind == GATT_READ_KIND_BLOB ||
             kind == GATT_READ_KIND_BY_UUID) &&
            p_proc->start != 0)
            cause = gatt_attr_read(c, kind, p_proc->start, p_proc->value_offset, p_proc->end,
                                   (uint8_t)(p_proc->uuid_bits / 8), p_proc->uuid);
        else
            cause = GATT_CAUSE_INVALID;
    }
    if (cause != 0)
        btif_handle_attr_read_rsp(NULL, cause, p_proc->handle, kind == GATT_READ_KIND_BY_UUID, 0, 0,
                                  0, 0, 0);
}

void gatt_handle_attr_write_req(uint16_t handle, uint8_t type, uint16_t attr_handle, uint16_t len,
                                void* p_msg)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    const uint8_t* p = (const uint8_t*)p_msg;
    const btif_down_msg_t* p_m = (const btif_down_msg_t*)p_msg;
    const uint8_t* p_data = p + get_u16(p + 2) + 4;
    const uint16_t value_offset = p_m->p.write.value_offset;
    uint16_t cause = 0;
    if (c == NULL)
        cause = GATT_CAUSE_NO_CHANN;
    else if (!chan_open(c))
        cause = GATT_CAUSE_BUSY;
    if (cause == 0 && type == GATT_WRITE_CMD) {
        gatt_credit_t* e;
        if (attr_handle == 0) {
            cause = GATT_CAUSE_INVALID;
        } else if ((e = os_queue_out(&c->free_credits)) == NULL) {
            cause = GATT_CAUSE_NO_RESOURCE;
        } else {
            memset((uint8_t*)e + sizeof(e->link), 0, sizeof(*e) - sizeof(e->link));
            e->kind = GATT_CREDIT_WRITE_CMD;
            e->conn_handle = handle;
            e->attr_handle = attr_handle;
            e->p_buf = p_msg;
            os_queue_in(&c->busy_credits, e);
            c->p_tx_credit = e;
            cause = gatt_attr_write(c, GATT_WRITE_CMD, attr_handle, 0, p_data, len);
            c->p_tx_credit = NULL;
            if (cause == 0) return; /* the buffer goes back when the command is out */
            e->p_buf = NULL;
            if (os_queue_delete(&c->busy_credits, e)) os_queue_in(&c->free_credits, e);
        }
        btif_handle_attr_write_rsp(cause, handle, type, attr_handle);
        bte_buffer_put(p_msg);
        return;
    }
    if (cause == 0 && c->cli.proc != 0 && type != 5) cause = GATT_CAUSE_BUSY;
    if (cause == 0 && (attr_handle == 0 || (type != GATT_WRITE_REQ && type != GATT_WRITE_PREP)))
        cause = GATT_CAUSE_INVALID;
    if (cause == 0) cause = gatt_attr_write(c, type, attr_handle, value_offset, p_data, len);
    if (cause != 0) {
        if (type == GATT_WRITE_PREP)
            btif_handle_attr_prep_write_rsp(cause, handle, GATT_US_WRITE_OFFSET, 0, 0, NULL);
        else
            btif_handle_attr_write_rsp(cause, handle, type, attr_handle);
    }
    bte_buffer_put(p_msg);
}

void gatt_handle_exec_write_req(uint16_t handle, uint8_t flag)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    uint16_t cause = 0;
    if (c == NULL) {
        cause = GATT_CAUSE_NO_CHANN;
    } else if (!chan_open(c) || c->cli.proc != 0) {
        GATT_TRACE(TRACE_LEVEL_ERROR,
                   "!!!gatt_handle_exec_write_req: l2c_state 0x%02x, curr_proc opcode 0x%02x",
                   c->l2c_state, c->cli.proc);
        cause = GATT_CAUSE_BUSY;
    } else if (flag > 1) {
        cause = GATT_CAUSE_INVALID;
    } else {
        cause = gatt_exec_write(c, flag);
    }
    if (cause != 0) btif_handle_exec_write_rsp(cause, handle);
}

void gatt_handle_attr_ind_cfm(uint16_t handle)
{
    static const uint8_t cfm[1] = {0x1E};
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c != NULL && chan_open(c)) att_send_pdu(c, cfm, sizeof cfm);
}

void gatt_handle_send_exchange_mtu_req(uint16_t handle)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c != NULL && chan_open(c)) att_send_mtu_req(c);
}

/* ---- client results to the interface ---------------------------------------------------- */

/* Largest upward message built in an le_rx_sdu_pool buffer. */
static uint16_t sdu_room(void)
{
    return otp.le_rx_sdu_size;
}

void gatt_send_discovery_ind(gatt_chan_t* p_chan, uint8_t type, uint16_t cause, uint16_t count,
                             uint16_t elem_len, const uint8_t* p_data)
{
    uint16_t rec_len = elem_len;
    uint16_t max_count;
    uint8_t* p_buf;
    if (type == 3) rec_len = (uint16_t)(elem_len + 1);
    if (type == 5) rec_len = elem_len == 6 ? 22 : 8;
    if (count == 0 || p_data == NULL) {
        count = 0;
        rec_len = 0;
    }
    max_count = rec_len != 0 ? (uint16_t)((sdu_room() - GATT_US_WRITE_OFFSET) / rec_len) : 0;
    if (count > max_count) {
        /* what does not fit is asked for again from the last handle reported */
        const uint8_t* last = p_data + (uint32_t)(max_count - 1) * elem_len;
        count = max_count;
        p_chan->cli.last_handle = (type == 1 || type == 2) ? get_u16(last + 2) : get_u16(last);
    }
    p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(GATT_US_WRITE_OFFSET + count * rec_len));
    if (p_buf == NULL) {
        GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_send_discovery_ind: no buffer");
        return;
    }
    for (uint16_t i = 0; i < count; i++) {
        const uint8_t* e = p_data + (uint32_t)i * elem_len;
        uint8_t* r = p_buf + GATT_US_WRITE_OFFSET + (uint32_t)i * rec_len;
        if (type == 3) {
            /* declaration handle, properties in 16 bits, value handle, UUID */
            put_u16(r, get_u16(e));
            put_u16(r + 2, e[2]);
            memcpy(r + 4, e + 3, (size_t)(elem_len - 3));
        } else if (type == 5) {
            memcpy(r, e, 6);
            if (elem_len == 8)
                memcpy(r + 6, e + 6, 2);
            else
                memset(r + 6, 0, 16);
        } else {
            memcpy(r, e, elem_len);
        }
    }
    if (btif_gatt_discovery_ind(p_buf, p_chan->conn_handle, type, cause, count, rec_len,
                                GATT_US_WRITE_OFFSET) != 0)
        bte_buffer_put(p_buf);
}

void gatt_attr_read_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint8_t kind, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data)
{
    const bool by_uuid = kind == GATT_READ_KIND_BY_UUID;
    uint16_t count = 1, elem_len = len, total = len;
    uint8_t* p_buf;
    (void)handle;
    if (cause == 0 && by_uuid) {
        count = p_chan->cli.elem_count;
        if (count == 0) cause = GATT_CAUSE_INVALID;
    }
    if (cause != 0) {
        btif_handle_attr_read_rsp(NULL, cause, p_chan->conn_handle, by_uuid, offset, 0, 0, 0, 0);
        return;
    }
    if (by_uuid) {
        /* every element is (len + trailing) / count long: a handle, then its value; the
         * last one is cut by the trailing length */
        const uint16_t e = p_chan->cli.elem_len;
        const uint32_t whole = (uint32_t)e * count;
        const uint16_t trailing = whole > len ? (uint16_t)(whole - len) : 0;
        if (e < 2 || whole < len || trailing > e - 2) {
            btif_handle_attr_read_rsp(NULL, GATT_CAUSE_INVALID, p_chan->conn_handle, true, 0, 0, 0,
                                      0, 0);
            return;
        }
        elem_len = (uint16_t)(e - 2);
        total = (uint16_t)(count * elem_len - trailing);
        p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(GATT_US_READ_OFFSET + 2 * count + total));
        if (p_buf == NULL) return;
        for (uint16_t i = 0; i < count; i++) {
            const uint8_t* src = p_data + (uint32_t)i * e;
            const uint16_t n = i + 1 == count ? (uint16_t)(elem_len - trailing) : elem_len;
            memcpy(p_buf + GATT_US_READ_OFFSET + 2 * i, src, 2);
            memcpy(p_buf + GATT_US_READ_OFFSET + 2 * count + (uint32_t)i * elem_len, src + 2, n);
        }
    } else {
        p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(GATT_US_READ_OFFSET + len));
        if (p_buf == NULL) return;
        if (len > 0) memcpy(p_buf + GATT_US_READ_OFFSET, p_data, len);
    }
    btif_handle_attr_read_rsp(p_buf, 0, p_chan->conn_handle, by_uuid, offset, total, elem_len,
                              count, GATT_US_READ_OFFSET);
}

void gatt_cli_write_cmpl(gatt_chan_t* p_chan, uint16_t cause, uint16_t proc, uint16_t handle,
                         uint16_t offset, uint16_t len, const uint8_t* p_data)
{
    if (proc == GATT_CLI_WRITE_REQ)
        btif_handle_attr_write_rsp(cause, p_chan->conn_handle, GATT_WRITE_REQ, handle);
    else if (proc == GATT_CLI_PREP_WRITE)
        btif_handle_attr_prep_write_rsp(cause, p_chan->conn_handle, GATT_US_WRITE_OFFSET, offset,
                                        len, p_data);
    else if (proc == GATT_CLI_EXEC_WRITE)
        btif_handle_exec_write_rsp(cause, p_chan->conn_handle);
}

void gatt_handle_notify_ind(gatt_chan_t* p_chan, uint16_t handle, uint16_t len, bool indication,
                            const uint8_t* p_data)
{
    const uint16_t cmd = indication ? 0x0122 : 0x0120;
    uint16_t offset = 0;
    uint8_t* p_buf = att_take_rx_buffer(p_data, GATT_NOTIFY_HDR, &offset);
    if (p_buf != NULL) {
        /* the value goes up in the received PDU's own buffer */
        btif_gatt_attr_notify_ind(cmd, p_buf, p_chan->conn_handle, handle, len, offset);
        return;
    }
    p_buf = bte_buffer_get(le_rx_sdu_pool, (uint16_t)(GATT_US_WRITE_OFFSET + len));
    if (p_buf == NULL) {
        GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_handle_notify_ind: no buffer, handle 0x%04x",
                   handle);
        return;
    }
    if (len > 0) memcpy(p_buf + GATT_US_WRITE_OFFSET, p_data, len);
    btif_gatt_attr_notify_ind(cmd, p_buf, p_chan->conn_handle, handle, len, GATT_US_WRITE_OFFSET);
}

/* ---- CCCD storage ----------------------------------------------------------------------- */

void gatt_send_dev_data_ind(gatt_chan_t* p_chan, uint8_t op)
{
    uint16_t pairs[2 * GATT_CCCD_MAX];
    uint8_t* p_buf;
    int n, kept = 0;
    if (op == GATT_STORE_READ) {
        p_chan->store_requested = 1;
        btif_gatt_server_store_ind(GATT_STORE_OP_READ, p_chan->addr_type, p_chan->bd, 0, NULL);
        return;
    }
    n = gatt_ccc_bits_op(2, p_chan, pairs);
    if (n > otp.max_le_cccd_count) {
        GATT_TRACE(TRACE_LEVEL_ERROR,
                   "!!!gatt_send_dev_data_ind: bd addr %s, count %d > gatt_storage_ccc_bits_count "
                   "%d",
                   trace_bdaddr(p_chan->bd), n, otp.max_le_cccd_count);
        return;
    }
    p_buf = n > 0 ? bte_buffer_get(bt_sys_pool, (uint16_t)(4 * n)) : NULL;
    for (int i = 0; p_buf != NULL && i < n; i++) {
        if (pairs[2 * i + 1] == 0) continue;
        put_u16(p_buf + 4 * kept, pairs[2 * i]);
        put_u16(p_buf + 4 * kept + 2, pairs[2 * i + 1]);
        kept++;
    }
    if (p_buf != NULL && kept == 0) {
        bte_buffer_put(p_buf);
        p_buf = NULL;
    }
    if (!btif_gatt_server_store_ind(GATT_STORE_OP_WRITE, p_chan->addr_type, p_chan->bd,
                                    (uint8_t)(4 * kept), p_buf) &&
        p_buf != NULL)
        bte_buffer_put(p_buf);
}

void gatt_send_cccd_ind(gatt_chan_t* p_chan, gatt_srv_t* p_srv, uint16_t index, uint16_t bits)
{
    uint8_t* p_buf;
    if (!(p_srv->p_table[index].flags & ATTRIB_FLAG_CCCD_APPL)) {
        GATT_TRACE(TRACE_LEVEL_TRACE, "!**gatt_send_cccd_ind: ATTRIB_FLAG_CCCD_APPL not set");
        return;
    }
    p_buf = bte_buffer_get(bt_sys_pool, GATT_US_WRITE_OFFSET + 4);
    if (p_buf == NULL) return;
    put_u16(p_buf + GATT_US_WRITE_OFFSET, index);
    put_u16(p_buf + GATT_US_WRITE_OFFSET + 2, bits);
    GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_send_cccd_ind: service handle 0x%04x, count sent %d",
               p_srv->start, 1);
    btif_gatt_cccd_info(p_buf, p_chan->conn_handle, p_srv->index, 1, GATT_US_WRITE_OFFSET);
}

/* The restored values, in batches of one service each (0x0111). */
static void report_restored(gatt_chan_t* c, uint16_t count, const uint8_t* p_pairs)
{
    uint16_t i = 0;
    while (i < count) {
        const int32_t srv = gatt_handle_to_srv_num_idx(true, get_u16(p_pairs + 4 * i));
        uint8_t* p_buf;
        uint16_t n = 0, j;
        if (srv < 0) {
            i++;
            continue;
        }
        p_buf = bte_buffer_get(bt_sys_pool, (uint16_t)(GATT_US_WRITE_OFFSET + 4 * (count - i)));
        if (p_buf == NULL) return;
        for (j = i; j < count; j++) {
            const uint16_t h = get_u16(p_pairs + 4 * j);
            const gatt_srv_t* s = &gatt.srv[srv];
            const gatt_attr_t* a;
            if (gatt_handle_to_srv_num_idx(true, h) != srv) break;
            a = &s->p_table[h - s->start];
            if (!(a->flags & ATTRIB_FLAG_CCCD_APPL)) {
                GATT_TRACE(TRACE_LEVEL_TRACE,
                           "!**gatt_send_cccd_ind: ATTRIB_FLAG_CCCD_APPL not set");
                continue;
            }
            const int flags = gatt_get_ccc_bits_flags(c, h);
            if (flags > 0 && (flags & GATT_CCCD_FLAG_CLIENT)) continue; /* the client's own */
            put_u16(p_buf + GATT_US_WRITE_OFFSET + 4 * n, (uint16_t)(h - s->start));
            put_u16(p_buf + GATT_US_WRITE_OFFSET + 4 * n + 2, get_u16(p_pairs + 4 * j + 2));
            n++;
        }
        i = j;
        if (n == 0) {
            bte_buffer_put(p_buf);
            continue;
        }
        GATT_TRACE(TRACE_LEVEL_TRACE, "gatt_send_cccd_ind: service handle 0x%04x, count sent %d",
                   gatt.srv[srv].start, n);
        btif_gatt_cccd_info(p_buf, c->conn_handle, (uint32_t)srv, n, GATT_US_WRITE_OFFSET);
    }
}

void gatt_set_chann_ready(gatt_chan_t* p_chan)
{
    GATT_TRACE(TRACE_LEVEL_TRACE, "!**gatt_set_chann_ready");
    if (p_chan->ready) return;
    p_chan->ready = 1;
    gatt_ll_connected(p_chan, 1);
}

void gatt_handle_dev_data_cfm(uint8_t kind, const btif_data_rec_t* p_rec)
{
    gatt_chan_t* c;
    if (kind == 4) {
        GATT_TRACE(TRACE_LEVEL_TRACE,
                   "gatt_handle_dev_data_cfm: DEV_DATA_SET_CFM, status 0x%04x, type 0x%02x, addr "
                   "%s, count %d",
                   p_rec->present ? 0 : 1, p_rec->data_type, trace_bdaddr(p_rec->bd), p_rec->len);
        return;
    }
    GATT_TRACE(TRACE_LEVEL_TRACE,
               "gatt_handle_dev_data_cfm: DEV_DATA_GET_CFM, status 0x%04x, type 0x%02x, addr %s, "
               "count %d",
               p_rec->present ? 0 : 1, p_rec->data_type, trace_bdaddr(p_rec->bd), p_rec->len);
    c = gatt_find_chann_by_bd(p_rec->bd);
    if (c == NULL || !c->store_requested) {
        GATT_TRACE(TRACE_LEVEL_ERROR, "!!!gatt_handle_dev_data_cfm: no channel");
        if (!p_rec->present) GATT_TRACE(TRACE_LEVEL_ERROR, "!!!p_chann is NULL2");
        return;
    }
    GATT_TRACE(TRACE_LEVEL_TRACE, "!**gatt_handle_dev_data_cfm: l2c_state: %d", c->l2c_state);
    c->store_requested = 0;
    if (c->l2c_state == GATT_L2C_OPEN && p_rec->present && p_rec->data_type == 1) {
        uint16_t n = p_rec->len;
        if (n > sizeof(p_rec->data) / 4) n = (uint16_t)(sizeof(p_rec->data) / 4);
        report_restored(c, n, p_rec->data);
        for (uint16_t i = 0; i < n; i++)
            gatt_set_ccc_bits(c, false, get_u16(p_rec->data + 4 * i),
                              get_u16(p_rec->data + 4 * i + 2));
    }
    gatt_set_chann_ready(c);
    /* the link may have gone while the values were fetched: the channel goes with it now */
    if (c->used && c->l2c_state != GATT_L2C_OPEN) {
        gatt_free_chann(c);
        return;
    }
    if (c->used) gatt_process_deferred_msg(c->conn_handle);
}

/* ---- advertising, white list, connection parameters -------------------------------------- */

void gatt_handle_le_adv_req(uint8_t kind, const btif_down_msg_t* p_msg)
{
    bool queued;
    if (kind < 1 || kind > 5) {
        btif_handle_le_adv_rsp(kind, GATT_CAUSE_INVALID);
        return;
    }
    if (gatt.adv_pending != 0) {
        btif_handle_le_adv_rsp(kind, GATT_CAUSE_BUSY);
        return;
    }
    gatt.adv_pending = kind;
    switch (kind) {
        case 1:
            queued = hci_cmd_le_set_adv_param(
                p_msg->p.adv_param.interval_min, p_msg->p.adv_param.interval_max,
                p_msg->p.adv_param.type, p_msg->p.adv_param.local_type,
                p_msg->p.adv_param.direct_type, p_msg->p.adv_param.direct_bd,
                p_msg->p.adv_param.chann_map, p_msg->p.adv_param.filter);
            break;
        case 2:
        case 3:
            queued = hci_cmd_le_set_adv_or_scan_rsp_data(
                kind == 2 ? 0x2008 : 0x2009, p_msg->p.adv_data.p_data, p_msg->p.adv_data.len);
            break;
        default:
            queued = hci_cmd_le_set_adv_enable(kind == 4 ? 1 : 0);
            break;
    }
    if (!queued) {
        gatt.adv_pending = 0;
        btif_handle_le_adv_rsp(kind, GATT_CAUSE_NOT_QUEUED);
    }
}

void gatt_handle_le_modify_white_list_req(uint8_t op, const uint8_t* p_bd, uint8_t addr_type)
{
    bool queued;
    if (gatt.wl_pending != GATT_WL_NONE) {
        btif_le_modify_white_list_rsp(op, 5);
        return;
    }
    switch (op) {
        case 0:
            queued = hci_cmd_le_clear_white_list();
            break;
        case 1:
            queued = hci_cmd_le_modify_white_list(0x2011, p_bd, addr_type);
            break;
        case 2:
            queued = hci_cmd_le_modify_white_list(0x2012, p_bd, addr_type);
            break;
        default:
            btif_le_modify_white_list_rsp(op, 4);
            return;
    }
    gatt.wl_pending = op;
    if (!queued) {
        gatt.wl_pending = GATT_WL_NONE;
        btif_le_modify_white_list_rsp(op, GATT_CAUSE_NOT_QUEUED);
    }
}

void gatt_handle_le_conn_update_req(uint16_t handle, const btif_down_msg_t* p_msg)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    uint16_t cause;
    if (c == NULL) {
        btif_handle_conn_update_rsp(handle, GATT_CAUSE_NO_LINK);
        return;
    }
    if (c->role == 0) {
        /* the central sets the parameters itself */
        cause = hci_cmd_le_conn_param_update(
                    handle, p_msg->p.update_param.interval_min, p_msg->p.update_param.interval_max,
                    p_msg->p.update_param.latency, p_msg->p.update_param.timeout,
                    p_msg->p.update_param.ce_min, p_msg->p.update_param.ce_max)
                    ? 0
                    : GATT_CAUSE_NOT_QUEUED;
    } else {
        cause = l2cu_send_le_update_req(
            handle, p_msg->p.update_param.interval_min, p_msg->p.update_param.interval_max,
            p_msg->p.update_param.latency, p_msg->p.update_param.timeout);
    }
    if (cause != 0) gatt_handle_le_conn_update_rsp(handle, cause);
}

void gatt_handle_le_conn_update_cfm(uint16_t handle, uint16_t cause)
{
    gatt_chan_t* c = gatt_find_chann_by_handle(handle);
    if (c == NULL || !c->upd_pending) return;
    c->upd_pending = 0;
    l2cu_send_le_update_rsp(handle, c->upd_id,
                            cause == 0 ? L2C_CONN_PARAM_ACCEPTED : L2C_CONN_PARAM_REJECTED);
    if (cause == 0)
        hci_cmd_le_conn_param_update(handle, c->upd_min, c->upd_max, c->upd_latency, c->upd_timeout,
                                     0, 0);
}

void gatt_cfg_master_init_mtu(uint8_t flag)
{
    gatt.master_init_mtu = flag;
}

void gatt_cfg_slave_init_mtu(uint8_t flag)
{
    gatt.slave_init_mtu = flag;
}

/* ---- security level of the channels ----------------------------------------------------- */

static uint8_t flags_of_key(uint8_t key_type)
{
    switch (key_type) {
        case 0:
        case 4:
            return GATT_SEC_AUTHEN;
        case 5:
            return GATT_SEC_AUTHEN | GATT_SEC_MITM;
        case 7:
            return GATT_SEC_AUTHEN | GATT_SEC_SC;
        case 8:
            return GATT_SEC_AUTHEN | GATT_SEC_MITM | GATT_SEC_SC;
        default:
            return 0;
    }
}

void gatt_handle_security_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type,
                                 uint16_t cause, uint8_t key_type, uint8_t key_size)
{
    gatt_chan_t* c;
    (void)addr_type;
    GATT_TRACE(TRACE_LEVEL_TRACE,
               "gatt_handle_security_status: addr %s, id 0x%02x, key size %d, key type 0x%02x, "
               "cause=0x%04x",
               trace_bdaddr(p_bd), code, key_size, key_type, cause);
    if (cause != 0) return;
    c = gatt_find_chann_by_bd(p_bd);
    if (c == NULL) return;
    switch (code) {
        case 3:
            c->sec_flags = 0;
            c->key_size = 0;
            break;
        case 4:
            c->sec_flags |= flags_of_key(key_type);
            break;
        case 6:
            c->key_size = key_size;
            c->sec_flags |= GATT_SEC_ENCRYPT;
            c->sec_flags |= flags_of_key(key_type);
            break;
        case 5:
            c->sec_flags &= (uint8_t) ~(GATT_SEC_AUTHEN | GATT_SEC_MITM);
            break;
        case 8:
            c->sec_flags &= (uint8_t) ~(GATT_SEC_AUTHEN | GATT_SEC_MITM | GATT_SEC_ENCRYPT);
            c->key_size = 0;
            break;
        default:
            break;
    }
}
