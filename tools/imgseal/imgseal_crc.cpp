// "crc": CRC-32 of the range an image's 32-byte header describes, written into that header.
//
// Header words (32-bit little-endian): offset 12 the load address of file offset 32, offset 20
// the CRC, offsets 24 and 28 the start and the (exclusive) end address of the covered range.
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "imgseal.h"

namespace {

constexpr size_t kHeaderLen = 32;
constexpr long kCrcOffset = 20;
constexpr uint32_t kPoly = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPoly : reg << 1;
        table[i] = reg;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

uint32_t get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32Calc(const uint8_t* data, size_t length, uint32_t init)
{
    uint32_t reg = init;
    for (size_t i = 0; i < length; ++i) reg = (reg << 8) ^ kTable[(reg >> 24) ^ data[i]];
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
            uint8_t buf[64 * 1024];
            uint32_t left = end - start;
            uint32_t crc = crc32Calc(nullptr, 0, 0);
            bool ok = true;
            while (ok && left > 0) {
                const size_t want = left < sizeof buf ? left : sizeof buf;
                ok = imgseal_read_full(fp, buf, want) == want;
                crc = crc32Calc(buf, want, ~crc);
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
