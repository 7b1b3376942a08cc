/*
 * The upward half of the interface: builders of the upward messages, their delivery to the
 * registered callback and the per-link deferred queues; and btif_handle_command, which carries
 * out the downward requests on the stack task (blehost_btif.h).
 */

#include <stddef.h>
#include <string.h>

#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_hcicmds.h"
#include "blehost_hcilinks.h"
#include "blehost_hcitask.h"
#include "blehost_syspools.h"
#include "blehost_timers.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"
#include "hci_upper.h"

#define BTIF_TRACE(level, ...) BT_TRACE(TRACE_MODULE_BTIF, (level), __VA_ARGS__)

/* ---- raw traces ------------------------------------------------------------------------ */

/* Where a message carries a secret (passkey, key, OOB data), the offset and length of it in
 * the message; false when it carries none. */
static bool secret_span(bool down, uint16_t cmd, uint16_t* p_off, uint16_t* p_len)
{
    if (down) {
        switch (cmd) {
            case 0x0014: /* passkey reply */
                *p_off = (uint16_t)offsetof(btif_down_msg_t, p.passkey.passkey);
                *p_len = 4;
                return true;
            case 0x001A: /* key confirmation */
                *p_off = (uint16_t)offsetof(btif_down_msg_t, p.key_cfm.key);
                *p_len = 28;
                return true;
            case 0x0101: /* OOB data */
                *p_off = (uint16_t)offsetof(btif_down_msg_t, p.oob.oob);
                *p_len = 16;
                return true;
            default:
                return false;
        }
    }
    switch (cmd) {
        case 0x0016:
        case 0x01BB: /* passkey to display */
            *p_off = (uint16_t)offsetof(btif_up_msg_t, p.bd_value.value);
            *p_len = 4;
            return true;
        case 0x0017: /* key distributed */
            *p_off = (uint16_t)offsetof(btif_up_msg_t, p.authen.key);
            *p_len = 28;
            return true;
        default:
            return false;
    }
}

void btif_trace_raw(const char* p_what, bool down, const void* p_msg, uint16_t len)
{
    uint8_t copy[BTIF_DOWN_MSG_SIZE + 16];
    uint16_t cmd, off, n;
    if (len > sizeof(copy)) len = sizeof(copy);
    memcpy(copy, p_msg, len);
    memcpy(&cmd, copy + (down ? 0 : 2), sizeof(cmd));
    /* secrets stay out of the traces unless a debugging setting asks for them */
    if (!(otp.trace_option & OTP_TRACE_SECRETS) && secret_span(down, cmd, &off, &n) && off < len) {
        if (n > len - off) n = (uint16_t)(len - off);
        memset(copy + off, 0xEE, n);
    }
    BTIF_TRACE(TRACE_LEVEL_TRACE, "%s: cmd 0x%04x, %b", trace_string(p_what), cmd,
               trace_binary(len, copy));
}

/* ---- delivery ---------------------------------------------------------------------------- */

static uint16_t up_cmd(const void* p_msg)
{
    uint16_t cmd;
    memcpy(&cmd, (const uint8_t*)p_msg + 2, sizeof(cmd));
    return cmd;
}

/* What of a message in its own buffer may be read: at most the 48 bytes, no more than the
 * buffer holds (advertising reports come in smaller buffers). */
static uint16_t own_size(const void* p_msg)
{
    const uint8_t* p = p_msg;
    uint32_t room;
    if (!bte_pool_boundary_check(p)) return BTIF_UP_MSG_SIZE;
    room =
        (((const bte_pool_hdr_t*)(const void*)(p - BTE_POOL_HDR_SIZE))->info & BTE_HDR_SIZE_MASK) -
        BTE_POOL_HDR_SIZE;
    return (uint16_t)(room < BTIF_UP_MSG_SIZE ? room : BTIF_UP_MSG_SIZE);
}

bool btif_send_event(void* p_msg, bool copy)
{
    void* p_buf = p_msg;
    btif_callback_t cb;
    if (bte_deinit_flow) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_send_event: failed, in bte deinit flow");
        return false;
    }
    if (!(btif.flags & BTIF_FLAG_REGISTERED) || btif.callback == NULL) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_send_event: no app registered for cmd 0x%04x",
                   up_cmd(p_msg));
        return false;
    }
    btif_trace_raw("btif_send_event", false, p_msg, copy ? BTIF_UP_MSG_SIZE : own_size(p_msg));
    if (copy) {
        p_buf = bte_buffer_get(btif_pool, BTIF_UP_MSG_SIZE);
        if (p_buf == NULL) return false;
        memcpy(p_buf, p_msg, BTIF_UP_MSG_SIZE);
    }
    cb = btif.callback;
    if (cb == NULL) {
        bte_buffer_put(p_buf);
        return false;
    }
    cb(p_buf);
    return true;
}

bool btif_defer_up_msg(uint16_t handle, void* p_msg, bool copy)
{
    btif_link_t* p_link = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    btif_deferred_t* p_rec;
    void* p_buf = p_msg;
    if (p_link == NULL) return false;
    p_rec = bte_buffer_get(bt_sys_pool, sizeof(btif_deferred_t));
    if (p_rec == NULL) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_defer_up_msg fail: command 0x%04x", up_cmd(p_msg));
        return false;
    }
    if (copy) {
        p_buf = bte_buffer_get(btif_pool, BTIF_UP_MSG_SIZE);
        if (p_buf == NULL) {
            BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_defer_up_msg fail: command 0x%04x",
                       up_cmd(p_msg));
            bte_buffer_put(p_rec);
            return false;
        }
        memcpy(p_buf, p_msg, BTIF_UP_MSG_SIZE);
    }
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_defer_up_msg: command 0x%04x", up_cmd(p_msg));
    p_rec->p_msg = p_buf;
    os_queue_in(&p_link->deferred, p_rec);
    return true;
}

void btif_process_deferred_msg(uint16_t handle, bool deliver)
{
    btif_link_t* p_link = btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
    btif_deferred_t* p_rec;
    if (p_link == NULL) {
        BTIF_TRACE(TRACE_LEVEL_ERROR,
                   "!!!btif_process_deferred_msg: fail p_link is NULL handle 0x%04x", handle);
        return;
    }
    while ((p_rec = os_queue_out(&p_link->deferred)) != NULL) {
        void* p_msg = p_rec->p_msg;
        BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_process_deferred_msg: command 0x%04x", up_cmd(p_msg));
        bte_buffer_put(p_rec);
        /* a message nobody took is freed here, not lost */
        if (!deliver || !btif_send_event(p_msg, false)) bte_buffer_put(p_msg);
    }
}

/* Sends a message built on the stack (copied into a btif_pool buffer). */
static bool send_copy(btif_up_msg_t* p_m, uint16_t cmd)
{
    p_m->reserved = 0;
    p_m->cmd = cmd;
    return btif_send_event(p_m, true);
}

