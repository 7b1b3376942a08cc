// The security-engine self-tests on the engine stand-in, and the stand-in itself against the
// published vectors of its algorithms.

#include <string>
#include <vector>

#include "wlan_fwtest_sim.h"
#include "wlanfw_fixture.h"

namespace {

std::vector<uint8_t> hex(const std::string& h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

const char* const kOk[8] = {"\rHMACShal verification OK!\n",   "\rAES Unwrap verification OK!\n",
                            "\rAES128 Enc verification OK!\n", "\rAES128 Dec verification OK!\n",
                            "\rHMAC MD5 verification OK!\n",   "\rTKIP MIC verification OK!\n",
                            "\rRC4 verification OK!\n",        "\rGTK 802.11w verification OK!\n"};

class SecTest : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        ConfigDebug[CONFIG_DEBUG_ERR] |= DBG_CLASS_WLANFW_OFFLOAD;
    }
    static std::string sec(const char* arg)
    {
        std::string w = arg;
        char* words[2] = {&w[0], nullptr};
        wlan_rtos_sim_clear_printed();
        SecEngTest(words);
        return printed();
    }
    static std::vector<uint8_t> debug_area(uint32_t from, uint32_t n)
    {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(mac8(from + i));
        return v;
    }
    static std::string all_ok()
    {
        std::string s;
        for (const char* l : kOk) s += l;
        return s;
    }
};

TEST_F(SecTest, AllEightPassInOrder)
{
    EXPECT_EQ(sec("0"), "\rDebugControl=0 \n" + all_ok());
    EXPECT_EQ(sec("100"), "\rDebugControl=0 \n" + all_ok());
}

TEST_F(SecTest, EachTestLeavesComputedAndExpectedInTheDebugArea)
{
    struct Row {
        const char* code;
        const uint8_t* expected;
        uint32_t first, n;
    } rows[] = {
        {"1", hash_HMAC_SHA, 4, 16},    {"2", gtk_data_AES_UNWRAP, 0, 16},
        {"3", MD5_MIC, 0, 16},          {"4", result_tkip_mic, 0, 8},
        {"5", hexdump_RC4, 0, 16},      {"6", EncOutputMessage, 0, 16},
        {"7", DecOutputMessage, 0, 16},
    };
    for (const Row& r : rows) {
        for (uint32_t a = 0x48C; a < 0x4B0; ++a) wlan_mac_sim_poke8(WLAN_MAC(a), 0xEE);
        sec(r.code);
        const std::vector<uint8_t> want(r.expected + r.first, r.expected + r.first + r.n);
        EXPECT_EQ(debug_area(0x490, r.n), want) << r.code;
        EXPECT_EQ(debug_area(0x4A0, r.n), want) << r.code;
    }
    // BIP: the tag's first 8 bytes, the expected 8 bytes and the elapsed time before them
    sec("8");
    const std::vector<uint8_t> tag(AesCmac, AesCmac + 8);
    EXPECT_EQ(debug_area(0x4A0, 8), tag);
    EXPECT_EQ(debug_area(0x4A8, 8), tag);
    EXPECT_EQ(wlan_rom_sim_count("AES_CMAC_1W_5934D_ROM(28,10)"), 1u);
    // the HMAC key and message in the packet buffer, the engine's parameters as given
    sec("1");
    EXPECT_EQ(wlan_mac_sim_peek8(0x40094500u), kck_HMAC_SHA[0]);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40094580u + 3), pframe_HMAC_SHA[3]);
    EXPECT_EQ(wlan_rom_sim_count("FillParameterIpsec_5934D_ROM(80,0,63,10,8a0)"), 2u);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x0FF), 0x12), 2u);
    sec("4");
    EXPECT_EQ(wlan_rom_sim_count("FillMichaelPacketInfo_5934D_ROM(0,6,c,10,1)"), 2u);
    EXPECT_EQ(wlan_mac_sim_peek8(0x40094600u + 1), 0x22);
}

