// CRC-32 of the qCRC request (polynomial 0x04C11DB7, MSB first, no reflection, no final XOR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_crc32.h"

namespace {

unsigned int crc_of(const std::string& s, unsigned int seed)
{
    return zor_ep_crc32(reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<int>(s.size()), seed);
}

// Bit-at-a-time reference of the same CRC, independent of the table.
unsigned int crc_bitwise(const std::vector<unsigned char>& data, unsigned int crc)
{
    for (unsigned char b : data) {
        crc ^= static_cast<unsigned int>(b) << 24;
        for (int k = 0; k < 8; k++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace

TEST(Crc32, PublishedVectors)
{
    struct {
        const char* text;
        unsigned int seed;
        unsigned int crc;
    } const cases[] = {
        {"123456789", 0xFFFFFFFFu, 0x0376E6E7u},  // the catalogue check value
        {"abc", 0xFFFFFFFFu, 0x9B73448Cu},       {"abc", 0x00000000u, 0x2C17398Cu},
        {"a", 0xFFFFFFFFu, 0xE66C6494u},         {"bc", 0xE66C6494u, 0x9B73448Cu},
        {"", 0x12345678u, 0x12345678u},  // no bytes: the seed
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc_of(c.text, c.seed), c.crc)
            << "'" << c.text << "' seed " << std::hex << c.seed;
}

TEST(Crc32, TableEntries)
{
    EXPECT_EQ(crc32_table[0], 0x00000000u);
    EXPECT_EQ(crc32_table[1], 0x04C11DB7u);
    EXPECT_EQ(crc32_table[128], 0x690CE0EEu);
    EXPECT_EQ(crc32_table[255], 0xB1F740B4u);
    for (unsigned int i = 0; i < 256; i++)
        EXPECT_EQ(crc32_table[i], crc_bitwise({static_cast<unsigned char>(i)}, 0)) << i;
}

TEST(Crc32, ChainedCallsEqualOneCall)
{
    std::vector<unsigned char> data(4099);
    unsigned int x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    const unsigned int whole =
        zor_ep_crc32(data.data(), static_cast<int>(data.size()), 0xFFFFFFFFu);
    EXPECT_EQ(whole, crc_bitwise(data, 0xFFFFFFFFu));
    for (int split : {0, 1, 7, 1024, 4098, 4099}) {
        unsigned int first = zor_ep_crc32(data.data(), split, 0xFFFFFFFFu);
        unsigned int second =
            zor_ep_crc32(data.data() + split, static_cast<int>(data.size()) - split, first);
        EXPECT_EQ(second, whole) << "split at " << split;
    }
}

TEST(Crc32, NegativeLengthChangesNothing)
{
    const unsigned char b[1] = {0x61};
    EXPECT_EQ(zor_ep_crc32(b, -5, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(zor_ep_crc32(nullptr, 0, 7u), 7u);
}

// Eight bytes go in one step: every length around the step's edges, from every start in a word,
// against the bit-at-a-time reference, each in an exact-size buffer (the sanitiser sees any
// read past its end).
TEST(Crc32, EveryLengthAndStartMatchesTheReference)
{
    unsigned int x = 777;
    for (size_t start = 0; start < 8; ++start)
        for (size_t len = 0; len <= 40; ++len) {
            std::vector<unsigned char> data(len);
            for (auto& b : data) {
                x = x * 1103515245u + 12345u;
                b = static_cast<unsigned char>(x >> 16);
            }
            std::vector<unsigned char> buf(start + len);
            std::copy(data.begin(), data.end(), buf.begin() + static_cast<long>(start));
            EXPECT_EQ(zor_ep_crc32(buf.data() + start, static_cast<int>(len), 0x12345678u),
                      crc_bitwise(data, 0x12345678u))
                << "start " << start << ", length " << len;
        }
}

// A run of zeros taken at once gives the CRC of stepping through them, whatever the seed.
TEST(Crc32, ZeroRunEqualsTheZeroBytes)
{
    const std::vector<unsigned char> zeros(70000, 0);
    for (unsigned int seed : {0xFFFFFFFFu, 0x00000000u, 0x0376E6E7u, 0x80000001u})
        for (int n : {0, 1, 7, 8, 9, 255, 4096, 65537, 70000})
            EXPECT_EQ(zor_ep_crc32_zeros(seed, static_cast<unsigned long long>(n)),
                      zor_ep_crc32(zeros.data(), n, seed))
                << std::hex << seed << " " << std::dec << n;
}
