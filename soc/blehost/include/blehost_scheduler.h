/*
 * Entry scheduler of the BLE host.
 *
 * The stack's layers (HCI, L2CAP, the security manager, the stack interface) run as entries
 * on one task, "UpperStackTask". A layer registers an entry (a handler and its context) and
 * gets a handle 16..21; other code hands work to it by sending 20-byte entry messages to that
 * handle. Every message sent makes the task call the entry's handler once, in the order of
 * sending across all entries; the handler takes one message from its queue per call.
 *
 * All message and entry elements are allocated once by bte_sched_init and recycled through
 * free lists; list changes happen under os_lock, never across a handler call or a trace.
 */
#ifndef BLEHOST_SCHEDULER_H
#define BLEHOST_SCHEDULER_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BTE_ENTRY_NUM 6
#define BTE_ENTRY_HANDLE_BASE 16

/* Receiving layer, in the high byte of an entry message's command. */
#define BTE_MSG_LAYER_HCI 0x02
#define BTE_MSG_LAYER_L2CAP 0x03
#define BTE_MSG_TIMER_EXPIRY 0x0600 /* command of a timer expiry (blehost_timers.h) */

/* Entry message flags. */
#define BTE_MSG_FLAG_OWNED 0x0001     /* the receiver owns and frees the data buffer */
#define BTE_MSG_FLAG_START 0x0008     /* start of a PDU */
#define BTE_MSG_FLAG_CONT 0x0010      /* continuation fragment */
#define BTE_MSG_FLAG_FLUSHABLE 0x0040 /* flushable start (ACL only) */

/* The message copied into and out of the entry queues. On the chip (32-bit pointers) it is
 * 20 bytes; the pointer-sized fields widen on a 64-bit host. */
typedef struct {
    uint16_t cmd;      /* message kind; the high byte names the receiving layer */
    uint16_t reserved; /* not used by the lower layers */
    uint16_t flags;    /* BTE_MSG_FLAG_... */
    uint16_t data_offset;
    uint16_t data_len;
    uint16_t param;  /* connection handle or another per-command value */
    void* p_data;    /* buffer from the stack pools or from the transport */
    uintptr_t extra; /* second pointer or value, per command */
} bte_entry_msg_t;

typedef void (*bte_entry_handler_t)(void* p_context);

typedef struct {
    bte_entry_handler_t handler;
    void* p_context;
    os_queue_t msg_queue; /* messages waiting for the handler */
    uint16_t flags;       /* BTE_ENTRY_CREATED */
} bte_entry_t;

#define BTE_ENTRY_CREATED 0x0001

/* A free or queued message (the element the message lists are made of). */
typedef struct {
    os_queue_elem_t link;
    bte_entry_msg_t msg;
} bte_msg_elem_t;

/* An element of the ready list: one pending handler call of an entry. */
typedef struct {
    os_queue_elem_t link;
    bte_entry_t* p_entry;
} bte_entry_elem_t;

/* The scheduler's state, the record `bte` (defined with the rest of the stack). */
typedef struct {
    bte_entry_t entry[BTE_ENTRY_NUM];
    os_queue_t reserve_list;    /* 24-byte elements kept in reserve; nothing here takes one */
    os_queue_t free_msg_list;   /* bte_msg_elem_t */
    os_queue_t free_entry_list; /* bte_entry_elem_t */
    os_queue_t ready_list;      /* bte_entry_elem_t waiting to run, in the order of sending */
    uint8_t handler_running;    /* 1 while bte_sched_handler drains the ready list */
    uint16_t reserve_num;
    uint16_t msg_elem_num;
    uint16_t entry_elem_num;
    uint16_t msg_elem_mark; /* the most message elements ever in use */
    uint16_t entry_elem_mark;
    uint16_t task_priority;
    uint16_t task_stack_size;
    void* p_task_handle;
    void* p_reserve_array;
    bte_msg_elem_t* p_msg_array;
    bte_entry_elem_t* p_entry_array;
} bte_t;

extern bte_t bte;
/* Bit 0: the upper stack task is asked to end; while non-zero no message can be sent. */
extern uint8_t bte_deinit_flow;

bool bte_sched_init(void);
void bte_sched_deinit(void);
void bte_sched_del_task(void);

bool bte_coroutine_create(uint8_t* p_handle, bte_entry_handler_t handler, void* p_context);
bool bte_coroutine_delete(uint8_t handle);

bool bte_entry_msg_send_intern(uint8_t handle, const bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line);
bool bte_entry_msg_recv_intern(uint8_t handle, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line);
bool bte_entry_msg_peek_intern(uint8_t handle, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line);

#define bte_entry_msg_send(handle, p_msg) \
    bte_entry_msg_send_intern((handle), (p_msg), __FILE__, __LINE__)
#define bte_entry_msg_recv(handle, p_msg) \
    bte_entry_msg_recv_intern((handle), (p_msg), __FILE__, __LINE__)
#define bte_entry_msg_peek(handle, p_msg) \
    bte_entry_msg_peek_intern((handle), (p_msg), __FILE__, __LINE__)

uint16_t bte_sched_get_msg_count(void);
void bte_sched_trigger(void);
bool bte_entry_msg_dump(void);

/* The body of the upper stack task and the drain loop it runs after each signal. */
void bte_task(void* p_handler);
void bte_sched_handler(void);

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(sizeof(bte_entry_msg_t) == 20, "entry message layout");
BLEHOST_STATIC_ASSERT(sizeof(bte_msg_elem_t) == 24, "message element layout");
BLEHOST_STATIC_ASSERT(sizeof(bte_entry_elem_t) == 8, "entry element layout");
#endif

#ifdef __cplusplus
}
#endif

#endif
