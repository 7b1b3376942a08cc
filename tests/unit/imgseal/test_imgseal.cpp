// Imgseal's routines: hex arguments, Ed25519 against libsodium's own signing, AES-128 ECB known
// answers, the MIVE counter block, CRC-32/POSIX, the sboot arguments, file identity and the
// all-or-nothing output file.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imgseal.h"

namespace {

std::vector<uint8_t> hex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// ---- StringScanf -------------------------------------------------------------------------

struct scan_case {
    const char* text;
    int n;
    int converted;
    uint32_t first;
    uint32_t last;  // slot n-1 when all n were converted
};

TEST(StringScanf, Table)
{
    const std::string k16 = "000102030405060708090a0b0c0d0eff";
    const std::string spaced = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E FF";
    const std::string k32(64, 'a');
    const std::string k64 = std::string(126, '1') + "fE";
    const std::string trailing = k16 + "zz trailing";
    const std::string k15 = k16.substr(0, 30);
    const std::string odd = k16.substr(0, 31);
    const scan_case cases[] = {
        {k16.c_str(), 16, 16, 0x00, 0xFF},
        {spaced.c_str(), 16, 16, 0x00, 0xFF},
        {trailing.c_str(), 16, 16, 0x00, 0xFF},             // text after the last pair is ignored
        {k15.c_str(), 16, 15, 0x00, 0},                     // 15 pairs
        {odd.c_str(), 16, 15, 0x00, 0},                     // an odd digit is not a pair
        {"0x0102030405060708090a0b0c0d0e0f", 16, 0, 0, 0},  // no prefix, no sign
        {"-1", 16, 0, 0, 0},
        {"", 16, 0, 0, 0},
        {k32.c_str(), 32, 32, 0xAA, 0xAA},
        {k64.c_str(), 64, 64, 0x11, 0xFE},
        {k64.c_str(), 15, 0, 0, 0},  // only 16, 32 and 64 fields are known
        {k64.c_str(), 128, 0, 0, 0},
    };
    for (const scan_case& c : cases) {
        uint32_t out[128] = {};
        const int got = StringScanf(c.text, out, c.n);
        EXPECT_EQ(got, c.converted) << c.text << " n=" << c.n;
        if (got > 0) {
            EXPECT_EQ(out[0], c.first) << c.text;
        }
        if (got == c.n && got > 0) {
            EXPECT_EQ(out[c.n - 1], c.last) << c.text;
        }
    }
    uint8_t bytes[16];
    EXPECT_TRUE(imgseal_hex_bytes(k16.c_str(), bytes, 16));
    EXPECT_EQ(bytes[15], 0xFF);
    EXPECT_FALSE(imgseal_hex_bytes(k15.c_str(), bytes, 16));
}

// ---- Ed25519 -----------------------------------------------------------------------------

TEST(Ed25519, Rfc8032Test3)
{
    const auto seed = hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
    const auto pk_expected =
        hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
    const auto sig_expected =
        hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
            "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
    const uint8_t msg[] = {0xaf, 0x82};
    uint8_t pk[32], sk[64], sig[64];
    ASSERT_EQ(rom_ed25519_gen_keypair(pk, sk, seed.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(pk, pk + 32), pk_expected);
    ASSERT_EQ(rom_ed25519_gen_signature(sig, msg, sizeof msg, sk), 0);
    EXPECT_EQ(std::vector<uint8_t>(sig, sig + 64), sig_expected);
}

// Seeds and message lengths of every kind: the result must be libsodium's, byte for byte.
TEST(Ed25519, SameAsLibsodiumSigning)
{
    ASSERT_GE(sodium_init(), 0);
    std::vector<uint8_t> msg(70000);
    randombytes_buf(msg.data(), msg.size());
    const size_t lengths[] = {0,   1,   2,   31,  32,  63,   64,   111,
                              112, 127, 128, 129, 255, 1000, 4096, 70000};
    for (int round = 0; round < 40; ++round) {
        uint8_t seed[32];
        randombytes_buf(seed, sizeof seed);
        if (round == 0) std::memset(seed, 0, sizeof seed);
        if (round == 1) std::memset(seed, 0xFF, sizeof seed);
        uint8_t pk[32], sk[64], pk_ref[32], sk_ref[64];
        ASSERT_EQ(rom_ed25519_gen_keypair(pk, sk, seed), 0);
        ASSERT_EQ(crypto_sign_seed_keypair(pk_ref, sk_ref, seed), 0);
        ASSERT_EQ(0, std::memcmp(pk, pk_ref, 32)) << "round " << round;
        ASSERT_EQ(0, std::memcmp(sk, sk_ref, 64)) << "round " << round;
        for (size_t len : lengths) {
            uint8_t sig[64], sig_ref[64];
            ASSERT_EQ(rom_ed25519_gen_signature(sig, msg.data(), len, sk), 0);
            ASSERT_EQ(crypto_sign_detached(sig_ref, nullptr, msg.data(), len, sk_ref), 0);
            ASSERT_EQ(0, std::memcmp(sig, sig_ref, 64)) << "round " << round << " length " << len;
            ASSERT_EQ(crypto_sign_verify_detached(sig, msg.data(), len, pk), 0);
        }
    }
}

// ---- AES-128 -----------------------------------------------------------------------------

// NIST SP 800-38A F.1.1 and F.1.2.
const char* const kNistKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kNistCipher =
    "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4";

EVP_CIPHER_CTX* ecb_ctx(const std::vector<uint8_t>& key, int enc)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, enc), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx, 0), 1);
    return ctx;
}

