/*
 * HCI link table and LE ACL flow control.
 *
 * One record per ACL link, each with its own transmit queue of entry messages. The
 * controller's LE ACL buffers (the LE credits) are shared between the links: each link gets a
 * fixed quota of packets in flight, or, when the buffers are too few, the links share a
 * round-robin pool. Links of high priority get the larger share. The quotas are computed again
 * whenever a link comes, goes or changes its priority; Number Of Completed Packets gives the
 * credits back.
 */
#ifndef BLEHOST_HCILINKS_H
#define BLEHOST_HCILINKS_H

#include <stdbool.h>
#include <stdint.h>

#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HCI_LINK_TYPE_LE 2
#define HCI_HANDLE_NONE 0xFFFFu
#define HCI_ROLE_NONE 0xFF
#define HCI_LINK_PRIORITY_HIGH 1
#define HCI_LINK_FLAG_DISCONN_HELD 0x10 /* a Disconnection Complete is held back */

/* cause values the HCI layer reports */
#define HCI_CAUSE_HCI_DOWN 0x0165    /* the transport failed, closed or was reset */
#define HCI_CAUSE_LINK_CLOSED 0x0166 /* a link closed by the stack itself */

typedef struct {
    uint8_t used;
    uint8_t addr_type;
    uint16_t handle; /* HCI_HANDLE_NONE until the connection completes */
    uint8_t addr[6];
    uint8_t link_type;   /* HCI_LINK_TYPE_LE */
    uint8_t role;        /* HCI_ROLE_NONE, then 0 central or 1 peripheral */
    uint16_t quota;      /* packets it may have in flight; 0: it uses the round-robin pool */
    uint16_t unacked;    /* packets sent and not yet reported completed */
    os_queue_t tx_queue; /* stack queue of ACL entry messages waiting (bte_queue.h) */
    uint8_t priority;    /* HCI_LINK_PRIORITY_HIGH or 0 */
    uint8_t flags;       /* HCI_LINK_FLAG_DISCONN_HELD */
    uint8_t held_reason; /* reason of the held-back Disconnection Complete */
    uint8_t remote_feats[8];
} hci_link_t;

uint16_t hci_err_code(uint8_t status);

hci_link_t* hci_alloc_link(const uint8_t* p_addr, uint8_t link_type, uint8_t addr_type);
void hci_free_link(const uint8_t* p_addr, uint8_t link_type);
hci_link_t* hci_find_link_by_handle(uint16_t handle);
hci_link_t* hci_find_link_by_addr(const uint8_t* p_addr, uint8_t link_type);
bool hci_set_acl_priority(const uint8_t* p_addr, uint8_t link_type, uint8_t priority);
void hci_close_handles(void);
void hci_adjust_link_quota(const hci_link_t* p_link);

/* Sets up every record of the table empty. */
void hci_links_reset(hci_link_t* p_links, uint8_t count);
/* The send gate of a used LE link: true when it may send one packet now (a refusal is traced),
 * and the accounting of a packet it sent. */
bool hci_link_may_send(const hci_link_t* p_link);
void hci_link_sent(hci_link_t* p_link);
/* Empties the link's transmit queue, freeing the buffers its messages own. */
void hci_link_flush(hci_link_t* p_link);

/* Number Of Completed Packets: the parameters after the event header and their length. */
void hci_num_of_cmpl_pkts_evt(const uint8_t* p_param, uint16_t len);

#ifdef __cplusplus
}
#endif

#endif
