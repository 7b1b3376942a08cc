/*
 * wlandrv_btrfcal: Bluetooth RF calibration on the WLAN calibration engine (see
 * wlandrv_btrfcal.h). Register addresses, masks and values are the hardware's; the fixed
 * register sequences are tables below.
 */
#include "wlandrv_btrfcal.h"

#include <stdbool.h>
#include <stddef.h>

#include "qnl_wlan_if.h"
#include "wlan_rtos.h"
#include "wlx_core.h"

#define BIT(n) (1u << (n))
#define IQK_FIELD 0x03FF0000u
#define BT_DBG_MASK 0x20000u
#define BT_DBG(...)                                                               \
    do {                                                                          \
        if (ConfigDebug[CONFIG_DEBUG_ERR] & BT_DBG_MASK) DiagPrintf(__VA_ARGS__); \
    } while (0)
#define GRANT_TRIES 101
#define SELECT_SPREAD 2
#define DCK_ATTEMPTS 100
#define DCK_BUDGET_US 1000u
#define DCK_STEP_US 5u

typedef struct reg_word {
    uint32_t addr;
    uint32_t value;
} reg_word;

#define WORDS(t) (t), (sizeof(t) / sizeof((t)[0]))

static void bb_words(struct dm_struct* dm, const reg_word* words, size_t n)
{
    for (size_t i = 0; i < n; ++i) qpm_set_bb_reg(dm, words[i].addr, BB_ALL, words[i].value);
}

static const uint32_t btiqk_bb_saved[16] = {
    0xC80, 0x88C, 0xE6C, 0xE70, 0xC04, 0xC08, 0x874, 0x888,
    0xE28, 0xE30, 0xE34, 0xE38, 0xE3C, 0xE40, 0xE44, 0xB00,
};

static const uint32_t btiqk_rf_saved[6] = {0x00, 0x01, 0x18, 0xDF, 0xDD, 0xEE};

static const reg_word btiqk_setup[] = {
    {0x88C, 0xCCF400C0u}, {0xC80, 0x40000100u}, {0xE6C, 0x03C00016u},
    {0xE70, 0x03C00016u}, {0xC04, 0x03A05601u}, {0xC08, 0x000800E4u},
    {0x874, 0x25204000u}, {0x888, 0x000000CBu}, {0xE28, 0x00800000u},
};

static const reg_word btiqk_tones[] = {
    {0xE30, 0x1400CC08u}, {0xE34, 0x3800CC1Bu}, {0xE38, 0x821403FFu}, {0xE3C, 0x28160000u},
    {0xE40, 0x01007C00u}, {0xE44, 0x01004800u}, {0xE48, 0xF8000800u}, {0xE4C, 0x00402911u},
};

static const reg_word dck_setup[] = {
    {0x88C, 0xCCF000C0u}, {0xC80, 0x40000100u}, {0xE6C, 0x03C00016u}, {0xE70, 0x03C00016u},
    {0xC04, 0x03A05601u}, {0xC08, 0x000800E4u}, {0x874, 0x25204000u}, {0x888, 0x0000008Bu},
};

/* RF 0x30[2:0] by the halved flatness code m. */
static const uint8_t flatk_gain[8] = {0, 1, 2, 3, 7, 7, 6, 5};

/* ---- values and selection ---- */

int16_t signed_value_conversion(uint32_t value, uint32_t bits)
{
    if (bits == 0 || bits >= 32) return (int16_t)value;
    if (value & BIT(bits - 1))
        value |= ~(BIT(bits) - 1u);
    else
        value &= BIT(bits) - 1u;
    return (int16_t)value;
}

uint8_t bt_calibration_similar(uint32_t a, uint32_t b, uint32_t bits, uint32_t tolerance,
                               uint8_t is_signed)
{
    int32_t x = is_signed ? signed_value_conversion(a, bits) : (int16_t)a;
    int32_t y = is_signed ? signed_value_conversion(b, bits) : (int16_t)b;
    int32_t diff = x > y ? x - y : y - x;
    return (uint32_t)diff <= tolerance;
}

uint8_t _btiqk_simularity_compare_5934d(struct dm_struct* dm, int32_t rows[][2], uint32_t i,
                                        uint32_t j)
{
    (void)dm;
    int32_t dx = rows[i][0] - rows[j][0];
    int32_t dy = signed_value_conversion((uint32_t)rows[i][1], 10) -
                 signed_value_conversion((uint32_t)rows[j][1], 10);
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    return dx <= 5 && dy <= 5;
}

