/*
 * Entry scheduler: the entry table, the entry message queues, the ready list and the loop of
 * the upper stack task (see blehost_scheduler.h).
 */

#include "blehost_scheduler.h"

#include <string.h>

#include "bt_otp.h"
#include "bt_trace.h"

/* Passes messages to registered entries and runs their handlers in one task. A send takes one
   message element and one entry element from the free lists, puts the message on the entry's queue
   and the handler call on the ready list, then signals the task if that list was empty. The task
   loop takes calls off in order, and each handler fetches its message through the receive
   function. Elements only move between lists of the shared bte structure after setup, with os_lock
   guarding the moves. */
#define SCHED_ERROR(...) BT_TRACE(TRACE_MODULE_RUNTIME, TRACE_LEVEL_ERROR, __VA_ARGS__)

/* A handle is the table index plus BTE_ENTRY_HANDLE_BASE. A non-NULL result only means the handle
   is in range; callers still have to check BTE_ENTRY_CREATED. */
static bte_entry_t* entry_of(uint8_t handle)
{
    if (handle < BTE_ENTRY_HANDLE_BASE || handle >= BTE_ENTRY_HANDLE_BASE + BTE_ENTRY_NUM)
        return NULL;
    return &bte.entry[handle - BTE_ENTRY_HANDLE_BASE];
}

/* Keeps the highest use seen. With 10 elements, 3 free and a mark of 5, use is 7 and the mark
   becomes 7; with 6 free, use is 4 and the mark stays 5. */
static uint16_t raise_mark(uint16_t mark, uint16_t total, uint16_t free_count)
{
    const uint16_t used = (uint16_t)(total - free_count);
    return used > mark ? used : mark;
}

/* A failure returns at once and keeps the arrays allocated so far. bte_sched_deinit frees
   whichever pointers are set, so it can follow a failure at any step. */
bool bte_sched_init(void)
{
    uint16_t i;

    bte.reserve_num = otp.bte_reserve_elem_num;
    bte.entry_elem_num = otp.bte_entry_elem_num;
    bte.msg_elem_num = otp.bte_msg_elem_num;
    bte.task_priority = otp.bte_task_priority;
    bte.task_stack_size = otp.bte_task_stack_size;

    /* The lists must be initialised before the loops below put elements on them. */
    os_queue_init(&bte.reserve_list);
    os_queue_init(&bte.free_msg_list);
    os_queue_init(&bte.free_entry_list);
    os_queue_init(&bte.ready_list);
    for (i = 0; i < BTE_ENTRY_NUM; i++) os_queue_init(&bte.entry[i].msg_queue);

    bte.p_reserve_array = os_mem_zalloc_intern(0, (size_t)bte.reserve_num * sizeof(bte_msg_elem_t),
                                               "bte_sched_init", __LINE__);
    if (bte.p_reserve_array == NULL) return false;
    for (i = 0; i < bte.reserve_num; i++)
        os_queue_in(&bte.reserve_list, (bte_msg_elem_t*)bte.p_reserve_array + i);

    bte.p_msg_array = os_mem_zalloc_intern(0, (size_t)bte.msg_elem_num * sizeof(bte_msg_elem_t),
                                           "bte_sched_init", __LINE__);
    if (bte.p_msg_array == NULL) return false;
    /* Every element starts out free, so the used count can later be worked out as the total minus
       the free list's count. */
    for (i = 0; i < bte.msg_elem_num; i++) os_queue_in(&bte.free_msg_list, &bte.p_msg_array[i]);

    bte.p_entry_array = os_mem_zalloc_intern(
        0, (size_t)bte.entry_elem_num * sizeof(bte_entry_elem_t), "bte_sched_init", __LINE__);
    if (bte.p_entry_array == NULL) return false;
    for (i = 0; i < bte.entry_elem_num; i++)
        os_queue_in(&bte.free_entry_list, &bte.p_entry_array[i]);

    /* Created last, because the task may run at once and needs the lists ready. The loop function
       travels as the task argument, and bte_task casts it back. */
    return os_task_create(&bte.p_task_handle, "UpperStackTask", bte_task, (void*)bte_sched_handler,
                          bte.task_priority, bte.task_stack_size);
}