TEST_F(SecTest, AFlippedOutputBitFailsThatTestOnly)
{
    struct Row {
        const char* routine;
        unsigned index;
        uint16_t byte;
    } rows[] = {
        {"HmacSha1Ipsec_5934D_ROM", 0, 0},   {"AesUnwrapIpsec_5934D_ROM", 1, 31},
        {"Aes128EncIpsec_5934D_ROM", 2, 15}, {"Aes128DecIpsec_5934D_ROM", 3, 0},
        {"HmcMd5Ipsec_5934D_ROM", 4, 15},    {"TkipMicIpsec_5934D_ROM", 5, 7},
        {"RC4Ipsec_5934D_ROM", 6, 3},        {"AES_CMAC_1W_5934D_ROM", 7, 7},
    };
    for (const Row& r : rows) {
        wlan_sec_engine_sim_flip(r.routine, r.byte, 5);
        std::string want = "\rDebugControl=0 \n";
        for (unsigned i = 0; i < 8; ++i) {
            std::string line = kOk[i];
            if (i == r.index) line.replace(line.find("OK!"), 3, "FAIL!");
            want += line;
        }
        EXPECT_EQ(sec("0"), want) << r.routine;
    }
    // a bit the comparison does not look at (BIP compares 8 of the 16 bytes)
    wlan_sec_engine_sim_flip("AES_CMAC_1W_5934D_ROM", 8, 0);
    EXPECT_EQ(sec("8"), "\rDebugControl=8 \n" + std::string(kOk[7]));
    wlan_sec_engine_sim_flip("RC4Ipsec_5934D_ROM", 3, 0);
    sec("5");
    EXPECT_EQ(mac8(0x493), uint8_t(hexdump_RC4[3] ^ 1u));
    EXPECT_EQ(mac8(0x4A3), hexdump_RC4[3]);
}

TEST_F(SecTest, TheArgumentWordIsHexadecimal)
{
    EXPECT_EQ(sec("8"), "\rDebugControl=8 \n" + std::string(kOk[7]));
    EXPECT_EQ(sec("0A"), "\rDebugControl=a \n");
    EXPECT_EQ(sec("a"), "\rDebugControl=a \n");
    EXPECT_EQ(wlan_rom_sim_count("IPSecSetDescAddr_5934D_ROM(1140)"), 2u);
    EXPECT_EQ(sec("b"), "\rDebugControl=b \n");
    EXPECT_EQ(wlan_rom_sim_count("IPSecSetOPMode_5934D_ROM(1,1)"), 1u);
    wlan_rom_sim_clear();
    EXPECT_EQ(sec("9"), "\rDebugControl=9 \n");
    EXPECT_EQ(wlan_rom_sim_call_count(), 0u);
    EXPECT_EQ(sec("105"), "\rDebugControl=5 \n" + std::string(kOk[6]));
}

TEST_F(SecTest, SilentWithoutItsClassBitButTheDebugAreaIsWritten)
{
    ConfigDebug[CONFIG_DEBUG_ERR] &= ~DBG_CLASS_WLANFW_OFFLOAD;
    EXPECT_EQ(sec("0"), "");
    EXPECT_EQ(debug_area(0x4A8, 8), std::vector<uint8_t>(AesCmac, AesCmac + 8));
    sec("3");
    EXPECT_EQ(debug_area(0x490, 16), std::vector<uint8_t>(MD5_MIC, MD5_MIC + 16));
}

// ---- the engine stand-in against published vectors -----------------------------------------

class EngineTest : public WlanfwTest {
   protected:
    // one engine operation with the lengths given to FillParameterIpsec
    template <typename Fn>
    static std::vector<uint8_t> op(Fn fn, const std::vector<uint8_t>& key,
                                   const std::vector<uint8_t>& msg, uint16_t out_len)
    {
        FillParameterIpsec_5934D_ROM(0, 0, uint16_t(msg.size()), uint16_t(key.size()), 0);
        std::vector<uint8_t> out(out_len);
        fn(key.data(), msg.empty() ? nullptr : msg.data(), out.data(), out_len);
        return out;
    }
};

