/*
 * LE key storage table: finds a device's bond by address, resolvable private address or
 * index, reads and saves its keys and CCCD data, makes room when the store is full, and
 * exports or imports a device's whole block.
 */

#include "blehost_bondtable.h"

#include <stddef.h>
#include <string.h>

#include "blehost_bondflash.h"
#include "blehost_bondpriority.h"
#include "bt_crypto.h"
#include "bt_otp.h"
#include "bt_trace.h"
#include "os_layer.h"

/* Holds a RAM entry for each bond and keeps the keys themselves in flash, where the entry's idx
   selects the records and its flags say which of them exist. le_key_init fills the table from
   flash and has to run before a look-up can find anything. A new device gets an entry from
   le_allocate_key_entry, and the first le_save_key then writes the key, the device record and the
   place in the priority queue. When the table is full, le_gen_bond_dev and le_set_dev_bond_info
   give up the least recent bond. */
le_key_entry_t* key_store_table;
/* Number of entries in key_store_table. It is 0 when there is no table, so loops and index checks
   bounded by it do not touch a NULL pointer. */
uint8_t bond_storage_num;
/* Printed in the trace when the caller passed no address. */
const uint8_t null_bd[6];

#define KEY_TRACE(level, fmt, ...) BT_TRACE(TRACE_MODULE_GAP, level, fmt __VA_OPT__(, ) __VA_ARGS__)

/* An LTK record carries up to 28 data bytes: the key from byte 0, its size at byte 26 and the
   security level at byte 27. */
#define LTK_DATA_LEN 28u
#define KEY_RECORD_LEN 24u
#define LTK_DATA_KEY_SIZE 26u
#define LTK_DATA_SEC_LEVEL 27u

/* le_get_key loads these records straight into the caller's buffer and reports KEY_RECORD_LEN, so
   the structures must have exactly that size. */
_Static_assert(sizeof(le_irk_rec_t) == KEY_RECORD_LEN, "IRK record");
_Static_assert(sizeof(le_csrk_rec_t) == KEY_RECORD_LEN, "CSRK record");

/* Four bytes are reserved for each CCCD, the record header not included: a count of 16 gives 64
   bytes. */
static uint16_t cccd_data_capacity(void)
{
    return (uint16_t)(4u * otp.max_le_cccd_count);
}

/* Byte 5 is the most significant one, and its top two bits are 01 in a resolvable private address:
   0x5A passes, while 0xC3, a static address, does not. */
static int is_resolvable(const uint8_t* bd_addr)
{
    return (bd_addr[5] & 0xC0u) == 0x40u;
}

/* ah(IRK, prand) of the Bluetooth Core Specification against the address's hash. The IRK and
 * the address are least significant byte first; the cipher works most significant first. */
static int ah_matches(const uint8_t* p_irk, const uint8_t* bd_addr)
{
    uint8_t plain[16] = {0};
    uint8_t key[16];
    uint8_t out[16];
    uint8_t i;
    /* The upper three address bytes are prand. They go to the low end of the block, and the 13
       bytes before them stay zero as padding. */
    plain[13] = bd_addr[5];
    plain[14] = bd_addr[4];
    plain[15] = bd_addr[3];
    for (i = 0; i < 16; i++) key[i] = p_irk[15 - i];
    /* A cipher failure counts as no match, so the address stays unresolved. */
    if (!aes128_ecb_encrypt(plain, key, out)) return 0;
    /* The hash is the last 24 bits of the result, compared with the lower three address bytes in
       reversed order. */
    return out[13] == bd_addr[2] && out[14] == bd_addr[1] && out[15] == bd_addr[0];
}

/* Stores address, type and bond flag from the entry, so they have to be set in the entry first.
   Returns 1 on success, although the flash call reports success as 0. */
static uint8_t write_remote_bd(le_key_entry_t* p_entry)
{
    le_remote_bd_rec_t rec;
    memcpy(rec.addr, p_entry->remote_bd, 6);
    rec.remote_bd_type = p_entry->remote_bd_type;
    rec.bond_flag = p_entry->bond_flag;
    return flash_save_le_remote_bd(&rec, p_entry->idx) == 0;
}

/* ---- start-up ---------------------------------------------------------------------------- */

void le_key_init(void)
{
    uint8_t i;
    /* A second call keeps the existing table, since entry pointers handed out earlier still point
       into it. */
    if (key_store_table != NULL) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_key_init: key_store_table already exist");
        return;
    }
    bond_storage_num = otp.max_le_paired_device;
    if (bond_storage_num != 0)
        key_store_table = os_mem_zalloc(0, sizeof(le_key_entry_t) * bond_storage_num);
    /* Without memory the module runs as if no bonds could be stored; the queue below is then set
       up with a limit of 0. */
    if (key_store_table == NULL) bond_storage_num = 0;
    /* Storage comes first, because the queue and the entries are read from flash next. */
    flash_le_storage_init();
    bond_priority_queue_init(BOND_PRIORITY_TYPE_LE, bond_storage_num);
    for (i = 0; i < bond_storage_num; i++) {
        /* idx has to be set before le_key_entry_init, which uses it to choose the flash records. */
        key_store_table[i].idx = i;
        le_key_entry_init(&key_store_table[i]);
    }
}

