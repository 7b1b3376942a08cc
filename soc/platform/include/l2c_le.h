/*
 * The L2CAP LE channel handlers of the rest of the stack: they keep the L2CAP link records
 * (blehost_l2cap.h) across connections, take the ATT and SMP PDUs L2CAP reassembles and the
 * Connection Parameter Update signalling, and hand them on to the GATT link glue and the
 * security manager.
 */
#ifndef SOC_L2C_LE_H
#define SOC_L2C_LE_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_l2cap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* causes of l2cu_send_le_update_req */
#define L2C_CAUSE_NO_LINK 0x0C06
#define L2C_CAUSE_NO_RESOURCE 0x0C01

/* Connection Parameter Update Response results */
#define L2C_CONN_PARAM_ACCEPTED 0
#define L2C_CONN_PARAM_REJECTED 1

l2c_link_t* l2c_find_acl_by_hci_handle(uint16_t handle);
void l2c_free_acl_link(l2c_link_t* p_link, uint16_t cause);
void l2c_handle_le_hci_conn_cmpl(const uint8_t* p_peer_addr, uint16_t handle, uint8_t role,
                                 uint8_t status);
bool l2c_check_fixed_cid(uint16_t cid, uint8_t link_type);
/* A complete PDU of channel 4 or 6 (the message owns its buffer). */
void l2c_handle_le_pdu_msg(l2c_link_t* p_link, uint16_t cid, bte_entry_msg_t* p_msg);
/* The peer's Connection Parameter Update Request (identifier, the 8 parameter bytes). */
void l2c_handle_le_update_req(l2c_link_t* p_link, uint8_t id, const uint8_t* p_data, uint16_t len);
/* The peer's answer to ours, or result 2 when it never came. */
void l2c_handle_le_update_rsp(l2c_link_t* p_link, uint16_t result);
/* Sends our request (the peripheral's road to new parameters): 0, or a cause. */
uint16_t l2cu_send_le_update_req(uint16_t handle, uint16_t interval_min, uint16_t interval_max,
                                 uint16_t latency, uint16_t supervision_timeout);
/* Answers the peer's request of that identifier. */
bool l2cu_send_le_update_rsp(uint16_t handle, uint8_t id, uint16_t result);

/* ---- what the handlers hand on (the GATT link glue and the security manager) ----------- */
/* An ATT PDU; the receiver owns the message's buffer. */
void att_handle_le_pdu(uint16_t handle, bte_entry_msg_t* p_msg);
/* An SMP PDU; the receiver owns the message's buffer. */
void sm_handle_smp_message(uint16_t handle, bte_entry_msg_t* p_msg);
/* A valid request from the peripheral, to be answered with l2cu_send_le_update_rsp. */
void gatt_handle_le_conn_param_req(uint16_t handle, uint8_t id, uint16_t interval_min,
                                   uint16_t interval_max, uint16_t latency,
                                   uint16_t supervision_timeout);
void gatt_handle_le_conn_param_rsp(uint16_t handle, uint16_t result);

#ifdef __cplusplus
}
#endif

#endif
