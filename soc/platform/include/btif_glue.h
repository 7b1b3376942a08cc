/*
 * What the stack interface (blehost_btif.h) calls in the rest of the stack: HCI services, the
 * security manager and the GATT message handlers and link glue. The HCI services live in
 * platform/hci_services.c; the security manager and GATT come with those layers.
 */
#ifndef SOC_BTIF_GLUE_H
#define SOC_BTIF_GLUE_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_btif.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- HCI ----------------------------------------------------------------------------- */
/* Queue Read RSSI / Read Remote Version Information for the link of that address. */
bool hci_read_rssi(const uint8_t* p_bd, uint8_t addr_type);
bool hci_read_remote_version_information(const uint8_t* p_bd, uint8_t addr_type);
/* Queue LE Set Random Address (the answer is 0x0169). */
bool hci_send_le_set_rand_addr(const uint8_t* p_bd);
/* The 8 remote feature bytes of a link, or null. */
const uint8_t* hci_get_remote_feats(uint16_t handle);

/* raw trace of an interface message, secrets masked (blehost_upcalls.c) */
void btif_trace_raw(const char* p_what, bool down, const void* p_msg, uint16_t len);

/* ---- security manager ---------------------------------------------------------------- */
void sm_passkey_req_cfm(const uint8_t* p_bd, uint8_t addr_type, bool reject);
void sm_passkey_req_reply_req(const uint8_t* p_bd, uint8_t addr_type, bool reject,
                              uint32_t passkey);
void sm_user_cfm_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
void sm_just_work_req_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
void sm_user_passkey_notif_cfm(const uint8_t* p_bd, uint8_t addr_type, uint8_t code);
void sm_remote_oob_data_req_cfm(const uint8_t* p_bd, uint8_t addr_type, const uint8_t* p_oob,
                                bool reject);
void sm_cfg_dev_security(uint16_t auth_flags, uint8_t io_oob_pairable);
void sm_le_authen_req(const uint8_t* p_bd, uint8_t addr_type, uint16_t requirements,
                      uint8_t min_key_size);
/* 0 when taken, else a cause */
uint16_t sm_cfg_le_ssp_param(uint32_t passkey);
void sm_set_local_key_dist(uint8_t init_dist, uint8_t rsp_dist);
void sm_cfg_sign_key_flag(uint8_t flag);
void sm_cfg_sc_enc_key_flag(uint8_t flag);
bool sm_set_local_ident_addr(const uint8_t* p_bd, uint8_t type);
bool sm_gen_rand_addr(uint8_t kind, uint8_t* p_out);
void gatt_cfg_slave_init_mtu(uint8_t flag);
void gatt_cfg_master_init_mtu(uint8_t flag);

/* A stored-data record (44 bytes): the device, the data type and the data. */
typedef struct {
    uint8_t bd[6];
    uint8_t addr_type;
    uint8_t data_type; /* 1 CCCD data; 0x11-0x16 keys */
    uint8_t present;
    uint8_t len;
    uint8_t data[34];
} btif_data_rec_t;
void sm_handle_dev_data_get_cfm(uint16_t cause, const btif_data_rec_t* p_rec);
void sm_handle_dev_data_set_cfm(uint16_t cause, const btif_data_rec_t* p_rec);
void btif_data_get_cfm(uint16_t cause, const btif_data_rec_t* p_rec);
void btif_data_set_cfm(uint16_t cause, const btif_data_rec_t* p_rec);

/* ---- GATT message handlers and link glue --------------------------------------------- */
/* The connect request's parameter block from the address on. */
void gatt_handle_conn_req(const uint8_t* p_bd, uint8_t addr_type, uint8_t local_addr_type,
                          uint8_t phys, uint16_t scan_timeout, const btif_conn_param_t* p_params,
                          uint8_t count);
void gatt_handle_conn_cfm(const uint8_t* p_bd, uint8_t accept);
void gatt_handle_disconn_req(btif_link_t* p_link, uint16_t reason);
void gatt_disconnected(uint16_t handle);
void gatt_handle_dev_data_cfm(uint8_t kind, const btif_data_rec_t* p_rec);
/* kind: 1 parameters, 2 advertising data, 3 scan response data, 4 start, 5 stop */
void gatt_handle_le_adv_req(uint8_t kind, const btif_down_msg_t* p_msg);
void gatt_handle_le_modify_white_list_req(uint8_t op, const uint8_t* p_bd, uint8_t addr_type);
void gatt_handle_le_conn_update_req(uint16_t handle, const btif_down_msg_t* p_msg);
void gatt_handle_le_conn_update_cfm(uint16_t handle, uint16_t cause);
void gatt_handle_srv_register_req(uint16_t count, const void* p_table, uint16_t start);
void gatt_handle_send_exchange_mtu_req(uint16_t handle);
void gatt_handle_attr_ind_cfm(uint16_t handle);
void gatt_handle_exec_write_req(uint16_t handle, uint8_t flag);
void gatt_handle_exec_write_cfm(uint16_t handle, uint16_t cause, uint16_t attr_handle);
/* p_msg kept by the receiver when given */
void gatt_handle_attr_write_cfm(uint16_t handle, uint16_t cause, uint16_t len, uint16_t data_offset,
                                void* p_msg);
void gatt_handle_attr_write_req(uint16_t handle, uint8_t type, uint16_t attr_handle, uint16_t len,
                                void* p_msg);
void gatt_handle_attr_read_cfm(uint16_t handle, uint16_t cause, uint16_t len, void* p_buf);
void gatt_handle_attr_update_req(void* p_buf, uint16_t handle, uint32_t req, uint32_t srv,
                                 uint16_t index, uint16_t len, uint16_t data_offset, uint8_t type);
/* A discovery or read procedure: internal type, range and UUID (length in bits). */
typedef struct {
    uint16_t handle;
    uint8_t type;
    uint16_t start;
    uint16_t end;
    uint16_t value_offset;
    uint8_t uuid_bits;
    uint8_t uuid[16];
} btif_gatt_proc_t;
void gatt_handle_discovery_req(const btif_gatt_proc_t* p_proc);
void gatt_handle_discovery_cfm(uint16_t handle, uint8_t type, uint16_t start, uint16_t end);
void gatt_handle_attr_read_req(const btif_gatt_proc_t* p_proc);

#ifdef __cplusplus
}
#endif

#endif
