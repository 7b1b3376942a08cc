/*
 * The downward half of the interface: the upper layer's requests packed into 64-byte messages
 * and queued to the interface's entry (blehost_btif.h). They run on the caller's task.
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_evdecode.h"
#include "blehost_fixpools.h"
#include "blehost_syspools.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "btif_glue.h"

#define BTIF_TRACE(level, ...) BT_TRACE(TRACE_MODULE_BTIF, (level), __VA_ARGS__)

bool btif_send_cmd(void* p_msg, bool copy)
{
    bte_entry_msg_t m;
    void* p_buf = p_msg;
    if (bte_deinit_flow) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_send_cmd: failed, in deinit flow");
        return false;
    }
    if (!bte_get_start_status()) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_send_cmd: failed, bte not started");
        return false;
    }
    btif_trace_raw("btif_send_cmd", true, p_msg, BTIF_DOWN_MSG_SIZE);
    if (copy) {
        p_buf = bte_buffer_get(btif_pool, BTIF_DOWN_MSG_SIZE);
        if (p_buf == NULL) return false;
        memcpy(p_buf, p_msg, BTIF_DOWN_MSG_SIZE);
    }
    memset(&m, 0, sizeof(m));
    m.cmd = BTIF_MSG_CMD;
    m.flags = BTE_MSG_FLAG_OWNED;
    m.data_offset = 0;
    m.data_len = BTIF_DOWN_MSG_SIZE;
    m.p_data = p_buf;
    if (!bte_entry_msg_send_intern(btif_entry_id, &m, __FILE__, __LINE__)) {
        bte_buffer_put(p_buf);
        return false;
    }
    return true;
}

bool btif_check_stack_ready(void)
{
    if (bte_deinit_flow) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_check_stack_ready: failed, in deinit flow");
        return false;
    }
    return bte_get_start_status();
}

void* btif_buffer_get(uint8_t pool, uint16_t data_len, uint16_t data_offset)
{
    if (data_offset < BTIF_DATA_OFFSET_MIN || (uint32_t)data_len + data_offset > 0xFFFFu)
        return NULL;
    return bte_buffer_get_intern(pool, (uint16_t)(data_len + data_offset), "btif_buffer_get",
                                 __LINE__);
}

void* btif_get_sys_buf(uint16_t data_len, uint16_t data_offset)
{
    return btif_buffer_get(bt_sys_pool, data_len, data_offset);
}

void btif_buffer_put(void* p_buf)
{
    bte_buffer_put_intern(p_buf, "btif_buffer_put", __LINE__);
}

/* A message built on the caller's stack. */
static void start(btif_down_msg_t* p_m, uint16_t cmd)
{
    memset(p_m, 0, sizeof(*p_m));
    p_m->cmd = cmd;
}

static void copy_bd(uint8_t* p_out, const uint8_t* p_bd)
{
    if (p_bd != NULL) memcpy(p_out, p_bd, 6);
}

bool btif_register_req(btif_callback_t callback)
{
    btif_down_msg_t m;
    start(&m, 0x0001);
    m.p.reg.callback = callback;
    return btif_send_cmd(&m, true);
}

bool btif_acl_priority_set_req(const uint8_t* p_bd, uint8_t conn_type, uint8_t priority)
{
    btif_down_msg_t m;
    start(&m, 0x0009);
    copy_bd(m.p.priority.bd, p_bd);
    m.p.priority.conn_type = conn_type;
    m.p.priority.priority = priority;
    return btif_send_cmd(&m, true);
}

static bool bd_only(uint16_t cmd, const uint8_t* p_bd, uint8_t addr_type)
{
    btif_down_msg_t m;
    start(&m, cmd);
    copy_bd(m.p.bd_only.bd, p_bd);
    m.p.bd_only.addr_type = addr_type;
    return btif_send_cmd(&m, true);
}

bool btif_read_rssi_req(const uint8_t* p_bd, uint8_t addr_type)
{
    return bd_only(0x000B, p_bd, addr_type);
}

bool btif_read_remote_version_req(const uint8_t* p_bd, uint8_t addr_type)
{
    return bd_only(0x0023, p_bd, addr_type);
}

