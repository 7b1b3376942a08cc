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

// Entry [k][i]: the CRC of byte i followed by k zero bytes, so that eight bytes go in one step
// of eight look-ups ([0] is crc32_table).
constexpr std::array<std::array<unsigned int, 256>, 8> make_slice_tables()
{
    std::array<std::array<unsigned int, 256>, 8> t{};
    t[0] = make_crc32_table();
    for (int k = 1; k < 8; k++)
        for (unsigned int i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr std::array<std::array<unsigned int, 256>, 8> slices = make_slice_tables();

uint32_t be32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// Built at compile time: there is no first-use build and so nothing to race on.
constexpr std::array<unsigned int, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x04C11DB7u && crc32_table[255] == 0xB1F740B4u);

unsigned int zor_ep_crc32(const unsigned char* buf, int len, unsigned int crc)
{
    if (buf == nullptr || len <= 0) return crc;
    uint32_t c = crc;
    int i = 0;
    for (; len - i >= 8; i += 8) {
        const uint32_t hi = c ^ be32(buf + i);
        const uint32_t lo = be32(buf + i + 4);
        c = slices[7][hi >> 24] ^ slices[6][(hi >> 16) & 0xFFu] ^ slices[5][(hi >> 8) & 0xFFu] ^
            slices[4][hi & 0xFFu] ^ slices[3][lo >> 24] ^ slices[2][(lo >> 16) & 0xFFu] ^
            slices[1][(lo >> 8) & 0xFFu] ^ slices[0][lo & 0xFFu];
    }
    for (; i < len; i++) c = crc32_table[((c >> 24) ^ buf[i]) & 0xFFu] ^ (c << 8);
    return c;
}

namespace {

// a * b modulo the polynomial (bit 31 the coefficient of x^31).
uint32_t mul_mod(uint32_t a, uint32_t b)
{
    uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        if ((b >> i) & 1u) r ^= a;
    }
    return r;
}

}  // namespace

unsigned int zor_ep_crc32_zeros(unsigned int crc, unsigned long long n)
{
    uint32_t shift = 1;      // x^0
    uint32_t step = 0x100u;  // x^8: one zero byte
    for (; n != 0; n >>= 1) {
        if (n & 1u) shift = mul_mod(shift, step);
        step = mul_mod(step, step);
    }
    return mul_mod(crc, shift);
}
