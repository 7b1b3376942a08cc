/*
 * Controls of the driver core's wake-on-WLAN stand-in (wlx_wow_sim.cpp), for tests. Its command
 * builders fill the H2C layouts of wlanfw_host_if.h and send them through FillH2CCmd5934D; its
 * services (the transmit IV and packet number of a station, the IP configuration, the ARP page,
 * power save, the disconnect, the power-management unit) record their calls in the
 * driver-core stand-in's record (wlx_core_sim.h).
 */
#ifndef SOC_WLX_WOW_SIM_H
#define SOC_WLX_WOW_SIM_H

#include <stdint.h>

#include "wlx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the settings below and the power-management unit's record. */
void wlx_wow_sim_reset(void);
/* What wlx_get_ip_config gives for interface idx (network order). */
void wlx_wow_sim_set_ip(int idx, const uint8_t ip[4], const uint8_t gw[4], const uint8_t mask[4]);
/* The disconnect decision's limits (miss 10, null 3 unless set) and the keep-alive period in
 * tens of TBTTs (3 unless set). */
void wlx_wow_sim_set_limits(uint8_t miss_limit, uint8_t null_limit, uint8_t keep_alive_period);
/* The RCU wake-on-WLAN command's wake interval (units of 100 ms) and RF window (ms). */
void wlx_wow_sim_set_rcu(uint16_t interval, uint8_t window_ms);

#ifdef __cplusplus
}
#endif

#endif
