/*
 * The stack's message interface btif: downward requests from the upper layer (GAP and the
 * GATT profile frameworks) in 64-byte messages queued to the interface's entry, upward results
 * and events in 48-byte messages handed to the one registered callback, and the interface's
 * own link table with its states.
 *
 *   blehost_downcalls.c  btif_*_req / _cfm, btif_send_cmd, the buffer functions
 *   blehost_upcalls.c    the upward builders, btif_send_event, the deferred queues and
 *                        btif_handle_command
 *   blehost_iflinks.c    the link table, its connection events and the result converters
 *
 * Causes: 0 success; 3 no resource, 4 invalid parameter or state, 5 busy or already done;
 * 0x0168 HCI command not queued; 0x0C04 link not connected; 0x0C06 no GATT channel; 0x0C07 no
 * such link; 0x0C08 data not available.
 */
#ifndef BLEHOST_BTIF_H
#define BLEHOST_BTIF_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"
#include "blehost_hcitask.h"
#include "blehost_scheduler.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BTIF_DOWN_MSG_SIZE 64
#define BTIF_UP_MSG_SIZE 48
#define BTIF_MSG_CMD 0x0100 /* entry message of a downward request */
#define BTIF_DATA_OFFSET_MIN 28
#define BTIF_LINK_TYPE_LE 4
#define BTIF_TIMER_LE_SCAN 1

#define BTIF_CAUSE_NO_RESOURCE 3
#define BTIF_CAUSE_INVALID 4
#define BTIF_CAUSE_BUSY 5
#define BTIF_CAUSE_NOT_QUEUED 0x0168
#define BTIF_CAUSE_NOT_CONNECTED 0x0C04
#define BTIF_CAUSE_NO_CHANNEL 0x0C06
#define BTIF_CAUSE_NO_LINK 0x0C07
#define BTIF_CAUSE_NO_DATA 0x0C08

/* link states */
enum {
    BTIF_LINK_FREE = 0,
    BTIF_LINK_ALLOC = 1,
    BTIF_LINK_INCOMING = 2,
    BTIF_LINK_ACCEPTED = 3,
    BTIF_LINK_HELD = 4, /* set by the link glue */
    BTIF_LINK_OUTGOING = 6,
    BTIF_LINK_CONN_ACCEPTED = 7,
    BTIF_LINK_WAIT_CCCD = 8,
    BTIF_LINK_DISC_IN_WAIT_CCCD = 9,
    BTIF_LINK_ABORTING = 10,
    BTIF_LINK_CONNECTED = 11,
    BTIF_LINK_DISCONNECTING = 12,
    BTIF_LINK_DISCONNECTED = 13,
};

typedef struct {
    void* p_timer;
    os_queue_t deferred; /* btif_deferred_t records */
    uint16_t handle;
    uint16_t disc_reason;
    uint8_t state;
    uint8_t addr_type;
    uint8_t bd[6];
    uint8_t link_type;
    uint8_t tx_phy;
    uint8_t rx_phy;
} btif_link_t;

/* A held-back upward message (a system-pool record). */
typedef struct {
    os_queue_elem_t link;
    void* p_msg;
} btif_deferred_t;

typedef void (*btif_callback_t)(void* p_msg);

#define BTIF_FLAG_REGISTERED 0x01
#define BTIF_FLAG_ACTIVE 0x02 /* the controller is up */

/* The interface state `btif` (defined with the rest of the stack). */
typedef struct {
    btif_callback_t callback;
    btif_link_t* p_links;
    uint8_t link_num;
    uint8_t flags;
    uint8_t adv_own_addr_type;
    uint8_t initiator_own_addr_type;
    uint8_t local_bd[6];
} btif_t;

extern btif_t btif;
extern uint8_t btif_entry_id;
/* The stack is started (the rest of the stack's bring-up). */
bool bte_get_start_status(void);

/* ---- upward messages ------------------------------------------------------------------- */

