/*
 * wlandrv_rfcal: the chip's RF calibration entry points for the PHY library (see
 * wlandrv_rfcal.h). Register addresses, masks and values are the hardware's; the fixed
 * register sequences are tables below.
 */
#include "wlandrv_rfcal.h"

#include <stddef.h>

#include "qnl_wlan_if.h"
#include "wlan_reg.h"

#define BIT(n) (1u << (n))
#define IQK_FIELD 0x03FF0000u /* the 10-bit report field [25:16] */
#define E28_FIELD 0xFFFFFF00u /* BB 0xE28[31:8] */
#define TX_FAIL_X 0x142u
#define TX_FAIL_Y 0x042u
#define RX_FAIL_X 0x132u
#define RX_FAIL_Y 0x036u
#define IQK_DEFAULT 0x100
#define SIMILAR_LIMIT 5
#define GRANT_TRIES 101
#define TX_ATTEMPTS 9
#define RX_ATTEMPTS 9
#define OFDM_TOP 32
#define CCK_TOP 40

typedef struct reg_word {
    uint32_t addr;
    uint32_t value;
} reg_word;

/* The baseband state the IQK leaves behind (also the restore of every run). */
static const reg_word iqk_bb_restore[] = {
    {0x88C, 0xCCC400C0u},
    {0xC04, 0x03A05611u},
    {0xC08, 0x000000E4u},
    {0x874, 0x25005000u},
};

static const reg_word tx_iqk_setup[] = {
    {0x88C, 0xCCF400C0u},
    {0xC04, 0x03A05601u},
    {0xC08, 0x000800E4u},
    {0x874, 0x25205000u},
};

static const reg_word tx_iqk_tones[] = {
    {0xE30, 0x0800DC34u}, {0xE34, 0x2800DC34u}, {0xE38, 0x8214032Cu}, {0xE3C, 0x28160000u},
    {0xE40, 0x01007C00u}, {0xE44, 0x01004800u}, {0xE48, 0xF8000800u},
};

static const reg_word rx_iqk_step1_tones[] = {
    {0xE30, 0x1800CC1Cu}, {0xE34, 0x3800CC1Cu}, {0xE38, 0x8216129Fu}, {0xE3C, 0x28160C00u},
    {0xE40, 0x01007C00u}, {0xE44, 0x01004800u}, {0xE4C, 0x0080A911u},
};

static const reg_word rx_iqk_tones_fab1[] = {
    {0xE30, 0x3800DC38u},
    {0xE34, 0x1800DC38u},
    {0xE3C, 0x28170C4Au},
};

static const reg_word rx_iqk_tones_fab2[] = {
    {0xE30, 0x3800D81Cu},
    {0xE34, 0x1800D81Cu},
    {0xE3C, 0x28170C0Au},
};

static const reg_word rx_iqk_step3_tail[] = {
    {0xE38, 0x82170C0Au},
    {0xE44, 0x01004800u},
    {0xE4C, 0x0080A911u},
};

#define WORDS(t) (t), (sizeof(t) / sizeof((t)[0]))

static void bb_words(struct dm_struct* dm, const reg_word* words, size_t n)
{
    for (size_t i = 0; i < n; ++i) qpm_set_bb_reg(dm, words[i].addr, BB_ALL, words[i].value);
}

static int32_t sext10(uint32_t v)
{
    v &= 0x3FFu;
    return (v & 0x200u) ? (int32_t)v - 0x400 : (int32_t)v;
}

static uint32_t field10(uint32_t word)
{
    return (word & IQK_FIELD) >> 16;
}

static void iqk_one_shot(struct dm_struct* dm)
{
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xFA000800u);
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xF8000800u);
}

/* ---- IQK ---- */

uint8_t phy_path_a_iqk_5934d(struct dm_struct* dm)
{
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    bb_words(dm, WORDS(tx_iqk_setup));
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(18), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0x3FF, 0x2C);
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0x808000);
    bb_words(dm, WORDS(tx_iqk_tones));

    uint32_t mac004 = qpm_read_4byte(dm, 0x004);
    qpm_write_4byte(dm, 0x004, mac004 & ~BIT(31));
    qpm_set_bb_reg(dm, 0xE4C, BB_ALL, 0x00802911u);
    iqk_one_shot(dm);
    QPM_delay_ms(10);
    for (int i = 0; i < 12; ++i) {
        if (qpm_get_bb_reg(dm, 0xE98, BB_ALL) != 0) break;
        if (i < 11) QPM_delay_ms(2);
    }
    qpm_write_4byte(dm, 0x004, mac004);

    uint32_t eac = qpm_get_bb_reg(dm, 0xEAC, BB_ALL);
    uint32_t e94 = qpm_get_bb_reg(dm, 0xE94, BB_ALL);
    uint32_t e9c = qpm_get_bb_reg(dm, 0xE9C, BB_ALL);
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    uint32_t rf08_hi = qpm_get_rf_reg(dm, RF_PATH_A, 0x08, 0xFC000);
    uint32_t rf08_lo = qpm_get_rf_reg(dm, RF_PATH_A, 0x08, 0x003F0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x01, BIT(2), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x08, 0xFC000, rf08_hi);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x08, 0x003F0, rf08_lo);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 0);

    if ((eac & BIT(28)) || field10(e94) == TX_FAIL_X || field10(e9c) == TX_FAIL_Y) return 0;
    return 1;
}