bool btif_vendor_cmd_req(uint16_t opcode, uint8_t len, const uint8_t* p_data)
{
    btif_down_msg_t* p = bte_buffer_get(
        bt_sys_pool, (uint16_t)(len + 7u < BTIF_DOWN_MSG_SIZE ? BTIF_DOWN_MSG_SIZE : len + 7u));
    if (p == NULL) return false;
    memset(p, 0, BTIF_DOWN_MSG_SIZE);
    p->cmd = 0x000D;
    p->p.vendor.opcode = opcode;
    p->p.vendor.len = len;
    if (len != 0 && p_data != NULL) memcpy(p->p.vendor.data, p_data, len);
    return btif_send_cmd(p, false);
}

bool btif_pairable_mode_set_req(uint8_t le_pairable, uint16_t auth_flags, uint8_t io_cap,
                                uint8_t oob, uint8_t br_pairable)
{
    btif_down_msg_t m;
    start(&m, 0x0010);
    m.p.pairable.le_pairable = le_pairable;
    m.p.pairable.auth_flags = auth_flags;
    m.p.pairable.io_cap = io_cap;
    m.p.pairable.oob = oob;
    m.p.pairable.br_pairable = br_pairable;
    return btif_send_cmd(&m, true);
}

static bool bd_code(uint16_t cmd, const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    btif_down_msg_t m;
    start(&m, cmd);
    copy_bd(m.p.bd_code.bd, p_bd);
    m.p.bd_code.addr_type = addr_type;
    m.p.bd_code.code = code;
    return btif_send_cmd(&m, true);
}

bool btif_user_passkey_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    return bd_code(0x0013, p_bd, addr_type, code);
}

bool btif_user_cfm_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    return bd_code(0x001C, p_bd, addr_type, code);
}

bool btif_just_work_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    return bd_code(0x01BA, p_bd, addr_type, code);
}

bool btif_user_passkey_notif_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code)
{
    return bd_code(0x01BC, p_bd, addr_type, code);
}

bool btif_user_passkey_req_reply_req(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey,
                                     uint8_t code)
{
    btif_down_msg_t m;
    bool ok;
    start(&m, 0x0014);
    copy_bd(m.p.passkey.bd, p_bd);
    m.p.passkey.addr_type = addr_type;
    m.p.passkey.passkey = passkey;
    m.p.passkey.code = code;
    ok = btif_send_cmd(&m, true);
    memset(&m, 0, sizeof(m));
    return ok;
}

bool btif_authen_result_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_type, uint8_t cause)
{
    btif_down_msg_t m;
    start(&m, 0x0018);
    copy_bd(m.p.authen_cfm.bd, p_bd);
    m.p.authen_cfm.addr_type = addr_type;
    m.p.authen_cfm.key_type = key_type;
    m.p.authen_cfm.cause = cause;
    return btif_send_cmd(&m, true);
}

bool btif_authen_key_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_len,
                             const uint8_t* p_key, uint8_t key_type, uint8_t code)
{
    btif_down_msg_t m;
    bool ok;
    start(&m, 0x001A);
    copy_bd(m.p.key_cfm.bd, p_bd);
    m.p.key_cfm.addr_type = addr_type;
    if (key_len > sizeof(m.p.key_cfm.key)) key_len = sizeof(m.p.key_cfm.key);
    m.p.key_cfm.key_len = key_len;
    if (p_key != NULL) memcpy(m.p.key_cfm.key, p_key, key_len);
    m.p.key_cfm.key_type = key_type;
    m.p.key_cfm.code = code;
    ok = btif_send_cmd(&m, true);
    memset(&m, 0, sizeof(m));
    return ok;
}

bool btif_remote_oob_req_cfm(const uint8_t* p_bd, const uint8_t* p_oob, uint8_t code,
                             uint8_t addr_type)
{
    btif_down_msg_t m;
    bool ok;
    start(&m, 0x0101);
    copy_bd(m.p.oob.bd, p_bd);
    if (p_oob != NULL) memcpy(m.p.oob.oob, p_oob, 16);
    m.p.oob.code = code;
    m.p.oob.addr_type = addr_type;
    ok = btif_send_cmd(&m, true);
    memset(&m, 0, sizeof(m));
    return ok;
}

