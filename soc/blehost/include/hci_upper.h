/*
 * What the HCI layer calls in the layers above and beside it: L2CAP, the security manager,
 * the stack interface (btif) and the GATT link glue. Addresses are 6 bytes in HCI order;
 * causes are the stack's 16-bit cause words (0, or 0x0100 | HCI status).
 */
#ifndef BLEHOST_HCI_UPPER_H
#define BLEHOST_HCI_UPPER_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_evdecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- L2CAP (blehost_l2cap.h) and its LE channel handlers (l2c_le.h) ------------------- */
extern uint8_t l2c_entry_id; /* takes L2C_MSG_DATA_IND */
void l2c_set_fragment_buf_size(uint16_t size);
void l2c_handle_hci_disconn_ind(uint16_t handle, uint16_t cause);
void l2c_handle_le_hci_conn_cmpl(const uint8_t* p_peer_addr, uint16_t handle, uint8_t role,
                                 uint8_t status);

/* ---- security manager ------------------------------------------------------------------ */
void sm_cfg_local_public_addr(const uint8_t* p_addr);
void sm_handle_le_conn_cmpl_evt(uint16_t cause, uint16_t handle, const hci_le_conn_rec_t* p_rec);
void sm_handle_le_disconn_cmpl(uint16_t handle);
void sm_handle_le_ltk_req_evt(uint16_t ediv, const uint8_t* p_rand, uint16_t handle);
void sm_handle_le_encrypt_change(uint16_t handle, uint8_t enabled, uint16_t cause);
void sm_handle_encrypt_key_refresh_cmpl(uint16_t handle, uint16_t cause);
void sm_handle_le_rand_cmd_cmpl(const uint8_t* p_ret, uint16_t cause);
void sm_handle_le_encrypt_cmd_cmpl(const uint8_t* p_ret, uint16_t cause);
void sm_set_rand_addr(uint16_t cause, const uint8_t* p_addr);
void sm_close_handles(void);
/* true while bonding keys of the link are still being stored */
bool sm_check_bond_storage_pending(uint16_t handle);

/* ---- stack interface ------------------------------------------------------------------- */
void btif_handle_act_ind(const uint8_t* p_local_addr, uint16_t status);
uint8_t btif_le_get_initiator_own_addr_type(void);
uint8_t btif_le_get_adv_own_addr_type(void);
bool btif_send_event(void* p_msg, bool copy);
bool btif_rsp_with_cause(uint16_t cmd, uint16_t cause);
bool btif_hw_error_info(uint8_t code);
bool btif_read_rssi_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type, int8_t rssi);
/* complete: 1 for a Command Complete, 0 for a Command Status */
bool btif_hci_vendor_cmd_rsp(uint8_t complete, uint16_t opcode, uint16_t cause, uint8_t len,
                             const uint8_t* p_data);
bool btif_hci_vendor_evt_ind(uint8_t len, const uint8_t* p_data);
bool btif_read_remote_version_rsp(uint16_t cause, const uint8_t* p_addr, uint8_t addr_type,
                                  uint8_t version, uint16_t manufacturer, uint16_t subversion);
bool btif_le_test_end_rsp(uint16_t cause, uint16_t num_packets);
bool btif_le_set_data_len_rsp(uint16_t cause, uint16_t handle);
bool btif_le_write_default_data_len_rsp(uint16_t cause);
void btif_handle_le_read_phy_rsp(uint16_t handle, uint8_t tx_phy, uint8_t rx_phy);
void btif_handle_le_set_phy_rsp(uint16_t handle, uint16_t cause);
bool btif_le_remote_feats_info(uint16_t handle, uint16_t cause);
bool btif_le_data_len_change_info(uint16_t handle, uint16_t max_tx_octets, uint16_t max_tx_time,
                                  uint16_t max_rx_octets, uint16_t max_rx_time);
bool btif_le_phy_update_info(uint16_t cause, uint16_t handle, uint8_t tx_phy, uint8_t rx_phy);

/* ---- GATT link glue -------------------------------------------------------------------- */
void gatt_handle_le_conn_cmpl_evt(uint16_t handle, uint16_t cause, uint8_t role,
                                  uint8_t own_addr_type, uint8_t peer_addr_type,
                                  const uint8_t* p_peer_addr, uint16_t interval, uint16_t latency,
                                  uint16_t supervision_timeout);
void gatt_handle_le_disconn_cmpl(uint16_t handle, uint16_t cause);
void gatt_handle_le_conn_update_cmpl_evt(uint16_t handle, uint16_t cause, uint16_t interval,
                                         uint16_t latency, uint16_t supervision_timeout);
void gatt_handle_le_create_conn_rsp(const uint8_t* p_peer_addr, uint16_t cause);
void gatt_handle_le_conn_update_rsp(uint16_t handle, uint16_t cause);
void gatt_handle_le_set_adv_cmd_cmpl(uint16_t cause);
void gatt_handle_le_modify_white_list_cmpl(uint16_t cause);

#ifdef __cplusplus
}
#endif

#endif
