/*
 * GAP LE bonding: the application's pairing parameters, pairing on a link, the Security
 * Manager's prompts relayed to the application as GAP messages and its answers carried back
 * down, and what goes into the bond store: the keys of a finished pairing, the key a link asks
 * for when it re-encrypts, and the CCCD values the GATT server keeps per bonded client.
 */

#include <string.h>

#include "blehost_bondflash.h"
#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "os_layer.h"

#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

#define BD_TYPE_NON_LE 0x10u
#define KEY_BUF_LEN 28u
#define LTK_DATA_SEC_LEVEL 27u
#define FIXED_PASSKEY_MAX 999999u
#define CAUSE_KEY_MISSING 0x0106u
#define CFM_ACCEPT 1u
#define CFM_REJECT 2u

enum {
    ACL_AUTHEN_START = 3,
    ACL_AUTHEN_SUCCESS = 4,
    ACL_AUTHEN_FAIL = 5,
    ACL_CONN_ENCRYPTED = 6,
    ACL_ADDR_RESOLVED = 9,
    ACL_PAIR_PROC_TYPE = 18,
};

uint8_t gap_param_oob_data[16];
uint32_t gap_param_fix_passkey;
uint8_t gap_param_fix_passkey_enable;
uint8_t gap_param_sec_req_enable;
uint16_t gap_param_sec_req_requirements;
uint8_t gap_param_key_min_size = 7;
uint8_t gap_param_key_manager;
uint8_t gap_local_irk[16];

static bool storage_on(void)
{
    return otp.le_bond_storage_enable != 0;
}

static bool stack_ready(void)
{
    return (gap_device_state & GAP_STATE_STACK_READY) != 0;
}

/* ---- parameters ----------------------------------------------------------------------------- */

