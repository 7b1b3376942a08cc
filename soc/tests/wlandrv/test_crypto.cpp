// The security pieces against published vectors (IEEE 802.11 Annex J, RFC 3394, FIPS-197,
// RFC 2202, RFC 4231; vectors/*.txt) and the openssl command line: the PRF, HMAC and KDF
// primitives, PTK, GTK and PMKID derivation, CCMP of one MPDU in both directions, the key wrap
// and the AES block cipher, with the cut copies and refusals they make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto_fixture.h"
#include "openssl_cli.h"
#include "vectors.h"
#include "wlandrv_wpacrypto.h"
#include "wlx_crypto.h"

namespace {

const uint8_t kAa[6] = {0x00, 0x0c, 0x41, 0x82, 0xb2, 0x55};
const uint8_t kSpa[6] = {0x00, 0x13, 0x46, 0xfe, 0x32, 0x0c};

Bytes seq(size_t n, uint8_t start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(start + i);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

Bytes sorted_pair(const uint8_t* a, const uint8_t* b, size_t n)
{
    if (std::memcmp(b, a, n) < 0) std::swap(a, b);
    return cat({Bytes(a, a + n), Bytes(b, b + n)});
}

// The HMAC-SHA-1 PRF, each block's HMAC made by openssl.
Bytes openssl_prf_sha1(const Bytes& key, const std::string& label, const Bytes& data, size_t n)
{
    Bytes out;
    for (uint8_t i = 0; out.size() < n; i++) {
        const Bytes block =
            openssl_hmac("SHA1", key, cat({text(label.c_str()), Bytes{0}, data, Bytes{i}}));
        if (block.size() != 20) return {};
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    return out;
}

// The IEEE 802.11 KDF (counter and length 16 bits, least significant byte first), each
// block's HMAC made by openssl.
Bytes openssl_kdf(const std::string& digest, size_t hash_len, const Bytes& key,
                  const std::string& label, const Bytes& data, size_t n)
{
    Bytes out;
    const uint16_t bits = uint16_t(n * 8);
    for (uint16_t i = 1; out.size() < n; i++) {
        const Bytes block =
            openssl_hmac(digest, key,
                         cat({Bytes{uint8_t(i), uint8_t(i >> 8)}, text(label.c_str()), data,
                              Bytes{uint8_t(bits), uint8_t(bits >> 8)}}));
        if (block.size() != hash_len) return {};
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    return out;
}

Bytes psk_vector_pmk()
{
    for (const VectorCase& c : load_vectors("ieee80211_psk.txt"))
        if (c.text("passphrase") == "password") return c["psk"];
    ADD_FAILURE() << "no \"password\" case in ieee80211_psk.txt";
    return Bytes(32);
}

}  // namespace

// ---- primitives ---------------------------------------------------------------------------

TEST_F(crypto, HmacVectorsOfRfc2202AndRfc4231)
{
    for (const VectorCase& c : load_vectors("hmac.txt")) {
        const Bytes& key = c["key"];
        const Bytes& data = c["data"];
        uint8_t mac[48] = {};
        if (c.text("hash") == "sha1") {
            ASSERT_EQ(vn_hmac_sha1(key.data(), uint32_t(key.size()), data.data(),
                                   uint32_t(data.size()), mac),
                      0);
            EXPECT_EQ(to_hex(mac, 20), to_hex(c["mac"])) << c.name;
        } else {
            ASSERT_EQ(hmac_sha384(key.data(), uint32_t(key.size()), data.data(),
                                  uint32_t(data.size()), mac),
                      0);
            EXPECT_EQ(to_hex(mac, 48), to_hex(c["mac"])) << c.name;
        }
    }
}

TEST_F(crypto, PrfSha1VectorsOfIeee80211AnnexJ)
{
    for (const VectorCase& c : load_vectors("ieee80211_prf.txt")) {
        const Bytes& key = c["key"];
        const Bytes& data = c["data"];
        const Bytes& expect = c["prf"];
        Bytes out(expect.size() + 4, 0xEE);
        ASSERT_EQ(
            wpa_prf_sha1(key.data(), uint32_t(key.size()), c.text("prefix").c_str(), data.data(),
                         uint32_t(data.size()), out.data(), uint32_t(expect.size())),
            0);
        EXPECT_EQ(to_hex(out.data(), expect.size()), to_hex(expect)) << c.name;
        EXPECT_EQ(to_hex(out.data() + expect.size(), 4), "eeeeeeee") << c.name << ": written past";
    }
}

TEST_F(crypto, KdfSha256AndSha384AgainstOpensslHmac)
{
    const Bytes key = seq(32, 0x40);
    const Bytes data = seq(76, 0x01);
    for (uint32_t n : {16u, 32u, 48u, 64u, 88u}) {
        Bytes out(n);
        ASSERT_EQ(
            sha256_prf(key.data(), 32, "Pairwise key expansion", data.data(), 76, out.data(), n),
            0);
        EXPECT_EQ(to_hex(out),
                  to_hex(openssl_kdf("SHA256", 32, key, "Pairwise key expansion", data, n)))
            << n;
        ASSERT_EQ(
            sha384_prf(key.data(), 32, "Pairwise key expansion", data.data(), 76, out.data(), n),
            0);
        EXPECT_EQ(to_hex(out),
                  to_hex(openssl_kdf("SHA384", 48, key, "Pairwise key expansion", data, n)))
            << n;
    }
}

TEST_F(crypto, KdfRefusesLengthsItsSixteenBitLengthCannotCarry)
{
    const Bytes key = seq(32, 0x40);
    uint8_t out[16] = {};
    for (uint32_t n : {8192u, 0x20000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(sha256_prf(key.data(), 32, "x", key.data(), 32, out, n), -1) << n;
        EXPECT_EQ(sha384_prf(key.data(), 32, "x", key.data(), 32, out, n), -1) << n;
    }
    EXPECT_EQ(to_hex(out, 16), std::string(32, '0'));
}

TEST_F(crypto, AesBlockOfFips197AppendixC)
{
    for (const VectorCase& c : load_vectors("fips197.txt")) {
        aes_context ctx;
        uint8_t out[16], back[16];
        const Bytes& key = c["key"];
        ASSERT_EQ(aes_set_key(&ctx, key.data(), int(key.size() * 8)), 0) << c.name;
        EXPECT_EQ(ctx.nr, int(key.size() / 4 + 6)) << c.name;
        aes_encrypt(&ctx, c["plaintext"].data(), out);
        EXPECT_EQ(to_hex(out, 16), to_hex(c["ciphertext"])) << c.name;
        aes_decrypt(&ctx, out, back);
        EXPECT_EQ(to_hex(back, 16), to_hex(c["plaintext"])) << c.name;
        if (key.size() == 16) {
            aes1_encrypt(key.data(), c["plaintext"].data(), out);
            EXPECT_EQ(to_hex(out, 16), to_hex(c["ciphertext"])) << "aes1_encrypt";
        }
    }
}

TEST_F(crypto, AesKeyOfOtherSizesIsRefusedWithTheContextUntouched)
{
    const Bytes key = seq(32, 0);
    for (int bits : {0, 64, 160, 224, 255, 512}) {
        aes_context ctx;
        std::memset(&ctx, 0x5A, sizeof ctx);
        aes_context before = ctx;
        EXPECT_EQ(aes_set_key(&ctx, key.data(), bits), 1) << bits;
        EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0) << bits << ": context changed";
    }
}

// ---- key wrap -------------------------------------------------------------------------------

TEST_F(crypto, KeyWrapOfRfc3394Section4BothWays)
{
    static const uint8_t kIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
    for (const VectorCase& c : load_vectors("rfc3394.txt")) {
        const Bytes& kek = c["kek"];
        const Bytes& plain = c["plain"];
        const Bytes& cipher = c["cipher"];
        Bytes out(cipher.size() + 8, 0xEE);
        uint32_t out_len = 0;
        ASSERT_EQ(ram_patch_rom_AES_WRAP(plain.data(), uint32_t(plain.size()), kIv, 8, kek.data(),
                                         uint32_t(kek.size()), out.data(), &out_len),
                  0)
            << c.name;
        EXPECT_EQ(out_len, plain.size() + 8) << c.name;
        EXPECT_EQ(to_hex(out.data(), cipher.size()), to_hex(cipher)) << c.name;
        EXPECT_EQ(to_hex(out.data() + cipher.size(), 8), "eeeeeeeeeeeeeeee") << c.name;

        Bytes back(cipher.size() + 8, 0xEE);
        ASSERT_EQ(ram_patch_rom_AES_UnWRAP(cipher.data(), uint32_t(cipher.size()), kek.data(),
                                           uint32_t(kek.size()), back.data()),
                  0)
            << c.name;
        EXPECT_EQ(to_hex(back.data(), 8), "a6a6a6a6a6a6a6a6") << c.name;
        EXPECT_EQ(to_hex(back.data() + 8, plain.size()), to_hex(plain)) << c.name;
        EXPECT_EQ(to_hex(back.data() + cipher.size(), 8), "eeeeeeeeeeeeeeee") << c.name;
    }
}

TEST_F(crypto, KeyWrapRefusesLengthsOutsideTwoTo42BlocksAndOddKeks)
{
    static const uint8_t kIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
    const Bytes kek = seq(32, 0);
    const Bytes plain = seq(344, 0x10);
    struct Row {
        uint32_t plain_len, kek_len;
        int result;
    } rows[] = {
        {0, 16, -1},   {8, 16, -1}, {12, 16, -1}, {17, 16, -1}, {16, 16, 0},  {336, 16, 0},
        {344, 16, -1}, {16, 24, 0}, {16, 32, 0},  {16, 0, -1},  {16, 20, -1}, {16, 64, -1},
    };
    for (const Row& r : rows) {
        Bytes out(360, 0xEE);
        uint32_t out_len = 12345;
        EXPECT_EQ(ram_patch_rom_AES_WRAP(plain.data(), r.plain_len, kIv, 8, kek.data(), r.kek_len,
                                         out.data(), &out_len),
                  r.result)
            << r.plain_len << "/" << r.kek_len;
        if (r.result != 0) {
            EXPECT_EQ(out_len, 12345u) << r.plain_len << "/" << r.kek_len;
            EXPECT_EQ(out, Bytes(360, 0xEE)) << r.plain_len << "/" << r.kek_len;
        } else {
            EXPECT_EQ(out_len, r.plain_len + 8);
        }
    }
    // 42 blocks round trip (the step counter reaches 252 in the last byte of A)
    Bytes wrapped(344), back(344);
    uint32_t len = 0;
    ASSERT_EQ(
        ram_patch_rom_AES_WRAP(plain.data(), 336, kIv, 8, kek.data(), 16, wrapped.data(), &len), 0);
    ASSERT_EQ(ram_patch_rom_AES_UnWRAP(wrapped.data(), 344, kek.data(), 16, back.data()), 0);
    EXPECT_EQ(to_hex(back.data(), 8), "a6a6a6a6a6a6a6a6");
    EXPECT_EQ(to_hex(back.data() + 8, 336), to_hex(plain.data(), 336));
    // unwrap refusals
    EXPECT_EQ(ram_patch_rom_AES_UnWRAP(wrapped.data(), 16, kek.data(), 16, back.data()), -1);
    EXPECT_EQ(ram_patch_rom_AES_UnWRAP(wrapped.data(), 30, kek.data(), 16, back.data()), -1);
    EXPECT_EQ(ram_patch_rom_AES_UnWRAP(wrapped.data(), 24, kek.data(), 20, back.data()), -1);
}

TEST_F(crypto, KeyWrapOf16BytesGives24AgainstOpenssl)
{
    static const uint8_t kIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
    const Bytes kek = seq(16, 0x30);
    for (size_t n : {16u, 24u, 40u, 336u}) {
        const Bytes plain = seq(n, uint8_t(n));
        Bytes out(n + 8);
        uint32_t out_len = 0;
        ASSERT_EQ(ram_patch_rom_AES_WRAP(plain.data(), uint32_t(n), kIv, 8, kek.data(), 16,
                                         out.data(), &out_len),
                  0);
        EXPECT_EQ(out_len, n + 8);
        EXPECT_EQ(to_hex(out), to_hex(openssl_wrap128(kek, plain))) << n;
    }
}

// ---- key derivation ---------------------------------------------------------------------------

TEST_F(crypto, PskVectorsOfAnnexJFromOpensslPbkdf2)
{
    for (const VectorCase& c : load_vectors("ieee80211_psk.txt"))
        EXPECT_EQ(to_hex(openssl_pbkdf2_psk(c.text("passphrase"), c.text("ssid"))),
                  to_hex(c["psk"]))
            << c.name;
}

// The PMK of the "password"/"IEEE" vector feeds the three PTK derivations; each is redone
// from HMACs of openssl over the sorted addresses and nonces.
TEST_F(crypto, PtkOfEachPrfAgainstOpensslFromThePskVector)
{
    const Bytes pmk = psk_vector_pmk();
    const Bytes anonce = seq(32, 0xE0), snonce = seq(32, 0xC0);
    const Bytes data =
        cat({sorted_pair(kAa, kSpa, 6), sorted_pair(anonce.data(), snonce.data(), 32)});
    struct Row {
        uint32_t akmp;
        uint32_t ptk_len;
        Bytes expect;
    } rows[] = {
        {WLX_AKM_PSK, 64, openssl_prf_sha1(pmk, "Pairwise key expansion", data, 64)},
        {WLX_AKM_PSK, 80, openssl_prf_sha1(pmk, "Pairwise key expansion", data, 80)},
        {WLX_AKM_PSK_256, 48, openssl_kdf("SHA256", 32, pmk, "Pairwise key expansion", data, 48)},
        {WLX_AKM_SAE, 48, openssl_kdf("SHA256", 32, pmk, "Pairwise key expansion", data, 48)},
        {WLX_AKM_SUITEB_192, 88,
         openssl_kdf("SHA384", 48, pmk, "Pairwise key expansion", data, 88)},
        {WLX_AKM_SUITEB_192, 56,
         openssl_kdf("SHA384", 48, pmk, "Pairwise key expansion", data, 56)},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(r.expect.size(), r.ptk_len) << "openssl gave no PRF";
        for (int swap = 0; swap < 4; swap++) {
            const uint8_t* a1 = (swap & 1) ? kSpa : kAa;
            const uint8_t* a2 = (swap & 1) ? kAa : kSpa;
            const Bytes& n1 = (swap & 2) ? snonce : anonce;
            const Bytes& n2 = (swap & 2) ? anonce : snonce;
            Bytes ptk(r.ptk_len + 8, 0xEE);
            ram_patch_rom_psk_CalcPTK(r.akmp, a1, a2, n1.data(), n2.data(), pmk.data(), 32,
                                      ptk.data(), r.ptk_len);
            EXPECT_EQ(to_hex(ptk.data(), r.ptk_len), to_hex(r.expect))
                << "akmp " << r.akmp << " swap " << swap;
            EXPECT_EQ(to_hex(ptk.data() + r.ptk_len, 8), "eeeeeeeeeeeeeeee");
        }
    }
}

TEST_F(crypto, PtkAndGtkCopiesAreCutToWhatThePrfProduced)
{
    const Bytes pmk = psk_vector_pmk();
    const Bytes n1 = seq(32, 0x11), n2 = seq(32, 0x55);
    struct Row {
        uint32_t akmp, asked, produced;
    } ptk_rows[] = {{WLX_AKM_PSK, 200, 80}, {WLX_AKM_PSK_256, 200, 48}, {WLX_AKM_SAE, 64, 48}};
    for (const Row& r : ptk_rows) {
        Bytes ptk(r.asked, 0xEE), full(r.produced);
        ram_patch_rom_psk_CalcPTK(r.akmp, kAa, kSpa, n1.data(), n2.data(), pmk.data(), 32,
                                  ptk.data(), r.asked);
        ram_patch_rom_psk_CalcPTK(r.akmp, kAa, kSpa, n1.data(), n2.data(), pmk.data(), 32,
                                  full.data(), r.produced);
        EXPECT_EQ(to_hex(ptk.data(), r.produced), to_hex(full)) << r.akmp;
        EXPECT_EQ(Bytes(ptk.begin() + r.produced, ptk.end()), Bytes(r.asked - r.produced, 0xEE))
            << "PTK of akmp " << r.akmp << " written past what its PRF made";
    }
    Row gtk_rows[] = {{WLX_AKM_PSK, 200, 80}, {WLX_AKM_PSK_256, 200, 48}};
    for (const Row& r : gtk_rows) {
        Bytes gtk(r.asked, 0xEE), full(r.produced);
        ram_patch_rom_psk_CalcGTK(r.akmp, kAa, n1.data(), pmk.data(), 32, gtk.data(), r.asked);
        ram_patch_rom_psk_CalcGTK(r.akmp, kAa, n1.data(), pmk.data(), 32, full.data(), r.produced);
        EXPECT_EQ(to_hex(gtk.data(), r.produced), to_hex(full)) << r.akmp;
        EXPECT_EQ(Bytes(gtk.begin() + r.produced, gtk.end()), Bytes(r.asked - r.produced, 0xEE))
            << "GTK of akmp " << r.akmp << " written past what its PRF made";
    }
}

TEST_F(crypto, GtkOfEachPrfAgainstOpenssl)
{
    const Bytes gmk = seq(32, 0x70), gnonce = seq(32, 0x90);
    const Bytes data = cat({Bytes(kAa, kAa + 6), gnonce});
    for (uint32_t len : {16u, 32u, 21u}) {
        Bytes gtk(len + 4, 0xEE);
        ram_patch_rom_psk_CalcGTK(WLX_AKM_PSK, kAa, gnonce.data(), gmk.data(), 32, gtk.data(), len);
        EXPECT_EQ(to_hex(gtk.data(), len),
                  to_hex(openssl_prf_sha1(gmk, "Group key expansion", data, len)));
        EXPECT_EQ(to_hex(gtk.data() + len, 4), "eeeeeeee");
        // SHA-256 key management takes the IGTK label (kept as the driver core gives it)
        ram_patch_rom_psk_CalcGTK(WLX_AKM_PSK_256, kAa, gnonce.data(), gmk.data(), 32, gtk.data(),
                                  len);
        EXPECT_EQ(to_hex(gtk.data(), len),
                  to_hex(openssl_kdf("SHA256", 32, gmk, "IGTK key expansion", data, len)));
    }
}

TEST_F(crypto, PmkidOfSha384KeyManagementAgainstOpenssl)
{
    const Bytes pmk = seq(48, 0xA0);
    const Bytes expect = openssl_hmac(
        "SHA384", pmk, cat({text("PMK Name"), Bytes(kAa, kAa + 6), Bytes(kSpa, kSpa + 6)}));
    ASSERT_EQ(expect.size(), 48u);
    Bytes pmkid(64, 0xEE);
    ram_patch_rom_psk_CalcPMKID(WLX_AKM_SUITEB_192, kAa, kSpa, pmk.data(), 48, pmkid.data(), 16);
    EXPECT_EQ(to_hex(pmkid.data(), 16), to_hex(expect.data(), 16));
    EXPECT_EQ(pmkid[16], 0xEE);
    // a longer request gets the 48 bytes the hash has, no more
    ram_patch_rom_psk_CalcPMKID(WLX_AKM_SUITEB_192, kAa, kSpa, pmk.data(), 48, pmkid.data(), 64);
    EXPECT_EQ(to_hex(pmkid.data(), 48), to_hex(expect));
    EXPECT_EQ(to_hex(pmkid.data() + 48, 16), std::string(32, 'e'));
    // other key management: the driver core derives those itself
    Bytes untouched(16, 0xEE);
    ram_patch_rom_psk_CalcPMKID(WLX_AKM_PSK, kAa, kSpa, pmk.data(), 32, untouched.data(), 16);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
}

// ---- CCMP -------------------------------------------------------------------------------------

TEST_F(crypto, CcmpMpduVectorOfAnnexJBothWays)
{
    const VectorCase c = load_vectors("ieee80211_ccmp.txt").at(0);
    const Bytes& tk = c["tk"];
    const Bytes& header = c["header"];
    const Bytes& plain = c["plaintext"];
    const Bytes& encrypted = c["encrypted"];
    Bytes frame = cat({header, c["ccmp_header"], plain, Bytes(8, 0)});
    ASSERT_EQ(frame.size(), encrypted.size());
    uint8_t mic[8];
    EXPECT_EQ(ram_patch_aes_80211_encrypt(frame.data(), uint32_t(header.size()),
                                          uint32_t(plain.size()), tk.data(), header[0], mic),
              1);
    EXPECT_EQ(to_hex(frame), to_hex(encrypted));

    // the CCM blocks carry the vector's nonce and AAD
    uint8_t b0[16], h1[16], h2[16], ctr[16];
    const uint8_t* pn = encrypted.data() + header.size();
    aesccmp_construct_mic_iv_ram(b0, 0, 0, encrypted.data(), uint32_t(plain.size()), pn, 0);
    EXPECT_EQ(to_hex(b0 + 1, 13), to_hex(c["nonce"]));
    EXPECT_EQ(b0[0], 0x59);
    EXPECT_EQ(to_hex(b0 + 14, 2), "0014");
    aesccmp_construct_mic_header1_ram(h1, uint32_t(header.size()), encrypted.data(), 0);
    aesccmp_construct_mic_header2_ram(h2, encrypted.data(), 0, 0);
    EXPECT_EQ(to_hex(h1, 2), "0016");
    EXPECT_EQ(to_hex(h1 + 2, 14) + to_hex(h2, 8), to_hex(c["aad"]));
    EXPECT_EQ(to_hex(h2 + 8, 8), "0000000000000000");
    aesccmp_construct_ctr_preload_ram(ctr, 0, 0, encrypted.data(), pn, 3, 0);
    EXPECT_EQ(to_hex(ctr, 16), "01" + to_hex(c["nonce"]) + "0003");

    Bytes back = encrypted;
    uint8_t mic2[8];
    EXPECT_EQ(ram_patch_aes_80211_decrypt(back.data(), uint32_t(header.size()),
                                          uint32_t(plain.size() + 8), tk.data(), header[0], mic2),
              1);
    EXPECT_EQ(to_hex(back.data() + header.size() + 8, plain.size()), to_hex(plain));
    EXPECT_EQ(to_hex(mic2, 8), to_hex(mic, 8));
}

TEST_F(crypto, CcmpDecapsulationWithAlteredMicFailsAndLeavesThePlaintext)
{
    const VectorCase c = load_vectors("ieee80211_ccmp.txt").at(0);
    const Bytes& header = c["header"];
    Bytes frame = c["encrypted"];
    frame.back() ^= 0x01;
    uint8_t mic[8];
    EXPECT_EQ(ram_patch_aes_80211_decrypt(frame.data(), uint32_t(header.size()),
                                          uint32_t(c["plaintext"].size() + 8), c["tk"].data(),
                                          header[0], mic),
              0);
    EXPECT_EQ(to_hex(frame.data() + header.size() + 8, c["plaintext"].size()),
              to_hex(c["plaintext"]));
}

TEST_F(crypto, CcmpDecapsulationRefusesAPayloadShorterThanItsMic)
{
    const VectorCase c = load_vectors("ieee80211_ccmp.txt").at(0);
    const Bytes& header = c["header"];
    for (uint32_t plen : {0u, 1u, 7u}) {
        Bytes frame = cat({header, c["ccmp_header"], Bytes(plen, 0x33)});
        const Bytes before = frame;
        uint8_t mic[8];
        std::memset(mic, 0xEE, sizeof mic);
        EXPECT_EQ(ram_patch_aes_80211_decrypt(frame.data(), uint32_t(header.size()), plen,
                                              c["tk"].data(), header[0], mic),
                  0)
            << plen;
        EXPECT_EQ(frame, before) << plen;
        EXPECT_EQ(to_hex(mic, 8), "eeeeeeeeeeeeeeee") << plen;
    }
    // an empty payload with its MIC is a whole frame
    Bytes frame = cat({header, c["ccmp_header"], Bytes(8, 0)});
    uint8_t mic[8];
    ram_patch_aes_80211_encrypt(frame.data(), uint32_t(header.size()), 0, c["tk"].data(), header[0],
                                mic);
    EXPECT_EQ(ram_patch_aes_80211_decrypt(frame.data(), uint32_t(header.size()), 8, c["tk"].data(),
                                          header[0], mic),
              1);
}

// A 13-byte payload is one short block under counter 1; the MIC is under counter 0.
TEST_F(crypto, CcmpShortPayloadTakesCounterOneAndTheMicCounterZero)
{
    const VectorCase c = load_vectors("ieee80211_ccmp.txt").at(0);
    const Bytes& tk = c["tk"];
    const Bytes& header = c["header"];
    const Bytes plain = seq(13, 0x61);
    Bytes frame = cat({header, c["ccmp_header"], plain, Bytes(8, 0)});
    uint8_t mic[8];
    ram_patch_aes_80211_encrypt(frame.data(), 24, 13, tk.data(), header[0], mic);
    uint8_t ctr[16], s1[16], s0[16];
    aesccmp_construct_ctr_preload_ram(ctr, 0, 0, frame.data(), frame.data() + 24, 1, 0);
    aes1_encrypt(tk.data(), ctr, s1);
    aesccmp_construct_ctr_preload_ram(ctr, 0, 0, frame.data(), frame.data() + 24, 0, 0);
    aes1_encrypt(tk.data(), ctr, s0);
    for (int i = 0; i < 13; i++) EXPECT_EQ(frame[32 + i], plain[i] ^ s1[i]) << i;
    for (int i = 0; i < 8; i++) EXPECT_EQ(frame[45 + i], mic[i] ^ s0[i]) << i;
}