typedef struct {
    uint16_t reserved;
    uint16_t cmd;
    union {
        uint8_t raw[44];
        struct {
            uint32_t word;
            uint16_t cause;
        } reg_rsp; /* 0x0002 */
        struct {
            uint8_t bd[6];
            uint16_t status;
        } act; /* 0x0005 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t status;
            uint8_t data[8];
        } acl_status; /* 0x0008 */
        struct {
            uint8_t bd[6];
            uint8_t conn_type;
            uint8_t priority;
            uint16_t cause;
        } priority; /* 0x000A */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint16_t cause;
            int8_t rssi;
        } rssi; /* 0x000C */
        struct {
            uint16_t opcode;
            uint16_t cause;
            uint8_t status;
            uint8_t len;
            uint8_t data[1];
        } vendor_rsp; /* 0x000E */
        struct {
            uint8_t len;
            uint8_t data[1];
        } vendor_evt; /* 0x000F */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t flag;
        } bd_flag; /* 0x0012, 0x0019 (flag = key type) */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint32_t value;
        } bd_value; /* 0x0016, 0x001B, 0x01BB */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t key_len;
            uint8_t key_type;
            uint8_t key[28];
            uint16_t cause;
        } authen; /* 0x0017 */
        struct {
            uint8_t code;
        } hw_error; /* 0x0020 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint16_t cause;
            uint8_t version;
            uint16_t manufacturer;
            uint16_t subversion;
        } version; /* 0x0024 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
        } bd_only; /* 0x0100, 0x012A, 0x01B9 */
        struct {
            uint32_t srv;
            uint32_t req;
            uint16_t handle;
            uint16_t index;
            uint16_t cause;
        } update_rsp; /* 0x0105 */
        struct {
            uint16_t handle;
            uint32_t srv;
            uint16_t index;
            uint16_t len;
            uint16_t value_offset;
            uint16_t data_offset;
        } write_ind; /* 0x010A, 0x010C, 0x0110 */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t cause;
        } disc_rsp; /* 0x0113 */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t cause;
            uint16_t value_offset;
            uint16_t total_len;
            uint16_t elem_len;
            uint16_t count;
            uint16_t data_offset;
        } read_rsp; /* 0x0117 */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t attr_handle;
            uint16_t cause;
        } write_rsp; /* 0x011B */
        struct {
            uint16_t handle;
            uint16_t cause;
            uint16_t value_offset;
            uint16_t len;
            uint16_t data_offset;
        } prep_write_rsp; /* 0x011D */
        struct {
            uint16_t handle;
            uint16_t cause;
        } handle_cause; /* 0x011F, 0x013F */
        struct {
            uint16_t handle;
            uint8_t sec1;
            uint8_t sec2;
            uint16_t cause;
        } security; /* 0x0124 */
        struct {
            uint16_t handle;
            uint16_t mtu;
        } mtu; /* 0x0127 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint16_t handle;
            uint16_t cause;
        } conn_rsp; /* 0x0129 */
        struct {
            uint16_t cause;
            uint16_t handle;
            uint16_t mtu;
            uint8_t glue;
            uint8_t role;
            uint8_t peer_type;
            uint8_t bd[6];
            uint16_t interval;
            uint16_t latency;
            uint16_t timeout;
            uint8_t tx_phy;
            uint8_t rx_phy;
        } conn_cmpl; /* 0x012C */
        struct {
            uint16_t handle;
            uint16_t cause;
            uint16_t reason;
        } disconn_rsp; /* 0x012E */
        struct {
            uint16_t handle;
            uint16_t reason;
        } disconn_ind; /* 0x012F */
        struct {
            uint8_t kind;
            uint16_t cause;
        } kind_cause; /* 0x0132, 0x0136, 0x013D */
        struct {
            uint16_t cause;
        } cause; /* cause-only answers */
        struct {
            uint16_t handle;
            uint16_t v1;
            uint16_t v2;
            uint16_t v3;
            uint16_t v4;
        } conn_values; /* 0x0140, 0x0142, 0x0172 */
        struct {
            uint16_t cause;
            uint16_t value;
        } cause_value; /* 0x0165, 0x0171, 0x0192 */
        struct {
            uint16_t cause;
            uint16_t handle;
            uint8_t tx_phy;
            uint8_t rx_phy;
        } phy; /* 0x01AB */
        struct {
            uint8_t features[8];
            uint16_t pool_id;
            uint16_t data_offset;
            uint8_t credits;
            uint8_t white_list_size;
        } dev_info; /* 0x01B3 */
        struct {
            uint16_t cause;
            uint16_t handle;
            uint8_t features[8];
        } remote_feats; /* 0x01B6 */
    } p;
} btif_up_msg_t;