TEST(AesEcbRound, NistKnownAnswers)
{
    const auto key = hex(kNistKey);
    const auto plain = hex(kNistPlain);
    const auto cipher = hex(kNistCipher);
    std::vector<uint8_t> out(64);
    EVP_CIPHER_CTX* enc = ecb_ctx(key, 1);
    EXPECT_EQ(AES_ecb_encrypt_round(plain.data(), out.data(), 64, enc), 64u);
    EXPECT_EQ(out, cipher);
    EVP_CIPHER_CTX* dec = ecb_ctx(key, 0);
    EXPECT_EQ(AES_ecb_encrypt_round(cipher.data(), out.data(), 64, dec), 64u);
    EXPECT_EQ(out, plain);
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
}

TEST(AesEcbRound, PartialLastBlockIsZeroExtended)
{
    const auto key = hex(kNistKey);
    auto plain = hex(kNistPlain);
    EVP_CIPHER_CTX* enc = ecb_ctx(key, 1);
    std::vector<uint8_t> whole(32), part(32);
    std::vector<uint8_t> padded(plain.begin(), plain.begin() + 32);
    std::fill(padded.begin() + 20, padded.end(), 0);
    EXPECT_EQ(AES_ecb_encrypt_round(padded.data(), whole.data(), 32, enc), 32u);
    EXPECT_EQ(AES_ecb_encrypt_round(plain.data(), part.data(), 20, enc), 32u);
    EXPECT_EQ(part, whole);
    EVP_CIPHER_CTX_free(enc);
}

TEST(MiveCounterBlock, AddressBits)
{
    const auto iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    struct {
        uint32_t addr;
        uint8_t b13, b14, b15;
    } const cases[] = {
        {0x08012340, 0x80, 0x12, 0x34}, {0x00000000, 0x00, 0x00, 0x00},
        {0xFFFFFFFF, 0xFF, 0xFF, 0xFF}, {0x0000000F, 0x00, 0x00, 0x00},  // bits 3..0 are not used
        {0xF0000000, 0x00, 0x00, 0x00},                                  // nor bits 31..28
        {0x0ABCDEF0, 0xAB, 0xCD, 0xEF},
    };
    for (const auto& c : cases) {
        uint8_t block[16];
        MIVE_CounterBlock(iv.data(), c.addr, block);
        EXPECT_EQ(0, std::memcmp(block, iv.data(), 12));
        EXPECT_EQ(block[12], 0x00);
        EXPECT_EQ(block[13], c.b13) << std::hex << c.addr;
        EXPECT_EQ(block[14], c.b14) << std::hex << c.addr;
        EXPECT_EQ(block[15], c.b15) << std::hex << c.addr;
    }
}