/* Rebuilds an entry's flags from what flash holds, without keeping key material in RAM. The flags
   are only added to, so the caller passes an entry whose flags are clear. The result is 1 in every
   case, also for NULL or an empty slot. */
uint8_t le_key_entry_init(le_key_entry_t* p_entry)
{
    le_remote_bd_rec_t rec = {{0}, 0, 0};
    le_ltk_rec_t ltk;
    le_irk_rec_t irk;
    le_csrk_rec_t csrk;
    uint8_t cccd_len;
    if (p_entry == NULL) return 1;
    if (flash_load_le_remote_bd(&rec, p_entry->idx) == 0) {
        memcpy(p_entry->remote_bd, rec.addr, 6);
        p_entry->remote_bd_type = rec.remote_bd_type;
        p_entry->bond_flag = rec.bond_flag;
        /* The bonded flag decides whether the slot is in use at start-up; key records of a slot
           without it are not looked at. */
        if ((rec.bond_flag & LE_BOND_FLAG_BONDED) != 0) {
            p_entry->is_used = 1;
            p_entry->flags |= LE_KEY_STORE_REMOTE_BD_BIT;
            if ((rec.bond_flag & LE_BOND_FLAG_LOCAL_ID_DIST) != 0)
                p_entry->flags |= LE_KEY_STORE_LOCAL_IRK_BIT;
            p_entry->local_bd_type = (rec.bond_flag & LE_BOND_FLAG_LOCAL_RANDOM) != 0 ? 1 : 0;
        }
    }
    /* An entry from le_allocate_key_entry is already in use, so for an imported block the key
       records are read whatever its bonded flag says. */
    if (!p_entry->is_used) return 1;

    /* a length beyond the record is as good as none */
    memset(&ltk, 0, sizeof(ltk));
    if (flash_load_le_local_ltk(&ltk, p_entry->idx) == 0 && ltk.length != 0 &&
        ltk.length <= LTK_DATA_LEN)
        p_entry->flags |= LE_KEY_STORE_LOCAL_LTK_BIT;
    memset(&ltk, 0, sizeof(ltk));
    if (flash_load_le_remote_ltk(&ltk, p_entry->idx) == 0 && ltk.length != 0 &&
        ltk.length <= LTK_DATA_LEN)
        p_entry->flags |= LE_KEY_STORE_REMOTE_LTK_BIT;
    memset(&irk, 0, sizeof(irk));
    if (flash_load_le_remote_irk(&irk, p_entry->idx) == 0 && irk.valid != 0) {
        p_entry->flags |= LE_KEY_STORE_REMOTE_IRK_BIT;
        /* The identity address is copied to RAM so that le_find_key_entry can compare it without
           reading flash for each entry. */
        memcpy(p_entry->resolved_remote_bd, irk.addr, 6);
        p_entry->resolved_remote_bd_type = irk.addr_type;
    }
    memset(&csrk, 0, sizeof(csrk));
    if (flash_load_le_local_csrk(&csrk, p_entry->idx) == 0 && csrk.valid != 0)
        p_entry->flags |= LE_KEY_STORE_LOCAL_CSRK_BIT;
    memset(&csrk, 0, sizeof(csrk));
    if (flash_load_le_remote_csrk(&csrk, p_entry->idx) == 0 && csrk.valid != 0)
        p_entry->flags |= LE_KEY_STORE_REMOTE_CSRK_BIT;
    /* With CCCD storage switched off the length counts as 0, and the flag stays clear. */
    cccd_len = (otp.le_key_storage_flags & LE_KEY_STORE_CCCD_DATA_BIT) != 0
                   ? flash_read_le_cccd_length(p_entry->idx)
                   : 0;
    /* A stored length beyond the present capacity is ignored, for instance 80 bytes when the count
       now allows 64. */
    if (cccd_len != 0 && cccd_len <= cccd_data_capacity())
        p_entry->flags |= LE_KEY_STORE_CCCD_DATA_BIT;

    KEY_TRACE(TRACE_LEVEL_INFO,
              "!**le_key_entry_init: idx %d, addr %s, remote_bd_type %d, flags 0x%02x, "
              "local_bd_type %d",
              p_entry->idx, trace_bdaddr(p_entry->remote_bd), p_entry->remote_bd_type,
              p_entry->flags, p_entry->local_bd_type);
    return 1;
}

/* ---- look-ups ---------------------------------------------------------------------------- */

le_key_entry_t* le_find_key_entry(const uint8_t* bd_addr, uint8_t bd_type)
{
    uint8_t i;
    if (bd_addr == NULL) return NULL;
    /* The first pass compares the address the device last used, and LE_BD_TYPE_ANY accepts either
       type here. It covers the whole table before identity addresses are tried, so a match on the
       current address takes precedence. */
    for (i = 0; i < bond_storage_num; i++) {
        le_key_entry_t* p = &key_store_table[i];
        if (p->is_used && memcmp(p->remote_bd, bd_addr, 6) == 0 &&
            (bd_type == LE_BD_TYPE_ANY || p->remote_bd_type == bd_type)) {
            KEY_TRACE(TRACE_LEVEL_TRACE, "le_find_key_entry: find %d", i);
            return p;
        }
    }
    /* an identity address is known only from a stored IRK */
    for (i = 0; i < bond_storage_num; i++) {
        le_key_entry_t* p = &key_store_table[i];
        /* Without the IRK flag resolved_remote_bd has not been filled from a record, so such
           entries are passed over. The type has to match exactly in this pass. */
        if (p->is_used && (p->flags & LE_KEY_STORE_REMOTE_IRK_BIT) != 0 &&
            memcmp(p->resolved_remote_bd, bd_addr, 6) == 0 &&
            p->resolved_remote_bd_type == bd_type) {
            KEY_TRACE(TRACE_LEVEL_TRACE, "le_find_key_entry: find resolved2 %d", i);
            return p;
        }
    }
    KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_find_key_entry: not find, bd_addr %s, bd_type %d",
              trace_bdaddr(bd_addr), bd_type);
    return NULL;
}

