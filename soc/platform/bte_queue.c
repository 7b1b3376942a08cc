/* Stack queues over the scheduler's reserve elements (see bte_queue.h). */

#include "bte_queue.h"

#include "bt_trace.h"

void bte_queue_init(os_queue_t* p_queue)
{
    os_queue_init(p_queue);
}

bool bte_queue_msg_send_intern(os_queue_t* p_queue, const bte_entry_msg_t* p_msg,
                               const char* p_file, uint32_t line)
{
    bte_msg_elem_t* e;
    uint32_t s = os_lock();
    e = os_queue_out(&bte.reserve_list);
    if (e != NULL) {
        e->msg = *p_msg;
        os_queue_in(p_queue, e);
    }
    os_unlock(s);
    if (e == NULL)
        BT_TRACE(TRACE_MODULE_RUNTIME, TRACE_LEVEL_ERROR,
                 "!!!bte_queue_msg_send_intern: %s<%u> no reserve elem for cmd 0x%04x",
                 trace_string(p_file), line, p_msg->cmd);
    return e != NULL;
}

bool bte_queue_msg_recv_intern(os_queue_t* p_queue, bte_entry_msg_t* p_msg, const char* p_file,
                               uint32_t line)
{
    bte_msg_elem_t* e;
    uint32_t s = os_lock();
    (void)p_file;
    (void)line;
    e = os_queue_out(p_queue);
    if (e != NULL) {
        *p_msg = e->msg;
        os_queue_in(&bte.reserve_list, e);
    }
    os_unlock(s);
    return e != NULL;
}
