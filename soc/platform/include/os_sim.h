/*
 * Controls of the host stand-in of the OS layer, for tests. They do not exist on the chip.
 *
 * Time is virtual: it stands still until os_sim_advance_ms moves it. Timer expiries and the
 * time-outs of waits fall due only then, in time order, and each expiry's callback runs in the
 * timer task before the next one falls due.
 *
 * Two ways of running tasks:
 * - free (the default): every task is a thread that runs as soon as it has work;
 * - stepped: the tasks take turns, like on one core. A task that has work runs only while a
 *   thread outside the tasks (the test) is inside os_sim_pump, os_sim_advance_ms or a wait of
 *   its own, and it keeps the core until it waits; then the ready task of highest priority
 *   (the longest-waiting among equals) runs next. Work queued from outside the tasks therefore
 *   piles up until the test pumps.
 *
 * os_sim_pump runs the tasks until every one of them waits with nothing to take (idle). Every
 * wait on real time made here is bounded (OS_SIM_REAL_LIMIT_MS): a pump that cannot reach idle
 * reports false instead of hanging, and a wait outside the tasks that could only be ended by
 * another thread gives up after that long.
 */
#ifndef SOC_OS_SIM_H
#define SOC_OS_SIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OS_SIM_REAL_LIMIT_MS 10000u

/* Ends every task, deletes every timer and message queue, sets the clock back to 0, switches
 * to free running and clears the memory fault setting. A task that is running (free mode) is
 * ended at its next wait; os_sim_reset returns once every task's thread has ended (bounded by
 * OS_SIM_REAL_LIMIT_MS). Blocks handed out by os_mem_alloc stay valid. */
void os_sim_reset(void);

void os_sim_set_stepped(bool stepped);
/* Tasks created from now on in stepped mode run as fibers on the thread that pumps them, in
 * the same order as threads would, without a thread switch at every hand-over (much faster
 * for a program that pumps a stack millions of times). Only the thread that pumps can run
 * them: a test whose other threads wait for the tasks to do something needs threads. The
 * environment variable ZOR_OS_SIM_FIBERS (set to anything) turns the setting on from the
 * start. os_sim_reset keeps the setting. */
void os_sim_set_fibers(bool fibers);
bool os_sim_pump(void);
bool os_sim_advance_ms(uint32_t ms);
uint64_t os_sim_now_ms(void);

/* The n-th allocation from now fails (1 = the next one); 0 switches the fault off. */
void os_sim_mem_fail_nth(uint32_t n);
/* Blocks currently allocated through os_mem_alloc and os_mem_zalloc. */
uint32_t os_sim_mem_blocks(void);

/* The task of that name that has not ended, or NULL. */
void* os_sim_task_find(const char* p_name);
/* Tasks created and not ended. */
uint32_t os_sim_task_count(void);
/* Signals queued to the task since it was created. */
uint32_t os_sim_task_signals(void* p_handle);
/* Timers created and not deleted. */
uint32_t os_sim_timer_count(void);

#ifdef __cplusplus
}
#endif

#endif