/* Rejects free slots as well as indices beyond the table, so a non-NULL result is an entry in use. */
le_key_entry_t* le_find_key_entry_by_idx(uint8_t idx)
{
    if (idx >= bond_storage_num || !key_store_table[idx].is_used) return NULL;
    return &key_store_table[idx];
}

/* Tries the stored IRKs in table order, at the cost of a flash read and an AES run for each
   candidate. Only random addresses, type 1, with the resolvable bits qualify. */
le_key_entry_t* le_find_entry_by_aes(const uint8_t* bd_addr, uint8_t bd_type)
{
    uint8_t i;
    if (bd_addr == NULL || bd_type != 1 || !is_resolvable(bd_addr)) return NULL;
    for (i = 0; i < bond_storage_num; i++) {
        le_key_entry_t* p = &key_store_table[i];
        le_irk_rec_t irk;
        if (!p->is_used || (p->flags & LE_KEY_STORE_REMOTE_IRK_BIT) == 0) continue;
        memset(&irk, 0, sizeof(irk));
        if (flash_load_le_remote_irk(&irk, p->idx) != 0 || !ah_matches(irk.irk, bd_addr)) {
            KEY_TRACE(TRACE_LEVEL_INFO, "!**le_find_entry_by_aes: not match idx %d", i);
            continue;
        }
        KEY_TRACE(TRACE_LEVEL_INFO, "!**le_find_entry_by_aes: match IRK idx %d", i);
        /* The entry takes over the new private address, so the next le_find_key_entry for it
           succeeds without the cipher. The change is in RAM only; the device record in flash keeps
           the earlier address. */
        memcpy(p->remote_bd, bd_addr, 6);
        p->remote_bd_type = bd_type;
        return p;
    }
    return NULL;
}

/* Takes the first free slot in RAM. Nothing reaches flash or the priority queue until a key is
   saved, so an entry left at this stage is gone after a restart. */
le_key_entry_t* le_allocate_key_entry(const uint8_t* bd_addr, uint8_t bd_type, uint8_t local_random)
{
    uint8_t i;
    for (i = 0; bd_addr != NULL && i < bond_storage_num; i++) {
        le_key_entry_t* p = &key_store_table[i];
        if (p->is_used) continue;
        /* le_delete_key_entry zeroes the whole entry, idx included, so the slot number has to be
           put back here. */
        p->idx = i;
        p->remote_bd_type = bd_type;
        p->is_used = 1;
        /* Stale flags would make later reads and saves believe that records exist for this device. */
        p->flags = 0;
        memcpy(p->remote_bd, bd_addr, 6);
        p->local_bd_type = local_random != 0 ? 1 : 0;
        KEY_TRACE(TRACE_LEVEL_TRACE, "le_allocate_key_entry: idx %d", i);
        return p;
    }
    KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_allocate_key_entry: failed");
    return NULL;
}

/* ---- keys -------------------------------------------------------------------------------- */

uint8_t le_get_key(le_key_entry_t* p_entry, uint8_t key_type, uint8_t* p_key)
{
    uint8_t len = 0;
    if (p_entry != NULL && p_key != NULL) {
        const uint16_t f = p_entry->flags;
        if (key_type == LE_KEY_LOCAL_LTK || key_type == LE_KEY_REMOTE_LTK) {
            uint16_t bit = key_type == LE_KEY_LOCAL_LTK ? LE_KEY_STORE_LOCAL_LTK_BIT
                                                        : LE_KEY_STORE_REMOTE_LTK_BIT;
            le_ltk_rec_t rec;
            /* Starts as a failure, so a key whose flag is clear is not taken from the unfilled
               record. */
            uint32_t r = 1;
            if ((f & bit) != 0)
                r = key_type == LE_KEY_LOCAL_LTK ? flash_load_le_local_ltk(&rec, p_entry->idx)
                                                 : flash_load_le_remote_ltk(&rec, p_entry->idx);
            if (r == 0 && rec.length <= LTK_DATA_LEN) {
                len = rec.length;
                memcpy(p_key, rec.key, len);
            }
        } else if (key_type == LE_KEY_REMOTE_IRK && (f & LE_KEY_STORE_REMOTE_IRK_BIT) != 0) {
            if (flash_load_le_remote_irk((le_irk_rec_t*)(void*)p_key, p_entry->idx) == 0)
                len = KEY_RECORD_LEN;
        } else if (key_type == LE_KEY_LOCAL_CSRK && (f & LE_KEY_STORE_LOCAL_CSRK_BIT) != 0) {
            if (flash_load_le_local_csrk((le_csrk_rec_t*)(void*)p_key, p_entry->idx) == 0)
                len = KEY_RECORD_LEN;
        } else if (key_type == LE_KEY_REMOTE_CSRK && (f & LE_KEY_STORE_REMOTE_CSRK_BIT) != 0) {
            if (flash_load_le_remote_csrk((le_csrk_rec_t*)(void*)p_key, p_entry->idx) == 0)
                len = KEY_RECORD_LEN;
        }
    }
    KEY_TRACE(TRACE_LEVEL_TRACE, "le_get_key:idx %d, key_type %d, key_len %d",
              p_entry != NULL ? p_entry->idx : 0xFF, key_type, len);
    return len;
}