bool btif_send_event(void* p_msg, bool copy);
bool btif_defer_up_msg(uint16_t handle, void* p_msg, bool copy);
void btif_process_deferred_msg(uint16_t handle, bool deliver);
bool btif_rsp_with_cause(uint16_t cmd, uint16_t cause);

bool btif_register_rsp(uint16_t cause);
bool btif_act_info(const uint8_t* p_bd, uint16_t status);
bool btif_acl_status_info(const uint8_t* p_bd, uint8_t addr_type, uint8_t status,
                          const uint8_t* p_data);
bool btif_acl_priority_rsp(const uint8_t* p_bd, uint8_t conn_type, uint8_t priority,
                           uint16_t cause);
bool btif_passkey_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t flag);
bool btif_user_passkey_notif_info(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey);
bool btif_authen_result_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_len,
                            uint8_t key_type, const uint8_t* p_key, uint16_t cause);
bool btif_key_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_type);
bool btif_user_cfm_req_ind(const uint8_t* p_bd, uint8_t addr_type, uint32_t value);
bool btif_remote_oob_req_ind(const uint8_t* p_bd, uint8_t addr_type);
bool btif_just_work_req_ind(const uint8_t* p_bd, uint8_t addr_type);
bool btif_user_passkey_notif_ind(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey);
bool btif_gatt_srv_reg_rsp(uint32_t srv, uint16_t cause);
bool btif_gatt_attr_update_rsp(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index,
                               uint16_t cause);
/* Takes the received PDU buffer: 0 when taken, 1 when refused (the caller frees it). */
uint8_t btif_gatt_attr_write_ind(uint16_t cmd, void* p_buf, uint16_t handle, uint32_t srv,
                                 uint16_t index, uint16_t len, uint16_t value_offset,
                                 uint16_t data_offset);
bool btif_gatt_discovery_rsp(uint16_t handle, uint8_t type, uint16_t cause);
/* Without a buffer: a 48-byte message with zero result fields; 0 taken, 1 refused. */
uint8_t btif_gatt_attr_read_rsp(void* p_buf, uint16_t handle, uint8_t type, uint16_t cause,
                                uint16_t value_offset, uint16_t total_len, uint16_t elem_len,
                                uint16_t count, uint16_t data_offset);
bool btif_gatt_attr_write_rsp(uint16_t handle, uint8_t type, uint16_t attr_handle, uint16_t cause);
bool btif_gatt_attr_prep_write_rsp(void* p_buf, uint16_t handle, uint16_t cause,
                                   uint16_t value_offset, uint16_t len, uint16_t data_offset);
bool btif_gatt_exec_write_rsp(uint16_t handle, uint16_t cause);
bool btif_gatt_security_rsp(uint16_t handle, uint8_t sec1, uint8_t sec2, uint16_t cause);
bool btif_gatt_mtu_info(uint16_t handle, uint16_t mtu);
bool btif_le_conn_rsp(const uint8_t* p_bd, uint8_t addr_type, uint16_t handle, uint16_t cause);
bool btif_le_conn_ind(const uint8_t* p_bd, uint8_t addr_type);
/* The connection record the link glue passes on completion. */
typedef struct {
    uint8_t role;
    uint8_t peer_type;
    uint8_t bd[6];
    uint16_t interval;
    uint16_t latency;
    uint16_t timeout;
} btif_conn_rec_t;
bool btif_le_conn_cmpl_info(uint16_t cause, uint16_t handle, uint16_t mtu,
                            const btif_conn_rec_t* p_rec, uint8_t tx_phy, uint8_t rx_phy);
