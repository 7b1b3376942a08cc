/*
 * OS layer of the system-on-chip code: the one lock, linked queues, memory, tasks with
 * signals, software timers and copying message queues.
 *
 * On the chip these services come from the RTOS port; on the host they are provided by the
 * stand-in in soc/platform (tasks on threads, timers on a virtual clock, see os_sim.h).
 *
 * Waits are given in milliseconds: 0 never blocks, OS_WAIT_FOREVER blocks until the event.
 */
#ifndef SOC_OS_LAYER_H
#define SOC_OS_LAYER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OS_WAIT_FOREVER 0xFFFFFFFFu

/* ---- the lock ---------------------------------------------------------------------------
 * One recursive lock that excludes every task (and, on the chip, interrupts). It is held only
 * around short list, pool and queue changes, never across a wait, a handler call or a trace.
 * os_lock returns a value that the matching os_unlock takes back.
 */
uint32_t os_lock(void);
void os_unlock(uint32_t saved);

/* ---- linked queues ----------------------------------------------------------------------
 * FIFOs of caller-owned elements. Every element begins with an os_queue_elem_t. The queue
 * functions take no lock: callers hold os_lock where several tasks share a queue.
 */
typedef struct os_queue_elem {
    struct os_queue_elem* p_next;
} os_queue_elem_t;

typedef struct {
    os_queue_elem_t* p_first;
    os_queue_elem_t* p_last;
    uint16_t count;
    uint16_t flags; /* free for the owner's use */
} os_queue_t;

void os_queue_init(os_queue_t* p_queue);
/* Appends p_elem at the tail. */
void os_queue_in(os_queue_t* p_queue, void* p_elem);
/* Removes and returns the head, or NULL when the queue is empty. */
void* os_queue_out(os_queue_t* p_queue);
/* Returns the element at position index (0 = head) without removing it, or NULL. */
void* os_queue_peek(const os_queue_t* p_queue, uint16_t index);
/* Inserts p_elem after p_prev, or at the head when p_prev is NULL. */
void os_queue_insert(os_queue_t* p_queue, void* p_prev, void* p_elem);
/* Removes p_elem wherever it stands; false when it is not in the queue. */
bool os_queue_delete(os_queue_t* p_queue, void* p_elem);

/* ---- memory -----------------------------------------------------------------------------
 * ram_type selects the memory bank on the chip (0 = main RAM). The tag and line name the
 * allocating code in the OS layer's own diagnostics.
 */
void* os_mem_alloc_intern(uint8_t ram_type, size_t size, const char* p_tag, uint32_t line);
void* os_mem_zalloc_intern(uint8_t ram_type, size_t size, const char* p_tag, uint32_t line);
void os_mem_free(void* p_block);

#define os_mem_alloc(ram_type, size) os_mem_alloc_intern((ram_type), (size), __func__, __LINE__)
#define os_mem_zalloc(ram_type, size) os_mem_zalloc_intern((ram_type), (size), __func__, __LINE__)

/* ---- tasks and signals ------------------------------------------------------------------
 * A task runs body(p_param). Higher priority numbers run first. Each task has a FIFO of
 * 32-bit signals: os_task_signal_send queues one (false when the FIFO is full or the handle
 * is unknown), os_task_signal_recv takes the oldest, waiting up to wait_ms for one.
 * os_task_delete(NULL) ends the calling task and does not return.
 */
typedef void (*os_task_body_t)(void* p_param);

bool os_task_create(void** pp_handle, const char* p_name, os_task_body_t body, void* p_param,
                    uint16_t priority, uint16_t stack_size);
bool os_task_delete(void* p_handle);
bool os_task_signal_send(void* p_handle, uint32_t signal);
bool os_task_signal_recv(uint32_t* p_signal, uint32_t wait_ms);

/* ---- software timers --------------------------------------------------------------------
 * A timer lives in a caller's handle slot. os_timer_create makes a stopped timer; enable
 * (re)starts it for its interval from now; delete stops and frees it and clears the slot.
 * Expiries call the callback with the timer's handle in the timer task. The id is the
 * creator's word, read back with os_timer_id_get.
 */
typedef void (*os_timer_cb_t)(void* p_timer);

bool os_timer_create(void** pp_handle, const char* p_name, uint32_t timer_id, uint32_t interval_ms,
                     bool reload, os_timer_cb_t callback);
bool os_timer_enable(void** pp_handle);
bool os_timer_delete(void** pp_handle);
bool os_timer_id_get(void** pp_handle, uint32_t* p_timer_id);

/* ---- message queues ---------------------------------------------------------------------
 * Bounded FIFOs of fixed-size messages copied in and out by value. Send waits up to wait_ms
 * for room, receive and peek up to wait_ms for a message.
 */
bool os_msg_queue_create_intern(void** pp_handle, const char* p_name, uint32_t msg_num,
                                uint32_t msg_size, const char* p_file, uint32_t line);
bool os_msg_queue_delete_intern(void* p_handle, const char* p_file, uint32_t line);
bool os_msg_queue_peek_intern(void* p_handle, uint32_t* p_msg_num, const char* p_file,
                              uint32_t line);
bool os_msg_send_intern(void* p_handle, const void* p_msg, uint32_t wait_ms, const char* p_file,
                        uint32_t line);
bool os_msg_recv_intern(void* p_handle, void* p_msg, uint32_t wait_ms, const char* p_file,
                        uint32_t line);
bool os_msg_peek_intern(void* p_handle, void* p_msg, uint32_t wait_ms, const char* p_file,
                        uint32_t line);

#define os_msg_queue_create(pp, name, num, size) \
    os_msg_queue_create_intern((pp), (name), (num), (size), __FILE__, __LINE__)
#define os_msg_queue_delete(p) os_msg_queue_delete_intern((p), __FILE__, __LINE__)
#define os_msg_queue_peek(p, pnum) os_msg_queue_peek_intern((p), (pnum), __FILE__, __LINE__)
#define os_msg_send(p, msg, wait) os_msg_send_intern((p), (msg), (wait), __FILE__, __LINE__)
#define os_msg_recv(p, msg, wait) os_msg_recv_intern((p), (msg), (wait), __FILE__, __LINE__)
#define os_msg_peek(p, msg, wait) os_msg_peek_intern((p), (msg), (wait), __FILE__, __LINE__)

/* ---- secure world -----------------------------------------------------------------------
 * Gives the calling task a context in the secure world of the core (size in bytes).
 */
bool osif_create_secure_context(uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
