/*
 * The driver core's security primitives as the WLAN driver pieces call them: the IEEE 802.11
 * key derivation functions (KDF-SHA-256 and KDF-SHA-384 of IEEE Std 802.11-2016 12.7.1.7.2),
 * HMAC-SHA-1 and HMAC-SHA-384, the AES-128 block of the chip's security engine, the IGTK
 * label and the key-management tests on an AKM bit set (WLX_AKM_* of wlx_core.h).
 *
 * On the chip these are the rest of the Wi-Fi driver and the security engine; in the Linux
 * builds soc/platform/wlx_crypto.c provides them over mbed TLS. Results: 0 done, -1 refused.
 */
#ifndef SOC_WLX_CRYPTO_H
#define SOC_WLX_CRYPTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* HMAC-SHA-1 (20 bytes to mac) and HMAC-SHA-384 (48 bytes). */
int vn_hmac_sha1(const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                 uint8_t* mac);
int hmac_sha384(const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                uint8_t* mac);
/* KDF-Hash-Length(key, label, data) with Length = buf_len * 8: HMAC over the 16-bit counter
 * (from 1, least significant byte first), the label without its NUL, the data and the 16-bit
 * length in bits; buf_len bytes to buf (at most 8191). */
int sha256_prf(const uint8_t* key, uint32_t key_len, const char* label, const uint8_t* data,
               uint32_t data_len, uint8_t* buf, uint32_t buf_len);
int sha384_prf(const uint8_t* key, uint32_t key_len, const char* label, const uint8_t* data,
               uint32_t data_len, uint8_t* buf, uint32_t buf_len);
/* One AES-128 block: out = AES(key, in); in and out may be the same 16 bytes. */
void aes1_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out);

/* The label of the IGTK expansion: "IGTK key expansion". */
extern const char igtk_expansion_const[];

/* Key management that derives with SHA-256 (suites 5, 6, 11), SAE (8, 9), SHA-384 (12). */
int wpa_key_mgmt_sha256(uint32_t akm);
int wpa_key_mgmt_sae(uint32_t akm);
int wpa_key_mgmt_sha384(uint32_t akm);

#ifdef __cplusplus
}
#endif

#endif
