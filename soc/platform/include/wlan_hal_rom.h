/*
 * What the application core's HAL operations call outside the driver pieces: the mask-ROM HAL
 * routines (ROM_WIFI_*), the driver core's generic hardware-variable setter and getter, its
 * firmware command builders and rate helpers, the Wi-Fi-only coexistence notices, the
 * coexistence HAL and the PHY library's common-information entries.
 *
 * On the chip these are ROM and driver code; in the Linux builds soc/platform/wlan_hal_rom.cpp
 * records each call in the driver-core stand-in's record (wlx_core_sim.h) as "Name(a,b,...)"
 * (numbers in decimal, MAC addresses as aa:bb:.., the port first where there is one) and gives
 * the results the HAL relies on.
 */
#ifndef SOC_WLAN_HAL_ROM_H
#define SOC_WLAN_HAL_ROM_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- mask ROM ------------------------------------------------------------------------- */
void ROM_WIFI_ReadChipVersion(HAL_DATA_TYPE* pHalData); /* ICType 1, RFType 1 */
void ROM_WIFI_InitBeaconParameters(uint8_t* p_fw_hw_txq_ctrl, uint8_t* p_reg542, uint8_t is_sta);
void ROM_WIFI_ResumeTxBeacon(uint8_t* p_fw_hw_txq_ctrl, uint8_t* p_reg542);
void ROM_WIFI_StopTxBeacon(uint8_t* p_fw_hw_txq_ctrl, uint8_t* p_reg542);
void ROM_WIFI_SetMediaStatus(uint8_t status);
void ROM_WIFI_SetMediaStatus1(uint8_t status);
void ROM_WIFI_SetMacAddr(uint8_t port, const uint8_t* p_mac);
void ROM_WIFI_SetBssid(uint8_t port, const uint8_t* p_bssid);
/* Sets the basic rates from the rate set (0-terminated, bit 7 basic) into *p_basic_rate_set. */
void ROM_WIFI_SetBasicRate(const uint8_t* p_rates, uint16_t* p_basic_rate_set);
void ROM_WIFI_SetBcnFunc(uint8_t port, uint8_t on);
void ROM_WIFI_CheckBssid(uint8_t check);
void ROM_WIFI_MlmeDisconnect(uint8_t port);
void ROM_WIFI_SetRespSifs(const uint8_t* p_sifs);
void ROM_WIFI_CamWrite(const uint32_t* p_cam);
void ROM_WIFI_AcmCtrl(uint8_t acm);
void ROM_WIFI_FifoCleanUp(uint32_t fw_state);
void ROM_WIFI_CheckTxbuf(uint8_t port);
void ROM_WIFI_SetPromisc(uint8_t mode);
void ROM_WIFI_SetTsf(uint8_t port, uint64_t tsf, uint8_t adjust_ap);
void ROM_WIFI_ApSetup(uint8_t port, uint8_t enable, uint8_t hidden);
/* The two-bit security code of a transmit descriptor: 3 for AES-CCMP (4), 1 for WEP and TKIP
 * (1, 2, 5), else 0. */
uint8_t ROM_WIFI_FillTxdescSectype(uint32_t security, uint8_t arg);

/* ---- the driver core ---------------------------------------------------------------------- */
void wlx_hal_set_hwreg_common(_adapter* padapter, uint8_t variable, const uint8_t* val);
void wlx_hal_get_hwreg_common(_adapter* padapter, uint8_t variable, uint8_t* val);
void wlx_set_fw_pwrmode_cmd(_adapter* padapter, uint8_t mode);
void wlx_set_fw_pwr_tune_cmd(_adapter* padapter);
void wlx_set_fw_joinbss_report_cmd(_adapter* padapter, uint8_t mstatus);
void wlx_set_fw_media_status_rpt_cmd(_adapter* padapter, uint8_t opmode, uint8_t macid);
void wlx_set_fw_rsvd_page_cmd(_adapter* padapter, uint8_t a, uint8_t b);
/* The management-indication mode (2: frames are indicated to the host). */
uint8_t wlx_get_mgnt_indicate_mode(void);
void wlx_wifionly_scan_notify(_adapter* padapter, uint8_t start);
void wlx_wifionly_connect_notify(_adapter* padapter, uint8_t action);
/* Rates: the network type of a rate set, its rate-adaptation id, the rate bitmaps (bit n the
 * n-th hardware rate: CCK 0-3, OFDM 4-11, MCS from 12), short guard interval, the firmware's
 * MAC-ID configuration. */