/* The task has to be gone before this runs. Clearing bte also clears p_task_handle, after which
   bte_sched_del_task would return without deleting anything. */
void bte_sched_deinit(void)
{
    if (bte.p_reserve_array != NULL) os_mem_free(bte.p_reserve_array);
    if (bte.p_msg_array != NULL) os_mem_free(bte.p_msg_array);
    if (bte.p_entry_array != NULL) os_mem_free(bte.p_entry_array);
    /* Nothing may point into the freed arrays: the lists and entries start afresh. */
    memset(&bte, 0, sizeof(bte));
}

void bte_sched_del_task(void)
{
    if (bte.p_task_handle == NULL) return;
    /* In self-end mode the task leaves its own loop and deletes itself, so only the handle is
       dropped here. */
    if (otp.bte_task_mode != OTP_BTE_TASK_SELF_END) os_task_delete(bte.p_task_handle);
    bte.p_task_handle = NULL;
}

/* Takes the first unused slot, so the handle of a deleted entry can be given out again. On failure
   *p_handle is not written. */
bool bte_coroutine_create(uint8_t* p_handle, bte_entry_handler_t handler, void* p_context)
{
    uint32_t s = os_lock();
    uint8_t i;
    for (i = 0; i < BTE_ENTRY_NUM; i++) {
        bte_entry_t* e = &bte.entry[i];
        if (e->flags & BTE_ENTRY_CREATED) continue;
        e->handler = handler;
        e->p_context = p_context;
        e->flags = BTE_ENTRY_CREATED;
        os_unlock(s);
        *p_handle = (uint8_t)(BTE_ENTRY_HANDLE_BASE + i);
        return true;
    }
    os_unlock(s);
    SCHED_ERROR("!!!bte_coroutine_create: entry table overflow");
    bte_entry_msg_dump();
    return false;
}

/* A handle in range whose entry is not created counts as success and changes nothing. */
bool bte_coroutine_delete(uint8_t handle)
{
    bte_entry_t* e = entry_of(handle);
    uint32_t s;
    if (e == NULL) {
        SCHED_ERROR("!!!bte_coroutine_delete: invalid handle %u", handle);
        bte_entry_msg_dump();
        return false;
    }
    s = os_lock();
    if (e->flags & BTE_ENTRY_CREATED) {
        void* p;
        uint16_t i = 0;
        e->flags = 0;
        e->handler = NULL;
        e->p_context = NULL;
        while ((p = os_queue_out(&e->msg_queue)) != NULL) os_queue_in(&bte.free_msg_list, p);
        /* Calls still pending for the entry go too, so that an entry created later in its
         * place is not called for messages it never got. */
        while ((p = os_queue_peek(&bte.ready_list, i)) != NULL) {
            if (((bte_entry_elem_t*)p)->p_entry == e) {
                os_queue_delete(&bte.ready_list, p);
                os_queue_in(&bte.free_entry_list, p);
            } else {
                /* The index advances only past elements that stay, since a removal moves the next
                   one into position i. With calls for A, E, E, B and E being deleted, i stays at 1
                   for both removals and then meets B. */
                i++;
            }
        }
    }
    os_unlock(s);
    return true;
}

/* Copies *p_msg into a pool element, so the caller's structure need not outlive the call. p_file
   and line serve only the error traces. */