/* A data-carrying request: the header goes into the caller's buffer, or, without a value, into
 * a fresh interface buffer (the caller's is freed). False with the trace when the checks fail
 * (the caller keeps its buffer). */
static btif_down_msg_t* data_msg(const char* p_fn, void* p_buf, uint16_t len, uint16_t offset,
                                 uint16_t min_offset, uint32_t max_len, bool empty_allowed)
{
    btif_down_msg_t* p;
    if (len == 0 && empty_allowed) {
        if (p_buf != NULL) btif_buffer_put(p_buf);
        p = bte_buffer_get(btif_pool, BTIF_DOWN_MSG_SIZE);
        if (p != NULL) memset(p, 0, BTIF_DOWN_MSG_SIZE);
        return p;
    }
    if (p_buf == NULL || offset < min_offset || (max_len != 0 && len >= max_len)) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!%s: invalid offset %d, attr_len %d", trace_string(p_fn),
                   offset, len);
        return NULL;
    }
    p = p_buf;
    memset(p, 0, min_offset);
    return p;
}

bool btif_gatt_attr_update_req(void* p_buf, uint32_t srv, uint32_t req, uint8_t type,
                               uint16_t handle, uint16_t index, uint16_t len, uint16_t data_offset)
{
    btif_down_msg_t* p = data_msg("btif_gatt_attr_update_req", p_buf, len, data_offset, 22,
                                  (uint32_t)otp.le_max_mtu - 2u, true);
    if (p == NULL) return false;
    p->cmd = 0x0104;
    p->p.update.srv = srv;
    p->p.update.req = req;
    p->p.update.type = type;
    p->p.update.handle = handle;
    p->p.update.index = index;
    p->p.update.len = len;
    p->p.update.data_offset = len != 0 ? data_offset : 0;
    return btif_send_cmd(p, false);
}

static bool read_cfm(uint16_t cmd, const char* p_fn, void* p_buf, uint32_t srv, uint16_t handle,
                     uint16_t cause, uint16_t index, uint16_t len, uint16_t data_offset,
                     uint32_t max_len)
{
    btif_down_msg_t* p = data_msg(p_fn, p_buf, len, data_offset, 18, max_len, true);
    if (p == NULL) return false;
    p->cmd = cmd;
    p->p.read_cfm.srv = srv;
    p->p.read_cfm.handle = handle;
    p->p.read_cfm.cause = cause;
    p->p.read_cfm.index = index;
    p->p.read_cfm.len = len;
    p->p.read_cfm.data_offset = len != 0 ? data_offset : 0;
    return btif_send_cmd(p, false);
}

bool btif_gatt_attr_read_cfm(void* p_buf, uint32_t srv, uint16_t handle, uint16_t cause,
                             uint16_t index, uint16_t len, uint16_t data_offset)
{
    return read_cfm(0x0109, "btif_gatt_attr_read_cfm", p_buf, srv, handle, cause, index, len,
                    data_offset, otp.le_max_mtu);
}

bool btif_gatt_attr_prep_write_cfm(void* p_buf, uint32_t srv, uint16_t handle, uint16_t cause,
                                   uint16_t index, uint16_t len, uint16_t data_offset)
{
    return read_cfm(0x010D, "btif_gatt_attr_prep_write_cfm", p_buf, srv, handle, cause, index, len,
                    data_offset, 0);
}

bool btif_gatt_attr_write_req(void* p_buf, uint16_t handle, uint8_t type, uint16_t attr_handle,
                              uint16_t len, uint16_t data_offset)
{
    btif_down_msg_t* p = data_msg("btif_gatt_attr_write_req", p_buf, len, data_offset, 16,
                                  (uint32_t)otp.le_max_mtu - 2u, false);
    if (p == NULL) return false;
    p->cmd = 0x011A;
    p->p.write.handle = handle;
    p->p.write.type = type;
    p->p.write.attr_handle = attr_handle;
    p->p.write.len = len;
    p->p.write.value_offset = 0;
    p->p.write.data_offset = data_offset;
    return btif_send_cmd(p, false);
}

