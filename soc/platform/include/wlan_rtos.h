/*
 * The RTOS calls and platform services of the low-power core that the WLAN firmware uses:
 * tasks, binary semaphores (with a give from interrupts), tick delays, interrupt lines, the
 * inter-core IPC channel, the power manager's wake locks, the clock control, the diagnostic
 * print and the platform's configuration words.
 *
 * On the chip these come from the RTOS port and the platform; in the Linux builds
 * soc/platform/wlan_rtos.cpp provides them over the OS layer (os_layer.h, os_sim.h), so the
 * OS layer's stepped mode and virtual clock serve (one tick is one millisecond).
 */
#ifndef SOC_WLAN_RTOS_H
#define SOC_WLAN_RTOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTOS_MAX_DELAY 0xFFFFFFFFu

typedef void* rtos_sema_t;
typedef void (*rtos_task_fn)(void* p_param);

/* 1 when the task was created (its handle in *p_handle when that is not NULL), else 0. */
int rtos_task_create(void** p_handle, const char* p_name, rtos_task_fn body, void* p_param,
                     uint32_t stack_words, uint32_t priority);
/* NULL ends the calling task. */
void rtos_task_delete(void* p_handle);
/* A binary semaphore, empty; NULL when it cannot be made. */
rtos_sema_t rtos_sema_create_binary(void);
/* 1 when it was given, 0 when it was full already. */
int rtos_sema_give(rtos_sema_t sema);
/* From an interrupt handler: *p_woken becomes 1 when the give readied a task. */
int rtos_sema_give_from_isr(rtos_sema_t sema, int* p_woken);
/* 1 when taken within ticks (RTOS_MAX_DELAY: waits for ever). */
int rtos_sema_take(rtos_sema_t sema, uint32_t ticks);
void rtos_sema_delete(rtos_sema_t sema);
void rtos_delay(uint32_t ticks);

/* ---- software timers (the application core's driver) ------------------------------------
 * Callbacks run in the RTOS timer task with the timer's handle. Changing the period (re)starts
 * the timer for that many ticks from now. Calls that take wait_ticks give 1 when done, 0 when
 * refused. */
typedef void* rtos_timer_t;
typedef void (*rtos_timer_fn)(rtos_timer_t timer);
/* NULL when it cannot be made. */
rtos_timer_t rtos_timer_create(const char* p_name, uint32_t period_ticks, uint32_t auto_reload,
                               void* p_id, rtos_timer_fn callback);
int rtos_timer_change_period(rtos_timer_t timer, uint32_t period_ticks, uint32_t wait_ticks);
int rtos_timer_stop(rtos_timer_t timer, uint32_t wait_ticks);
int rtos_timer_delete(rtos_timer_t timer, uint32_t wait_ticks);
int rtos_timer_is_active(rtos_timer_t timer);
void* rtos_timer_get_id(rtos_timer_t timer);
uint32_t rtos_ms_to_ticks(uint32_t ms);

/* The one recursive critical section of the application core (interrupts masked); the value
 * save_and_cli returns goes back to restore_flags. */
uint32_t save_and_cli(void);
void restore_flags(uint32_t flags);

/* ---- interrupt lines ------------------------------------------------------------------ */
typedef void (*irq_handler_t)(void* p_data);
void irq_register(irq_handler_t handler, uint32_t irq, void* p_data, uint32_t priority);
void irq_enable(uint32_t irq);
void irq_disable(uint32_t irq);

/* ---- IPC, power, clocks ----------------------------------------------------------------- */
/* The last message of an IPC channel. */
uint32_t ipc_get_message(uint32_t channel);
void pmu_acquire_wakelock(uint32_t lock);
void pmu_release_wakelock(uint32_t lock);
/* Switches a peripheral clock (control register, function bits) on or off. */
void plat_periph_clock(uint32_t ctrl, uint32_t func, uint32_t on);

/* ---- the platform's power services (the power manager and its record) ------------------ */
/* The platform's power-save record: 2 print switch, 3 oscillator off in sleep, 6 and 7 audio
 * LDO switches, 9-13 time stamps (32 kHz entry, RF closed, clock-gate entry + 300, RF opened,
 * wake). */
extern uint32_t ps_config[16];
/* Non-zero while the application core runs. */
uint32_t px4_status_on(void);
/* Non-zero when the system may enter deep sleep. */
uint32_t plat_deepsleep_allowed(void);
/* The count of the platform timer at base. */
uint32_t RTIM_GetCount(uint32_t base);
/* Waits until the MAC's DDMA engine has finished its copy. */
void WaitDDMARDY(uint8_t channel);
/* The modules' sleep and wake hooks: the sleep hooks answer 0x1F when all agree. */
uint32_t pmu_exec_sleep_hook_funs(void);
void pmu_exec_wakeup_hook_funs(uint32_t result);
/* Wakes the application core with the event bits. */
void px4_set_wake_event(uint32_t event);
/* The application core's sleep type (0: clock-gated). */
extern uint8_t px4_sleep_type;
/* Tickless debugging of the power manager (the spurious system interrupt is reported). */
extern uint32_t tickless_debug;
/* Pins, flash, oscillator and log UART around a sleep, as the platform does them. */
void Pinmux_Config(uint8_t pad, uint32_t function);
void PAD_PullCtrl(uint8_t pad, uint8_t mode);
void plat_pins_sleep(uint32_t deep);
void plat_pins_wake(void);
void plat_flash_suspend(uint32_t on);
void plat_flash_powerdown(uint32_t on);
void plat_flash_reinit(void);
void plat_uart_wait_idle(void);
void plat_cache_reenable(void);
/* The image's entry table: entry 1 is the power-gating wake entry. */
void plat_set_pg_wake_entry(void (*entry)(void));

/* ---- diagnostics and configuration ------------------------------------------------------ */
void DiagPrintf(const char* p_fmt, ...) __attribute__((format(printf, 1, 2)));
/* Class words of the debug configuration: [0] errors, [1] warnings, [2] information. */
extern uint32_t ConfigDebug[3];
#define CONFIG_DEBUG_ERR 0
#define CONFIG_DEBUG_WARN 1
#define CONFIG_DEBUG_INFO 2
#define DBG_CLASS_WLANFW 0x00010000u         /* the WLAN firmware */
#define DBG_CLASS_WLANFW_OFFLOAD 0x00020000u /* offloads, RCU build and self-tests */
/* The platform's WLAN configuration record (word 3: the configuration switch). */
extern uint32_t qnl_wifi_config[8];
/* The common task's signal bitmap. */
extern volatile uint8_t TaskBitMap;

#ifdef __cplusplus
}
#endif

#endif