bool bte_entry_msg_send_intern(uint8_t handle, const bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line)
{
    bte_entry_t* e;
    bte_msg_elem_t* m;
    bte_entry_elem_t* r;
    bool trigger;
    uint32_t s;

    /* Any bit set in bte_deinit_flow stops new messages, so nothing is queued for a stack being
       taken down. */
    if (bte_deinit_flow != 0) {
        SCHED_ERROR("!!!bte_entry_msg_send_intern: in deinit flow, bte_deinit_flow 0x%x",
                    bte_deinit_flow);
        return false;
    }
    e = entry_of(handle);
    if (e == NULL) {
        SCHED_ERROR("!!!bte_entry_msg_send_intern: %s<%u> invalid handle %u", trace_string(p_file),
                    line, handle);
        bte_entry_msg_dump();
        return false;
    }
    if (!(e->flags & BTE_ENTRY_CREATED)) {
        SCHED_ERROR("!!!bte_entry_msg_send_intern: %s<%u> handle %u not created",
                    trace_string(p_file), line, handle);
        bte_entry_msg_dump();
        return false;
    }

    s = os_lock();
    m = os_queue_out(&bte.free_msg_list);
    if (m != NULL)
        bte.msg_elem_mark =
            raise_mark(bte.msg_elem_mark, bte.msg_elem_num, bte.free_msg_list.count);
    os_unlock(s);
    if (m == NULL) {
        SCHED_ERROR("!!!bte_entry_msg_send_intern: %s<%u> no msg elem for handle %u",
                    trace_string(p_file), line, handle);
        bte_entry_msg_dump();
        return false;
    }
    /* Done without the lock, because the element has left the free list and is on no other list
       yet. */
    m->msg = *p_msg;

    /* The message is queued only together with its handler call: with no entry element left
     * it goes back to the free list, so a caller that sees false owns its buffer alone. */
    s = os_lock();
    r = os_queue_out(&bte.free_entry_list);
    if (r == NULL) {
        os_queue_in(&bte.free_msg_list, m);
        os_unlock(s);
        SCHED_ERROR("!!!bte_entry_msg_send_intern: %s<%u> no entry elem for handle %u",
                    trace_string(p_file), line, handle);
        bte_entry_msg_dump();
        return false;
    }
    os_queue_in(&e->msg_queue, m);
    bte.entry_elem_mark =
        raise_mark(bte.entry_elem_mark, bte.entry_elem_num, bte.free_entry_list.count);
    r->p_entry = e;
    /* Read before the new call is added. If calls were already waiting, the sender that found the
       list empty does the signalling, and the running loop drains all of them, so a second signal
       is not needed. */
    trigger = bte.ready_list.count == 0;
    os_queue_in(&bte.ready_list, r);
    os_unlock(s);

    /* Sent after the lock is released, when the message and its call are both in place. */
    if (trigger) bte_sched_trigger();
    return true;
}

/* Shared body of receive and peek. It returns false with a trace for a bad handle, and false
   without one when the queue is empty. */
static bool take_msg(const char* p_func, uint8_t handle, bte_entry_msg_t* p_msg, const char* p_file,
                     uint32_t line, bool remove)
{
    bte_entry_t* e = entry_of(handle);
    bte_msg_elem_t* m;
    uint32_t s;

    if (e == NULL) {
        SCHED_ERROR("!!!%s: %s<%u> invalid handle %u", trace_string(p_func), trace_string(p_file),
                    line, handle);
        bte_entry_msg_dump();
        return false;
    }
    if (!(e->flags & BTE_ENTRY_CREATED)) {
        SCHED_ERROR("!!!%s: %s<%u> handle %u not created", trace_string(p_func),
                    trace_string(p_file), line, handle);
        bte_entry_msg_dump();
        return false;
    }

    s = os_lock();
    if (!remove) {
        m = os_queue_peek(&e->msg_queue, 0);
        /* Copied under the lock, because a peeked element stays on the queue and could otherwise
           be taken and reused during the copy. */
        if (m != NULL) *p_msg = m->msg;
        os_unlock(s);
        return m != NULL;
    }
    m = os_queue_out(&e->msg_queue);
    os_unlock(s);
    /* An empty queue can be normal. Two sends queue two handler calls; if the first call receives
       both messages, the second finds none. */
    if (m == NULL) return false;
    *p_msg = m->msg;
    /* The element goes back only after the copy above, since a sender could take it and overwrite
       it as soon as it is on the free list. */
    s = os_lock();
    os_queue_in(&bte.free_msg_list, m);
    os_unlock(s);
    return true;
}

