// "sboot": Ed25519 secure-boot signature of a firmware image, and the key file.
//
// Ed25519 as RFC 8032 section 5.1 defines it: SHA-512 from mbed TLS, the group and scalar
// arithmetic from libsodium. The result is byte-for-byte the libsodium seed key pair and
// detached signature.
#include <mbedtls/sha512.h>
#include <mbedtls/version.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imgseal.h"

namespace {

constexpr std::string_view kKeyPairName = "key_pair.txt";
constexpr std::string_view kSecretKeyArg = "0";
constexpr uint32_t kKind1Base = 0x08004000;
constexpr uint32_t kKind2Base = 0x0E000000;
constexpr size_t kTrailerLen = 112;  // 48 bytes of 0xFF, then the 64-byte signature
constexpr size_t kSigOffset = 48;
constexpr size_t kHeaderLen = 32;
constexpr size_t kHeaderWordOffset = 16;
constexpr long kSecretKeyFileMax = 64 * 1024;

#if MBEDTLS_VERSION_NUMBER >= 0x03000000
#define ZOR_SHA512_STARTS mbedtls_sha512_starts
#define ZOR_SHA512_UPDATE mbedtls_sha512_update
#define ZOR_SHA512_FINISH mbedtls_sha512_finish
#else
#define ZOR_SHA512_STARTS mbedtls_sha512_starts_ret
#define ZOR_SHA512_UPDATE mbedtls_sha512_update_ret
#define ZOR_SHA512_FINISH mbedtls_sha512_finish_ret
#endif

// SHA-512 over up to three pieces; the message piece may exceed what one update call takes.
struct sha512_piece {
    const uint8_t* data;
    uint64_t len;
};

bool sha512(uint8_t out[64], std::initializer_list<sha512_piece> pieces)
{
    mbedtls_sha512_context ctx;
    mbedtls_sha512_init(&ctx);
    bool ok = ZOR_SHA512_STARTS(&ctx, 0) == 0;
    for (const sha512_piece& piece : pieces) {
        const uint8_t* p = piece.data;
        uint64_t left = piece.len;
        while (ok && left > 0) {
            const size_t n = left > (1u << 30) ? (1u << 30) : static_cast<size_t>(left);
            ok = ZOR_SHA512_UPDATE(&ctx, p, n) == 0;
            p += n;
            left -= n;
        }
    }
    ok = ok && ZOR_SHA512_FINISH(&ctx, out) == 0;
    mbedtls_sha512_free(&ctx);
    return ok;
}

void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void put_hex(std::string& s, const uint8_t* p, size_t n)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
}

// The secret key argument of the "0" form: 64 hex pairs, or "@path" naming a file that holds
// them, so that the key need not appear in the process list.
bool read_secret_key_arg(const char* arg, uint8_t sk[64])
{
    if (arg[0] != '@') {
        if (imgseal_hex_bytes(arg, sk, 64)) return true;
        imgseal_msg("Error: Seed format error");
        return false;
    }
    FILE* fp = std::fopen(arg + 1, "rb");
    if (fp == nullptr) {
        imgseal_msg("Error: open key file fail");
        return false;
    }
    std::string text(static_cast<size_t>(kSecretKeyFileMax), '\0');
    const size_t n =
        imgseal_read_full(fp, reinterpret_cast<uint8_t*>(text.data()), text.size() - 1);
    const bool read_ok = !std::ferror(fp);
    std::fclose(fp);
    text.resize(read_ok ? n : 0);
    const bool ok = read_ok && imgseal_hex_bytes(text.c_str(), sk, 64);
    sodium_memzero(text.data(), text.size());
    if (!read_ok) {
        imgseal_msg("Error: open key file fail");
    } else if (!ok) {
        imgseal_msg("Error: Seed format error");
    }
    return ok;
}

// Where the secret key comes from, by the key-file argument.
enum class key_source {
    secret_key,  // "0": the secret key argument itself, no key file
    seed,        // key_pair.txt: a key pair from the seed argument, saved in the key file
    random,      // any other name: a key pair from a fresh random seed, saved there
};

key_source key_source_of(const char* key_file)
{
    if (key_file == kSecretKeyArg) return key_source::secret_key;
    return SBOOT_IsSeedKeyFile(key_file) ? key_source::seed : key_source::random;
}

