// Fuzz target: Imgseal's readers of an image's 32-byte header: "crc", which takes the range to
// check from the header's addresses and writes the CRC-32 into the header, and "sboot" of the
// image kinds 1 and 2, which leave the header unsigned and set its size word.
//
// Input: one byte (bit 0: "sboot" rather than "crc"; bit 1: kind 2 rather than 1), then the
// image.
// Rules checked for "crc": an image of at most the header is left as it is; a header whose range
// (start and end address, offsets 24 and 28, against the load address at offset 12) leaves the
// data after the header is refused and the image left as it is; otherwise only the CRC word at
// offset 20 changes, to the CRC-32 (polynomial 0x04C11DB7, MSB first, not reflected, register
// 0, complemented) of that range, computed here bit by bit. For "sboot": an image shorter than
// the header is refused with no output, any other is signed whole (fuzz_sboot.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "fuzz_sboot.h"
#include "imgseal.h"

using namespace zor_fuzz;

namespace {

std::string img_name, out_name;

// A consistent key pair: seed 32 bytes, then the public key of the seed.
constexpr char kSecretKey[] =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

uint32_t le32(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t crc_bitwise(const unsigned char* p, size_t n)
{
    uint32_t reg = 0;
    for (size_t i = 0; i < n; ++i) {
        reg ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return ~reg;
}

void check_crc(const std::string& image)
{
    write_file(img_name, image.data(), image.size());
    char* argv[] = {img_name.data()};
    const int rc = CRC_AddToImageHeader(1, argv);
    std::string after;
    ZOR_FUZZ_CHECK(read_file(img_name, &after));
    if (image.size() <= 32) {
        ZOR_FUZZ_CHECK(rc == IMGSEAL_OK && after == image);
        return;
    }
    const uint32_t load = le32(image, 12), start = le32(image, 24), end = le32(image, 28);
    const uint64_t data = image.size() - 32;
    if (start < load || end < start || static_cast<uint64_t>(end) - load > data) {
        ZOR_FUZZ_CHECK(rc == IMGSEAL_FAIL && after == image);
        return;
    }
    ZOR_FUZZ_CHECK(rc == IMGSEAL_OK);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    const uint32_t crc = crc_bitwise(bytes + 32 + (start - load), end - start);
    std::string expect = image;
    for (int i = 0; i < 4; ++i) expect[20 + i] = static_cast<char>(crc >> (8 * i));
    ZOR_FUZZ_CHECK(after == expect);
}

void check_sboot(const std::string& image, unsigned kind)
{
    write_file(img_name, image.data(), image.size());
    std::remove(out_name.c_str());
    char kind_text[2] = {static_cast<char>('0' + kind), '\0'};
    char zero[] = "0";
    char key[sizeof kSecretKey];
    std::memcpy(key, kSecretKey, sizeof key);
    char* argv[] = {img_name.data(), out_name.data(), zero, key, kind_text};
    const int rc = SBOOT_GenSignature(5, argv);
    std::string out;
    if (image.size() < 32) {
        ZOR_FUZZ_CHECK(rc == IMGSEAL_FAIL && !read_file(out_name, &out));
        return;
    }
    ZOR_FUZZ_CHECK(rc == IMGSEAL_OK && read_file(out_name, &out));
    uint8_t sk[64];
    ZOR_FUZZ_CHECK(imgseal_hex_bytes(kSecretKey, sk, 64));
    check_signed_image(image, out, kind, sk);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_stdout();
    img_name = work_path("image.bin");
    out_name = work_path("image.signed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t how = in.byte();
    const std::string image = in.rest();
    if (how & 1)
        check_sboot(image, (how & 2) ? 2 : 1);
    else
        check_crc(image);
    return 0;
}