bool bte_entry_msg_recv_intern(uint8_t handle, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line)
{
    return take_msg("bte_entry_msg_recv_intern", handle, p_msg, p_file, line, true);
}

bool bte_entry_msg_peek_intern(uint8_t handle, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line)
{
    return take_msg("bte_entry_msg_peek_intern", handle, p_msg, p_file, line, false);
}

/* Gives the number of message elements still free, not the number waiting in queues. */
uint16_t bte_sched_get_msg_count(void)
{
    return bte.free_msg_list.count;
}

void bte_sched_trigger(void)
{
    if (!os_task_signal_send(bte.p_task_handle, 0))
        SCHED_ERROR("!!!bte_sched_trigger: os_task_signal_send failed");
}

/* The used counts are totals minus free elements. The printed id is the table index, not the
   handle, which is larger by BTE_ENTRY_HANDLE_BASE. */
bool bte_entry_msg_dump(void)
{
    uint8_t i;
    SCHED_ERROR("!!!bte_entry_msg_dump: msg elem num total %u, used %u, mark %u", bte.msg_elem_num,
                (uint16_t)(bte.msg_elem_num - bte.free_msg_list.count), bte.msg_elem_mark);
    SCHED_ERROR("!!!bte_entry_msg_dump: entry elem num total %u, used %u, mark %u",
                bte.entry_elem_num, (uint16_t)(bte.entry_elem_num - bte.free_entry_list.count),
                bte.entry_elem_mark);
    for (i = 0; i < BTE_ENTRY_NUM; i++)
        SCHED_ERROR("!!!bte_entry_msg_dump: id %u, flags 0x%04x, count %u", i, bte.entry[i].flags,
                    bte.entry[i].msg_queue.count);
    return true;
}

void bte_sched_handler(void)
{
    uint32_t s = os_lock();
    /* A nested or concurrent call leaves at once, and the loop already running takes the remaining
       calls. */
    if (bte.handler_running) {
        os_unlock(s);
        return;
    }
    bte.handler_running = 1;
    for (;;) {
        bte_entry_elem_t* r = os_queue_out(&bte.ready_list);
        bte_entry_handler_t handler;
        void* p_context;
        bool created;
        if (r == NULL) break;
        /* The entry's fields are copied under the lock, because the slot can be deleted or reused
           once it is released. */
        created = (r->p_entry->flags & BTE_ENTRY_CREATED) != 0;
        handler = r->p_entry->handler;
        p_context = r->p_entry->p_context;
        /* Returned before the handler runs, so the handler can use this element for a send of its
           own. The lock is also dropped for the call, which lets handlers send and receive. */
        os_queue_in(&bte.free_entry_list, r);
        os_unlock(s);
        /* an entry deleted after the message was sent is skipped */
        if (created && handler != NULL) handler(p_context);
        s = os_lock();
    }
    /* Cleared under the same lock that found the list empty. A call added afterwards sees an empty
       list and signals the task, so it is not missed. */
    bte.handler_running = 0;
    os_unlock(s);
}

void bte_task(void* p_handler)
{
    void (*handler)(void) = (void (*)(void))p_handler;
    uint32_t signal;
    uint32_t s;

    for (;;) {
        if (!os_task_signal_recv(&signal, OS_WAIT_FOREVER)) continue;
        /* Checked after waking, so a signal is needed for the task to notice the bit. Calls still
           on the ready list are then not run. */
        if (otp.bte_task_mode == OTP_BTE_TASK_SELF_END && (bte_deinit_flow & 0x01)) break;
        handler();
    }
    s = os_lock();
    /* Clears only this bit and keeps the others, so 0x03 becomes 0x02. The lock keeps the read and
       write together. */
    bte_deinit_flow &= (uint8_t)~0x01;
    os_unlock(s);
    os_task_delete(NULL);
}
