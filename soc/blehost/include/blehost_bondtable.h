/*
 * The LE key storage table: the RAM index of the bond store, one entry per device block in
 * flash (entry i describes block i), rebuilt from flash at start-up. It holds addresses,
 * types and a flag per stored item; keys and records stay in flash.
 */
#ifndef BLEHOST_BONDTABLE_H
#define BLEHOST_BONDTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags of an entry */
#define LE_KEY_STORE_REMOTE_BD_BIT 0x0001u
/* 0x0002 .. 0x0040: the items, as in le_key_storage_flags (blehost_bondflash.h) */
#define LE_KEY_STORE_LOCAL_IRK_BIT 0x0080u /* local identity distributed to the device */

/* key types */
#define LE_KEY_LOCAL_LTK 0x11u
#define LE_KEY_REMOTE_LTK 0x12u
#define LE_KEY_LOCAL_IRK 0x13u
#define LE_KEY_REMOTE_IRK 0x14u
#define LE_KEY_LOCAL_CSRK 0x15u
#define LE_KEY_REMOTE_CSRK 0x16u

#define LE_BD_TYPE_ANY 0x20u

typedef struct {
    uint8_t is_used;
    uint8_t idx;
    uint16_t flags;
    uint8_t local_bd_type; /* 1: the local device used a random address with this peer */
    uint8_t remote_bd[6];
    uint8_t remote_bd_type;
    uint8_t bond_flag;
    uint8_t resolved_remote_bd[6];
    uint8_t resolved_remote_bd_type;
} le_key_entry_t;

extern le_key_entry_t* key_store_table;
extern uint8_t bond_storage_num;
extern const uint8_t null_bd[6];

void le_key_init(void);
uint8_t le_key_entry_init(le_key_entry_t* p_entry);
le_key_entry_t* le_find_key_entry(const uint8_t* bd_addr, uint8_t bd_type);
le_key_entry_t* le_find_key_entry_by_idx(uint8_t idx);
le_key_entry_t* le_find_entry_by_aes(const uint8_t* bd_addr, uint8_t bd_type);
le_key_entry_t* le_allocate_key_entry(const uint8_t* bd_addr, uint8_t bd_type,
                                      uint8_t local_random);
uint8_t le_get_key(le_key_entry_t* p_entry, uint8_t key_type, uint8_t* p_key);
uint8_t le_save_key(le_key_entry_t* p_entry, uint8_t key_type, uint8_t key_length,
                    const uint8_t* p_key);
uint8_t le_update_remote_bd(le_key_entry_t* p_entry, const uint8_t* bd_addr, uint8_t bd_type,
                            uint8_t local_random);
void le_delete_key_entry(le_key_entry_t* p_entry);
void le_delete_bond(le_key_entry_t* p_entry);
void le_clear_all_keys(void);
uint8_t le_get_bond_dev_num(void);
le_key_entry_t* le_get_high_priority_bond(void);
le_key_entry_t* le_get_low_priority_bond(void);
void le_set_high_priority_bond(const uint8_t* bd_addr, uint8_t bd_type);
/* p_data: the CCCD record, header (length byte first) and data, of 4 + 4 * max_le_cccd_count
 * bytes */
uint8_t le_get_cccd_data(le_key_entry_t* p_entry, uint8_t* p_data);
uint8_t le_save_cccd_data(le_key_entry_t* p_entry, uint8_t* p_data);
uint8_t le_add_cccd_data(le_key_entry_t* p_entry, uint16_t add_size, uint16_t offset,
                         uint8_t* p_data);
uint8_t le_check_local_resolved_address(const uint8_t* bd_addr, const uint8_t* p_irk);
uint8_t le_resolve_random_address(const uint8_t* random_bd, uint8_t* resolved_bd,
                                  uint8_t* resolved_type);
le_key_entry_t* le_gen_bond_dev(const uint8_t* bd_addr, uint8_t bd_type, uint8_t local_random,
                                uint8_t ltk_length, const uint8_t* p_ltk, uint8_t sec_level,
                                uint8_t* p_cccd);
uint16_t le_get_dev_bond_info_len(void);
uint8_t le_get_dev_bond_info(le_key_entry_t* p_entry, uint8_t* p_data);
le_key_entry_t* le_set_dev_bond_info(uint16_t length, uint8_t* p_data, uint8_t* p_exist);
uint8_t le_get_dev_ltk(le_key_entry_t* p_entry, uint8_t remote, uint8_t* p_key_size,
                       uint8_t* p_ltk);
void gap_storage_le_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
