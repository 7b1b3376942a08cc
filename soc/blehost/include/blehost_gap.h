/*
 * GAP: the application's entry to the stack. The common part (stack start, the GAP message
 * queue between the stack task and the application's task, pairing parameters, deinit), the LE
 * core (parameters, device state, start-up, routing of upward messages), the link manager,
 * advertising, scanning, direct test mode and bonding.
 *
 *   blehost_gapbase.c     gap_start_bt_stack, gap_btif_msg_cb, gap_handle_msg, gap_deinit
 *   blehost_gapcore.c     le_gap_init, le_set_gap_param, gap_init_steps, le_handle_btif_msg
 *   blehost_links.c       the link table, connect and disconnect, connection messages
 *   blehost_advertise.c   advertising parameters and data, start, stop, update
 *   blehost_scanning.c    scan parameters, start, stop, the advertising-data filter
 *   blehost_directtest.c  LE Direct Test Mode
 *   blehost_bonding.c     pairing parameters, prompts and answers, the keys into the store
 *
 * Results of the application calls: 0 success, 1 already in progress or exists, 2 busy or
 * invalid state, 3 invalid parameter, 4 connection id not connected, 7 request not sent,
 * 8 no link, 10 no such bond, 11 connection limit.
 */
#ifndef BLEHOST_GAP_H
#define BLEHOST_GAP_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_bondtable.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GAP_CAUSE_SUCCESS 0
#define GAP_CAUSE_ALREADY 1
#define GAP_CAUSE_INVALID_STATE 2
#define GAP_CAUSE_INVALID_PARAM 3
#define GAP_CAUSE_NON_CONN 4
#define GAP_CAUSE_SEND_REQ_FAILED 7
#define GAP_CAUSE_NO_RESOURCE 8
#define GAP_CAUSE_NO_BOND 10
#define GAP_CAUSE_CONN_LIMIT 11

/* the application's answers to callbacks 21 and 22 */
#define GAP_APP_RESULT_SUCCESS 0x0000u
#define GAP_APP_RESULT_ACCEPT 0x0D03u
#define GAP_APP_RESULT_REJECT 0x0D04u

/* event byte of the GAP message queue in the application's event queue */
#define GAP_EVENT_BTIF_MSG 1u

/* ---- common (blehost_gapbase.c) -------------------------------------------------------- */

typedef uint16_t (*gap_cb_t)(uint8_t type, void* p_data);
typedef void (*gap_vendor_cb_t)(uint8_t kind, void* p_data);

extern uint8_t gap_started;
extern uint8_t gap_work_mode;
extern void* gap_evt_queue_handle;
extern void* gap_msg_queue_handle;
extern uint8_t gap_param_bd_addr[6];
extern uint8_t gap_param_le_pair_mode;
extern uint8_t gap_param_br_pair_mode;
extern uint16_t gap_param_authen_flags;
extern uint8_t gap_param_io_cap;
extern uint8_t gap_param_oob_data_flag;

bool gap_start_bt_stack(void* evt_queue, void* io_queue, uint16_t msg_queue_depth);
void gap_btif_msg_cb(void* p_msg);
void gap_handle_msg(uint8_t event);
void gap_handle_btif_msg(void* p_msg);
void gap_common_handle_act_info(void* p_msg);
void gap_handle_vendor_cmd_rsp(void* p_msg);
void gap_handle_vendor_evt_info(void* p_msg);
uint16_t gap_set_param(uint16_t type, uint8_t len, const void* p_value);
uint16_t gap_get_param(uint16_t type, void* p_value);
uint16_t gap_set_pairable_mode(void);
uint16_t gap_vendor_cmd_req(uint16_t opcode, uint8_t len, const uint8_t* p_data);
uint16_t gap_buffer_free(void* p_buf);
void gap_register_app_cb(gap_cb_t cb);
void gap_register_vendor_cb(gap_vendor_cb_t cb);
void gap_config_print_config_param(void);
void gap_deinit(void);

/* ---- LE core (blehost_gapcore.c) ------------------------------------------------------- */