/* 1 stored (or switched off), 0 when the key cannot be stored. */
static uint8_t save_ltk(le_key_entry_t* p_entry, uint8_t key_type, uint8_t key_length,
                        const uint8_t* p_key)
{
    uint16_t bit =
        key_type == LE_KEY_LOCAL_LTK ? LE_KEY_STORE_LOCAL_LTK_BIT : LE_KEY_STORE_REMOTE_LTK_BIT;
    le_ltk_rec_t rec;
    uint32_t r;
    /* A switched-off key type counts as success but sets no flag; save_key then still goes on to
       the device record. */
    if ((otp.le_key_storage_flags & bit) == 0) return 1;
    if (key_length > LTK_DATA_LEN) return 0;
    memset(&rec, 0, sizeof(rec));
    /* The record is zeroed beforehand, so a shorter key is followed by zeros and not by leftover
       stack contents. */
    rec.length = key_length;
    memcpy(rec.key, p_key, key_length);
    r = key_type == LE_KEY_LOCAL_LTK
            ? flash_save_le_local_ltk(&rec, p_entry->idx, (uint8_t)sizeof(rec))
            : flash_save_le_remote_ltk(&rec, p_entry->idx, (uint8_t)sizeof(rec));
    /* Removes the key from the stack before either return below. */
    memset(&rec, 0, sizeof(rec));
    if (r != 0) return 0;
    /* Set only after the write succeeded, because le_get_key and the delete path rely on the flag
       to mean that a record exists. */
    p_entry->flags |= bit;
    return 1;
}

static uint8_t save_key_record(le_key_entry_t* p_entry, uint8_t key_type, uint8_t key_length,
                               const uint8_t* p_key)
{
    static const uint16_t bits[] = {LE_KEY_STORE_REMOTE_IRK_BIT, LE_KEY_STORE_LOCAL_CSRK_BIT,
                                    LE_KEY_STORE_REMOTE_CSRK_BIT};
    /* The table is indexed by key type, so it depends on remote IRK, local CSRK and remote CSRK
       having consecutive values in that order. save_key passes only these three. */
    const uint16_t bit = bits[key_type - LE_KEY_REMOTE_IRK];
    union {
        uint8_t raw[KEY_RECORD_LEN];
        le_irk_rec_t irk;
        le_csrk_rec_t csrk;
    } rec;
    uint32_t r;
    if ((otp.le_key_storage_flags & bit) == 0) return 1;
    /* the caller's record may stop short of the valid byte */
    memset(&rec, 0, sizeof(rec));
    /* Longer input is cut at 24 bytes and shorter input leaves the rest zero. The valid byte is
       set after this copy, so the caller's value for it does not count. */
    memcpy(rec.raw, p_key, key_length < KEY_RECORD_LEN ? key_length : KEY_RECORD_LEN);
    if (key_type == LE_KEY_REMOTE_IRK) {
        rec.irk.valid = 1;
        r = flash_save_le_remote_irk(&rec.irk, p_entry->idx);
    } else {
        rec.csrk.valid = 1;
        r = key_type == LE_KEY_LOCAL_CSRK ? flash_save_le_local_csrk(&rec.csrk, p_entry->idx)
                                          : flash_save_le_remote_csrk(&rec.csrk, p_entry->idx);
    }
    if (r == 0) {
        p_entry->flags |= bit;
        if (key_type == LE_KEY_REMOTE_IRK) {
            /* Keeps the RAM copy of the identity address in step with the record, so the device
               can be found by it without a restart. */
            memcpy(p_entry->resolved_remote_bd, rec.irk.addr, 6);
            p_entry->resolved_remote_bd_type = rec.irk.addr_type;
        }
    }
    memset(&rec, 0, sizeof(rec));
    return r == 0;
}

/* the index is in the bond priority queue */
static int listed(uint8_t idx)
{
    uint8_t i;
    /* Reads the shared list directly: asking this way neither moves the index nor writes flash. */
    for (i = 0; i < le_bond_sort.bond_num && i < BOND_PRIORITY_MAX; i++)
        if (le_bond_sort.bond_idx[i] == idx) return 1;
    return 0;
}

static uint8_t local_random_flag(const le_key_entry_t* p_entry)
{
    return p_entry->local_bd_type == 1 ? LE_BOND_FLAG_LOCAL_RANDOM : 0;
}

/* Writes in the order key, device record, queue place, and reports success only when the needed
   steps worked. LE_KEY_STORE_REMOTE_BD_BIT is set last, so after a failure the next save for this
   entry tries the device record and the queue again. */
