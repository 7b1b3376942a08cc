/*
 * wlandrv_pmksa: the per-adapter PMKSA cache (IEEE 802.11 PMK caching). At most
 * PMKSA_CACHE_MAX entries, kept in insertion order, each expiring one hour after it was added;
 * the PMKID put into an RSN element; the encrypted access-point address.
 *
 * Diagnostic lines are printed only while GlobalDebugEnable is on and GlobalDebugLevel is not
 * 0; keys are never printed.
 */
#ifndef SOC_WLANDRV_PMKSA_H
#define SOC_WLANDRV_PMKSA_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PMKSA_CACHE_MAX 8
#define PMKSA_EXPIRE_MS 3600000u
#define PMKSA_AKM_SUITEB_192 0x00020000u /* its PMK is 48 bytes and no address is encrypted */

struct pmksa_cache;

struct pmksa_cache_entry {
    struct pmksa_cache* ppmksa;
    struct pmksa_cache_entry* next;
    uint8_t pmkid[16];
    uint8_t pmk[64];
    uint8_t addr1[6];
    uint32_t akmp;
    _timer expire_timer;
    uint8_t encrypted_addr1[16];
};

struct pmksa_cache {
    _lock lock;
    struct pmksa_cache_entry* pmksa_entry;
    struct pmksa_cache_entry* pcurrent_pmksa;
    uint32_t pmksa_entry_count;
    uint8_t use_cached_pmksa;
};

/* 0, or -1 when the cache cannot be allocated. */
int wlx_pmksa_cache_init(_adapter* padapter);
/* Frees every entry; 0 and the cache gone, or -1 (no cache, or a count left over). */
int wlx_pmksa_cache_deinit(_adapter* padapter);
/* The new count, or -1 (no cache, the cache full even for a replacement, no memory). pmk is
 * 32 bytes (48 for PMKSA_AKM_SUITEB_192), pmkid 16, addr 6, encrypted_addr 16 (not read for
 * PMKSA_AKM_SUITEB_192). */
int wlx_pmksa_cache_entry_add(struct pmksa_cache* ppmksa, const uint8_t* pmk, const uint8_t* pmkid,
                              const uint8_t* addr, uint32_t akmp, const uint8_t* encrypted_addr);
/* The entry for that address and AKM, or NULL. Takes the cache's lock. */
struct pmksa_cache_entry* wlx_pmksa_cache_entry_search(struct pmksa_cache* ppmksa,
                                                       const uint8_t* addr, uint32_t akmp);
/* Unlinks and frees the entry (nothing for an entry not in the list); the first entry after.
 * The caller holds the cache's lock. */
struct pmksa_cache_entry* wlx_pmksa_cache_entry_remove(struct pmksa_cache* ppmksa,
                                                       struct pmksa_cache_entry* entry);
/* Cancels and deletes the expiry timer, wipes the entry and frees it. */
void wlx_pmksa_cache_entry_free(struct pmksa_cache_entry* entry);
/* The expiry timer's callback (context: the entry). */
void wlx_pmksa_expire_timer_handler(void* context);
void wlx_pmksa_cache_set_current_entry(struct pmksa_cache* ppmksa, struct pmksa_cache_entry* entry);
struct pmksa_cache_entry* wlx_pmksa_cache_get_current_entry(struct pmksa_cache* ppmksa);

/* out (16 bytes) = the address padded to 16 bytes and wrapped (RFC 3394, initial value eight
 * bytes 0xA6) under the key text taken 16 characters at a time, the last 16 bytes of each
 * wrap kept; 0, or -1 for an empty key. */
int wlx_pmksa_cache_encrypt_macaddr(const char* key, const uint8_t* mac, uint8_t* out);
/* Puts pmkid into the RSN element at ie (its 2-byte header included; *ie_len its total length,
 * ie_cap the bytes the buffer holds), replacing the PMKID list it carries and keeping a group
 * management cipher after it. The growth of *ie_len in bytes (negative when it shrank); 0 and
 * nothing changed for the same PMKID already carried, a damaged element or too little room. */
int wlx_pmksa_append_pmkid(void* arg, const uint8_t* pmkid, uint8_t* ie, uint32_t* ie_len,
                           uint32_t ie_cap);
/* Fills 16 bytes with 16 / len copies of data, then its last 16 - copies * len bytes; 0, or -1
 * for len 0. */
int wlx_pmksa_cache_DataPad_16Byte(const uint8_t* data, uint32_t len, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