// ---- CRC-32/POSIX ------------------------------------------------------------------------

uint32_t crc_bitwise(const std::string& s)
{
    uint32_t reg = 0;
    for (unsigned char c : s) {
        reg ^= static_cast<uint32_t>(c) << 24;
        for (int i = 0; i < 8; ++i) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return ~reg;
}

TEST(Crc32Calc, VectorsAndChaining)
{
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {{"abc", 0xD3E8C673}, {"123456789", 0x765E7680}, {"", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.text.data());
        EXPECT_EQ(crc32Calc(p, c.text.size(), 0), c.crc) << c.text;
        EXPECT_EQ(crc_bitwise(c.text), c.crc) << c.text;
    }
    std::string long_text;
    for (int i = 0; i < 5000; ++i) long_text += static_cast<char>(i * 37 + (i >> 7));
    const auto* p = reinterpret_cast<const uint8_t*>(long_text.data());
    const uint32_t whole = crc32Calc(p, long_text.size(), 0);
    EXPECT_EQ(whole, crc_bitwise(long_text));
    for (size_t split : {size_t{0}, size_t{1}, size_t{1024}, size_t{4999}}) {
        const uint32_t first = crc32Calc(p, split, 0);
        EXPECT_EQ(crc32Calc(p + split, long_text.size() - split, ~first), whole) << split;
    }
}

// Eight bytes a step must give the byte-at-a-time register for every length and alignment, and
// for a chain split anywhere (a split leaves the next call at any position within its step).
TEST(Crc32Calc, EveryLengthAlignmentAndSplit)
{
    std::string buf;
    for (int i = 0; i < 300; ++i) buf += static_cast<char>(i * 151 + (i >> 3) * 29 + 7);
    const auto* base = reinterpret_cast<const uint8_t*>(buf.data());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t len = 0; len <= 80; ++len) {
            EXPECT_EQ(crc32Calc(base + offset, len, 0), crc_bitwise(buf.substr(offset, len)))
                << "offset " << offset << " length " << len;
        }
    }
    const uint32_t whole = crc_bitwise(buf);
    for (size_t split = 0; split <= buf.size(); ++split) {
        const uint32_t first = crc32Calc(base, split, 0);
        EXPECT_EQ(crc32Calc(base + split, buf.size() - split, ~first), whole) << split;
    }
    // All-ones bytes drive every table entry's top bits.
    const std::string ones(64, '\xFF');
    EXPECT_EQ(crc32Calc(reinterpret_cast<const uint8_t*>(ones.data()), ones.size(), 0),
              crc_bitwise(ones));
}

// ---- sboot arguments ---------------------------------------------------------------------