uint8_t phy_path_a_rx_iqk_5934d(struct dm_struct* dm)
{
    bool five_g = *dm->band_type != 0;

    /* step 1: a TX IQK for the RX path */
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0x3FF, 0x61);
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0x808000);
    bb_words(dm, WORDS(rx_iqk_step1_tones));
    iqk_one_shot(dm);
    QPM_delay_ms(10);
    uint32_t eac = qpm_get_bb_reg(dm, 0xEAC, BB_ALL);
    uint32_t e94 = qpm_get_bb_reg(dm, 0xE94, BB_ALL);
    uint32_t e9c = qpm_get_bb_reg(dm, 0xE9C, BB_ALL);
    if ((eac & BIT(28)) || field10(e94) == TX_FAIL_X || field10(e9c) == TX_FAIL_Y) {
        qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);
        return 0;
    }

    /* step 2: the RX path */
    qpm_set_bb_reg(dm, 0xE40, BB_ALL, (e94 & IQK_FIELD) | 0x80007C00u | field10(e9c));
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    if (dm->fab_version >= 2) {
        qpm_set_rf_reg(dm, RF_PATH_A, 0xEF, BIT(19), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x33, 0x1F, 7);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x3E, 0xFFF, five_g ? 0x3DB : 0x3FB);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x3F, RF_ALL, 0xD27F6);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xEF, BIT(19), 0);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0xFFF, five_g ? 0x41 : 0x001);
    } else {
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 1);
        qpm_set_rf_reg(dm, RF_PATH_A, 0x56, 0x3FF, 0x16A);
    }

    /* step 3: the RX IQK */
    qpm_set_bb_reg(dm, 0x88C, BB_ALL, 0xCCF000C0u);
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0x808000);
    if (dm->fab_version < 2)
        bb_words(dm, WORDS(rx_iqk_tones_fab1));
    else
        bb_words(dm, WORDS(rx_iqk_tones_fab2));
    bb_words(dm, WORDS(rx_iqk_step3_tail));
    iqk_one_shot(dm);
    QPM_delay_ms(10);
    eac = qpm_get_bb_reg(dm, 0xEAC, BB_ALL);
    uint32_t ea4 = qpm_get_bb_reg(dm, 0xEA4, BB_ALL);
    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, BIT(16), 0);

    if ((eac & BIT(27)) || field10(ea4) == RX_FAIL_X || field10(eac) == RX_FAIL_Y) return 1;
    return 3;
}

void _phy_iq_calibrate_5934d(struct dm_struct* dm, iqk_result_t result, uint8_t t)
{
    uint32_t c50 = qpm_get_bb_reg(dm, 0xC50, 0xFF);
    qpm_set_bb_reg(dm, 0xE70, BB_ALL, 0x03C00016u);

    for (int i = 0; i < TX_ATTEMPTS; ++i) {
        if (phy_path_a_iqk_5934d(dm) == 1) {
            result[t][0] = (int32_t)qpm_get_bb_reg(dm, 0xE94, IQK_FIELD);
            result[t][1] = (int32_t)qpm_get_bb_reg(dm, 0xE9C, IQK_FIELD);
            break;
        }
        result[t][0] = IQK_DEFAULT;
        result[t][1] = 0;
    }
    for (int i = 0; i < RX_ATTEMPTS; ++i) {
        if (phy_path_a_rx_iqk_5934d(dm) == 3) {
            result[t][2] = (int32_t)qpm_get_bb_reg(dm, 0xEA4, IQK_FIELD);
            result[t][3] = (int32_t)qpm_get_bb_reg(dm, 0xEAC, IQK_FIELD);
            break;
        }
    }

    qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
    qpm_set_bb_reg(dm, 0x88C, BB_ALL, 0xCCC400C0u);
    qpm_set_bb_reg(dm, 0xE70, BB_ALL, 0x03C00016u);
    qpm_set_bb_reg(dm, 0xC04, BB_ALL, 0x03A05611u);
    qpm_set_bb_reg(dm, 0xC08, BB_ALL, 0x000000E4u);
    qpm_set_bb_reg(dm, 0x874, BB_ALL, 0x25005000u);
    qpm_set_bb_reg(dm, 0xC50, 0xFF, c50);
}

