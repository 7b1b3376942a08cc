/*
 * GAP LE core: the LE GAP's initialisation, the LE parameters of the application, the device
 * state with its change notification, the start-up sequence that configures the controller
 * after activation, single-request operations, and the router that hands every upward message
 * to the GAP module that owns it.
 */

#include <string.h>

#include "blehost_btif.h"
#include "blehost_gap.h"
#include "bt_otp.h"
#include "bt_trace.h"

#define GAP_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

#define GAP_EFUSE_BLOCK_LEN 112u

void gap_common_set_le_mode(void);

gap_cb_t gap_app_cb;
uint8_t gap_device_state;
uint8_t old_device_state;
uint16_t gap_init_flag = GAP_INIT_DEFAULT;
uint8_t gap_msg_info_use_msg = 1;
uint8_t gap_link_credits;
uint8_t gap_handle_create_conn_ind;

static uint16_t gap_param_appearance;
static char gap_param_device_name[GAP_DEVICE_NAME_LEN] = "GAP";
static uint8_t gap_param_random_addr[6];
static uint8_t gap_param_default_all_phys;
static uint8_t gap_param_default_tx_phys;
static uint8_t gap_param_default_rx_phys;
static uint16_t gap_param_tx_octets = 251;
static uint16_t gap_param_tx_time = 2120;
static uint8_t gap_param_slave_init_mtu;
static uint8_t gap_param_master_init_mtu;
static uint8_t gap_local_features[8];
static uint16_t gap_data_pool_id;
static uint16_t gap_data_offset;
static uint8_t gap_white_list_size;
static uint8_t gap_connected_bd[6];
static uint8_t gap_connected_bd_type;

/* ---- device state ------------------------------------------------------------------------ */

uint8_t gap_adv_state(void)
{
    return (uint8_t)((gap_device_state & GAP_STATE_ADV_MASK) >> GAP_STATE_ADV_SHIFT);
}

void gap_set_adv_state(uint8_t state)
{
    gap_device_state = (uint8_t)((gap_device_state & ~GAP_STATE_ADV_MASK) |
                                 ((state << GAP_STATE_ADV_SHIFT) & GAP_STATE_ADV_MASK));
}

uint8_t gap_scan_state(void)
{
    return (uint8_t)((gap_device_state & GAP_STATE_SCAN_MASK) >> GAP_STATE_SCAN_SHIFT);
}

void gap_set_scan_state(uint8_t state)
{
    gap_device_state = (uint8_t)((gap_device_state & ~GAP_STATE_SCAN_MASK) |
                                 ((state << GAP_STATE_SCAN_SHIFT) & GAP_STATE_SCAN_MASK));
}

uint8_t gap_conn_dev_state(void)
{
    return (uint8_t)((gap_device_state & GAP_STATE_CONN_MASK) >> GAP_STATE_CONN_SHIFT);
}

void gap_set_conn_dev_state(uint8_t state)
{
    gap_device_state = (uint8_t)((gap_device_state & ~GAP_STATE_CONN_MASK) |
                                 ((state << GAP_STATE_CONN_SHIFT) & GAP_STATE_CONN_MASK));
}

void gap_send_dev_state(uint16_t cause)
{
    if (((gap_device_state ^ old_device_state) & (uint8_t)~GAP_STATE_ADV_SUB) == 0) return;
    GAP_TRACE(TRACE_LEVEL_TRACE, "gap_send_dev_state: old state 0x%x, new state 0x%x, cause 0x%x",
              old_device_state, gap_device_state, cause);
    gap_send_dev_state_msg(gap_device_state, cause);
    old_device_state = gap_device_state;
}

void gap_stack_ready(void)
{
    gap_device_state |= GAP_STATE_STACK_READY;
    gap_send_dev_state(0);
}

uint16_t gap_call_app_cb(uint8_t type, void* p_record)
{
    void* cell = p_record;
    if (gap_app_cb == NULL) return 0;
    return gap_app_cb(type, &cell);
}

/* ---- initialisation and parameters ------------------------------------------------------- */

bool le_gap_init(uint8_t link_num)
{
    if (!btif_check_stack_ready()) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_gap_init: failed, stack not ready");
        return false;
    }
    gap_common_set_le_mode();
    if (link_num > otp.max_link_num) {
        GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_gap_init falied: link_num %d > efuse setting %d",
                  link_num, otp.max_link_num);
        return false;
    }
    le_link_init(link_num);
    le_bond_init();
    return true;
}