bool btif_gatt_attr_prep_write_req(void* p_buf, uint16_t handle, uint16_t attr_handle, uint16_t len,
                                   uint16_t value_offset, uint16_t data_offset)
{
    btif_down_msg_t* p = data_msg("btif_gatt_attr_prep_write_req", p_buf, len, data_offset, 16,
                                  (uint32_t)otp.le_max_mtu - 4u, false);
    if (p == NULL) return false;
    p->cmd = 0x011C;
    p->p.write.handle = handle;
    p->p.write.type = 3;
    p->p.write.attr_handle = attr_handle;
    p->p.write.len = len;
    p->p.write.value_offset = value_offset;
    p->p.write.data_offset = data_offset;
    return btif_send_cmd(p, false);
}

bool btif_gatt_server_store_cfm(uint8_t op, const uint8_t* p_bd, uint8_t addr_type, uint8_t len,
                                const uint8_t* p_data, uint8_t status)
{
    btif_down_msg_t m;
    if (len > 4u * otp.max_le_cccd_count) {
        BTIF_TRACE(TRACE_LEVEL_ERROR, "!!!btif_gatt_server_store_cfm: invalid data_len %d", len);
        return false;
    }
    start(&m, 0x0126);
    m.p.store.op = op;
    copy_bd(m.p.store.bd, p_bd);
    m.p.store.addr_type = addr_type;
    m.p.store.len = len;
    m.p.store.status = status;
    if (p_data != NULL && len != 0) {
        m.p.store.p_data = bte_buffer_get(bt_sys_pool, len);
        if (m.p.store.p_data == NULL) return false;
        memcpy(m.p.store.p_data, p_data, len);
    }
    if (btif_send_cmd(&m, true)) return true;
    if (m.p.store.p_data != NULL) bte_buffer_put(m.p.store.p_data);
    return false;
}

bool btif_le_conn_req(uint8_t extended, const uint8_t* p_bd, uint8_t addr_type,
                      uint8_t local_addr_type, uint8_t phys, uint16_t scan_timeout,
                      const btif_conn_param_t* p_params)
{
    btif_down_msg_t m;
    uint8_t n = 1, bit;
    start(&m, 0x0128);
    m.p.conn.extended = extended;
    copy_bd(m.p.conn.bd, p_bd);
    m.p.conn.addr_type = addr_type;
    m.p.conn.local_addr_type = local_addr_type;
    m.p.conn.phys = phys;
    m.p.conn.scan_timeout = scan_timeout;
    if (extended != 0)
        for (n = 0, bit = 0; bit < 3; bit++) n = (uint8_t)(n + ((phys >> bit) & 1));
    if (p_params != NULL && n != 0) memcpy(m.p.conn.param, p_params, n * sizeof(*p_params));
    return btif_send_cmd(&m, true);
}

bool btif_le_conn_cfm(const uint8_t* p_bd, uint8_t accept)
{
    btif_down_msg_t m;
    start(&m, 0x012B);
    copy_bd(m.p.conn_cfm.bd, p_bd);
    m.p.conn_cfm.accept = accept;
    return btif_send_cmd(&m, true);
}

bool btif_le_disconn_req(uint16_t handle, uint16_t reason)
{
    btif_down_msg_t m;
    start(&m, 0x012D);
    m.p.disconn.handle = handle;
    m.p.disconn.reason = reason;
    return btif_send_cmd(&m, true);
}

bool btif_le_disconn_cfm(uint16_t handle)
{
    btif_down_msg_t m;
    start(&m, 0x0130);
    m.p.handle_flag.handle = handle;
    return btif_send_cmd(&m, true);
}

bool btif_le_adv_req(uint8_t mode)
{
    btif_down_msg_t m;
    start(&m, 0x0131);
    m.p.byte.value = mode;
    return btif_send_cmd(&m, true);
}

