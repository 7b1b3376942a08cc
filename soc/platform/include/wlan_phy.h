/*
 * The PHY library of the application core's Wi-Fi driver as the RF calibration modules see it:
 * the PHY state record dm_struct (the fields the calibration reads and writes), the baseband,
 * RF and MAC accessors, the delays, the power-tracking services and the two swing tables; with
 * the coexistence grant, the TX pause and the pad driver the calibration calls.
 *
 * In the Linux builds all of these are stand-ins over the PHY register model (wlan_phy_sim.h).
 */
#ifndef SOC_WLAN_PHY_H
#define SOC_WLAN_PHY_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IQK_MATRIX_SETTINGS_NUM 59
#define OFDM_TABLE_SIZE 43
#define CCK_TABLE_SIZE 41
#define DELTA_SWINGIDX_SIZE 30
#define BAND_NUM 4

#define RF_PATH_A 0
#define BB_ALL 0xFFFFFFFFu
#define RF_ALL 0xFFFFFu

typedef struct iqk_matrix_regs_setting {
    bool is_iqk_done;
    int32_t value[3][8];
    bool is_bw_iqk_result_saved[3];
} iqk_matrix_regs_setting;

typedef struct dm_rf_calibration_struct {
    int32_t rege94;
    int32_t rege9c;
    int32_t regeb4;
    int32_t regebc;
    iqk_matrix_regs_setting iqk_matrix_reg_setting[IQK_MATRIX_SETTINGS_NUM];
    uint8_t thermal_value_iqk;
    int8_t xtal_offset;
    uint8_t is_powertrack_from_index;
    uint8_t default_ofdm_index;
    uint8_t default_cck_index;
    int8_t absolute_ofdm_swing_idx[1];
    int8_t remnant_ofdm_swing_idx[1];
    int8_t absolute_cck_swing_idx[1];
    int8_t remnant_cck_swing_idx;
    bool modify_tx_agc_flag_path_a;
    bool modify_tx_agc_flag_path_a_cck;
    int8_t modify_tx_agc_value_ofdm;
    int8_t modify_tx_agc_value_cck;
    bool is_lck_in_progress;
    uint8_t delta_swing_table_idx_2g_cck_a_p[DELTA_SWINGIDX_SIZE];
    uint8_t delta_swing_table_idx_2g_cck_a_n[DELTA_SWINGIDX_SIZE];
    uint8_t delta_swing_table_idx_2ga_p[DELTA_SWINGIDX_SIZE];
    uint8_t delta_swing_table_idx_2ga_n[DELTA_SWINGIDX_SIZE];
    uint8_t delta_swing_table_idx_5ga_p[BAND_NUM][DELTA_SWINGIDX_SIZE];
    uint8_t delta_swing_table_idx_5ga_n[BAND_NUM][DELTA_SWINGIDX_SIZE];
    int8_t delta_swing_table_xtal_p[DELTA_SWINGIDX_SIZE];
    int8_t delta_swing_table_xtal_n[DELTA_SWINGIDX_SIZE];
} dm_rf_calibration_struct;

typedef struct dm_cfo_track_struct {
    uint8_t crystal_cap_default;
} dm_cfo_track_struct;

typedef struct dm_rf_table_struct {
    uint8_t* is_con_tx;
    uint8_t* is_single_tone;
    uint8_t* is_carrier_suppresion;
    uint8_t* mp_rate_index;
    uint32_t rf_supportability;
} dm_rf_table_struct;

typedef struct dm_struct {
    void* adapter; /* first field: the driver core's adapter */
    uint8_t ic_version;
    uint8_t fab_version;
    uint8_t* channel;
    uint8_t* band_type;
    uint8_t* is_scan_in_process;
    uint8_t* mp_mode;
    uint8_t antdiv_gpio;
    dm_rf_table_struct rf_table;
    dm_cfo_track_struct dm_cfo_track;
    dm_rf_calibration_struct rf_calibrate_info;
} dm_struct;