void le_register_app_cb(gap_cb_t cb)
{
    gap_app_cb = cb;
}

void le_gap_msg_info_way(bool use_msg)
{
    gap_msg_info_use_msg = use_msg ? 1 : 0;
}

uint8_t le_get_max_link_num(void)
{
    return otp.max_link_num;
}

void le_load_upper_stack_efuse(void* p_dest)
{
    size_t n = sizeof(otp) < GAP_EFUSE_BLOCK_LEN ? sizeof(otp) : GAP_EFUSE_BLOCK_LEN;
    if (p_dest == NULL) return;
    memset(p_dest, 0, GAP_EFUSE_BLOCK_LEN);
    memcpy(p_dest, &otp, n);
}

bool le_check_supported_features(uint8_t byte_index, uint8_t mask)
{
    if (byte_index >= sizeof(gap_local_features)) return false;
    return (gap_local_features[byte_index] & mask) != 0;
}

static uint16_t invalid_set(uint16_t type)
{
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_set_gap_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

uint16_t le_set_gap_param(uint16_t type, uint8_t len, const void* p_value)
{
    const uint8_t* v = p_value;
    if (v == NULL) return invalid_set(type);
    switch (type) {
        case 0x0221:
            if (len != 2) return invalid_set(type);
            memcpy(&gap_param_appearance, v, 2);
            gaps_set_parameter(1, 2, &gap_param_appearance);
            break;
        case 0x0222: {
            size_t n = len < GAP_DEVICE_NAME_LEN - 1 ? len : GAP_DEVICE_NAME_LEN - 1;
            memset(gap_param_device_name, 0, sizeof(gap_param_device_name));
            memcpy(gap_param_device_name, v, n);
            gaps_set_parameter(0, GAP_DEVICE_NAME_LEN, gap_param_device_name);
            break;
        }
        case 0x0223:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_slave_init_mtu = v[0];
            btif_le_cfg_slave_init_mtu(v[0]);
            break;
        case 0x0224:
            if (len != 6) return invalid_set(type);
            memcpy(gap_param_random_addr, v, 6);
            gap_init_flag |= GAP_INIT_RAND_ADDR;
            break;
        case 0x0228:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_handle_create_conn_ind = v[0];
            break;
        case 0x0229:
            if (len != 1 || v[0] > 3) return invalid_set(type);
            gap_param_default_all_phys = v[0];
            gap_init_flag |= GAP_INIT_DEFAULT_PHY;
            break;
        case 0x022A:
        case 0x022B:
            if (len != 1 || v[0] > 7) return invalid_set(type);
            if (type == 0x022A)
                gap_param_default_tx_phys = v[0];
            else
                gap_param_default_rx_phys = v[0];
            gap_init_flag |= GAP_INIT_DEFAULT_PHY;
            break;
        case 0x022E:
            if (len != 2) return invalid_set(type);
            memcpy(&gap_param_tx_octets, v, 2);
            break;
        case 0x022F:
            if (len != 2) return invalid_set(type);
            memcpy(&gap_param_tx_time, v, 2);
            break;
        case 0x023B:
            if (len != 1 || v[0] > 1) return invalid_set(type);
            gap_param_master_init_mtu = v[0];
            btif_le_cfg_master_init_mtu(v[0]);
            break;
        default:
            return invalid_set(type);
    }
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_get_gap_param(uint16_t type, void* p_value)
{
    uint8_t* v = p_value;
    if (v != NULL) {
        switch (type) {
            case 0x0220:
                v[0] = gap_device_state;
                return 0;
            case 0x0221:
                memcpy(v, &gap_param_appearance, 2);
                return 0;
            case 0x0224:
                memcpy(v, gap_param_random_addr, 6);
                return 0;
            case 0x0226:
                memcpy(v, gap_connected_bd, 6);
                return 0;
            case 0x0227:
                v[0] = gap_connected_bd_type;
                return 0;
            case 0x0230:
                memcpy(v, gap_local_features, 8);
                return 0;
            case 0x0231:
                memcpy(v, &gap_data_pool_id, 2);
                return 0;
            case 0x0232:
                memcpy(v, &gap_data_offset, 2);
                return 0;
            case 0x0233:
                v[0] = gap_link_credits;
                return 0;
            case 0x0234:
                v[0] = gap_white_list_size;
                return 0;
            default:
                break;
        }
    }
    GAP_TRACE(TRACE_LEVEL_ERROR, "!!!le_get_gap_param: invalid param 0x%x", type);
    return GAP_CAUSE_INVALID_PARAM;
}

/* the connected device, for parameters 0x0226 and 0x0227 (from the link manager) */
void gap_le_set_connected_dev(const uint8_t* p_bd, uint8_t bd_type);
void gap_le_set_connected_dev(const uint8_t* p_bd, uint8_t bd_type)
{
    memcpy(gap_connected_bd, p_bd, 6);
    gap_connected_bd_type = bd_type;
}

/* ---- single requests ---------------------------------------------------------------------- */

static uint16_t sent(bool ok)
{
    return ok ? GAP_CAUSE_SUCCESS : GAP_CAUSE_SEND_REQ_FAILED;
}

uint16_t le_modify_white_list(uint8_t operation, const uint8_t* p_bd, uint8_t bd_type)
{
    return sent(btif_le_modify_white_list_req(operation, p_bd, bd_type));
}

uint16_t le_gen_rand_addr(uint8_t kind, uint8_t* p_out)
{
    return sent(btif_le_gen_rand_addr(kind, p_out));
}

uint16_t le_set_rand_addr(const uint8_t* p_bd)
{
    if (p_bd == NULL || !btif_le_set_rand_addr_req(p_bd)) return GAP_CAUSE_SEND_REQ_FAILED;
    memcpy(gap_param_random_addr, p_bd, 6);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_set_host_chann_classif(const uint8_t* p_map)
{
    return sent(p_map != NULL && btif_le_set_chann_classif_req(p_map));
}

uint16_t le_cfg_local_identity_address(const uint8_t* p_bd, uint8_t type)
{
    return sent(btif_le_cfg_local_identity_address(p_bd, type));
}

uint16_t le_write_default_data_len(uint16_t octets, uint16_t time)
{
    return sent(btif_le_write_default_data_len_req(octets, time));
}

uint16_t le_set_data_len(uint8_t conn_id, uint16_t octets, uint16_t time)
{
    if (!le_link_check_conn_id_internal("le_set_data_len", conn_id)) return GAP_CAUSE_NON_CONN;
    btif_le_set_data_len_req(gap_link_table[conn_id].conn_handle, octets, time);
    return GAP_CAUSE_SUCCESS;
}

uint16_t le_read_rssi(uint8_t conn_id)
{
    if (!le_link_check_conn_id_internal("le_read_rssi", conn_id)) return GAP_CAUSE_NON_CONN;
    btif_read_rssi_req(gap_link_table[conn_id].remote_bd, gap_link_table[conn_id].remote_bd_type);
    return GAP_CAUSE_SUCCESS;
}

/* ---- start-up ----------------------------------------------------------------------------- */

void gap_init_steps(void)
{
    GAP_TRACE(TRACE_LEVEL_TRACE, "gap_init_steps: gap_init_flag 0x%x", gap_init_flag);
    /* steps that send a request end here and go on with its answer; the others go on at once */
    if (gap_init_flag & GAP_INIT_BIT2) gap_init_flag &= (uint16_t)~GAP_INIT_BIT2;
    if (gap_init_flag & GAP_INIT_DATA_LEN) {
        gap_init_flag &= (uint16_t)~GAP_INIT_DATA_LEN;
        btif_le_write_default_data_len_req(gap_param_tx_octets, gap_param_tx_time);
        return;
    }
    if (gap_init_flag & GAP_INIT_RAND_ADDR) {
        gap_init_flag &= (uint16_t)~GAP_INIT_RAND_ADDR;
        btif_le_set_rand_addr_req(gap_param_random_addr);
        return;
    }
    if (gap_init_flag & GAP_INIT_FIX_PASSKEY) {
        uint8_t enable = 0;
        uint32_t passkey = 0;
        gap_init_flag &= (uint16_t)~GAP_INIT_FIX_PASSKEY;
        le_bond_get_param(GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE, &enable);
        le_bond_get_param(GAP_PARAM_BOND_FIXED_PASSKEY, &passkey);
        btif_le_cfg_passkey_value(passkey | (enable ? 0x80000000u : 0u));
    }
    if (gap_init_flag & GAP_INIT_DEFAULT_PHY) {
        gap_init_flag &= (uint16_t)~GAP_INIT_DEFAULT_PHY;
        if (le_check_supported_features(1, 0x01)) {
            btif_le_set_default_phy_req(gap_param_default_all_phys, gap_param_default_tx_phys,
                                        gap_param_default_rx_phys);
            return;
        }
    }
    if (gap_init_flag & GAP_INIT_REG_SERVICES) {
        gap_init_flag &= (uint16_t)~GAP_INIT_REG_SERVICES;
        if (!server_register_services()) gap_stack_ready();
    }
}

static bool ready(void)
{
    return (gap_device_state & GAP_STATE_STACK_READY) != 0;
}

void gap_handle_act_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    if (p->p.act.status == 0) gap_init_steps();
}

void gap_handle_le_local_dev_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    memcpy(gap_local_features, p->p.dev_info.features, 8);
    gap_data_pool_id = p->p.dev_info.pool_id;
    gap_data_offset = p->p.dev_info.data_offset;
    gap_link_credits = p->p.dev_info.credits;
    gap_white_list_size = p->p.dev_info.white_list_size;
}

void gap_handle_read_rssi_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_cb_rssi_t r;
    uint8_t conn_id = 0xFF;
    le_get_conn_id(p->p.rssi.bd, p->p.rssi.addr_type, &conn_id);
    r.conn_id = conn_id;
    r.rssi = p->p.rssi.rssi;
    r.cause = p->p.rssi.cause;
    gap_call_app_cb(GAP_CB_READ_RSSI, &r);
}