/* A message held back while its link is not connected. */
static bool send_deferred(btif_up_msg_t* p_m, uint16_t cmd, uint16_t handle)
{
    p_m->reserved = 0;
    p_m->cmd = cmd;
    if (btif_check_gatt_link_connected(handle) == 0) return btif_defer_up_msg(handle, p_m, true);
    return btif_send_event(p_m, true);
}

/* A message in its own buffer: delivered or held back, else freed (never left behind). */
static bool send_own(void* p_buf, uint16_t handle, bool deferred)
{
    bool ok;
    if (deferred && btif_check_gatt_link_connected(handle) == 0)
        ok = btif_defer_up_msg(handle, p_buf, false);
    else
        ok = btif_send_event(p_buf, false);
    if (!ok) bte_buffer_put(p_buf);
    return ok;
}

static void zero(btif_up_msg_t* p_m)
{
    memset(p_m, 0, sizeof(*p_m));
}

static void copy_bd(uint8_t* p_out, const uint8_t* p_bd)
{
    if (p_bd != NULL)
        memcpy(p_out, p_bd, 6);
    else
        memset(p_out, 0, 6);
}

/* ---- builders ---------------------------------------------------------------------------- */

bool btif_rsp_with_cause(uint16_t cmd, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.cause.cause = cause;
    return send_copy(&m, cmd);
}

bool btif_register_rsp(uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.reg_rsp.word = 0x00010001u;
    m.p.reg_rsp.cause = cause;
    return send_copy(&m, 0x0002);
}

bool btif_act_info(const uint8_t* p_bd, uint16_t status)
{
    btif_up_msg_t m;
    if (!(btif.flags & BTIF_FLAG_REGISTERED)) return false;
    zero(&m);
    copy_bd(m.p.act.bd, p_bd);
    m.p.act.status = status;
    return send_copy(&m, 0x0005);
}

bool btif_acl_status_info(const uint8_t* p_bd, uint8_t addr_type, uint8_t status,
                          const uint8_t* p_data)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.acl_status.bd, p_bd);
    m.p.acl_status.addr_type = addr_type;
    m.p.acl_status.status = status;
    if (p_data != NULL) memcpy(m.p.acl_status.data, p_data, 8);
    return send_copy(&m, 0x0008);
}

bool btif_acl_priority_rsp(const uint8_t* p_bd, uint8_t conn_type, uint8_t priority, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.priority.bd, p_bd);
    m.p.priority.conn_type = conn_type;
    m.p.priority.priority = priority;
    m.p.priority.cause = cause;
    return send_copy(&m, 0x000A);
}

bool btif_read_rssi_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type, int8_t rssi)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.rssi.bd, p_addr);
    m.p.rssi.addr_type = addr_type;
    m.p.rssi.cause = cause;
    m.p.rssi.rssi = rssi;
    return send_copy(&m, 0x000C);
}

bool btif_hci_vendor_cmd_rsp(uint8_t complete, uint16_t opcode, uint16_t cause, uint8_t len,
                             const uint8_t* p_data)
{
    const uint16_t size = (uint16_t)(len + 10u);
    btif_up_msg_t* p =
        bte_buffer_get(bt_sys_pool, size < BTIF_UP_MSG_SIZE ? BTIF_UP_MSG_SIZE : size);
    if (p == NULL) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_hci_vendor_cmd_rsp: fail to get buffer for len %d",
                   size);
        return false;
    }
    memset(p, 0, BTIF_UP_MSG_SIZE);
    p->cmd = 0x000E;
    p->p.vendor_rsp.opcode = opcode;
    p->p.vendor_rsp.cause = cause;
    p->p.vendor_rsp.status = complete;
    p->p.vendor_rsp.len = len;
    if (len != 0 && p_data != NULL) memcpy(p->p.vendor_rsp.data, p_data, len);
    return send_own(p, 0, false);
}

bool btif_hci_vendor_evt_ind(uint8_t len, const uint8_t* p_data)
{
    const uint16_t size = (uint16_t)(len + 5u);
    btif_up_msg_t* p =
        bte_buffer_get(bt_sys_pool, size < BTIF_UP_MSG_SIZE ? BTIF_UP_MSG_SIZE : size);
    if (p == NULL) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_hci_vendor_evt_ind: fail to get buffer for len %d",
                   size);
        return false;
    }
    memset(p, 0, BTIF_UP_MSG_SIZE);
    p->cmd = 0x000F;
    p->p.vendor_evt.len = len;
    if (len != 0 && p_data != NULL) memcpy(p->p.vendor_evt.data, p_data, len);
    return send_own(p, 0, false);
}

static bool bd_flag(uint16_t cmd, const uint8_t* p_bd, uint8_t addr_type, uint8_t flag)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.bd_flag.bd, p_bd);
    m.p.bd_flag.addr_type = addr_type;
    m.p.bd_flag.flag = flag;
    return send_copy(&m, cmd);
}

static bool bd_value(uint16_t cmd, const uint8_t* p_bd, uint8_t addr_type, uint32_t value)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.bd_value.bd, p_bd);
    m.p.bd_value.addr_type = addr_type;
    m.p.bd_value.value = value;
    return send_copy(&m, cmd);
}

bool btif_passkey_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t flag)
{
    return bd_flag(0x0012, p_bd, addr_type, flag);
}

bool btif_user_passkey_notif_info(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey)
{
    return bd_value(0x0016, p_bd, addr_type, passkey);
}

bool btif_authen_result_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_len,
                            uint8_t key_type, const uint8_t* p_key, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.authen.bd, p_bd);
    m.p.authen.addr_type = addr_type;
    if (key_len > sizeof(m.p.authen.key)) key_len = sizeof(m.p.authen.key);
    m.p.authen.key_len = key_len;
    m.p.authen.key_type = key_type;
    if (p_key != NULL) memcpy(m.p.authen.key, p_key, key_len);
    m.p.authen.cause = cause;
    return send_copy(&m, 0x0017);
}

bool btif_key_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_type)
{
    return bd_flag(0x0019, p_bd, addr_type, key_type);
}

bool btif_user_cfm_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint32_t value)
{
    return bd_value(0x001B, p_bd, addr_type, value);
}

bool btif_hw_error_info(uint8_t code)
{
    btif_up_msg_t m;
    BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_hw_error_info: error code 0x%02x", code);
    zero(&m);
    m.p.hw_error.code = code;
    return send_copy(&m, 0x0020);
}

bool btif_read_remote_version_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type,
                                  uint8_t version, uint16_t manufacturer, uint16_t subversion)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.version.bd, p_addr);
    m.p.version.addr_type = addr_type;
    m.p.version.cause = cause;
    m.p.version.version = version;
    m.p.version.manufacturer = manufacturer;
    m.p.version.subversion = subversion;
    return send_copy(&m, 0x0024);
}

static bool bd_only(uint16_t cmd, const uint8_t* p_bd, uint8_t addr_type)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.bd_only.bd, p_bd);
    m.p.bd_only.addr_type = addr_type;
    return send_copy(&m, cmd);
}

bool btif_remote_oob_req_ind(const uint8_t* p_bd, uint8_t addr_type)
{
    return bd_only(0x0100, p_bd, addr_type);
}

