/*
 * Bond storage in flash: the fixed layout of the stack's FTL area and the item readers and
 * writers over it.
 */

#include "blehost_bondflash.h"

#include <stddef.h>
#include <string.h>

#include "blehost_ftlstore.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "ftl.h"

#define LE_FS_START 80u
#define LE_FS_REMOTE_BD 20u
#define LE_FS_OTHER_PRIORITY 60u
#define LE_FS_APPEARANCE 40u

uint16_t le_fs_start_offset;
uint16_t le_fs_remote_bd_offset;
uint16_t le_fs_local_ltk_offset;
uint16_t le_fs_remote_ltk_offset;
uint16_t le_fs_remote_irk_offset;
uint16_t le_fs_local_csrk_offset;
uint16_t le_fs_remote_csrk_offset;
uint16_t le_fs_cccd_data_offset;
uint16_t le_link_block_size;

#define GAP_TRACE(fmt, ...) \
    BT_TRACE(TRACE_MODULE_GAP, TRACE_LEVEL_TRACE, fmt __VA_OPT__(, ) __VA_ARGS__)

static uint16_t cccd_capacity(void)
{
    return (uint16_t)(LE_CCCD_HEADER_LEN + 4u * otp.max_le_cccd_count);
}

/* Whether an absolute offset of a device block lies in one of its key records: those bytes
 * are traced masked unless the debugging setting shows secrets. */
static int is_key_bytes(uint16_t offset, uint16_t block_size)
{
    static const struct {
        uint16_t bit;
        uint16_t* p_offset;
        uint16_t size;
    } keys[] = {
        {LE_KEY_STORE_LOCAL_LTK_BIT, &le_fs_local_ltk_offset, sizeof(le_ltk_rec_t)},
        {LE_KEY_STORE_REMOTE_LTK_BIT, &le_fs_remote_ltk_offset, sizeof(le_ltk_rec_t)},
        {LE_KEY_STORE_REMOTE_IRK_BIT, &le_fs_remote_irk_offset, sizeof(le_irk_rec_t)},
        {LE_KEY_STORE_LOCAL_CSRK_BIT, &le_fs_local_csrk_offset, sizeof(le_csrk_rec_t)},
        {LE_KEY_STORE_REMOTE_CSRK_BIT, &le_fs_remote_csrk_offset, sizeof(le_csrk_rec_t)},
    };
    size_t i;
    if (block_size == 0 || offset < le_fs_start_offset) return 0;
    for (i = 0; i < sizeof(keys) / sizeof(keys[0]); i++) {
        uint16_t rel = (uint16_t)(offset - le_fs_start_offset);
        if ((otp.le_key_storage_flags & keys[i].bit) != 0 && rel >= *keys[i].p_offset &&
            rel < *keys[i].p_offset + keys[i].size)
            return 1;
    }
    return 0;
}

static uintptr_t trace_data(uint16_t offset, uint16_t block_size, uint16_t size,
                            const uint8_t* p_data)
{
    static const uint8_t masked[32] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    if ((otp.trace_option & OTP_TRACE_SECRETS) != 0 || !is_key_bytes(offset, block_size))
        return trace_binary(size, p_data);
    return trace_binary(size > sizeof(masked) ? (uint16_t)sizeof(masked) : size, masked);
}

uint32_t imp_flash_save(void* p_data, uint16_t offset, uint16_t block_size, uint16_t size,
                        uint8_t idx)
{
    uint16_t ftl_offset = (uint16_t)(offset + block_size * idx);
    uint32_t ret = ftl_save_to_storage(p_data, ftl_offset, size);
    if (ret != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR, "!!!w[%d]:size %d, failed 0x%x", ftl_offset,
                 size, ret);
        return ret;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_TRACE, "w[%d]:size %d, data %b", ftl_offset, size,
             trace_data(offset, block_size, size, (const uint8_t*)p_data));
    return 0;
}

uint32_t imp_flash_load(void* p_data, uint16_t offset, uint16_t block_size, uint16_t size,
                        uint8_t idx)
{
    uint16_t ftl_offset = (uint16_t)(offset + block_size * idx);
    uint32_t ret = ftl_load_from_storage(p_data, ftl_offset, size);
    if (ret != 0) {
        BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_ERROR, "!!!r[%d]:size %d, failed 0x%x", ftl_offset,
                 size, ret);
        if (p_data != NULL) memset(p_data, 0, size);
        return ret;
    }
    BT_TRACE(TRACE_MODULE_FLASH, TRACE_LEVEL_TRACE, "r[%d]:size %d, data %b", ftl_offset, size,
             trace_data(offset, block_size, size, (const uint8_t*)p_data));
    return 0;
}