void gap_handle_le_set_data_len_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_cb_conn_cause_t r;
    uint8_t conn_id = 0xFF;
    le_get_conn_id_by_handle(p->p.cause_value.value, &conn_id);
    r.conn_id = conn_id;
    r.cause = p->p.cause_value.cause;
    gap_call_app_cb(GAP_CB_SET_DATA_LEN, &r);
}

void gap_handle_data_len_change_info(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_cb_data_len_t r;
    uint8_t conn_id = 0xFF;
    le_get_conn_id_by_handle(p->p.conn_values.handle, &conn_id);
    r.conn_id = conn_id;
    r.max_tx_octets = p->p.conn_values.v1;
    r.max_tx_time = p->p.conn_values.v2;
    r.max_rx_octets = p->p.conn_values.v3;
    r.max_rx_time = p->p.conn_values.v4;
    gap_call_app_cb(GAP_CB_DATA_LEN_CHANGE, &r);
}

static void cause_cb(uint8_t type, const btif_up_msg_t* p)
{
    gap_cb_cause_t r;
    r.cause = p->p.cause.cause;
    gap_call_app_cb(type, &r);
}

void gap_handle_write_default_data_len_rsp(void* p_msg)
{
    if (!ready())
        gap_init_steps();
    else
        cause_cb(GAP_CB_WRITE_DEFAULT_DATA_LEN, p_msg);
}

