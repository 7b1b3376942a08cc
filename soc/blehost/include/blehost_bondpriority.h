/*
 * The bond priority queue: the key-table indices of the bonded LE devices, least recently
 * used first, kept as the 20-byte bond-priority record of the flash layout and written through
 * after every change. The type argument is the bond type; only 1 (LE) is kept, any other
 * type changes nothing and gives 0 (or BOND_PRIORITY_NONE).
 */
#ifndef BLEHOST_BONDPRIORITY_H
#define BLEHOST_BONDPRIORITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOND_PRIORITY_TYPE_LE 1u
#define BOND_PRIORITY_MAX 19u
#define BOND_PRIORITY_NONE 0xFFu

typedef struct {
    uint8_t bond_num;                    /* listed bonds */
    uint8_t bond_idx[BOND_PRIORITY_MAX]; /* position 0 the lowest priority */
} bond_sort_t;

extern bond_sort_t le_bond_sort;
extern uint8_t le_max_bond_num;
extern bond_sort_t* p_bond_sort;

void bond_priority_queue_init(uint8_t type, uint8_t max_num);
void bond_priority_queue_clear(uint8_t type);
uint8_t bond_priority_queue_find(uint8_t type, uint8_t idx);
uint8_t bond_priority_queue_add(uint8_t type, uint8_t idx);
uint8_t bond_priority_queue_delete(uint8_t type, uint8_t idx);
uint8_t bond_set_high_priority(uint8_t type, uint8_t idx);
uint8_t bond_set_low_priority(uint8_t type, uint8_t idx);
uint8_t bond_get_low_priority(uint8_t type);
uint8_t bond_get_high_priority(uint8_t type);
/* priority 1 is the top, bond_num the bottom */
uint8_t bond_get_index_by_priority(uint8_t type, uint8_t priority);
void gap_storage_priority_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