void sort_iqk(uint32_t* values, uint32_t count)
{
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t k = i; k > 0 && signed_value_conversion(values[k - 1], 10) >
                                          signed_value_conversion(values[k], 10);
             --k) {
            uint32_t t = values[k];
            values[k] = values[k - 1];
            values[k - 1] = t;
        }
}

void sort_lok(uint32_t* values, uint32_t count)
{
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t k = i; k > 0 && (uint16_t)values[k - 1] > (uint16_t)values[k]; --k) {
            uint32_t t = values[k];
            values[k] = values[k - 1];
            values[k - 1] = t;
        }
}

uint8_t select_iqk(uint32_t* values, uint32_t count, uint32_t* out)
{
    if (count == 0) return 0;
    sort_iqk(values, count);
    if (signed_value_conversion(values[count - 1], 10) - signed_value_conversion(values[0], 10) >
        SELECT_SPREAD)
        return 0;
    *out = values[count / 2];
    return 1;
}

uint8_t select_lok(uint32_t* values, uint32_t count, uint32_t* out)
{
    if (count == 0) return 0;
    sort_lok(values, count);
    if ((uint16_t)values[count - 1] - (uint16_t)values[0] > SELECT_SPREAD) return 0;
    *out = values[count / 2];
    return 1;
}

/* ---- register save and reload ---- */

void _btiqk_backup_bb_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                      uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) value[i] = qpm_get_bb_reg(dm, addr[i], BB_ALL);
}

void _btiqk_reload_bb_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* value, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) qpm_set_bb_reg(dm, addr[i], BB_ALL, value[i]);
}

void _btiqk_backup_rf_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                      uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) value[i] = qpm_get_rf_reg(dm, RF_PATH_A, addr[i], RF_ALL);
}

void _btiqk_reload_rf_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* value, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) qpm_set_rf_reg(dm, RF_PATH_A, addr[i], RF_ALL, value[i]);
}

void _btiqk_backup_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                       uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) value[i] = qpm_read_4byte(dm, addr[i]);
}

void _btiqk_reload_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                       const uint32_t* value, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) qpm_write_4byte(dm, addr[i], value[i]);
}

/* ---- BT IQK ---- */

void _btiqk_lok_5934d(struct dm_struct* dm, uint32_t* x, uint32_t* y, uint32_t* qdac,
                      uint32_t* idac)
{
    bb_words(dm, WORDS(btiqk_setup));
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDF, BIT(6), 0);
    bb_words(dm, WORDS(btiqk_tones));
    qpm_set_bb_reg(dm, 0xE4C, 0x00180000u, 0);
    qpm_set_bb_reg(dm, 0xE50, BB_ALL, 0x1000DC10u);
    qpm_set_bb_reg(dm, 0xE54, BB_ALL, 0x1000DC10u);

    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDD, BIT(2), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x06, 0x3000, 3);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x06, 0x0E00, 2);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x06, 0x01E0, 3);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x06, 0x001F, 3);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x18, 0x30000, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x01, BIT(2), 1);
    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0x80800000u);

    uint32_t mac004 = qpm_read_4byte(dm, 0x004);
    qpm_write_4byte(dm, 0x004, mac004 & ~BIT(31));
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xFA000800u);
    qpm_set_bb_reg(dm, 0xE48, BB_ALL, 0xF8000800u);
    for (int i = 0; i < 21; ++i) {
        if (qpm_get_bb_reg(dm, 0xEAC, BIT(26)) == 1) break;
        if (i < 20) QPM_delay_ms(1);
    }
    qpm_write_4byte(dm, 0x004, mac004);

    *x = qpm_get_bb_reg(dm, 0xE94, IQK_FIELD);
    *y = qpm_get_bb_reg(dm, 0xE9C, IQK_FIELD);
    uint32_t rf08 = qpm_get_rf_reg(dm, RF_PATH_A, 0x08, RF_ALL);
    *qdac = (rf08 >> 14) & 0x3Fu;
    *idac = (rf08 >> 4) & 0x3Fu;

    qpm_set_bb_reg(dm, 0xE28, BB_ALL, 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xDD, BIT(2), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x01, BIT(2), 0);
    qpm_set_bb_reg(dm, 0x888, BB_ALL, 0x00000003u);
}

