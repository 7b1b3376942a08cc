/*
 * Stack buffer pools: one heap of 32-byte-aligned blocks handed out first fit, with per-pool
 * buffer limits (see blehost_fixpools.h).
 */

#include "blehost_fixpools.h"

#include <string.h>

#include "bt_otp.h"
#include "bt_trace.h"
#include "hci_if.h"
#include "os_layer.h"

/* Serves buffers for all pools from one shared heap, in which each block starts with a header
   holding its size, pool id and state. Pools own no memory: creating or extending one sets a limit
   on its buffers and adds to the heap's needs, so this comes before bte_pool_heap_init when the
   heap is to be sized from them. A get carves a block from a free list kept in address order, and
   a put joins it again with free neighbours. Pool counters, headers and the free list are changed
   under os_lock, while traces and release callbacks run after it is dropped. */
#define POOL_ERROR(...) BT_TRACE(TRACE_MODULE_OS_POOL, TRACE_LEVEL_ERROR, __VA_ARGS__)

/* Free headers the dump copies under the lock at a time. */
#define POOL_DUMP_BATCH 16

bte_pool_t bte_pool_table[BTE_POOL_NUM];
/* Before bte_pool_heap_init this gathers the pools' needs; afterwards it holds the size actually
   allocated. */
uint32_t pool_heap_size;
uint32_t pool_unused_size;
/* The lowest pool_unused_size has been since the heap was made, which shows how near the heap came
   to running out. */
uint32_t pool_unused_mark;
/* List head outside the heap. Because of it even the first free block has a predecessor, so
   unlinking needs no special case. */
bte_pool_hdr_t pool_start;
bte_pool_hdr_t* p_pool_end;
uint8_t* p_pool_start_boundary;
uint8_t* p_pool_end_boundary;
void* p_pool_heap;

static uint32_t hdr_size(const bte_pool_hdr_t* h)
{
    return h->info & BTE_HDR_SIZE_MASK;
}
static uint32_t hdr_id(const bte_pool_hdr_t* h)
{
    return (h->info >> BTE_HDR_ID_SHIFT) & BTE_HDR_ID_MASK;
}
static uint32_t hdr_state(const bte_pool_hdr_t* h)
{
    return h->info >> BTE_HDR_STATE_SHIFT;
}

/* Writes all three parts at once, so a caller has to pass again those it wants to keep. A size
   above BTE_HDR_SIZE_MASK would be cut off, which is why bte_pool_heap_init refuses heaps that
   large. */
static void hdr_set(bte_pool_hdr_t* h, uint32_t size, uint32_t id, uint32_t state)
{
    h->info = (size & BTE_HDR_SIZE_MASK) | ((id & BTE_HDR_ID_MASK) << BTE_HDR_ID_SHIFT) |
              (state << BTE_HDR_STATE_SHIFT);
}

/* The block a get of size bytes carves: the buffer and its header, rounded up to whole 32-byte
 * units. Sizes are added up in 32 bits; near 65535 a 16-bit sum would wrap to a tiny block. */
static uint32_t block_size(uint32_t size)
{
    /* With a 16-byte header, for example, a 100-byte buffer gives 100 + 16 + 31 = 147, cut down to
       a block of 128. Keeping blocks in whole units keeps each header aligned. */
    return (size + BTE_POOL_HDR_SIZE + BTE_POOL_BLOCK_ALIGN - 1) & ~(BTE_POOL_BLOCK_ALIGN - 1);
}

/* Adds the blocks of count buffers to the heap's needs; a sum beyond 32 bits stays at the
 * largest value, which no heap is made of. */
static void add_need(uint16_t count, uint16_t size)
{
    const uint64_t sum = (uint64_t)pool_heap_size + (uint64_t)count * block_size(size);
    pool_heap_size = sum > UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}

static bool pool_trace_on(void)
{
    return (otp.trace_option & OTP_TRACE_POOL) != 0;
}