// Refuses a key file or an output that would overwrite a file the command reads, or each other.
// The input may be the output: it is read whole before the signed image replaces it.
bool names_are_distinct(const char* in_name, const char* out_name, const char* key_file,
                        const char* key_arg, key_source source)
{
    if (source != key_source::secret_key) {
        if (imgseal_same_file(key_file, in_name)) {
            imgseal_msg("Error: key file is the input file");
            return false;
        }
        if (imgseal_same_file(key_file, out_name)) {
            imgseal_msg("Error: key file is the output file");
            return false;
        }
    } else if (key_arg[0] == '@' && imgseal_same_file(out_name, key_arg + 1)) {
        imgseal_msg("Error: output file is the secret key file");
        return false;
    }
    return true;
}

}  // namespace

int rom_ed25519_gen_keypair(uint8_t pk[32], uint8_t sk[64], const uint8_t seed[32])
{
    uint8_t az[64];
    int rc = -1;
    // The public key is the clamped first half of SHA-512(seed) times the base point; the
    // libsodium call clamps its input itself.
    if (sha512(az, {{seed, 32}}) && crypto_scalarmult_ed25519_base(pk, az) == 0) {
        std::memmove(sk, seed, 32);
        std::memcpy(sk + 32, pk, 32);
        rc = 0;
    }
    sodium_memzero(az, sizeof az);
    return rc;
}

int rom_ed25519_gen_signature(uint8_t sig[64], const uint8_t* m, uint64_t mlen,
                              const uint8_t sk[64])
{
    uint8_t az[64];    // SHA-512(seed): clamped scalar a, then the nonce prefix
    uint8_t wide[64];  // 512-bit values reduced modulo the group order
    uint8_t r[32];
    uint8_t k[32];
    uint8_t a[32];
    uint8_t ka[32];
    uint8_t big_r[32];
    int rc = -1;
    if (m == nullptr) m = reinterpret_cast<const uint8_t*>("");
    if (sha512(az, {{sk, 32}})) {
        az[0] &= 248;
        az[31] &= 127;
        az[31] |= 64;
        // r = SHA-512(prefix || M) mod L; R = rB.
        if (sha512(wide, {{az + 32, 32}, {m, mlen}})) {
            crypto_core_ed25519_scalar_reduce(r, wide);
            if (crypto_scalarmult_ed25519_base_noclamp(big_r, r) == 0 &&
                // k = SHA-512(R || A || M) mod L, A being the public half of the secret key.
                sha512(wide, {{big_r, 32}, {sk + 32, 32}, {m, mlen}})) {
                crypto_core_ed25519_scalar_reduce(k, wide);
                std::memset(wide, 0, sizeof wide);
                std::memcpy(wide, az, 32);
                crypto_core_ed25519_scalar_reduce(a, wide);
                crypto_core_ed25519_scalar_mul(ka, k, a);
                std::memcpy(sig, big_r, 32);
                crypto_core_ed25519_scalar_add(sig + 32, r, ka);  // S = (r + k a) mod L
                rc = 0;
            }
        }
    }
    sodium_memzero(az, sizeof az);
    sodium_memzero(wide, sizeof wide);
    sodium_memzero(r, sizeof r);
    sodium_memzero(a, sizeof a);
    sodium_memzero(ka, sizeof ka);
    return rc;
}

bool SBOOT_SaveKey(imgseal_out_file& key_file, const uint8_t pk[32], const uint8_t sk[64])
{
    std::string text;
    text.reserve(256);  // one buffer, so that no stray copy of the key is left to wipe
    text = "[Secure Boot Key Info]\npublic key:\n";
    put_hex(text, pk, 32);
    text += "\nprivate key:\n";
    put_hex(text, sk, 64);
    text += "\n";
    const bool ok = key_file.write(text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    if (!ok) imgseal_msg("Error: create file fail");
    return ok;
}

bool SBOOT_IsSeedKeyFile(const char* key_file)
{
    const std::string_view name(key_file);
    const size_t slash = name.rfind('/');
    return (slash == std::string_view::npos ? name : name.substr(slash + 1)) == kKeyPairName;
}

bool SBOOT_ParseKind(const char* text, uint64_t* kind)
{
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (*p == '\0') return false;
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') {
            d = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            d = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            d = *p - 'A' + 10;
        } else {
            return false;
        }
        if (v >> 60 != 0) return false;  // more than 64 bits
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *kind = v;
    return true;
}

