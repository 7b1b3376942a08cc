/*
 * wlandrv_pmksa: the PMKSA cache of an adapter, the PMKID in the RSN element and the encrypted
 * access-point address.
 *
 * Every change to the list, the count and the current entry, and every walk of the list, is
 * made under the cache's lock (the driver's bottom-half critical section), so searches from the
 * driver core and expiries on the timer task see whole entries. An entry that goes (removed,
 * replaced, expired, or freed with the cache) stops being the current one.
 */
#include "wlandrv_pmksa.h"

#include <string.h>

#include "qnl_wlan_if.h"
#include "wlandrv_wpacrypto.h"

/* Keeps the pairwise master keys of access points already authenticated with, and provides two
   helpers for using them: writing a PMKID into an RSN element and encrypting an access point's
   address under a key string. Entries are added at the tail of a linked list and found by address
   and AKM; each carries a timer that takes it out through the same removal path as a replacement.
   The cache has to be initialised before use, and deinitialising it releases every entry and its
   key. */
#define PMKSA_PMK_LEN 32u
#define PMKSA_PMK_LEN_SUITEB_192 48u
#define PMKID_LEN 16u
#define RSN_SUITE_LEN 4u
#define RSN_GROUP_MGMT_LEN 4u

/* the key wrap's initial value for the encrypted address: RFC 3394's default */
static const uint8_t pmksa_kw_iv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

/* Prints only when both debug settings are non-zero. The first argument must be a string literal,
   because it is joined to the prefix at compile time. */
#define PMKSA_PRINT(...)                                  \
    do {                                                  \
        if (GlobalDebugEnable && GlobalDebugLevel) {      \
            DiagPrintf("\n\r");                           \
            DiagPrintf("QNC5934D[Driver]: " __VA_ARGS__); \
        }                                                 \
    } while (0)

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(a) (a)[0], (a)[1], (a)[2], (a)[3], (a)[4], (a)[5]

/* Writes through a volatile pointer so that the compiler cannot drop the stores as useless just
   before the memory is released. A plain memset could be removed there, leaving keys in memory. */
static void wipe(void* p, size_t n)
{
    volatile uint8_t* v = (volatile uint8_t*)p;
    while (n--) *v++ = 0;
}

int wlx_pmksa_cache_init(_adapter* padapter)
{
    /* If the allocation fails, neither the enable flag nor the cache pointer in the adapter is
       changed. */
    struct pmksa_cache* ppmksa = (struct pmksa_cache*)wlx_zmalloc(sizeof(struct pmksa_cache));
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_init: memory malloc fail\r\n");
        return -1;
    }
    padapter->mlmeextpriv.mlmext_info.pmk_cache_enable = 1;
    memset(&ppmksa->lock, 0, sizeof ppmksa->lock);
    padapter->mlmeextpriv.mlmext_info.pmksa = ppmksa;
    return 0;
}

int wlx_pmksa_cache_deinit(_adapter* padapter)
{
    struct pmksa_cache* ppmksa = padapter->mlmeextpriv.mlmext_info.pmksa;
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_deinit: ppmksa == NULL \r\n");
        return -1;
    }
    wlx_enter_critical_bh(&ppmksa->lock);
    while (ppmksa->pmksa_entry) {
        struct pmksa_cache_entry* entry = ppmksa->pmksa_entry;
        /* The next link is read before the entry is freed, since freeing also wipes it. */
        ppmksa->pmksa_entry = entry->next;
        wlx_pmksa_cache_entry_free(entry);
        ppmksa->pmksa_entry_count--;
    }
    ppmksa->pcurrent_pmksa = NULL;
    /* The lock is a member of the cache, so it has to be left before the block is freed. */
    wlx_exit_critical_bh(&ppmksa->lock);
    /* A count other than zero here means that it and the list had drifted apart. The cache block
       is then kept and -1 returned. */
    if (ppmksa->pmksa_entry_count != 0) {
        PMKSA_PRINT("pmksa_cache_deinit ERROR: pmksa_entry_count(%d) != 0\r\n",
                    (int)ppmksa->pmksa_entry_count);
        return -1;
    }
    wlx_mfree(ppmksa, sizeof(struct pmksa_cache));
    padapter->mlmeextpriv.mlmext_info.pmksa = NULL;
    return 0;
}

