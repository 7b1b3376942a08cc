/*
 * The ATT PDU layer of the rest of the stack: it decodes the PDUs of a GATT channel, checks
 * their lengths and handles, answers Exchange MTU and hands the requests to the GATT server
 * (blehost_attrdb.h), turning a handler's failure into an Error Response; commands that fail
 * are dropped.
 */
#ifndef SOC_ATT_LE_H
#define SOC_ATT_LE_H

#include <stdint.h>

#include "blehost_attrdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATT_DEFAULT_MTU 23

/* A PDU received on the channel (the caller keeps the bytes). */
void att_rx_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len);
/* Sends one PDU on the channel; a PDU longer than the MTU is refused (false). */
bool att_send_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len);
void att_send_error_rsp(gatt_chan_t* p_chan, uint8_t req_opcode, uint16_t handle, uint8_t err);

/* What the layer hands to the GATT message handlers: the peer's Execute Write (flags 0 cancel,
 * 1 write). */
void gatt_send_exec_write_ind(gatt_chan_t* p_chan, uint8_t flags);

#ifdef __cplusplus
}
#endif

#endif