bool phy_simularity_compare_5934d(struct dm_struct* dm, iqk_result_t result, uint8_t c1, uint8_t c2)
{
    (void)dm;
    uint32_t bits = 0;
    uint8_t candidate[2] = {0xFF, 0xFF};

    for (int i = 0; i < 8; ++i) {
        int32_t a = result[c1][i];
        int32_t b = result[c2][i];
        if (i & 1) {
            a = sext10((uint32_t)a);
            b = sext10((uint32_t)b);
        }
        int32_t diff = a > b ? a - b : b - a;
        if (diff <= SIMILAR_LIMIT) continue;
        if ((i == 2 || i == 6) && bits == 0) {
            if (result[c1][i] + result[c1][i + 1] == 0)
                candidate[i / 4] = c2;
            else if (result[c2][i] + result[c2][i + 1] == 0)
                candidate[i / 4] = c1;
            else
                bits |= BIT(i);
        } else {
            bits |= BIT(i);
        }
    }

    if (bits == 0) {
        for (int i = 0; i < 2; ++i) {
            if (candidate[i] == 0xFF) continue;
            result[3][i * 4] = result[candidate[i]][i * 4];
            result[3][i * 4 + 1] = result[candidate[i]][i * 4 + 1];
        }
        return candidate[0] == 0xFF && candidate[1] == 0xFF;
    }
    for (int p = 0; p < 8; p += 2) {
        if (bits & (3u << p)) continue;
        result[3][p] = result[c1][p];
        result[3][p + 1] = result[c1][p + 1];
    }
    return false;
}

void _phy_path_a_fill_iqk_matrix_5934d(struct dm_struct* dm, bool iqk_ok, iqk_result_t result,
                                       uint8_t final, bool tx_only)
{
    if (final == 0xFF || !iqk_ok) return;
    int32_t x = sext10((uint32_t)result[final][0]);
    int32_t y = sext10((uint32_t)result[final][1]);

    if (dm->ic_version < 2) {
        int32_t d = (int32_t)qpm_get_bb_reg(dm, 0xC80, 0xFFC00000u);
        int32_t xd = x * d;
        int32_t yd = y * d;
        qpm_set_bb_reg(dm, 0xC80, 0x3FF, (uint32_t)(xd >> 8) & 0x3FFu);
        qpm_set_bb_reg(dm, 0xC4C, BIT(31), ((uint32_t)xd >> 7) & 1u);
        uint32_t c = (uint32_t)(yd >> 8);
        qpm_set_bb_reg(dm, 0xC94, 0xF0000000u, (c >> 6) & 0xFu);
        qpm_set_bb_reg(dm, 0xC80, 0x003F0000u, c & 0x3Fu);
        qpm_set_bb_reg(dm, 0xC4C, BIT(29), ((uint32_t)yd >> 7) & 1u);
    } else {
        qpm_set_bb_reg(dm, 0xE28, BIT(30), 1);
        qpm_set_bb_reg(dm, 0xB40, 0x3FF, (uint32_t)x & 0x3FFu);
        qpm_set_bb_reg(dm, 0xE28, BIT(30), 0);
        qpm_set_bb_reg(dm, 0xE20, 0x3FF, (uint32_t)y & 0x3FFu);
    }
    if (tx_only) return;
    uint32_t rx_x = (uint32_t)result[final][2];
    uint32_t rx_y = (uint32_t)result[final][3];
    qpm_set_bb_reg(dm, 0xC14, 0x3FF, rx_x & 0x3FFu);
    qpm_set_bb_reg(dm, 0xC14, 0xFC00, rx_y & 0x3Fu);
    qpm_set_bb_reg(dm, 0xCA0, 0xF0000000u, (rx_y >> 6) & 0xFu);
}

void set_iqk_matrix_5934d(struct dm_struct* dm, uint8_t ofdm_index, uint8_t rf_path, int32_t iqk_x,
                          int32_t iqk_y)
{
    (void)rf_path;
    if (ofdm_index >= OFDM_TABLE_SIZE) ofdm_index = OFDM_TABLE_SIZE - 1;
    uint32_t w = ofdm_swing_table_new[ofdm_index];
    int32_t d = (int32_t)(w >> 22);
    if (iqk_x != 0) {
        int32_t xd = sext10((uint32_t)iqk_x) * d;
        int32_t yd = sext10((uint32_t)iqk_y) * d;
        uint32_t a = (uint32_t)(xd >> 8) & 0x3FFu;
        uint32_t c = (uint32_t)(yd >> 8) & 0x3FFu;
        qpm_set_bb_reg(dm, 0xC80, BB_ALL, ((uint32_t)d << 22) | ((c & 0x3Fu) << 16) | a);
        qpm_set_bb_reg(dm, 0xC94, 0xF0000000u, c >> 6);
        qpm_set_bb_reg(dm, 0xC4C, BIT(24), ((uint32_t)xd >> 7) & 1u);
    } else {
        qpm_set_bb_reg(dm, 0xC80, BB_ALL, w);
        qpm_set_bb_reg(dm, 0xC94, 0xF0000000u, 0);
        qpm_set_bb_reg(dm, 0xC4C, BIT(24), 0);
    }
}