/* ---- fixed items ------------------------------------------------------------------------- */

uint32_t flash_save_local_name(void* p_data)
{
    GAP_TRACE("flash_save_local_name");
    return imp_flash_save(p_data, 0, 0, BOND_FLASH_NAME_LEN, 0);
}

uint32_t flash_load_local_name(void* p_data)
{
    GAP_TRACE("flash_load_local_name");
    return imp_flash_load(p_data, 0, 0, BOND_FLASH_NAME_LEN, 0);
}

uint32_t flash_save_local_appearance(void* p_data)
{
    GAP_TRACE("flash_save_local_appearance");
    return imp_flash_save(p_data, LE_FS_APPEARANCE, 0, 4, 0);
}

uint32_t flash_load_local_appearance(void* p_data)
{
    GAP_TRACE("flash_load_local_appearance");
    return imp_flash_load(p_data, LE_FS_APPEARANCE, 0, 4, 0);
}

static uint16_t priority_offset(uint8_t type)
{
    return type == 1 ? le_fs_start_offset : (uint16_t)LE_FS_OTHER_PRIORITY;
}

uint32_t flash_save_bond_priority(uint8_t type, void* p_data)
{
    GAP_TRACE("flash_save_bond_priority: type %d", type);
    return imp_flash_save(p_data, priority_offset(type), 0, BOND_FLASH_PRIORITY_LEN, 0);
}

uint32_t flash_load_bond_priority(uint8_t type, void* p_data)
{
    GAP_TRACE("flash_load_bond_priority: type %d", type);
    return imp_flash_load(p_data, priority_offset(type), 0, BOND_FLASH_PRIORITY_LEN, 0);
}

/* ---- device items ------------------------------------------------------------------------ */

/* 0 when the item may be moved, else the refusal. bit 0 stands for the device record. */
static uint32_t item_check(uint8_t idx, uint16_t bit)
{
    if (idx >= otp.max_le_paired_device) return BOND_FLASH_BAD_IDX;
    if (bit != 0 && (otp.le_key_storage_flags & bit) == 0) return BOND_FLASH_OFF;
    return 0;
}

static uint32_t item_save(void* p_data, uint8_t idx, uint16_t bit, uint16_t item_offset,
                          uint16_t size)
{
    uint32_t ret = item_check(idx, bit);
    if (ret != 0) return ret;
    return imp_flash_save(p_data, (uint16_t)(le_fs_start_offset + item_offset), le_link_block_size,
                          size, idx);
}

static uint32_t item_load(void* p_data, uint8_t idx, uint16_t bit, uint16_t item_offset,
                          uint16_t size)
{
    uint32_t ret = item_check(idx, bit);
    if (ret != 0) return ret;
    return imp_flash_load(p_data, (uint16_t)(le_fs_start_offset + item_offset), le_link_block_size,
                          size, idx);
}

uint32_t flash_save_le_remote_bd(le_remote_bd_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_save_le_remote_bd: idx %d, addr %s, remote_bd_type %d, bond_flag 0x%02x", idx,
              trace_bdaddr(p_data->addr), p_data->remote_bd_type, p_data->bond_flag);
    return item_save(p_data, idx, 0, le_fs_remote_bd_offset, sizeof(*p_data));
}

uint32_t flash_load_le_remote_bd(le_remote_bd_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_remote_bd: idx %d", idx);
    return item_load(p_data, idx, 0, le_fs_remote_bd_offset, sizeof(*p_data));
}

uint32_t flash_save_le_local_ltk(le_ltk_rec_t* p_data, uint8_t idx, uint8_t size)
{
    GAP_TRACE("flash_save_le_local_ltk: idx %d", idx);
    if (size > sizeof(*p_data)) return BOND_FLASH_OFF;
    return item_save(p_data, idx, LE_KEY_STORE_LOCAL_LTK_BIT, le_fs_local_ltk_offset, size);
}

uint32_t flash_load_le_local_ltk(le_ltk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_local_ltk: idx %d", idx);
    return item_load(p_data, idx, LE_KEY_STORE_LOCAL_LTK_BIT, le_fs_local_ltk_offset,
                     sizeof(*p_data));
}

uint32_t flash_save_le_remote_ltk(le_ltk_rec_t* p_data, uint8_t idx, uint8_t size)
{
    GAP_TRACE("flash_save_le_remote_ltk: idx %d", idx);
    if (size > sizeof(*p_data)) return BOND_FLASH_OFF;
    return item_save(p_data, idx, LE_KEY_STORE_REMOTE_LTK_BIT, le_fs_remote_ltk_offset, size);
}