void _btiqk_retry_5934d(struct dm_struct* dm, uint32_t out[4])
{
    static const char* const names[4] = {"IQK_xx", "IQK_yy", "QDAC", "IDAC"};
    bool selected[4] = {false, false, false, false};
    out[0] = BT_IQK_DEFAULT_XX;
    out[1] = BT_IQK_DEFAULT_YY;
    out[2] = BT_IQK_DEFAULT_QDAC;
    out[3] = BT_IQK_DEFAULT_IDAC;

    for (int pass = 0; pass < 2; ++pass) {
        uint32_t v[4][3];
        for (int i = 0; i < 3; ++i) _btiqk_lok_5934d(dm, &v[0][i], &v[1][i], &v[2][i], &v[3][i]);
        for (int k = 0; k < 4; ++k) {
            if (selected[k]) continue;
            uint8_t ok = k < 2 ? select_iqk(v[k], 3, &out[k]) : select_lok(v[k], 3, &out[k]);
            if (ok) selected[k] = true;
        }
        if (selected[0] && selected[1] && selected[2] && selected[3]) return;
    }
    for (int k = 0; k < 4; ++k)
        if (!selected[k]) BT_DBG("\r\n\r[BT IQK][Warning] %s fail, use default value", names[k]);
}

uint32_t _btiqk_return_result_5934d(struct dm_struct* dm)
{
    uint32_t v[4];
    _btiqk_retry_5934d(dm, v);
    return ((v[0] & 0x3FFu) << 22) | ((v[1] & 0x3FFu) << 12) | ((v[2] & 0x3Fu) << 6) |
           (v[3] & 0x3Fu);
}

uint32_t phy_btiq_calibrate_5934d(struct dm_struct* dm)
{
    uint32_t bb[16], rf[6];
    _btiqk_backup_bb_registers_5934d(dm, btiqk_bb_saved, bb, 16);
    _btiqk_backup_rf_registers_5934d(dm, btiqk_rf_saved, rf, 6);
    for (int i = 0; i < GRANT_TRIES; ++i) {
        if (btc_set_gnt_bt_atmoic_5934d(1, 0)) break;
        if (i < GRANT_TRIES - 1) wlx_msleep_os(10);
    }
    qpm_set_bb_reg(dm, 0xB00, BIT(7), 0);
    QPM_delay_ms(10);
    uint32_t packed = _btiqk_return_result_5934d(dm);
    _btiqk_reload_rf_registers_5934d(dm, btiqk_rf_saved, rf, 6);
    _btiqk_reload_bb_registers_5934d(dm, btiqk_bb_saved, bb, 16);
    btc_set_gnt_bt_atmoic_5934d(0, 0);
    QPM_delay_ms(10);
    return packed;
}

/* ---- ADDA DCK ---- */

/* Waits for a done bit in 5 us steps while the call's budget lasts. */
static void dck_wait(struct dm_struct* dm, uint32_t addr, uint32_t* spent_us)
{
    while (qpm_get_bb_reg(dm, addr, BIT(31)) != 1 && *spent_us < DCK_BUDGET_US) {
        QPM_delay_us(DCK_STEP_US);
        *spent_us += DCK_STEP_US;
    }
}