TEST(SbootArguments, KindIsAHexNumber)
{
    const struct {
        const char* text;
        bool ok;
        uint64_t kind;
    } cases[] = {
        {"0", true, 0},
        {"1", true, 1},
        {"2", true, 2},
        {"3", true, 3},
        {"01", true, 1},
        {"0x2", true, 2},
        {"0X1", true, 1},
        {"fF", true, 0xFF},
        {"100000001", true, 0x100000001},  // not cut down to 1
        {"ffffffffffffffff", true, UINT64_MAX},
        {"0000000000000000002", true, 2},  // leading zeros are no overflow
        {"10000000000000000", false, 0},   // more than 64 bits
        {"zz", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"1x", false, 0},
        {"x1", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t kind = 12345;
        EXPECT_EQ(SBOOT_ParseKind(c.text, &kind), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.text;
        }
    }
}

TEST(SbootArguments, SeedKeyFileByItsLastComponent)
{
    const struct {
        const char* name;
        bool seed;
    } cases[] = {
        {"key_pair.txt", true},
        {"./key_pair.txt", true},
        {"a/b/key_pair.txt", true},
        {"/tmp/key_pair.txt", true},
        {"key_pair.txt/x", false},
        {"my_key_pair.txt", false},
        {"key_pair.txt.bak", false},
        {"KEY_PAIR.TXT", false},
        {"key_pair.txt/", false},
        {"0", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SBOOT_IsSeedKeyFile(c.name), c.seed) << c.name;
}

// ---- output file -------------------------------------------------------------------------

class OutFile : public ::testing::Test {
   protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/imgseal-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        const std::string cmd = "ls -A '" + dir_ + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        if (p != nullptr) pclose(p);
        return out;
    }
    static std::string read(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void write(const std::string& p, const std::string& s)
    {
        std::ofstream(p, std::ios::binary) << s;
    }
    static mode_t mode_of(const std::string& p)
    {
        struct stat st {};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::string dir_;
};

TEST_F(OutFile, DiscardLeavesNothingAndKeepsTheOldFile)
{
    {
        imgseal_out_file out;
        ASSERT_TRUE(out.open(path("new.bin").c_str(), false));
        ASSERT_TRUE(out.write("partial", 7));
    }
    EXPECT_TRUE(names().empty());
    write(path("old.bin"), "previous");
    {
        imgseal_out_file out;
        ASSERT_TRUE(out.open(path("old.bin").c_str(), false));
        ASSERT_TRUE(out.write("partial", 7));
        out.discard();
    }
    EXPECT_EQ(read(path("old.bin")), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"old.bin"});
}

TEST_F(OutFile, CommitReplacesKeepsModeAndFollowsLinks)
{
    write(path("target.bin"), "previous contents");
    chmod(path("target.bin").c_str(), 0640);
    ASSERT_EQ(symlink("target.bin", path("link.bin").c_str()), 0);
    imgseal_out_file out;
    ASSERT_TRUE(out.open(path("link.bin").c_str(), false));
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read(path("target.bin")), "new");
    EXPECT_EQ(mode_of(path("target.bin")), 0640u);
    struct stat st {};
    ASSERT_EQ(lstat(path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OutFile, OwnerOnlyWhateverExistedBefore)
{
    write(path("key.txt"), "old");
    chmod(path("key.txt").c_str(), 0666);
    imgseal_out_file out;
    ASSERT_TRUE(out.open(path("key.txt").c_str(), true));
    ASSERT_TRUE(out.write("secret", 6));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(mode_of(path("key.txt")), 0600u);
    EXPECT_EQ(read(path("key.txt")), "secret");
    EXPECT_EQ(names(), std::vector<std::string>{"key.txt"});
}

TEST_F(OutFile, UnusableNames)
{
    imgseal_out_file out;
    EXPECT_FALSE(out.open(path("missing/dir/out.bin").c_str(), false));
    EXPECT_FALSE(out.open(dir_.c_str(), false));  // a directory
    write(path("file"), "x");
    EXPECT_FALSE(out.open(path("file/out.bin").c_str(), false));
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

TEST_F(OutFile, SameFileByIdentityOrByNewName)
{
    write(path("a.bin"), "a");
    write(path("b.bin"), "a");  // the same bytes are not the same file
    ASSERT_EQ(symlink("a.bin", path("a.link").c_str()), 0);
    ASSERT_EQ(link(path("a.bin").c_str(), path("a.hard").c_str()), 0);
    ASSERT_EQ(symlink("missing.bin", path("dangling").c_str()), 0);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir_.c_str(), path("sub/up").c_str()), 0);
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {path("a.bin"), path("a.bin"), true},
        {path("a.bin"), path("a.link"), true},
        {path("a.bin"), path("a.hard"), true},
        {path("a.link"), path("sub/up/a.hard"), true},
        {path("a.bin"), path("sub/../a.bin"), true},
        {path("a.bin"), path("b.bin"), false},
        {path("a.bin"), path("new.bin"), false},   // an existing name never matches a new one
        {path("new.bin"), path("new.bin"), true},  // two new names made as one file
        {path("new.bin"), path("sub/../new.bin"), true},
        {path("new.bin"), path("sub/up/new.bin"), true},
        {path("new.bin"), path("sub/new.bin"), false},
        {path("new.bin"), path("other.bin"), false},
        {path("dangling"), path("missing.bin"), false},  // the link itself is what gets replaced
        {path("dangling"), path("dangling"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imgseal_same_file(c.a.c_str(), c.b.c_str()), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(imgseal_same_file(c.b.c_str(), c.a.c_str()), c.same) << c.b << " / " << c.a;
    }
}

}  // namespace
