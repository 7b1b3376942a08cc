// Host crypto toolbox on mbed TLS: AES-128, AES-CMAC and P-256. See bt_crypto.h for the byte
// order of every argument.

#include "bt_crypto.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <random>

#include "crypto_sim.h"
#include "mbedtls/aes.h"
#include "mbedtls/bignum.h"
#include "mbedtls/cipher.h"
#include "mbedtls/cmac.h"
#include "mbedtls/ecp.h"
#include "mbedtls/platform_util.h"

namespace {

using Block = std::array<uint8_t, 16>;

// Copies n bytes reversing their order (least significant first <-> most significant first).
void reverse_into(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}

bool cmac(const uint8_t key_msb[16], const uint8_t* msg, size_t len, uint8_t out_msb[16])
{
    const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB);
    return info && mbedtls_cipher_cmac(info, key_msb, 128, msg, len, out_msb) == 0;
}

// Message builder: appends values given least significant byte first in the message's most
// significant first order.
struct Msg {
    uint8_t buf[128];
    size_t len = 0;
    void add_lsb(const uint8_t* v, size_t n)
    {
        reverse_into(buf + len, v, n);
        len += n;
    }
    void add_msb(const uint8_t* v, size_t n)
    {
        std::memcpy(buf + len, v, n);
        len += n;
    }
    void add(uint8_t b) { buf[len++] = b; }
    ~Msg() { mbedtls_platform_zeroize(buf, sizeof buf); }
};

// CMAC with a key and result least significant byte first.
bool cmac_lsb(const uint8_t key_lsb[16], const Msg& m, uint8_t out_lsb[16])
{
    Block key, mac;
    reverse_into(key.data(), key_lsb, 16);
    const bool ok = cmac(key.data(), m.buf, m.len, mac.data());
    if (ok) reverse_into(out_lsb, mac.data(), 16);
    mbedtls_platform_zeroize(key.data(), key.size());
    return ok;
}

// ---- P-256 ------------------------------------------------------------------------------

struct Curve {
    mbedtls_ecp_group grp;
    Curve() { mbedtls_ecp_group_init(&grp); }
    ~Curve() { mbedtls_ecp_group_free(&grp); }
    bool load() { return mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) == 0; }
};

struct Point {
    mbedtls_ecp_point p;
    Point() { mbedtls_ecp_point_init(&p); }
    ~Point() { mbedtls_ecp_point_free(&p); }
};

struct Num {
    mbedtls_mpi n;
    Num() { mbedtls_mpi_init(&n); }
    ~Num() { mbedtls_mpi_free(&n); }
};

bool read_lsb(mbedtls_mpi* x, const uint8_t* v, size_t n)
{
    uint8_t be[32];
    reverse_into(be, v, n);
    const bool ok = mbedtls_mpi_read_binary(x, be, n) == 0;
    mbedtls_platform_zeroize(be, sizeof be);
    return ok;
}

bool write_lsb(const mbedtls_mpi* x, uint8_t* v, size_t n)
{
    uint8_t be[32];
    if (mbedtls_mpi_write_binary(x, be, n) != 0) return false;
    reverse_into(v, be, n);
    mbedtls_platform_zeroize(be, sizeof be);
    return true;
}

bool read_point(const Curve& c, Point& pt, const uint8_t key[64])
{
    return read_lsb(&pt.p.X, key, 32) && read_lsb(&pt.p.Y, key + 32, 32) &&
           mbedtls_mpi_lset(&pt.p.Z, 1) == 0 && mbedtls_ecp_check_pubkey(&c.grp, &pt.p) == 0;
}

// ---- random source ----------------------------------------------------------------------

struct Random {
    std::mutex m;
    bool seeded = false;
    uint64_t state = 0;
};

Random& rnd()
{
    static Random* r = new Random;
    return *r;
}

uint64_t splitmix64(uint64_t& s)
{
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

extern "C" bool aes128_ecb_encrypt(const uint8_t plaintext[16], const uint8_t key[16],
                                   uint8_t encrypted[16])
{
    if (!plaintext || !key || !encrypted) return false;
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    Block out;
    const bool ok = mbedtls_aes_setkey_enc(&ctx, key, 128) == 0 &&
                    mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, plaintext, out.data()) == 0;
    mbedtls_aes_free(&ctx);
    if (ok) std::memcpy(encrypted, out.data(), 16);
    return ok;
}

extern "C" bool bt_crypto_f4(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16],
                             uint8_t z, uint8_t out[16])
{
    if (!u || !v || !x || !out) return false;
    Msg m;
    m.add_lsb(u, 32);
    m.add_lsb(v, 32);
    m.add(z);
    return cmac_lsb(x, m, out);
}

