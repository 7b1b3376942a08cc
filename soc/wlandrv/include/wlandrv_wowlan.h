/*
 * Wake-on-WLAN suspend and resume of the station link: the hand-over to the low-power core's
 * firmware and back. Called by the system's suspend and resume hooks with the first adapter.
 */
#ifndef SOC_WLANDRV_WOWLAN_H
#define SOC_WLANDRV_WOWLAN_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the WLAN may sleep, 0 when it must stay awake. */
int qnc5934d_wlan_suspend(void* arg, _adapter* padapter);
int qnc5934d_wlan_resume(void* arg, _adapter* padapter);
void qnc5934d_set_wow_related_cmd(_adapter* padapter, uint8_t enable);
/* 1 when bit 1 of 0x690 reads set (check_type 1) or clear (0) within 5000 x 2 us. */
int qnc5934d_check_wow_ctrl(_adapter* padapter, uint8_t check_type);
int qnc5934d_check_remain_pkt(_adapter* padapter);
void qnc5934d_release_rx_dma(_adapter* padapter);
void qnc5934d_dvbus_reg_store(_adapter* padapter, uint8_t store);
void ROM_WIFI_32K_Cmd_ram(uint8_t enter, uint8_t ack);

#ifdef __cplusplus
}
#endif

#endif
