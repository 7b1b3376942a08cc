/*
 * Entry timers: OS timers whose expiry is sent as a message to the entry named in the timer
 * id (see blehost_timers.h).
 */

#include "blehost_timers.h"

#include "bt_trace.h"

bool bte_timer_start(void** pp_handle, const char* p_name, uint32_t timer_id, uint32_t interval_ms)
{
    if (pp_handle == NULL) return false;
    if (*pp_handle == NULL) {
        if (!os_timer_create(pp_handle, p_name, timer_id, interval_ms, false, bte_timer_callback))
            return false;
        BT_TRACE(TRACE_MODULE_RUNTIME, TRACE_LEVEL_TRACE,
                 "bte_timer_start: pp_handle %p, id 0x%x, interval_ms %d", pp_handle, timer_id,
                 interval_ms);
    }
    return os_timer_enable(pp_handle);
}

void bte_timer_stop(void** pp_handle)
{
    BT_TRACE(TRACE_MODULE_RUNTIME, TRACE_LEVEL_TRACE, "bte_timer_stop: pp_handle %p", pp_handle);
    os_timer_delete(pp_handle);
}

void bte_timer_callback(void* p_timer)
{
    bte_entry_msg_t msg;
    uint32_t timer_id;
    if (!os_timer_id_get(&p_timer, &timer_id)) return;
    bte_timer_msg_fill(&msg, timer_id);
    bte_entry_msg_send_intern((uint8_t)(timer_id >> 24), &msg, "bte_timer_callback", 25);
}