uint8_t wlx_judge_network_type(_adapter* padapter, const uint8_t* p_rates, uint32_t len);
uint8_t wlx_networktype_to_raid(_adapter* padapter, uint8_t network_type);
uint32_t wlx_rate_bitmap(const uint8_t* p_rates, uint32_t len);
uint32_t wlx_basic_rate_bitmap(const uint8_t* p_rates, uint32_t len);
uint32_t wlx_mcs_rate_bitmap(const uint8_t* p_ht_caps);
uint8_t wlx_query_ra_short_gi(_adapter* padapter, struct sta_info* psta, uint8_t bw);
void wlx_set_fwmacidconfig_cmd(_adapter* padapter, uint8_t mac_id, uint8_t raid, uint8_t bw,
                               uint8_t sgi, uint32_t mask);
#define WIRELESS_11B 0x01u
#define RATEID_IDX_B 8
#define RATEID_IDX_G 7

/* The chip's PHY, e-fuse and firmware-command operations the HAL table points at. */
void qnc5934d_phy_init_dm_priv(_adapter* padapter);
void qnc5934d_phy_deinit_dm_priv(_adapter* padapter);
void qnc5934d_phy_haldm_watchdog(_adapter* padapter);
void qnc5934d_phy_set_user_ra_bitmap(_adapter* padapter, uint32_t mask);
void qnc5934d_Add_RateATid(_adapter* padapter, uint32_t bitmap, uint8_t* arg, uint8_t rssi_level);
void Hal_GetEfuseDefinition(_adapter* padapter, uint8_t efuse_type, uint8_t type, void* p_out);
void Hal_EfusePowerSwitch(_adapter* padapter, uint8_t write, uint8_t on);
void qnc5934d_set_channel(_adapter* padapter, uint8_t channel);
void qnc5934d_set_channel_bw(_adapter* padapter, uint8_t channel, uint8_t bw, uint8_t offset40);
void qnc5934d_set_tx_power_level(_adapter* padapter, uint8_t channel);
uint32_t qnc5934d_read_bb_reg(_adapter* padapter, uint32_t addr, uint32_t mask);
void qnc5934d_write_bb_reg(_adapter* padapter, uint32_t addr, uint32_t mask, uint32_t data);
uint32_t qnc5934d_read_rf_reg(_adapter* padapter, uint8_t path, uint32_t addr, uint32_t mask);
void qnc5934d_write_rf_reg(_adapter* padapter, uint8_t path, uint32_t addr, uint32_t mask,
                           uint32_t data);
int qnc5934d_c2h_handler(_adapter* padapter, uint8_t* p_buf);

/* ---- the coexistence HAL ----------------------------------------------------------------- */
void qnc5934d_btcoex_set_gnt_bt(uint8_t value);
void qnc5934d_btcoex_set_gnt_bt_with_clk_src(uint8_t value);
void qnc5934d_btcoex_pta_init(void);
uint8_t Hal_BT_Mesh_Is_Supported(void* adapter);
const uint8_t* qnc5934d_btcoex_bt_patch(void);
uint32_t qnc5934d_btcoex_bt_patch_len(void);

/* ---- the PHY library ----------------------------------------------------------------------- */
void qpm_cmn_info_update(void* dm, uint32_t item, uint64_t value);
void qpm_cmn_info_hook(void* dm, uint8_t mac_id, void* cmn);
void qpm_write_dig(void* dm, uint8_t igi);

#ifdef __cplusplus
}
#endif

#endif