bool btif_le_adv_param_set_req(uint8_t type, uint8_t filter, uint8_t chann_map,
                               uint16_t interval_min, uint16_t interval_max,
                               const uint8_t* p_direct_bd, uint8_t direct_type, uint8_t local_type)
{
    btif_down_msg_t m;
    start(&m, 0x0133);
    m.p.adv_param.type = type;
    m.p.adv_param.filter = filter;
    m.p.adv_param.chann_map = chann_map;
    m.p.adv_param.interval_min = interval_min;
    m.p.adv_param.interval_max = interval_max;
    copy_bd(m.p.adv_param.direct_bd, p_direct_bd);
    m.p.adv_param.direct_type = direct_type;
    m.p.adv_param.local_type = local_type;
    return btif_send_cmd(&m, true);
}

bool btif_le_adv_data_set_req(uint8_t kind, uint8_t len, const uint8_t* p_data)
{
    btif_down_msg_t m;
    start(&m, 0x0135);
    if (len >= 32) {
        BTIF_TRACE(TRACE_LEVEL_WARN,
                   "!!*btif_le_adv_data_set_req data_len %d, truncated to 31 bytes", len);
        len = 31;
    }
    m.p.adv_data.kind = kind;
    m.p.adv_data.len = len;
    if (len != 0) {
        m.p.adv_data.p_data = bte_buffer_get(btif_pool, len);
        if (m.p.adv_data.p_data == NULL) return false;
        memcpy(m.p.adv_data.p_data, p_data, len);
    }
    if (btif_send_cmd(&m, true)) return true;
    if (m.p.adv_data.p_data != NULL) bte_buffer_put(m.p.adv_data.p_data);
    return false;
}

bool btif_le_scan_req(uint8_t enable, uint8_t filter_dup)
{
    btif_down_msg_t m;
    start(&m, 0x0137);
    m.p.scan.enable = enable;
    m.p.scan.filter_dup = filter_dup;
    return btif_send_cmd(&m, true);
}

bool btif_le_scan_param_set_req(uint8_t type, uint16_t interval, uint16_t window, uint8_t filter,
                                uint8_t local_type)
{
    btif_down_msg_t m;
    start(&m, 0x0139);
    m.p.scan_param.type = type;
    m.p.scan_param.interval = interval;
    m.p.scan_param.window = window;
    m.p.scan_param.filter = filter;
    m.p.scan_param.local_type = local_type;
    return btif_send_cmd(&m, true);
}

bool btif_le_modify_white_list_req(uint8_t op, const uint8_t* p_bd, uint8_t addr_type)
{
    btif_down_msg_t m;
    start(&m, 0x013C);
    m.p.white_list.op = op;
    copy_bd(m.p.white_list.bd, p_bd);
    m.p.white_list.addr_type = addr_type;
    return btif_send_cmd(&m, true);
}

bool btif_le_conn_update_req(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                             uint16_t latency, uint16_t timeout, uint16_t ce_min, uint16_t ce_max)
{
    btif_down_msg_t m;
    start(&m, 0x013E);
    m.p.update_param.handle = handle;
    m.p.update_param.interval_min = interval_min;
    m.p.update_param.interval_max = interval_max;
    m.p.update_param.latency = latency;
    m.p.update_param.timeout = timeout;
    m.p.update_param.ce_min = ce_min;
    m.p.update_param.ce_max = ce_max;
    return btif_send_cmd(&m, true);
}

bool btif_le_conn_update_cfm(uint16_t handle, uint8_t accept)
{
    btif_down_msg_t m;
    start(&m, 0x0141);
    m.p.handle_flag.handle = handle;
    m.p.handle_flag.flag = accept;
    return btif_send_cmd(&m, true);
}

bool btif_le_set_rand_addr_req(const uint8_t* p_bd)
{
    btif_down_msg_t m;
    if (p_bd == NULL) return false;
    start(&m, 0x0168);
    copy_bd(m.p.rand_addr.bd, p_bd);
    return btif_send_cmd(&m, true);
}

