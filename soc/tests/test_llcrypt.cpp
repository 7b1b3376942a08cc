// The controller pair's link encryption against the Bluetooth Core Specification's encryption
// sample data (Vol 6 Part C section 1): the session key, the encrypted LL_START_ENC_RSP of each
// side and one data PDU in each direction with their MICs; a flipped bit fails the MIC.

#include <gtest/gtest.h>

#include <string>

#include "llcrypt.h"

namespace {

using llcrypt::Bytes;

// most significant octet first, as the sample data prints values
Bytes msb(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.insert(b.begin(), uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// in air order, least significant octet first
Bytes air(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(LlCrypt, CoreSpecificationEncryptionSampleData)
{
    const Bytes ltk = msb("4C68384139F574D836BCF34E9DFB01BF");
    const Bytes skd_c = msb("ACBDCEDFE0F10213"), skd_p = msb("0213243546576879");
    const Bytes iv_c = msb("BADCAB24"), iv_p = msb("DEAFBABE");
    const Bytes sk = llcrypt::session_key(ltk, skd_c, skd_p);
    EXPECT_EQ(sk, msb("99AD1B5226A37E3E058E3B8E27C2C666"));

    llcrypt::Cipher central(sk, iv_c, iv_p, true), peripheral(sk, iv_c, iv_p, false);
    // LL_START_ENC_RSP from the central (header 0x0F), then from the peripheral (0x07)
    EXPECT_EQ(central.seal(0x0F, {0x06}), air("9fcda7f448"));
    Bytes p;
    ASSERT_TRUE(peripheral.open(0x0F, air("9fcda7f448"), &p));
    EXPECT_EQ(p, Bytes{0x06});
    EXPECT_EQ(peripheral.seal(0x07, {0x06}), air("a34c13a415"));
    ASSERT_TRUE(central.open(0x07, air("a34c13a415"), &p));

    // one data PDU each way (packet counter 1), 27 bytes of L2CAP frame
    const Bytes d1 = air("1700636465666768696a6b6c6d6e6f707131323334353637383930");
    const Bytes to_p = air("7a70d66415226df26b17839a060405596bd6564f796b5b9ce6ff32f75a6d33");
    EXPECT_EQ(central.seal(0x0E, d1), to_p);
    ASSERT_TRUE(peripheral.open(0x0E, to_p, &p));
    EXPECT_EQ(p, d1);
    const Bytes d2 = air("170037363534333231304142434445464748494a4b4c4d4e4f5051");
    const Bytes to_c = air("f38881e7bd94c9c369b9a66846dd4786aa8c39ce540d0dae3adcdf89b96088");
    EXPECT_EQ(peripheral.seal(0x06, d2), to_c);
    ASSERT_TRUE(central.open(0x06, to_c, &p));
    EXPECT_EQ(p, d2);
    EXPECT_EQ(central.tx_counter(), 2u);
    EXPECT_EQ(central.rx_counter(), 2u);
}

TEST(LlCrypt, AFlippedBitOrAnotherKeyFailsTheMic)
{
    const Bytes iv_c(4, 1), iv_p(4, 2);
    const Bytes sk_a = llcrypt::session_key(Bytes(16, 0xA0), Bytes(8, 3), Bytes(8, 4));
    const Bytes sk_b = llcrypt::session_key(Bytes(16, 0xB0), Bytes(8, 3), Bytes(8, 4));
    const Bytes data = {4, 0, 4, 0, 0x0A, 0x03, 0x00};
    for (int bit = 0; bit < int(data.size() + 4) * 8; bit += 13) {
        llcrypt::Cipher c(sk_a, iv_c, iv_p, true), p(sk_a, iv_c, iv_p, false);
        Bytes sealed = c.seal(0x02, data);
        sealed[size_t(bit / 8)] ^= uint8_t(1u << (bit % 8));
        EXPECT_FALSE(p.open(0x02, sealed, nullptr)) << bit;
    }
    // the header's SN, NESN and MD bits are not covered; its LLID is
    {
        llcrypt::Cipher c(sk_a, iv_c, iv_p, true), p(sk_a, iv_c, iv_p, false);
        const Bytes sealed = c.seal(0x02, data);
        EXPECT_TRUE(p.open(0x02 | 0x1C, sealed, nullptr));
        llcrypt::Cipher c2(sk_a, iv_c, iv_p, true), p2(sk_a, iv_c, iv_p, false);
        EXPECT_FALSE(p2.open(0x01, c2.seal(0x02, data), nullptr));
    }
    llcrypt::Cipher c(sk_a, iv_c, iv_p, true), p(sk_b, iv_c, iv_p, false);
    EXPECT_FALSE(p.open(0x02, c.seal(0x02, data), nullptr));
}

}  // namespace