bool btif_le_disconn_rsp(uint16_t handle, uint16_t cause, uint16_t reason);
bool btif_le_disconn_ind(uint16_t handle, uint16_t reason);
bool btif_le_adv_rsp(uint8_t mode, uint16_t cause);
bool btif_le_adv_data_set_rsp(uint8_t kind, uint16_t cause);
bool btif_le_scan_rsp(uint16_t cause);
bool btif_le_modify_white_list_rsp(uint8_t op, uint16_t cause);
bool btif_le_conn_update_rsp(uint16_t handle, uint16_t cause);
bool btif_le_conn_update_ind(uint16_t handle, uint16_t min, uint16_t max, uint16_t latency,
                             uint16_t timeout);
bool btif_le_conn_param_info(uint16_t handle, uint16_t interval, uint16_t latency,
                             uint16_t timeout);
bool btif_le_set_phy_rsp(uint16_t cause, uint16_t handle);
bool btif_le_local_dev_info(void);
bool btif_gatt_attr_update_ind(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index,
                               uint16_t cause, const uint8_t* p_bd, uint8_t addr_type);
bool btif_gatt_attr_read_ind(uint16_t handle, uint32_t srv, uint16_t index, uint16_t offset);
bool btif_gatt_exec_write_ind(uint16_t handle, uint8_t flag);
/* These three take the buffer they are given (data at data_offset from its start). */
void btif_gatt_cccd_info(void* p_buf, uint16_t handle, uint32_t srv, uint16_t count,
                         uint16_t data_offset);
/* 0 taken, 1 refused (not connected, type not 1-5): the caller frees it */
uint8_t btif_gatt_discovery_ind(void* p_buf, uint16_t handle, uint8_t type, uint16_t cause,
                                uint16_t count, uint16_t elem_len, uint16_t data_offset);
void btif_gatt_attr_notify_ind(uint16_t cmd, void* p_buf, uint16_t handle, uint16_t attr_handle,
                               uint16_t len, uint16_t data_offset);
bool btif_gatt_server_store_ind(uint8_t op, uint8_t addr_type, const uint8_t* p_bd, uint8_t len,
                                uint8_t* p_data);

/* ---- downward messages ----------------------------------------------------------------- */

/* One connection parameter set of a connect request (16 bytes). */
typedef struct {
    uint16_t scan_interval;
    uint16_t scan_window;
    uint16_t interval_min;
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;
    uint16_t ce_min;
    uint16_t ce_max;
} btif_conn_param_t;