uint32_t phy_bt_adda_dck_5934d(struct dm_struct* dm)
{
    uint32_t spent_us = 0;
    for (int attempt = 0; attempt < DCK_ATTEMPTS; ++attempt) {
        bb_words(dm, WORDS(dck_setup));
        qpm_set_bb_reg(dm, 0x950, 0x01FF01FFu, 0);
        qpm_set_bb_reg(dm, 0x818, BIT(22), 0);
        qpm_set_bb_reg(dm, 0x990, BIT(30), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(1), 0);
        QPM_delay_ms(25);
        qpm_set_bb_reg(dm, 0x880, BIT(4), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(15), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(16), 0);
        qpm_set_bb_reg(dm, 0x880, BIT(17), 1);
        qpm_set_bb_reg(dm, 0x888, BIT(5), 0);
        qpm_set_bb_reg(dm, 0xE28, BIT(3), 1);
        qpm_set_bb_reg(dm, 0xE48, 0x00F00000u, 1);
        qpm_set_bb_reg(dm, 0xE48, BIT(1), 0);
        qpm_set_bb_reg(dm, 0x908, 0xFFF, 0x300);
        qpm_set_bb_reg(dm, 0x990, BIT(31), 0);
        QPM_delay_us(1);
        qpm_set_bb_reg(dm, 0x990, BIT(31), 1);
        uint32_t r1 = qpm_get_bb_reg(dm, 0xDF4, BB_ALL);

        bb_words(dm, WORDS(dck_setup));
        qpm_set_bb_reg(dm, 0x818, BIT(22), 0);
        qpm_set_bb_reg(dm, 0x990, BIT(30), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(1), 0);
        qpm_set_bb_reg(dm, 0x880, BIT(4), 0);
        qpm_set_bb_reg(dm, 0x880, BIT(15), 0);
        qpm_set_bb_reg(dm, 0x880, BIT(16), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(17), 1);
        qpm_set_bb_reg(dm, 0x888, BIT(5), 1);
        QPM_delay_us(1);
        qpm_set_bb_reg(dm, 0x988, BB_ALL, 0x0003FFF0u);
        qpm_set_bb_reg(dm, 0x98C, BB_ALL, 0);
        qpm_set_bb_reg(dm, 0x994, BB_ALL, 0x0003FFF0u);
        qpm_set_bb_reg(dm, 0x998, BB_ALL, 0);
        qpm_set_bb_reg(dm, 0x988, BIT(31), 1);
        qpm_set_bb_reg(dm, 0x994, BIT(31), 1);
        qpm_set_bb_reg(dm, 0x988, BIT(30), 0);
        qpm_set_bb_reg(dm, 0x994, BIT(30), 0);
        QPM_delay_us(1);
        qpm_set_bb_reg(dm, 0x988, BIT(0), 1);
        qpm_set_bb_reg(dm, 0x994, BIT(0), 1);
        QPM_delay_us(1);
        qpm_set_bb_reg(dm, 0x988, BIT(1), 1);
        qpm_set_bb_reg(dm, 0x994, BIT(1), 1);
        QPM_delay_us(350);

        dck_wait(dm, 0xFEC, &spent_us);
        qpm_set_bb_reg(dm, 0x988, BIT(0), 0);
        dck_wait(dm, 0xFF8, &spent_us);
        qpm_set_bb_reg(dm, 0x994, BIT(0), 0);
        uint32_t r2 = qpm_get_bb_reg(dm, 0xDF4, BB_ALL);

        qpm_set_bb_reg(dm, 0x880, BIT(1), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(4), 1);
        qpm_set_bb_reg(dm, 0x880, BIT(16), 0);
        qpm_set_bb_reg(dm, 0x880, BIT(17), 0);
        qpm_set_bb_reg(dm, 0x888, BIT(5), 0);
        qpm_set_bb_reg(dm, 0x888, BB_ALL, 0x00000003u);

        uint32_t p1 = (r1 >> 1) & 0x1FFu, q1 = (r1 >> 23) & 0x1FFu;
        uint32_t p2 = (r2 >> 1) & 0x1FFu, q2 = (r2 >> 23) & 0x1FFu;
        if (bt_calibration_similar(p1, p2, 9, 1, 1) && bt_calibration_similar(q1, q2, 9, 1, 1)) {
            (void)qpm_get_bb_reg(dm, 0xFE4, BB_ALL);
            (void)qpm_get_bb_reg(dm, 0xFE8, BB_ALL);
            (void)qpm_get_bb_reg(dm, 0xFF0, BB_ALL);
            return qpm_get_bb_reg(dm, 0xFF4, BB_ALL);
        }
    }
    /* the Bluetooth support task goes on: the failure is reported and the call returns */
    BT_DBG("\r\n\r[BT DCK] DCK Error 100 times. Please reboot.");
    return 0;
}

/* ---- write-back ---- */

void phy_bt_lok_write_5934d(struct dm_struct* dm, uint32_t qdac, uint32_t idac)
{
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x01, BIT(2), 1);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x08, 0xFC000, qdac);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x08, 0x003F0, idac);
    qpm_set_rf_reg(dm, RF_PATH_A, 0x01, BIT(2), 0);
    qpm_set_rf_reg(dm, RF_PATH_A, 0xEE, BIT(18), 0);
}