bool btif_just_work_req_ind(const uint8_t* p_bd, uint8_t addr_type)
{
    return bd_only(0x01B9, p_bd, addr_type);
}

bool btif_user_passkey_notif_ind(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey)
{
    return bd_value(0x01BB, p_bd, addr_type, passkey);
}

bool btif_gatt_srv_reg_rsp(uint32_t srv, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    memcpy(m.p.raw, &srv, sizeof(srv));
    memcpy(m.p.raw + 4, &cause, sizeof(cause));
    return send_copy(&m, 0x0103);
}

bool btif_gatt_attr_update_rsp(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index,
                               uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.update_rsp.srv = srv;
    m.p.update_rsp.req = req;
    m.p.update_rsp.handle = handle;
    m.p.update_rsp.index = index;
    m.p.update_rsp.cause = cause;
    return send_copy(&m, 0x0105);
}

#define BTIF_WRITE_IND_HDR 22

uint8_t btif_gatt_attr_write_ind(uint16_t cmd, void* p_buf, uint16_t handle, uint32_t srv,
                                 uint16_t index, uint16_t len, uint16_t value_offset,
                                 uint16_t data_offset)
{
    btif_up_msg_t* p = p_buf;
    if (p == NULL || data_offset < BTIF_WRITE_IND_HDR) return 1;
    memset(p, 0, BTIF_WRITE_IND_HDR);
    p->cmd = cmd;
    p->p.write_ind.handle = handle;
    p->p.write_ind.srv = srv;
    p->p.write_ind.index = index;
    p->p.write_ind.len = len;
    p->p.write_ind.value_offset = value_offset;
    p->p.write_ind.data_offset = (uint16_t)(data_offset - BTIF_WRITE_IND_HDR);
    send_own(p, handle, true);
    return 0;
}

bool btif_gatt_discovery_rsp(uint16_t handle, uint8_t type, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.disc_rsp.handle = handle;
    m.p.disc_rsp.type = type;
    m.p.disc_rsp.cause = cause;
    return send_copy(&m, 0x0113);
}

#define BTIF_READ_RSP_HDR 20

uint8_t btif_gatt_attr_read_rsp(void* p_buf, uint16_t handle, uint8_t type, uint16_t cause,
                                uint16_t value_offset, uint16_t total_len, uint16_t elem_len,
                                uint16_t count, uint16_t data_offset)
{
    btif_up_msg_t m;
    btif_up_msg_t* p = p_buf;
    if (p == NULL) {
        zero(&m);
        m.p.read_rsp.handle = handle;
        m.p.read_rsp.type = type;
        m.p.read_rsp.cause = cause;
        send_copy(&m, 0x0117);
        return 0;
    }
    if (data_offset < BTIF_READ_RSP_HDR) return 1;
    memset(p, 0, BTIF_READ_RSP_HDR);
    p->cmd = 0x0117;
    p->p.read_rsp.handle = handle;
    p->p.read_rsp.type = type;
    p->p.read_rsp.cause = cause;
    p->p.read_rsp.value_offset = value_offset;
    p->p.read_rsp.total_len = total_len;
    p->p.read_rsp.elem_len = elem_len;
    p->p.read_rsp.count = count;
    p->p.read_rsp.data_offset = (uint16_t)(data_offset - BTIF_READ_RSP_HDR);
    send_own(p, handle, false);
    return 0;
}

bool btif_gatt_attr_write_rsp(uint16_t handle, uint8_t type, uint16_t attr_handle, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.write_rsp.handle = handle;
    m.p.write_rsp.type = type;
    m.p.write_rsp.attr_handle = attr_handle;
    m.p.write_rsp.cause = cause;
    return send_copy(&m, 0x011B);
}

#define BTIF_PREP_WRITE_RSP_HDR 14

bool btif_gatt_attr_prep_write_rsp(void* p_buf, uint16_t handle, uint16_t cause,
                                   uint16_t value_offset, uint16_t len, uint16_t data_offset)
{
    btif_up_msg_t m;
    btif_up_msg_t* p = p_buf != NULL ? p_buf : &m;
    memset(p, 0, BTIF_PREP_WRITE_RSP_HDR);
    p->cmd = 0x011D;
    p->p.prep_write_rsp.handle = handle;
    p->p.prep_write_rsp.cause = cause;
    p->p.prep_write_rsp.value_offset = value_offset;
    p->p.prep_write_rsp.len = len;
    /* in a buffer the data offset counts from the end of the header */
    p->p.prep_write_rsp.data_offset =
        p_buf != NULL ? (uint16_t)(data_offset - BTIF_PREP_WRITE_RSP_HDR) : data_offset;
    if (p_buf == NULL) {
        memset(m.p.raw + 10, 0, sizeof(m.p.raw) - 10);
        return btif_send_event(&m, true);
    }
    return send_own(p, handle, false);
}

static bool handle_cause(uint16_t cmd, uint16_t handle, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.handle_cause.handle = handle;
    m.p.handle_cause.cause = cause;
    return send_copy(&m, cmd);
}

bool btif_gatt_exec_write_rsp(uint16_t handle, uint16_t cause)
{
    return handle_cause(0x011F, handle, cause);
}

bool btif_gatt_security_rsp(uint16_t handle, uint8_t sec1, uint8_t sec2, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.security.handle = handle;
    m.p.security.sec1 = sec1;
    m.p.security.sec2 = sec2;
    m.p.security.cause = cause;
    return send_copy(&m, 0x0124);
}

bool btif_gatt_mtu_info(uint16_t handle, uint16_t mtu)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.mtu.handle = handle;
    m.p.mtu.mtu = mtu;
    return send_deferred(&m, 0x0127, handle);
}

bool btif_le_conn_rsp(const uint8_t* p_bd, uint8_t addr_type, uint16_t handle, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    copy_bd(m.p.conn_rsp.bd, p_bd);
    m.p.conn_rsp.addr_type = addr_type;
    m.p.conn_rsp.handle = handle;
    m.p.conn_rsp.cause = cause;
    return send_copy(&m, 0x0129);
}

bool btif_le_conn_ind(const uint8_t* p_bd, uint8_t addr_type)
{
    return bd_only(0x012A, p_bd, addr_type);
}

bool btif_le_conn_cmpl_info(uint16_t cause, uint16_t handle, uint16_t mtu,
                            const btif_conn_rec_t* p_rec, uint8_t tx_phy, uint8_t rx_phy)
{
    btif_up_msg_t m;
    bool ok;
    zero(&m);
    m.p.conn_cmpl.cause = cause;
    m.p.conn_cmpl.handle = handle;
    m.p.conn_cmpl.mtu = mtu;
    m.p.conn_cmpl.glue = 0;
    if (p_rec != NULL) {
        m.p.conn_cmpl.role = p_rec->role;
        m.p.conn_cmpl.peer_type = p_rec->peer_type;
        memcpy(m.p.conn_cmpl.bd, p_rec->bd, 6);
        m.p.conn_cmpl.interval = p_rec->interval;
        m.p.conn_cmpl.latency = p_rec->latency;
        m.p.conn_cmpl.timeout = p_rec->timeout;
    }
    m.p.conn_cmpl.tx_phy = tx_phy;
    m.p.conn_cmpl.rx_phy = rx_phy;
    ok = send_copy(&m, 0x012C);
    /* the upper layer sees the connection before what arrived for it earlier */
    if (cause == 0) btif_process_deferred_msg(handle, true);
    return ok;
}