typedef struct {
    uint16_t cmd;
    uint16_t reserved;
    union {
        uint8_t raw[60];
        struct {
            btif_callback_t callback;
        } reg; /* 0x0001 */
        struct {
            uint8_t bd[6];
            uint8_t conn_type;
            uint8_t priority;
        } priority; /* 0x0009 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
        } bd_only; /* 0x000B, 0x0023 */
        struct {
            uint16_t opcode;
            uint8_t len;
            uint8_t data[1];
        } vendor; /* 0x000D */
        struct {
            uint8_t le_pairable;
            uint16_t auth_flags;
            uint8_t io_cap;
            uint8_t oob;
            uint8_t br_pairable;
        } pairable; /* 0x0010 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t code;
        } bd_code; /* 0x0013, 0x001C, 0x01BA, 0x01BC */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint32_t passkey;
            uint8_t code;
        } passkey; /* 0x0014 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t key_type;
            uint8_t cause;
        } authen_cfm; /* 0x0018 */
        struct {
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t key_len;
            uint8_t key[28];
            uint8_t key_type;
            uint8_t code;
        } key_cfm; /* 0x001A */
        struct {
            uint8_t bd[6];
            uint8_t oob[16];
            uint8_t code;
            uint8_t addr_type;
        } oob; /* 0x0101 */
        struct {
            uint32_t srv;
            uint32_t req;
            uint8_t type;
            uint16_t handle;
            uint16_t index;
            uint16_t len;
            uint16_t data_offset;
        } update; /* 0x0104 */
        struct {
            uint32_t srv;
            uint16_t handle;
            uint16_t cause;
            uint16_t index;
            uint16_t len;
            uint16_t data_offset;
        } read_cfm; /* 0x0109, 0x010D */
        struct {
            uint16_t handle;
            uint32_t srv;
            uint16_t cause;
            uint16_t index;
        } write_cfm; /* 0x010B */
        struct {
            uint16_t handle;
            uint16_t cause;
            uint16_t attr_handle;
        } exec_cfm; /* 0x010F */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t start;
            uint16_t end;
            uint16_t uuid16;
            uint8_t uuid128[16];
        } disc; /* 0x0112, 0x0115 (start = next start), 0x0116 (type = read type) */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t value_offset;
            uint16_t start;
            uint16_t end;
            uint16_t uuid16;
            uint8_t uuid128[16];
        } read; /* 0x0116 */
        struct {
            uint16_t handle;
            uint8_t type;
            uint16_t attr_handle;
            uint16_t len;
            uint16_t value_offset; /* 0 for 0x011A */
            uint16_t data_offset;
        } write; /* 0x011A, 0x011C */
        struct {
            uint16_t handle;
            uint8_t flag;
        } handle_flag; /* 0x011E, 0x0141 (flag = accept), 0x0121, 0x0130, 0x01C5 */
        struct {
            uint16_t handle;
            uint16_t requirements;
            uint8_t min_key_size;
        } security; /* 0x0123 */
        struct {
            uint8_t op;
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t len;
            uint8_t* p_data;
            uint8_t status;
        } store; /* 0x0126 */
        struct {
            uint8_t extended;
            uint8_t bd[6];
            uint8_t addr_type;
            uint8_t local_addr_type;
            uint8_t phys;
            uint16_t scan_timeout;
            btif_conn_param_t param[3];
        } conn; /* 0x0128 */
        struct {
            uint8_t bd[6];
            uint8_t accept;
        } conn_cfm; /* 0x012B */
        struct {
            uint16_t handle;
            uint16_t reason;
        } disconn; /* 0x012D */
        struct {
            uint8_t value;
        } byte; /* 0x0131 (mode), 0x0160 (channel) */
        struct {
            uint8_t type;
            uint8_t filter;
            uint8_t chann_map;
            uint16_t interval_min;
            uint16_t interval_max;
            uint8_t direct_bd[6];
            uint8_t direct_type;
            uint8_t local_type;
        } adv_param; /* 0x0133 */
        struct {
            uint8_t kind;
            uint8_t len;
            uint8_t* p_data;
        } adv_data; /* 0x0135 */
        struct {
            uint8_t enable;
            uint8_t filter_dup;
        } scan; /* 0x0137 */
        struct {
            uint8_t type;
            uint16_t interval;
            uint16_t window;
            uint8_t filter;
            uint8_t local_type;
        } scan_param; /* 0x0139 */
        struct {
            uint8_t op;
            uint8_t bd[6];
            uint8_t addr_type;
        } white_list; /* 0x013C */
        struct {
            uint16_t handle;
            uint16_t interval_min;
            uint16_t interval_max;
            uint16_t latency;
            uint16_t timeout;
            uint16_t ce_min;
            uint16_t ce_max;
        } update_param; /* 0x013E */
        struct {
            uint8_t map[5];
        } chann; /* 0x015C */
        struct {
            uint8_t channel;
            uint8_t len;
            uint8_t pattern;
        } tx_test; /* 0x0162 */
        struct {
            uint8_t bd[6];
        } rand_addr; /* 0x0168 */
        struct {
            uint16_t handle; /* not used by 0x016E */
            uint16_t octets;
            uint16_t time;
        } data_len; /* 0x016E, 0x0170 */
        struct {
            uint16_t handle; /* not used by 0x018F */
            uint8_t all;
            uint8_t tx;
            uint8_t rx;
            uint8_t options;
        } phy; /* 0x018F, 0x0191 */
        struct {
            uint16_t count;
            const void* p_table;
            uint16_t start;
        } srv_reg; /* 0x01BD */
    } p;
} btif_down_msg_t;

