/*
 * Stack queues: FIFOs of 20-byte entry messages that a layer keeps for itself (the HCI
 * command queues and the links' transmit queues, for instance), copied in and out by value.
 *
 * A queue is an os_queue_t of 24-byte elements (a link and one message) that come from the
 * scheduler's reserve list (bte.reserve_list, sized by otp.bte_reserve_elem_num), so all the
 * stack queues together hold at most that many messages. A send finds no element when the
 * reserve is used up and fails; a receive from an empty queue fails. Every function takes
 * os_lock for its list changes, so queues may be used from any task.
 */
#ifndef SOC_BTE_QUEUE_H
#define SOC_BTE_QUEUE_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_scheduler.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

void bte_queue_init(os_queue_t* p_queue);
bool bte_queue_msg_send_intern(os_queue_t* p_queue, const bte_entry_msg_t* p_msg,
                               const char* p_file, uint32_t line);
bool bte_queue_msg_recv_intern(os_queue_t* p_queue, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line);

#define bte_queue_msg_send(p_queue, p_msg) \
    bte_queue_msg_send_intern((p_queue), (p_msg), __FILE__, __LINE__)
#define bte_queue_msg_recv(p_queue, p_msg) \
    bte_queue_msg_recv_intern((p_queue), (p_msg), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
