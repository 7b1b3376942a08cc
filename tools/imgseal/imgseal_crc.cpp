// "crc": CRC-32 of the range an image's 32-byte header describes, written into that header.
//
// Header words (32-bit little-endian): offset 12 the load address of file offset 32, offset 20
// the CRC, offsets 24 and 28 the start and the (exclusive) end address of the covered range.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>

#include "imgseal.h"

namespace {

constexpr size_t kHeaderLen = 32;
constexpr long kCrcOffset = 20;
constexpr uint32_t kPoly = 0x04C11DB7;

// kTables[0] is the byte-at-a-time table: entry i is the register after shifting i << 24 through
// eight steps. kTables[k][i] is that register shifted on through k more zero bytes, so that eight
// bytes can be fed in one step (each byte through the table of the bytes that follow it).
using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables make_tables()
{
    crc_tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPoly : reg << 1;
        t[0][i] = reg;
    }
    for (size_t k = 1; k < t.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
    }
    return t;
}

constexpr crc_tables kTables = make_tables();
static_assert(kTables[0][1] == kPoly && kTables[0][255] == 0xB1F740B4u, "byte table");
static_assert(kTables[1][1] == (kTables[0][kPoly >> 24] ^ (kPoly << 8)), "zero-byte extension");

uint32_t get_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

uint32_t get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32Calc(const uint8_t* data, size_t length, uint32_t init)
{
    const auto& t = kTables;
    uint32_t reg = init;
    size_t i = 0;
    // Eight bytes a step: the register meets the first four, the last four enter fresh.
    for (; i + 8 <= length; i += 8) {
        const uint8_t* p = data + i;
        const uint32_t hi = reg ^ get_be32(p);
        reg = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; i < length; ++i) reg = (reg << 8) ^ t[0][(reg >> 24) ^ data[i]];
    return ~reg;
}

int CRC_AddToImageHeader(int argc, char** argv)
{
    if (argc < 1) {
        PrintHelp();
        return IMGSEAL_FAIL;
    }
    const char* name = argv[0];
    struct stat st {};
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
        imgseal_msg("Error: open input file fail");
        return IMGSEAL_FAIL;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size <= kHeaderLen) return IMGSEAL_OK;  // no data after the header: left as it is

    FILE* fp = std::fopen(name, "r+b");
    if (fp == nullptr) {
        imgseal_msg("Error: open input file fail");
        return IMGSEAL_FAIL;
    }
    int rc = IMGSEAL_FAIL;
    uint8_t header[kHeaderLen];
    if (imgseal_read_full(fp, header, kHeaderLen) != kHeaderLen) {
        imgseal_msg("Error: read input file fail");
    } else {
        const uint32_t load = get_le32(header + 12);
        const uint32_t start = get_le32(header + 24);
        const uint32_t end = get_le32(header + 28);
        // The addresses come from the file: the range must lie within the data after the header.
        // Nothing is written when it does not.
        if (start < load || end < start || static_cast<uint64_t>(end - load) > size - kHeaderLen) {
            imgseal_msg("Error: crc range out of file");
        } else if (std::fseek(fp, static_cast<long>(kHeaderLen + (start - load)), SEEK_SET) != 0) {
            imgseal_msg("Error: read input file fail");
        } else {
            constexpr size_t kReadLen = 256 * 1024;
            const std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadLen]);
            uint32_t left = end - start;
            uint32_t crc = crc32Calc(nullptr, 0, 0);
            bool ok = true;
            while (ok && left > 0) {
                const size_t want = left < kReadLen ? left : kReadLen;
                ok = imgseal_read_full(fp, buf.get(), want) == want;
                crc = crc32Calc(buf.get(), want, ~crc);
                left -= static_cast<uint32_t>(want);
            }
            if (!ok) {
                imgseal_msg("Error: read input file fail");
            } else {
                const uint8_t word[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                         static_cast<uint8_t>(crc >> 16),
                                         static_cast<uint8_t>(crc >> 24)};
                if (std::fseek(fp, kCrcOffset, SEEK_SET) == 0 && std::fwrite(word, 1, 4, fp) == 4 &&
                    std::fflush(fp) == 0) {
                    rc = IMGSEAL_OK;
                } else {
                    imgseal_msg("Error: write file fail");
                }
            }
        }
    }
    if (std::fclose(fp) != 0 && rc == IMGSEAL_OK) {
        imgseal_msg("Error: write file fail");
        rc = IMGSEAL_FAIL;
    }
    return rc;
}