bool btif_send_cmd(void* p_msg, bool copy);
bool btif_check_stack_ready(void);
void* btif_buffer_get(uint8_t pool, uint16_t data_len, uint16_t data_offset);
void* btif_get_sys_buf(uint16_t data_len, uint16_t data_offset);
void btif_buffer_put(void* p_buf);

bool btif_register_req(btif_callback_t callback);
bool btif_acl_priority_set_req(const uint8_t* p_bd, uint8_t conn_type, uint8_t priority);
bool btif_read_rssi_req(const uint8_t* p_bd, uint8_t addr_type);
bool btif_vendor_cmd_req(uint16_t opcode, uint8_t len, const uint8_t* p_data);
bool btif_pairable_mode_set_req(uint8_t le_pairable, uint16_t auth_flags, uint8_t io_cap,
                                uint8_t oob, uint8_t br_pairable);
bool btif_user_passkey_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
bool btif_user_passkey_req_reply_req(const uint8_t* p_bd, uint8_t addr_type, uint32_t passkey,
                                     uint8_t code);
bool btif_authen_result_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_type,
                            uint8_t cause);
bool btif_authen_key_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t key_len,
                             const uint8_t* p_key, uint8_t key_type, uint8_t code);
bool btif_user_cfm_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
bool btif_read_remote_version_req(const uint8_t* p_bd, uint8_t addr_type);
bool btif_remote_oob_req_cfm(const uint8_t* p_bd, const uint8_t* p_oob, uint8_t code,
                             uint8_t addr_type);
bool btif_gatt_attr_update_req(void* p_buf, uint32_t srv, uint32_t req, uint8_t type,
                               uint16_t handle, uint16_t index, uint16_t len, uint16_t data_offset);
bool btif_gatt_attr_read_cfm(void* p_buf, uint32_t srv, uint16_t handle, uint16_t cause,
                             uint16_t index, uint16_t len, uint16_t data_offset);
bool btif_gatt_attr_prep_write_cfm(void* p_buf, uint32_t srv, uint16_t handle, uint16_t cause,
                                   uint16_t index, uint16_t len, uint16_t data_offset);
bool btif_gatt_attr_write_req(void* p_buf, uint16_t handle, uint8_t type, uint16_t attr_handle,
                              uint16_t len, uint16_t data_offset);
bool btif_gatt_attr_prep_write_req(void* p_buf, uint16_t handle, uint16_t attr_handle, uint16_t len,
                                   uint16_t value_offset, uint16_t data_offset);
bool btif_gatt_server_store_cfm(uint8_t op, const uint8_t* p_bd, uint8_t addr_type, uint8_t len,
                                const uint8_t* p_data, uint8_t status);
bool btif_le_conn_req(uint8_t extended, const uint8_t* p_bd, uint8_t addr_type,
                      uint8_t local_addr_type, uint8_t phys, uint16_t scan_timeout,
                      const btif_conn_param_t* p_params);