/* Unlinks entry from the list (the lock held); 1 when it was there. */
static int unlink_entry(struct pmksa_cache* ppmksa, struct pmksa_cache_entry* entry)
{
    /* Walks the links rather than the entries, so the first entry needs no special case: link is
       the address of whichever pointer leads to the entry. */
    struct pmksa_cache_entry** link = &ppmksa->pmksa_entry;
    while (*link && *link != entry) link = &(*link)->next;
    if (!*link) return 0;
    *link = entry->next;
    /* Keeps the current pointer from outliving the entry it refers to. */
    if (ppmksa->pcurrent_pmksa == entry) ppmksa->pcurrent_pmksa = NULL;
    return 1;
}

/* Takes no lock itself; the expiry handler and the add function call it with the lock held.
   Returns the head of the list after the removal, which may be NULL. */
struct pmksa_cache_entry* wlx_pmksa_cache_entry_remove(struct pmksa_cache* ppmksa,
                                                       struct pmksa_cache_entry* entry)
{
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_entry_remove: ppmksa == NULL \r\n");
        return NULL;
    }
    if (!entry) return ppmksa->pmksa_entry;
    PMKSA_PRINT("%s[%d] remove pmksa entry for " MAC_FMT " \r\n", __func__, __LINE__,
                MAC_ARGS(entry->addr1));
    /* Only an entry found in the list is freed and counted off, which keeps the count equal to the
       length of the list. */
    if (unlink_entry(ppmksa, entry)) {
        wlx_pmksa_cache_entry_free(entry);
        ppmksa->pmksa_entry_count--;
    }
    return ppmksa->pmksa_entry;
}

void wlx_pmksa_cache_entry_free(struct pmksa_cache_entry* entry)
{
    if (!entry) return;
    /* The timer is stopped and deleted before the memory goes, because its context is the entry
       itself. The wipe then removes the key. */
    wlx_cancel_timer(&entry->expire_timer);
    wlx_del_timer(&entry->expire_timer);
    wipe(entry, sizeof *entry);
    wlx_mfree(entry, sizeof *entry);
}

void wlx_pmksa_expire_timer_handler(void* context)
{
    struct pmksa_cache_entry* entry = (struct pmksa_cache_entry*)context;
    struct pmksa_cache* ppmksa;

    PMKSA_PRINT("wlx_pmksa_expire_timer_handler: ----------------> !\r\n");
    /* The timer knows only its entry, so the way back to the cache and its lock is the pointer
       that the add function stored there. */
    ppmksa = entry ? entry->ppmksa : NULL;
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_expire_timer_handler: null ppmksa !\r\n");
        return;
    }
    wlx_enter_critical_bh(&ppmksa->lock);
    wlx_pmksa_cache_entry_remove(ppmksa, entry);
    wlx_exit_critical_bh(&ppmksa->lock);
}

/* Returns the number of entries after the addition, or -1 when there is no cache, no room or no
   memory. encrypted_addr is read for every AKM except Suite B 192, so it may be NULL for that one
   only. */
int wlx_pmksa_cache_entry_add(struct pmksa_cache* ppmksa, const uint8_t* pmk, const uint8_t* pmkid,
                              const uint8_t* addr, uint32_t akmp, const uint8_t* encrypted_addr)
{
    struct pmksa_cache_entry* entry;
    struct pmksa_cache_entry* e;
    int count;

    PMKSA_PRINT("wlx_pmksa_cache_entry_add for " MAC_FMT ", akmp = 0x%0x \r\n", MAC_ARGS(addr),
                (unsigned)akmp);
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_entry_add: ppmksa == NULL \r\n");
        return -1;
    }
    if (ppmksa->pmksa_entry_count >= PMKSA_CACHE_MAX) {
        PMKSA_PRINT("wlx_pmksa_cache_entry_add: pmksa_entry_count going to exceed limitation \r\n");
        return -1;
    }
    entry = (struct pmksa_cache_entry*)wlx_zmalloc(sizeof(struct pmksa_cache_entry));
    if (!entry) {
        PMKSA_PRINT("wlx_pmksa_cache_entry_create: memory alloc fail\r\n");
        return -1;
    }
    entry->ppmksa = ppmksa;
    /* Suite B 192 has a 48-byte key and the other AKMs use 32, so the caller's buffer must be at
       least that long. */
    memcpy(entry->pmk, pmk,
           akmp == PMKSA_AKM_SUITEB_192 ? PMKSA_PMK_LEN_SUITEB_192 : PMKSA_PMK_LEN);
    memcpy(entry->pmkid, pmkid, PMKID_LEN);
    memcpy(entry->addr1, addr, 6);
    if (akmp != PMKSA_AKM_SUITEB_192)
        memcpy(entry->encrypted_addr1, encrypted_addr, sizeof entry->encrypted_addr1);
    entry->next = NULL;
    entry->akmp = akmp;
    wlx_init_timer(&entry->expire_timer, NULL, wlx_pmksa_expire_timer_handler, entry,
                   "pmksa_xpr_tmr");
    wlx_set_timer(&entry->expire_timer, PMKSA_EXPIRE_MS);

    wlx_enter_critical_bh(&ppmksa->lock);
    /* Address and AKM together identify an entry, so an older one for the same pair goes first.
       Two entries before a replacement are still two after it. If the old entry was the current
       one, nothing is current afterwards, and the caller has to set it again. */
    for (e = ppmksa->pmksa_entry; e; e = e->next) {
        if (memcmp(e->addr1, addr, 6) == 0 && e->akmp == akmp) {
            wlx_pmksa_cache_entry_remove(ppmksa, e);
            /* The loop must end here, as e has been freed and its next link can no longer be read. */
            break;
        }
    }
    if (!ppmksa->pmksa_entry) {
        ppmksa->pmksa_entry = entry;
    } else {
        for (e = ppmksa->pmksa_entry; e->next; e = e->next) {
        }
        e->next = entry;
    }
    ppmksa->pmksa_entry_count++;
    /* Copied while the lock is held, so the result belongs to this addition and not to a later
       change. */
    count = (int)ppmksa->pmksa_entry_count;
    wlx_exit_critical_bh(&ppmksa->lock);
    return count;
}