int SBOOT_GenSignature(int argc, char** argv)
{
    if (argc < 5) {
        PrintHelp();
        return IMGSEAL_FAIL;
    }
    const char* in_name = argv[0];
    const char* out_name = argv[1];
    const char* key_file = argv[2];
    const char* key_arg = argv[3];
    uint64_t kind = 0;
    if (!SBOOT_ParseKind(argv[4], &kind)) {
        imgseal_msg("Error: kind format error");
        return IMGSEAL_FAIL;
    }
    const bool has_header = kind == 1 || kind == 2;

    struct stat st {};
    if (stat(in_name, &st) != 0 || !S_ISREG(st.st_mode)) {
        imgseal_msg("Error: open input file fail");
        return IMGSEAL_FAIL;
    }
    const size_t len = static_cast<size_t>(st.st_size);
    if (has_header && len < kHeaderLen) {
        // The 32-byte header is never signed and must exist to carry the size word.
        imgseal_msg("Error: input file too small for image header");
        return IMGSEAL_FAIL;
    }
    const size_t padded = (len + 3) & ~static_cast<size_t>(3);
    const key_source source = key_source_of(key_file);
    // Checked before anything is written: nothing this command reads is overwritten.
    if (!names_are_distinct(in_name, out_name, key_file, key_arg, source)) return IMGSEAL_FAIL;

    if (sodium_init() < 0) {
        imgseal_msg("Error: Generate key fail");
        return IMGSEAL_FAIL;
    }
    uint8_t sk[64];
    uint8_t seed[32];
    bool key_ok = true;
    if (source == key_source::secret_key) {
        key_ok = read_secret_key_arg(key_arg, sk);
    } else if (source == key_source::seed) {
        key_ok = imgseal_hex_bytes(key_arg, seed, 32);
        if (!key_ok) imgseal_msg("Error: Seed format error");
    } else {
        randombytes_buf(seed, sizeof seed);
    }
    if (!key_ok) {
        sodium_memzero(sk, sizeof sk);
        sodium_memzero(seed, sizeof seed);
        return IMGSEAL_FAIL;
    }

    // The key file and the signed image are staged and appear together once both are complete.
    int rc = IMGSEAL_FAIL;
    uint8_t* buf = nullptr;
    imgseal_out_file key_out;
    imgseal_out_file out;
    const bool writes_key = source != key_source::secret_key;
    struct stat key_st {};
    const bool key_existed = writes_key && stat(key_file, &key_st) == 0;
    FILE* in = std::fopen(in_name, "rb");
    if (in == nullptr) {
        imgseal_msg("Error: open input file fail");
    } else if (writes_key && !key_out.open(key_file, true)) {
        imgseal_msg("Error: create file fail");
    } else if (!out.open(out_name, false)) {
        imgseal_msg("Error: open output file fail");
    } else if ((buf = static_cast<uint8_t*>(std::malloc(padded + kTrailerLen))) == nullptr) {
        imgseal_msg("Error: alloc buffer fail");
    } else if (imgseal_read_full(in, buf, len) != len || std::ferror(in)) {
        imgseal_msg("Error: read input file fail");
    } else {
        uint8_t pk[32];
        bool ready = true;
        if (writes_key) {
            ready = rom_ed25519_gen_keypair(pk, sk, seed) == 0;
            if (!ready) {
                imgseal_msg("Error: Generate key fail");
            } else {
                ready = SBOOT_SaveKey(key_out, pk, sk);
            }
        }
        // 0xFF after the input: the padding to 4 bytes and the whole trailer.
        std::memset(buf + len, 0xFF, padded - len + kTrailerLen);
        uint8_t* trailer = buf + padded;
        const uint8_t* msg = has_header ? buf + kHeaderLen : buf;
        const size_t msg_len = has_header ? len - kHeaderLen : len;
        if (!ready) {
            // message printed
        } else if (rom_ed25519_gen_signature(trailer + kSigOffset, msg, msg_len, sk) != 0) {
            imgseal_msg("Error: generate signature fail");
        } else {
            // The header word is set after signing: kinds 1 and 2 never sign their header.
            if (has_header) {
                const uint32_t base = kind == 1 ? kKind1Base : kKind2Base;
                put_le32(buf + kHeaderWordOffset, static_cast<uint32_t>(padded) + base);
            }
            if (!out.write(buf, padded + kTrailerLen)) {
                imgseal_msg("Error: write output file fail");
            } else if (writes_key && !key_out.commit()) {
                imgseal_msg("Error: create file fail");
            } else if (!out.commit()) {
                imgseal_msg("Error: write output file fail");
                // A key file made for this image goes with it.
                if (writes_key && !key_existed) unlink(key_file);
            } else {
                rc = IMGSEAL_OK;
            }
        }
    }
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed, sizeof seed);
    std::free(buf);
    if (in != nullptr) std::fclose(in);
    return rc;
}
