/*
 * wlandrv_txgapk: TX gain gap calibration (see wlandrv_txgapk.h). Register addresses, masks and
 * values are the hardware's; the fixed register sequences are tables below.
 */
#include "wlandrv_txgapk.h"

#include <stdbool.h>
#include <stddef.h>
#include <string.h>

#define BIT(n) (1u << (n))

typedef struct reg_word {
    uint32_t addr;
    uint32_t value;
} reg_word;

#define WORDS(t) (t), (sizeof(t) / sizeof((t)[0]))

static void bb_words(struct dm_struct* dm, const reg_word* words, size_t n)
{
    for (size_t i = 0; i < n; ++i) qpm_set_bb_reg(dm, words[i].addr, BB_ALL, words[i].value);
}

/* Lower bounds of D = +3, +2, ..., -3 (1000 times the power ratios of 2.25 ... -0.75 dB). */
static const int32_t step_bounds[7] = {1680, 1497, 1334, 1189, 1060, 945, 842};

static const reg_word afe_on[] = {
    {0xC04, 0x03A05601u}, {0xC08, 0x000800E4u}, {0x874, 0x25205000u},
    {0x88C, 0xCCF000C0u}, {0xE70, 0x03C00016u},
};

static const reg_word afe_restore[] = {
    {0xC04, 0x03A05611u}, {0xC08, 0x000000E4u}, {0x874, 0x25005000u},
    {0x88C, 0xCC4000C0u}, {0xE70, 0x03C00050u}, {0xE20, 0x00000000u},
};

static const reg_word engine_head[] = {
    {0xB00, 0x0005E018u}, {0xB04, 0xF76D9F84u}, {0xB28, 0x000844AAu}, {0xB68, 0x11160200u},
    {0xB30, 0x0007BDEFu}, {0xE28, 0x40000000u}, {0xBC0, 0x0000A9BFu}, {0xE28, 0x00000000u},
};

static const uint32_t engine_b08[8] = {
    0x41382E21u, 0x5B554F48u, 0x6F6B6661u, 0x817D7874u,
    0x908C8884u, 0x9D9A9793u, 0xAAA7A4A1u, 0xB6B3B0ADu,
};

static const uint32_t engine_b00_page1[16] = {
    0x02CE03E8u, 0x01FD024Cu, 0x01A101C9u, 0x016A0183u, 0x01430153u, 0x01280134u,
    0x0112011Cu, 0x01000107u, 0x00F200F9u, 0x00E500EBu, 0x00DA00E0u, 0x00D200D6u,
    0x00C900CDu, 0x00C200C5u, 0x00BB00BEu, 0x00B500B8u,
};

static const uint32_t engine_b2c[17] = {
    0x40000304u, 0x41000203u, 0x42000102u, 0x43000101u, 0x44000101u, 0x45000101u,
    0x46000101u, 0x47000101u, 0x4800CAFFu, 0x490080A1u, 0x4A005165u, 0x4B003340u,
    0x4C002028u, 0x4D001419u, 0x4E000810u, 0x4F000506u, 0x00000000u,
};

static const reg_word engine_tail[] = {
    {0xE20, 0x00000000u}, {0xE28, 0x40000000u}, {0xB40, 0x00040100u}, {0xE28, 0x00000000u},
    {0xE30, 0x1000CC1Bu}, {0xE34, 0x1000CC1Bu}, {0xE38, 0x821403FFu}, {0xE3C, 0x00160000u},
    {0xE40, 0x01007C00u}, {0xE44, 0x01004800u}, {0xE48, 0xF8000800u}, {0xE4C, 0x00002911u},
};

static const reg_word iqk_engine[] = {
    {0xE28, 0x80800000u},
    {0xE30, 0x3800CC1Cu},
    {0xE34, 0x1800CC1Cu},
};

static const reg_word iqk_engine_tail[] = {
    {0xE40, 0x81007C00u},
    {0xE44, 0x81004800u},
    {0xE4C, 0x0000A910u},
};

int8_t txgapk_step_from_ratio(int32_t r)
{
    for (int i = 0; i < 7; ++i)
        if (r >= step_bounds[i]) return (int8_t)(3 - i);
    return -4;
}

