/*
 * The GATT message handlers: between the stack interface (blehost_btif.h) and GATT
 * (blehost_attrdb.h). They carry out the interface's GATT, advertising, white-list and
 * connection-update requests (the gatt_handle_* entries of btif_glue.h), turn GATT results
 * into upward messages, store the CCCD values through the upper layer (0x0125/0x0126) and keep
 * each channel's security level from the security manager's reports.
 *
 * The link glue of the rest of the stack (platform/gatt_le.c) creates and frees the channels
 * and calls gatt_set_chann_ready's counterpart gatt_ll_connected.
 */
#ifndef BLEHOST_ATTRMSG_H
#define BLEHOST_ATTRMSG_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_attrdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sends a notification (with its credit element) or an indication of the attribute: an
 * application-supplied value from the message (p_msg_value, msg_len), any other from the
 * entry. 0 sent, > 0 busy, < 0 no resource. */
int gatt_attr_notify_ind(gatt_chan_t* p_chan, bool indication, uint16_t attr_handle,
                         const gatt_attr_t* p_attr, gatt_credit_t* p_credit,
                         const uint8_t* p_msg_value, uint16_t msg_len);
/* A queued notification has gone out: 0x0105 to the requester. */
void gatt_attr_update_cmpl(const gatt_credit_t* p_credit);
/* The security manager's report on a link (event 3 encryption starting, 4 pairing done, 5
 * failed, 6 encrypted, 8 encryption off): the channel's security flags and key size. */
void gatt_handle_security_status(uint8_t code, const uint8_t* p_bd, uint8_t addr_type,
                                 uint16_t cause, uint8_t key_type, uint8_t key_size);
/* The stored CCCD values are applied: the channel is ready (first call only). */
void gatt_set_chann_ready(gatt_chan_t* p_chan);

/* ---- the link glue (platform/gatt_le.c) ------------------------------------------------ */
/* Sets up GATT: the database, the channels, the GATT entry and the built-in services. */
bool gatt_init(void);
void gatt_deinit(void);
/* The channel is ready: the interface's link completes (status 1). */
void gatt_ll_connected(gatt_chan_t* p_chan, uint8_t status);
/* The GAP service (Device Name, Appearance) and the GATT service (Service Changed). */
bool gatt_add_builtin_services(void);
/* The answer to a connection update the upper layer asked for (0x013F). */
void gatt_handle_le_conn_update_rsp(uint16_t handle, uint16_t cause);

#ifdef __cplusplus
}
#endif

#endif
