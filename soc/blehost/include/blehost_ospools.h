/*
 * OS buffer pools: fixed-size buffers in OS memory for code outside the stack.
 *
 * Up to four pools; each is a list of slots sorted by ascending buffer size, and a slot holds
 * a number of equal buffers. A get takes a buffer from the smallest slot whose buffers are
 * large enough and that has one free. Each buffer is preceded by one word, the address of its
 * element, through which a put finds its way back.
 */
#ifndef BLEHOST_OSPOOLS_H
#define BLEHOST_OSPOOLS_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"
#include "os_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OS_POOL_NUM 4
#define OS_POOL_FLAG_CREATED 0x0001u /* bits 8-15 hold the RAM type of the buffers */

struct os_pool_slot;

/* One buffer's bookkeeping (16 bytes on the chip). */
typedef struct {
    os_queue_elem_t link;
    struct os_pool_slot* p_slot;
    uint16_t in_use;
    void* p_buf; /* the word before the user area */
} os_pool_elem_t;

/* Buffers of one size (32 bytes on the chip). */
typedef struct os_pool_slot {
    os_queue_elem_t link;
    uint8_t pool_id;
    uint16_t buf_size;
    uint16_t buf_count;
    os_pool_elem_t* p_elems;
    uint8_t* p_bufs;
    os_queue_t free_queue;
} os_pool_slot_t;

typedef struct {
    uint32_t flags;
    os_queue_t slots; /* os_pool_slot_t by ascending buffer size */
} os_pool_t;

extern os_pool_t os_pool_table[OS_POOL_NUM];

/* Distance between buffers of a slot: the element word and the user area, to a whole word. */
#define OS_POOL_STRIDE(size) \
    ((((uint32_t)(size)) + 2u * sizeof(void*) - 1u) & ~(uint32_t)(sizeof(void*) - 1u))

os_pool_slot_t* os_slot_create(uint8_t pool_id, uint8_t ram_type, uint16_t size, uint16_t count);

bool os_pool_create_intern(uint8_t* p_handle, uint8_t ram_type, uint16_t size, uint16_t count,
                           const char* p_file, uint32_t line);
bool os_pool_extend_intern(uint8_t handle, uint16_t size, uint16_t count, const char* p_file,
                           uint32_t line);
bool os_pool_delete_intern(uint8_t handle, const char* p_file, uint32_t line);
void* os_buffer_get_intern(uint8_t handle, uint16_t size, const char* p_file, uint32_t line);
bool os_buffer_put_intern(void* p_buf, const char* p_file, uint32_t line);
void os_pool_dump(uint8_t handle);

#define os_pool_create(p_handle, ram_type, size, count) \
    os_pool_create_intern((p_handle), (ram_type), (size), (count), __FILE__, __LINE__)
#define os_pool_extend(handle, size, count) \
    os_pool_extend_intern((handle), (size), (count), __FILE__, __LINE__)
#define os_pool_delete(handle) os_pool_delete_intern((handle), __FILE__, __LINE__)
#define os_buffer_get(handle, size) os_buffer_get_intern((handle), (size), __FILE__, __LINE__)
#define os_buffer_put(p_buf) os_buffer_put_intern((p_buf), __FILE__, __LINE__)

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(sizeof(os_pool_elem_t) == 16, "OS pool element layout");
BLEHOST_STATIC_ASSERT(sizeof(os_pool_slot_t) == 32, "OS pool slot layout");
BLEHOST_STATIC_ASSERT(OS_POOL_STRIDE(1) == 8 && OS_POOL_STRIDE(4) == 8 && OS_POOL_STRIDE(5) == 12,
                      "OS pool stride: (size + 7) rounded down to 4");
#endif

#ifdef __cplusplus
}
#endif

#endif