void phy_iq_calibrate_5934d(struct dm_struct* dm)
{
    dm_rf_calibration_struct* cal = &dm->rf_calibrate_info;
    iqk_result_t result = {
        {0}, {0}, {0}, {IQK_DEFAULT, 0, IQK_DEFAULT, 0, IQK_DEFAULT, 0, IQK_DEFAULT, 0}};
    uint8_t final = 0xFF;

    for (int i = 0; i < GRANT_TRIES; ++i) {
        if (btc_set_gnt_bt_atmoic_5934d(1, 0)) break;
        if (i < GRANT_TRIES - 1) wlx_mdelay_os(10);
    }

    uint32_t rf00 = qpm_get_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL);
    uint32_t rf1a = qpm_get_rf_reg(dm, RF_PATH_A, 0x1A, RF_ALL);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x1A, RF_ALL, 0x40004);
    qpm_set_bb_reg(dm, 0xB00, BIT(7), 0);

    for (uint8_t t = 0; t < 3; ++t) {
        qpm_set_bb_reg(dm, 0xE28, E28_FIELD, 0);
        _phy_iq_calibrate_5934d(dm, result, t);
        if (t == 1) {
            if (phy_simularity_compare_5934d(dm, result, 0, 1)) {
                final = 0;
                break;
            }
        } else if (t == 2) {
            if (phy_simularity_compare_5934d(dm, result, 0, 2))
                final = 0;
            else if (phy_simularity_compare_5934d(dm, result, 1, 2))
                final = 1;
            else
                final = 3;
        }
    }

    if (final != 0xFF) {
        cal->rege94 = result[final][0];
        cal->rege9c = result[final][1];
        cal->regeb4 = result[final][4];
        cal->regebc = result[final][5];
        if (result[final][0] != 0)
            _phy_path_a_fill_iqk_matrix_5934d(dm, true, result, final, result[final][2] == 0);
        uint8_t p = qpm_get_right_chnl_place_for_iqk(*dm->channel);
        if (p < IQK_MATRIX_SETTINGS_NUM) {
            for (int i = 0; i < 8; ++i)
                cal->iqk_matrix_reg_setting[p].value[0][i] = result[final][i];
            cal->iqk_matrix_reg_setting[p].is_iqk_done = true;
        }
    } else {
        cal->rege94 = cal->regeb4 = IQK_DEFAULT;
        cal->rege9c = cal->regebc = 0;
    }

    qpm_set_bb_reg(dm, 0xE28, BIT(30), 1);
    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
    bb_words(dm, WORDS(iqk_bb_restore));
    qpm_set_bb_reg(dm, 0xE70, BB_ALL, 0x03C00016u);
    if (dm->ic_version >= 2) qpm_set_bb_reg(dm, 0xB00, BIT(7), 1);
    btc_set_gnt_bt_atmoic_5934d(0, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x1A, RF_ALL, rf1a);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x00, RF_ALL, rf00);
    if (qorx_wlan_get_bw_10M()) {
        uint32_t de = qpm_get_rf_reg(dm, RF_PATH_A, 0xDE, RF_ALL);
        qpm_set_rf_reg(dm, RF_PATH_A, 0xDE, RF_ALL, de & ~BIT(16));
    }
}

/* ---- power tracking ---- */

static uint8_t clamp_index(int v, int top)
{
    return (uint8_t)(v < 0 ? 0 : v > top ? top : v);
}

static void iqk_xy_for_power(struct dm_struct* dm, uint8_t place, int32_t* x, int32_t* y)
{
    if (dm->ic_version < 2 && place < IQK_MATRIX_SETTINGS_NUM) {
        *x = dm->rf_calibrate_info.iqk_matrix_reg_setting[place].value[0][0];
        *y = dm->rf_calibrate_info.iqk_matrix_reg_setting[place].value[0][1];
    } else {
        *x = IQK_DEFAULT;
        *y = 0;
    }
}

