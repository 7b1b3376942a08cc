// Fuzz target: the encodings of the network applications: Base64 of the HTTP client's
// credentials (httpc_base64_encode) and the HTTP server's percent decoding of query strings
// (httpd_query_remove_special).
//
// Input: one byte that picks the encoding (bit 0) and a byte of the output room, then the
// source bytes. Buffers are exactly their size on the heap, so that a byte read or written
// beyond them is seen.
// Rules checked: Base64 succeeds exactly when the room holds the encoding and its terminating
// zero, and then writes what mbed TLS's encoder writes, which mbed TLS's decoder reads back to
// the source; nothing is written when it fails. Percent decoding writes at most the room it is
// given and exactly what a plain reading of the rule gives (a "%" and the two characters after
// it make one byte, a "%" with fewer than two characters after it ends the decoding, a
// character above 0x40 counts as itself with bit 5 cleared minus 0x37, any other as itself
// minus 0x30), and leaves the rest of the room untouched.
#include <mbedtls/base64.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "httpc_lib.h"
#include "netapps_httpd.h"

using namespace zor_fuzz;

namespace {

constexpr uint8_t kUntouched = 0xA5;

void base64(const std::string& src, size_t room)
{
    std::unique_ptr<uint8_t[]> dst(new uint8_t[room + 1]);  // +1: room 0 still has an address
    std::memset(dst.get(), kUntouched, room + 1);
    std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() + 1]);
    std::memcpy(in.get(), src.data(), src.size());
    const int r = httpc_base64_encode(dst.get(), uint32_t(room), in.get(), uint32_t(src.size()));
    const size_t need = 4 * ((src.size() + 2) / 3);
    ZOR_FUZZ_CHECK((r == 0) == (room >= need + 1));
    if (r != 0) {
        for (size_t i = 0; i <= room; ++i) ZOR_FUZZ_CHECK(dst[i] == kUntouched);
        return;
    }
    unsigned char want[4 * 400 + 8];
    size_t want_len = 0;
    ZOR_FUZZ_CHECK(mbedtls_base64_encode(want, sizeof want, &want_len,
                                         reinterpret_cast<const unsigned char*>(src.data()),
                                         src.size()) == 0);
    ZOR_FUZZ_CHECK(want_len == need);
    ZOR_FUZZ_CHECK(std::memcmp(dst.get(), want, need) == 0);
    ZOR_FUZZ_CHECK(dst[need] == 0);
    for (size_t i = need + 1; i <= room; ++i) ZOR_FUZZ_CHECK(dst[i] == kUntouched);
    unsigned char back[400 + 4];
    size_t back_len = 0;
    ZOR_FUZZ_CHECK(mbedtls_base64_decode(back, sizeof back, &back_len, dst.get(), need) == 0);
    ZOR_FUZZ_CHECK(back_len == src.size() && std::memcmp(back, src.data(), back_len) == 0);
}

uint8_t hex_digit(uint8_t c)
{
    return uint8_t(c > 0x40 ? (c & ~0x20) - 0x37 : c - 0x30);
}

void percent(const std::string& src, size_t room)
{
    std::unique_ptr<uint8_t[]> in(new uint8_t[src.size() + 1]);
    std::memcpy(in.get(), src.data(), src.size());
    std::unique_ptr<uint8_t[]> dst(new uint8_t[room + 1]);
    std::memset(dst.get(), kUntouched, room + 1);
    httpd_query_remove_special(in.get(), src.size(), dst.get(), room);
    std::string want;
    for (size_t i = 0; i < src.size() && want.size() < room;) {
        const uint8_t c = uint8_t(src[i]);
        if (c != '%') {
            want += char(c);
            ++i;
            continue;
        }
        if (src.size() - i < 3) break;
        want +=
            char(uint8_t((hex_digit(uint8_t(src[i + 1])) << 4) | hex_digit(uint8_t(src[i + 2]))));
        i += 3;
    }
    ZOR_FUZZ_CHECK(std::memcmp(dst.get(), want.data(), want.size()) == 0);
    for (size_t i = want.size(); i <= room; ++i) ZOR_FUZZ_CHECK(dst[i] == kUntouched);
    ZOR_FUZZ_CHECK(std::memcmp(in.get(), src.data(), src.size()) == 0);  // the source is read only
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t kind = in.byte();
    size_t room = in.byte();
    room |= size_t(in.byte() & 3) << 8;
    const std::string src = in.bytes(400);
    if (kind & 1)
        percent(src, room);
    else
        base64(src, room);
    return 0;
}
