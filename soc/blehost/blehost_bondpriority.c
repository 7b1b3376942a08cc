/*
 * Bond priority queue: least recently used bonds first, written through to flash.
 */

#include "blehost_bondpriority.h"

#include <stddef.h>
#include <string.h>

#include "blehost_bondflash.h"
#include "bt_trace.h"

/* Keeps the order in which bonds were last used as a list of table indices, with slot 0 the least
   recent and the last filled slot the most recent. Operations get the record through select_sort,
   which turns away other bond types, then look the index up and shift the slots around it. Changes
   are made in RAM first and then handed to write_through, which stores the record as a whole.
   bond_priority_queue_init has to run before the rest, because it loads the record and sets the
   limit that bond_priority_queue_add checks. */
bond_sort_t le_bond_sort;
/* Limit for bond_num when adding, at most BOND_PRIORITY_MAX. It is 0 before init and after deinit,
   so nothing can be added then. */
uint8_t le_max_bond_num;
/* Set by select_sort on each LE call and NULL after deinit; the functions here work through the
   returned pointer instead. */
bond_sort_t* p_bond_sort;

#define PRIO_TRACE(level, fmt, ...) \
    BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

_Static_assert(sizeof(bond_sort_t) == BOND_FLASH_PRIORITY_LEN, "the record is stored as it is");

/* The LE record, or NULL for another bond type. */
static bond_sort_t* select_sort(uint8_t type)
{
    if (type != BOND_PRIORITY_TYPE_LE) return NULL;
    p_bond_sort = &le_bond_sort;
    return p_bond_sort;
}

static uint32_t write_through(void)
{
    return flash_save_bond_priority(BOND_PRIORITY_TYPE_LE, &le_bond_sort);
}

/* Passes the full index array for the %b of the traces, slots past bond_num included, so old
   values can show up after the live ones. */
static uintptr_t trace_indices(const bond_sort_t* p_sort)
{
    return trace_binary(BOND_PRIORITY_MAX, p_sort->bond_idx);
}

void bond_priority_queue_init(uint8_t type, uint8_t max_num)
{
    bond_sort_t* p_sort = select_sort(type);
    if (p_sort == NULL) return;
    /* the record holds 19 indices: a larger table cannot be listed beyond them */
    le_max_bond_num = max_num > BOND_PRIORITY_MAX ? (uint8_t)BOND_PRIORITY_MAX : max_num;
    /* Without a readable record the queue starts empty, and nothing is written until the first
       change. */
    if (flash_load_bond_priority(type, p_sort) != 0) {
        memset(p_sort, 0, sizeof(*p_sort));
        return;
    }
    PRIO_TRACE(TRACE_LEVEL_INFO, "!**bond_priority_queue_init: le bond num 0x%02x",
               p_sort->bond_num);
    /* A count above the array size would send the scans past its end, so the list is dropped. */
    if (p_sort->bond_num > BOND_PRIORITY_MAX) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_init: invalid le bond num");
        p_sort->bond_num = 0;
    } else if (p_sort->bond_num > le_max_bond_num) {
        /* stored under a larger table: keep the indices that still name an entry, most
         * recent first, no more than the table holds */
        uint8_t kept[BOND_PRIORITY_MAX];
        uint8_t n = 0, i;
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_init: invalid le bond num");
        /* With a limit of 3 and a stored list 4, 0, 2, 1, 5 this walk from the end skips 5, keeps
           1, 2, 0 and stops before 4. The second loop turns them round to 0, 2, 1, least recent
           first again. The shortened list stays in RAM until a later change stores it. */
        for (i = p_sort->bond_num; i > 0 && n < le_max_bond_num; i--)
            if (p_sort->bond_idx[i - 1] < le_max_bond_num) kept[n++] = p_sort->bond_idx[i - 1];
        memset(p_sort->bond_idx, 0, sizeof(p_sort->bond_idx));
        for (i = 0; i < n; i++) p_sort->bond_idx[i] = kept[n - 1 - i];
        p_sort->bond_num = n;
    }
}

