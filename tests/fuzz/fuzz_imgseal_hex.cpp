// Fuzz target: the hexadecimal fields of Imgseal's command line: the byte fields of keys, IVs
// and seeds (StringScanf, imgseal_hex_bytes), the image kind of "sboot" (SBOOT_ParseKind) and
// the flash address of "mive", which "mive" reads with its key and IV fields before it touches a
// file.
//
// Input: one byte (bit 0: run "mive" with the fields), then up to three fields separated by
// "\n": the address or kind field, the key field and the IV field. Each field is a text of
// exactly its length and its terminating zero.
// Rules checked: the byte fields convert at most the count asked for, each slot a byte and no
// slot written beyond the count, only for counts of 16, 32 and 64; a whole field converts
// exactly when every byte converted; the kind reads as strtoull reads it; "mive" succeeds
// exactly when address, key and IV are each well formed (the address a hexadecimal number of
// at most 32 bits, "0x" allowed), and then its output is the AES-128-CTR of the input under
// the counter block of that address, as OpenSSL computes it.
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "imgseal.h"

using namespace zor_fuzz;

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// A text of exactly its bytes and the terminating zero, on the heap: a read past it is seen.
std::unique_ptr<char[]> text_of(const std::string& s)
{
    std::unique_ptr<char[]> t(new char[s.size() + 1]);
    std::memcpy(t.get(), s.data(), s.size());
    t[s.size()] = '\0';
    return t;
}

void check_byte_fields(const char* text, size_t len)
{
    for (int n : {16, 32, 64, 0, 20, 65}) {
        uint32_t out[66];
        for (uint32_t& v : out) v = kUntouched;
        const int got = StringScanf(text, out, n);
        if (n != 16 && n != 32 && n != 64) {
            ZOR_FUZZ_CHECK(got == 0);
            for (uint32_t v : out) ZOR_FUZZ_CHECK(v == kUntouched);
            continue;
        }
        ZOR_FUZZ_CHECK(got >= 0 && got <= n);
        ZOR_FUZZ_CHECK(static_cast<size_t>(got) * 2 <= len);
        for (int i = 0; i < got; ++i) ZOR_FUZZ_CHECK(out[i] <= 0xFF);
        for (int i = got; i < 66; ++i) ZOR_FUZZ_CHECK(out[i] == kUntouched);

        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(n)]);
        const bool whole = imgseal_hex_bytes(text, bytes.get(), n);
        ZOR_FUZZ_CHECK(whole == (got == n));
        if (whole)
            for (int i = 0; i < n; ++i) ZOR_FUZZ_CHECK(bytes[i] == out[i]);
    }
}

bool all_hex(const char* p)
{
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

void check_kind(const char* text)
{
    uint64_t kind = 0x1234;
    const bool ok = SBOOT_ParseKind(text, &kind);
    const bool prefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = prefix ? text + 2 : text;
    if (!all_hex(digits)) {
        ZOR_FUZZ_CHECK(!ok && kind == 0x1234);
        return;
    }
    // A hexadecimal number: strtoull reads the same value, or finds it too large.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, 16);
    ZOR_FUZZ_CHECK(*end == '\0');
    ZOR_FUZZ_CHECK(ok == (errno != ERANGE));
    ZOR_FUZZ_CHECK(ok ? kind == v : kind == 0x1234);
}

// The flash address as "mive" must take it: hexadecimal, "0x" allowed, at most 32 bits.
bool address_of(const char* text, uint32_t* addr)
{
    const bool prefix = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = prefix ? text + 2 : text;
    if (!all_hex(digits)) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(digits, nullptr, 16);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *addr = static_cast<uint32_t>(v);
    return true;
}

const unsigned char kImage[] = "An image of two and a half AES blocks, for mive.";

std::string ctr_of(const uint8_t key[16], const uint8_t block[16])
{
    std::string out(sizeof kImage, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ZOR_FUZZ_CHECK(ctx != nullptr &&
                   EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, block) == 1 &&
                   EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, kImage,
                                     static_cast<int>(sizeof kImage)) == 1 &&
                   n == static_cast<int>(sizeof kImage));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

void check_mive(const std::string& addr_field, const std::string& key_field,
                const std::string& iv_field)
{
    const std::string in_name = work_path("mive.in"), out_name = work_path("mive.out");
    std::remove(out_name.c_str());
    auto addr_text = text_of(addr_field), key_text = text_of(key_field),
         iv_text = text_of(iv_field);
    char* argv[] = {const_cast<char*>(in_name.c_str()), const_cast<char*>(out_name.c_str()),
                    addr_text.get(), key_text.get(), iv_text.get()};
    const int rc = MIVE_ImageEncrypt(5, argv);

    uint32_t addr = 0;
    uint8_t key[16], iv[16];
    const bool well_formed = address_of(addr_text.get(), &addr) &&
                             imgseal_hex_bytes(key_text.get(), key, 16) &&
                             imgseal_hex_bytes(iv_text.get(), iv, 16);
    ZOR_FUZZ_CHECK((rc == IMGSEAL_OK) == well_formed);
    std::string out;
    if (!well_formed) {
        ZOR_FUZZ_CHECK(!read_file(out_name, &out));  // nothing was written
        return;
    }
    uint8_t block[16];
    std::memcpy(block, iv, 12);
    block[12] = 0;
    block[13] = static_cast<uint8_t>(addr >> 20);
    block[14] = static_cast<uint8_t>(addr >> 12);
    block[15] = static_cast<uint8_t>(addr >> 4);
    ZOR_FUZZ_CHECK(read_file(out_name, &out));
    ZOR_FUZZ_CHECK(out == ctr_of(key, block));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_stdout();
    write_file(work_path("mive.in"), kImage, sizeof kImage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const bool mive = in.byte() & 1;
    const std::string f0 = in.until('\n'), f1 = in.until('\n'), f2 = in.until('\n');
    for (const std::string* f : {&f0, &f1, &f2}) {
        auto t = text_of(*f);
        check_byte_fields(t.get(), std::strlen(t.get()));
    }
    check_kind(text_of(f0).get());
    if (mive) check_mive(f0, f1, f2);
    return 0;
}
