/*
 * The HCI layer: the entry hci_entry of the upper stack task, the HCI record and the send
 * round.
 *
 * Packets from the controller reach the entry through the transport's callback
 * (hci_if_callback); events go to the decoders (blehost_evdecode.h), ACL data to L2CAP. ACL
 * data from L2CAP waits in its link's transmit queue, commands in three command queues
 * (blehost_hcicmds.h). After every message the entry runs hci_send_pkt, the only place where
 * packets are written to the controller: commands as the command credits and the pending
 * opcode allow, then ACL data as the links' quotas and the LE credits allow.
 *
 * Buffers of packets written carry their own address in front of the packet, so that the
 * "sent" report can free them: HCI_CMD_HDR_OFFSET leaves room for it in front of a command,
 * HCI_ACL_MIN_OFFSET in front of ACL data (the 5-byte ACL header, the transport's 8-byte
 * prefix and the address).
 */
#ifndef BLEHOST_HCITASK_H
#define BLEHOST_HCITASK_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"
#include "blehost_hcilinks.h"
#include "blehost_scheduler.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where a command's H4 type byte sits in its buffer: the buffer address before it. */
#define HCI_CMD_HDR_OFFSET (3 + (uint8_t)sizeof(void*))
/* Where the transport puts the H4 type byte of a received ACL packet. */
#define HCI_ACL_RX_OFFSET 19
/* The least payload offset of ACL data from L2CAP. */
#define HCI_ACL_MIN_OFFSET (5 + 8 + (uint16_t)sizeof(void*))

/* Entry messages of hci_entry */
#define HCI_MSG_DATA_REQ 0x0200      /* ACL payload from L2CAP; also the command messages */
#define HCI_MSG_DATA_RSP 0x0201      /* a written packet is sent */
#define HCI_MSG_DATA_IND 0x0202      /* a packet received */
#define HCI_MSG_BUF_FREE_INFO 0x0203 /* a received ACL buffer was freed: param = handle */
#define L2C_MSG_DATA_IND 0x0300      /* ACL payload to L2CAP */

enum { HCI_STATE_IDLE = 0, HCI_STATE_STARTED = 1, HCI_STATE_STARTING = 2, HCI_STATE_READY = 3 };

/* the start-up steps (hci_send_init_cmd) */
enum {
    HCI_INIT_READ_BD_ADDR = 1,
    HCI_INIT_READ_LOCAL_CMDS,
    HCI_INIT_READ_BUFFER_SIZE,
    HCI_INIT_READ_LOCAL_VERSION,
    HCI_INIT_READ_LOCAL_FEATURES,
    HCI_INIT_SET_EVENT_MASK,
    HCI_INIT_HOST_BUFFER_SIZE,
    HCI_INIT_FLOW_CONTROL,
    HCI_INIT_LE_READ_FEATURES,
    HCI_INIT_LE_READ_STATES,
    HCI_INIT_LE_READ_BUFFER_SIZE,
    HCI_INIT_LE_READ_WHITE_LIST_SIZE,
    HCI_INIT_LE_SET_EVENT_MASK,
    HCI_INIT_DONE
};

/* advertising flags */
#define HCI_ADV_ENABLE_REQ 0x01  /* enable requested */
#define HCI_ADV_ON 0x02          /* advertising on */
#define HCI_ADV_REENABLING 0x04  /* re-enable by the stack in progress */
#define HCI_ADV_DUP_DISCONN 0x08 /* a duplicate link being disconnected */

/* Advertising-report filter: false drops the report. */
typedef bool (*hci_report_filter_t)(uint16_t cmd, void* p_record);

typedef struct {
    uint8_t state;
    uint8_t init_step; /* 0: the transport is not open yet */
    uint8_t cmd_credits;
    uint8_t hci_version;
    uint8_t cmd_hdr_offset;
    uint16_t acl_rx_offset;
    os_queue_t cmd_queue;      /* stack queues of command messages: normal */
    os_queue_t cmpl_cmd_queue; /* answered by a later completion event */
    os_queue_t conn_cmd_queue; /* LE Create Connection */
    uint8_t local_addr[6];
    uint16_t pending_opcode; /* blocks the two last queues until its Command Status */
    uint8_t pending_addr[6];
    uint16_t pending_handle;
    uint8_t connecting_addr[6];
    uint8_t connecting;
    hci_link_t* p_links;
    uint8_t local_features[8];
    uint16_t tx_pkt_cnt;       /* not counted by these layers */
    uint16_t rx_acked_pkt_cnt; /* not counted by these layers */
    uint16_t tx_acked_pkt_cnt; /* packets the transport reported sent */
    uint16_t rx_pkt_cnt;       /* packets received */
    uint16_t tx_acl_cnt;       /* ACL packets written */
    uint16_t tx_acked_acl_cnt; /* ACL packets reported completed */
    uint16_t le_credits;       /* free LE ACL buffers of the controller */
    uint16_t le_bufs;          /* all of them */
    uint16_t acl_data_len;
    uint16_t rr_quota;
    uint16_t rr_unacked;
    uint16_t le_link_num;
    uint8_t le_local_features[8];
    uint8_t white_list_size;
    uint8_t rand_addr_pending;
    uint8_t rand_addr[6];
    uint8_t adv_flags;
    uint16_t dup_handle;
    hci_report_filter_t report_filter;
} hci_t;

extern hci_t hci;
extern uint8_t hci_entry_id;

bool hci_init(void);
bool hci_start(void);
void hci_stop(void);
void hci_reset(void);
void hci_deinit(void);
void hci_dump(void);
/* 15 bytes: local address, LE local features, white list size. */
void hci_get_dev_info(uint8_t* p_out);

bool hci_if_callback(uint8_t event, uint8_t status, uint8_t* p_buf, uint16_t len);
void hci_flow_control_callback(uintptr_t handle);
void hci_entry(void* p_context);
void hci_send_pkt(void);
void hci_send_init_cmd(void);

/* Frees the data buffer of a message that owns it. */
void hci_free_msg_buf(const bte_entry_msg_t* p_msg);

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(HCI_CMD_HDR_OFFSET == 7, "command header offset");
BLEHOST_STATIC_ASSERT(HCI_ACL_MIN_OFFSET == 17, "least ACL payload offset");
#endif

#ifdef __cplusplus
}
#endif

#endif