static uint8_t save_key(le_key_entry_t* p_entry, uint8_t key_type, uint8_t key_length,
                        const uint8_t* p_key)
{
    switch (key_type) {
        case LE_KEY_LOCAL_LTK:
        case LE_KEY_REMOTE_LTK:
            if (!save_ltk(p_entry, key_type, key_length, p_key)) return 0;
            break;
        case LE_KEY_REMOTE_IRK:
        case LE_KEY_LOCAL_CSRK:
        case LE_KEY_REMOTE_CSRK:
            if (!save_key_record(p_entry, key_type, key_length, p_key)) return 0;
            break;
        /* No key bytes are stored for the local IRK; the device record just notes that it was
           distributed. The record is rewritten on each call, and the bond becomes the most recent
           one. */
        case LE_KEY_LOCAL_IRK:
            p_entry->bond_flag = (uint8_t)(LE_BOND_FLAG_BONDED | LE_BOND_FLAG_LOCAL_ID_DIST |
                                           local_random_flag(p_entry));
            if (!write_remote_bd(p_entry)) return 0;
            if (!bond_priority_queue_add(BOND_PRIORITY_TYPE_LE, p_entry->idx) &&
                !listed(p_entry->idx))
                return 0;
            p_entry->flags |= LE_KEY_STORE_REMOTE_BD_BIT | LE_KEY_STORE_LOCAL_IRK_BIT;
            return 1;
        default:
            return 0;
    }
    /* Later keys of a recorded device stop here, so saving them does not change its place in the
       queue. */
    if ((p_entry->flags & LE_KEY_STORE_REMOTE_BD_BIT) != 0) return 1;
    p_entry->bond_flag = LE_BOND_FLAG_BONDED;
    if ((p_entry->flags & LE_KEY_STORE_LOCAL_IRK_BIT) != 0)
        p_entry->bond_flag |= LE_BOND_FLAG_LOCAL_ID_DIST;
    p_entry->bond_flag |= local_random_flag(p_entry);
    /* without its device record the key is lost at the next start: not stored */
    if (!write_remote_bd(p_entry)) return 0;
    /* nor without its place in the stored priority record */
    if (!bond_priority_queue_add(BOND_PRIORITY_TYPE_LE, p_entry->idx)) return 0;
    p_entry->flags |= LE_KEY_STORE_REMOTE_BD_BIT;
    return 1;
}

uint8_t le_save_key(le_key_entry_t* p_entry, uint8_t key_type, uint8_t key_length,
                    const uint8_t* p_key)
{
    uint8_t result;
    if (p_entry == NULL) return 0;
    /* Only the local IRK can come without key data, since save_key does not read p_key for it. */
    result = p_key == NULL && key_type != LE_KEY_LOCAL_IRK
                 ? 0
                 : save_key(p_entry, key_type, key_length, p_key);
    KEY_TRACE(TRACE_LEVEL_TRACE, "le_save_key:idx %d, key_type %d, key_length %d result %d",
              p_entry->idx, key_type, key_length, result);
    return result;
}

/* Changes the address in RAM and in the device record but leaves keys and queue place alone. The
   result reports valid arguments, not the outcome of the flash write. */
uint8_t le_update_remote_bd(le_key_entry_t* p_entry, const uint8_t* bd_addr, uint8_t bd_type,
                            uint8_t local_random)
{
    if (p_entry == NULL || bd_addr == NULL) return 0;
    KEY_TRACE(TRACE_LEVEL_INFO, "!**le_update_remote_bd: idx %d, bd_addr %s, type %d", p_entry->idx,
              trace_bdaddr(bd_addr), bd_type);
    p_entry->remote_bd_type = bd_type;
    memcpy(p_entry->remote_bd, bd_addr, 6);
    p_entry->local_bd_type = local_random != 0 ? 1 : 0;
    /* Only the local random bit is changed; the bonded and identity bits have to survive, because
       start-up reads them from the record. */
    if (local_random != 0)
        p_entry->bond_flag |= LE_BOND_FLAG_LOCAL_RANDOM;
    else
        p_entry->bond_flag &= (uint8_t)~LE_BOND_FLAG_LOCAL_RANDOM;
    write_remote_bd(p_entry);
    return 1;
}

/* ---- deleting ---------------------------------------------------------------------------- */

void le_delete_key_entry(le_key_entry_t* p_entry)
{
    le_remote_bd_rec_t zero_bd;
    le_ltk_rec_t zero_ltk;
    uint8_t zero_cccd[LE_CCCD_HEADER_LEN] = {0, 0, 0, 0};
    uint8_t idx;
    uint16_t f;
    if (p_entry == NULL) return;
    idx = p_entry->idx;
    f = p_entry->flags;
    KEY_TRACE(TRACE_LEVEL_TRACE, "le_delete_key_entry:idx %d", idx);
    memset(&zero_bd, 0, sizeof(zero_bd));
    memset(&zero_ltk, 0, sizeof(zero_ltk));
    /* The device record goes first: if power fails after this write, the slot no longer counts as
       bonded at the next start, even with key records left. */
    flash_save_le_remote_bd(&zero_bd, idx);
    /* Flags limit the wiping to records that exist, which spares flash writes for the others. */
    if ((f & LE_KEY_STORE_LOCAL_LTK_BIT) != 0) flash_save_le_local_ltk(&zero_ltk, idx, 4);
    if ((f & LE_KEY_STORE_REMOTE_LTK_BIT) != 0) flash_save_le_remote_ltk(&zero_ltk, idx, 4);
    if ((f & LE_KEY_STORE_REMOTE_IRK_BIT) != 0) flash_clear_le_remote_irk(idx);
    if ((f & LE_KEY_STORE_LOCAL_CSRK_BIT) != 0) flash_clear_le_local_csrk(idx);
    if ((f & LE_KEY_STORE_REMOTE_CSRK_BIT) != 0) flash_clear_le_remote_csrk(idx);
    /* Writing a header with length 0 is enough, since a zero length means no CCCD data. */
    if ((f & LE_KEY_STORE_CCCD_DATA_BIT) != 0) flash_save_le_cccd(zero_cccd, idx, 4);
    memset(p_entry, 0, sizeof(*p_entry));
}

