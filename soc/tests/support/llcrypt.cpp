// The Link Layer's encryption of the controller pair (see llcrypt.h), on mbed TLS.
#include "llcrypt.h"

#include <mbedtls/aes.h>
#include <mbedtls/ccm.h>

#include <algorithm>

namespace llcrypt {

namespace {

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

}  // namespace

Bytes aes(const Bytes& key, const Bytes& plain)
{
    const Bytes k = reversed(key), p = reversed(plain);
    Bytes out(16, 0);
    mbedtls_aes_context c;
    mbedtls_aes_init(&c);
    if (k.size() != 16 || p.size() != 16 || mbedtls_aes_setkey_enc(&c, k.data(), 128) != 0 ||
        mbedtls_aes_crypt_ecb(&c, MBEDTLS_AES_ENCRYPT, p.data(), out.data()) != 0)
        out.assign(16, 0);
    mbedtls_aes_free(&c);
    return reversed(out);
}

Bytes session_key(const Bytes& ltk, const Bytes& skd_c, const Bytes& skd_p)
{
    Bytes skd = skd_c;
    skd.insert(skd.end(), skd_p.begin(), skd_p.end());
    return aes(ltk, skd);
}

Cipher::Cipher(const Bytes& sk, const Bytes& iv_c, const Bytes& iv_p, bool central)
    : sk_(reversed(sk)), iv_(iv_c), central_(central)
{
    iv_.insert(iv_.end(), iv_p.begin(), iv_p.end());
}

Bytes Cipher::nonce(uint64_t counter, bool from_central) const
{
    Bytes n(13, 0);
    for (int i = 0; i < 5; ++i) n[size_t(i)] = uint8_t(counter >> (8 * i));
    n[4] = uint8_t((n[4] & 0x7F) | (from_central ? 0x80 : 0));
    std::copy(iv_.begin(), iv_.end(), n.begin() + 5);
    return n;
}

Bytes Cipher::seal(uint8_t header, const Bytes& payload)
{
    const Bytes n = nonce(tx_++, central_);
    const uint8_t aad = uint8_t(header & 0xE3);
    Bytes out(payload.size() + 4, 0);
    mbedtls_ccm_context c;
    mbedtls_ccm_init(&c);
    if (mbedtls_ccm_setkey(&c, MBEDTLS_CIPHER_ID_AES, sk_.data(), 128) != 0 ||
        mbedtls_ccm_encrypt_and_tag(&c, payload.size(), n.data(), n.size(), &aad, 1, payload.data(),
                                    out.data(), out.data() + payload.size(), 4) != 0)
        out.clear();
    mbedtls_ccm_free(&c);
    return out;
}

bool Cipher::open(uint8_t header, const Bytes& sealed, Bytes* payload)
{
    const Bytes n = nonce(rx_++, !central_);
    const uint8_t aad = uint8_t(header & 0xE3);
    if (sealed.size() < 4) return false;
    const size_t len = sealed.size() - 4;
    Bytes out(len, 0);
    mbedtls_ccm_context c;
    mbedtls_ccm_init(&c);
    const bool ok = mbedtls_ccm_setkey(&c, MBEDTLS_CIPHER_ID_AES, sk_.data(), 128) == 0 &&
                    mbedtls_ccm_auth_decrypt(&c, len, n.data(), n.size(), &aad, 1, sealed.data(),
                                             out.data(), sealed.data() + len, 4) == 0;
    mbedtls_ccm_free(&c);
    if (ok && payload != nullptr) *payload = out;
    return ok;
}

}  // namespace llcrypt