bool bte_pool_create_intern(uint8_t* p_handle, uint8_t attribute, uint16_t size, uint16_t count,
                            const char* p_file, uint32_t line)
{
    uint32_t s;
    uint8_t i;
    if (size == 0 || count == 0) {
        POOL_ERROR("!!!bte_pool_create_intern: %s<%u> invalid buf size %u, buf count %u",
                   trace_string(p_file), line, size, count);
        return false;
    }
    s = os_lock();
    for (i = 0; i < BTE_POOL_NUM; i++) {
        bte_pool_t* p = &bte_pool_table[i];
        if (p->flags & BTE_POOL_FLAG_CREATED) continue;
        /* The low byte holds the state flags and the high byte the attribute. The slot's index
           becomes the pool's handle and, later, the id in its block headers, so slots must not
           move. */
        p->flags = (uint16_t)(BTE_POOL_FLAG_CREATED | ((uint16_t)attribute << 8));
        p->buf_size = size;
        p->buf_max = count;
        p->buf_used = 0;
        add_need(count, size);
        os_unlock(s);
        *p_handle = i;
        return true;
    }
    os_unlock(s);
    POOL_ERROR("!!!bte_pool_create_intern: %s<%u> pool table overflow", trace_string(p_file), line);
    return false;
}

bool bte_pool_extend_intern(uint8_t handle, uint16_t size, uint16_t count, const char* p_file,
                            uint32_t line)
{
    uint32_t s;
    bte_pool_t* p;
    if (size == 0 || count == 0) {
        POOL_ERROR("!!!bte_pool_extend_intern: %s<%u> invalid buf size %u, buf count %u",
                   trace_string(p_file), line, size, count);
        return false;
    }
    if (handle >= BTE_POOL_NUM) {
        POOL_ERROR("!!!bte_pool_extend_intern: %s<%u> invalid pool handle %u", trace_string(p_file),
                   line, handle);
        return false;
    }
    p = &bte_pool_table[handle];
    s = os_lock();
    if (!(p->flags & BTE_POOL_FLAG_CREATED)) {
        uint16_t flags = p->flags;
        os_unlock(s);
        POOL_ERROR("!!!bte_pool_extend_intern: %s<%u> invalid pool flags 0x%04x",
                   trace_string(p_file), line, flags);
        return false;
    }
    /* buf_size only ever grows, to the largest size asked for. The heap's needs rise by the added
       buffers at their own size; those counted earlier are not counted again. */
    if (size > p->buf_size) p->buf_size = size;
    p->buf_max = (uint16_t)(p->buf_max + count);
    add_need(count, size);
    os_unlock(s);
    return true;
}

