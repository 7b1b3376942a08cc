/*
 * Application data in the flash translation layer. The FTL's logical space begins with the
 * stack's own area (bond storage); the application's area starts at ftl_start_offset, by
 * default where the stack's area ends. ftl_save and ftl_load address the application's area:
 * offset and size are multiples of 4, and the area must end inside the FTL's 16-bit space.
 */
#ifndef BLEHOST_FTLSTORE_H
#define BLEHOST_FTLSTORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTL_APP_ERR_PARAM 81 /* result of a refused save or load */

extern uint16_t ftl_stack_end_offset;
extern uint16_t ftl_start_offset;

bool ftl_config_stack_end_offset(uint16_t offset);
bool ftl_config_start_offset(uint16_t offset);
uint32_t ftl_save(void* p_data, uint16_t offset, uint16_t size);
uint32_t ftl_load(void* p_data, uint16_t offset, uint16_t size);

#ifdef __cplusplus
}
#endif

#endif