TEST_F(EngineTest, Aes128FipsAppendixBAndC1)
{
    struct Row {
        const char *key, *plain, *cipher;
    } rows[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(op(Aes128EncIpsec_5934D_ROM, hex(r.key), hex(r.plain), 16), hex(r.cipher));
        EXPECT_EQ(op(Aes128DecIpsec_5934D_ROM, hex(r.key), hex(r.cipher), 16), hex(r.plain));
    }
    // one block only: the rest of a longer output stays as it was
    std::vector<uint8_t> out =
        op(Aes128EncIpsec_5934D_ROM, hex(rows[0].key), hex(rows[0].plain), 32);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(16, 0));
}

TEST_F(EngineTest, HmacRfc2202)
{
    struct Row {
        bool sha1;
        std::vector<uint8_t> key, data;
        const char* digest;
    } rows[] = {
        {true,
         std::vector<uint8_t>(20, 0x0B),
         {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'},
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {true, {'J', 'e', 'f', 'e'}, {}, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {true, std::vector<uint8_t>(20, 0xAA), std::vector<uint8_t>(50, 0xDD),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {false, std::vector<uint8_t>(16, 0xAA), std::vector<uint8_t>(50, 0xDD),
         "56be34521d144c88dbb8c733f0e8b3f6"},
    };
    const std::string jefe = "what do ya want for nothing?";
    rows[1].data.assign(jefe.begin(), jefe.end());
    for (const Row& r : rows) {
        const std::vector<uint8_t> want = hex(r.digest);
        if (r.sha1)
            EXPECT_EQ(op(HmacSha1Ipsec_5934D_ROM, r.key, r.data, 20), want) << r.digest;
        else
            EXPECT_EQ(op(HmcMd5Ipsec_5934D_ROM, r.key, r.data, 16), want) << r.digest;
    }
}

TEST_F(EngineTest, KeyUnwrapRfc3394)
{
    // section 4.1: 128 bits of key data under a 128-bit KEK
    const std::vector<uint8_t> out =
        op(AesUnwrapIpsec_5934D_ROM, hex("000102030405060708090A0B0C0D0E0F"),
           hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"), 24);
    EXPECT_EQ(out, hex("A6A6A6A6A6A6A6A600112233445566778899AABBCCDDEEFF"));
}

TEST_F(EngineTest, CmacRfc4493)
{
    const std::string m =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const std::vector<uint8_t> key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    struct Row {
        size_t len;
        const char* tag;
    } rows[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                {40, "dfa66747de9ae63030ca32611497c827"},
                {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const Row& r : rows) {
        const std::vector<uint8_t> msg = hex(m.substr(0, 2 * r.len));
        uint8_t out[16] = {};
        uint16_t out_len = 16;
        AES_CMAC_1W_5934D_ROM(msg.data(), uint16_t(msg.size()), key.data(), 16, out, &out_len);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), hex(r.tag)) << r.len;
    }
}

TEST_F(EngineTest, Rc4Rfc6229AfterTheDiscardedKeystream)
{
    // key 0x0102030405: the keystream at offset 256 is what the engine begins with
    const std::vector<uint8_t> out =
        op(RC4Ipsec_5934D_ROM, hex("0102030405"), std::vector<uint8_t>(16, 0), 16);
    EXPECT_EQ(out, hex("1cfcf62b03eddb641d77dfcf7f8d8c93"));
}

TEST_F(EngineTest, MichaelIeee80211Vectors)
{
    // chained: each MIC is the key of the next message
    const char* const chain[][2] = {{"", "82925c1ca1d130b8"},     {"M", "434721ca40639b3f"},
                                    {"Mi", "e8f9becae97e5d29"},   {"Mic", "90038fc6cf13c1db"},
                                    {"Mich", "d55e100510128986"}, {"Michael", "0a942b124ecaa546"}};
    uint8_t key[8] = {};
    for (const auto& c : chain) {
        const std::string msg = c[0];
        uint8_t out[8];
        wlan_sec_engine_sim_michael(key, reinterpret_cast<const uint8_t*>(msg.data()), msg.size(),
                                    out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), hex(c[1])) << msg;
        std::memcpy(key, out, 8);
    }
}

}  // namespace
