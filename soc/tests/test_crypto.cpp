// The crypto toolbox against the sample data of the Bluetooth Core Specification (the values
// are written there most significant byte first; the toolbox works least significant first),
// FIPS-197 for AES-128, and the random source.

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bt_crypto.h"
#include "soc_test.h"

using namespace soctest;

namespace {

using Bytes = std::vector<uint8_t>;

// Hex as the sample data are printed (most significant byte first, blanks ignored).
Bytes msb(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The same value least significant byte first, as the toolbox takes it.
Bytes lsb(const std::string& hex)
{
    Bytes b = msb(hex);
    return Bytes(b.rbegin(), b.rend());
}

const std::string kPkaX = "20b003d2 f297be2c 5e2c83a7 e9f9a5b9 eff49111 acf4fddb cc030148 0e359de6";
const std::string kPkaY = "dc809c49 652aeb6d 63329abf 5a52155c 766345c2 8fed3024 741c8ed0 1589d28b";
const std::string kPkbX = "1ea1f0f0 1faf1d96 09592284 f19e4c00 47b58afd 8615a69f 559077b2 2faaa190";
const std::string kPkbY = "4c55f33e 429dad37 7356703a 9ab85160 472d1130 e28e3676 5f89aff9 15b1214a";
const std::string kSkA = "3f49f6d4 a3c55f38 74c9b3e3 d2103f50 4aff607b eb40b799 5899b8a6 cd3c1abd";
const std::string kSkB = "55188b3d 32f6bb9a 900afcfb eed4e72a 59cb9ac2 f19d7cfb 6b4fdd49 f47fc5fd";
const std::string kDhKey =
    "ec0234a3 57c8ad05 341010a6 0a397d9b 99796b13 b4f866f1 868d34f3 73bfa698";
// f4, f5, f6 and g2 sample data
const std::string kU = kPkaX;
const std::string kV = "55188b3d 32f6bb9a 900afcfb eed4e72a 59cb9ac2 f19d7cfb 6b4fdd49 f47fc5fd";
const std::string kN1 = "d5cb8454 d177733e ffffb2ec 712baeab";
const std::string kN2 = "a6e8e7cc 25a75f6e 216583f7 ff3dc4cf";
const std::string kA1 = "00561237 37bfce";
const std::string kA2 = "00a71370 2dcfc1";
const std::string kMacKey = "2965f176 a1084a02 fd3f6a20 ce636e20";

class Crypto : public SocTest {};

TEST_F(Crypto, F4)
{
    uint8_t out[16];
    ASSERT_TRUE(bt_crypto_f4(lsb(kU).data(), lsb(kV).data(), lsb(kN1).data(), 0, out));
    EXPECT_EQ(Bytes(out, out + 16), lsb("f2c916f1 07a9bd1c f1eda1be a974872d"));
}

TEST_F(Crypto, F5)
{
    uint8_t mac_key[16], ltk[16];
    ASSERT_TRUE(bt_crypto_f5(lsb(kDhKey).data(), lsb(kN1).data(), lsb(kN2).data(), lsb(kA1).data(),
                             lsb(kA2).data(), mac_key, ltk));
    EXPECT_EQ(Bytes(mac_key, mac_key + 16), lsb(kMacKey));
    EXPECT_EQ(Bytes(ltk, ltk + 16), lsb("69867911 69d7cd23 980522b5 94750a38"));
}

TEST_F(Crypto, F6)
{
    uint8_t out[16];
    ASSERT_TRUE(bt_crypto_f6(lsb(kMacKey).data(), lsb(kN1).data(), lsb(kN2).data(),
                             lsb("12a3343b b453bb54 08da42d2 0c2d0fc8").data(),
                             lsb("010102").data(), lsb(kA1).data(), lsb(kA2).data(), out));
    EXPECT_EQ(Bytes(out, out + 16), lsb("e3c47398 9cd0e8c5 d26c0b09 da958f61"));
}

TEST_F(Crypto, G2)
{
    uint32_t value = 0;
    ASSERT_TRUE(
        bt_crypto_g2(lsb(kU).data(), lsb(kV).data(), lsb(kN1).data(), lsb(kN2).data(), &value));
    EXPECT_EQ(value, 0x2f9ed5bau);
    EXPECT_EQ(value % 1000000u, 0x2f9ed5bau % 1000000u);
}

TEST_F(Crypto, Ah)
{
    uint8_t hash[3];
    ASSERT_TRUE(bt_crypto_ah(lsb("ec0234a3 57c8ad05 341010a6 0a397d9b").data(),
                             lsb("708194").data(), hash));
    EXPECT_EQ(Bytes(hash, hash + 3), lsb("0dfbaa"));
}

TEST_F(Crypto, Aes128MostSignificantByteFirst)
{
    uint8_t out[16];
    ASSERT_TRUE(aes128_ecb_encrypt(msb("00112233445566778899aabbccddeeff").data(),
                                   msb("000102030405060708090a0b0c0d0e0f").data(), out));
    EXPECT_EQ(Bytes(out, out + 16), msb("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // the resolvable-address hash by hand, as the key store does it
    ASSERT_TRUE(aes128_ecb_encrypt(msb("00000000 00000000 00000000 00708194").data(),
                                   msb("ec0234a3 57c8ad05 341010a6 0a397d9b").data(), out));
    EXPECT_EQ(Bytes(out, out + 16), msb("159d5fb7 2ebe2311 a48c1bdc c40dfbaa"));
}

TEST_F(Crypto, P256KeysOfDataSet1)
{
    struct {
        const std::string &sk, &x, &y;
    } keys[] = {{kSkA, kPkaX, kPkaY}, {kSkB, kPkbX, kPkbY}};
    for (const auto& k : keys) {
        uint8_t pub[64], priv[32];
        ASSERT_TRUE(ecc_make_key(pub, priv, lsb(k.sk).data()));
        EXPECT_EQ(Bytes(priv, priv + 32), lsb(k.sk));
        EXPECT_EQ(Bytes(pub, pub + 32), lsb(k.x));
        EXPECT_EQ(Bytes(pub + 32, pub + 64), lsb(k.y));
        EXPECT_TRUE(ecc_validate_key(pub));
    }
}

Bytes public_key(const std::string& x, const std::string& y)
{
    Bytes k = lsb(x);
    Bytes ky = lsb(y);
    k.insert(k.end(), ky.begin(), ky.end());
    return k;
}

TEST_F(Crypto, EcdhGivesTheDhKeyOfDataSet1BothWays)
{
    uint8_t secret[32];
    ASSERT_TRUE(ecdh_shared_secret(public_key(kPkbX, kPkbY).data(), lsb(kSkA).data(), secret));
    EXPECT_EQ(Bytes(secret, secret + 32), lsb(kDhKey));
    ASSERT_TRUE(ecdh_shared_secret(public_key(kPkaX, kPkaY).data(), lsb(kSkB).data(), secret));
    EXPECT_EQ(Bytes(secret, secret + 32), lsb(kDhKey));
}

TEST_F(Crypto, PointsOffTheCurveAreRefused)
{
    Bytes bad_y = public_key(kPkaX, kPkaY);
    bad_y[32] ^= 1;
    Bytes zero(64, 0);
    Bytes big(64, 0xFF);  // coordinates beyond the field
    uint8_t secret[32];
    for (const Bytes* k : {&bad_y, &zero, &big}) {
        EXPECT_FALSE(ecc_validate_key(k->data()));
        EXPECT_FALSE(ecdh_shared_secret(k->data(), lsb(kSkA).data(), secret));
    }
    // a private key of 0 is no key
    EXPECT_FALSE(ecdh_shared_secret(public_key(kPkbX, kPkbY).data(), Bytes(32, 0).data(), secret));
}

TEST_F(Crypto, RandomBytesOutsideTheOrderStillMakeAWorkingKey)
{
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        uint8_t pub_a[64], priv_a[32], pub_b[64], priv_b[32], s1[32], s2[32];
        ASSERT_TRUE(ecc_make_key(pub_a, priv_a, Bytes(32, fill).data()));
        ASSERT_TRUE(ecc_make_key(pub_b, priv_b, lsb(kSkB).data()));
        EXPECT_TRUE(ecc_validate_key(pub_a));
        ASSERT_TRUE(ecdh_shared_secret(pub_b, priv_a, s1));
        ASSERT_TRUE(ecdh_shared_secret(pub_a, priv_b, s2));
        EXPECT_EQ(0, std::memcmp(s1, s2, 32));
    }
}

TEST_F(Crypto, NullArgumentsFail)
{
    uint8_t out[16];
    uint32_t v;
    EXPECT_FALSE(bt_crypto_f4(nullptr, lsb(kV).data(), lsb(kN1).data(), 0, out));
    EXPECT_FALSE(bt_crypto_g2(lsb(kU).data(), lsb(kV).data(), lsb(kN1).data(), nullptr, &v));
    EXPECT_FALSE(aes128_ecb_encrypt(nullptr, out, out));
    EXPECT_FALSE(ecc_validate_key(nullptr));
}

TEST_F(Crypto, SeededRandomRepeats)
{
    auto draw = [] {
        std::vector<uint32_t> v;
        for (int i = 0; i < 8; ++i) v.push_back(platform_random());
        return v;
    };
    platform_random_seed(7);
    const auto a = draw();
    platform_random_seed(7);
    EXPECT_EQ(draw(), a);
    platform_random_seed(8);
    EXPECT_NE(draw(), a);
    platform_random_unseed();
    std::set<uint32_t> distinct;
    for (int i = 0; i < 16; ++i) distinct.insert(platform_random());
    EXPECT_GT(distinct.size(), 8u);
}

}  // namespace