bool bte_pool_heap_init(uint8_t ram_type, uint32_t size, uint32_t deduction)
{
    uint32_t heap = size;
    uintptr_t raw, start, end;
    bte_pool_hdr_t* first;

    if (p_pool_heap != NULL) return false; /* buffers of the heap in use would be lost */
    if (heap == 0) {
        /* the pools' needs as the blocks they are served in, and what aligning the heap's start
         * and its closing header can take off the allocation */
        heap = pool_heap_size > deduction ? pool_heap_size - deduction : pool_heap_size;
        /* A sum that add_need held at its largest value fails here too, before the margin is added
           and could wrap it round. */
        if (heap > BTE_HDR_SIZE_MASK) return false; /* more than a block header can describe */
        heap += BTE_POOL_HEAP_MARGIN;
    }
    /* Two units are the least that still leaves one whole block after the start is rounded up and
       the end rounded down; the header's worth on top is for the closing header. */
    if (heap < BTE_POOL_HDR_SIZE + 2 * BTE_POOL_BLOCK_ALIGN) return false;

    p_pool_heap = os_mem_zalloc_intern(ram_type, heap, "bte_pool_heap_init", __LINE__);
    if (p_pool_heap == NULL) return false;
    raw = (uintptr_t)p_pool_heap;
    /* The start is rounded up and the closing header's place rounded down. With a 16-byte header,
       an allocation of 0x1000 bytes at 0x20000010 gives start 0x20000020 and end 0x20001000, one
       free block of 0xFE0 bytes. */
    start = (raw + BTE_POOL_BLOCK_ALIGN - 1) & ~(uintptr_t)(BTE_POOL_BLOCK_ALIGN - 1);
    end = (raw + heap - BTE_POOL_HDR_SIZE) & ~(uintptr_t)(BTE_POOL_BLOCK_ALIGN - 1);
    if (end <= start || end - start > BTE_HDR_SIZE_MASK) {
        /* no room for a block, or more than a block header can describe */
        os_mem_free(p_pool_heap);
        p_pool_heap = NULL;
        return false;
    }

    pool_heap_size = heap;
    p_pool_start_boundary = (uint8_t*)start;
    p_pool_end_boundary = (uint8_t*)end;
    p_pool_end = (bte_pool_hdr_t*)end;
    /* The closing header has size 0 and is never handed out. Walks of the free list stop at it,
       and block_of rejects a header of size 0. */
    memset(p_pool_end, 0, sizeof(*p_pool_end));
    first = (bte_pool_hdr_t*)start;
    memset(first, 0, sizeof(*first));
    hdr_set(first, (uint32_t)(end - start), 0, 0);
    first->p_next = p_pool_end;
    memset(&pool_start, 0, sizeof(pool_start));
    pool_start.p_next = first;
    pool_unused_size = (uint32_t)(end - start);
    pool_unused_mark = pool_unused_size;
    return true;
}

/* Takes no lock and forgets pools and buffers alike: pointers into the heap are dead afterwards,
   and pools have to be created again before the next bte_pool_heap_init. */
void bte_pool_deinit(void)
{
    if (p_pool_heap != NULL) os_mem_free(p_pool_heap);
    p_pool_heap = NULL;
    memset(bte_pool_table, 0, sizeof(bte_pool_table));
    memset(&pool_start, 0, sizeof(pool_start));
    pool_heap_size = 0;
    pool_unused_size = 0;
    pool_unused_mark = 0;
    p_pool_end = NULL;
    p_pool_start_boundary = NULL;
    p_pool_end_boundary = NULL;
}