void bond_priority_queue_clear(uint8_t type)
{
    bond_sort_t* p_sort;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_priority_queue_clear: type 0x%02x", type);
    p_sort = select_sort(type);
    if (p_sort == NULL) return;
    /* The indices may stay in their slots, since a slot at or past bond_num does not count. */
    p_sort->bond_num = 0;
    write_through();
}

static uint8_t position_of(const bond_sort_t* p_sort, uint8_t idx)
{
    uint8_t i;
    /* Stopping at bond_num keeps values left behind in freed slots from matching. */
    for (i = 0; i < p_sort->bond_num; i++)
        if (p_sort->bond_idx[i] == idx) return i;
    return BOND_PRIORITY_NONE;
}

uint8_t bond_priority_queue_find(uint8_t type, uint8_t idx)
{
    bond_sort_t* p_sort = select_sort(type);
    uint8_t pos = p_sort == NULL ? (uint8_t)BOND_PRIORITY_NONE : position_of(p_sort, idx);
    if (pos == BOND_PRIORITY_NONE)
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_find: failed, type 0x%02x, idx %d",
                   type, idx);
    return pos;
}

uint8_t bond_priority_queue_add(uint8_t type, uint8_t idx)
{
    bond_sort_t* p_sort;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_priority_queue_add: type %d, idx %d", type, idx);
    p_sort = select_sort(type);
    if (p_sort == NULL) return 0;
    /* A listed index is moved to the most recent end instead of being entered twice, which keeps
       the indices unique. */
    if (position_of(p_sort, idx) != BOND_PRIORITY_NONE) return bond_set_high_priority(type, idx);
    /* The limit does not exceed the array size, so this check also keeps the append below inside
       the array. */
    if (p_sort->bond_num >= le_max_bond_num) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_add: add failed");
        return 0;
    }
    p_sort->bond_idx[p_sort->bond_num++] = idx;
    PRIO_TRACE(TRACE_LEVEL_INFO, "!**bond_priority_queue_add: bond num 0x%02x bond index %b",
               p_sort->bond_num, trace_indices(p_sort));
    /* a bond the stored record does not list would be lost at the next start: not added */
    if (write_through() != 0) {
        p_sort->bond_idx[--p_sort->bond_num] = 0;
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_add: record not saved");
        return 0;
    }
    return 1;
}

uint8_t bond_priority_queue_delete(uint8_t type, uint8_t idx)
{
    bond_sort_t* p_sort;
    uint8_t pos, i;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_priority_queue_delete: type %d, idx %d", type, idx);
    p_sort = select_sort(type);
    if (p_sort == NULL) return 0;
    if (p_sort->bond_num == 0) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_delete: failed, bond_num = 0");
        return 0;
    }
    pos = position_of(p_sort, idx);
    if (pos == BOND_PRIORITY_NONE) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_priority_queue_delete: bond not find");
        return 0;
    }
    /* Closes the gap and keeps the order: deleting 5 from 3, 5, 7 leaves 3, 7, with the old 7
       still in the third slot but outside bond_num. */
    for (i = pos; i + 1 < p_sort->bond_num; i++) p_sort->bond_idx[i] = p_sort->bond_idx[i + 1];
    p_sort->bond_num--;
    PRIO_TRACE(TRACE_LEVEL_INFO, "!**bond_priority_queue_delete: bond num 0x%02x bond index %b",
               p_sort->bond_num, trace_indices(p_sort));
    write_through();
    return 1;
}

