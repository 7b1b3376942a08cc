/*
 * HCI transport interface: the task "HCI I/F" between the HCI layer (upper stack task) and the
 * H4 transport to the controller.
 *
 * Every request of the HCI layer and every event of the transport becomes a one-byte message
 * to the task, which calls the transport's operations and reports back through the callback
 * the HCI layer gave at open. Packets go down one at a time: the next write starts only when
 * the transport reports the previous one sent (HCI_IF_MSG_TX_DONE).
 *
 * Packets are H4 packets whose first byte is the packet type. An ACL packet handed to
 * hci_if_write starts HCI_IF_ACL_PREFIX bytes before its type byte, with a copy of the type
 * byte at that first position, and its length counts the prefix: the task sends from the real
 * type byte on and reports the pointer and length as they were written.
 *
 * A buffer given back to the stack pools that does not lie in their heap was received by the
 * transport and comes back here through hci_if_confirm.
 */
#ifndef BLEHOST_HCI_IF_H
#define BLEHOST_HCI_IF_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* H4 packet types */
#define HCI_H4_CMD 0x01
#define HCI_H4_ACL 0x02
#define HCI_H4_EVT 0x04

#define HCI_IF_ACL_PREFIX 8 /* bytes in front of an ACL packet handed to hci_if_write */

/* Queue depths of the task */
#define HCI_IF_MSG_Q_NUM 64
#define HCI_IF_XMIT_Q_NUM 16
#define HCI_IF_CFM_Q_NUM 16

#define HCI_IF_PROTO_WORD 32 /* kept for the transport at open */

/* Task messages */
enum {
    HCI_IF_MSG_OPEN = 1,
    HCI_IF_MSG_CLOSE = 2,
    HCI_IF_MSG_OPENED = 3,      /* transport: opened */
    HCI_IF_MSG_OPEN_FAILED = 4, /* transport: could not open */
    HCI_IF_MSG_TX_REQ = 5,      /* a packet waits in the transmit queue */
    HCI_IF_MSG_TX_DONE = 6,     /* transport: the packet in flight is sent */
    HCI_IF_MSG_WORK = 7,        /* transport: work to do in the task (its fourth operation) */
    HCI_IF_MSG_BUF_RETURNED = 8 /* a received buffer waits in the confirmation queue */
};

/* Callback events to the HCI layer */
enum {
    HCI_IF_EVT_OPEN = 0,   /* status 1 opened, 0 failed */
    HCI_IF_EVT_CLOSED = 1, /* status 1 */
    HCI_IF_EVT_RX = 2,     /* a packet received (raised by the transport) */
    HCI_IF_EVT_TX = 3,     /* a written packet is sent: status 1, or 0 when it was lost */
    HCI_IF_EVT_DOWN = 4    /* the transport failed (raised by the transport) */
};

/* The HCI layer's callback: true when it kept the buffer. */
typedef bool (*hci_if_callback_t)(uint8_t event, uint8_t status, uint8_t* p_buf, uint16_t len);

/* Operations of the transport, in slot order. */
typedef struct {
    bool (*open)(void);
    bool (*close)(void);
    bool (*send)(uint8_t* p_buf, uint16_t len);
    bool (*work)(void);         /* HCI_IF_MSG_WORK */
    bool (*buf_returned)(void); /* HCI_IF_MSG_BUF_RETURNED: takes from the confirmation queue */
} hci_if_proto_t;

/* One item of the transmit queue (8 bytes on the chip). */
typedef struct {
    uint8_t* p_buf;
    uint16_t len;
} hci_if_xmit_t;

enum { HCI_IF_CLOSED = 0, HCI_IF_OPENING = 1, HCI_IF_OPEN = 2 };

typedef struct {
    uint8_t state;    /* HCI_IF_CLOSED, _OPENING, _OPEN */
    uint8_t last_msg; /* code of the message the task is handling or handled last */
    void* p_task;
    void* p_msg_q;  /* HCI_IF_MSG_Q_NUM one-byte codes */
    void* p_xmit_q; /* HCI_IF_XMIT_Q_NUM hci_if_xmit_t */
    void* p_cfm_q;  /* HCI_IF_CFM_Q_NUM buffer pointers returned by the stack */
    uint8_t* p_tx_buf;
    uint16_t tx_len;
    hci_if_callback_t callback;
    const hci_if_proto_t* p_proto;
    uint32_t proto_word;
} hci_if_t;

extern hci_if_t hci_if;
extern uint8_t hci_if_pre_deinit; /* 1: the task tears itself down after its next write */

bool hci_if_open(hci_if_callback_t callback);
bool hci_if_close(void);
bool hci_if_write(uint8_t* p_buf, uint16_t len);
bool hci_if_confirm(void* p_buf);
void hci_if_tx_req(void);
void hci_if_tx_rsp(void);
bool hci_if_check_msg_queue(void);
/* Whether hci_if_write finds a free place in the transmit queue (true before the queue exists:
 * the write then fails as it always did). */
bool hci_if_write_room(void);
void hci_if_dump_msg_info(void);
void hci_if_task(void* p_param);
void hci_if_del_task(void);
void hci_if_deinit(void);
void hci_if_del_msg_queue(void);
void hci_if_del_task_after(void);

/* ---- the H4 transport (outside the stack's modules) -------------------------------------
 * hci_h4_proto posts HCI_IF_MSG_OPENED or _OPEN_FAILED after open and HCI_IF_MSG_TX_DONE once
 * a packet is out; it raises HCI_IF_EVT_RX and HCI_IF_EVT_DOWN through hci_if.callback.
 * hci_h4_pre_deinit(0) stops its traffic before the task goes, (1) ends the tear-down;
 * hci_h4_deinit releases what it holds.
 */
extern const hci_if_proto_t hci_h4_proto;
void hci_h4_pre_deinit(uint8_t phase);
void hci_h4_deinit(void);

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(sizeof(hci_if_xmit_t) == 8, "transmit queue item layout");
#endif

#ifdef __cplusplus
}
#endif

#endif
