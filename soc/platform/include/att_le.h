/*
 * The ATT PDU layer of the rest of the stack: it decodes the PDUs of a GATT channel, checks
 * their lengths and handles, answers Exchange MTU and hands the requests to the GATT server
 * (blehost_attrdb.h), turning a handler's failure into an Error Response; commands that fail
 * are dropped. Responses, notifications, indications and confirmations go to the GATT client
 * and message handlers.
 *
 * PDUs go out on L2CAP channel 4 of the channel's link. A request of ours, and an indication,
 * runs the 30 s ATT transaction timer (Bluetooth Core Specification Vol 3 Part F 3.3.3); its expiry
 * completes the client procedure with 0x0C0D. A notification or Write Command sent with a
 * credit element returns the element when its buffer has gone out (GATT_MSG_TX_DONE on the
 * GATT entry, then gatt_credit_done).
 */
#ifndef SOC_ATT_LE_H
#define SOC_ATT_LE_H

#include <stdint.h>

#include "blehost_attrdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ATT_DEFAULT_MTU 23

#define ATT_TRANSACTION_TIMEOUT_MS 30000u
#define ATT_TIMER_TRANSACTION 1
#define ATT_TIMER_INDICATION 2

/* the GATT entry's messages: timer expiries and this */
#define GATT_MSG_TX_DONE 0x0501 /* extra: the credit element whose PDU has gone out */

#define GATT_CAUSE_NO_RESOURCE 0x0C01
#define GATT_CAUSE_INVALID_PARAM 0x0C02
#define GATT_CAUSE_BUSY 0x0C04
#define GATT_CAUSE_INVALID 0x0C07
#define GATT_CAUSE_NO_CHANN 0x0C08
#define GATT_CAUSE_TIMEOUT 0x0C0D
#define GATT_CAUSE_ATT 0x0400

extern uint8_t gatt_entry_id;

/* A PDU received on the channel (the caller keeps the bytes). */
void att_rx_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len);
/* Sends one PDU on the channel; a PDU longer than the MTU is refused (false), and so is a
 * request while one of ours waits for its response. The channel's p_tx_credit, when set, goes
 * with the PDU and is cleared. */
bool att_send_pdu(gatt_chan_t* p_chan, const uint8_t* p_pdu, uint16_t len);
/* A Handle Value Notification (with its credit element) or Indication, the value cut to the
 * MTU: 0 sent, > 0 busy, < 0 no resource. */
int att_send_notify(gatt_chan_t* p_chan, gatt_credit_t* p_credit, bool indication,
                    uint16_t attr_handle, const uint8_t* p_value, uint16_t len);
bool att_send_mtu_req(gatt_chan_t* p_chan);
/* An ATT timer of channel index expired. */
void att_handle_timeout(uint8_t type, uint16_t index);
/* The buffer of the PDU being received, when p_data lies in it at min_offset or more and nobody
 * took it yet: the caller owns it from here on (the data's offset in *p_offset). */
uint8_t* att_take_rx_buffer(const uint8_t* p_data, uint16_t min_offset, uint16_t* p_offset);
/* Stops the channel's timers and gives back its credit elements with the buffers they keep. */
void att_release_chann(gatt_chan_t* p_chan);
/* The PDU of a credit element has gone out (GATT message handlers). */
void gatt_credit_done(gatt_credit_t* p_credit);
void att_send_error_rsp(gatt_chan_t* p_chan, uint8_t req_opcode, uint16_t handle, uint8_t err);

/* What the layer hands to the GATT message handlers: the peer's Execute Write (flags 0 cancel,
 * 1 write). */
void gatt_send_exec_write_ind(gatt_chan_t* p_chan, uint8_t flags);

#ifdef __cplusplus
}
#endif

#endif