/* device state bits */
#define GAP_STATE_STACK_READY 0x01u
#define GAP_STATE_ADV_SUB 0x02u
#define GAP_STATE_ADV_MASK 0x0Cu
#define GAP_STATE_ADV_SHIFT 2
#define GAP_STATE_SCAN_MASK 0x30u
#define GAP_STATE_SCAN_SHIFT 4
#define GAP_STATE_CONN_MASK 0xC0u
#define GAP_STATE_CONN_SHIFT 6

enum { GAP_ADV_IDLE = 0, GAP_ADV_START = 1, GAP_ADV_ADVERTISING = 2, GAP_ADV_STOP = 3 };
enum { GAP_SCAN_IDLE = 0, GAP_SCAN_START = 1, GAP_SCAN_SCANNING = 2, GAP_SCAN_STOP = 3 };
enum { GAP_CONN_DEV_IDLE = 0, GAP_CONN_DEV_CONNECTING = 1 };

/* start-up flags */
#define GAP_INIT_FIX_PASSKEY 0x0001u
#define GAP_INIT_REG_SERVICES 0x0002u
#define GAP_INIT_BIT2 0x0004u
#define GAP_INIT_RAND_ADDR 0x0020u
#define GAP_INIT_DEFAULT_PHY 0x0040u
#define GAP_INIT_DATA_LEN 0x0200u
#define GAP_INIT_DEFAULT 0x0207u

#define GAP_DEVICE_NAME_LEN 40u /* 39 characters and the terminator */

/* callback types and their records */
#define GAP_CB_MODIFY_WHITE_LIST 1u
#define GAP_CB_SET_RAND_ADDR 2u
#define GAP_CB_SET_HOST_CHANN 3u
#define GAP_CB_WRITE_DEFAULT_DATA_LEN 4u
#define GAP_CB_READ_RSSI 16u
#define GAP_CB_SET_DATA_LEN 19u
#define GAP_CB_DATA_LEN_CHANGE 20u
#define GAP_CB_CONN_UPDATE_IND 21u
#define GAP_CB_CREATE_CONN_IND 22u
#define GAP_CB_PHY_UPDATE 23u
#define GAP_CB_REMOTE_FEATS 25u
#define GAP_CB_REMOTE_VERSION 27u
#define GAP_CB_BOND_MODIFY 0x20u
#define GAP_CB_SCAN_INFO 48u
#define GAP_CB_ADV_UPDATE 64u
#define GAP_CB_DTM_RX 112u
#define GAP_CB_DTM_TX 113u
#define GAP_CB_DTM_END 114u

typedef struct {
    uint8_t operation;
    uint16_t cause;
} gap_cb_white_list_t;
typedef struct {
    uint16_t cause;
} gap_cb_cause_t;
typedef struct {
    uint8_t conn_id;
    int8_t rssi;
    uint16_t cause;
} gap_cb_rssi_t;
typedef struct {
    uint8_t conn_id;
    uint16_t cause;
} gap_cb_conn_cause_t;
typedef struct {
    uint8_t conn_id;
    uint16_t max_tx_octets;
    uint16_t max_tx_time;
    uint16_t max_rx_octets;
    uint16_t max_rx_time;
} gap_cb_data_len_t;
typedef struct {
    uint8_t conn_id;
    uint16_t interval_min;
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;
} gap_cb_conn_update_t;
typedef struct {
    uint8_t bd[6];
    uint8_t addr_type;
} gap_cb_conn_ind_t;
typedef struct {
    uint8_t conn_id;
    uint16_t cause;
    uint8_t tx_phy;
    uint8_t rx_phy;
} gap_cb_phy_t;
typedef struct {
    uint8_t conn_id;
    uint16_t cause;
    uint8_t features[8];
} gap_cb_feats_t;
typedef struct {
    uint8_t conn_id;
    uint16_t cause;
    uint8_t version;
    uint16_t manufacturer;
    uint16_t subversion;
} gap_cb_version_t;
typedef struct {
    uint8_t modify_type; /* 0 delete, 1 add, 2 clear, 3 full, 4 key missing */
    le_key_entry_t* p_entry;
} gap_cb_bond_modify_t;
typedef struct {
    uint16_t cause;
    uint16_t num_pkts;
} gap_cb_dtm_end_t;

