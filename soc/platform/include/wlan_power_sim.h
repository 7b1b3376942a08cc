/*
 * Controls of the Linux stand-in of the platform's power services (wlan_power_sim.cpp): the
 * application core's state, the deep-sleep permission and the sleep hooks' answer, and the
 * configuration tables of the sleep driver (each WLAN_POWER_SIM_TABLE entries, ended by
 * SOCPS_TABLE_END after the reset).
 */
#ifndef SOC_WLAN_POWER_SIM_H
#define SOC_WLAN_POWER_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WLAN_POWER_SIM_TABLE 8u

/* ps_config, the tables and the scripted answers back to their start (hooks answer 0x1F). */
void wlan_power_sim_reset(void);
void wlan_power_sim_set_px4_on(uint32_t on);
void wlan_power_sim_set_deepsleep_allowed(uint32_t allowed);
void wlan_power_sim_set_sleep_hook_result(uint32_t result);

#ifdef __cplusplus
}
#endif

#endif