void phy_bt_dck_write_5934d(struct dm_struct* dm, uint32_t value_a, uint32_t value_b)
{
    qpm_set_bb_reg(dm, 0x998, BIT(0), 1);
    qpm_set_bb_reg(dm, 0x994, BIT(0), 1);
    qpm_set_bb_reg(dm, 0x98C, BIT(24), 1);
    qpm_set_bb_reg(dm, 0x998, BIT(24), 1);
    qpm_set_bb_reg(dm, 0x98C, BIT(21), 1);
    qpm_set_bb_reg(dm, 0x998, BIT(21), 1);
    qpm_set_bb_reg(dm, 0x98C, BIT(25), 1);
    qpm_set_bb_reg(dm, 0x998, BIT(25), 1);
    qpm_set_bb_reg(dm, 0x98C, 0x7C00, 31);
    qpm_set_bb_reg(dm, 0x98C, BIT(9), 1);
    qpm_set_bb_reg(dm, 0x98C, 0x1F8000, value_b);
    qpm_set_bb_reg(dm, 0x998, 0x7C00, 31);
    qpm_set_bb_reg(dm, 0x998, BIT(9), 1);
    qpm_set_bb_reg(dm, 0x998, 0x1F8000, value_a);
    qpm_set_bb_reg(dm, 0x998, BIT(0), 0);
    qpm_set_bb_reg(dm, 0x994, BIT(0), 0);
}

void phy_bt_flatk_5934d(struct dm_struct* dm, uint32_t flatness)
{
    uint32_t offset = 2;
    for (int i = 0; i < 4; ++i)
        if (signed_value_conversion((flatness >> (4 * i)) & 0xFu, 4) > 2) offset = 0;
    qpm_set_rf_reg(dm, RF_PATH_A, 0xED, BIT(6), 1);
    for (uint32_t i = 0; i < 4; ++i) {
        qpm_set_rf_reg(dm, RF_PATH_A, 0x30, 0x3000, i);
        uint32_t n = ((flatness >> (4 * i)) & 0xFu) + offset;
        if (n == 7) n = 6;
        uint32_t m = ((n & 1u) + (n >> 1)) & 7u;
        qpm_set_rf_reg(dm, RF_PATH_A, 0x30, 0x7, flatk_gain[m]);
    }
    qpm_set_rf_reg(dm, RF_PATH_A, 0xED, BIT(6), 0);
}

/* ---- entry points ---- */

/* The PHY state of interface 0 with the radio out of power save; null when the interface is
 * down (after the message) or, where Bluetooth is needed, the chip has none. */
static struct dm_struct* bt_phy_state(const char* name, bool need_bt)
{
    struct net_device* dev = qorx_wlan_info[0].dev;
    if (!dev) {
        DiagPrintf("\n\r[%s] netif is DOWN", name);
        return NULL;
    }
    _adapter* adapter = *(_adapter**)dev->priv;
    if (need_bt && !Hal_BT_Is_Supported(adapter)) return NULL;
    LeaveAllPowerSaveMode(adapter);
    return qpm_get_phy_state(adapter);
}

uint8_t bt_iqk_5934d(uint32_t* out)
{
    struct dm_struct* dm = bt_phy_state(__func__, false);
    if (!dm) return 0;
    uint32_t packed = phy_btiq_calibrate_5934d(dm);
    if (out) {
        out[0] = (packed >> 22) & 0x3FFu;
        out[1] = (packed >> 12) & 0x3FFu;
        out[2] = (packed >> 6) & 0x3Fu;
        out[3] = packed & 0x3Fu;
    }
    return 1;
}

uint8_t bt_adda_dck_5934d(void)
{
    struct dm_struct* dm = bt_phy_state(__func__, true);
    if (!dm) return 0;
    (void)phy_bt_adda_dck_5934d(dm);
    return 1;
}

uint8_t bt_lok_write(uint32_t qdac, uint32_t idac)
{
    struct dm_struct* dm = bt_phy_state(__func__, true);
    if (!dm) return 0;
    phy_bt_lok_write_5934d(dm, qdac, idac);
    return 1;
}

uint8_t bt_dck_write(uint32_t value_a, uint32_t value_b)
{
    struct dm_struct* dm = bt_phy_state(__func__, true);
    if (!dm) return 0;
    phy_bt_dck_write_5934d(dm, value_a, value_b);
    return 1;
}

uint8_t bt_flatk_5934d(uint32_t flatness)
{
    struct dm_struct* dm = bt_phy_state(__func__, true);
    if (!dm) return 0;
    phy_bt_flatk_5934d(dm, flatness);
    return 1;
}
