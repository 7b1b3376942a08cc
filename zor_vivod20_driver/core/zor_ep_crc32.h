// CRC-32 of the qCRC request: polynomial 0x04C11DB7, most significant bit first, no
// reflection and no final XOR; the caller gives the seed.
#ifndef ZOR_EP_CRC32_H
#define ZOR_EP_CRC32_H

#include <array>

// Entry i: i shifted to the top byte, then eight steps of the polynomial division.
extern const std::array<unsigned int, 256> crc32_table;

unsigned int zor_ep_crc32(const unsigned char* buf, int len, unsigned int crc);
// The CRC after `n` zero bytes more, without stepping through them: a run of zeros multiplies
// the remainder by x^(8n) modulo the polynomial.
unsigned int zor_ep_crc32_zeros(unsigned int crc, unsigned long long n);

#endif