static void mixed_mode_ofdm(struct dm_struct* dm, int32_t x, int32_t y)
{
    dm_rf_calibration_struct* cal = &dm->rf_calibrate_info;
    int o = (int8_t)(cal->default_ofdm_index + cal->absolute_ofdm_swing_idx[0]);
    uint8_t index;

    if (o > OFDM_TOP) {
        if (cal->absolute_ofdm_swing_idx[0] <= 7) {
            cal->remnant_ofdm_swing_idx[0] = (int8_t)((o - OFDM_TOP) * 2);
            index = OFDM_TOP;
        } else {
            cal->remnant_ofdm_swing_idx[0] = (int8_t)((o - OFDM_TOP - 1) * 2);
            index = OFDM_TOP + 2;
        }
        cal->modify_tx_agc_flag_path_a = true;
    } else if (o >= 0) {
        index = (uint8_t)o;
        if (cal->modify_tx_agc_flag_path_a) {
            cal->remnant_ofdm_swing_idx[0] = 0;
            cal->modify_tx_agc_flag_path_a = false;
        }
    } else {
        cal->remnant_ofdm_swing_idx[0] = (int8_t)o;
        index = 0;
        cal->modify_tx_agc_flag_path_a = true;
    }
    set_iqk_matrix_5934d(dm, index, RF_PATH_A, x, y);
    if (cal->is_powertrack_from_index == 0) {
        qpm_set_tx_power_index_by_rate_section(dm, RF_PATH_A, *dm->channel, 1);
        qpm_set_tx_power_index_by_rate_section(dm, RF_PATH_A, *dm->channel, 2);
    } else {
        qpm_set_tx_pwrtrk_by_index(dm, RF_PATH_A, 1);
    }
    cal->modify_tx_agc_value_ofdm = cal->remnant_ofdm_swing_idx[0];
}

static void mixed_mode_cck(struct dm_struct* dm)
{
    dm_rf_calibration_struct* cal = &dm->rf_calibrate_info;
    int k = (int8_t)(cal->default_cck_index + cal->absolute_cck_swing_idx[0]);
    uint8_t entry;

    if (k > OFDM_TOP) {
        if (cal->absolute_cck_swing_idx[0] <= 7) {
            cal->remnant_cck_swing_idx = (int8_t)((k - OFDM_TOP) * 2);
            entry = OFDM_TOP;
        } else {
            cal->remnant_cck_swing_idx = (int8_t)((k - OFDM_TOP - 1) * 2);
            entry = OFDM_TOP + 2;
        }
        cal->modify_tx_agc_flag_path_a_cck = true;
    } else if (k >= 0) {
        entry = (uint8_t)k;
        cal->remnant_cck_swing_idx = 0;
        cal->modify_tx_agc_flag_path_a_cck = false;
    } else {
        cal->remnant_cck_swing_idx = (int8_t)k;
        entry = 0;
        cal->modify_tx_agc_flag_path_a_cck = true;
    }
    qpm_set_bb_reg(dm, 0xAB4, 0x7FF, cck_swing_table_ch1_ch14_5934d[entry]);
    if (cal->is_powertrack_from_index == 0)
        qpm_set_tx_power_index_by_rate_section(dm, RF_PATH_A, *dm->channel, 0);
    else
        qpm_set_tx_pwrtrk_by_index(dm, RF_PATH_A, 0);
    cal->modify_tx_agc_value_cck = cal->remnant_cck_swing_idx;
}

void qpm_tx_pwr_track_set_pwr_5934d(struct dm_struct* dm, uint8_t method, uint8_t rf_path,
                                    uint8_t channel_mapped_index)
{
    dm_rf_calibration_struct* cal = &dm->rf_calibrate_info;
    int32_t x, y;

    if (rf_path != RF_PATH_A) return;
    iqk_xy_for_power(dm, channel_mapped_index, &x, &y);
    if (method == 0) {
        int o = (int8_t)(cal->default_ofdm_index + cal->absolute_ofdm_swing_idx[0]);
        int k = (int8_t)(cal->default_cck_index + cal->absolute_cck_swing_idx[0]);
        set_iqk_matrix_5934d(dm, clamp_index(o, OFDM_TOP), RF_PATH_A, x, y);
        qpm_set_bb_reg(dm, 0xAB4, 0x7FF, cck_swing_table_ch1_ch14_5934d[clamp_index(k, CCK_TOP)]);
    } else if (method == 2) {
        mixed_mode_ofdm(dm, x, y);
        mixed_mode_cck(dm);
    }
}