extern gap_cb_t gap_app_cb;
extern uint8_t gap_device_state;
extern uint8_t old_device_state;
extern uint16_t gap_init_flag;
extern uint8_t gap_msg_info_use_msg;
extern uint8_t gap_link_credits;
extern uint8_t gap_handle_create_conn_ind;

bool le_gap_init(uint8_t link_num);
void le_register_app_cb(gap_cb_t cb);
void le_gap_msg_info_way(bool use_msg);
uint8_t le_get_max_link_num(void);
void le_load_upper_stack_efuse(void* p_dest);
bool le_check_supported_features(uint8_t byte_index, uint8_t mask);
uint16_t le_set_gap_param(uint16_t type, uint8_t len, const void* p_value);
uint16_t le_get_gap_param(uint16_t type, void* p_value);
uint16_t le_modify_white_list(uint8_t operation, const uint8_t* p_bd, uint8_t bd_type);
uint16_t le_gen_rand_addr(uint8_t kind, uint8_t* p_out);
uint16_t le_set_rand_addr(const uint8_t* p_bd);
uint16_t le_set_host_chann_classif(const uint8_t* p_map);
uint16_t le_cfg_local_identity_address(const uint8_t* p_bd, uint8_t type);
uint16_t le_write_default_data_len(uint16_t octets, uint16_t time);
uint16_t le_set_data_len(uint8_t conn_id, uint16_t octets, uint16_t time);
uint16_t le_read_rssi(uint8_t conn_id);
void gap_send_dev_state(uint16_t cause);
void gap_stack_ready(void);
void gap_init_steps(void);
uint8_t le_handle_btif_msg(void* p_msg);
void gap_handle_act_info(void* p_msg);
void gap_handle_le_local_dev_info(void* p_msg);
void gap_handle_read_rssi_rsp(void* p_msg);
void gap_handle_le_set_data_len_rsp(void* p_msg);
void gap_handle_data_len_change_info(void* p_msg);
void gap_handle_write_default_data_len_rsp(void* p_msg);
void gap_handle_set_random_addr_rsp(void* p_msg);
void gap_handle_le_modify_whitelist_rsp(void* p_msg);
void gap_handle_le_set_host_channel_classification_rsp(void* p_msg);
void gap_le_deinit(void);
/* the advertising and scan sub-states of gap_device_state */
uint8_t gap_adv_state(void);
void gap_set_adv_state(uint8_t state);
uint8_t gap_scan_state(void);
void gap_set_scan_state(uint8_t state);
uint8_t gap_conn_dev_state(void);
void gap_set_conn_dev_state(uint8_t state);
/* calls the application's callback with a cell holding p_record; 0 without a callback */
uint16_t gap_call_app_cb(uint8_t type, void* p_record);

/* ---- link manager (blehost_links.c) ---------------------------------------------------- */

enum {
    GAP_CONN_STATE_DISCONNECTED = 0,
    GAP_CONN_STATE_CONNECTING = 1,
    GAP_CONN_STATE_CONNECTED = 2,
    GAP_CONN_STATE_DISCONNECTING = 3,
};
#define GAP_LINK_ORIGIN_LOCAL 1u
#define GAP_LINK_ORIGIN_REMOTE 2u

typedef struct {
    uint8_t used;
    uint8_t conn_state;
    uint8_t origin;
    uint8_t conn_id;
    uint8_t role;
    uint8_t remote_bd_type;
    uint8_t remote_bd[6];
    uint8_t tx_phy;
    uint8_t rx_phy;
    uint16_t conn_handle;
    uint16_t mtu;
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
    uint8_t remote_feats[8];
    uint8_t pair_procedure_type;
    /* of the bonding module */
    uint8_t bond_stored;
    uint8_t bond_new; /* the key entry was made by the pairing running on this link */
    uint8_t local_bd_type;
    uint32_t display_value;
    void* p_prep_write; /* the GATT server framework's, freed when the link goes */
    /* the GATT server framework's: the message of the last write and its value's offset */
    void* p_write_cmd_buf;
    uint16_t write_cmd_offset;
} gap_link_t;

