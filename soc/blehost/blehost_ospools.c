/*
 * OS buffer pools: slots of fixed-size buffers in OS memory (see blehost_ospools.h).
 */

#include "blehost_ospools.h"

#include <string.h>

#include "bt_trace.h"

/* Hands out fixed-size buffers from pools that can grow. A pool is an entry of os_pool_table
   holding slots, and each slot has one block of equal buffers, an array of elements describing
   them and a queue of the free ones. Getting a buffer takes an element off a queue and writes its
   address into the word before the returned pointer; putting it back uses that word to find the
   element again. The OS lock protects the table and queues during get and put, while memory is
   allocated and freed outside it. A pool can be deleted only when all its buffers are back. */
#define OSPOOL_ERROR(...) BT_TRACE(TRACE_MODULE_OS_POOL, TRACE_LEVEL_ERROR, __VA_ARGS__)

/* The handle given to callers is the index in this table. An entry is free when
   OS_POOL_FLAG_CREATED is clear, and bits 8 to 15 of its flags hold the RAM type. */
os_pool_t os_pool_table[OS_POOL_NUM];

/* Frees the arrays before the slot that points to them. The slot must no longer be reachable from
   the table. */
static void slot_free(os_pool_slot_t* slot)
{
    os_mem_free(slot->p_elems);
    os_mem_free(slot->p_bufs);
    os_mem_free(slot);
}

/* Builds a slot that belongs to no pool yet, so it needs no lock. It returns NULL for a zero size
   or count or when memory runs out, and then leaves nothing allocated. */
os_pool_slot_t* os_slot_create(uint8_t pool_id, uint8_t ram_type, uint16_t size, uint16_t count)
{
    /* Distance between buffer starts. It has to cover the hidden element pointer as well as size
       bytes, because callers get an address sizeof(void*) past the start. */
    const uint32_t stride = OS_POOL_STRIDE(size);
    os_pool_slot_t* slot;
    uint16_t i;

    if (size == 0 || count == 0) return NULL;
    slot = os_mem_zalloc_intern(ram_type, sizeof(*slot), "os_slot_create", __LINE__);
    if (slot == NULL) return NULL;
    slot->p_elems = os_mem_zalloc_intern(ram_type, (size_t)count * sizeof(os_pool_elem_t),
                                         "os_slot_create", __LINE__);
    slot->p_bufs =
        os_mem_zalloc_intern(ram_type, (size_t)count * stride, "os_slot_create", __LINE__);
    if (slot->p_elems == NULL || slot->p_bufs == NULL) {
        slot_free(slot);
        return NULL;
    }
    slot->pool_id = pool_id;
    slot->buf_size = size;
    slot->buf_count = count;
    os_queue_init(&slot->free_queue);
    for (i = 0; i < count; i++) {
        os_pool_elem_t* e = &slot->p_elems[i];
        e->p_slot = slot;
        e->in_use = 0;
        /* Element i owns the bytes from i times stride: with a stride of 24, element 2 starts at
           offset 48. elem_of reverses this by dividing, so both must use the same stride. */
        e->p_buf = slot->p_bufs + (size_t)i * stride;
        os_queue_in(&slot->free_queue, e);
    }
    return slot;
}

/* Puts the slot after the last one whose buffers are smaller. */
static void slot_insert(os_pool_t* pool, os_pool_slot_t* slot)
{
    /* Ascending order lets os_buffer_get_intern take the first fit as the smallest. Adding 64 to
       slots of 32 and 128 stops at 128 with prev on 32, giving 32, 64, 128. A slot of equal size
       goes in front of the existing one. */
    os_pool_slot_t* prev = NULL;
    os_pool_slot_t* cur = os_queue_peek(&pool->slots, 0);
    while (cur != NULL && cur->buf_size < slot->buf_size) {
        prev = cur;
        cur = (os_pool_slot_t*)cur->link.p_next;
    }
    os_queue_insert(&pool->slots, prev, slot);
}

/* Claims a table entry, then allocates its first slot with the lock released. p_handle is written
   only on success; p_file and line name the caller in the traces. */
bool os_pool_create_intern(uint8_t* p_handle, uint8_t ram_type, uint16_t size, uint16_t count,
                           const char* p_file, uint32_t line)
{
    os_pool_slot_t* slot;
    uint32_t s;
    uint8_t i;

    if (size == 0 || count == 0) {
        OSPOOL_ERROR("!!!os_pool_create_intern: %s<%u> invalid buf size %u, buf count %u",
                     trace_string(p_file), line, size, count);
        return false;
    }
    s = os_lock();
    for (i = 0; i < OS_POOL_NUM; i++)
        if (!(os_pool_table[i].flags & OS_POOL_FLAG_CREATED)) break;
    if (i == OS_POOL_NUM) {
        os_unlock(s);
        OSPOOL_ERROR("!!!os_pool_create_intern: %s<%u> pool table overflow", trace_string(p_file),
                     line);
        return false;
    }
    /* claimed now, filled in below, so that a second creator takes another entry */
    os_pool_table[i].flags = OS_POOL_FLAG_CREATED | ((uint32_t)ram_type << 8);
    os_queue_init(&os_pool_table[i].slots);
    os_unlock(s);

    slot = os_slot_create(i, ram_type, size, count);
    if (slot == NULL) {
        s = os_lock();
        /* Gives the claimed entry back, otherwise it would stay taken without any slot. */
        os_pool_table[i].flags = 0;
        os_unlock(s);
        OSPOOL_ERROR("!!!os_pool_create_intern: %s<%u> os_slot_create failed", trace_string(p_file),
                     line);
        return false;
    }
    s = os_lock();
    os_queue_in(&os_pool_table[i].slots, slot);
    os_unlock(s);
    *p_handle = i;
    return true;
}