extern "C" bool bt_crypto_f5(const uint8_t w[32], const uint8_t n1[16], const uint8_t n2[16],
                             const uint8_t a1[7], const uint8_t a2[7], uint8_t mac_key[16],
                             uint8_t ltk[16])
{
    if (!w || !n1 || !n2 || !a1 || !a2 || !mac_key || !ltk) return false;
    static const uint8_t kSalt[16] = {0x6C, 0x88, 0x83, 0x91, 0xAA, 0xF5, 0xA5, 0x38,
                                      0x60, 0x37, 0x0B, 0xDB, 0x5A, 0x60, 0x83, 0xBE};
    static const uint8_t kKeyId[4] = {0x62, 0x74, 0x6C, 0x65};  // "btle"
    static const uint8_t kLength[2] = {0x01, 0x00};             // 256 bits
    Msg dh;
    dh.add_lsb(w, 32);
    Block t;
    if (!cmac(kSalt, dh.buf, dh.len, t.data())) return false;
    uint8_t* outs[2] = {mac_key, ltk};
    for (uint8_t counter = 0; counter < 2; ++counter) {
        Msg m;
        m.add(counter);
        m.add_msb(kKeyId, 4);
        m.add_lsb(n1, 16);
        m.add_lsb(n2, 16);
        m.add_lsb(a1, 7);
        m.add_lsb(a2, 7);
        m.add_msb(kLength, 2);
        Block mac;
        if (!cmac(t.data(), m.buf, m.len, mac.data())) return false;
        reverse_into(outs[counter], mac.data(), 16);
    }
    mbedtls_platform_zeroize(t.data(), t.size());
    return true;
}

extern "C" bool bt_crypto_f6(const uint8_t w[16], const uint8_t n1[16], const uint8_t n2[16],
                             const uint8_t r[16], const uint8_t io_cap[3], const uint8_t a1[7],
                             const uint8_t a2[7], uint8_t out[16])
{
    if (!w || !n1 || !n2 || !r || !io_cap || !a1 || !a2 || !out) return false;
    Msg m;
    m.add_lsb(n1, 16);
    m.add_lsb(n2, 16);
    m.add_lsb(r, 16);
    m.add_lsb(io_cap, 3);
    m.add_lsb(a1, 7);
    m.add_lsb(a2, 7);
    return cmac_lsb(w, m, out);
}

extern "C" bool bt_crypto_g2(const uint8_t u[32], const uint8_t v[32], const uint8_t x[16],
                             const uint8_t y[16], uint32_t* p_value)
{
    if (!u || !v || !x || !y || !p_value) return false;
    Msg m;
    m.add_lsb(u, 32);
    m.add_lsb(v, 32);
    m.add_lsb(y, 16);
    uint8_t mac[16];
    if (!cmac_lsb(x, m, mac)) return false;
    *p_value =
        uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 | uint32_t(mac[3]) << 24;
    return true;
}

extern "C" bool bt_crypto_ah(const uint8_t k[16], const uint8_t r[3], uint8_t hash[3])
{
    if (!k || !r || !hash) return false;
    Block key{}, plain{}, enc{};
    reverse_into(key.data(), k, 16);
    reverse_into(plain.data() + 13, r, 3);
    const bool ok = aes128_ecb_encrypt(plain.data(), key.data(), enc.data());
    if (ok) reverse_into(hash, enc.data() + 13, 3);
    mbedtls_platform_zeroize(key.data(), key.size());
    return ok;
}

extern "C" bool ecc_make_key(uint8_t public_key[64], uint8_t private_key[32],
                             const uint8_t random[32])
{
    if (!public_key || !private_key || !random) return false;
    Curve c;
    Num d, n_minus_1;
    Point q;
    if (!c.load() || !read_lsb(&d.n, random, 32)) return false;
    if (mbedtls_ecp_check_privkey(&c.grp, &d.n) != 0) {
        // outside 1 .. n-1: d = d mod (n - 1) + 1
        if (mbedtls_mpi_sub_int(&n_minus_1.n, &c.grp.N, 1) != 0 ||
            mbedtls_mpi_mod_mpi(&d.n, &d.n, &n_minus_1.n) != 0 ||
            mbedtls_mpi_add_int(&d.n, &d.n, 1) != 0)
            return false;
    }
    if (mbedtls_ecp_mul(&c.grp, &q.p, &d.n, &c.grp.G, nullptr, nullptr) != 0) return false;
    return write_lsb(&d.n, private_key, 32) && write_lsb(&q.p.X, public_key, 32) &&
           write_lsb(&q.p.Y, public_key + 32, 32);
}

extern "C" bool ecc_validate_key(const uint8_t public_key[64])
{
    if (!public_key) return false;
    Curve c;
    Point q;
    return c.load() && read_point(c, q, public_key);
}

extern "C" bool ecdh_shared_secret(const uint8_t public_key[64], const uint8_t private_key[32],
                                   uint8_t secret[32])
{
    if (!public_key || !private_key || !secret) return false;
    Curve c;
    Point q, r;
    Num d;
    if (!c.load() || !read_point(c, q, public_key) || !read_lsb(&d.n, private_key, 32) ||
        mbedtls_ecp_check_privkey(&c.grp, &d.n) != 0)
        return false;
    if (mbedtls_ecp_mul(&c.grp, &r.p, &d.n, &q.p, nullptr, nullptr) != 0) return false;
    return write_lsb(&r.p.X, secret, 32);
}

extern "C" uint32_t platform_random(void)
{
    Random& r = rnd();
    std::lock_guard<std::mutex> g(r.m);
    if (r.seeded) return uint32_t(splitmix64(r.state) >> 32);
    static std::random_device* system_source = new std::random_device;
    return (*system_source)();
}

extern "C" void platform_random_seed(uint64_t seed)
{
    Random& r = rnd();
    std::lock_guard<std::mutex> g(r.m);
    r.seeded = true;
    r.state = seed;
}

extern "C" void platform_random_unseed(void)
{
    Random& r = rnd();
    std::lock_guard<std::mutex> g(r.m);
    r.seeded = false;
}
