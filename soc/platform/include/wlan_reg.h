/*
 * Register access of the WLAN firmware and of the driver's mailbox writer: 8, 16 and 32-bit
 * reads and writes at absolute addresses, and the one poll routine.
 *
 * The build chooses the road: on the chip (no WLAN_REG_MODEL) every access is a volatile
 * access of the address; in the Linux builds WLAN_REG_MODEL is defined and every access is a
 * call into the register model of soc/platform (wlan_mac_sim.h), which gives the registers
 * their hardware behaviour and fails the test on an address outside its windows.
 */
#ifndef SOC_WLAN_REG_H
#define SOC_WLAN_REG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WLAN_MAC_BASE 0x40080000u
#define WLAN_AON_BASE 0x48000000u
#define WLAN_MAC(off) (WLAN_MAC_BASE + (uint32_t)(off))
#define WLAN_AON(off) (WLAN_AON_BASE + (uint32_t)(off))

/* Polls without an end (only where the hardware is certain to answer). */
#define WLAN_POLL_FOREVER 0u

/* Waits the given microseconds (the platform's busy wait; the model's virtual clock). */
void DelayUs(uint32_t us);

#ifdef WLAN_REG_MODEL

uint8_t wlan_reg_read8(uint32_t addr);
uint16_t wlan_reg_read16(uint32_t addr);
uint32_t wlan_reg_read32(uint32_t addr);
void wlan_reg_write8(uint32_t addr, uint8_t value);
void wlan_reg_write16(uint32_t addr, uint16_t value);
void wlan_reg_write32(uint32_t addr, uint32_t value);
/* Non-zero while an interrupt handler runs (the model's interrupt lines). */
uint32_t wlan_reg_in_interrupt(void);
/* A poll that has found no change after the model's limit: fails the test, naming addr. */
void wlan_reg_poll_stuck(uint32_t addr, uint32_t polls);
#define WLAN_POLL_HOST_LIMIT 100000u
/* The Linux builds note the entries of the firmware's routines in the mask-ROM stand-in's
 * record (as "Name" or "Name(a,b)"), beside the ROM's own calls; the chip has no trace. */
void wlan_reg_trace(const char* p_fmt, ...) __attribute__((format(printf, 1, 2)));
#define WLAN_TRACE(...) wlan_reg_trace(__VA_ARGS__)

#else

#define WLAN_TRACE(...) ((void)0)

static inline uint8_t wlan_reg_read8(uint32_t addr)
{
    return *(volatile uint8_t*)addr;
}
static inline uint16_t wlan_reg_read16(uint32_t addr)
{
    return *(volatile uint16_t*)addr;
}
static inline uint32_t wlan_reg_read32(uint32_t addr)
{
    return *(volatile uint32_t*)addr;
}
static inline void wlan_reg_write8(uint32_t addr, uint8_t value)
{
    *(volatile uint8_t*)addr = value;
}
static inline void wlan_reg_write16(uint32_t addr, uint16_t value)
{
    *(volatile uint16_t*)addr = value;
}
static inline void wlan_reg_write32(uint32_t addr, uint32_t value)
{
    *(volatile uint32_t*)addr = value;
}
/* The active exception number (IPSR): non-zero in a handler. */
static inline uint32_t wlan_reg_in_interrupt(void)
{
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr;
}

#endif

/*
 * Reads the register of the given width (1, 2 or 4 bytes) until (value & mask) == expect, with
 * step_us microseconds between reads. max_polls bounds the reads (true when the value came,
 * false at the limit); WLAN_POLL_FOREVER polls without an end on the chip, and in the Linux
 * builds up to WLAN_POLL_HOST_LIMIT reads, after which the test fails naming the address.
 */
static inline bool wlan_reg_poll(uint32_t addr, uint8_t width, uint32_t mask, uint32_t expect,
                                 uint32_t max_polls, uint32_t step_us)
{
    uint32_t polls = 0;
    for (;;) {
        uint32_t v = width == 1   ? wlan_reg_read8(addr)
                     : width == 2 ? wlan_reg_read16(addr)
                                  : wlan_reg_read32(addr);
        if ((v & mask) == expect) return true;
        ++polls;
        if (max_polls != WLAN_POLL_FOREVER && polls >= max_polls) return false;
#ifdef WLAN_REG_MODEL
        if (max_polls == WLAN_POLL_FOREVER && polls >= WLAN_POLL_HOST_LIMIT) {
            wlan_reg_poll_stuck(addr, polls);
            return false;
        }
#endif
        if (step_us) DelayUs(step_us);
    }
}

static inline void wlan_reg_set8(uint32_t addr, uint8_t bits)
{
    wlan_reg_write8(addr, (uint8_t)(wlan_reg_read8(addr) | bits));
}
static inline void wlan_reg_clear8(uint32_t addr, uint8_t bits)
{
    wlan_reg_write8(addr, (uint8_t)(wlan_reg_read8(addr) & (uint8_t)~bits));
}
static inline void wlan_reg_set32(uint32_t addr, uint32_t bits)
{
    wlan_reg_write32(addr, wlan_reg_read32(addr) | bits);
}
static inline void wlan_reg_clear32(uint32_t addr, uint32_t bits)
{
    wlan_reg_write32(addr, wlan_reg_read32(addr) & ~bits);
}

#ifdef __cplusplus
}
#endif

#endif