bool btif_le_conn_cfm(const uint8_t* p_bd, uint8_t accept);
bool btif_le_disconn_req(uint16_t handle, uint16_t reason);
bool btif_le_disconn_cfm(uint16_t handle);
bool btif_le_adv_req(uint8_t mode);
bool btif_le_adv_param_set_req(uint8_t type, uint8_t filter, uint8_t chann_map,
                               uint16_t interval_min, uint16_t interval_max,
                               const uint8_t* p_direct_bd, uint8_t direct_type, uint8_t local_type);
bool btif_le_adv_data_set_req(uint8_t kind, uint8_t len, const uint8_t* p_data);
bool btif_le_scan_req(uint8_t enable, uint8_t filter_dup);
bool btif_le_scan_param_set_req(uint8_t type, uint16_t interval, uint16_t window, uint8_t filter,
                                uint8_t local_type);
bool btif_le_modify_white_list_req(uint8_t op, const uint8_t* p_bd, uint8_t addr_type);
bool btif_le_conn_update_req(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                             uint16_t latency, uint16_t timeout, uint16_t ce_min, uint16_t ce_max);
bool btif_le_conn_update_cfm(uint16_t handle, uint8_t accept);
bool btif_le_set_rand_addr_req(const uint8_t* p_bd);
bool btif_le_write_default_data_len_req(uint16_t octets, uint16_t time);
bool btif_le_set_data_len_req(uint16_t handle, uint16_t octets, uint16_t time);
bool btif_le_set_default_phy_req(uint8_t all, uint8_t tx, uint8_t rx);
bool btif_le_set_phy_req(uint16_t handle, uint8_t all, uint8_t tx, uint8_t rx, uint8_t options);
bool btif_just_work_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
bool btif_user_passkey_notif_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
bool btif_le_cfg_passkey_value(uint32_t word);
bool btif_gatt_attr_update_status_cfm(uint32_t srv, uint32_t req, uint16_t handle, uint16_t index);
bool btif_gatt_attr_write_req_cfm(uint16_t handle, uint32_t srv, uint16_t cause, uint16_t index);
bool btif_gatt_attr_exec_write_cfm(uint16_t handle, uint16_t cause, uint16_t attr_handle);
bool btif_gatt_discovery_req(uint16_t handle, uint8_t type, uint16_t start_handle,
                             uint16_t end_handle, uint16_t uuid16, const uint8_t* p_uuid128);
bool btif_gatt_discovery_cfm(uint16_t handle, uint8_t type, uint16_t next_start,
                             uint16_t end_handle);
bool btif_gatt_attr_read_req(uint16_t handle, uint8_t type, uint16_t value_offset,
                             uint16_t start_handle, uint16_t end_handle, uint16_t uuid16,
                             const uint8_t* p_uuid128);
bool btif_gatt_attr_exec_write_req(uint16_t handle, uint8_t flag);
bool btif_gatt_attr_cfm(uint16_t handle);
bool btif_gatt_send_exchange_mtu_req(uint16_t handle);
bool btif_gatt_security_req(uint16_t handle, uint16_t requirements, uint8_t min_key_size);
bool btif_le_set_chann_classif_req(const uint8_t* p_map);
bool btif_le_receiver_test_req(uint8_t channel);
bool btif_le_transmitter_test_req(uint8_t channel, uint8_t len, uint8_t pattern);
bool btif_le_test_end_req(void);
bool btif_gatt_srv2_reg_req(uint16_t count, const void* p_table, uint16_t start_handle);
/* direct configuration, passed through unchanged */
void btif_le_cfg_local_key_distribute(uint8_t init_dist, uint8_t rsp_dist);
void btif_le_cfg_sign_key_flag(uint8_t flag);
void btif_le_cfg_sc_enc_key_flag(uint8_t flag);
bool btif_le_cfg_local_identity_address(const uint8_t* p_bd, uint8_t type);
bool btif_le_gen_rand_addr(uint8_t kind, uint8_t* p_out);
void btif_le_cfg_slave_init_mtu(uint8_t flag);
void btif_le_cfg_master_init_mtu(uint8_t flag);
bool btif_le_scan_filter_register_cb(uint8_t enable, hci_report_filter_t filter);

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(sizeof(btif_up_msg_t) == BTIF_UP_MSG_SIZE, "upward message layout");
BLEHOST_STATIC_ASSERT(sizeof(btif_down_msg_t) == BTIF_DOWN_MSG_SIZE, "downward message layout");
BLEHOST_STATIC_ASSERT(sizeof(btif_conn_param_t) == 16, "connection parameter set");
BLEHOST_STATIC_ASSERT(sizeof(btif_deferred_t) == 8, "deferred record");
#endif

