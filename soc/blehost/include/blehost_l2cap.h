/*
 * L2CAP LE: the entry l2c_entry of the upper stack task.
 *
 * Going up, it reassembles the ACL fragments the HCI layer hands it (L2C_MSG_DATA_IND) into
 * L2CAP basic frames, answers the LE signalling channel and hands ATT and SMP frames to the
 * LE channel handlers (l2c_le.h). Going down, it puts the basic header in front of a PDU,
 * queues signalling before data per link and cuts PDUs longer than the controller's LE ACL
 * length into fragments of their own buffers, resuming from the fragments' release callbacks.
 * Only fixed channels are carried.
 */
#ifndef BLEHOST_L2CAP_H
#define BLEHOST_L2CAP_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"
#include "blehost_scheduler.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fixed channels */
#define L2C_CID_SIGNAL 0x0001
#define L2C_CID_CONNECTIONLESS 0x0002
#define L2C_CID_ATT 0x0004
#define L2C_CID_LE_SIGNAL 0x0005
#define L2C_CID_SMP 0x0006
#define L2C_CID_SMP_BR 0x0007

#define L2C_LE_SIGNAL_MTU 23
#define L2C_BR_SIGNAL_MTU 76
/* an SMP PDU is at most 65 bytes (Public Key: opcode and two 32-byte coordinates) */
#define L2C_SMP_MAX_PDU 65

/* signalling codes */
#define L2C_CMD_REJECT 0x01
#define L2C_CMD_CONN_PARAM_UPDATE_REQ 0x12
#define L2C_CMD_CONN_PARAM_UPDATE_RSP 0x13

/* Command Reject reasons */
#define L2C_REJECT_NOT_UNDERSTOOD 0
#define L2C_REJECT_MTU_EXCEEDED 1
#define L2C_REJECT_INVALID_CID 2

/* timer types */
#define L2C_TIMER_CHANN_RTX_LE 0x81
#define L2C_TIMER_SIGNAL_RTX 0x82

/* message flag bit: the first fragment of the current PDU is sent */
#define L2C_FLAG_FIRST_SENT 0x0002

/* a start fragment's buffer needs this much room in front of the L2CAP header to be sent */
#define L2C_TX_FRAG_OFFSET 24
/* signalling PDUs are built at this offset in bt_tx_sig_pool buffers */
#define L2C_SIG_CMD_OFFSET 28

#define L2C_LINK_TYPE_LE 2

enum { L2C_STATE_FREE = 0, L2C_STATE_OPEN = 2, L2C_STATE_CONNECTED = 3 };

typedef struct {
    uint16_t leading_word; /* kept by the LE channel handlers; freed on disconnection at 0 */
    uint16_t hci_handle;
    uint8_t link_type;
    uint8_t state;
    uint8_t local_id;   /* last identifier used for a request */
    uint8_t pending_id; /* identifier of the request awaiting its response */
    uint8_t rx_id;      /* identifier of the last command received, used in the reply */
    uint16_t remote_sig_mtu;
    os_queue_t data_queue;   /* PDUs of other channels waiting */
    os_queue_t signal_queue; /* signalling PDUs waiting, sent first */
    uint8_t* p_rx_buf;       /* PDU being received */
    uint16_t rx_offset;      /* where its L2CAP header starts */
    uint16_t received;       /* bytes so far, 0: none */
    uint16_t expected;       /* PDU length + 4 once known, else 0 */
    uint8_t* p_tx_pdu;       /* PDU being cut into fragments */
    uint16_t tx_progress;    /* offset of the next byte to send */
    uint16_t tx_remaining;
    uint16_t tx_cid;
    uint16_t tx_flags; /* message flags; L2C_FLAG_FIRST_SENT */
    void* p_signal_timer;
} l2c_link_t;

typedef struct {
    l2c_link_t* p_links;
    uint8_t link_num;
    uint8_t default_timeout; /* seconds */
    uint16_t fragment_size;  /* the controller's LE ACL data length */
} l2c_t;

extern l2c_t l2c;
extern uint8_t l2c_entry_id; /* takes L2C_MSG_DATA_IND and timer expiries */

bool l2c_init(void);
void l2c_pre_deinit(void);
void l2c_deinit(void);
void l2c_entry(void* p_context);

/* One PDU of channel 4, 6 or 7: param = channel, extra = HCI handle, the payload at
 * data_offset (at least L2C_TX_FRAG_OFFSET + 4). */
bool l2cu_send_data(bte_entry_msg_t* p_msg);
bool l2c_send_pdu_msg(uint16_t cid, l2c_link_t* p_link, bte_entry_msg_t* p_msg);
bool l2c_send_signal_msg(l2c_link_t* p_link, uint8_t code, const uint8_t* p_data, uint16_t len,
                         uint8_t timeout_s);
void l2c_send_cmd_reject(l2c_link_t* p_link, uint16_t reason, uint16_t value1, uint16_t value2);
void l2c_send_fragment_msg(l2c_link_t* p_link);
bool l2c_send_hci_pkt_msg(uint16_t handle, bte_entry_msg_t* p_msg, bool start);

bool l2c_handle_data_ind(bte_entry_msg_t* p_msg);
void l2c_handle_signal_pkt(l2c_link_t* p_link, bte_entry_msg_t* p_msg);
void l2c_handle_signal_cmd(l2c_link_t* p_link, uint8_t code, uint8_t id, uint16_t len,
                           const uint8_t* p_data);
void l2c_handle_cmd_reject(l2c_link_t* p_link, const uint8_t* p_data, uint16_t len);
void l2c_handle_timeout(uint8_t timer_type, uint16_t timer_value);
void l2c_handle_hci_disconn_ind(uint16_t handle, uint16_t cause);
void l2c_set_fragment_buf_size(uint16_t size);

void l2c_start_timer(void** pp_slot, uint8_t type, uint16_t value, uint8_t seconds);
void l2c_stop_timer(void** pp_slot);
uint8_t l2c_get_next_cmd_id(l2c_link_t* p_link);
bool l2c_check_cmd_code(uint8_t code, uint8_t kind);

void l2c_fragment_callback(uintptr_t link);
void l2c_pdu_callback(uintptr_t pdu_buf);
void l2c_recomb_callback(uintptr_t buf);

#ifdef __cplusplus
}
#endif

#endif
