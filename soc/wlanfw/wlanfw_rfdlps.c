/*
 * The RF calibration values kept across power gating: packed from the RF registers into two
 * words and written back under their latch bits. One source for both builds of the firmware.
 */
#include "wlanfw_rfdlps.h"

#define RF(off) (0x40083000u + (uint32_t)(off))

static uint32_t bits_of(uint32_t v, unsigned lo, unsigned n)
{
    return (v >> lo) & ((1u << n) - 1u);
}

static uint32_t with_bits(uint32_t v, unsigned lo, unsigned n, uint32_t field)
{
    const uint32_t m = ((1u << n) - 1u) << lo;
    return (v & ~m) | ((field << lo) & m);
}

void RfDlpsParmPack(uint32_t words[2])
{
    const uint32_t x2k = wlan_reg_read32(RF(0xB20));
    const uint32_t a88 = wlan_reg_read32(RF(0xA88));
    const uint32_t a8c = wlan_reg_read32(RF(0xA8C));
    const uint32_t a54 = wlan_reg_read32(RF(0xA54));
    const uint32_t a58 = wlan_reg_read32(RF(0xA58));
    const uint32_t rck = wlan_reg_read32(RF(0x86C));
    const uint32_t lok = wlan_reg_read32(RF(0x960));
    words[0] = bits_of(x2k, 18, 1) | bits_of(x2k, 17, 1) << 1 | bits_of(x2k, 13, 4) << 2 |
               bits_of(x2k, 3, 3) << 6 | bits_of(a88, 6, 2) << 9 | bits_of(a8c, 15, 5) << 11 |
               bits_of(a54, 6, 2) << 16 | bits_of(a58, 15, 5) << 18 | bits_of(rck, 15, 5) << 23;
    words[1] = bits_of(lok, 8, 12) | bits_of(a88, 0, 8) << 16 | bits_of(a54, 0, 8) << 24;
}

static void rf_set(uint32_t off, uint32_t bits)
{
    wlan_reg_set32(RF(off), bits);
}

static void rf_clear(uint32_t off, uint32_t bits)
{
    wlan_reg_clear32(RF(off), bits);
}

static void rf_field(uint32_t off, unsigned lo, unsigned n, uint32_t field)
{
    wlan_reg_write32(RF(off), with_bits(wlan_reg_read32(RF(off)), lo, n, field));
}

void RfDlpsParmRestore(const uint32_t words[2])
{
    const uint32_t w0 = words[0], w1 = words[1];
    rf_field(0xB20, 18, 1, bits_of(w0, 0, 1));
    rf_set(0xB20, 1u << 6);
    rf_field(0xB20, 17, 1, bits_of(w0, 1, 1));
    rf_field(0xB20, 13, 4, bits_of(w0, 2, 4));
    rf_field(0xB20, 3, 3, bits_of(w0, 6, 3));
    rf_clear(0xB20, 1u << 6);

    rf_set(0xA90, 1u << 17);
    rf_field(0xA90, 10, 2, bits_of(w0, 9, 2));
    rf_field(0xA90, 12, 5, bits_of(w0, 11, 5));
    rf_clear(0xA90, 1u << 17);

    rf_set(0xA5C, 1u << 17);
    rf_field(0xA5C, 10, 2, bits_of(w0, 16, 2));
    rf_field(0xA5C, 12, 5, bits_of(w0, 18, 5));
    rf_clear(0xA5C, 1u << 17);

    rf_clear(0x86C, 1u << 9);
    rf_field(0x870, 10, 5, bits_of(w0, 23, 5));
    rf_set(0x86C, 1u << 9);

    rf_set(0xB78, 1u << 18);
    rf_field(0x960, 8, 12, bits_of(w1, 0, 12));
    rf_clear(0xB78, 1u << 18);

    rf_set(0xB7C, 1u << 10);
    rf_clear(0xB00, 1u << 19);
    rf_field(0xA88, 0, 8, bits_of(w1, 16, 8));
    rf_set(0xA88, 1u << 19);
    rf_field(0xA54, 0, 8, bits_of(w1, 24, 8));
    rf_set(0xA54, 1u << 19);
    rf_clear(0xB7C, 1u << 10);
}
