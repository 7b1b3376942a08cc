/*
 * wlandrv_wpacrypto: the IEEE 802.11 key hierarchy (PTK, GTK and PMKID derivation), CCMP
 * encapsulation and decapsulation of one MPDU (AES-CCM with an 8-byte MIC), the RFC 3394 AES
 * key wrap and unwrap, and the FIPS-197 AES block cipher in table form.
 *
 * These routines stand in for mask-ROM routines that the driver core's security code calls.
 * The PRF, HMAC and AES-block primitives they build on are the driver core's (wlx_crypto.h);
 * the key wrap runs AES-ECB of mbed TLS.
 */
#ifndef SOC_WLANDRV_WPACRYPTO_H
#define SOC_WLANDRV_WPACRYPTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PRF labels */
extern const char pmk_expansion_const[];   /* "Pairwise key expansion" */
extern const char gmk_expansion_const[];   /* "Group key expansion" */
extern const char pmkid_expansion_const[]; /* "PMK Name" */

/* What each derivation's PRF produces at most (the copies are cut to it). */
#define WPA_PTK_SHA256_LEN 48u
#define WPA_PRF_SHA1_LEN 80u
#define WPA_GTK_SHA256_LEN 48u
#define WPA_PMKID_HASH_LEN 48u

/* The HMAC-SHA-1 PRF of IEEE 802.11: out_len bytes of HMAC-SHA-1(key, label || 0 || data || i)
 * for i = 0, 1, ...; 0, or -1 when label and data exceed 126 bytes together. */
int wpa_prf_sha1(const uint8_t* key, uint32_t key_len, const char* label, const uint8_t* data,
                 uint32_t data_len, uint8_t* out, uint32_t out_len);

/* PTK from the PMK, the two addresses and the two nonces (each pair taken smaller first):
 * SHA-256 or SAE key management: the SHA-256 PRF, 48 bytes; SHA-384: the SHA-384 PRF, ptk_len
 * bytes; otherwise the HMAC-SHA-1 PRF, 80 bytes. ptk gets min(ptk_len, what was produced). */
void ram_patch_rom_psk_CalcPTK(uint32_t akmp, const uint8_t* addr1, const uint8_t* addr2,
                               const uint8_t* nonce1, const uint8_t* nonce2, const uint8_t* pmk,
                               uint32_t pmk_len, uint8_t* ptk, uint32_t ptk_len);
/* GTK from the GMK over AA || GNonce: SHA-256 or SAE key management: the SHA-256 PRF with the
 * IGTK-expansion label (at most 48 bytes); otherwise the HMAC-SHA-1 PRF with "Group key
 * expansion" (at most 80 bytes). */
void ram_patch_rom_psk_CalcGTK(uint32_t akmp, const uint8_t* aa, const uint8_t* gnonce,
                               const uint8_t* gmk, uint32_t gmk_len, uint8_t* gtk,
                               uint32_t gtk_len);
/* PMKID of SHA-384 key management: the first len (at most 48) bytes of HMAC-SHA-384 keyed with
 * the PMK over "PMK Name" || AA || SPA. Other key management leaves pmkid untouched. */
void ram_patch_rom_psk_CalcPMKID(uint32_t akmp, const uint8_t* aa, const uint8_t* spa,
                                 const uint8_t* pmk, uint32_t pmk_len, uint8_t* pmkid,
                                 uint32_t len);

/* ---- CCMP -----------------------------------------------------------------------------------
 * The MPDU buffer: the 802.11 header (hdrlen bytes), the 8-byte CCMP header (PN0, PN1,
 * reserved, key-ID byte, PN2-PN5), the payload, then room for the 8-byte MIC. fc0 is the first
 * frame-control byte. Encapsulation: plen is the payload; the MIC is made, copied to mic and
 * appended, and payload and MIC are encrypted in place; 1. Decapsulation: plen includes the
 * MIC; the payload is decrypted in place and the MIC computed over it is copied to mic; 1 when
 * it equals the received one, 0 when not or when plen is below 8. */
int ram_patch_aes_80211_encrypt(uint8_t* frame, uint32_t hdrlen, uint32_t plen, const uint8_t* key,
                                uint8_t fc0, uint8_t* mic);
int ram_patch_aes_80211_decrypt(uint8_t* frame, uint32_t hdrlen, uint32_t plen, const uint8_t* key,
                                uint8_t fc0, uint8_t* mic);

/* The CCM blocks (16 bytes each). frtype is 1 for a management frame; pn_vector is the CCMP
 * header. */
void aesccmp_construct_mic_iv_ram(uint8_t* mic_iv, int qc_exists, int a4_exists,
                                  const uint8_t* mpdu, uint32_t payload_length,
                                  const uint8_t* pn_vector, int frtype);
void aesccmp_construct_mic_header1_ram(uint8_t* mic_header1, uint32_t header_length,
                                       const uint8_t* mpdu, int frtype);
void aesccmp_construct_mic_header2_ram(uint8_t* mic_header2, const uint8_t* mpdu, int a4_exists,
                                       int qc_exists);
void aesccmp_construct_ctr_preload_ram(uint8_t* ctr_preload, int a4_exists, int qc_exists,
                                       const uint8_t* mpdu, const uint8_t* pn_vector, uint32_t c,
                                       int frtype);
void aesccmp_bitwise_xor(const uint8_t* ina, const uint8_t* inb, uint8_t* out);

/* ---- AES key wrap (RFC 3394) ----------------------------------------------------------------
 * Wrap: n = plain_len / 8 blocks (2 to 42, plain_len a multiple of 8), A = the 8 bytes at iv
 * (iv_len is not read), a KEK of 16, 24 or 32 bytes; cipher = A || R1..Rn, *cipher_len =
 * plain_len + 8; 0, or -1 refused (nothing written). Unwrap: cipher_len a multiple of 8 of at
 * least 24, the KEK as for the wrap; plain = the unwrapped A followed by the n - 1 plaintext
 * blocks (comparing A with the expected value is the caller's task); 0, or -1 refused. */
int ram_patch_rom_AES_WRAP(const uint8_t* plain, uint32_t plain_len, const uint8_t* iv,
                           uint32_t iv_len, const uint8_t* kek, uint32_t kek_len, uint8_t* cipher,
                           uint32_t* cipher_len);
int ram_patch_rom_AES_UnWRAP(const uint8_t* cipher, uint32_t cipher_len, const uint8_t* kek,
                             uint32_t kek_len, uint8_t* plain);

/* ---- AES (FIPS-197) ------------------------------------------------------------------------ */
typedef struct {
    uint32_t erk[64]; /* encryption round keys */
    uint32_t drk[64]; /* decryption round keys */
    int nr;           /* rounds: 10, 12 or 14 */
} aes_context;

/* 0 with a 128-, 192- or 256-bit key; 1 for any other size (the context is left untouched). */
int aes_set_key(aes_context* ctx, const uint8_t* key, int nbits);
void aes_encrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]);
void aes_decrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]);

#ifdef __cplusplus
}
#endif

#endif
