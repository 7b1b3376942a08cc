#include "fuzz_sboot.h"

#include <sodium.h>

#include <cstring>

#include "fuzz_common.h"

namespace zor_fuzz {

namespace {

uint32_t le32(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void check_signed_image(const std::string& in, const std::string& out, uint64_t kind,
                        const uint8_t sk[64])
{
    const bool header = kind == 1 || kind == 2;
    const size_t padded = (in.size() + 3) & ~static_cast<size_t>(3);
    ZOR_FUZZ_CHECK(out.size() == padded + 112);
    const size_t head = header ? 32 : 0;
    if (header) {
        ZOR_FUZZ_CHECK(out.compare(0, 16, in, 0, 16) == 0);
        const uint32_t base = kind == 1 ? 0x08004000u : 0x0E000000u;
        ZOR_FUZZ_CHECK(le32(out, 16) == static_cast<uint32_t>(padded) + base);
        ZOR_FUZZ_CHECK(out.compare(20, in.size() - 20, in, 20, in.size() - 20) == 0);
    } else {
        ZOR_FUZZ_CHECK(out.compare(0, in.size(), in) == 0);
    }
    for (size_t i = in.size(); i < padded + 48; ++i)
        ZOR_FUZZ_CHECK(static_cast<unsigned char>(out[i]) == 0xFF);

    if (sodium_init() < 0) fail(__FILE__, __LINE__, "sodium_init");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], own_sk[crypto_sign_SECRETKEYBYTES];
    ZOR_FUZZ_CHECK(crypto_sign_seed_keypair(pk, own_sk, sk) == 0);
    if (std::memcmp(pk, sk + 32, 32) != 0) return;
    const auto* sig = reinterpret_cast<const unsigned char*>(out.data() + padded + 48);
    const auto* msg = reinterpret_cast<const unsigned char*>(in.data() + head);
    ZOR_FUZZ_CHECK(crypto_sign_verify_detached(sig, msg, in.size() - head, pk) == 0);
}

}  // namespace zor_fuzz