void* bte_buffer_get_intern(uint8_t handle, uint16_t size, const char* p_file, uint32_t line)
{
    uint32_t s, block;
    bte_pool_t* p;
    bte_pool_hdr_t *prev, *cur;

    s = os_lock();
    if (handle >= BTE_POOL_NUM) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> invalid handle %u", trace_string(p_file), line,
                   handle);
        return NULL;
    }
    p = &bte_pool_table[handle];
    if (!(p->flags & BTE_POOL_FLAG_CREATED)) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> pool %u not created", trace_string(p_file),
                   line, handle);
        return NULL;
    }
    /* The limit is on the number of buffers a pool has out at once. Since the heap is shared, this
       is what keeps one pool from using up the others' memory. */
    if (p->buf_used >= p->buf_max) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> no buf in size %u", trace_string(p_file), line,
                   size);
        return NULL;
    }
    if (size == 0) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> invalid buf size %u", trace_string(p_file),
                   line, size);
        return NULL;
    }
    block = block_size(size);
    /* A quick refusal that saves the walk. Before the heap exists pool_unused_size is 0, so a get
       ends here. Passing it is no promise, as the free bytes may be spread over blocks that are
       each too small. */
    if (block > pool_unused_size) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> invalid buf size %u", trace_string(p_file),
                   line, block);
        return NULL;
    }

    prev = &pool_start;
    cur = pool_start.p_next;
    /* First fit from the lowest address: with free blocks of 64, 256 and 128, a need of 96 takes
       the 256. */
    while (cur != NULL && cur != p_pool_end && hdr_size(cur) < block) {
        prev = cur;
        cur = cur->p_next;
    }
    if (cur == NULL || cur == p_pool_end) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_get_intern: %s<%u> no block for buf size %d",
                   trace_string(p_file), line, size);
        return NULL;
    }

    /* The front of the block is handed out and the rest takes its place in the list, so the
       address order holds. A 256-byte block serving 96 leaves 160, if that reaches
       BTE_POOL_SPLIT_MIN. */
    if (hdr_size(cur) - block >= BTE_POOL_SPLIT_MIN) {
        bte_pool_hdr_t* tail = (bte_pool_hdr_t*)((uint8_t*)cur + block);
        memset(tail, 0, sizeof(*tail));
        hdr_set(tail, hdr_size(cur) - block, 0, 0);
        tail->p_next = cur->p_next;
        prev->p_next = tail;
        pool_unused_size -= block;
    } else {
        /* Too little would be left over for a block of its own, so the whole one is given away.
           Its full size goes into the header, so that the put returns exactly as many bytes as are
           taken off here. */
        block = hdr_size(cur);
        prev->p_next = cur->p_next;
        pool_unused_size -= block;
    }
    /* The pool id is how bte_buffer_put_intern later finds whose count to lower. The callback is
       cleared so that one set by the block's previous owner cannot fire. */
    hdr_set(cur, block, handle, BTE_HDR_STATE_ALLOCATED);
    cur->p_next = NULL;
    cur->callback = NULL;
    cur->arg = 0;
    p->buf_used++;
    if (pool_unused_size < pool_unused_mark) pool_unused_mark = pool_unused_size;
    os_unlock(s);

    /* Done after the unlock because bte_pool_dump takes the lock itself. */
    if (pool_trace_on()) {
        POOL_ERROR("!!!bte_buffer_get_intern: dump %s<%u> handle %u, size %u, buf %p",
                   trace_string(p_file), line, handle, size, (uint8_t*)cur + BTE_POOL_HDR_SIZE);
        bte_pool_dump(handle);
    }
    return (uint8_t*)cur + BTE_POOL_HDR_SIZE;
}

/* The header of p_buf when p_buf is where a block of the heap hands out its buffer. */
static bte_pool_hdr_t* block_of(void* p_buf)
{
    uint8_t* h = (uint8_t*)p_buf - BTE_POOL_HDR_SIZE;
    bte_pool_hdr_t* hdr;
    uint32_t size;
    /* The position is checked before the header is read, so a pointer that does not fit the grid
       is never followed. The size must then be a non-zero multiple of the unit and stay within the
       heap. Call it with the lock held, as headers change under it. */
    if (h < p_pool_start_boundary || h >= p_pool_end_boundary ||
        (uintptr_t)(h - p_pool_start_boundary) % BTE_POOL_BLOCK_ALIGN != 0)
        return NULL;
    hdr = (bte_pool_hdr_t*)h;
    size = hdr_size(hdr);
    if (size == 0 || size % BTE_POOL_BLOCK_ALIGN != 0 || size > (uint32_t)(p_pool_end_boundary - h))
        return NULL;
    return hdr;
}

