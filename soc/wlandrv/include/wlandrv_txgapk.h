/*
 * wlandrv_txgapk: TX gain gap calibration of RF path A: for each coarse TX gain step, how far
 * the power step to the neighbouring gain setting deviates from its nominal size, and corrected
 * gain-table entries written back into the RF chip; with the load of the calibration engine's
 * baseband tables.
 */
#ifndef SOC_WLANDRV_TXGAPK_H
#define SOC_WLANDRV_TXGAPK_H

#include <stdint.h>

#include "wlan_phy.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Measurement points the records hold. */
#define TXGAPK_POINTS 10

void phy_txgap_calibrate_5934d(struct dm_struct* dm);
void do_txgapk_5934d(struct dm_struct* dm);
/* 1 when the gain entries were written, 0 when the scan found no stop code in its points. */
int _phy_txgapk_calibrate_5934d(struct dm_struct* dm, uint8_t unused);
int32_t _txgapk_one_shot_5934d(struct dm_struct* dm);
void _txgapk_afe_setting_5934d(struct dm_struct* dm, uint8_t on);
void _txgapk_rf_setting_5934d(struct dm_struct* dm, uint8_t unused);
void _txgapk_Phy_5934d(struct dm_struct* dm);

/* The step deviation in half steps (-4..+3) for the power ratio r (1000 = equal). */
int8_t txgapk_step_from_ratio(int32_t r);

#ifdef __cplusplus
}
#endif

#endif
