// CRC-32 of the qCRC request: polynomial 0x04C11DB7, most significant bit first, no reflection,
// no final XOR.
#include "zor_ep_crc32.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<unsigned int, 256> make_crc32_table()
{
    std::array<unsigned int, 256> t{};
    for (unsigned int i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

}  // namespace

// Built at compile time: there is no first-use build and so nothing to race on.
constexpr std::array<unsigned int, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x04C11DB7u && crc32_table[255] == 0xB1F740B4u);

unsigned int zor_ep_crc32(const unsigned char* buf, int len, unsigned int crc)
{
    if (buf == nullptr || len <= 0) return crc;
    uint32_t c = crc;
    for (int i = 0; i < len; i++) c = crc32_table[((c >> 24) ^ buf[i]) & 0xFFu] ^ (c << 8);
    return c;
}
