/* zdevlib: CP3 counter values and their printout. */
#include "zor_cp3.h"

int printf(const char* fmt, ...);

/* The event names printed after a counter's value, by the event number of its control byte. */
static const char* const counter_table[17] = {
    " CPU cycles.",
    " Instructions.",
    " Icache Misses.",
    " Icache Miss Busys.",
    " Data Stores.",
    " Data Loads.",
    " Data Loads or Stores.",
    " undefined.",
    " undefined.",
    " undefined.",
    " Dcache Misses.",
    " Dcache Miss Busys.",
    " undefined.",
    " undefined.",
    " undefined.",
    " undefined.",
    0,
};

uint64_t zor_cp3_get_counter(uint32_t n)
{
    const uint32_t hi = zor_cp3_get_counter_hi(n);
    const uint32_t lo = zor_cp3_get_counter_lo(n);
    return (uint64_t)hi << 32 | lo;
}

void zor_cp3_get_counters(uint64_t* values)
{
    uint32_t n;
    for (n = 0; n < 4; ++n) values[n] = zor_cp3_get_counter(n);
}

/* One counter's line without its line end; a disabled counter prints nothing. */
static void zor_cp3_print_counter(uint32_t control, uint64_t value, int k)
{
    const uint32_t byte = (control >> (8 * k)) & 0xFFu;
    if (!(byte & 0x10u)) return;
    printf("counter%d = %012llu", k, (unsigned long long)value);
    printf("%s", counter_table[byte & 0xFu]);
}

void zor_cp3_print_counters(uint32_t control, const uint64_t* values)
{
    int k;
    printf("counter control = 0x%08x\n", control);
    for (k = 0; k < 4; ++k) {
        zor_cp3_print_counter(control, values[k], k);
        printf("\n");
    }
    printf("\n");
}