typedef struct {
    uint16_t scan_interval;
    uint16_t scan_window;
    uint16_t interval_min;
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;
    uint16_t ce_min;
    uint16_t ce_max;
} gap_conn_param_t;

typedef struct {
    uint8_t conn_state;
    uint8_t origin;
    uint8_t remote_bd[6];
    uint8_t remote_bd_type;
} gap_conn_info_t;

extern gap_link_t* gap_link_table;
extern uint8_t gap_param_link_num;
extern gap_conn_param_t gap_conn_param;
extern const uint8_t BD_NULL[6];

void le_link_init(uint8_t link_num);
void gap_link_mgr_deinit(void);
gap_link_t* le_link_allocate(const uint8_t* p_bd);
void le_link_release(gap_link_t* p_link);
gap_link_t* le_link_find_by_link_id(uint16_t handle);
gap_link_t* le_link_find_by_bd_addr(const uint8_t* p_bd, uint8_t bd_type);
bool le_link_check_conn_id_internal(const char* p_caller, uint8_t conn_id);
bool le_get_conn_id(const uint8_t* p_bd, uint8_t bd_type, uint8_t* p_conn_id);
bool le_get_conn_id_by_handle(uint16_t handle, uint8_t* p_conn_id);
uint16_t le_get_conn_handle(uint8_t conn_id);
bool le_get_conn_info(uint8_t conn_id, gap_conn_info_t* p_info);
bool le_get_conn_addr(uint8_t conn_id, uint8_t* p_bd, uint8_t* p_bd_type);
uint8_t le_get_active_link_num(void);
uint8_t le_get_idle_link_num(void);
uint16_t le_get_conn_param(uint16_t type, void* p_value, uint8_t conn_id);
uint16_t le_read_remote_version(uint8_t conn_id);
uint16_t le_update_conn_param(uint8_t conn_id, uint16_t interval_min, uint16_t interval_max,
                              uint16_t latency, uint16_t timeout, uint16_t ce_min, uint16_t ce_max);
uint16_t le_set_phy(uint8_t conn_id, uint8_t all_phys, uint8_t tx_phys, uint8_t rx_phys,
                    uint8_t options);
uint16_t le_set_conn_param(uint8_t kind, const void* p_param);
uint16_t le_connect(uint8_t init_phys, const uint8_t* p_bd, uint8_t bd_type, uint8_t local_bd_type,
                    uint16_t scan_timeout);
uint16_t le_connect_int(uint8_t init_phys, const uint8_t* p_bd, uint8_t bd_type,
                        uint8_t local_bd_type, uint16_t scan_timeout);
uint16_t le_disconnect_with_reason(uint8_t conn_id, uint8_t reason);
uint16_t le_disconnect(uint8_t conn_id);
void le_link_handle_btif_msg(void* p_msg);
void le_link_handle_read_remote_version_rsp(void* p_msg);
void le_link_handle_mtu_info(void* p_msg);
void le_link_handle_connect_rsp(void* p_msg);
void le_link_handle_create_conn_ind(void* p_msg);
void le_link_handle_connect_cmpl_info(void* p_msg);
void le_link_handle_disconnect_rsp(void* p_msg);
void le_link_handle_disconnect_ind(void* p_msg);
void le_link_handle_le_connection_update_rsp(void* p_msg);
void le_link_handle_le_connection_update_ind(void* p_msg);
void le_link_handle_le_connection_param_info(void* p_msg);
void le_link_handle_set_default_phy_rsp(void* p_msg);
void le_link_handle_phy_update_info(void* p_msg);
void le_link_handle_remote_feats_info(void* p_msg);