bool btif_le_disconn_rsp(uint16_t handle, uint16_t cause, uint16_t reason)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.disconn_rsp.handle = handle;
    m.p.disconn_rsp.cause = cause;
    m.p.disconn_rsp.reason = reason;
    return send_copy(&m, 0x012E);
}

bool btif_le_disconn_ind(uint16_t handle, uint16_t reason)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.disconn_ind.handle = handle;
    m.p.disconn_ind.reason = reason;
    return send_copy(&m, 0x012F);
}

static bool kind_cause(uint16_t cmd, uint8_t kind, uint16_t cause)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.kind_cause.kind = kind;
    m.p.kind_cause.cause = cause;
    return send_copy(&m, cmd);
}

bool btif_le_adv_rsp(uint8_t mode, uint16_t cause)
{
    return kind_cause(0x0132, mode, cause);
}

bool btif_le_adv_data_set_rsp(uint8_t kind, uint16_t cause)
{
    return kind_cause(0x0136, kind, cause);
}

bool btif_le_scan_rsp(uint16_t cause)
{
    return btif_rsp_with_cause(0x0138, cause);
}

bool btif_le_modify_white_list_rsp(uint8_t op, uint16_t cause)
{
    return kind_cause(0x013D, op, cause);
}

bool btif_le_conn_update_rsp(uint16_t handle, uint16_t cause)
{
    return handle_cause(0x013F, handle, cause);
}

static bool conn_values(uint16_t cmd, uint16_t handle, uint16_t v1, uint16_t v2, uint16_t v3,
                        uint16_t v4, bool deferred)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.conn_values.handle = handle;
    m.p.conn_values.v1 = v1;
    m.p.conn_values.v2 = v2;
    m.p.conn_values.v3 = v3;
    m.p.conn_values.v4 = v4;
    return deferred ? send_deferred(&m, cmd, handle) : send_copy(&m, cmd);
}

bool btif_le_conn_update_ind(uint16_t handle, uint16_t min, uint16_t max, uint16_t latency,
                             uint16_t timeout)
{
    return conn_values(0x0140, handle, min, max, latency, timeout, false);
}

bool btif_le_conn_param_info(uint16_t handle, uint16_t interval, uint16_t latency, uint16_t timeout)
{
    return conn_values(0x0142, handle, interval, latency, timeout, 0, false);
}

static bool cause_value(uint16_t cmd, uint16_t cause, uint16_t value, bool deferred)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.cause_value.cause = cause;
    m.p.cause_value.value = value;
    return deferred ? send_deferred(&m, cmd, value) : send_copy(&m, cmd);
}

bool btif_le_test_end_rsp(uint16_t cause, uint16_t num_packets)
{
    return cause_value(0x0165, cause, num_packets, false);
}

bool btif_le_write_default_data_len_rsp(uint16_t cause)
{
    return btif_rsp_with_cause(0x016F, cause);
}

bool btif_le_set_data_len_rsp(uint16_t cause, uint16_t handle)
{
    return cause_value(0x0171, cause, handle, true);
}

bool btif_le_data_len_change_info(uint16_t handle, uint16_t max_tx_octets, uint16_t max_tx_time,
                                  uint16_t max_rx_octets, uint16_t max_rx_time)
{
    return conn_values(0x0172, handle, max_tx_octets, max_tx_time, max_rx_octets, max_rx_time,
                       true);
}

bool btif_le_set_phy_rsp(uint16_t cause, uint16_t handle)
{
    return cause_value(0x0192, cause, handle, false);
}

bool btif_le_phy_update_info(uint16_t cause, uint16_t handle, uint8_t tx_phy, uint8_t rx_phy)
{
    btif_up_msg_t m;
    zero(&m);
    m.p.phy.cause = cause;
    m.p.phy.handle = handle;
    m.p.phy.tx_phy = tx_phy;
    m.p.phy.rx_phy = rx_phy;
    return send_deferred(&m, 0x01AB, handle);
}

bool btif_le_local_dev_info(void)
{
    btif_up_msg_t m;
    zero(&m);
    memcpy(m.p.dev_info.features, hci.le_local_features, 8);
    m.p.dev_info.pool_id = le_tx_sdu_pool;
    m.p.dev_info.data_offset = BTIF_DATA_OFFSET_MIN;
    m.p.dev_info.credits = otp.le_tx_sdu_num;
    m.p.dev_info.white_list_size = hci.white_list_size;
    return send_copy(&m, 0x01B3);
}

bool btif_le_remote_feats_info(uint16_t handle, uint16_t cause)
{
    btif_up_msg_t m;
    const hci_link_t* p_hci = hci_find_link_by_handle(handle);
    zero(&m);
    m.p.remote_feats.cause = cause;
    m.p.remote_feats.handle = handle;
    if (p_hci != NULL) memcpy(m.p.remote_feats.features, p_hci->remote_feats, 8);
    return send_deferred(&m, 0x01B6, handle);
}

/* ---- downward requests on the stack task -------------------------------------------------- */

static void drop_link_deferred(btif_link_t* p_link)
{
    btif_deferred_t* p_rec;
    while ((p_rec = os_queue_out(&p_link->deferred)) != NULL) {
        bte_buffer_put(p_rec->p_msg);
        bte_buffer_put(p_rec);
    }
}

static btif_link_t* le_link(uint16_t handle)
{
    return btif_find_link_by_handle(handle, BTIF_LINK_TYPE_LE);
}

static bool connected(uint16_t handle)
{
    const btif_link_t* p = le_link(handle);
    return p != NULL && p->state == BTIF_LINK_CONNECTED;
}

/* The cause for a request on a link that is missing or not connected, 0 when connected. */
static uint16_t link_cause(uint16_t handle)
{
    const btif_link_t* p = le_link(handle);
    if (p == NULL) return BTIF_CAUSE_NO_LINK;
    return p->state == BTIF_LINK_CONNECTED ? 0 : BTIF_CAUSE_NOT_CONNECTED;
}

static void handle_register(btif_down_msg_t* p_m)
{
    if (btif.flags & BTIF_FLAG_REGISTERED) {
        btif_register_rsp(BTIF_CAUSE_NO_RESOURCE);
        return;
    }
    btif.callback = p_m->p.reg.callback;
    btif.flags |= BTIF_FLAG_REGISTERED;
    btif_register_rsp(0);
    if (btif.flags & BTIF_FLAG_ACTIVE) {
        btif_act_info(btif.local_bd, 0);
        btif_le_local_dev_info();
    }
}