void configure_txpower_track_5934d(struct txpwrtrack_cfg* config)
{
    config->swing_table_size_cck = CCK_TABLE_SIZE;
    config->swing_table_size_ofdm = OFDM_TABLE_SIZE;
    config->threshold_iqk = 8;
    config->average_thermal_num = 4;
    config->rf_path_count = 1;
    config->thermal_reg_addr = 0x42;
    config->odm_tx_pwr_track_set_pwr = qpm_tx_pwr_track_set_pwr_5934d;
    config->do_iqk = do_iqk_5934d;
    config->phy_lc_calibrate = tunex_lck_trigger;
    config->get_delta_swing_table = get_delta_swing_table_5934d;
    config->get_delta_swing_xtal_table = get_delta_swing_xtal_table_5934d;
    config->odm_txxtaltrack_set_xtal = qpm_txxtaltrack_set_xtal_5934d;
}

void get_delta_swing_table_5934d(void* dm_void, uint8_t** up_a, uint8_t** down_a, uint8_t** up_b,
                                 uint8_t** down_b, uint8_t** up_cck, uint8_t** down_cck)
{
    struct dm_struct* dm = (struct dm_struct*)dm_void;
    dm_rf_calibration_struct* cal = &dm->rf_calibrate_info;
    uint8_t ch = *dm->channel;
    (void)up_b;
    (void)down_b;

    *up_cck = cal->delta_swing_table_idx_2g_cck_a_p;
    *down_cck = cal->delta_swing_table_idx_2g_cck_a_n;
    if (ch >= 1 && ch <= 14) {
        *up_a = cal->delta_swing_table_idx_2ga_p;
        *down_a = cal->delta_swing_table_idx_2ga_n;
    } else if (ch >= 36 && ch <= 64) {
        *up_a = cal->delta_swing_table_idx_5ga_p[0];
        *down_a = cal->delta_swing_table_idx_5ga_n[0];
    } else if (ch >= 100 && ch <= 144) {
        *up_a = cal->delta_swing_table_idx_5ga_p[1];
        *down_a = cal->delta_swing_table_idx_5ga_n[1];
    } else if (ch >= 149) {
        *up_a = cal->delta_swing_table_idx_5ga_p[2];
        *down_a = cal->delta_swing_table_idx_5ga_n[2];
    }
}

void get_delta_swing_xtal_table_5934d(void* dm_void, int8_t** up, int8_t** down)
{
    struct dm_struct* dm = (struct dm_struct*)dm_void;
    *up = dm->rf_calibrate_info.delta_swing_table_xtal_p;
    *down = dm->rf_calibrate_info.delta_swing_table_xtal_n;
}

void qpm_txxtaltrack_set_xtal_5934d(void* dm_void)
{
    struct dm_struct* dm = (struct dm_struct*)dm_void;
    int8_t v =
        (int8_t)((dm->dm_cfo_track.crystal_cap_default & 0x7F) + dm->rf_calibrate_info.xtal_offset);
    if (v < 0) v = 0;
    radmx_set_crystalcap(dm, (uint8_t)v);
}

void do_iqk_5934d(void* dm_void, uint8_t delta_thermal_index, uint8_t thermal_value,
                  uint8_t threshold)
{
    struct dm_struct* dm = (struct dm_struct*)dm_void;
    (void)delta_thermal_index;
    (void)threshold;
    qpm_reset_iqk_result(dm);
    dm->rf_calibrate_info.thermal_value_iqk = thermal_value;
    tunex_iqk_trigger(dm, false);
}

/* ---- LNA, LCK and the synthesizer ---- */

void tunex_rf_lna_setting_5934d(struct dm_struct* dm, uint8_t type)
{
    if (type > 1) return;
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEF, BIT(19), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x33, RF_ALL, 3);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x3D, RF_ALL, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x3E, RF_ALL, type == 0 ? 0x1E : 0x1F);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x3F, RF_ALL, 0xD23F6);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEF, BIT(19), 0);
}

void _phy_realtime_calibrate_5934d(struct dm_struct* dm, bool unused)
{
    (void)unused;
    uint8_t b = qpm_read_1byte(dm, 0xD03);
    uint8_t paused = 0;
    if (b & 0x70)
        qpm_write_1byte(dm, 0xD03, b & 0x8F);
    else
        paused = wlx_set_txpause(dm->adapter, 0xFF, 1000);

    uint32_t a3 = qpm_get_rf_reg(dm, RF_PATH_A, 0xA3, RF_ALL);
    uint32_t c1 = qpm_get_rf_reg(dm, RF_PATH_A, 0xC1, RF_ALL);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xA3, RF_ALL, 0x6B40C);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC0, BIT(19), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC1, BIT(11), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC1, BIT(2), 1);
    QPM_delay_ms(5);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xA3, RF_ALL, a3);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC1, RF_ALL, c1);

    if (b & 0x70)
        qpm_write_1byte(dm, 0xD03, b);
    else if (paused)
        wlx_set_txpause(dm->adapter, 0, 1000);
}

