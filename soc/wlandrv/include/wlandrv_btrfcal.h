/*
 * wlandrv_btrfcal: calibrations of the Bluetooth radio on the shared RF front end, run on the
 * WLAN baseband's calibration engine for the Bluetooth controller support: BT TX IQK/LOK (three
 * measurements per pass, two passes, median selection), the ADDA DC-offset calibration, and the
 * write-back of stored LOK, DCK and flatness values. The entry points work on the PHY state of
 * WLAN interface 0.
 */
#ifndef SOC_WLANDRV_BTRFCAL_H
#define SOC_WLANDRV_BTRFCAL_H

#include <stdint.h>

#include "wlan_phy.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_IQK_DEFAULT_XX 0x100u
#define BT_IQK_DEFAULT_YY 0x000u
#define BT_IQK_DEFAULT_QDAC 0x20u
#define BT_IQK_DEFAULT_IDAC 0x20u

uint8_t bt_iqk_5934d(uint32_t* out);
uint8_t bt_adda_dck_5934d(void);
uint8_t bt_lok_write(uint32_t qdac, uint32_t idac);
uint8_t bt_dck_write(uint32_t value_a, uint32_t value_b);
uint8_t bt_flatk_5934d(uint32_t flatness);

uint32_t phy_btiq_calibrate_5934d(struct dm_struct* dm);
uint32_t _btiqk_return_result_5934d(struct dm_struct* dm);
void _btiqk_retry_5934d(struct dm_struct* dm, uint32_t out[4]);
void _btiqk_lok_5934d(struct dm_struct* dm, uint32_t* x, uint32_t* y, uint32_t* qdac,
                      uint32_t* idac);
uint8_t select_iqk(uint32_t* values, uint32_t count, uint32_t* out);
uint8_t select_lok(uint32_t* values, uint32_t count, uint32_t* out);
void sort_iqk(uint32_t* values, uint32_t count);
void sort_lok(uint32_t* values, uint32_t count);
int16_t signed_value_conversion(uint32_t value, uint32_t bits);
uint8_t bt_calibration_similar(uint32_t a, uint32_t b, uint32_t bits, uint32_t tolerance,
                               uint8_t is_signed);
uint8_t _btiqk_simularity_compare_5934d(struct dm_struct* dm, int32_t rows[][2], uint32_t i,
                                        uint32_t j);
uint32_t phy_bt_adda_dck_5934d(struct dm_struct* dm);
void phy_bt_lok_write_5934d(struct dm_struct* dm, uint32_t qdac, uint32_t idac);
void phy_bt_dck_write_5934d(struct dm_struct* dm, uint32_t value_a, uint32_t value_b);
void phy_bt_flatk_5934d(struct dm_struct* dm, uint32_t flatness);
void _btiqk_backup_bb_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                      uint32_t count);
void _btiqk_reload_bb_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* value, uint32_t count);
void _btiqk_backup_rf_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                      uint32_t count);
void _btiqk_reload_rf_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                      const uint32_t* value, uint32_t count);
void _btiqk_backup_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr, uint32_t* value,
                                       uint32_t count);
void _btiqk_reload_mac_registers_5934d(struct dm_struct* dm, const uint32_t* addr,
                                       const uint32_t* value, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
