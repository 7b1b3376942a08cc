/*
 * Crypto toolbox of the BLE stack: the Bluetooth Core Specification's security functions,
 * AES-128 and P-256, and the random source. Every function returns true on success.
 *
 * Byte order: the SMP functions and the P-256 functions take and give their values least
 * significant byte first, as they travel in SMP PDUs: keys, nonces, confirm values, X and Y of
 * a public key (64 bytes, X first), private keys and the DHKey. An address argument (A1, A2)
 * is 7 bytes: the 6 address bytes least significant first, then the address type byte.
 * IOcap is 3 bytes in the order of the pairing PDUs: IO capability, OOB data flag, AuthReq.
 * aes128_ecb_encrypt alone works in the cipher's own order: plaintext, key and result most
 * significant byte first.
 */
#ifndef SOC_BT_CRYPTO_H
#define SOC_BT_CRYPTO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool aes128_ecb_encrypt(const uint8_t plaintext[16], const uint8_t key[16], uint8_t encrypted[16]);

/* f4(U, V, X, Z): LE Secure Connections confirm value. */
bool bt_crypto_f4(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16], uint8_t z,
                  uint8_t out[16]);
/* f5(W, N1, N2, A1, A2): MacKey and LTK from the DHKey W. */
bool bt_crypto_f5(const uint8_t w[32], const uint8_t n1[16], const uint8_t n2[16],
                  const uint8_t a1[7], const uint8_t a2[7], uint8_t mac_key[16], uint8_t ltk[16]);
/* f6(W, N1, N2, R, IOcap, A1, A2): DHKey check value. */
bool bt_crypto_f6(const uint8_t w[16], const uint8_t n1[16], const uint8_t n2[16],
                  const uint8_t r[16], const uint8_t io_cap[3], const uint8_t a1[7],
                  const uint8_t a2[7], uint8_t out[16]);
/* g2(U, V, X, Y): the 32-bit numeric comparison value (the six digits are value % 1000000). */
bool bt_crypto_g2(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16],
                  const uint8_t y[16], uint32_t* p_value);
/* ah(k, r): the 24-bit hash of a resolvable private address, r its 3 prand bytes. */
bool bt_crypto_ah(const uint8_t k[16], const uint8_t r[3], uint8_t hash[3]);

/* A P-256 key pair from 32 random bytes (taken as a number, reduced into 1 .. n-1 when it
 * falls outside). */
bool ecc_make_key(uint8_t public_key[64], uint8_t private_key[32], const uint8_t random[32]);
/* True when the point lies on P-256. */
bool ecc_validate_key(const uint8_t public_key[64]);
/* DHKey: the X coordinate of private_key times the peer's public_key. */
bool ecdh_shared_secret(const uint8_t public_key[64], const uint8_t private_key[32],
                        uint8_t secret[32]);

/* 32 random bits. */
uint32_t platform_random(void);

#ifdef __cplusplus
}
#endif

#endif
