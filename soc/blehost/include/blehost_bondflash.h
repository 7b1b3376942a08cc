/*
 * The BLE stack's persistent area in the FTL: the local name and appearance, the two
 * bond-priority records and one block per bonded LE device (device record, then the LTKs,
 * IRK, CSRKs and CCCD data the configuration's le_key_storage_flags selects).
 *
 *   0    40  local name            80   20  LE bond-priority record (le_fs_start_offset)
 *   40    4  local appearance      100  ..  device block i at 100 + i * le_link_block_size
 *   60   20  other bond-priority record
 *
 * Item offsets inside a device's part count from le_fs_start_offset: the device record at 20,
 * then each switched-on item in the order local LTK, remote LTK, remote IRK, local CSRK,
 * remote CSRK, CCCD. Records keep the processor's little-endian order. The keys are stored
 * as the Security Manager gives them, in the clear (other tools read this format).
 *
 * Item operations return 0 on success, the FTL's code when it fails, BOND_FLASH_BAD_IDX for
 * a device index not below max_le_paired_device and BOND_FLASH_OFF when the item is switched
 * off (or would not fit its record). A failed load leaves zeros in the caller's buffer.
 */
#ifndef BLEHOST_BONDFLASH_H
#define BLEHOST_BONDFLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOND_FLASH_BAD_IDX 1u
#define BOND_FLASH_OFF 2u

/* le_key_storage_flags bits */
#define LE_KEY_STORE_LOCAL_LTK_BIT 0x0002u
#define LE_KEY_STORE_REMOTE_LTK_BIT 0x0004u
#define LE_KEY_STORE_REMOTE_IRK_BIT 0x0008u
#define LE_KEY_STORE_LOCAL_CSRK_BIT 0x0010u
#define LE_KEY_STORE_REMOTE_CSRK_BIT 0x0020u
#define LE_KEY_STORE_CCCD_DATA_BIT 0x0040u

#define BOND_FLASH_NAME_LEN 40u
#define BOND_FLASH_PRIORITY_LEN 20u

/* bond_flag of the device record */
#define LE_BOND_FLAG_BONDED 0x01u
#define LE_BOND_FLAG_LOCAL_ID_DIST 0x02u
#define LE_BOND_FLAG_LOCAL_RANDOM 0x04u

typedef struct {
    uint8_t addr[6]; /* least significant byte first */
    uint8_t remote_bd_type;
    uint8_t bond_flag;
} le_remote_bd_rec_t;

typedef struct {
    uint8_t length; /* of the key data; 0 = no key, at most 28 */
    uint8_t padding[3];
    uint8_t key[28]; /* LTK (16), Security Manager data, key size at 26, level at 27 */
} le_ltk_rec_t;

typedef struct {
    uint8_t irk[16]; /* least significant byte first */
    uint8_t addr[6]; /* the peer's identity address */
    uint8_t addr_type;
    uint8_t valid;
} le_irk_rec_t;

typedef struct {
    uint8_t csrk[16];
    uint8_t data[5];
    uint8_t valid;
    uint8_t padding[2];
} le_csrk_rec_t;

#define LE_CCCD_HEADER_LEN 4u

extern uint16_t le_fs_start_offset;
extern uint16_t le_fs_remote_bd_offset;
extern uint16_t le_fs_local_ltk_offset;
extern uint16_t le_fs_remote_ltk_offset;
extern uint16_t le_fs_remote_irk_offset;
extern uint16_t le_fs_local_csrk_offset;
extern uint16_t le_fs_remote_csrk_offset;
extern uint16_t le_fs_cccd_data_offset;
extern uint16_t le_link_block_size;

uint32_t imp_flash_save(void* p_data, uint16_t offset, uint16_t block_size, uint16_t size,
                        uint8_t idx);
uint32_t imp_flash_load(void* p_data, uint16_t offset, uint16_t block_size, uint16_t size,
                        uint8_t idx);

uint32_t flash_save_local_name(void* p_data);
uint32_t flash_load_local_name(void* p_data);
uint32_t flash_save_local_appearance(void* p_data);
uint32_t flash_load_local_appearance(void* p_data);
uint32_t flash_save_bond_priority(uint8_t type, void* p_data);
uint32_t flash_load_bond_priority(uint8_t type, void* p_data);

uint32_t flash_save_le_remote_bd(le_remote_bd_rec_t* p_data, uint8_t idx);
uint32_t flash_load_le_remote_bd(le_remote_bd_rec_t* p_data, uint8_t idx);
uint32_t flash_save_le_local_ltk(le_ltk_rec_t* p_data, uint8_t idx, uint8_t size);
uint32_t flash_load_le_local_ltk(le_ltk_rec_t* p_data, uint8_t idx);
uint32_t flash_save_le_remote_ltk(le_ltk_rec_t* p_data, uint8_t idx, uint8_t size);
uint32_t flash_load_le_remote_ltk(le_ltk_rec_t* p_data, uint8_t idx);
uint32_t flash_save_le_remote_irk(le_irk_rec_t* p_data, uint8_t idx);
uint32_t flash_load_le_remote_irk(le_irk_rec_t* p_data, uint8_t idx);
uint32_t flash_clear_le_remote_irk(uint8_t idx);
uint32_t flash_save_le_local_csrk(le_csrk_rec_t* p_data, uint8_t idx);
uint32_t flash_load_le_local_csrk(le_csrk_rec_t* p_data, uint8_t idx);
uint32_t flash_clear_le_local_csrk(uint8_t idx);
uint32_t flash_save_le_remote_csrk(le_csrk_rec_t* p_data, uint8_t idx);
uint32_t flash_load_le_remote_csrk(le_csrk_rec_t* p_data, uint8_t idx);
uint32_t flash_clear_le_remote_csrk(uint8_t idx);
/* size: header and data, or 4 for the header alone; never past the record */
uint32_t flash_save_le_cccd(void* p_data, uint8_t idx, uint16_t size);
/* size bytes at offset from the record's start (callers pass data offset + 4) */
uint32_t flash_add_le_cccd(void* p_data, uint8_t idx, uint16_t size, uint16_t offset);
/* header and data; a header claiming more than the record holds loads as empty */
uint32_t flash_load_le_cccd(void* p_data, uint8_t idx);
uint8_t flash_read_le_cccd_length(uint8_t idx);

void flash_le_storage_init(void);
void gap_storage_flash_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