uint32_t flash_load_le_remote_ltk(le_ltk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_remote_ltk: idx %d", idx);
    return item_load(p_data, idx, LE_KEY_STORE_REMOTE_LTK_BIT, le_fs_remote_ltk_offset,
                     sizeof(*p_data));
}

/* The IRK and CSRK records are cleared by zeroing their last word, the valid byte among it. */
static uint32_t clear_tail(uint8_t idx, uint16_t bit, uint16_t item_offset)
{
    uint8_t zero[4] = {0, 0, 0, 0};
    return item_save(zero, idx, bit, (uint16_t)(item_offset + 20u), sizeof(zero));
}

uint32_t flash_save_le_remote_irk(le_irk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_save_le_remote_irk: idx %d", idx);
    return item_save(p_data, idx, LE_KEY_STORE_REMOTE_IRK_BIT, le_fs_remote_irk_offset,
                     sizeof(*p_data));
}

uint32_t flash_load_le_remote_irk(le_irk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_remote_irk: idx %d", idx);
    return item_load(p_data, idx, LE_KEY_STORE_REMOTE_IRK_BIT, le_fs_remote_irk_offset,
                     sizeof(*p_data));
}

uint32_t flash_clear_le_remote_irk(uint8_t idx)
{
    GAP_TRACE("flash_clear_le_remote_irk: idx %d", idx);
    return clear_tail(idx, LE_KEY_STORE_REMOTE_IRK_BIT, le_fs_remote_irk_offset);
}

uint32_t flash_save_le_local_csrk(le_csrk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_save_le_local_csrk: idx %d", idx);
    return item_save(p_data, idx, LE_KEY_STORE_LOCAL_CSRK_BIT, le_fs_local_csrk_offset,
                     sizeof(*p_data));
}

uint32_t flash_load_le_local_csrk(le_csrk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_local_csrk: idx %d", idx);
    return item_load(p_data, idx, LE_KEY_STORE_LOCAL_CSRK_BIT, le_fs_local_csrk_offset,
                     sizeof(*p_data));
}

uint32_t flash_clear_le_local_csrk(uint8_t idx)
{
    GAP_TRACE("flash_clear_le_local_csrk: idx %d", idx);
    return clear_tail(idx, LE_KEY_STORE_LOCAL_CSRK_BIT, le_fs_local_csrk_offset);
}

uint32_t flash_save_le_remote_csrk(le_csrk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_save_le_remote_csrk: idx %d", idx);
    return item_save(p_data, idx, LE_KEY_STORE_REMOTE_CSRK_BIT, le_fs_remote_csrk_offset,
                     sizeof(*p_data));
}

uint32_t flash_load_le_remote_csrk(le_csrk_rec_t* p_data, uint8_t idx)
{
    GAP_TRACE("flash_load_le_remote_csrk: idx %d", idx);
    return item_load(p_data, idx, LE_KEY_STORE_REMOTE_CSRK_BIT, le_fs_remote_csrk_offset,
                     sizeof(*p_data));
}

uint32_t flash_clear_le_remote_csrk(uint8_t idx)
{
    GAP_TRACE("flash_clear_le_remote_csrk: idx %d", idx);
    return clear_tail(idx, LE_KEY_STORE_REMOTE_CSRK_BIT, le_fs_remote_csrk_offset);
}

/* ---- CCCD data --------------------------------------------------------------------------- */

uint32_t flash_save_le_cccd(void* p_data, uint8_t idx, uint16_t size)
{
    GAP_TRACE("flash_save_le_cccd: idx %d, size %d", idx, size);
    /* a write past the record would land in the next device's block */
    if (size > cccd_capacity()) return BOND_FLASH_OFF;
    return item_save(p_data, idx, LE_KEY_STORE_CCCD_DATA_BIT, le_fs_cccd_data_offset, size);
}

uint32_t flash_add_le_cccd(void* p_data, uint8_t idx, uint16_t size, uint16_t offset)
{
    GAP_TRACE("flash_add_le_cccd: idx %d, size %d, offset %d", idx, size, offset);
    if ((uint32_t)offset + size > cccd_capacity()) return BOND_FLASH_OFF;
    return item_save(p_data, idx, LE_KEY_STORE_CCCD_DATA_BIT,
                     (uint16_t)(le_fs_cccd_data_offset + offset), size);
}

