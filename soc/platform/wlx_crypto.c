/*
 * The driver core's security primitives (wlx_crypto.h) over mbed TLS, for the Linux builds.
 * Intermediate key material is wiped before each function returns.
 */
#include "wlx_crypto.h"

#include <string.h>

#include "mbedtls/aes.h"
#include "mbedtls/md.h"
#include "mbedtls/platform_util.h"
#include "wlx_core.h"

const char igtk_expansion_const[] = "IGTK key expansion";

static int hmac(mbedtls_md_type_t type, const uint8_t* key, uint32_t key_len, const uint8_t* data,
                uint32_t data_len, uint8_t* mac)
{
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
    if (!info || (!key && key_len) || (!data && data_len) || !mac) return -1;
    return mbedtls_md_hmac(info, key, key_len, data, data_len, mac) == 0 ? 0 : -1;
}

int vn_hmac_sha1(const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                 uint8_t* mac)
{
    return hmac(MBEDTLS_MD_SHA1, key, key_len, data, data_len, mac);
}

int hmac_sha384(const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                uint8_t* mac)
{
    return hmac(MBEDTLS_MD_SHA384, key, key_len, data, data_len, mac);
}

static int kdf(mbedtls_md_type_t type, const uint8_t* key, uint32_t key_len, const char* label,
               const uint8_t* data, uint32_t data_len, uint8_t* buf, uint32_t buf_len)
{
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(type);
    mbedtls_md_context_t ctx;
    uint8_t digest[MBEDTLS_MD_MAX_SIZE];
    uint8_t word[2];
    const uint32_t bits = buf_len <= 0xFFFFu / 8u ? buf_len * 8u : 0x10000u;
    uint32_t pos = 0;
    uint16_t counter = 1;
    int rc = 0;

    if (!info || !label || (!data && data_len) || (!buf && buf_len) || bits > 0xFFFFu) return -1;
    mbedtls_md_init(&ctx);
    if (mbedtls_md_setup(&ctx, info, 1) != 0) rc = -1;
    while (rc == 0 && pos < buf_len) {
        const uint32_t size = mbedtls_md_get_size(info);
        const uint32_t take = buf_len - pos < size ? buf_len - pos : size;
        word[0] = (uint8_t)counter;
        word[1] = (uint8_t)(counter >> 8);
        if (mbedtls_md_hmac_starts(&ctx, key, key_len) != 0 ||
            mbedtls_md_hmac_update(&ctx, word, 2) != 0 ||
            mbedtls_md_hmac_update(&ctx, (const uint8_t*)label, strlen(label)) != 0 ||
            mbedtls_md_hmac_update(&ctx, data, data_len) != 0) {
            rc = -1;
            break;
        }
        word[0] = (uint8_t)bits;
        word[1] = (uint8_t)(bits >> 8);
        if (mbedtls_md_hmac_update(&ctx, word, 2) != 0 ||
            mbedtls_md_hmac_finish(&ctx, digest) != 0) {
            rc = -1;
            break;
        }
        memcpy(buf + pos, digest, take);
        pos += take;
        counter++;
    }
    mbedtls_md_free(&ctx);
    mbedtls_platform_zeroize(digest, sizeof digest);
    return rc;
}

int sha256_prf(const uint8_t* key, uint32_t key_len, const char* label, const uint8_t* data,
               uint32_t data_len, uint8_t* buf, uint32_t buf_len)
{
    return kdf(MBEDTLS_MD_SHA256, key, key_len, label, data, data_len, buf, buf_len);
}

int sha384_prf(const uint8_t* key, uint32_t key_len, const char* label, const uint8_t* data,
               uint32_t data_len, uint8_t* buf, uint32_t buf_len)
{
    return kdf(MBEDTLS_MD_SHA384, key, key_len, label, data, data_len, buf, buf_len);
}

void aes1_encrypt(const uint8_t* key, const uint8_t* in, uint8_t* out)
{
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    if (mbedtls_aes_setkey_enc(&ctx, key, 128) != 0 ||
        mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, in, out) != 0)
        memset(out, 0, 16);
    mbedtls_aes_free(&ctx);
}

int wpa_key_mgmt_sha256(uint32_t akm)
{
    return (akm & (WLX_AKM_8021X_256 | WLX_AKM_PSK_256 | WLX_AKM_SUITEB)) != 0;
}

int wpa_key_mgmt_sae(uint32_t akm)
{
    return (akm & (WLX_AKM_SAE | WLX_AKM_FT_SAE)) != 0;
}

int wpa_key_mgmt_sha384(uint32_t akm)
{
    return (akm & WLX_AKM_SUITEB_192) != 0;
}