int32_t _txgapk_one_shot_5934d(struct dm_struct* dm)
{
    qpm_set_bb_reg(dm, 0xE28, BIT(31), 1);
    qpm_set_bb_reg(dm, 0xE3C, BIT(20), 0);
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xFA000800u);
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xF8000800u);
    QPM_delay_ms(5);
    (void)qpm_get_bb_reg(dm, 0xEA4, 0x1F);
    uint32_t power = qpm_get_bb_reg(dm, 0xEA0, BB_ALL);
    (void)qpm_get_bb_reg(dm, 0xEA4, 0x1F);
    (void)qpm_get_bb_reg(dm, 0xEA0, BB_ALL);
    qpm_set_bb_reg(dm, 0xE28, BIT(31), 0);
    return (int32_t)power;
}

void _txgapk_afe_setting_5934d(struct dm_struct* dm, uint8_t on)
{
    if (on) {
        bb_words(dm, WORDS(afe_on));
        return;
    }
    bb_words(dm, WORDS(afe_restore));
    qpm_set_bb_reg(dm, 0xE3C, 0x3C000000u, 0);
    qpm_set_bb_reg(dm, 0xE40, BIT(31), 0);
    qpm_set_bb_reg(dm, 0xE44, BIT(31), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDD, BIT(0), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x8F, 0x6000, 0);
}

void _txgapk_rf_setting_5934d(struct dm_struct* dm, uint8_t unused)
{
    (void)unused;
    uint8_t band = *dm->band_type;
    if (band == 0) {
        qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL, 0x5001A);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x57, 0x6, 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x57, 0xF0, 0xF);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x7C, BIT(0), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x8C, BIT(8), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDD, BIT(0), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x8F, 0x6000, 3);
    } else if (band == 1) {
        qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(18), 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL, 0x5001F);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x63, 0x30000, 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x63, 0xF000, 0xF);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x8C, BIT(8), 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDD, BIT(0), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x8F, 0x6000, 1);
    }
    qpm_set_bb_reg(dm, 0xB00, BIT(7), 0);
    bb_words(dm, WORDS(iqk_engine));
    qpm_set_bb_reg(dm, 0xE3C, 0xFFFFF, 0x50013);
    qpm_set_bb_reg(dm, 0xE3C, 0x3C000000u, 10);
    bb_words(dm, WORDS(iqk_engine_tail));
    qpm_set_bb_reg(dm, 0xB00, BIT(7), 1);
    qpm_set_bb_reg(dm, 0xB68, BIT(29), 1);
}

void _txgapk_Phy_5934d(struct dm_struct* dm)
{
    bb_words(dm, WORDS(engine_head));
    for (uint32_t i = 0; i < 8; ++i) qpm_set_bb_reg(dm, 0xB08 + 4 * i, BB_ALL, engine_b08[i]);
    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0x40000000u);
    for (uint32_t i = 0; i < 16; ++i)
        qpm_set_bb_reg(dm, 0xB00 + 4 * i, BB_ALL, engine_b00_page1[i]);
    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
    qpm_set_bb_reg(dm, 0xB38, 0x0C000000u, 3);
    for (uint32_t i = 0; i < 17; ++i) qpm_set_bb_reg(dm, 0xB2C, BB_ALL, engine_b2c[i]);
    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
    qpm_set_bb_reg(dm, 0xB38, 0x0C000000u, 3);
    for (uint32_t i = 0; i < 16; ++i) qpm_set_bb_reg(dm, 0xB2C, BB_ALL, 0x00500000u + (i << 24));
    for (uint32_t i = 0; i < 16; ++i) qpm_set_bb_reg(dm, 0xB2C, BB_ALL, 0x00900000u + (i << 24));
    qpm_set_bb_reg(dm, 0xB2C, BB_ALL, 0);
    bb_words(dm, WORDS(engine_tail));
}

static bool test_mode_cck(struct dm_struct* dm)
{
    if (!dm->mp_mode || !*dm->mp_mode || !dm->rf_table.mp_rate_index) return false;
    uint8_t rate = radmx_get_hwrate_to_mrate(dm, *dm->rf_table.mp_rate_index);
    return rate == 2 || rate == 4 || rate == 11 || rate == 22;
}

