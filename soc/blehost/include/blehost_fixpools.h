/*
 * Stack buffer pools of the BLE host.
 *
 * Every packet and message buffer of the stack comes from one private heap, carved into blocks
 * on demand: each block starts on a 32-byte boundary, its size is a multiple of 32, and its
 * buffer follows a block header. Up to 16 pools share the heap; a pool only limits how many
 * buffers it hands out. Pools are created first (their needs add up to the heap size), then
 * bte_pool_heap_init allocates the heap once. A free block is split only when 64 bytes or
 * more remain; freed blocks rejoin their free neighbours. A buffer may carry a release
 * callback that runs, outside the lock, after the buffer is back in the heap.
 *
 * A buffer given back that does not lie in the heap belongs to the HCI transport and is handed
 * to hci_if_confirm.
 */
#ifndef BLEHOST_FIXPOOLS_H
#define BLEHOST_FIXPOOLS_H

#include <stdbool.h>
#include <stdint.h>

#include "blehost_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BTE_POOL_NUM 16
#define BTE_POOL_BLOCK_ALIGN 32u
#define BTE_POOL_SPLIT_MIN 64u /* a smaller remainder stays with the block taken */

#define BTE_POOL_FLAG_CREATED 0x0001u /* bits 8-15 hold the attribute given at creation */

/* Added to the pools' needs when the heap is sized from them: the start of the allocation
 * aligned up and the closing header at its end cost at most this much. */
#define BTE_POOL_HEAP_MARGIN (2u * BTE_POOL_BLOCK_ALIGN + BTE_POOL_HDR_SIZE)

typedef void (*bte_buffer_release_cb_t)(uintptr_t arg);

/* Header before every buffer (16 bytes on the chip). */
typedef struct bte_pool_hdr {
    struct bte_pool_hdr* p_next;      /* next free block; NULL in an allocated one */
    bte_buffer_release_cb_t callback; /* called with arg when the buffer is freed */
    uintptr_t arg;
    uint32_t info; /* bits 0-23 block size, 24-28 pool id, 29-31 state */
} bte_pool_hdr_t;

#define BTE_POOL_HDR_SIZE ((uint32_t)((sizeof(bte_pool_hdr_t) + 15u) & ~15u))

#define BTE_HDR_SIZE_MASK 0x00FFFFFFu
#define BTE_HDR_ID_SHIFT 24
#define BTE_HDR_ID_MASK 0x1Fu
#define BTE_HDR_STATE_SHIFT 29
#define BTE_HDR_STATE_ALLOCATED 0x1u
#define BTE_HDR_STATE_CALLBACK 0x2u

typedef struct {
    uint16_t flags;    /* BTE_POOL_FLAG_CREATED, attribute << 8 */
    uint16_t buf_size; /* the largest size asked for this pool */
    uint16_t buf_max;
    uint16_t buf_used;
} bte_pool_t;

extern bte_pool_t bte_pool_table[BTE_POOL_NUM];
/* Before bte_pool_heap_init: what the pools need, each buffer counted as the block it is served
 * in; after it: the size of the heap. */
extern uint32_t pool_heap_size;
extern uint32_t pool_unused_size;  /* bytes in free blocks */
extern uint32_t pool_unused_mark;  /* the fewest free bytes there ever were */
extern bte_pool_hdr_t pool_start;  /* list head (size 0) of the free blocks, by address */
extern bte_pool_hdr_t* p_pool_end; /* the closing header at the heap end, never handed out */
extern uint8_t* p_pool_start_boundary;
extern uint8_t* p_pool_end_boundary;
extern void* p_pool_heap; /* the allocation itself */

bool bte_pool_create_intern(uint8_t* p_handle, uint8_t attribute, uint16_t size, uint16_t count,
                            const char* p_file, uint32_t line);
bool bte_pool_extend_intern(uint8_t handle, uint16_t size, uint16_t count, const char* p_file,
                            uint32_t line);
bool bte_pool_heap_init(uint8_t ram_type, uint32_t size, uint32_t deduction);
void bte_pool_deinit(void);

void* bte_buffer_get_intern(uint8_t handle, uint16_t size, const char* p_file, uint32_t line);
bool bte_buffer_put_intern(void* p_buf, const char* p_file, uint32_t line);
bool bte_buffer_callback_set_intern(void* p_buf, bte_buffer_release_cb_t callback, uintptr_t arg,
                                    const char* p_file, uint32_t line);

bool bte_pool_boundary_check(const void* p_addr);
void bte_pool_dump(uint8_t handle);

#define bte_pool_create(p_handle, attribute, size, count) \
    bte_pool_create_intern((p_handle), (attribute), (size), (count), __FILE__, __LINE__)
#define bte_pool_extend(handle, size, count) \
    bte_pool_extend_intern((handle), (size), (count), __FILE__, __LINE__)
#define bte_buffer_get(handle, size) bte_buffer_get_intern((handle), (size), __FILE__, __LINE__)
#define bte_buffer_put(p_buf) bte_buffer_put_intern((p_buf), __FILE__, __LINE__)
#define bte_buffer_callback_set(p_buf, callback, arg) \
    bte_buffer_callback_set_intern((p_buf), (callback), (arg), __FILE__, __LINE__)

#if BLEHOST_LAYOUT32
BLEHOST_STATIC_ASSERT(sizeof(bte_pool_hdr_t) == 16, "pool block header layout");
#endif

#ifdef __cplusplus
}
#endif

#endif