struct dm_struct;
typedef void (*func_set_pwr)(struct dm_struct*, uint8_t, uint8_t, uint8_t);
typedef void (*func_iqk)(void*, uint8_t, uint8_t, uint8_t);
typedef void (*func_lck)(void*);
typedef void (*func_swing)(void*, uint8_t**, uint8_t**, uint8_t**, uint8_t**, uint8_t**, uint8_t**);
typedef void (*func_swing8814only)(void*, uint8_t**, uint8_t**, uint8_t**, uint8_t**);
typedef void (*func_swing_xtal)(void*, int8_t**, int8_t**);
typedef void (*func_set_xtal)(void*);

/* The power-tracking configuration record the PHY library hands to the chip's hook. */
typedef struct txpwrtrack_cfg {
    uint8_t swing_table_size_cck;
    uint8_t swing_table_size_ofdm;
    uint8_t threshold_iqk;
    uint8_t threshold_dpk;
    uint8_t average_thermal_num;
    uint8_t rf_path_count;
    uint32_t thermal_reg_addr;
    func_set_pwr odm_tx_pwr_track_set_pwr;
    func_iqk do_iqk;
    func_lck phy_lc_calibrate;
    func_swing get_delta_swing_table;
    func_swing8814only get_delta_swing_table8814only;
    func_swing_xtal get_delta_swing_xtal_table;
    func_set_xtal odm_txxtaltrack_set_xtal;
} txpwrtrack_cfg;

/* Baseband (32-bit) and RF path A (20-bit) registers: a masked field, shifted by the mask. */
void qpm_set_bb_reg(struct dm_struct* dm, uint32_t addr, uint32_t mask, uint32_t data);
uint32_t qpm_get_bb_reg(struct dm_struct* dm, uint32_t addr, uint32_t mask);
void qpm_set_rf_reg(struct dm_struct* dm, uint8_t path, uint32_t addr, uint32_t mask,
                    uint32_t data);
uint32_t qpm_get_rf_reg(struct dm_struct* dm, uint8_t path, uint32_t addr, uint32_t mask);
/* MAC bytes and words. */
uint8_t qpm_read_1byte(struct dm_struct* dm, uint32_t addr);
uint32_t qpm_read_4byte(struct dm_struct* dm, uint32_t addr);
void qpm_write_1byte(struct dm_struct* dm, uint32_t addr, uint8_t data);
void qpm_write_4byte(struct dm_struct* dm, uint32_t addr, uint32_t data);
/* Delays. */
void QPM_delay_ms(uint32_t ms);
void QPM_delay_us(uint32_t us);
void wlx_mdelay_os(int ms);

uint8_t qpm_get_right_chnl_place_for_iqk(uint8_t chnl);
void qpm_set_tx_power_index_by_rate_section(struct dm_struct* dm, uint8_t path, uint8_t channel,
                                            uint8_t rate_section);
void qpm_set_tx_pwrtrk_by_index(struct dm_struct* dm, uint8_t path, uint8_t is_ofdm);
uint8_t radmx_get_hwrate_to_mrate(struct dm_struct* dm, uint8_t rate);
void radmx_set_crystalcap(struct dm_struct* dm, uint8_t crystal_cap);
uint32_t qpm_check_power_status(struct dm_struct* dm);
void qpm_reset_iqk_result(struct dm_struct* dm);
void tunex_iqk_trigger(struct dm_struct* dm, bool is_recovery);
void tunex_lck_trigger(void* dm);

extern const uint32_t ofdm_swing_table_new[OFDM_TABLE_SIZE];
extern const uint32_t cck_swing_table_ch1_ch14_5934d[CCK_TABLE_SIZE];

/* The coexistence grant (take 1: the radio for the WLAN calibration; 0: give it back); non-zero
 * while the grant is held. */
uint8_t btc_set_gnt_bt_atmoic_5934d(uint8_t take, uint8_t arg);
/* Pauses (mask non-zero) or resumes the transmit queues; non-zero when it acted. */
uint8_t wlx_set_txpause(void* adapter, uint8_t mask, uint32_t timeout_ms);
/* The PHY state of an adapter (the odmpriv member of its HalData in the driver core). */
struct dm_struct* qpm_get_phy_state(void* adapter);
/* Non-zero on a chip with Bluetooth (driver core). */
uint8_t Hal_BT_Is_Supported(void* adapter);
/* The SoC pad driver. */
void PAD_CMD(uint8_t pad, uint8_t on);
void Pinmux_Config(uint8_t pad, uint32_t function);

#ifdef __cplusplus
}
#endif

#endif
