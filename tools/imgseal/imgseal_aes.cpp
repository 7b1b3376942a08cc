// "mive" and "rdp": AES-128 image encryption for the chip's two decryption engines.
//   mive  counter mode, the counter block built from the IV and the image's flash address; the
//         whole file is one AES-128-CTR stream (NIST SP 800-38A), the block incremented as a
//         128-bit big-endian number.
//   rdp   ECB over the input zero-padded (in place) to 16 bytes, then a 4-byte XOR check word.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "imgseal.h"

namespace {

// Both commands stream the file through one buffer. Every read but the last fills it, so every
// chunk boundary but the end of the file falls on a 16-byte block boundary and the result is the
// same for any whole number of blocks per chunk, 1,024 bytes or this larger size, which saves
// the system calls and cipher calls of small chunks.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kBlock = 16;
static_assert(kChunk % 1024 == 0, "a chunk holds whole 1,024-byte chunks");

struct chunk_buffer {
    uint8_t* data = static_cast<uint8_t*>(std::malloc(kChunk));
    chunk_buffer() = default;
    chunk_buffer(const chunk_buffer&) = delete;
    chunk_buffer& operator=(const chunk_buffer&) = delete;
    ~chunk_buffer()
    {
        if (data != nullptr) OPENSSL_cleanse(data, kChunk);
        std::free(data);
    }
};

// XORs byte i of buf into check byte i mod 4 (every 4-byte group of buf into the check, byte j of
// a group into check byte j), eight bytes a step.
void xor_check(const uint8_t* buf, size_t len, uint8_t check[4])
{
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, buf + i, 8);
        acc ^= w;
    }
    uint8_t lanes[8];
    std::memcpy(lanes, &acc, 8);  // byte k of the memory image holds the bytes 8n + k
    for (int j = 0; j < 4; ++j) check[j] ^= static_cast<uint8_t>(lanes[j] ^ lanes[j + 4]);
    for (; i < len; ++i) check[i & 3] ^= buf[i];
}

struct evp_ctx_free {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using evp_ctx = std::unique_ptr<EVP_CIPHER_CTX, evp_ctx_free>;

evp_ctx make_ctx(const EVP_CIPHER* cipher, const uint8_t key[16], const uint8_t* iv)
{
    evp_ctx ctx(EVP_CIPHER_CTX_new());
    if (ctx == nullptr || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, 1) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return nullptr;
    }
    return ctx;
}

// Flash address argument: a 32-bit hexadecimal number, "0x" allowed.
bool parse_addr(const char* text, uint32_t* addr)
{
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint32_t v = 0;
    int digits = 0;
    for (; *p != '\0'; ++p, ++digits) {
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
        if (v > 0x0FFFFFFFu) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *addr = v;
    return digits > 0;
}

}  // namespace

void MIVE_CounterBlock(const uint8_t iv[16], uint32_t addr, uint8_t block[16])
{
    std::memcpy(block, iv, 12);
    block[12] = 0x00;
    block[13] = static_cast<uint8_t>(addr >> 20);
    block[14] = static_cast<uint8_t>(addr >> 12);
    block[15] = static_cast<uint8_t>(addr >> 4);
}

size_t AES_ecb_encrypt_round(const uint8_t* in, uint8_t* out, size_t length, EVP_CIPHER_CTX* key)
{
    const size_t whole = length / kBlock * kBlock;
    int n = 0;
    // ECB without padding: one call over the whole blocks gives the same bytes as one per block.
    if (whole > 0 && (EVP_CipherUpdate(key, out, &n, in, static_cast<int>(whole)) != 1 ||
                      static_cast<size_t>(n) != whole)) {
        return 0;
    }
    if (whole == length) return whole;
    uint8_t last[kBlock] = {};
    std::memcpy(last, in + whole, length - whole);
    if (EVP_CipherUpdate(key, out + whole, &n, last, static_cast<int>(kBlock)) != 1 ||
        static_cast<size_t>(n) != kBlock) {
        return 0;
    }
    return whole + kBlock;
}