/* Adds a slot, possibly of another buffer size, to an existing pool. Buffers already handed out
   are not moved. */
bool os_pool_extend_intern(uint8_t handle, uint16_t size, uint16_t count, const char* p_file,
                           uint32_t line)
{
    os_pool_slot_t* slot;
    uint32_t s, flags;

    if (size == 0 || count == 0) {
        OSPOOL_ERROR("!!!os_pool_extend_intern: %s<%u> invalid buf size %u, buf count %u",
                     trace_string(p_file), line, size, count);
        return false;
    }
    if (handle >= OS_POOL_NUM) {
        OSPOOL_ERROR("!!!os_pool_extend_intern: %s<%u> invalid pool handle %u",
                     trace_string(p_file), line, handle);
        return false;
    }
    flags = os_pool_table[handle].flags;
    if (!(flags & OS_POOL_FLAG_CREATED)) {
        OSPOOL_ERROR("!!!os_pool_extend_intern: %s<%u> invalid pool flags 0x%08x",
                     trace_string(p_file), line, flags);
        return false;
    }
    /* Takes the RAM type back from the flags, so the new slot uses the same memory as the first.
       The cast keeps just those 8 bits: type 2 was stored as 0x200 and comes back as 2. */
    slot = os_slot_create(handle, (uint8_t)(flags >> 8), size, count);
    if (slot == NULL) {
        OSPOOL_ERROR("!!!os_pool_extend_intern: %s<%u> os_pool_slot_create failed",
                     trace_string(p_file), line);
        return false;
    }
    s = os_lock();
    slot_insert(&os_pool_table[handle], slot);
    os_unlock(s);
    return true;
}

/* Refuses while any buffer is out. The check and the removal happen under one lock, so no buffer
   can be handed out between them. */
bool os_pool_delete_intern(uint8_t handle, const char* p_file, uint32_t line)
{
    os_pool_t* pool;
    os_pool_slot_t* slot;
    os_queue_t gone;
    uint32_t s;
    uint16_t i;

    if (handle >= OS_POOL_NUM) {
        OSPOOL_ERROR("!!!os_pool_delete_intern: %s<%u> invalid handle %u", trace_string(p_file),
                     line, handle);
        return false;
    }
    pool = &os_pool_table[handle];
    s = os_lock();
    if (!(pool->flags & OS_POOL_FLAG_CREATED)) {
        os_unlock(s);
        OSPOOL_ERROR("!!!os_pool_delete_intern: %s<%u> pool %u not created", trace_string(p_file),
                     line, handle);
        return false;
    }
    for (i = 0; (slot = os_queue_peek(&pool->slots, i)) != NULL; i++) {
        /* A slot is idle when its free queue is back to full length; 7 free of 8 means one buffer
           is still held. */
        if (slot->free_queue.count != slot->buf_count) {
            os_unlock(s);
            OSPOOL_ERROR("!!!os_pool_delete_intern: %s<%u> pool %u is busy", trace_string(p_file),
                         line, handle);
            return false;
        }
    }
    /* the slots leave the table under the lock; their memory is freed after it */
    gone = pool->slots;
    os_queue_init(&pool->slots);
    pool->flags = 0;
    os_unlock(s);
    while ((slot = os_queue_out(&gone)) != NULL) slot_free(slot);
    return true;
}

/* Returns a buffer of at least size bytes, or NULL. Its contents are not cleared, so a reused
   buffer still holds old data. */
