/*
 * Controls of the host FTL, for tests. The FTL keeps its logical space in RAM; with a backing
 * file every save is also written to the file, and attaching the file again after
 * ftl_sim_reset (a reboot) brings the saved areas back.
 */
#ifndef SOC_FTL_SIM_H
#define SOC_FTL_SIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTL_SIM_DEFAULT_SIZE 0x4000u

/* Forgets everything saved, detaches the file, clears the faults; size is the logical space
 * in bytes (a multiple of 4, at most 0x10000; 0 takes FTL_SIM_DEFAULT_SIZE). */
void ftl_sim_reset(uint32_t size);
/* Loads the file when it exists (it must have been written by this FTL with the same size)
 * and writes every later save through to it. */
bool ftl_sim_attach_file(const char* p_path);

/* The n-th save (or load) from now fails with result (1 = the next one), touching nothing;
 * n = 0 switches the fault off. */
void ftl_sim_fail_save(uint32_t n, uint32_t result);
void ftl_sim_fail_load(uint32_t n, uint32_t result);

/* Calls of ftl_save_to_storage / ftl_load_from_storage since the reset. */
uint32_t ftl_sim_save_count(void);
uint32_t ftl_sim_load_count(void);
/* The raw bytes at offset (zeros where nothing was saved); false beyond the space. */
bool ftl_sim_peek(uint32_t offset, void* p_out, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