static void handle_key_cfm(btif_down_msg_t* p_m)
{
    btif_data_rec_t rec;
    const uint8_t type = p_m->p.key_cfm.key_type;
    const uint8_t code = p_m->p.key_cfm.code;
    uint8_t len = p_m->p.key_cfm.key_len;
    if (type < 0x11 || type > 0x16) return;
    if (len > sizeof(p_m->p.key_cfm.key)) len = sizeof(p_m->p.key_cfm.key);
    memset(&rec, 0, sizeof(rec));
    memcpy(rec.bd, p_m->p.key_cfm.bd, 6);
    rec.addr_type = p_m->p.key_cfm.addr_type;
    rec.data_type = type;
    rec.present = len != 0;
    rec.len = len;
    memcpy(rec.data, p_m->p.key_cfm.key, len);
    btif_data_get_cfm(code == 0 || code == 1 ? 0 : BTIF_CAUSE_NO_DATA, &rec);
    memset(&rec, 0, sizeof(rec)); /* the key goes no further than its owner */
}

/* true when the message was kept */
static bool handle_update(btif_down_msg_t* p_m)
{
    const uint16_t handle = p_m->p.update.handle;
    const uint16_t cause = link_cause(handle);
    void* p_buf = p_m;
    uint16_t offset = p_m->p.update.data_offset;
    if (cause != 0) {
        btif_gatt_attr_update_rsp(p_m->p.update.srv, p_m->p.update.req, handle, p_m->p.update.index,
                                  cause);
        return false;
    }
    if (p_m->p.update.len == 0) {
        p_buf = bte_buffer_get(bt_sys_pool, 28);
        if (p_buf == NULL) return false;
        offset = 28;
    }
    gatt_handle_attr_update_req(p_buf, handle, p_m->p.update.req, p_m->p.update.srv,
                                p_m->p.update.index, p_m->p.update.len, offset, p_m->p.update.type);
    return p_m->p.update.len != 0;
}

static bool handle_read_cfm(btif_down_msg_t* p_m)
{
    const uint16_t handle = p_m->p.read_cfm.handle;
    uint8_t* p_buf = (uint8_t*)p_m;
    uint16_t offset;
    const uint32_t srv = p_m->p.read_cfm.srv;
    if (!connected(handle)) return false;
    if (p_m->p.read_cfm.len != 0) {
        offset = (uint16_t)(p_m->p.read_cfm.data_offset - 6);
    } else {
        p_buf = bte_buffer_get(btif_pool, 28);
        if (p_buf == NULL) return false;
        offset = 22;
    }
    gatt_handle_attr_read_cfm(handle, p_m->p.read_cfm.cause, p_m->p.read_cfm.len,
                              (memcpy(p_buf, &srv, 4), memcpy(p_buf + 4, &offset, 2), p_buf));
    return p_m->p.read_cfm.len != 0;
}

static void handle_discovery(btif_down_msg_t* p_m)
{
    btif_gatt_proc_t proc;
    const uint16_t handle = p_m->p.disc.handle;
    uint16_t cause = link_cause(handle);
    if (cause == 0 && p_m->p.disc.type == 0) cause = BTIF_CAUSE_NO_LINK;
    if (cause != 0) {
        btif_gatt_discovery_rsp(handle, p_m->p.disc.type, cause);
        return;
    }
    memset(&proc, 0, sizeof(proc));
    proc.handle = handle;
    proc.type = p_m->p.disc.type;
    proc.start = p_m->p.disc.start;
    proc.end = p_m->p.disc.end;
    if (proc.type == 2) {
        if (p_m->p.disc.uuid16 != 0) {
            proc.uuid_bits = 16;
            memcpy(proc.uuid, &p_m->p.disc.uuid16, 2);
        } else {
            proc.uuid_bits = 128;
            memcpy(proc.uuid, p_m->p.disc.uuid128, 16);
        }
    }
    gatt_handle_discovery_req(&proc);
}

static void handle_read(btif_down_msg_t* p_m)
{
    btif_gatt_proc_t proc;
    const uint16_t handle = p_m->p.read.handle;
    uint16_t cause = link_cause(handle);
    memset(&proc, 0, sizeof(proc));
    proc.handle = handle;
    if (cause == 0) {
        if (p_m->p.read.type == 1) {
            proc.type = p_m->p.read.value_offset == 0 ? 1 : 2;
            proc.value_offset = p_m->p.read.value_offset;
            proc.start = p_m->p.read.start;
        } else if (p_m->p.read.type == 2) {
            proc.type = 4;
            proc.start = p_m->p.read.start;
            proc.end = p_m->p.read.end;
            if (p_m->p.read.uuid16 != 0) {
                proc.uuid_bits = 16;
                memcpy(proc.uuid, &p_m->p.read.uuid16, 2);
            } else {
                proc.uuid_bits = 128;
                memcpy(proc.uuid, p_m->p.read.uuid128, 16);
            }
        } else {
            cause = BTIF_CAUSE_NO_LINK;
        }
    }
    if (cause != 0) {
        btif_gatt_attr_read_rsp(NULL, handle, p_m->p.read.type, cause, 0, 0, 0, 0, 0);
        return;
    }
    gatt_handle_attr_read_req(&proc);
}

static bool handle_write(btif_down_msg_t* p_m)
{
    const uint16_t handle = p_m->p.write.handle;
    const uint16_t cause = link_cause(handle);
    uint8_t type = p_m->p.write.type;
    if (type < 1 || type > 3) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_gatt_attri_write_req: default");
        type = 1;
    }
    if (cause == 0) {
        /* the first two words become (the reserved word, data offset - 4) */
        const uint16_t reserved = p_m->reserved;
        const uint16_t offset = (uint16_t)(p_m->p.write.data_offset - 4);
        memcpy((uint8_t*)p_m, &reserved, 2);
        memcpy((uint8_t*)p_m + 2, &offset, 2);
        gatt_handle_attr_write_req(handle, type, p_m->p.write.attr_handle, p_m->p.write.len, p_m);
        return true;
    }
    if (type == 3) return btif_gatt_attr_prep_write_rsp(NULL, handle, cause, 0, 0, 10), false;
    btif_gatt_attr_write_rsp(handle, type, p_m->p.write.attr_handle, cause);
    return false;
}

static void handle_store(btif_down_msg_t* p_m)
{
    btif_data_rec_t rec;
    const uint16_t cause = p_m->p.store.status != 0 ? BTIF_CAUSE_NO_DATA : 0;
    uint8_t len = p_m->p.store.len;
    memset(&rec, 0, sizeof(rec));
    memcpy(rec.bd, p_m->p.store.bd, 6);
    rec.addr_type = p_m->p.store.addr_type;
    rec.data_type = 1;
    rec.present = cause == 0; /* the upper layer found the values */
    if (len > sizeof(rec.data)) len = sizeof(rec.data);
    rec.len = (uint8_t)(len / 4); /* the count of CCCD records */
    if (p_m->p.store.p_data != NULL) memcpy(rec.data, p_m->p.store.p_data, len);
    if (p_m->p.store.op == 0)
        gatt_handle_dev_data_cfm(2, &rec);
    else
        btif_data_set_cfm(cause, &rec);
    if (p_m->p.store.p_data != NULL) bte_buffer_put(p_m->p.store.p_data);
}

