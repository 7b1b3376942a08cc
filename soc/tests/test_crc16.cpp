// CRC-16 of the applications (reflected polynomial 0xA001, seed given by the caller, no final
// XOR): catalogue vectors, the table against a bit-at-a-time oracle, chained runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blehost_crc16.h"

namespace {

uint16_t crc_of(const std::string& s, uint16_t seed)
{
    return btxfcs(seed, reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size()));
}

// The same CRC one bit at a time, independent of the table.
uint16_t crc_bitwise(const std::vector<uint8_t>& data, uint16_t crc)
{
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001u) : crc >> 1;
    }
    return crc;
}

TEST(Crc16, PublishedVectors)
{
    const struct {
        const char* text;
        uint16_t seed;
        uint16_t crc;
    } cases[] = {
        {"123456789", 0x0000, 0xBB3D},  // the catalogue check value of CRC-16/ARC
        {"abc", 0x0000, 0x9738},
        {"123456789", 0xFFFF, 0x4B37},  // the same register from all ones: CRC-16/MODBUS
        {"a", 0x0000, 0xE8C1},
        {"bc", 0xE8C1, 0x9738},  // continued from the CRC of "a"
        {"", 0x1234, 0x1234},    // no bytes: the seed
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc_of(c.text, c.seed), c.crc)
            << "'" << c.text << "' seed " << std::hex << c.seed;
}

TEST(Crc16, NullDataWithLengthZeroIsTheSeed)
{
    EXPECT_EQ(btxfcs(0x1234, nullptr, 0), 0x1234);
}

TEST(Crc16, TableEntries)
{
    EXPECT_EQ(btxfcsTab[0], 0x0000);
    EXPECT_EQ(btxfcsTab[1], 0xC0C1);
    EXPECT_EQ(btxfcsTab[128], 0xA001);
    EXPECT_EQ(btxfcsTab[255], 0x4040);
    for (unsigned i = 0; i < 256; i++) EXPECT_EQ(btxfcsTab[i], crc_bitwise({uint8_t(i)}, 0)) << i;
}

TEST(Crc16, ChainedCallsEqualOneCall)
{
    std::vector<uint8_t> data(4099);
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const uint16_t whole = btxfcs(0, data.data(), uint16_t(data.size()));
    EXPECT_EQ(whole, crc_bitwise(data, 0));
    for (uint16_t split : {0, 1, 7, 1024, 4098, 4099}) {
        const uint16_t first = btxfcs(0, data.data(), split);
        EXPECT_EQ(btxfcs(first, data.data() + split, uint16_t(data.size() - split)), whole)
            << "split at " << split;
    }
}

TEST(Crc16, LongestRun)
{
    std::vector<uint8_t> data(0xFFFF, 0x5A);
    EXPECT_EQ(btxfcs(0, data.data(), 0xFFFF), crc_bitwise(data, 0));
}

}  // namespace