void le_delete_bond(le_key_entry_t* p_entry)
{
    if (p_entry == NULL) return;
    /* Has to come before the entry is wiped: that sets idx to 0, and the queue would then lose the
       wrong bond. An entry that was not queued yet just causes an error trace. */
    bond_priority_queue_delete(BOND_PRIORITY_TYPE_LE, p_entry->idx);
    le_delete_key_entry(p_entry);
}

void le_clear_all_keys(void)
{
    uint8_t i;
    KEY_TRACE(TRACE_LEVEL_INFO, "!**le_clear_all_keys");
    /* The entries are wiped without touching the queue, which is then emptied with a single write
       instead of one for each bond. */
    for (i = 0; i < bond_storage_num; i++)
        if (key_store_table[i].is_used) le_delete_key_entry(&key_store_table[i]);
    bond_priority_queue_clear(BOND_PRIORITY_TYPE_LE);
}

/* ---- priority ---------------------------------------------------------------------------- */

uint8_t le_get_bond_dev_num(void)
{
    /* Counts queued bonds, so an entry that is allocated but has no saved key is not included. */
    return le_bond_sort.bond_num;
}

le_key_entry_t* le_get_high_priority_bond(void)
{
    uint8_t idx = bond_get_high_priority(BOND_PRIORITY_TYPE_LE);
    /* The queue comes from its own flash record, so its index is checked against the table before
       use. */
    if (idx == BOND_PRIORITY_NONE || idx >= bond_storage_num || !key_store_table[idx].is_used)
        return NULL;
    return &key_store_table[idx];
}

le_key_entry_t* le_get_low_priority_bond(void)
{
    uint8_t idx = bond_get_low_priority(BOND_PRIORITY_TYPE_LE);
    if (idx == BOND_PRIORITY_NONE || idx >= bond_storage_num) return NULL;
    return &key_store_table[idx];
}

/* An unknown address leaves the order as it is. */
void le_set_high_priority_bond(const uint8_t* bd_addr, uint8_t bd_type)
{
    le_key_entry_t* p_entry = le_find_key_entry(bd_addr, bd_type);
    if (p_entry != NULL) bond_set_high_priority(BOND_PRIORITY_TYPE_LE, p_entry->idx);
}

/* ---- CCCD data --------------------------------------------------------------------------- */

uint8_t le_get_cccd_data(le_key_entry_t* p_entry, uint8_t* p_data)
{
    if (p_entry == NULL || p_data == NULL || (p_entry->flags & LE_KEY_STORE_CCCD_DATA_BIT) == 0)
        return 0;
    flash_load_le_cccd(p_data, p_entry->idx);
    return 1;
}

/* Byte 0 of p_data is the length of the data behind the 4-byte header: a value of 8 writes 12
   bytes. */
uint8_t le_save_cccd_data(le_key_entry_t* p_entry, uint8_t* p_data)
{
    if (p_entry == NULL || p_data == NULL) return 0;
    if (flash_save_le_cccd(p_data, p_entry->idx, (uint16_t)(p_data[0] + LE_CCCD_HEADER_LEN)) != 0)
        return 0;
    p_entry->flags |= LE_KEY_STORE_CCCD_DATA_BIT;
    return 1;
}

/* Writes one part of the CCCD data and sets the stored length to the end of that part. p_data is
   the start of the whole data without a header. With offset 8 and add_size 4, bytes 8 to 11 go to
   record positions 12 to 15, and the header then says 12. */
uint8_t le_add_cccd_data(le_key_entry_t* p_entry, uint16_t add_size, uint16_t offset,
                         uint8_t* p_data)
{
    uint8_t header[LE_CCCD_HEADER_LEN] = {0, 0, 0, 0};
    if (p_entry == NULL || p_data == NULL) return 0;
    KEY_TRACE(TRACE_LEVEL_TRACE, "le_add_cccd_data: idx %d, add_size %d, offset %d", p_entry->idx,
              add_size, offset);
    /* the header is rewritten only over data that reached flash */
    if ((uint32_t)offset + add_size > cccd_data_capacity() ||
        flash_add_le_cccd(p_data + offset, p_entry->idx, add_size,
                          (uint16_t)(offset + LE_CCCD_HEADER_LEN)) != 0)
        return 0;
    header[0] = (uint8_t)(offset + add_size);
    if (flash_save_le_cccd(header, p_entry->idx, LE_CCCD_HEADER_LEN) != 0) return 0;
    p_entry->flags |= LE_KEY_STORE_CCCD_DATA_BIT;
    return 1;
}