/* ---- advertising (blehost_advertise.c) ------------------------------------------------- */

#define GAP_ADV_FLAG_DATA 0x01u
#define GAP_ADV_FLAG_PARAM 0x02u
#define GAP_ADV_FLAG_SCAN_RSP 0x04u
#define GAP_ADV_FLAG_ENABLE 0x08u

extern uint8_t gap_adv_flag;
extern uint8_t gap_update_param;

uint16_t le_adv_set_param(uint16_t type, uint8_t len, const void* p_value);
uint16_t le_adv_get_param(uint16_t type, void* p_value);
uint16_t le_adv_start(void);
uint16_t le_adv_stop(void);
uint16_t le_adv_update_param(void);
void start_advertising_by_steps(void);
void le_adv_handle_btif_msg(void* p_msg);
void le_adv_handle_le_advertise_rsp(void* p_msg);
void le_adv_handle_le_high_duty_adv_timeout_info(void* p_msg);
void gap_adv_deinit(void);

/* ---- scanning (blehost_scanning.c) ----------------------------------------------------- */

extern uint8_t gap_set_scan_param;

uint16_t le_scan_set_param(uint16_t type, uint8_t len, const void* p_value);
uint16_t le_scan_get_param(uint16_t type, void* p_value);
uint16_t le_scan_start(void);
uint16_t le_scan_stop(void);
bool le_scan_info_filter(bool enable, uint8_t offset, uint8_t len, const uint8_t* p_filter);
bool le_scan_filter_cb(uint16_t cmd, void* p_report);
void le_scan_handle_btif_msg(void* p_msg);
void le_scan_handle_le_scan_rsp(void* p_msg);
void le_scan_handle_le_scan_info(void* p_msg);
void le_scan_handle_le_scan_param_set_rsp(void* p_msg);
void gap_scan_deinit(void);

/* ---- direct test mode (blehost_directtest.c) ------------------------------------------- */

uint16_t le_dtm_receiver_test(uint8_t rx_channel);
uint16_t le_dtm_transmitter_test(uint8_t tx_channel, uint8_t data_len, uint8_t pattern);
uint16_t le_dtm_test_end(void);
uint8_t le_dtm_handle_btif_msg(void* p_msg);
void gap_handle_le_receiver_test_rsp(void* p_msg);
void gap_handle_le_transmitter_test_rsp(void* p_msg);
void gap_handle_le_test_end_rsp(void* p_msg);

/* ---- bonding (blehost_bonding.c) ------------------------------------------------------- */

#define GAP_PARAM_BOND_OOB_DATA 0x0210u
#define GAP_PARAM_BOND_FIXED_PASSKEY 0x0211u
#define GAP_PARAM_BOND_FIXED_PASSKEY_ENABLE 0x0212u
#define GAP_PARAM_BOND_SEC_REQ_ENABLE 0x0213u
#define GAP_PARAM_BOND_SEC_REQ_REQUIREMENT 0x0214u
#define GAP_PARAM_BOND_MIN_KEY_SIZE 0x0215u
#define GAP_PARAM_BOND_KEY_MANAGER 0x0218u
#define GAP_PARAM_BOND_SIGN_KEY_FLAG 0x0219u

#define GAP_BOND_MODIFY_DELETE 0u
#define GAP_BOND_MODIFY_ADD 1u
#define GAP_BOND_MODIFY_CLEAR 2u
#define GAP_BOND_MODIFY_FULL 3u
#define GAP_BOND_MODIFY_KEY_MISSING 4u

#define GAP_AUTHEN_STATE_STARTED 0u
#define GAP_AUTHEN_STATE_COMPLETE 1u
#define GAP_CAUSE_AUTHEN_FAILED_UNKNOWN 0x05EDu

extern uint8_t gap_param_oob_data[16];
extern uint32_t gap_param_fix_passkey;
extern uint8_t gap_param_fix_passkey_enable;
extern uint8_t gap_param_sec_req_enable;
extern uint16_t gap_param_sec_req_requirements;
extern uint8_t gap_param_key_min_size;
extern uint8_t gap_param_key_manager;
extern uint8_t gap_local_irk[16];