struct pmksa_cache_entry* wlx_pmksa_cache_entry_search(struct pmksa_cache* ppmksa,
                                                       const uint8_t* addr, uint32_t akmp)
{
    struct pmksa_cache_entry* e;

    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_entry_search: ppmksa == NULL \r\n");
        return NULL;
    }
    wlx_enter_critical_bh(&ppmksa->lock);
    for (e = ppmksa->pmksa_entry; e; e = e->next) {
        PMKSA_PRINT("%s[%d]: search pmksa for " MAC_FMT " & akmp  = 0x%0x\r\n", __func__, __LINE__,
                    MAC_ARGS(addr), (unsigned)akmp);
        if (memcmp(e->addr1, addr, 6) == 0 && e->akmp == akmp) {
            PMKSA_PRINT("%s[%d]: pmksa exsist ! \r\n", __func__, __LINE__);
            break;
        }
    }
    wlx_exit_critical_bh(&ppmksa->lock);
    /* NULL if the walk reached the end. The lock covers the search alone, so the pointer is good
       only until the entry is removed, replaced or expires. */
    return e;
}

void wlx_pmksa_cache_set_current_entry(struct pmksa_cache* ppmksa, struct pmksa_cache_entry* entry)
{
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_set_current_entry: ppmksa == NULL \r\n");
        return;
    }
    wlx_enter_critical_bh(&ppmksa->lock);
    /* NULL is accepted and means that no entry is current. The entry is not looked up, so it must
       be one that is in this cache. */
    ppmksa->pcurrent_pmksa = entry;
    wlx_exit_critical_bh(&ppmksa->lock);
}

struct pmksa_cache_entry* wlx_pmksa_cache_get_current_entry(struct pmksa_cache* ppmksa)
{
    if (!ppmksa) {
        PMKSA_PRINT("wlx_pmksa_cache_get_current_entry: ppmksa == NULL \r\n");
        return NULL;
    }
    return ppmksa->pcurrent_pmksa;
}

/* Fills 16 bytes by repeating the data and closing with its last bytes. Six bytes abcdef go in
   twice and leave four, taken from the end: abcdefabcdefcdef. Data of 16 bytes is copied once, and
   of longer data only the last 16 bytes are used. */
int wlx_pmksa_cache_DataPad_16Byte(const uint8_t* data, uint32_t len, uint8_t* out)
{
    uint32_t copies, i, rest;
    if (!data || len == 0) return -1;
    copies = 16u / len;
    for (i = 0; i < copies; i++) memcpy(out + i * len, data, len);
    rest = 16u - copies * len;
    memcpy(out + copies * len, data + len - rest, rest);
    return 0;
}