static bool data_len(uint16_t cmd, uint16_t handle, uint16_t octets, uint16_t time)
{
    btif_down_msg_t m;
    start(&m, cmd);
    m.p.data_len.handle = handle;
    m.p.data_len.octets = octets;
    m.p.data_len.time = time;
    return btif_send_cmd(&m, true);
}

bool btif_le_write_default_data_len_req(uint16_t octets, uint16_t time)
{
    return data_len(0x016E, 0, octets, time);
}

bool btif_le_set_data_len_req(uint16_t handle, uint16_t octets, uint16_t time)
{
    return data_len(0x0170, handle, octets, time);
}

static bool phy(uint16_t cmd, uint16_t handle, uint8_t all, uint8_t tx, uint8_t rx, uint8_t options)
{
    btif_down_msg_t m;
    start(&m, cmd);
    m.p.phy.handle = handle;
    m.p.phy.all = all;
    m.p.phy.tx = tx;
    m.p.phy.rx = rx;
    m.p.phy.options = options;
    return btif_send_cmd(&m, true);
}

bool btif_le_set_default_phy_req(uint8_t all, uint8_t tx, uint8_t rx)
{
    return phy(0x018F, 0, all, tx, rx, 0);
}

bool btif_le_set_phy_req(uint16_t handle, uint8_t all, uint8_t tx, uint8_t rx, uint8_t options)
{
    return phy(0x0191, handle, all, tx, rx, options);
}

bool btif_le_cfg_passkey_value(uint32_t word)
{
    const uint32_t passkey = (word & 0x80000000u) ? (word & 0x7FFFFFFFu) : 0xFFFFFFFFu;
    return sm_cfg_le_ssp_param(passkey) == 0;
}

bool btif_gatt_attr_update_status_cfm(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index)
{
    btif_down_msg_t m;
    start(&m, 0x0107);
    memcpy(m.p.raw, &srv, 4);
    memcpy(m.p.raw + 4, &req, 4);
    memcpy(m.p.raw + 8, &handle, 2);
    memcpy(m.p.raw + 10, &index, 2);
    return btif_send_cmd(&m, true);
}

bool btif_gatt_attr_write_req_cfm(uint16_t handle, uint32_t srv, uint16_t cause, uint16_t index)
{
    btif_down_msg_t m;
    start(&m, 0x010B);
    m.p.write_cfm.handle = handle;
    m.p.write_cfm.srv = srv;
    m.p.write_cfm.cause = cause;
    m.p.write_cfm.index = index;
    return btif_send_cmd(&m, true);
}

bool btif_gatt_attr_exec_write_cfm(uint16_t handle, uint16_t cause, uint16_t attr_handle)
{
    btif_down_msg_t m;
    start(&m, 0x010F);
    m.p.exec_cfm.handle = handle;
    m.p.exec_cfm.cause = cause;
    m.p.exec_cfm.attr_handle = attr_handle;
    return btif_send_cmd(&m, true);
}

bool btif_gatt_discovery_req(uint16_t handle, uint8_t type, uint16_t start_handle,
                             uint16_t end_handle, uint16_t uuid16, const uint8_t* p_uuid128)
{
    btif_down_msg_t m;
    start(&m, 0x0112);
    m.p.disc.handle = handle;
    m.p.disc.type = type;
    m.p.disc.start = start_handle;
    m.p.disc.end = end_handle;
    m.p.disc.uuid16 = uuid16;
    if (p_uuid128 != NULL) memcpy(m.p.disc.uuid128, p_uuid128, 16);
    return btif_send_cmd(&m, true);
}

bool btif_gatt_discovery_cfm(uint16_t handle, uint8_t type, uint16_t next_start,
                             uint16_t end_handle)
{
    btif_down_msg_t m;
    start(&m, 0x0115);
    m.p.disc.handle = handle;
    m.p.disc.type = type;
    m.p.disc.start = next_start;
    m.p.disc.end = end_handle;
    return btif_send_cmd(&m, true);
}