static int8_t measure_point(struct dm_struct* dm, uint32_t b, uint32_t c)
{
    if (((b ^ c) & 0xEE0u) == 0) return 0;
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0x1FFF, b);
    int32_t p1 = _txgapk_one_shot_5934d(dm);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0x1FFF, c);
    int32_t p2 = _txgapk_one_shot_5934d(dm);
    int32_t unit = p1 / 1000;
    return txgapk_step_from_ratio(unit == 0 ? 0 : p2 / unit);
}

static uint32_t index_word(struct dm_struct* dm, uint32_t j, bool cck, uint32_t previous)
{
    uint8_t band = *dm->band_type;
    uint8_t ch = *dm->channel;
    if (band == 0) return j + (cck ? 0x20u : 0u);
    if (band == 1) return j | (ch > 140 ? 0x300u : ch > 64 ? 0x280u : 0x200u);
    return previous;
}

int _phy_txgapk_calibrate_5934d(struct dm_struct* dm, uint8_t unused)
{
    (void)unused;
    uint32_t a[TXGAPK_POINTS + 1], b[TXGAPK_POINTS + 1], c[TXGAPK_POINTS + 1];
    int32_t d[TXGAPK_POINTS + 1], g[TXGAPK_POINTS + 1], f[TXGAPK_POINTS + 1], e[TXGAPK_POINTS + 1];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    memset(c, 0, sizeof c);
    memset(d, 0, sizeof d);
    memset(g, 0, sizeof g);
    memset(f, 0, sizeof f);
    memset(e, 0, sizeof e);

    uint32_t rf00 = qpm_get_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL);
    bool cck = test_mode_cck(dm);

    _txgapk_afe_setting_5934d(dm, 1);
    _txgapk_rf_setting_5934d(dm, 0);
    qpm_set_bb_reg(dm, 0xE28, BIT(31), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
    QPM_delay_ms(1);

    /* the scan: up to the first gain code whose bits 7-5 and 11-9 are all set, within the records
     */
    int n = 0;
    for (int k = 1; k <= TXGAPK_POINTS; ++k) {
        qpm_set_rf_reg(dm, RF_PATH_A, 0x00, 0x1F, (uint32_t)(3 * k - 2));
        QPM_delay_ms(1);
        a[k] = qpm_get_rf_reg(dm, RF_PATH_A, 0x56, 0x1FFF);
        if (((a[k] >> 5) & 7u) == 7u && ((a[k] >> 9) & 7u) == 7u) {
            n = k;
            break;
        }
    }
    if (n == 0) {
        /* no stop code: the gain entries stay as they are */
        _txgapk_afe_setting_5934d(dm, 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL, rf00);
        return 0;
    }

    for (int m = n; m >= 1; --m) {
        b[m] = a[m] & 0xFFFu;
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x00, 0x1F, (uint32_t)(3 * m - 1));
        c[m] = qpm_get_rf_reg(dm, RF_PATH_A, 0x56, 0xFFF);
        d[m] = measure_point(dm, b[m], c[m]);
    }

    /* accumulated from the top: G the sum, F the half step (an odd sum), E the whole steps */
    for (int k = n; k >= 1; --k) {
        g[k] = d[k] + (k < n ? g[k + 1] : 0);
        f[k] = (g[k] % 2 != 0) ? 1 : 0;
        e[k] = (g[k] - f[k]) / 2;
    }

    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
    qpm_write_4byte(dm, 0xE28, 0);
    for (int k = 1; k <= n; ++k) a[k] = (uint32_t)((int32_t)b[k] + e[k]) & 0xFFFu;

    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(16), 1);
    uint32_t word = 0;
    for (int j = 0; j < n; ++j) {
        word = index_word(dm, (uint32_t)j, cck, word);
        uint32_t w = word;
        if (qpm_get_rf_reg(dm, RF_PATH_A, 0x19, BIT(0)) == 1) w += 0x40;
        qpm_set_rf_reg(dm, RF_PATH_A, 0x33, RF_ALL, w);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x3F, 0x1FFF, a[j + 1] | (f[j + 1] ? 0x1000u : 0u));
    }
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(16), 0);
    _txgapk_afe_setting_5934d(dm, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL, rf00);
    return 1;
}

void phy_txgap_calibrate_5934d(struct dm_struct* dm)
{
    (void)_phy_txgapk_calibrate_5934d(dm, 0);
}

void do_txgapk_5934d(struct dm_struct* dm)
{
    (void)_phy_txgapk_calibrate_5934d(dm, 0);
}