int wlx_pmksa_cache_encrypt_macaddr(const char* key, const uint8_t* mac, uint8_t* out)
{
    uint8_t block[16], kek[16], wrapped[24];
    uint32_t left, wrapped_len;
    const uint8_t* k = (const uint8_t*)key;
    int rc = 0;

    /* Refusing an empty key also ensures that at least one byte is left for the padding further
       down. */
    if (!key || !*key) return -1;
    left = (uint32_t)strlen(key);
    wlx_pmksa_cache_DataPad_16Byte(mac, 6, block);
    /* Uses up the key 16 characters at a time but leaves the last 1 to 16 for the final wrap. With
       40 characters it runs twice and leaves 8; with 16 it doesn't run at all. */
    while (left >= 17 && rc == 0) {
        rc = ram_patch_rom_AES_WRAP(block, 16, pmksa_kw_iv, 8, k, 16, wrapped, &wrapped_len);
        /* Wrapping 16 bytes yields 24, of which the first 8 are the integrity part; the other 16
           become the input of the next round. */
        memcpy(block, wrapped + 8, 16);
        k += 16;
        left -= 16;
    }
    if (rc == 0) {
        wlx_pmksa_cache_DataPad_16Byte(k, left, kek);
        rc = ram_patch_rom_AES_WRAP(block, 16, pmksa_kw_iv, 8, kek, 16, wrapped, &wrapped_len);
        /* out is written only when every wrap succeeded. */
        if (rc == 0) memcpy(out, wrapped + 8, 16);
    }
    wipe(kek, sizeof kek);
    wipe(block, sizeof block);
    wipe(wrapped, sizeof wrapped);
    return rc;
}

static uint32_t le16(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

/* Puts one PMKID into an RSN element in place, instead of any list already there, and returns the
   change in length. 0 is returned when the element is refused or already carries this PMKID, but
   also when a single different PMKID was replaced, as the length is then the same. */
int wlx_pmksa_append_pmkid(void* arg, const uint8_t* pmkid, uint8_t* ie, uint32_t* ie_len,
                           uint32_t ie_cap)
{
    uint8_t group_mgmt[RSN_GROUP_MGMT_LEN];
    uint32_t total, off, keep = 0, new_total;

    (void)arg;
    if (!pmkid || !ie || !ie_len || *ie_len < 2) return 0;
    total = *ie_len;
    /* the length byte is read only inside the buffer the caller gave */
    if (total > ie_cap || total != 2u + ie[1]) return 0;
    /* version, group cipher, then the pairwise and AKM suite lists and the capabilities */
    off = 2 + 2 + RSN_SUITE_LEN;
    /* Each count is checked to lie inside the element before it is read, and the check after each
       step catches a count that points past the end. With one pairwise and one AKM suite, off goes
       from 8 to 14, 20 and, after the capabilities, 22. */
    if (off + 2 > total) return 0;
    off += 2 + RSN_SUITE_LEN * le16(ie + off);
    if (off + 2 > total) return 0;
    off += 2 + RSN_SUITE_LEN * le16(ie + off);
    if (off + 2 > total) return 0;
    off += 2; /* where the PMKID count goes */
    if (total > off) {
        uint32_t count, list_end;
        if (off + 2 > total) return 0;
        count = le16(ie + off);
        list_end = off + 2 + PMKID_LEN * count;
        if (list_end > total) return 0;
        if (count == 1 && memcmp(ie + off + 2, pmkid, PMKID_LEN) == 0) {
            PMKSA_PRINT("wlx_pmksa_append_pmkid: has carried the same PMKID\n");
            return 0;
        }
        if (total >= list_end + RSN_GROUP_MGMT_LEN) {
            /* Set aside first, because the new list may be shorter or longer than the old one and
               would overwrite the group management suite. */
            memcpy(group_mgmt, ie + list_end, RSN_GROUP_MGMT_LEN);
            keep = RSN_GROUP_MGMT_LEN;
        }
    }
    /* An element of 22 bytes without a PMKID list becomes 22 + 2 + 16 = 40, and the result is 18.
       With two PMKIDs it was 56 bytes long and the result is -16. */
    new_total = off + 2 + PMKID_LEN + keep;
    /* Both limits are tested before the first byte is changed, so a refused element stays intact;
       the second exists because the length field is one byte. */
    if (new_total > ie_cap || new_total - 2 > 255) return 0;
    ie[off] = 1;
    ie[off + 1] = 0;
    memcpy(ie + off + 2, pmkid, PMKID_LEN);
    if (keep) memcpy(ie + off + 2 + PMKID_LEN, group_mgmt, keep);
    ie[1] = (uint8_t)(new_total - 2);
    *ie_len = new_total;
    return (int)new_total - (int)total;
}