bool bte_buffer_put_intern(void* p_buf, const char* p_file, uint32_t line)
{
    uint32_t s, size, id;
    bte_pool_hdr_t *hdr, *prev, *blk, *next;
    bte_buffer_release_cb_t callback = NULL;
    uintptr_t arg = 0;
    bool merged = false;

    if (p_buf == NULL || ((uintptr_t)p_buf & 3u) != 0) {
        POOL_ERROR("!!!bte_buffer_put_intern: %s<%u> invalid buf %p", trace_string(p_file), line,
                   p_buf);
        return false;
    }
    /* Addresses outside the heap are not pool buffers; they go to hci_if_confirm, whose result
       becomes the result of the put. */
    if (!bte_pool_boundary_check(p_buf)) return hci_if_confirm(p_buf);

    s = os_lock();
    hdr = block_of(p_buf);
    if (hdr == NULL) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_put_intern: %s<%u> invalid buf %p", trace_string(p_file), line,
                   p_buf);
        return false;
    }
    id = hdr_id(hdr);
    if (id >= BTE_POOL_NUM) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_put_intern: %s<%u> invalid handle %d", trace_string(p_file), line,
                   id);
        return false;
    }
    /* A second put of the same buffer finds the state cleared by the first and is refused, so the
       list and the counters stay intact. This works until the space is handed out again. */
    if (!(hdr_state(hdr) & BTE_HDR_STATE_ALLOCATED)) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_put_intern: %s<%u> dobule free buf %p", trace_string(p_file),
                   line, p_buf);
        return false;
    }

    /* Copied out now because the header is about to be cleared, and may be part of another block
       once the lock is dropped. */
    if (hdr_state(hdr) & BTE_HDR_STATE_CALLBACK) {
        callback = hdr->callback;
        arg = hdr->arg;
    }
    size = hdr_size(hdr);
    hdr_set(hdr, size, id, 0);
    hdr->callback = NULL;
    hdr->arg = 0;
    if (bte_pool_table[id].buf_used > 0) bte_pool_table[id].buf_used--;
    pool_unused_size += size;

    /* back into the free list in address order, joined with free neighbours */
    prev = &pool_start;
    /* Stops at the last free header below this block, or at pool_start if there is none. */
    while (prev->p_next != NULL && prev->p_next != p_pool_end && prev->p_next < hdr)
        prev = prev->p_next;
    blk = hdr;
    /* pool_start lies outside the heap and so can never be a neighbour. When joined, the lower
       header stays in charge and its place in the list does not change. */
    if (prev != &pool_start && (uint8_t*)prev + hdr_size(prev) == (uint8_t*)hdr) {
        hdr_set(prev, hdr_size(prev) + size, hdr_id(prev), 0);
        blk = prev;
        merged = true;
    }
    next = prev->p_next;
    /* The closing header touches the last block, so it is ruled out by name; swallowing it would
       take away the list's end. Example: with free blocks at offsets 0 (64 bytes) and 128 (32),
       putting the 64 bytes at 64 first makes 128 at offset 0, then 160. */
    if (next != p_pool_end && next != NULL && (uint8_t*)blk + hdr_size(blk) == (uint8_t*)next) {
        hdr_set(blk, hdr_size(blk) + hdr_size(next), hdr_id(blk), 0);
        blk->p_next = next->p_next;
    } else {
        blk->p_next = next;
    }
    /* After joining the lower neighbour, blk and prev are the same header, and this line would
       link it to itself. */
    if (!merged) prev->p_next = blk;
    os_unlock(s);

    /* Called without the lock, so the callback may get and put buffers itself. The buffer is
       already free by then, so the callback must work from arg alone. */
    if (callback != NULL) callback(arg);
    if (pool_trace_on()) {
        POOL_ERROR("!!!bte_buffer_put_intern: dump %s<%u> buf %p", trace_string(p_file), line,
                   p_buf);
        bte_pool_dump((uint8_t)id);
    }
    return true;
}