/* ---- private addresses ------------------------------------------------------------------- */

uint8_t le_check_local_resolved_address(const uint8_t* bd_addr, const uint8_t* p_irk)
{
    if (bd_addr != NULL && p_irk != NULL && is_resolvable(bd_addr) && ah_matches(p_irk, bd_addr)) {
        KEY_TRACE(TRACE_LEVEL_INFO, "!**le_check_local_resolved_address: match");
        return 1;
    }
    KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_check_local_resolved_address: not match, addr %s",
              trace_bdaddr(bd_addr != NULL ? bd_addr : null_bd));
    return 0;
}

uint8_t le_resolve_random_address(const uint8_t* random_bd, uint8_t* resolved_bd,
                                  uint8_t* resolved_type)
{
    le_key_entry_t* p_entry;
    if (random_bd == NULL || !is_resolvable(random_bd)) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_resolve_random_address: not resolved random addr");
        return 0;
    }
    /* The cheap comparison with known addresses comes first; the cipher is run only for an address
       not seen before. A miss here writes an error trace even if the IRK search then succeeds. */
    p_entry = le_find_key_entry(random_bd, 1);
    if (p_entry == NULL) p_entry = le_find_entry_by_aes(random_bd, 1);
    /* An entry can match by address without having an IRK, and then there is no identity address
       to report. */
    if (p_entry == NULL || (p_entry->flags & LE_KEY_STORE_REMOTE_IRK_BIT) == 0) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_resolve_random_address: not find entry");
        return 0;
    }
    /* Both outputs are optional, so a caller can ask just whether the address resolves. */
    if (resolved_bd != NULL) memcpy(resolved_bd, p_entry->resolved_remote_bd, 6);
    if (resolved_type != NULL) *resolved_type = p_entry->resolved_remote_bd_type;
    KEY_TRACE(TRACE_LEVEL_TRACE,
              "le_resolve_random_address: resolved_addr %s, resolved_addr_type %d",
              trace_bdaddr(p_entry->resolved_remote_bd), p_entry->resolved_remote_bd_type);
    return 1;
}

/* ---- bonds from outside ------------------------------------------------------------------ */

/* An entry for the address, the least recent bond given up when the table is full. */
static le_key_entry_t* allocate_making_room(const uint8_t* bd_addr, uint8_t bd_type,
                                            uint8_t local_random)
{
    /* bd_addr must not be NULL: allocation would fail for that reason too, and a bond would be
       given up for nothing. Both callers make sure of it. */
    le_key_entry_t* p_entry = le_allocate_key_entry(bd_addr, bd_type, local_random);
    if (p_entry == NULL) {
        /* With an empty queue this passes NULL, which le_delete_bond ignores, and the second
           attempt then fails as well. */
        le_delete_bond(le_get_low_priority_bond());
        p_entry = le_allocate_key_entry(bd_addr, bd_type, local_random);
    }
    return p_entry;
}

/* Creates or refreshes a bond from supplied data, storing the key as the local LTK together with
   the CCCD data. Returns NULL on failure. local_random is used only when a new entry is allocated. */
le_key_entry_t* le_gen_bond_dev(const uint8_t* bd_addr, uint8_t bd_type, uint8_t local_random,
                                uint8_t ltk_length, const uint8_t* p_ltk, uint8_t sec_level,
                                uint8_t* p_cccd)
{
    le_key_entry_t* p_entry;
    uint8_t data[LTK_DATA_LEN];
    uint8_t ok, fresh;
    /* Checked before an entry is allocated, so bad input cannot push out an existing bond. A key
       of more than 16 bytes does not fit the key field. */
    if (bd_addr == NULL || p_ltk == NULL || p_cccd == NULL || ltk_length > 16 ||
        p_cccd[0] > cccd_data_capacity()) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_gen_bond_dev: failed, invalid parameter");
        return NULL;
    }
    p_entry = le_find_key_entry(bd_addr, bd_type);
    /* Remembers whether the entry was made here, because a failure may remove only such an entry. */
    fresh = p_entry == NULL;
    if (fresh) p_entry = allocate_making_room(bd_addr, bd_type, local_random);
    ok = p_entry != NULL;
    if (ok) {
        /* Zero filling pads a short key: 7 bytes of key leave bytes 7 to 25 zero, and byte 26
           holds 7. */
        memset(data, 0, sizeof(data));
        memcpy(data, p_ltk, ltk_length);
        data[LTK_DATA_KEY_SIZE] = ltk_length;
        data[LTK_DATA_SEC_LEVEL] = sec_level;
        /* For a new entry this also writes the device record and queues the bond. */
        ok = le_save_key(p_entry, LE_KEY_LOCAL_LTK, LTK_DATA_LEN, data);
        memset(data, 0, sizeof(data));
    }
    if (ok)
        ok = flash_save_le_cccd(p_cccd, p_entry->idx, (uint16_t)(p_cccd[0] + LE_CCCD_HEADER_LEN)) ==
             0;
    if (!ok) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_gen_bond_dev: failed");
        /* a half-made bond of our own is not left behind */
        if (fresh && p_entry != NULL) le_delete_bond(p_entry);
        return NULL;
    }
    p_entry->flags |= LE_KEY_STORE_CCCD_DATA_BIT;
    return p_entry;
}