void _phy_lc_calibrate_5934d(struct dm_struct* dm, bool unused)
{
    (void)unused;
    uint8_t b = qpm_read_1byte(dm, 0xD03);
    if (b & 0x70)
        qpm_write_1byte(dm, 0xD03, b & 0x8F);
    else
        qpm_write_1byte(dm, 0x522, 0xFF);

    uint32_t rf18 = qpm_get_rf_reg(dm, RF_PATH_A, 0x18, RF_ALL);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x18, BIT(15), 1);
    for (int i = 0; i < 100; ++i) {
        if (qpm_get_rf_reg(dm, RF_PATH_A, 0xAB, BIT(19)) == 1) break;
        QPM_delay_ms(10);
    }
    qpm_set_rf_reg(dm, RF_PATH_A, 0x18, RF_ALL, rf18);

    if (b & 0x70)
        qpm_write_1byte(dm, 0xD03, b);
    else
        qpm_write_1byte(dm, 0x522, 0);
}

void phy_lc_calibrate_5934d(void* dm_void)
{
    struct dm_struct* dm = (struct dm_struct*)dm_void;
    dm_rf_table_struct* rf = &dm->rf_table;

    if (dm->mp_mode && rf->is_con_tx && rf->is_single_tone && rf->is_carrier_suppresion &&
        *dm->mp_mode && (*rf->is_con_tx || *rf->is_single_tone || *rf->is_carrier_suppresion))
        return;
    if (!(rf->rf_supportability & BIT(1))) return;
    if (dm->is_scan_in_process && *dm->is_scan_in_process) return;
    dm->rf_calibrate_info.is_lck_in_progress = true;
    _phy_realtime_calibrate_5934d(dm, false);
    dm->rf_calibrate_info.is_lck_in_progress = false;
}

void phy_aac_5934d(struct dm_struct* dm)
{
    qpm_set_rf_reg(dm, RF_PATH_A, 0xA3, RF_ALL, 0x6B408);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xA3, RF_ALL, 0x6B40C);
    QPM_delay_us(200);
}

void phy_x2k_5934d(struct dm_struct* dm)
{
    qpm_set_rf_reg(dm, RF_PATH_A, 0xCA, RF_ALL, 0xD4E20);
    QPM_delay_ms(1);
}

void phy_x2_check_5934d(struct dm_struct* dm)
{
    if (qpm_get_rf_reg(dm, RF_PATH_A, 0xC8, BIT(7)) != 1) return;
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC8, BIT(6), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC8, BIT(7), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xCA, BIT(19), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC8, BIT(6), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xC8, BIT(18), 0);
}

void phy_poll_lck_5934d(struct dm_struct* dm)
{
    for (int i = 0; i < 51; ++i) {
        if (qpm_get_rf_reg(dm, RF_PATH_A, 0xAB, BIT(19)) == 1) break;
        if (i < 50) QPM_delay_ms(1);
    }
}

void phy_syn_calibrate_part1_5934d(struct dm_struct* dm)
{
    phy_aac_5934d(dm);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x18, RF_ALL, 0x08401);
}

void phy_syn_calibrate_part2_5934d(struct dm_struct* dm)
{
    phy_poll_lck_5934d(dm);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x18, RF_ALL, 0x00401);
    phy_x2k_5934d(dm);
    phy_x2_check_5934d(dm);
}

/* ---- thermal meter ---- */

static uint32_t thermal_sample(struct dm_struct* dm)
{
    qpm_set_rf_reg(dm, RF_PATH_A, 0x42, 0x1800, 3);
    QPM_delay_us(100);
    return qpm_get_rf_reg(dm, RF_PATH_A, 0x42, RF_ALL);
}

int8_t _thermal_read_5934d(struct dm_struct* dm)
{
    int offset = dm->fab_version < 2 ? -16 : -18;
    uint32_t w = thermal_sample(dm);
    int t = (int)((w >> 5) & 0x3F);
    uint32_t range = w & 3u;

    if (t == 0 && range == 1) {
        qpm_set_rf_reg(dm, RF_PATH_A, 0x42, 0x3, 2);
        w = thermal_sample(dm);
        t = (int8_t)(((w >> 5) & 0x3F) + offset);
    } else if (t == 63 && range == 2) {
        qpm_set_rf_reg(dm, RF_PATH_A, 0x42, 0x3, 1);
        w = thermal_sample(dm);
        t = (int)((w >> 5) & 0x3F);
    }
    if (t < offset) t = offset;
    if (t > 63) t = 63;
    qpm_set_rf_reg(dm, RF_PATH_A, 0x42, 0x3, 1);
    return (int8_t)t;
}

/* ---- RF path switch ---- */

typedef struct antdiv_pads {
    uint8_t count;
    uint8_t pad[3];
} antdiv_pads;

