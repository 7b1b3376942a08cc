/*
 * Timers of the BLE host's entries: one-shot OS timers whose expiry becomes an entry message.
 *
 * A timer id carries its receiver: bits 31-24 the entry handle that gets the expiry, bits
 * 23-16 the timer type, bits 15-0 the timer value (a channel or link index, for instance).
 * The expiry message has the command BTE_MSG_TIMER_EXPIRY, then at byte 4 the entry handle,
 * at byte 5 the timer type and at bytes 6-7 the timer value.
 */
#ifndef BLEHOST_TIMERS_H
#define BLEHOST_TIMERS_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "blehost_scheduler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BTE_TIMER_ID(entry, type, value) \
    (((uint32_t)(entry) << 24) | ((uint32_t)(type) << 16) | ((uint32_t)(value)&0xFFFFu))

static inline void bte_timer_msg_fill(bte_entry_msg_t* p_msg, uint32_t timer_id)
{
    uint8_t* p = (uint8_t*)p_msg;
    const uint16_t value = (uint16_t)timer_id;
    memset(p_msg, 0, sizeof(*p_msg));
    p_msg->cmd = BTE_MSG_TIMER_EXPIRY;
    p[4] = (uint8_t)(timer_id >> 24);
    p[5] = (uint8_t)(timer_id >> 16);
    memcpy(p + 6, &value, sizeof(value));
}

static inline uint8_t bte_timer_msg_entry(const bte_entry_msg_t* p_msg)
{
    return ((const uint8_t*)p_msg)[4];
}

static inline uint8_t bte_timer_msg_type(const bte_entry_msg_t* p_msg)
{
    return ((const uint8_t*)p_msg)[5];
}

static inline uint16_t bte_timer_msg_value(const bte_entry_msg_t* p_msg)
{
    uint16_t value;
    memcpy(&value, (const uint8_t*)p_msg + 6, sizeof(value));
    return value;
}

bool bte_timer_start(void** pp_handle, const char* p_name, uint32_t timer_id, uint32_t interval_ms);
void bte_timer_stop(void** pp_handle);
void bte_timer_callback(void* p_timer);

#ifdef __cplusplus
}
#endif

#endif