int MIVE_ImageEncrypt(int argc, char** argv)
{
    if (argc < 5) {
        PrintHelp();
        return IMGSEAL_FAIL;
    }
    uint32_t addr = 0;
    uint8_t key[16];
    uint8_t iv[16];
    if (!parse_addr(argv[2], &addr)) {
        imgseal_msg("Error: addr format error");
        return IMGSEAL_FAIL;
    }
    if (!imgseal_hex_bytes(argv[3], key, 16)) {
        imgseal_msg("Error: key format error");
        return IMGSEAL_FAIL;
    }
    if (!imgseal_hex_bytes(argv[4], iv, 16)) {
        OPENSSL_cleanse(key, sizeof key);
        imgseal_msg("Error: iv format error");
        return IMGSEAL_FAIL;
    }
    uint8_t counter[16];
    MIVE_CounterBlock(iv, addr, counter);

    int rc = IMGSEAL_FAIL;
    imgseal_out_file out;
    evp_ctx ctx;
    chunk_buffer buf;
    FILE* in = std::fopen(argv[0], "rb");
    if (in == nullptr) {
        imgseal_msg("Error: open input file fail");
    } else if (!out.open(argv[1], false)) {
        imgseal_msg("Error: open output file fail");
    } else if ((ctx = make_ctx(EVP_aes_128_ctr(), key, counter)) == nullptr) {
        imgseal_msg("Error: encrypt fail");
    } else if (buf.data == nullptr) {
        imgseal_msg("Error: alloc buffer fail");
    } else {
        uint8_t* data = buf.data;
        rc = IMGSEAL_OK;
        for (;;) {
            // Full chunks until the end keep every chunk boundary on a block boundary, so one
            // continuing context is the same stream as a fresh keystream position per chunk.
            const size_t n = imgseal_read_full(in, data, kChunk);
            if (std::ferror(in)) {
                imgseal_msg("Error: read input file fail");
                rc = IMGSEAL_FAIL;
                break;
            }
            if (n == 0) break;
            int done = 0;  // encrypted in place
            if (EVP_EncryptUpdate(ctx.get(), data, &done, data, static_cast<int>(n)) != 1 ||
                static_cast<size_t>(done) != n) {
                imgseal_msg("Error: encrypt fail");
                rc = IMGSEAL_FAIL;
                break;
            }
            if (!out.write(data, n)) {
                imgseal_msg("Error: write output file fail");
                rc = IMGSEAL_FAIL;
                break;
            }
        }
        if (rc == IMGSEAL_OK && !out.commit()) {
            imgseal_msg("Error: write output file fail");
            rc = IMGSEAL_FAIL;
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    if (in != nullptr) std::fclose(in);
    return rc;
}

bool RDP_PadFile(const char* name)
{
    // Only an existing file is padded: opening for appending would create a missing input.
    FILE* fp = std::fopen(name, "r+b");
    if (fp == nullptr) {
        imgseal_msg("Error: open file fail");
        return false;
    }
    bool ok = std::fseek(fp, 0, SEEK_END) == 0;
    const long len = ok ? std::ftell(fp) : -1;
    ok = len >= 0;
    if (ok) {
        static constexpr uint8_t kZeros[kBlock] = {};
        const size_t pad = (kBlock - static_cast<size_t>(len) % kBlock) % kBlock;
        ok = pad == 0 || std::fwrite(kZeros, 1, pad, fp) == pad;
    }
    ok = std::fclose(fp) == 0 && ok;
    if (!ok) imgseal_msg("Error: write file fail");
    return ok;
}

int RDP_ImageEncrypt(int argc, char** argv)
{
    if (argc < 3) {
        PrintHelp();
        return IMGSEAL_FAIL;
    }
    uint8_t key[16];
    if (!imgseal_hex_bytes(argv[2], key, 16)) {
        imgseal_msg("Error: key format error");
        return IMGSEAL_FAIL;
    }
    int rc = IMGSEAL_FAIL;
    imgseal_out_file out;
    evp_ctx ctx;
    chunk_buffer buf;
    FILE* in = nullptr;
    // The output is made ready first, so that a command that cannot write its output does not
    // pad the input either.
    if (!out.open(argv[1], false)) {
        imgseal_msg("Error: open output file fail");
    } else if (!RDP_PadFile(argv[0])) {
        // message printed
    } else if ((in = std::fopen(argv[0], "rb")) == nullptr) {
        imgseal_msg("Error: open input file fail");
    } else if ((ctx = make_ctx(EVP_aes_128_ecb(), key, nullptr)) == nullptr) {
        imgseal_msg("Error: encrypt fail");
    } else if (buf.data == nullptr) {
        imgseal_msg("Error: alloc buffer fail");
    } else {
        uint8_t* data = buf.data;
        uint8_t check[4] = {};
        rc = IMGSEAL_OK;
        for (;;) {
            size_t n = imgseal_read_full(in, data, kChunk);
            if (std::ferror(in)) {
                imgseal_msg("Error: read input file fail");
                rc = IMGSEAL_FAIL;
                break;
            }
            if (n == 0) break;
            // The input was padded to whole blocks; should it have changed since, the last block is
            // zero-extended here exactly as the padding would have done.
            const size_t whole = (n + kBlock - 1) / kBlock * kBlock;
            std::memset(data + n, 0, whole - n);
            n = whole;
            xor_check(data, n, check);
            if (AES_ecb_encrypt_round(data, data, n, ctx.get()) != n) {  // in place
                imgseal_msg("Error: encrypt fail");
                rc = IMGSEAL_FAIL;
                break;
            }
            if (!out.write(data, n)) {
                imgseal_msg("Error: write output file fail");
                rc = IMGSEAL_FAIL;
                break;
            }
        }
        if (rc == IMGSEAL_OK && !(out.write(check, sizeof check) && out.commit())) {
            imgseal_msg("Error: write output file fail");
            rc = IMGSEAL_FAIL;
        }
    }
    OPENSSL_cleanse(key, sizeof key);
    if (in != nullptr) std::fclose(in);
    return rc;
}