static uint16_t invalid_set(uint16_t type)
{
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_set_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

uint16_t le_bond_set_param(uint16_t type, uint8_t len, const void* p_value)
{
    const uint8_t* v = p_value;
    if (v == NULL) return invalid_set(type);
    switch (type) {
        case GAP_PARAM_BOND_OOB_DATA:
            if (len != 16) return invalid_set(type);
            memcpy(gap_param_oob_data, v, 16);
            break;
        case GAP_PARAM_BOND_FIXED_PASSKEY: {
            uint32_t passkey;
            if (len != 4) return invalid_set(type);
            memcpy(&passkey, v, 4);
            if (passkey > FIXED_PASSKEY_MAX) return invalid_set(type);
            gap_param_fix_passkey = passkey;
            if (stack_ready())
                btif_le_cfg_passkey_value(passkey |
                                          (gap_param_fix_passkey_enable == 1 ? 0x80000000u : 0u));
            break;
        }
        case GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_fix_passkey_enable = v[0];
            break;
        case GAP_PARAM_BOND_SEC_REQ_ENABLE:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_sec_req_enable = v[0];
            break;
        case GAP_PARAM_BOND_SEC_REQ_REQUIREMENT:
            if (len != 2) return invalid_set(type);
            memcpy(&gap_param_sec_req_requirements, v, 2);
            break;
        case GAP_PARAM_BOND_MIN_KEY_SIZE:
            if (len != 1 || v[0] < 7 || v[0] > 16) return invalid_set(type);
            gap_param_key_min_size = v[0];
            break;
        case GAP_PARAM_BOND_KEY_MANAGER:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_key_manager = v[0];
            break;
        case GAP_PARAM_BOND_SIGN_KEY_FLAG:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            btif_le_cfg_sign_key_flag(v[0] & 1);
            break;
        default:
            return invalid_set(type);
    }
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_get_param(uint16_t type, void* p_value)
{
    uint8_t* v = p_value;
    if (v != NULL) {
        switch (type) {
            case GAP_PARAM_BOND_OOB_DATA:
                memcpy(v, gap_param_oob_data, 16);
                return 0;
            case GAP_PARAM_BOND_FIXED_PASSKEY:
                memcpy(v, &gap_param_fix_passkey, 4);
                return 0;
            case GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE:
                v[0] = gap_param_fix_passkey_enable;
                return 0;
            case GAP_PARAM_BOND_SEC_REQ_ENABLE:
                v[0] = gap_param_sec_req_enable;
                return 0;
            case GAP_PARAM_BOND_SEC_REQ_REQUIREMENT:
                memcpy(v, &gap_param_sec_req_requirements, 2);
                return 0;
            default:
                break;
        }
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_get_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

/* ---- application requests ------------------------------------------------------------------- */

static gap_link_t* connected_link(const char* p_caller, uint8_t conn_id)
{
    if (!le_link_check_conn_id_internal(p_caller, conn_id)) return NULL;
    return &gap_link_table[conn_id];
}

uint16_t le_bond_pair(uint8_t conn_id)
{
    const gap_link_t* l = connected_link("le_bond_pair", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    btif_gatt_security_req(l->conn_handle, gap_param_sec_req_requirements, gap_param_key_min_size);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_get_pair_procedure_type(uint8_t conn_id, uint8_t* p_type)
{
    const gap_link_t* l = connected_link("le_bond_get_pair_procedure_type", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    if (p_type != NULL) *p_type = l->pair_procedure_type;
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_get_display_key(uint8_t conn_id, uint32_t* p_key)
{
    const gap_link_t* l = connected_link("le_bond_get_display_key", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    if (p_key != NULL) *p_key = l->display_value;
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_passkey_input_confirm(uint8_t conn_id, uint32_t passkey, uint8_t cause)
{
    const gap_link_t* l = connected_link("le_bond_passkey_input_confirm", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    btif_user_passkey_req_reply_req(l->remote_bd, l->remote_bd_type, passkey, cause);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_passkey_display_confirm(uint8_t conn_id, uint8_t cause)
{
    const gap_link_t* l = connected_link("le_bond_passkey_display_confirm", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    btif_user_passkey_notif_cfm(l->remote_bd, l->remote_bd_type, cause);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_user_confirm(uint8_t conn_id, uint8_t cause)
{
    const gap_link_t* l = connected_link("le_bond_user_confirm", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    btif_user_cfm_req_cfm(l->remote_bd, l->remote_bd_type, cause);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_just_work_confirm(uint8_t conn_id, uint8_t cause)
{
    const gap_link_t* l;
    if (conn_id >= gap_param_link_num || !gap_link_table[conn_id].used) return GAP_CAUSE_NON_CONN;
    l = &gap_link_table[conn_id];
    btif_just_work_req_cfm(l->remote_bd, l->remote_bd_type, cause);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_oob_input_confirm(uint8_t conn_id, uint8_t cause)
{
    const gap_link_t* l = connected_link("le_bond_oob_input_confirm", conn_id);
    if (l == NULL) return GAP_CAUSE_NON_CONN;
    btif_remote_oob_req_cfm(l->remote_bd, gap_param_oob_data, cause, l->remote_bd_type);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_get_sec_level(uint8_t conn_id, uint8_t* p_level)
{
    uint8_t bd[6];
    uint8_t bd_type = 0;
    uint8_t key[KEY_BUF_LEN];
    le_key_entry_t* p_entry;
    if (p_level == NULL) return GAP_CAUSE_INVALID_PARAM;
    *p_level = 0;
    if (!le_get_conn_addr(conn_id, bd, &bd_type)) return GAP_CAUSE_INVALID_PARAM;
    p_entry = le_find_key_entry(bd, bd_type);
    if (p_entry == NULL) return GAP_CAUSE_INVALID_PARAM;
    memset(key, 0, sizeof(key));
    if (le_get_key(p_entry, LE_KEY_LOCAL_LTK, key) == 0) return GAP_CAUSE_INVALID_PARAM;
    GAP_TRACE(TRACE_LEVEL_INFO, "!**le_bond_get_sec_level: %d", key[LTK_DATA_SEC_LEVEL]);
    *p_level = key[LTK_DATA_SEC_LEVEL];
    memset(key, 0, sizeof(key));
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_delete_by_idx(uint8_t idx)
{
    le_key_entry_t* p_entry;
    if (!storage_on()) return GAP_CAUSE_NO_BOND;
    p_entry = le_find_key_entry_by_idx(idx);
    if (p_entry == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_delete_by_idx: invalid idx 0x%x", idx);
        return GAP_CAUSE_NO_BOND;
    }
    le_bond_send_bond_modify_info(GAP_BOND_MODIFY_DELETE, p_entry);
    le_delete_bond(p_entry);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_bond_delete_by_bd(const uint8_t* p_bd, uint8_t bd_type)
{
    le_key_entry_t* p_entry;
    if (!storage_on() || p_bd == NULL) return GAP_CAUSE_NO_BOND;
    p_entry = le_find_key_entry(p_bd, bd_type);
    if (p_entry == NULL) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_delete_by_bd: invalid addr %s, bd_type %d",
                  trace_bdaddr(p_bd), bd_type);
        return GAP_CAUSE_NO_BOND;
    }
    le_bond_send_bond_modify_info(GAP_BOND_MODIFY_DELETE, p_entry);
    le_delete_bond(p_entry);
    return GAP_CAUSE_SUCCESS;
}

void le_bond_clear_all_keys(void)
{
    if (!storage_on()) return;
    le_clear_all_keys();
    le_bond_send_bond_modify_info(GAP_BOND_MODIFY_CLEAR, NULL);
}

uint16_t le_bond_cfg_local_key_distribute(uint8_t init_dist, uint8_t rsp_dist)
{
    btif_le_cfg_local_key_distribute(init_dist, rsp_dist);
    return GAP_CAUSE_SUCCESS;
}

void le_bond_send_bond_modify_info(uint8_t type, le_key_entry_t* p_entry)
{
    gap_cb_bond_modify_t r;
    if (gap_app_cb == NULL || !stack_ready()) return;
    r.modify_type = type;
    r.p_entry = p_entry;
    gap_call_app_cb(GAP_CB_BOND_MODIFY, &r);
}

void le_bond_init(void)
{
    if (storage_on()) le_key_init();
}

void le_bond_handle_connect_cmpl_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    if (gap_param_sec_req_enable != 1 || p->p.conn_cmpl.cause != 0) return;
    btif_gatt_security_req(p->p.conn_cmpl.handle, gap_param_sec_req_requirements,
                           gap_param_key_min_size);
}

/* ---- upward messages ------------------------------------------------------------------------ */

/* A key entry that a pairing made and could not finish goes again, with its flash block. */
static void drop_new_bond(gap_link_t* l, le_key_entry_t* p_entry)
{
    if (l != NULL) l->bond_new = 0;
    if (p_entry == NULL) return;
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond: bond of idx %d not completed, removed", p_entry->idx);
    le_delete_bond(p_entry);
}

void le_bond_handle_acl_status_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t* bd = p->p.acl_status.bd;
    const uint8_t type = p->p.acl_status.addr_type;
    const uint8_t* data = p->p.acl_status.data;
    gap_link_t* l;
    if (p->p.acl_status.status == ACL_ADDR_RESOLVED) {
        const uint8_t* rbd = data;
        const uint8_t rtype = data[6];
        le_key_entry_t* p_entry;
        uint8_t local = 0;
        if (!storage_on()) return;
        GAP_TRACE(TRACE_LEVEL_TRACE,
                  "le_bond_handle_acl_status_info: BTIF_ACL_ADDR_RESOLVED, bd_addr %s, type %d",
                  trace_bdaddr(rbd), rtype);
        if (memcmp(rbd, BD_NULL, 6) == 0 || memcmp(rbd, bd, 6) == 0) return;
        p_entry = le_find_key_entry(rbd, (uint8_t)(rtype + 2));
        l = le_link_find_by_bd_addr(bd, type);
        if (l != NULL) local = l->local_bd_type;
        if (p_entry != NULL &&
            (memcmp(p_entry->remote_bd, bd, 6) != 0 || p_entry->local_bd_type != local))
            le_update_remote_bd(p_entry, bd, type, local);
        return;
    }
    l = le_link_find_by_bd_addr(bd, type);
    if (l == NULL) return;
    switch (p->p.acl_status.status) {
        case ACL_AUTHEN_START:
            l->bond_stored = 0;
            gap_send_authen_state_msg(l->conn_id, GAP_AUTHEN_STATE_STARTED, 0);
            break;
        case ACL_AUTHEN_SUCCESS:
            l->bond_new = 0;
            if (storage_on() && l->bond_stored) {
                le_key_entry_t* p_entry = le_find_key_entry(bd, type);
                if (p_entry != NULL) le_bond_send_bond_modify_info(GAP_BOND_MODIFY_ADD, p_entry);
            }
            gap_send_authen_state_msg(l->conn_id, GAP_AUTHEN_STATE_COMPLETE, 0);
            break;
        case ACL_AUTHEN_FAIL: {
            uint16_t cause = (uint16_t)(data[2] | data[3] << 8);
            if (cause == 0) {
                cause = GAP_CAUSE_AUTHEN_FAILED_UNKNOWN;
                GAP_TRACE(TRACE_LEVEL_ERROR, "!!!BTIF_ACL_AUTHEN_FAIL: cause error");
            }
            if (storage_on() && l->bond_new) drop_new_bond(l, le_find_key_entry(bd, type));
            if (cause == CAUSE_KEY_MISSING && storage_on()) {
                le_key_entry_t* p_entry = le_find_key_entry(bd, type);
                if (p_entry != NULL)
                    le_bond_send_bond_modify_info(GAP_BOND_MODIFY_KEY_MISSING, p_entry);
            }
            gap_send_authen_state_msg(l->conn_id, GAP_AUTHEN_STATE_COMPLETE, cause);
            break;
        }
        case ACL_CONN_ENCRYPTED:
            if (storage_on()) le_set_high_priority_bond(bd, type);
            break;
        case ACL_PAIR_PROC_TYPE:
            l->pair_procedure_type = data[0];
            break;
        default:
            break;
    }
}

void le_bond_handle_user_passkey_req_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l;
    btif_user_passkey_req_cfm(p->p.bd_flag.bd, p->p.bd_flag.addr_type, CFM_ACCEPT);
    l = le_link_find_by_bd_addr(p->p.bd_flag.bd, p->p.bd_flag.addr_type);
    if (l != NULL) gap_send_bond_passkey_input_msg(l->conn_id, p->p.bd_flag.flag);
}

void le_bond_handle_auth_result_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t* bd = p->p.authen.bd;
    const uint8_t type = p->p.authen.addr_type;
    const uint8_t key_type = p->p.authen.key_type;
    gap_link_t* l = le_link_find_by_bd_addr(bd, type);
    const uint8_t local = l != NULL ? l->local_bd_type : 0;
    le_key_entry_t* p_entry = le_find_key_entry(bd, type);
    bool made = false;
    uint8_t key[KEY_BUF_LEN];
    uint8_t key_len = p->p.authen.key_len;
    if (p_entry == NULL) {
        p_entry = le_allocate_key_entry(bd, type, local);
        if (p_entry == NULL) {
            GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_handle_auth_result_ind: no resource");
            if (gap_param_key_manager == 0) {
                le_key_entry_t* p_low = le_get_low_priority_bond();
                if (p_low != NULL) {
                    le_bond_send_bond_modify_info(GAP_BOND_MODIFY_DELETE, p_low);
                    le_delete_bond(p_low);
                }
            } else {
                le_bond_send_bond_modify_info(GAP_BOND_MODIFY_FULL, NULL);
            }
            p_entry = le_allocate_key_entry(bd, type, local);
            if (p_entry == NULL) {
                GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_bond_handle_auth_result_ind: allocate failed");
                btif_authen_result_cfm(bd, type, key_type, CFM_REJECT);
                return;
            }
        }
        made = true;
        if (l != NULL) l->bond_new = 1;
    }
    /* the IRK and CSRK records are 24 bytes: what the Security Manager gives is padded */
    memset(key, 0, sizeof(key));
    if (key_len > sizeof(key)) key_len = sizeof(key);
    memcpy(key, p->p.authen.key, key_len);
    if (key_type >= LE_KEY_REMOTE_IRK && key_type <= LE_KEY_REMOTE_CSRK && key_len < 24)
        key_len = 24;
    if (le_save_key(p_entry, key_type, key_len, key) == 0) {
        memset(key, 0, sizeof(key));
        /* a bond this pairing began is not left half-written in the table or the flash */
        if (made || (l != NULL && l->bond_new)) {
            drop_new_bond(l, p_entry);
        } else if (!(p_entry->flags & LE_KEY_STORE_REMOTE_BD_BIT)) {
            le_delete_key_entry(p_entry);
        }
        btif_authen_result_cfm(bd, type, key_type, CFM_REJECT);
        return;
    }
    memset(key, 0, sizeof(key));
    btif_authen_result_cfm(bd, type, key_type, 0);
    if ((key_type == LE_KEY_LOCAL_LTK || key_type == LE_KEY_REMOTE_LTK) && l != NULL &&
        !l->bond_stored)
        l->bond_stored = 1;
}

void le_bond_handle_auth_key_req_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint8_t* bd = p->p.bd_flag.bd;
    const uint8_t type = p->p.bd_flag.addr_type;
    const uint8_t key_type = p->p.bd_flag.flag;
    uint8_t key[KEY_BUF_LEN];
    uint8_t len = 0;
    le_key_entry_t* p_entry = le_find_key_entry(bd, type);
    if (p_entry == NULL) p_entry = le_find_entry_by_aes(bd, type);
    memset(key, 0, sizeof(key));
    if (p_entry != NULL) len = le_get_key(p_entry, key_type, key);
    btif_authen_key_req_cfm(bd, type, len, len != 0 ? key : NULL, key_type,
                            len != 0 ? CFM_ACCEPT : CFM_REJECT);
    memset(key, 0, sizeof(key));
}

void le_bond_handle_user_confirm_req_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_bd_addr(p->p.bd_value.bd, p->p.bd_value.addr_type);
    if (l == NULL) {
        btif_user_cfm_req_cfm(p->p.bd_value.bd, p->p.bd_value.addr_type, CFM_REJECT);
        return;
    }
    l->display_value = p->p.bd_value.value;
    gap_send_bond_user_confirm_msg(l->conn_id);
}

void le_bond_handle_user_passkey_notification_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_link_t* l = le_link_find_by_bd_addr(p->p.bd_value.bd, p->p.bd_value.addr_type);
    if (l == NULL) {
        btif_user_passkey_notif_cfm(p->p.bd_value.bd, p->p.bd_value.addr_type, CFM_REJECT);
        return;
    }
    l->display_value = p->p.bd_value.value;
    gap_send_bond_passkey_display_msg(l->conn_id);
}

void le_bond_handle_just_work_req_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l = le_link_find_by_bd_addr(p->p.bd_only.bd, p->p.bd_only.addr_type);
    if (l == NULL) {
        btif_just_work_req_cfm(p->p.bd_only.bd, p->p.bd_only.addr_type, CFM_REJECT);
        return;
    }
    gap_send_bond_just_work_msg(l->conn_id);
}

void le_bond_handle_remote_oob_data_req_ind(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const gap_link_t* l = le_link_find_by_bd_addr(p->p.bd_only.bd, LE_BD_TYPE_ANY);
    if (l == NULL) {
        btif_remote_oob_req_cfm(p->p.bd_only.bd, NULL, CFM_REJECT, p->p.bd_only.addr_type);
        return;
    }
    gap_send_bond_oob_input_msg(l->conn_id);
}

void le_bond_handle_gatt_security_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    const uint16_t cause = p->p.security.cause;
    const gap_link_t* l;
    if (cause != 0x05E3 && cause != 0x05E6 && cause != 0x05E7 && cause != 0x05EF) return;
    l = le_link_find_by_link_id(p->p.security.handle);
    if (l != NULL) gap_send_authen_state_msg(l->conn_id, GAP_AUTHEN_STATE_COMPLETE, cause);
}

void le_bond_handle_gatt_server_store_ind(void* p_msg)
{
    const uint8_t* m = p_msg;
    const uint8_t op = m[4];
    const uint8_t type = m[5];
    const uint8_t* bd = m + 6;
    const uint8_t len = m[12];
    uint8_t* p_data = NULL;
    const uint16_t size = (uint16_t)((otp.max_le_cccd_count + 1u) * 4u);
    uint8_t* scratch;
    le_key_entry_t* p_entry;
    uint8_t cause = 2;
    uint8_t out_len = 0;
    const uint8_t* out = NULL;
    memcpy(&p_data, m + 16, sizeof(p_data));
    scratch = os_mem_zalloc_intern(0, size, "le_bond_handle_gatt_server_store_ind", __LINE__);
    if (scratch == NULL) {
        if (p_data != NULL && len != 0) btif_buffer_put(p_data);
        btif_gatt_server_store_cfm(op, bd, type, 0, NULL, 3);
        return;
    }
    p_entry = le_find_key_entry(bd, type);
    if (p_entry == NULL) p_entry = le_find_entry_by_aes(bd, type);
    if ((op == 0 || op == 1) && p_entry != NULL) {
        if (op == 0) {
            if (le_get_cccd_data(p_entry, scratch) != 0) {
                cause = 0;
                out_len = scratch[0];
                out = scratch + LE_CCCD_HEADER_LEN;
            }
        } else {
            const uint16_t cap = (uint16_t)(4u * otp.max_le_cccd_count);
            uint8_t stored = 0;
            if (le_get_cccd_data(p_entry, scratch) != 0) stored = scratch[0];
            if (len > cap || (len != 0 && p_data == NULL)) {
                cause = 2;
            } else if (stored > 0 && stored < len && stored <= cap &&
                       memcmp(scratch + LE_CCCD_HEADER_LEN, p_data, stored) == 0 &&
                       le_add_cccd_data(p_entry, (uint16_t)(len - stored), stored, p_data) != 0) {
                cause = 0;
            } else {
                memset(scratch, 0, size);
                scratch[0] = len;
                if (len != 0) memcpy(scratch + LE_CCCD_HEADER_LEN, p_data, len);
                cause = le_save_cccd_data(p_entry, scratch) != 0 ? 0 : 2;
            }
        }
    }
    if (p_data != NULL && len != 0) btif_buffer_put(p_data);
    btif_gatt_server_store_cfm(op, bd, type, out_len, out, cause);
    os_mem_free(scratch);
}

void le_bond_handle_btif_msg(void* p_msg)
{
    btif_up_msg_t* p = p_msg;
    const uint8_t non_le = p->p.bd_only.addr_type == BD_TYPE_NON_LE;
    switch (p->cmd) {
        case 0x0008:
            if (!non_le) le_bond_handle_acl_status_info(p_msg);
            break;
        case 0x0012:
            if (!non_le) le_bond_handle_user_passkey_req_ind(p_msg);
            break;
        case 0x0017:
            if (!non_le && storage_on() && p->p.authen.key_type >= LE_KEY_LOCAL_LTK &&
                p->p.authen.key_type <= LE_KEY_REMOTE_CSRK)
                le_bond_handle_auth_result_ind(p_msg);
            break;
        case 0x0019:
            if (!non_le && storage_on()) le_bond_handle_auth_key_req_ind(p_msg);
            break;
        case 0x001B:
            if (!non_le) le_bond_handle_user_confirm_req_ind(p_msg);
            break;
        case 0x0100:
            le_bond_handle_remote_oob_data_req_ind(p_msg);
            break;
        case 0x0124:
            le_bond_handle_gatt_security_rsp(p_msg);
            break;
        case 0x0125:
            if (storage_on()) {
                le_bond_handle_gatt_server_store_ind(p_msg);
            } else {
                /* nothing is stored: the GATT server still needs its answer to go on with the
                 * link, and the indication's data buffer goes back */
                const uint8_t* m = p_msg;
                uint8_t* p_data = NULL;
                memcpy(&p_data, m + 16, sizeof(p_data));
                if (p_data != NULL && m[12] != 0) btif_buffer_put(p_data);
                btif_gatt_server_store_cfm(m[4], m + 6, m[5], 0, NULL, 2);
            }
            break;
        case 0x012C:
            if (gap_param_sec_req_enable == 1) le_bond_handle_connect_cmpl_info(p_msg);
            break;
        case 0x01B9:
            le_bond_handle_just_work_req_ind(p_msg);
            break;
        case 0x01BB:
            le_bond_handle_user_passkey_notification_ind(p_msg);
            break;
        default:
            break;
    }
}

void gap_bond_le_deinit(void)
{
    memset(gap_param_oob_data, 0, sizeof(gap_param_oob_data));
    gap_param_fix_passkey = 0;
    gap_param_fix_passkey_enable = 0;
    gap_param_sec_req_enable = 0;
    gap_param_sec_req_requirements = 0;
    gap_param_key_min_size = 7;
    gap_param_key_manager = 0;
    memset(gap_local_irk, 0, sizeof(gap_local_irk));
}