bool bte_buffer_callback_set_intern(void* p_buf, bte_buffer_release_cb_t callback, uintptr_t arg,
                                    const char* p_file, uint32_t line)
{
    uint32_t s;
    bte_pool_hdr_t* hdr;
    if (p_buf == NULL || ((uintptr_t)p_buf & 3u) != 0 || !bte_pool_boundary_check(p_buf)) {
        POOL_ERROR("!!!bte_buffer_callback_set_intern: %s<%u> invalid buf %p", trace_string(p_file),
                   line, p_buf);
        return false;
    }
    s = os_lock();
    hdr = block_of(p_buf);
    if (hdr == NULL) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_callback_set_intern: %s<%u> invalid buf %p", trace_string(p_file),
                   line, p_buf);
        return false;
    }
    if (!(hdr_state(hdr) & BTE_HDR_STATE_ALLOCATED)) {
        os_unlock(s);
        POOL_ERROR("!!!bte_buffer_callback_set_intern: %s<%u> set freed buf %p",
                   trace_string(p_file), line, p_buf);
        return false;
    }
    /* One callback is held per buffer, so a new one replaces the old, and NULL removes it along
       with its state bit. It is good for one put only. */
    hdr->callback = callback;
    hdr->arg = arg;
    hdr_set(hdr, hdr_size(hdr), hdr_id(hdr),
            callback != NULL ? (BTE_HDR_STATE_ALLOCATED | BTE_HDR_STATE_CALLBACK)
                             : BTE_HDR_STATE_ALLOCATED);
    os_unlock(s);
    return true;
}

bool bte_pool_boundary_check(const void* p_addr)
{
    const uint8_t* a = (const uint8_t*)p_addr;
    /* Without a heap every address is outside. This is a range test only; whether the address is
       really a buffer is for block_of to decide. */
    return p_pool_start_boundary != NULL && a >= p_pool_start_boundary && a <= p_pool_end_boundary;
}

void bte_pool_dump(uint8_t handle)
{
    bte_pool_t pools[BTE_POOL_NUM];
    /* Copies of the header fields, since a header may be changed or joined to another as soon as
       the lock is dropped. The batch size bounds both the stack used and the time spent under the
       lock. */
    struct {
        const void* hdr;
        const void* next;
        uint32_t size, id, state;
    } batch[POOL_DUMP_BATCH];
    uint32_t heap, unused, mark, n, i;
    const bte_pool_hdr_t* h;
    const void* after = NULL; /* the free header traced last */
    uint32_t s = os_lock();

    /* copied under the lock, traced after it */
    memcpy(pools, bte_pool_table, sizeof(pools));
    heap = pool_heap_size;
    unused = pool_unused_size;
    mark = pool_unused_mark;
    os_unlock(s);

    POOL_ERROR("!!!pool heap size %u, curr unused size %u, unused low watermark %u", heap, unused,
               mark);
    for (i = 0; i < BTE_POOL_NUM; i++) {
        /* A handle of BTE_POOL_NUM or more selects every created pool. The free list below is
           traced in full either way, as it belongs to no single pool. */
        if (handle < BTE_POOL_NUM && i != handle) continue;
        if (!(pools[i].flags & BTE_POOL_FLAG_CREATED)) continue;
        POOL_ERROR("!!!pool id %u, flags 0x%04x, buf size %u, buf max num %u, buf used num %u", i,
                   pools[i].flags, pools[i].buf_size, pools[i].buf_max, pools[i].buf_used);
    }

    /* The free list a batch at a time: each batch goes on from the first free header above the
     * last one traced, as the list stands then. */
    do {
        n = 0;
        s = os_lock();
        for (h = pool_start.p_next; h != NULL && h != p_pool_end && n < POOL_DUMP_BATCH;
             h = h->p_next) {
            /* Resuming by address works because the list is in address order, and it holds even if
               the last header traced is no longer free. With 20 free blocks the passes take 16 and
               4; with exactly 16, a second, empty pass ends the loop. */
            if (after != NULL && (const void*)h <= after) continue;
            batch[n].hdr = h;
            batch[n].next = h->p_next;
            batch[n].size = hdr_size(h);
            batch[n].id = hdr_id(h);
            batch[n].state = hdr_state(h);
            n++;
        }
        os_unlock(s);
        for (i = 0; i < n; i++)
            POOL_ERROR("!!!Pool heap free list: hdr %p, next %p, size %u, id %u, flags 0x%01x",
                       batch[i].hdr, batch[i].next, batch[i].size, batch[i].id, batch[i].state);
        if (n > 0) after = batch[n - 1].hdr;
    } while (n == POOL_DUMP_BATCH);
}
