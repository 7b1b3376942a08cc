/*
 * Flash translation layer: byte areas addressed by a 16-bit logical offset. Offsets and sizes
 * are multiples of 4. A load gives what was last saved there; loading an area that was never
 * saved fails. Results are 0 or one of the FTL_ERR_ codes.
 */
#ifndef SOC_FTL_H
#define SOC_FTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FTL_OK = 0,
    FTL_ERR_PARAM = 0x01,     /* no buffer, size 0, or offset or size not a multiple of 4 */
    FTL_ERR_RANGE = 0x02,     /* the area ends beyond the logical space */
    FTL_ERR_NOT_FOUND = 0x03, /* part of the area was never saved */
    FTL_ERR_IO = 0x04,        /* the medium could not be written */
};

uint32_t ftl_save_to_storage(void* p_data, uint16_t offset, uint16_t size);
uint32_t ftl_load_from_storage(void* p_data, uint16_t offset, uint16_t size);

#ifdef __cplusplus
}
#endif

#endif
