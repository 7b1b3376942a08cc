/*
 * Save and load of application data at offsets relative to the application's FTL area.
 */

#include "blehost_ftlstore.h"

#include <stddef.h>

#include "bt_trace.h"
#include "ftl.h"

uint16_t ftl_stack_end_offset;
uint16_t ftl_start_offset;

bool ftl_config_stack_end_offset(uint16_t offset)
{
    if (offset % 4 != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR,
                 "!!!ftl_config_stack_end_offset: Invalid offset %d", offset);
        return false;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_INFO, "!**ftl_config_stack_end_offset: offset %d",
             offset);
    ftl_stack_end_offset = offset;
    ftl_start_offset = offset;
    return true;
}

bool ftl_config_start_offset(uint16_t offset)
{
    if (offset % 4 != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR,
                 "!!!ftl_config_start_offset: Invalid offset %d", offset);
        return false;
    }
    if (offset > ftl_stack_end_offset) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR,
                 "!!!ftl_config_start_offset: Failde, offset %d > ftl_stack_end_offset %d", offset,
                 ftl_stack_end_offset);
        return false;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_INFO, "!**ftl_config_start_offset: offset %d", offset);
    ftl_start_offset = offset;
    return true;
}

/* The area must not run past the end of the 16-bit space: a wrapped offset would land in
 * the stack's own area at the start. */
static bool area_ok(const void* p_data, uint16_t offset, uint16_t size)
{
    return p_data != NULL && size != 0 && offset % 4 == 0 && size % 4 == 0 &&
           (uint32_t)ftl_start_offset + offset + size <= 0x10000u;
}

uint32_t ftl_save(void* p_data, uint16_t offset, uint16_t size)
{
    uint32_t ret;
    if (!area_ok(p_data, offset, size)) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR,
                 "!!!ftl_save: Failed, offset %d, size %d, pdata %p", offset, size, p_data);
        return FTL_APP_ERR_PARAM;
    }
    ret = ftl_save_to_storage(p_data, (uint16_t)(ftl_start_offset + offset), size);
    if (ret != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR, "!!!ftl_save: Failed, ret %d", ret);
        return ret;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_TRACE, "ftl_save: offset[%d+%d]:size %d, data %b",
             ftl_start_offset, offset, size, trace_binary(size, (const uint8_t*)p_data));
    return 0;
}

uint32_t ftl_load(void* p_data, uint16_t offset, uint16_t size)
{
    uint32_t ret;
    if (!area_ok(p_data, offset, size)) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR,
                 "!!!ftl_load: Failed, offset %d, size %d, pdata %p", offset, size, p_data);
        return FTL_APP_ERR_PARAM;
    }
    ret = ftl_load_from_storage(p_data, (uint16_t)(ftl_start_offset + offset), size);
    if (ret != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR, "!!!ftl_load: Failed, ret %d", ret);
        return ret;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_TRACE, "ftl_load: offset[%d+%d]:size %d, data %b",
             ftl_start_offset, offset, size, trace_binary(size, (const uint8_t*)p_data));
    return 0;
}