void* os_buffer_get_intern(uint8_t handle, uint16_t size, const char* p_file, uint32_t line)
{
    os_pool_t* pool;
    os_pool_slot_t* slot;
    uint32_t s;
    uint16_t i;

    if (size == 0) {
        OSPOOL_ERROR("!!!os_buffer_get_intern: %s<%u> invalid buf size %u", trace_string(p_file),
                     line, size);
        return NULL;
    }
    if (handle >= OS_POOL_NUM) {
        OSPOOL_ERROR("!!!os_buffer_get_intern: %s<%u> invalid handle %u", trace_string(p_file),
                     line, handle);
        return NULL;
    }
    pool = &os_pool_table[handle];
    s = os_lock();
    if (!(pool->flags & OS_POOL_FLAG_CREATED)) {
        os_unlock(s);
        OSPOOL_ERROR("!!!os_buffer_get_intern: %s<%u> pool %u not created", trace_string(p_file),
                     line, handle);
        return NULL;
    }
    for (i = 0; (slot = os_queue_peek(&pool->slots, i)) != NULL; i++) {
        os_pool_elem_t* e;
        /* A slot that is too small or used up is passed over. With slots of 32 and 64, a request
           for 20 bytes takes a 32 and moves on to a 64 once the 32s are gone. */
        if (slot->buf_size < size || slot->free_queue.count == 0) continue;
        e = os_queue_out(&slot->free_queue);
        e->in_use = 1;
        os_unlock(s);
        /* Can be done without the lock, as the element has left the free queue and no other caller
           can get it. */
        memcpy(e->p_buf, &e, sizeof(e));
        return (uint8_t*)e->p_buf + sizeof(void*);
    }
    os_unlock(s);
    OSPOOL_ERROR("!!!os_buffer_get_intern: %s<%u> no buf in size %u", trace_string(p_file), line,
                 size);
    return NULL;
}

/* The element of p_buf when p_buf is where some slot's buffer starts, else NULL. Only the
 * slots' own memory is read. */
static os_pool_elem_t* elem_of(void* p_buf)
{
    /* Undoes the offset added by os_buffer_get_intern, so this is where the element pointer should
       lie. The caller holds the lock, because the slot lists are walked here. */
    const uintptr_t word = (uintptr_t)p_buf - sizeof(void*);
    uint8_t h;
    for (h = 0; h < OS_POOL_NUM; h++) {
        os_pool_slot_t* slot;
        uint16_t i;
        if (!(os_pool_table[h].flags & OS_POOL_FLAG_CREATED)) continue;
        for (i = 0; (slot = os_queue_peek(&os_pool_table[h].slots, i)) != NULL; i++) {
            const uint32_t stride = OS_POOL_STRIDE(slot->buf_size);
            const uintptr_t base = (uintptr_t)slot->p_bufs;
            os_pool_elem_t* e;
            /* The word must lie inside this slot's block and exactly at the start of a buffer.
               With a stride of 24, offset 48 passes as element 2, while 50 is skipped before
               anything is read. */
            if (word < base || word >= base + (uintptr_t)slot->buf_count * stride ||
                (word - base) % stride != 0)
                continue;
            /* the word before the buffer names its element; a buffer that wrote over it is
             * refused rather than trusted */
            memcpy(&e, (const void*)word, sizeof(e));
            return e == &slot->p_elems[(word - base) / stride] ? e : NULL;
        }
    }
    return NULL;
}

/* Returns a buffer to the slot it came from; the pool handle is not needed. Anything not
   recognised as a buffer start is refused with false and a trace. */
bool os_buffer_put_intern(void* p_buf, const char* p_file, uint32_t line)
{
    os_pool_elem_t* e;
    uint32_t s;

    if (p_buf == NULL || ((uintptr_t)p_buf & 3u) != 0) {
        OSPOOL_ERROR("!!!os_buffer_put_intern: %s<%u> invalid buf %p", trace_string(p_file), line,
                     p_buf);
        return false;
    }
    s = os_lock();
    e = elem_of(p_buf);
    if (e == NULL) {
        os_unlock(s);
        OSPOOL_ERROR("!!!os_buffer_put_intern: %s<%u> invalid buf %p", trace_string(p_file), line,
                     p_buf);
        return false;
    }
    /* The element pointer stays in the buffer after a put, so a second put still finds the
       element, and this flag keeps it from being queued twice. */
    if (!e->in_use) {
        os_unlock(s);
        OSPOOL_ERROR("!!!os_buffer_put_intern: %s<%u> dobule free buf %p", trace_string(p_file),
                     line, p_buf);
        return false;
    }
    e->in_use = 0;
    os_queue_in(&e->p_slot->free_queue, e);
    os_unlock(s);
    return true;
}

/* Traces one pool, or all created pools when handle is OS_POOL_NUM or above. The output uses the
   error level. */
void os_pool_dump(uint8_t handle)
{
    uint8_t h;
    for (h = 0; h < OS_POOL_NUM; h++) {
        os_pool_t* pool = &os_pool_table[h];
        os_pool_slot_t* slot;
        uint16_t i;
        if (handle < OS_POOL_NUM && h != handle) continue;
        if (!(pool->flags & OS_POOL_FLAG_CREATED)) continue;
        OSPOOL_ERROR("!!!pool id %d, flags 0x%x, slot num %d", h, pool->flags, pool->slots.count);
        for (i = 0; (slot = os_queue_peek(&pool->slots, i)) != NULL; i++)
            OSPOOL_ERROR("!!!slot(%p), pool id %d, buf size %d, total num %d, free num %d", slot,
                         slot->pool_id, slot->buf_size, slot->buf_count, slot->free_queue.count);
    }
}
