/*
 * The sleep driver's pieces that need the Cortex-M33's own instructions and registers (the
 * chip's build only): the capture of the core registers, PRIMASK, the wait for interrupt, the
 * SVC entry of the vector table, the SVC handler that resumes a power-gated thread on the
 * process stack, and the caches.
 */
#include <stdint.h>

#include "wlanfw_socpower.h"

#define SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)
#define SCB_CCR (*(volatile uint32_t*)0xE000ED14u)
#define SCB_CCSIDR (*(volatile uint32_t*)0xE000ED80u)
#define SCB_CSSELR (*(volatile uint32_t*)0xE000ED84u)
#define SCB_ICIALLU (*(volatile uint32_t*)0xE000EF50u)
#define SCB_DCISW (*(volatile uint32_t*)0xE000EF60u)
#define CCR_DC (1u << 16)
#define CCR_IC (1u << 17)
#define SVC_VECTOR 11u

uint32_t* volatile socps_resume_frame;

/* r0 = p_regs: r0-r12 in words 0-12, SP 13, LR 14 and PC 15 both the return address, xPSR 16.
 * Returning through this context continues after the call, as from the call itself. */
__attribute__((naked)) void socps_core_capture(uint32_t* p_regs)
{
    __asm volatile(
        "stmia r0, {r0-r12}      \n"
        "mov   r1, sp            \n"
        "str   r1, [r0, #52]     \n"
        "str   lr, [r0, #56]     \n"
        "str   lr, [r0, #60]     \n"
        "mrs   r1, xpsr          \n"
        "str   r1, [r0, #64]     \n"
        "ldr   r1, [r0, #4]      \n"
        "bx    lr                \n");
    (void)p_regs;
}

uint32_t socps_primask_get(void)
{
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}

void socps_primask_set(uint32_t primask)
{
    __asm volatile("msr primask, %0" : : "r"(primask) : "memory");
}

WLANFW_RAM_CODE void socps_wfi(void)
{
    __asm volatile("dsb\n wfi\n isb" : : : "memory");
}

uint32_t socps_svc_vector_get(void)
{
    return ((volatile uint32_t*)SCB_VTOR)[SVC_VECTOR];
}

void socps_svc_vector_set(uint32_t handler)
{
    ((volatile uint32_t*)SCB_VTOR)[SVC_VECTOR] = handler;
    __asm volatile("dsb\n isb" : : : "memory");
}

void socps_svc_resume(void)
{
    __asm volatile("cpsie i\n svc #0" : : : "memory");
    for (;;) {
    }
}

/* The frame: r8-r11, r4-r7, then the hardware's r0-r3, r12, LR, PC, xPSR. The handler loads
 * the software part, points PSP at the hardware part and returns to thread mode on PSP. */
__attribute__((naked)) void SOCPS_vWFSSVCHandler(void)
{
    __asm volatile(
        "ldr   r0, =socps_resume_frame \n"
        "ldr   r0, [r0]                \n"
        "ldmia r0!, {r4-r7}            \n"
        "mov   r8, r4                  \n"
        "mov   r9, r5                  \n"
        "mov   r10, r6                 \n"
        "mov   r11, r7                 \n"
        "ldmia r0!, {r4-r7}            \n"
        "msr   psp, r0                 \n"
        "isb                           \n"
        "ldr   r0, =0xFFFFFFFD         \n"
        "bx    r0                      \n"
        ".ltorg                        \n");
}

WLANFW_RAM_CODE void socps_cache_enable(void)
{
    __asm volatile("dsb" : : : "memory");
    SCB_ICIALLU = 0;
    SCB_CSSELR = 0; /* level 1 data cache */
    __asm volatile("dsb" : : : "memory");
    const uint32_t ccsidr = SCB_CCSIDR;
    const uint32_t sets = ((ccsidr >> 13) & 0x7FFFu) + 1u;
    const uint32_t ways = ((ccsidr >> 3) & 0x3FFu) + 1u;
    const uint32_t line_shift = (ccsidr & 7u) + 4u;
    const uint32_t way_shift = (uint32_t)__builtin_clz((ways - 1u) | 1u);
    for (uint32_t s = 0; s < sets; ++s)
        for (uint32_t w = 0; w < ways; ++w) SCB_DCISW = (w << way_shift) | (s << line_shift);
    __asm volatile("dsb" : : : "memory");
    SCB_CCR |= CCR_IC | CCR_DC;
    __asm volatile("dsb\n isb" : : : "memory");
}
