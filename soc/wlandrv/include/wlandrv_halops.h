/*
 * wlandrv_halops: the chip's HAL operations: the table filler, the hardware-variable setter and
 * getter with the MAC programmes for operating mode, TSF correction, site survey and join, the
 * default and PHY variables, the rate-mask update, beacon start and stop, and the software-PTA
 * stop and resume around the internal Bluetooth controller.
 */
#ifndef SOC_WLANDRV_HALOPS_H
#define SOC_WLANDRV_HALOPS_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The HAL operation table of the driver core (the entries this chip fills). */
struct hal_ops {
    void (*free_hal_data)(_adapter* padapter);
    void (*GetEfuseDefinition)(_adapter* padapter, uint8_t efuse_type, uint8_t type, void* p_out);
    void (*dm_init)(_adapter* padapter);
    void (*dm_deinit)(_adapter* padapter);
    void (*DMWatchdog)(_adapter* padapter);
    void (*set_user_ra_bitmap)(_adapter* padapter, uint32_t mask);
    void (*Add_RateATid)(_adapter* padapter, uint32_t bitmap, uint8_t* arg, uint8_t rssi_level);
    void (*read_chip_version)(_adapter* padapter);
    void (*UpdateRAMaskHandler)(_adapter* padapter, uint32_t mac_id);
    void (*set_channel_handler)(_adapter* padapter, uint8_t channel);
    void (*set_chnl_bw_handler)(_adapter* padapter, uint8_t channel, uint8_t bw, uint8_t offset40);
    void (*set_tx_power_level_handler)(_adapter* padapter, uint8_t channel);
    uint32_t (*read_bbreg)(_adapter* padapter, uint32_t addr, uint32_t mask);
    void (*write_bbreg)(_adapter* padapter, uint32_t addr, uint32_t mask, uint32_t data);
    uint32_t (*read_rfreg)(_adapter* padapter, uint8_t path, uint32_t addr, uint32_t mask);
    void (*write_rfreg)(_adapter* padapter, uint8_t path, uint32_t addr, uint32_t mask,
                        uint32_t data);
    void (*run_thread)(_adapter* padapter);
    void (*cancel_thread)(_adapter* padapter);
    void (*EfusePowerSwitch)(_adapter* padapter, uint8_t write, uint8_t on);
    void* ReadEFuse;
    void* EFUSEGetEfuseDefinition;
    void* EfuseGetCurrentSize;
    void* Efuse_PgPacketRead;
    void (*GetHalODMVarHandler)(_adapter* padapter, uint32_t var, void* val);
    void (*SetHalODMVarHandler)(_adapter* padapter, uint32_t var, void* val, int set);
    int (*c2h_handler)(_adapter* padapter, uint8_t* p_buf);
    int (*fill_h2c_cmd)(_adapter* padapter, uint8_t element_id, uint32_t cmd_len,
                        const uint8_t* p_cmd_buf);
};

/* PHY variables and HAL default variables. */
#define HAL_QPM_STA_INFO 0
#define HAL_QPM_DBG_FLAG 1
#define HAL_DEF_UNDERCORATEDSMOOTHEDPWDB 0
#define HAL_DEF_IS_SUPPORT_ANT_DIV 1
#define HAL_DEF_CURRENT_ANTENNA 2
#define HW_VAR_MAX_RX_AMPDU_FACTOR 18

void qnc5934d_set_hal_ops(struct hal_ops* pHalFunc);
void qnc5934d_read_chip_version(_adapter* padapter);
int qnc5934d_free_hal_data(_adapter* padapter);
void qnc5934d_start_thread(_adapter* padapter);
void qnc5934d_stop_thread(_adapter* padapter);
void GetHalQPMVar5934D(_adapter* padapter, uint32_t var, void* val);
void SetHalQPMVar5934D(_adapter* padapter, uint32_t var, void* val, int set);
uint8_t SetHalDefVar5934D(void);
uint8_t GetHalDefVar5934D(_adapter* padapter, uint32_t var, void* val);
void Hal_DetectWoWMode(_adapter* padapter);
void qnc5934d_InitBeaconParameters(_adapter* padapter);
void qnc5934d_ResumeTxBeacon(_adapter* padapter);
void qnc5934d_StopTxBeacon(_adapter* padapter);
void UpdateHalRAMask5934D(_adapter* padapter, uint32_t mac_id);
void SetHwReg5934D(_adapter* padapter, uint8_t variable, uint8_t* val);
void GetHwReg5934D(_adapter* padapter, uint8_t variable, uint8_t* val);
void qnc5934d_var_set_opmode(_adapter* padapter, uint8_t mode);
void qnc5934d_var_set_correct_tsf(_adapter* padapter);
void qnc5934d_var_set_mlme_disconnect(_adapter* padapter);
void qnc5934d_var_set_mlme_sitesurvey(_adapter* padapter, uint8_t start);
void qnc5934d_var_set_mlme_join(_adapter* padapter, uint8_t type);
uint8_t sw_pta_internal_dev_stop(void);
uint8_t sw_pta_internal_dev_resume(void);
uint8_t sw_pta_wifi_is_ips(void);

#ifdef __cplusplus
}
#endif

#endif