/* Pads of antdiv_gpio 1-8. */
static const antdiv_pads antdiv_table[8] = {
    {2, {5, 6, 0}},   {2, {12, 13, 0}}, {2, {14, 15, 0}},  {2, {16, 17, 0}},
    {2, {33, 34, 0}}, {2, {58, 61, 0}}, {3, {33, 34, 58}}, {2, {33, 0, 0}},
};

#define PAD_FUNC_ANTDIV 18

static void sys_or32(uint32_t addr, uint32_t bits)
{
    wlan_reg_write32(addr, wlan_reg_read32(addr) | bits);
}

void phy_set_rf_path_switch_5934d(struct dm_struct* dm, uint8_t selector)
{
    wlan_reg_write32(0x48000408u, (wlan_reg_read32(0x48000408u) & ~0x1Fu) | 18u);
    wlan_reg_write32(0x48000410u, (wlan_reg_read32(0x48000410u) & ~0x1Fu) | 18u);
    sys_or32(0x48000208u, 0x10000000u);
    uint32_t w = wlan_reg_read32(0x48000344u);
    wlan_reg_write32(0x48000344u, w | 0x200u);
    sys_or32(0x48000280u, 7u);
    wlan_reg_write32(0x48000344u, w | 0x300u);
    wlan_reg_write32(0x48000344u, w | 0x301u);

    uint32_t sel = selector == 1 ? 0 : selector == 0 ? 1 : 2;
    qpm_set_bb_reg(dm, 0x870, 0x300, 0);
    qpm_set_bb_reg(dm, 0x864, 0x38, sel);
    qpm_set_bb_reg(dm, 0x860, 0x7000, sel);
    qpm_set_bb_reg(dm, 0x930, 0xFF, 0x98);
    qpm_set_bb_reg(dm, 0x944, 0x3, 3);
    qpm_set_bb_reg(dm, 0x914, 0xF, 1);
    qpm_set_bb_reg(dm, 0x914, 0xF00, 2);

    if (dm->antdiv_gpio < 1 || dm->antdiv_gpio > 8) {
        qpm_set_bb_reg(dm, 0x930, 0xFF00, 0x98);
        qpm_set_bb_reg(dm, 0x870, 0x300, 3);
        qpm_set_bb_reg(dm, 0x944, 0xC, 3);
        qpm_set_bb_reg(dm, 0x860, 0x300, selector ? 1 : 2);
        return;
    }
    const antdiv_pads* pads = &antdiv_table[dm->antdiv_gpio - 1];
    for (uint8_t i = 0; i < pads->count; ++i) {
        PAD_CMD(pads->pad[i], 1);
        Pinmux_Config(pads->pad[i], PAD_FUNC_ANTDIV);
    }
    if (dm->antdiv_gpio == 1) {
        qpm_set_bb_reg(dm, 0x930, 0xFF00, 0x98);
        qpm_set_bb_reg(dm, 0x944, 0xC, 3);
    } else if (dm->antdiv_gpio == 7) {
        qpm_set_bb_reg(dm, 0x930, 0xFFF, 0xA98);
        qpm_set_bb_reg(dm, 0x944, 0x7, 7);
        qpm_set_bb_reg(dm, 0x914, 0xF, 1);
        qpm_set_bb_reg(dm, 0x914, 0xF00, 2);
        qpm_set_bb_reg(dm, 0x914, 0xF0000, 4);
    }
}

/* ---- register save and reload ---- */

void _phy_save_adda_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* backup,
                                    uint32_t count)
{
    if (!qpm_check_power_status(dm)) return;
    for (uint32_t i = 0; i < count; ++i) backup[i] = qpm_get_bb_reg(dm, addr[i], BB_ALL);
}

void _phy_reload_adda_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* backup, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) qpm_set_bb_reg(dm, addr[i], BB_ALL, backup[i]);
}

void _phy_save_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* backup)
{
    for (int i = 0; i < 3; ++i) backup[i] = qpm_read_1byte(dm, addr[i]);
    backup[3] = qpm_read_4byte(dm, addr[3]);
}

void _phy_reload_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                     const uint32_t* backup)
{
    for (int i = 0; i < 3; ++i) qpm_write_1byte(dm, addr[i], (uint8_t)backup[i]);
    qpm_write_4byte(dm, addr[3], backup[3]);
}

void _phy_path_adda_on_5934d(struct dm_struct* dm)
{
    qpm_set_bb_reg(dm, 0xE70, BB_ALL, 0x03C00016u);
}

void _phy_mac_setting_calibration_5934d(struct dm_struct* dm)
{
    qpm_set_bb_reg(dm, 0x520, 0x00FF0000u, 0xFF);
    qpm_set_bb_reg(dm, 0x40, BIT(5), 0);
}
