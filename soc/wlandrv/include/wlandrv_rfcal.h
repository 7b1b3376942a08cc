/*
 * wlandrv_rfcal: RF calibration of the single-path (path A) 2.4/5 GHz radio: TX and RX IQK
 * with three runs and a similarity vote, the IQ compensation matrix, the power-tracking hooks
 * of the PHY library (configuration record, delta swing tables, baseband-swing and mixed-mode
 * power setting, crystal tracking), the LC-tank calibration and the synthesizer steps, the
 * thermal-meter read, the RF path switch and the LNA setting.
 */
#ifndef SOC_WLANDRV_RFCAL_H
#define SOC_WLANDRV_RFCAL_H

#include <stdbool.h>
#include <stdint.h>

#include "wlan_phy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows 0-2: the three runs; row 3: the merged row. */
typedef int32_t iqk_result_t[4][8];

void phy_iq_calibrate_5934d(struct dm_struct* dm);
void _phy_iq_calibrate_5934d(struct dm_struct* dm, iqk_result_t result, uint8_t t);
uint8_t phy_path_a_iqk_5934d(struct dm_struct* dm);
uint8_t phy_path_a_rx_iqk_5934d(struct dm_struct* dm);
bool phy_simularity_compare_5934d(struct dm_struct* dm, iqk_result_t result, uint8_t c1,
                                  uint8_t c2);
void _phy_path_a_fill_iqk_matrix_5934d(struct dm_struct* dm, bool iqk_ok, iqk_result_t result,
                                       uint8_t final, bool tx_only);
void set_iqk_matrix_5934d(struct dm_struct* dm, uint8_t ofdm_index, uint8_t rf_path, int32_t iqk_x,
                          int32_t iqk_y);

void qpm_tx_pwr_track_set_pwr_5934d(struct dm_struct* dm, uint8_t method, uint8_t rf_path,
                                    uint8_t channel_mapped_index);
void configure_txpower_track_5934d(struct txpwrtrack_cfg* config);
void get_delta_swing_table_5934d(void* dm_void, uint8_t** up_a, uint8_t** down_a, uint8_t** up_b,
                                 uint8_t** down_b, uint8_t** up_cck, uint8_t** down_cck);
void get_delta_swing_xtal_table_5934d(void* dm_void, int8_t** up, int8_t** down);
void qpm_txxtaltrack_set_xtal_5934d(void* dm_void);
void do_iqk_5934d(void* dm_void, uint8_t delta_thermal_index, uint8_t thermal_value,
                  uint8_t threshold);

void tunex_rf_lna_setting_5934d(struct dm_struct* dm, uint8_t type);

void phy_lc_calibrate_5934d(void* dm_void);
void _phy_realtime_calibrate_5934d(struct dm_struct* dm, bool unused);
void _phy_lc_calibrate_5934d(struct dm_struct* dm, bool unused);
void phy_aac_5934d(struct dm_struct* dm);
void phy_x2k_5934d(struct dm_struct* dm);
void phy_x2_check_5934d(struct dm_struct* dm);
void phy_poll_lck_5934d(struct dm_struct* dm);
void phy_syn_calibrate_part1_5934d(struct dm_struct* dm);
void phy_syn_calibrate_part2_5934d(struct dm_struct* dm);

int8_t _thermal_read_5934d(struct dm_struct* dm);
void phy_set_rf_path_switch_5934d(struct dm_struct* dm, uint8_t selector);

void _phy_save_adda_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* backup,
                                    uint32_t count);
void _phy_reload_adda_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* backup, uint32_t count);
void _phy_save_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* backup);
void _phy_reload_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                     const uint32_t* backup);
void _phy_path_adda_on_5934d(struct dm_struct* dm);
void _phy_mac_setting_calibration_5934d(struct dm_struct* dm);

#ifdef __cplusplus
}
#endif

#endif