uint32_t flash_load_le_cccd(void* p_data, uint8_t idx)
{
    uint8_t header[LE_CCCD_HEADER_LEN];
    uint32_t ret;
    uint16_t size;
    GAP_TRACE("flash_load_le_cccd: idx %d", idx);
    ret = item_check(idx, LE_KEY_STORE_CCCD_DATA_BIT);
    if (ret != 0) return ret;
    ret =
        item_load(header, idx, LE_KEY_STORE_CCCD_DATA_BIT, le_fs_cccd_data_offset, sizeof(header));
    size = (uint16_t)(header[0] + LE_CCCD_HEADER_LEN);
    if (ret != 0 || header[0] == 0 || size > cccd_capacity()) {
        ((uint8_t*)p_data)[0] = 0;
        return BOND_FLASH_OFF;
    }
    return item_load(p_data, idx, LE_KEY_STORE_CCCD_DATA_BIT, le_fs_cccd_data_offset, size);
}

uint8_t flash_read_le_cccd_length(uint8_t idx)
{
    uint8_t header[LE_CCCD_HEADER_LEN];
    if (item_load(header, idx, LE_KEY_STORE_CCCD_DATA_BIT, le_fs_cccd_data_offset,
                  sizeof(header)) != 0) {
        GAP_TRACE("flash_read_le_cccd_length:idx %d, length = 0", idx);
        return 0;
    }
    GAP_TRACE("flash_read_le_cccd_length:idx %d, length %d", idx, header[0]);
    return header[0];
}

/* ---- layout ------------------------------------------------------------------------------ */

void flash_le_storage_init(void)
{
    const struct {
        uint16_t bit;
        uint16_t* p_offset;
        uint16_t size;
    } items[] = {
        {LE_KEY_STORE_LOCAL_LTK_BIT, &le_fs_local_ltk_offset, sizeof(le_ltk_rec_t)},
        {LE_KEY_STORE_REMOTE_LTK_BIT, &le_fs_remote_ltk_offset, sizeof(le_ltk_rec_t)},
        {LE_KEY_STORE_REMOTE_IRK_BIT, &le_fs_remote_irk_offset, sizeof(le_irk_rec_t)},
        {LE_KEY_STORE_LOCAL_CSRK_BIT, &le_fs_local_csrk_offset, sizeof(le_csrk_rec_t)},
        {LE_KEY_STORE_REMOTE_CSRK_BIT, &le_fs_remote_csrk_offset, sizeof(le_csrk_rec_t)},
        {LE_KEY_STORE_CCCD_DATA_BIT, &le_fs_cccd_data_offset, cccd_capacity()},
    };
    uint16_t running = LE_FS_REMOTE_BD + sizeof(le_remote_bd_rec_t);
    uint16_t used;
    size_t i;

    le_fs_remote_bd_offset = LE_FS_REMOTE_BD;
    for (i = 0; i < sizeof(items) / sizeof(items[0]); i++) {
        if ((otp.le_key_storage_flags & items[i].bit) == 0) continue;
        *items[i].p_offset = running;
        running = (uint16_t)(running + items[i].size);
    }
    le_link_block_size = (uint16_t)(running - LE_FS_REMOTE_BD);
    le_fs_start_offset = LE_FS_START;
    GAP_TRACE(
        "flash_le_storage_init: le_link_block_size %d, le_fs_start_offset %d, "
        "max_le_paired_device %d",
        le_link_block_size, le_fs_start_offset, otp.max_le_paired_device);
    GAP_TRACE(
        "flash_le_storage_init: le_fs_remote_bd_offset %d, le_fs_local_ltk_offset %d, "
        "le_fs_remote_ltk_offset %d le_fs_remote_irk_offset %d, le_fs_local_csrk_offset "
        "%d, le_fs_remote_csrk_offset %d, le_fs_cccd_data_offset %d",
        le_fs_remote_bd_offset, le_fs_local_ltk_offset, le_fs_remote_ltk_offset,
        le_fs_remote_irk_offset, le_fs_local_csrk_offset, le_fs_remote_csrk_offset,
        le_fs_cccd_data_offset);
    used =
        (uint16_t)(LE_FS_START + LE_FS_REMOTE_BD + le_link_block_size * otp.max_le_paired_device);
    GAP_TRACE("flash_le_storage_init: stack_ftl_used_size %d", used);
    ftl_config_stack_end_offset(used);
}

void gap_storage_flash_deinit(void)
{
    le_fs_start_offset = 0;
    le_fs_remote_bd_offset = 0;
    le_fs_local_ltk_offset = 0;
    le_fs_remote_ltk_offset = 0;
    le_fs_remote_irk_offset = 0;
    le_fs_local_csrk_offset = 0;
    le_fs_remote_csrk_offset = 0;
    le_fs_cccd_data_offset = 0;
    le_link_block_size = 0;
}
