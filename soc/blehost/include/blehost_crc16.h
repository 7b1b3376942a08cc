/*
 * CRC-16 for applications: crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) for each byte,
 * starting from the caller's seed, with no final XOR. With seed 0 this is CRC-16/ARC; a run
 * can be continued by passing the previous result as the seed.
 */
#ifndef BLEHOST_CRC16_H
#define BLEHOST_CRC16_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t btxfcsTab[256];

uint16_t btxfcs(uint16_t seed, const uint8_t* p_data, uint16_t length);

#ifdef __cplusplus
}
#endif

#endif