uint16_t le_bond_set_param(uint16_t type, uint8_t len, const void* p_value);
uint16_t le_bond_get_param(uint16_t type, void* p_value);
uint16_t le_bond_pair(uint8_t conn_id);
uint16_t le_bond_get_pair_procedure_type(uint8_t conn_id, uint8_t* p_type);
uint16_t le_bond_get_display_key(uint8_t conn_id, uint32_t* p_key);
uint16_t le_bond_passkey_input_confirm(uint8_t conn_id, uint32_t passkey, uint8_t cause);
uint16_t le_bond_passkey_display_confirm(uint8_t conn_id, uint8_t cause);
uint16_t le_bond_user_confirm(uint8_t conn_id, uint8_t cause);
uint16_t le_bond_just_work_confirm(uint8_t conn_id, uint8_t cause);
uint16_t le_bond_oob_input_confirm(uint8_t conn_id, uint8_t cause);
uint16_t le_bond_get_sec_level(uint8_t conn_id, uint8_t* p_level);
uint16_t le_bond_delete_by_idx(uint8_t idx);
uint16_t le_bond_delete_by_bd(const uint8_t* p_bd, uint8_t bd_type);
void le_bond_clear_all_keys(void);
uint16_t le_bond_cfg_local_key_distribute(uint8_t init_dist, uint8_t rsp_dist);
void le_bond_send_bond_modify_info(uint8_t type, le_key_entry_t* p_entry);
void le_bond_init(void);
void le_bond_handle_connect_cmpl_info(void* p_msg);
void le_bond_handle_btif_msg(void* p_msg);
void le_bond_handle_acl_status_info(void* p_msg);
void le_bond_handle_user_passkey_req_ind(void* p_msg);
void le_bond_handle_auth_result_ind(void* p_msg);
void le_bond_handle_auth_key_req_ind(void* p_msg);
void le_bond_handle_user_confirm_req_ind(void* p_msg);
void le_bond_handle_remote_oob_data_req_ind(void* p_msg);
void le_bond_handle_gatt_security_rsp(void* p_msg);
void le_bond_handle_gatt_server_store_ind(void* p_msg);
void le_bond_handle_just_work_req_ind(void* p_msg);
void le_bond_handle_user_passkey_notification_ind(void* p_msg);
void gap_bond_le_deinit(void);

/* ---- what GAP calls outside itself --------------------------------------------------- */

/* the GAP-to-application message path (gap_msg.h) */
void le_gap_msg_init(void* evt_queue, void* io_queue);
void gap_msg_deinit(void);
void gap_send_dev_state_msg(uint8_t new_state, uint16_t cause);
void gap_send_conn_state_msg(uint8_t conn_id, uint8_t new_state, uint16_t cause);
void gap_send_conn_param_update_msg(uint8_t conn_id, uint8_t status, uint16_t cause);
void gap_send_mtu_info_msg(uint8_t conn_id, uint16_t mtu);
void gap_send_authen_state_msg(uint8_t conn_id, uint8_t new_state, uint16_t cause);
void gap_send_bond_passkey_display_msg(uint8_t conn_id);
void gap_send_bond_passkey_input_msg(uint8_t conn_id, uint8_t flag);
void gap_send_bond_oob_input_msg(uint8_t conn_id);
void gap_send_bond_user_confirm_msg(uint8_t conn_id);
void gap_send_bond_just_work_msg(uint8_t conn_id);
/* the GAP service: item 0 the device name (40 bytes), 1 the appearance (2 bytes) */
bool gaps_set_parameter(uint8_t item, uint8_t len, const void* p_value);
/* the GATT profile frameworks */
bool server_register_services(void);
uint8_t server_handle_btif_msg(void* p_msg);
void server_handle_disconnected(uint16_t handle, uint16_t cause);
void profile_server_deinit(void);
uint8_t client_handle_btif_msg(void* p_msg);
void profile_client_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
