/* zdevlib: the four performance counters of coprocessor 3 on the in-house MIPS-family cores.
   Control register 0 holds one byte per counter (bit 4 enables it, bits 3..0 choose the
   event); counter n is general register 8 + 2n (low 32 bits) and 9 + 2n (high 16 bits). */
#ifndef ZOR_CP3_H
#define ZOR_CP3_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Primitives (zor_cp3_asm). A counter number other than 0, 1 or 2 means counter 3. */
void zor_cp3_init(void);
void zor_cp3_start(uint32_t control);
void zor_cp3_stop(void);
void zor_cp3_save_counters(uint32_t* words);
void cp3_clear_counter(void);
uint32_t zor_cp3_get_counter_hi(uint32_t n);
uint32_t zor_cp3_get_counter_lo(uint32_t n);
void zor_cp3_set_counter_lo(uint32_t n, uint32_t value);

/* Counter values (zor_cp3): high read first, then low; a carry between the reads is not
   corrected. */
uint64_t zor_cp3_get_counter(uint32_t n);
void zor_cp3_get_counters(uint64_t* values);
/* Prints with the target's own printf. */
void zor_cp3_print_counters(uint32_t control, const uint64_t* values);

#ifdef __cplusplus
}
#endif

#endif