/* This is the exact length that le_set_dev_bond_info accepts and the room le_get_dev_bond_info
   needs. */
uint16_t le_get_dev_bond_info_len(void)
{
    return le_link_block_size;
}

uint8_t le_get_dev_bond_info(le_key_entry_t* p_entry, uint8_t* p_data)
{
    uint16_t i;
    if (p_entry == NULL || p_data == NULL) return 0;
    if (!p_entry->is_used) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_get_dev_bond_info: failed, invalid paramter");
        return 0;
    }
    if (p_entry->idx >= bond_storage_num) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_get_dev_bond_info: invalid idx");
        return 0;
    }
    /* Copies the stored block in 4-byte steps, starting at the device record: a block of 72 bytes
       takes 18 loads, the last at 68. */
    for (i = 0; i + 4 <= le_link_block_size; i += 4)
        imp_flash_load(p_data + i, (uint16_t)(le_fs_start_offset + le_fs_remote_bd_offset + i),
                       le_link_block_size, 4, p_entry->idx);
    return 1;
}

/* Imports a block in the layout that le_get_dev_bond_info exports. A device that is already known
   keeps its stored data, and its entry is returned with *p_exist set to 1. */
le_key_entry_t* le_set_dev_bond_info(uint16_t length, uint8_t* p_data, uint8_t* p_exist)
{
    le_remote_bd_rec_t rec;
    le_key_entry_t* p_entry;
    uint8_t exist_dummy;
    /* Lets the code below write through p_exist without testing it each time. */
    if (p_exist == NULL) p_exist = &exist_dummy;
    *p_exist = 0;
    if (p_data == NULL || length != le_link_block_size || length < sizeof(rec)) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_set_dev_bond_info: failed, invalid parameter");
        return NULL;
    }
    /* The block begins with the device record, which gives the address and type to search for. */
    memcpy(&rec, p_data, sizeof(rec));
    p_entry = le_find_key_entry(rec.addr, rec.remote_bd_type);
    /* The imported address may be a newer private address of a bonded device, which only its IRK
       can reveal. */
    if (p_entry == NULL && rec.remote_bd_type == 1 && is_resolvable(rec.addr))
        p_entry = le_find_entry_by_aes(rec.addr, rec.remote_bd_type);
    if (p_entry != NULL) {
        *p_exist = 1;
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_set_dev_bond_info: bond info is existed");
        return p_entry;
    }
    p_entry = allocate_making_room(rec.addr, rec.remote_bd_type,
                                   (rec.bond_flag & LE_BOND_FLAG_LOCAL_RANDOM) != 0);
    if (p_entry == NULL) {
        KEY_TRACE(TRACE_LEVEL_ERROR, "!!!le_set_dev_bond_info: failed");
        return NULL;
    }
    if (imp_flash_save(p_data, (uint16_t)(le_fs_start_offset + le_fs_remote_bd_offset),
                       le_link_block_size, length, p_entry->idx) != 0) {
        KEY_TRACE(TRACE_LEVEL_ERROR,
                  "!!!le_set_dev_bond_info: operation of saving bond info failed");
        /* nothing reached flash: the entry is free again */
        memset(p_entry, 0, sizeof(*p_entry));
        return NULL;
    }
    /* Queued after the block is in flash, so a failed save leaves no index behind for an empty
       slot. */
    bond_priority_queue_add(BOND_PRIORITY_TYPE_LE, p_entry->idx);
    /* Reads the new records back to set the flags and the identity address, which allocation left
       unset. */
    le_key_entry_init(p_entry);
    return p_entry;
}

/* Returns the key apart from its extra data. p_ltk needs 16 bytes whatever the key size, and the
   size comes from byte 26 of the record. */
uint8_t le_get_dev_ltk(le_key_entry_t* p_entry, uint8_t remote, uint8_t* p_key_size, uint8_t* p_ltk)
{
    const uint16_t bit = remote != 0 ? LE_KEY_STORE_REMOTE_LTK_BIT : LE_KEY_STORE_LOCAL_LTK_BIT;
    le_ltk_rec_t rec;
    uint32_t r;
    if (p_entry == NULL || p_ltk == NULL || (p_entry->flags & bit) == 0) return 0;
    r = remote != 0 ? flash_load_le_remote_ltk(&rec, p_entry->idx)
                    : flash_load_le_local_ltk(&rec, p_entry->idx);
    if (r != 0 || rec.length == 0) return 0;
    memcpy(p_ltk, rec.key, 16);
    if (p_key_size != NULL) *p_key_size = rec.key[LTK_DATA_KEY_SIZE];
    /* The record held the key, so it is cleared before the stack is given up. */
    memset(&rec, 0, sizeof(rec));
    return 1;
}

/* Frees the table but leaves flash and the priority queue alone. Entry pointers obtained earlier
   become invalid, and the NULL pointer allows le_key_init to build a new table. */
void gap_storage_le_deinit(void)
{
    if (key_store_table != NULL) os_mem_free(key_store_table);
    key_store_table = NULL;
    bond_storage_num = 0;
}
