/* A program for probesim's core: the CP3 primitives around loops of known length, and the
   register selection of the primitives; results in memory for the test to read. */
#include "zor_cp3.h"

#define MTC3_HI0(rt) \
    __asm__ volatile(".word (0x13 << 26) | (4 << 21) | (%0 << 16) | (9 << 11)" ::"i"(rt))

volatile uint32_t short_loop[8], long_loop[8];
volatile uint32_t lo_after_set[4], hi_masked;
volatile uint64_t counter_after;

static void spin(volatile uint32_t* out, int n)
{
    volatile int sink = 0;
    cp3_clear_counter();
    /* counter 0 cycles, 1 instructions, 2 loads, 3 stores */
    zor_cp3_start(0x14151110u);
    for (int i = 0; i < n; ++i) sink += i;
    zor_cp3_save_counters((uint32_t*)out);
}

int main(void)
{
    zor_cp3_init();
    spin(short_loop, 10);
    spin(long_loop, 1000);
    for (uint32_t n = 0; n < 4; ++n) zor_cp3_set_counter_lo(n, 11 * (n + 1));
    zor_cp3_set_counter_lo(2, 0);
    for (uint32_t n = 0; n < 4; ++n) lo_after_set[n] = zor_cp3_get_counter_lo(n);
    __asm__ volatile("li $t0, 0xABCD0001" ::: "t0");
    MTC3_HI0(8);
    hi_masked = zor_cp3_get_counter_hi(0);
    counter_after = zor_cp3_get_counter(0);
    return 0;
}

/* The target's printf that zor_cp3's printout uses; nothing is printed here. */
int printf(const char* fmt, ...)
{
    (void)fmt;
    return 0;
}