void gap_handle_set_random_addr_rsp(void* p_msg)
{
    if (!ready())
        gap_init_steps();
    else
        cause_cb(GAP_CB_SET_RAND_ADDR, p_msg);
}

void gap_handle_le_modify_whitelist_rsp(void* p_msg)
{
    const btif_up_msg_t* p = p_msg;
    gap_cb_white_list_t r;
    r.operation = p->p.kind_cause.kind;
    r.cause = p->p.kind_cause.cause;
    gap_call_app_cb(GAP_CB_MODIFY_WHITE_LIST, &r);
}

void gap_handle_le_set_host_channel_classification_rsp(void* p_msg)
{
    cause_cb(GAP_CB_SET_HOST_CHANN, p_msg);
}

static uint8_t gap_le_handle_own_msg(btif_up_msg_t* p)
{
    switch (p->cmd) {
        case 0x0005:
            gap_handle_act_info(p);
            break;
        case 0x000C:
            gap_handle_read_rssi_rsp(p);
            break;
        case 0x013D:
            gap_handle_le_modify_whitelist_rsp(p);
            break;
        case 0x015D:
            gap_handle_le_set_host_channel_classification_rsp(p);
            break;
        case 0x0169:
            gap_handle_set_random_addr_rsp(p);
            break;
        case 0x016F:
            gap_handle_write_default_data_len_rsp(p);
            break;
        case 0x0171:
            gap_handle_le_set_data_len_rsp(p);
            break;
        case 0x0172:
            gap_handle_data_len_change_info(p);
            break;
        case 0x0190:
            if (!ready()) gap_init_steps();
            break;
        case 0x01B3:
            gap_handle_le_local_dev_info(p);
            break;
        default:
            break;
    }
    return 1;
}