static void handle_connect(btif_down_msg_t* p_m)
{
    const uint8_t type = p_m->p.conn.addr_type;
    const uint8_t* p_bd = p_m->p.conn.bd;
    btif_link_t* p;
    uint8_t count = 1, bit;
    if (type > 3 && type != 0x10 && type != 0x20) {
        btif_le_conn_rsp(p_bd, type, 0, BTIF_CAUSE_INVALID);
        return;
    }
    if (btif_find_link_by_bd(p_bd, BTIF_LINK_TYPE_LE) != NULL) {
        btif_le_conn_rsp(p_bd, type, 0, BTIF_CAUSE_BUSY);
        return;
    }
    p = btif_alloc_link(p_bd, type, BTIF_LINK_TYPE_LE);
    if (p == NULL) {
        btif_le_conn_rsp(p_bd, type, 0, BTIF_CAUSE_NO_RESOURCE);
        return;
    }
    p->state = BTIF_LINK_OUTGOING;
    if (type != 0x10 && p_m->p.conn.scan_timeout != 0)
        bte_timer_start(&p->p_timer, "btif_le_scan",
                        BTE_TIMER_ID(btif_entry_id, BTIF_TIMER_LE_SCAN, p->handle),
                        (uint32_t)p_m->p.conn.scan_timeout * 10u);
    if (p_m->p.conn.extended != 0)
        for (count = 0, bit = 0; bit < 3; bit++)
            count = (uint8_t)(count + ((p_m->p.conn.phys >> bit) & 1));
    gatt_handle_conn_req(p_bd, type, p_m->p.conn.local_addr_type, p_m->p.conn.phys,
                         p_m->p.conn.scan_timeout, p_m->p.conn.param, count);
}

static void handle_disconnect(btif_down_msg_t* p_m)
{
    const uint16_t handle = p_m->p.disconn.handle;
    btif_link_t* p = le_link(handle);
    if (p == NULL) {
        BTIF_TRACE(TRACE_LEVEL_WARN,
                   "!!*btif_handle_le_disconnect_req: fail to find link for link_id 0x%02x",
                   handle);
        btif_le_disconn_rsp(handle, BTIF_CAUSE_INVALID, 0);
        return;
    }
    if (p->state == BTIF_LINK_OUTGOING) {
        BTIF_TRACE(TRACE_LEVEL_TRACE,
                   "btif_handle_le_disconnect_req: abort outgoing connect on link_id 0x%02x",
                   handle);
        p->state = BTIF_LINK_ABORTING;
    } else if (p->state == BTIF_LINK_DISCONNECTING) {
        btif_le_disconn_rsp(handle, BTIF_CAUSE_BUSY, 0);
        return;
    } else {
        p->state = BTIF_LINK_DISCONNECTING;
    }
    if (p->p_timer != NULL) bte_timer_stop(&p->p_timer);
    gatt_handle_disconn_req(p, p_m->p.disconn.reason);
}

static void handle_connect_cfm(btif_down_msg_t* p_m)
{
    const uint8_t* p_bd = p_m->p.conn_cfm.bd;
    btif_link_t* p = btif_find_link_by_bd(p_bd, BTIF_LINK_TYPE_LE);
    if (p == NULL) {
        btif_conn_rec_t rec;
        BTIF_TRACE(TRACE_LEVEL_WARN, "!!*btif_handle_le_connect_cfm: can not find link by addr %s",
                   trace_bdaddr(p_bd));
        memset(&rec, 0, sizeof(rec));
        memcpy(rec.bd, p_bd, 6);
        btif_le_conn_cmpl_info(7, 0, 0, &rec, 0, 0);
        return;
    }
    BTIF_TRACE(TRACE_LEVEL_INFO, "!**btif_handle_le_connect_cfm: link_state 0x%02x", p->state);
    if (p->state == BTIF_LINK_INCOMING && p_m->p.conn_cfm.accept == 1) {
        p->state = BTIF_LINK_ACCEPTED;
        BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_handle_le_connect_cfm: accept connection on bd_addr %s",
                   trace_bdaddr(p_bd));
        gatt_handle_conn_cfm(p_bd, 1);
        return;
    }
    if (p->state == BTIF_LINK_HELD) {
        BTIF_TRACE(TRACE_LEVEL_WARN,
                   "!!*btif_handle_le_connect_cfm: link_state 0x%02x disc_reason 0x%04x", p->state,
                   p->disc_reason);
        if (p_m->p.conn_cfm.accept == 1) {
            gatt_handle_conn_cfm(p_bd, 1);
            return;
        }
    } else if (p->state != BTIF_LINK_INCOMING) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_handle_le_connect_cfm: invalid link state 0x%02x",
                   p->state);
        return;
    }
    BTIF_TRACE(TRACE_LEVEL_TRACE, "btif_handle_le_connect_cfm: reject connection on bd_addr %s",
               trace_bdaddr(p_bd));
    drop_link_deferred(p);
    gatt_handle_conn_cfm(p_bd, 0);
    gatt_disconnected(p->handle);
    btif_release_link(p);
}

static void answer_if_not_queued(bool queued, uint16_t cmd)
{
    if (!queued) btif_rsp_with_cause(cmd, BTIF_CAUSE_NOT_QUEUED);
}