/* ---- the link table -------------------------------------------------------------------- */

bool btif_links_init(void);
void btif_links_deinit(void);
btif_link_t* btif_alloc_link(const uint8_t* p_bd, uint8_t addr_type, uint8_t link_type);
void btif_release_link(btif_link_t* p_link);
btif_link_t* btif_find_link_by_bd(const uint8_t* p_bd, uint8_t link_type);
btif_link_t* btif_find_link_by_handle(uint16_t handle, uint8_t link_type);
uint16_t btif_check_gatt_link_connected(uint16_t handle);
uint16_t btif_check_gatt_link_accept(uint16_t handle);
uint16_t btif_check_connection(const btif_link_t* p_link);
void btif_gatt_conn_ind(const uint8_t* p_bd, uint8_t addr_type, uint16_t handle);
void btif_gatt_conn_rsp(const uint8_t* p_bd, uint16_t status);
void btif_le_change_state_to_wait_cccd(const uint8_t* p_bd, uint16_t handle);
void btif_gatt_conn_cmpl(const uint8_t* p_bd, uint16_t handle, uint16_t mtu,
                         const btif_conn_rec_t* p_rec);
void btif_gatt_disconn_ind(uint16_t reason, const uint8_t* p_bd);
void btif_handle_timeout(uint8_t timer_id, uint16_t channel);
void btif_handle_resolved_addr(const uint8_t* p_bd, uint8_t type, const uint8_t* p_id_bd,
                               uint8_t id_type);
void btif_handle_gatt_authen_cmpl(const uint8_t* p_bd, uint8_t sec1, uint8_t sec2, uint16_t cause);
void btif_le_conn_update(uint16_t handle, uint8_t kind, uint16_t min_or_interval, uint16_t max,
                         uint16_t latency, uint16_t timeout);
void btif_handle_attr_write_rsp(uint16_t cause, uint16_t handle, uint8_t type,
                                uint16_t attr_handle);
void btif_handle_exec_write_rsp(uint16_t cause, uint16_t handle);
void btif_handle_attr_prep_write_rsp(uint16_t cause, uint16_t handle, uint16_t data_offset,
                                     uint16_t value_offset, uint16_t len, const uint8_t* p_data);
/* read_by_uuid: the internal procedure was a read by UUID; the buffer is freed when the
 * message is not delivered */
void btif_handle_attr_read_rsp(void* p_buf, uint16_t cause, uint16_t handle, bool read_by_uuid,
                               uint16_t value_offset, uint16_t total_len, uint16_t elem_len,
                               uint16_t count, uint16_t data_offset);
void btif_handle_discovery_rsp(uint16_t cause, uint16_t handle, uint8_t internal_type);
void btif_handle_conn_update_rsp(uint16_t handle, uint16_t cause);
void btif_handle_attr_update_rsp(uint16_t cause, uint16_t handle, uint32_t srv, uint32_t req,
                                 uint16_t index);
void btif_handle_le_adv_rsp(uint8_t kind, uint16_t cause);
void btif_le_set_adv_own_addr_type(uint8_t type);
void btif_le_set_initiator_own_addr_type(uint8_t type);

/* ---- the downward side run on the stack task ------------------------------------------- */

/* The interface's entry: downward messages and its timer expiries. */
void btif_entry(void* p_context);
uint8_t btif_handle_command(void* p_msg);

#ifdef __cplusplus
}
#endif

#endif