uint8_t bond_set_high_priority(uint8_t type, uint8_t idx)
{
    bond_sort_t* p_sort;
    uint8_t pos, i;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_set_high_priority: type %d, idx %d", type, idx);
    p_sort = select_sort(type);
    pos = p_sort == NULL ? (uint8_t)BOND_PRIORITY_NONE : position_of(p_sort, idx);
    if (pos == BOND_PRIORITY_NONE) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_set_high_priority: failed, type %d, idx %d", type,
                   idx);
        return 0;
    }
    /* Already the most recent, so a device that reconnects repeatedly costs no flash write. */
    if (pos == p_sort->bond_num - 1) return 1;
    /* For index 1 in 4, 1, 7, 2 the later entries move down to give 4, 7, 2, 2, and the last slot
       then takes 1. */
    for (i = pos; i + 1 < p_sort->bond_num; i++) p_sort->bond_idx[i] = p_sort->bond_idx[i + 1];
    p_sort->bond_idx[p_sort->bond_num - 1] = idx;
    PRIO_TRACE(TRACE_LEVEL_INFO, "!**bond_set_high_priority: bond num 0x%02x bond index %b",
               p_sort->bond_num, trace_indices(p_sort));
    write_through();
    return 1;
}

uint8_t bond_set_low_priority(uint8_t type, uint8_t idx)
{
    bond_sort_t* p_sort;
    uint8_t pos, i;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_set_low_priority: type %d, idx %d", type, idx);
    p_sort = select_sort(type);
    pos = p_sort == NULL ? (uint8_t)BOND_PRIORITY_NONE : position_of(p_sort, idx);
    if (pos == BOND_PRIORITY_NONE) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_set_low_priority: failed, type %d, idx %d", type,
                   idx);
        return 0;
    }
    if (pos == 0) return 1;
    /* Runs downwards so that no entry is overwritten before it is copied: for 7 in 4, 1, 7, 2 the
       slots become 4, 4, 1, 2, and slot 0 then takes 7. */
    for (i = pos; i > 0; i--) p_sort->bond_idx[i] = p_sort->bond_idx[i - 1];
    p_sort->bond_idx[0] = idx;
    PRIO_TRACE(TRACE_LEVEL_INFO, "!**bond_set_low_priority: bond num 0x%02x bond index %b",
               p_sort->bond_num, trace_indices(p_sort));
    write_through();
    return 1;
}

uint8_t bond_get_low_priority(uint8_t type)
{
    bond_sort_t* p_sort;
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_get_low_priority: type %d", type);
    p_sort = select_sort(type);
    if (p_sort == NULL || p_sort->bond_num == 0) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_get_low_priority: no bond");
        return BOND_PRIORITY_NONE;
    }
    PRIO_TRACE(TRACE_LEVEL_TRACE, "bond_get_low_priority: success,idx %d", p_sort->bond_idx[0]);
    return p_sort->bond_idx[0];
}

uint8_t bond_get_high_priority(uint8_t type)
{
    bond_sort_t* p_sort = select_sort(type);
    if (p_sort == NULL || p_sort->bond_num == 0) {
        PRIO_TRACE(TRACE_LEVEL_ERROR, "!!!bond_get_high_priority: no bond");
        return BOND_PRIORITY_NONE;
    }
    return p_sort->bond_idx[p_sort->bond_num - 1];
}

/* Counts from the most recent bond, starting at 1: with four bonds, priority 1 reads slot 3 and
   priority 4 reads slot 0. Priority 0 is refused because it would read one slot past the list. */
uint8_t bond_get_index_by_priority(uint8_t type, uint8_t priority)
{
    bond_sort_t* p_sort = select_sort(type);
    if (p_sort == NULL) return BOND_PRIORITY_NONE;
    if (priority == 0 || priority > p_sort->bond_num) {
        PRIO_TRACE(TRACE_LEVEL_ERROR,
                   "!!!bond_get_index_by_priority: failed, bond_num %d, priority %d",
                   p_sort->bond_num, priority);
        return BOND_PRIORITY_NONE;
    }
    return p_sort->bond_idx[p_sort->bond_num - priority];
}

/* Clears RAM only; the stored record remains and is loaded again by the next
   bond_priority_queue_init. */
void gap_storage_priority_deinit(void)
{
    memset(&le_bond_sort, 0, sizeof(le_bond_sort));
    le_max_bond_num = 0;
    p_bond_sort = NULL;
}