uint8_t btif_handle_command(void* p_msg)
{
    btif_down_msg_t* p_m = p_msg;
    bool kept = false;
    if (p_m == NULL) return 1;
    switch (p_m->cmd) {
        case 0x0001:
            handle_register(p_m);
            break;
        case 0x0009:
            btif_acl_priority_rsp(
                p_m->p.priority.bd, p_m->p.priority.conn_type, p_m->p.priority.priority,
                hci_set_acl_priority(p_m->p.priority.bd, p_m->p.priority.conn_type,
                                     p_m->p.priority.priority)
                    ? 0
                    : BTIF_CAUSE_INVALID);
            break;
        case 0x000B:
            hci_read_rssi(p_m->p.bd_only.bd, p_m->p.bd_only.addr_type);
            break;
        case 0x000D:
            if (!hci_cmd_vendor(p_m->p.vendor.opcode, p_m->p.vendor.data, p_m->p.vendor.len))
                btif_hci_vendor_cmd_rsp(1, p_m->p.vendor.opcode, BTIF_CAUSE_NOT_QUEUED, 0, NULL);
            break;
        case 0x0010:
            if (p_m->p.pairable.auth_flags < 0x0400 && p_m->p.pairable.io_cap < 5)
                sm_cfg_dev_security(
                    p_m->p.pairable.auth_flags,
                    (uint8_t)((p_m->p.pairable.io_cap & 7) | (p_m->p.pairable.oob ? 0x08 : 0) |
                              (p_m->p.pairable.le_pairable ? 0x10 : 0)));
            else
                btif_rsp_with_cause(0x0011, BTIF_CAUSE_INVALID);
            break;
        case 0x0013:
            sm_passkey_req_cfm(p_m->p.bd_code.bd, p_m->p.bd_code.addr_type,
                               p_m->p.bd_code.code != 1);
            break;
        case 0x0014:
            sm_passkey_req_reply_req(p_m->p.passkey.bd, p_m->p.passkey.addr_type,
                                     p_m->p.passkey.code != 1, p_m->p.passkey.passkey);
            break;
        case 0x0018: {
            btif_data_rec_t rec;
            memset(&rec, 0, sizeof(rec));
            memcpy(rec.bd, p_m->p.authen_cfm.bd, 6);
            rec.addr_type = p_m->p.authen_cfm.addr_type;
            rec.data_type = p_m->p.authen_cfm.key_type;
            btif_data_set_cfm(p_m->p.authen_cfm.cause, &rec);
            break;
        }
        case 0x001A:
            handle_key_cfm(p_m);
            break;
        case 0x001C:
            sm_user_cfm_req_cfm(p_m->p.bd_code.bd, p_m->p.bd_code.addr_type, p_m->p.bd_code.code);
            break;
        case 0x01BA:
            sm_just_work_req_cfm(p_m->p.bd_code.bd, p_m->p.bd_code.addr_type, p_m->p.bd_code.code);
            break;
        case 0x01BC:
            sm_user_passkey_notif_cfm(p_m->p.bd_code.bd, p_m->p.bd_code.addr_type,
                                      p_m->p.bd_code.code);
            break;
        case 0x0023:
            hci_read_remote_version_information(p_m->p.bd_only.bd, p_m->p.bd_only.addr_type);
            break;
        case 0x0101:
            sm_remote_oob_data_req_cfm(p_m->p.oob.bd, p_m->p.oob.addr_type, p_m->p.oob.oob,
                                       p_m->p.oob.code != 1);
            break;
        case 0x0104:
            kept = handle_update(p_m);
            break;
        case 0x0107:
        case 0x0130:
            break;
        case 0x0109:
            kept = handle_read_cfm(p_m);
            break;
        case 0x010B:
            if (connected(p_m->p.write_cfm.handle))
                gatt_handle_attr_write_cfm(p_m->p.write_cfm.handle, p_m->p.write_cfm.cause, 0, 0,
                                           NULL);
            break;
        case 0x010D:
            if (connected(p_m->p.read_cfm.handle)) {
                kept = p_m->p.read_cfm.len != 0;
                gatt_handle_attr_write_cfm(p_m->p.read_cfm.handle, p_m->p.read_cfm.cause,
                                           p_m->p.read_cfm.len, p_m->p.read_cfm.data_offset,
                                           kept ? p_m : NULL);
            }
            break;
        case 0x010F:
            if (connected(p_m->p.exec_cfm.handle))
                gatt_handle_exec_write_cfm(p_m->p.exec_cfm.handle, p_m->p.exec_cfm.cause,
                                           p_m->p.exec_cfm.attr_handle);
            break;
        case 0x0112:
            handle_discovery(p_m);
            break;
        case 0x0115:
            if (connected(p_m->p.disc.handle))
                gatt_handle_discovery_cfm(p_m->p.disc.handle, p_m->p.disc.type, p_m->p.disc.start,
                                          p_m->p.disc.end);
            break;
        case 0x0116:
            handle_read(p_m);
            break;
        case 0x011A:
        case 0x011C:
            kept = handle_write(p_m);
            break;
        case 0x011E: {
            const uint16_t cause = link_cause(p_m->p.handle_flag.handle);
            if (cause == 0)
                gatt_handle_exec_write_req(p_m->p.handle_flag.handle, p_m->p.handle_flag.flag);
            else
                btif_gatt_exec_write_rsp(p_m->p.handle_flag.handle, cause);
            break;
        }
        case 0x0121:
            if (connected(p_m->p.handle_flag.handle))
                gatt_handle_attr_ind_cfm(p_m->p.handle_flag.handle);
            break;
        case 0x0123: {
            const btif_link_t* p = le_link(p_m->p.security.handle);
            if (p != NULL && p->state == BTIF_LINK_CONNECTED)
                sm_le_authen_req(p->bd, p->addr_type, p_m->p.security.requirements,
                                 p_m->p.security.min_key_size);
            else
                btif_gatt_security_rsp(p_m->p.security.handle, 0, 0, BTIF_CAUSE_INVALID);
            break;
        }
        case 0x0126:
            handle_store(p_m);
            break;
        case 0x0128:
            handle_connect(p_m);
            break;
        case 0x012B:
            handle_connect_cfm(p_m);
            break;
        case 0x012D:
            handle_disconnect(p_m);
            break;
        case 0x0131:
            if (p_m->p.byte.value == 0)
                gatt_handle_le_adv_req(5, p_m);
            else if (p_m->p.byte.value == 1)
                gatt_handle_le_adv_req(4, p_m);
            else
                btif_le_adv_rsp(p_m->p.byte.value, BTIF_CAUSE_INVALID);
            break;
        case 0x0133:
            btif_le_set_adv_own_addr_type(p_m->p.adv_param.local_type);
            gatt_handle_le_adv_req(1, p_m);
            break;
        case 0x0135:
            gatt_handle_le_adv_req(p_m->p.adv_data.kind == 0 ? 2 : 3, p_m);
            if (p_m->p.adv_data.p_data != NULL) bte_buffer_put(p_m->p.adv_data.p_data);
            break;
        case 0x0137:
            answer_if_not_queued(
                hci_cmd_le_set_scan_enable(p_m->p.scan.enable, p_m->p.scan.filter_dup), 0x0138);
            break;
        case 0x0139:
            answer_if_not_queued(
                hci_cmd_le_set_scan_param(p_m->p.scan_param.type, p_m->p.scan_param.interval,
                                          p_m->p.scan_param.window, p_m->p.scan_param.local_type,
                                          p_m->p.scan_param.filter),
                0x013A);
            break;
        case 0x013C:
            gatt_handle_le_modify_white_list_req(p_m->p.white_list.op, p_m->p.white_list.bd,
                                                 p_m->p.white_list.addr_type);
            break;
        case 0x013E:
            if (le_link(p_m->p.update_param.handle) != NULL)
                gatt_handle_le_conn_update_req(p_m->p.update_param.handle, p_m);
            else
                btif_le_conn_update_rsp(p_m->p.update_param.handle, BTIF_CAUSE_NO_LINK);
            break;
        case 0x0141:
            if (le_link(p_m->p.handle_flag.handle) != NULL)
                gatt_handle_le_conn_update_cfm(p_m->p.handle_flag.handle,
                                               p_m->p.handle_flag.flag == 1 ? 0 : 0x0C00);
            break;
        case 0x015C:
            answer_if_not_queued(hci_cmd_le_set_host_chann_classif(p_m->p.chann.map), 0x015D);
            break;
        case 0x0160:
            hci_cmd_le_receiver_test(p_m->p.byte.value);
            break;
        case 0x0162:
            hci_cmd_le_transmitter_test(p_m->p.tx_test.channel, p_m->p.tx_test.len,
                                        p_m->p.tx_test.pattern);
            break;
        case 0x0164:
            hci_cmd_le_test_end();
            break;
        case 0x0168:
            hci_send_le_set_rand_addr(p_m->p.rand_addr.bd);
            break;
        case 0x016E:
            answer_if_not_queued(
                hci_cmd_le_write_sug_default_data_len(p_m->p.data_len.octets, p_m->p.data_len.time),
                0x016F);
            break;
        case 0x0170: {
            const btif_link_t* p = le_link(p_m->p.data_len.handle);
            if (p == NULL)
                btif_le_set_data_len_rsp(BTIF_CAUSE_INVALID, p_m->p.data_len.handle);
            else if (!hci_cmd_le_set_data_len(p->handle, p_m->p.data_len.octets,
                                              p_m->p.data_len.time))
                btif_le_set_data_len_rsp(BTIF_CAUSE_NOT_QUEUED, p->handle);
            break;
        }
        case 0x018F:
            answer_if_not_queued(
                hci_cmd_le_set_default_phy(p_m->p.phy.all, p_m->p.phy.tx, p_m->p.phy.rx), 0x0190);
            break;
        case 0x0191:
            if (!hci_cmd_le_set_phy(p_m->p.phy.handle, p_m->p.phy.all, p_m->p.phy.tx, p_m->p.phy.rx,
                                    p_m->p.phy.options))
                btif_le_set_phy_rsp(BTIF_CAUSE_NOT_QUEUED, p_m->p.phy.handle);
            break;
        case 0x01BD:
            gatt_handle_srv_register_req(p_m->p.srv_reg.count, p_m->p.srv_reg.p_table,
                                         p_m->p.srv_reg.start);
            break;
        case 0x01C5:
            if (connected(p_m->p.handle_flag.handle))
                gatt_handle_send_exchange_mtu_req(p_m->p.handle_flag.handle);
            break;
        default:
            BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_handle_command: unhandled command 0x%04x",
                       p_m->cmd);
            break;
    }
    if (!kept) bte_buffer_put(p_m);
    return 1;
}