bool btif_gatt_attr_read_req(uint16_t handle, uint8_t type, uint16_t value_offset,
                             uint16_t start_handle, uint16_t end_handle, uint16_t uuid16,
                             const uint8_t* p_uuid128)
{
    btif_down_msg_t m;
    start(&m, 0x0116);
    m.p.read.handle = handle;
    m.p.read.type = type;
    m.p.read.value_offset = value_offset;
    m.p.read.start = start_handle;
    m.p.read.end = end_handle;
    m.p.read.uuid16 = uuid16;
    if (p_uuid128 != NULL) memcpy(m.p.read.uuid128, p_uuid128, 16);
    return btif_send_cmd(&m, true);
}

static bool handle_flag(uint16_t cmd, uint16_t handle, uint8_t flag)
{
    btif_down_msg_t m;
    start(&m, cmd);
    m.p.handle_flag.handle = handle;
    m.p.handle_flag.flag = flag;
    return btif_send_cmd(&m, true);
}

bool btif_gatt_attr_exec_write_req(uint16_t handle, uint8_t flag)
{
    return handle_flag(0x011E, handle, flag);
}

bool btif_gatt_attr_cfm(uint16_t handle)
{
    return handle_flag(0x0121, handle, 0);
}

bool btif_gatt_send_exchange_mtu_req(uint16_t handle)
{
    return handle_flag(0x01C5, handle, 0);
}

bool btif_gatt_security_req(uint16_t handle, uint16_t requirements, uint8_t min_key_size)
{
    btif_down_msg_t m;
    start(&m, 0x0123);
    m.p.security.handle = handle;
    m.p.security.requirements = requirements;
    m.p.security.min_key_size = min_key_size;
    return btif_send_cmd(&m, true);
}

bool btif_le_set_chann_classif_req(const uint8_t* p_map)
{
    btif_down_msg_t m;
    start(&m, 0x015C);
    if (p_map != NULL) memcpy(m.p.chann.map, p_map, 5);
    return btif_send_cmd(&m, true);
}

bool btif_le_receiver_test_req(uint8_t channel)
{
    btif_down_msg_t m;
    start(&m, 0x0160);
    m.p.byte.value = channel;
    return btif_send_cmd(&m, true);
}

bool btif_le_transmitter_test_req(uint8_t channel, uint8_t len, uint8_t pattern)
{
    btif_down_msg_t m;
    start(&m, 0x0162);
    m.p.tx_test.channel = channel;
    m.p.tx_test.len = len;
    m.p.tx_test.pattern = pattern;
    return btif_send_cmd(&m, true);
}

bool btif_le_test_end_req(void)
{
    btif_down_msg_t m;
    start(&m, 0x0164);
    return btif_send_cmd(&m, true);
}

bool btif_gatt_srv2_reg_req(uint16_t count, const void* p_table, uint16_t start_handle)
{
    btif_down_msg_t m;
    start(&m, 0x01BD);
    m.p.srv_reg.count = count;
    m.p.srv_reg.p_table = p_table;
    m.p.srv_reg.start = start_handle;
    return btif_send_cmd(&m, true);
}

void btif_le_cfg_local_key_distribute(uint8_t init_dist, uint8_t rsp_dist)
{
    sm_set_local_key_dist(init_dist, rsp_dist);
}

void btif_le_cfg_sign_key_flag(uint8_t flag)
{
    sm_cfg_sign_key_flag(flag);
}

void btif_le_cfg_sc_enc_key_flag(uint8_t flag)
{
    sm_cfg_sc_enc_key_flag(flag);
}

bool btif_le_cfg_local_identity_address(const uint8_t* p_bd, uint8_t type)
{
    return sm_set_local_ident_addr(p_bd, type);
}

bool btif_le_gen_rand_addr(uint8_t kind, uint8_t* p_out)
{
    return sm_gen_rand_addr(kind, p_out);
}

void btif_le_cfg_slave_init_mtu(uint8_t flag)
{
    gatt_cfg_slave_init_mtu(flag);
}

void btif_le_cfg_master_init_mtu(uint8_t flag)
{
    gatt_cfg_master_init_mtu(flag);
}

bool btif_le_scan_filter_register_cb(uint8_t enable, hci_report_filter_t filter)
{
    return hci_le_scan_filter_register_cb(enable, filter);
}