uint8_t le_handle_btif_msg(void* p_msg)
{
    btif_up_msg_t* p = p_msg;
    switch (p->cmd) {
        case 0x0005:
        case 0x000C:
        case 0x000E:
        case 0x013D:
        case 0x015D:
        case 0x015F:
        case 0x0169:
        case 0x016F:
        case 0x0171:
        case 0x0172:
        case 0x017C:
        case 0x017E:
        case 0x0190:
        case 0x01B3:
        case 0x01B5:
            return gap_le_handle_own_msg(p);
        case 0x0008:
        case 0x0012:
        case 0x0015:
        case 0x0017:
        case 0x0019:
        case 0x001B:
        case 0x001E:
        case 0x001F:
        case 0x0100:
        case 0x0124:
        case 0x0125:
        case 0x01B8:
        case 0x01B9:
        case 0x01BB:
            le_bond_handle_btif_msg(p);
            return 1;
        case 0x0024:
        case 0x0127:
        case 0x0129:
        case 0x012A:
        case 0x013F:
        case 0x0140:
        case 0x0142:
        case 0x0192:
        case 0x01AB:
        case 0x01B6:
            le_link_handle_btif_msg(p);
            return 1;
        case 0x012C:
            le_link_handle_btif_msg(p);
            le_bond_handle_btif_msg(p);
            return 1;
        case 0x0103:
        case 0x0105:
        case 0x0106:
        case 0x0108:
        case 0x010A:
        case 0x010C:
        case 0x010E:
        case 0x0110:
        case 0x0111:
        case 0x01B7:
            return server_handle_btif_msg(p);
        case 0x0113:
        case 0x0114:
        case 0x0117:
        case 0x011B:
        case 0x011D:
        case 0x011F:
        case 0x0120:
        case 0x0122:
            return client_handle_btif_msg(p);
        case 0x012E:
        case 0x012F: {
            /* the cause: after the handle (0x012F), or after the handle and the cause */
            const uint8_t* b = (const uint8_t*)p;
            const uint8_t at = p->cmd == 0x012E ? 8 : 6;
            uint8_t r;
            server_handle_disconnected((uint16_t)(b[4] | b[5] << 8),
                                       (uint16_t)(b[at] | b[at + 1] << 8));
            r = client_handle_btif_msg(p);
            le_link_handle_btif_msg(p);
            return r;
        }
        case 0x0132:
        case 0x0134:
        case 0x0136:
        case 0x0167:
        case 0x0182:
            le_adv_handle_btif_msg(p);
            return 1;
        case 0x0138:
        case 0x013A:
        case 0x013B:
        case 0x0181:
            le_scan_handle_btif_msg(p);
            return 1;
        case 0x0161:
        case 0x0163:
        case 0x0165:
            le_dtm_handle_btif_msg(p);
            return 1;
        default:
            return 1;
    }
}

void gap_le_deinit(void)
{
    gap_app_cb = NULL;
    gap_device_state = 0;
    old_device_state = 0;
    gap_init_flag = GAP_INIT_DEFAULT;
    gap_msg_info_use_msg = 1;
    gap_link_credits = 0;
    gap_handle_create_conn_ind = 0;
    gap_param_appearance = 0;
    memset(gap_param_device_name, 0, sizeof(gap_param_device_name));
    memcpy(gap_param_device_name, "GAP", 3);
    memset(gap_param_random_addr, 0, 6);
    gap_param_default_all_phys = 0;
    gap_param_default_tx_phys = 0;
    gap_param_default_rx_phys = 0;
    gap_param_tx_octets = 251;
    gap_param_tx_time = 2120;
    gap_param_slave_init_mtu = 0;
    gap_param_master_init_mtu = 0;
    memset(gap_local_features, 0, 8);
    gap_data_pool_id = 0;
    gap_data_offset = 0;
    gap_white_list_size = 0;
    memset(gap_connected_bd, 0, 6);
    gap_connected_bd_type = 0;
}