void btif_entry(void* p_context)
{
    bte_entry_msg_t msg;
    (void)p_context;
    if (!bte_entry_msg_recv(btif_entry_id, &msg)) return;
    if (msg.cmd == BTIF_MSG_CMD)
        btif_handle_command(msg.p_data);
    else if (msg.cmd == BTE_MSG_TIMER_EXPIRY)
        btif_handle_timeout(bte_timer_msg_type(&msg), bte_timer_msg_value(&msg));
    else if ((msg.flags & BTE_MSG_FLAG_OWNED) && msg.p_data != NULL)
        bte_buffer_put(msg.p_data);
}

/* ---- GATT server and client messages ------------------------------------------------------ */

static void put16(void* p_msg, size_t off, uint16_t v)
{
    memcpy((uint8_t*)p_msg + off, &v, 2);
}

static void put32(void* p_msg, size_t off, uint32_t v)
{
    memcpy((uint8_t*)p_msg + off, &v, 4);
}

static void head(void* p_msg, size_t size, uint16_t cmd)
{
    memset(p_msg, 0, size);
    put16(p_msg, 2, cmd);
}

bool btif_gatt_attr_update_ind(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index,
                               uint16_t cause, const uint8_t* p_bd, uint8_t addr_type)
{
    btif_up_msg_t m;
    head(&m, sizeof(m), 0x0106);
    put32(&m, 4, srv);
    put32(&m, 8, req);
    put16(&m, 12, handle);
    put16(&m, 14, index);
    put16(&m, 16, cause);
    copy_bd((uint8_t*)&m + 18, p_bd);
    ((uint8_t*)&m)[24] = addr_type;
    return send_deferred(&m, 0x0106, handle);
}

bool btif_gatt_attr_read_ind(uint16_t handle, uint32_t srv, uint16_t index, uint16_t offset)
{
    btif_up_msg_t m;
    head(&m, sizeof(m), 0x0108);
    put16(&m, 4, handle);
    put32(&m, 8, srv);
    put16(&m, 12, index);
    put16(&m, 14, offset);
    return send_deferred(&m, 0x0108, handle);
}

bool btif_gatt_exec_write_ind(uint16_t handle, uint8_t flag)
{
    btif_up_msg_t m;
    head(&m, sizeof(m), 0x010E);
    put16(&m, 4, handle);
    ((uint8_t*)&m)[6] = flag;
    return send_deferred(&m, 0x010E, handle);
}

#define BTIF_CCCD_INFO_HDR 16
#define BTIF_DISC_IND_HDR 16
#define BTIF_NOTIFY_IND_HDR 12

/* Always takes the buffer (data at data_offset: count x (index, bits)). */
void btif_gatt_cccd_info(void* p_buf, uint16_t handle, uint32_t srv, uint16_t count,
                         uint16_t data_offset)
{
    head(p_buf, BTIF_CCCD_INFO_HDR, 0x0111);
    put16(p_buf, 4, handle);
    put32(p_buf, 8, srv);
    put16(p_buf, 12, count);
    put16(p_buf, 14, (uint16_t)(data_offset - BTIF_CCCD_INFO_HDR));
    send_own(p_buf, handle, true);
}

uint8_t btif_gatt_discovery_ind(void* p_buf, uint16_t handle, uint8_t type, uint16_t cause,
                                uint16_t count, uint16_t elem_len, uint16_t data_offset)
{
    if (p_buf == NULL || type < 1 || type > 5 || btif_check_gatt_link_connected(handle) == 0 ||
        data_offset < BTIF_DISC_IND_HDR)
        return 1;
    head(p_buf, BTIF_DISC_IND_HDR, 0x0114);
    put16(p_buf, 4, handle);
    ((uint8_t*)p_buf)[6] = type;
    put16(p_buf, 8, cause);
    put16(p_buf, 10, count);
    put16(p_buf, 12, elem_len);
    put16(p_buf, 14, (uint16_t)(data_offset - BTIF_DISC_IND_HDR));
    send_own(p_buf, handle, false);
    return 0;
}

/* 0x0120 notification, 0x0122 indication; always takes the buffer. */
void btif_gatt_attr_notify_ind(uint16_t cmd, void* p_buf, uint16_t handle, uint16_t attr_handle,
                               uint16_t len, uint16_t data_offset)
{
    head(p_buf, BTIF_NOTIFY_IND_HDR, cmd);
    put16(p_buf, 4, handle);
    put16(p_buf, 6, attr_handle);
    put16(p_buf, 8, len);
    put16(p_buf, 10, (uint16_t)(data_offset - BTIF_NOTIFY_IND_HDR));
    send_own(p_buf, handle, true);
}

bool btif_gatt_server_store_ind(uint8_t op, uint8_t addr_type, const uint8_t* p_bd, uint8_t len,
                                uint8_t* p_data)
{
    btif_up_msg_t m;
    head(&m, sizeof(m), 0x0125);
    ((uint8_t*)&m)[4] = op;
    ((uint8_t*)&m)[5] = addr_type;
    copy_bd((uint8_t*)&m + 6, p_bd);
    ((uint8_t*)&m)[12] = len;
    memcpy((uint8_t*)&m + 16, &p_data, sizeof(p_data));
    return send_copy(&m, 0x0125);
}
