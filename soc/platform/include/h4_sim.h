/*
 * Controls of the host's H4 transport (hci_h4_proto in hci_if.h), for tests.
 *
 * The transport speaks H4 over a stream socket whose other end is the controller (a test's
 * fake controller on a socketpair). It runs entirely in the "HCI I/F" task:
 * - open posts "opened" (or "open failed" when told to) and starts taking the socket's input;
 * - send writes the whole packet and posts "sent" at once, unless sent reports are held;
 * - received bytes are read and cut into packets when the task handles a "transport work"
 *   message, which hci_h4_sim_interrupt posts as the UART's receive interrupt would, and each
 *   packet goes to the HCI layer through the callback (event 2);
 * - a buffer returned by the stack ("buffer returned") is freed.
 *
 * Received buffers: byte 0 holds the packet type. An event follows at byte 1 in a buffer of
 * the transport's own (outside the stack's pool heap; it comes back through hci_if_confirm).
 * ACL data goes into a buffer of the stack pool le_rx_frag_pool with its 4-byte header at
 * H4_SIM_ACL_HDR_OFFSET, so that the HCI layer can attach a release callback to it; ACL data
 * with no such buffer (pool used up, or data longer than the pool's buffers hold) is dropped
 * and counted. A type byte the transport does not know goes up alone in a 1-byte buffer.
 * The transport's own buffers come back through the confirmation queue of HCI_IF_CFM_Q_NUM
 * places: with that many out, the packets read after them wait in the transport until
 * buffers come back, and the read goes on then.
 *
 * End of input from the socket is the transport going down: event 4, and sends fail from then
 * on. The counters and knobs survive until hci_h4_sim_reset.
 */
#ifndef SOC_H4_SIM_H
#define SOC_H4_SIM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define H4_SIM_ACL_HDR_OFFSET 20 /* the HCI layer copies the type byte to offset 19 */

typedef struct {
    uint32_t opens;
    uint32_t closes;
    uint32_t sends;         /* packets written */
    uint32_t send_failures; /* packets refused (transport down or detached) */
    uint32_t rx_packets;    /* packets handed to the HCI layer */
    uint32_t rx_dropped;    /* ACL packets dropped for want of a buffer */
    uint32_t returned;      /* buffers freed after the stack returned them */
    uint32_t pre_deinit[2]; /* calls of hci_h4_pre_deinit with phase 0 and 1 */
    uint32_t deinits;
} h4_sim_counts_t;

/* Forgets the socket, the knobs, the counters and any partial packet. */
void hci_h4_sim_reset(void);
/* The host's end of the stream; the caller keeps it and closes it after hci_h4_sim_reset. */
void hci_h4_sim_attach(int fd);
/* When the transport is open and input waits on the socket, posts "transport work" to the
 * task; true when it posted. Call it from outside the tasks. */
bool hci_h4_sim_interrupt(void);
/* The next opens report failure. */
void hci_h4_sim_fail_open(bool fail);
/* While held, sent packets are not reported; the release posts the held reports. */
void hci_h4_sim_hold_sent(bool hold);
uint32_t hci_h4_sim_release_sent(void);
/* The transport fails now: event 4 to the HCI layer (from the caller's context), and sends
 * fail from then on. */
void hci_h4_sim_link_down(void);
h4_sim_counts_t hci_h4_sim_counts(void);
/* How many more bytes the packet being received needs before its length is known or it is
 * whole (0 between packets). */
size_t hci_h4_sim_partial_missing(void);

#ifdef __cplusplus
}
#endif

#endif
