/*
 * The PHY register model of the application core's side, under the PHY library stand-ins of
 * wlan_phy.h: a 32-bit baseband map, a 20-bit RF path A map and a MAC byte map. Masked writes
 * land as the hardware takes them (the field under the mask, shifted by the mask's lowest set
 * bit; RF values cut to 20 bits). A read of an address with a scripted queue takes the queue's
 * next word (the last word stays for further reads) before the mask is applied. Delays move the
 * virtual microsecond clock of the WLAN register model (wlan_mac_sim.h).
 *
 * Every write, and every call of the grant, the TX pause, the pad driver and the power services,
 * goes into one log: space, address, mask, value, time. Spaces: 'B' baseband, 'R' RF path A,
 * 'M' MAC byte, 'W' MAC word, 'G' grant (address = take, value = answer), 'T' TX pause
 * (address = mask, value = answer), 'P' PAD_CMD (address = pad, value = on), 'X' Pinmux_Config
 * (address = pad, value = function), 'S' rate-section power (address = path, mask = channel,
 * value = section), 'K' power by index (address = path, value = is_ofdm), 'C' crystal cap
 * (value), 'I' IQK trigger (value = is_recovery), 'Z' IQK result reset.
 */
#ifndef SOC_WLAN_PHY_SIM_H
#define SOC_WLAN_PHY_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wlan_phy_sim_entry {
    char space;
    uint32_t addr;
    uint32_t mask;
    uint32_t value;
    uint64_t time_us;
} wlan_phy_sim_entry;

/* Clears the maps, the queues, the log and the scripted answers (grant given at once, TX pause
 * acting, power status on). */
void wlan_phy_sim_reset(void);

uint32_t wlan_phy_sim_bb(uint32_t addr);
void wlan_phy_sim_set_bb(uint32_t addr, uint32_t value);
uint32_t wlan_phy_sim_rf(uint32_t addr);
void wlan_phy_sim_set_rf(uint32_t addr, uint32_t value);
uint8_t wlan_phy_sim_mac(uint32_t addr);
void wlan_phy_sim_set_mac(uint32_t addr, uint8_t value);

/* Queues a word for the reads of a baseband or RF register. */
void wlan_phy_sim_script_bb(uint32_t addr, uint32_t value);
void wlan_phy_sim_script_rf(uint32_t addr, uint32_t value);
/* Reads of the address so far (scripted or not). */
uint32_t wlan_phy_sim_bb_reads(uint32_t addr);
uint32_t wlan_phy_sim_rf_reads(uint32_t addr);

/* The grant refuses its first `refusals` takes; the TX pause answers `result` to a pause. */
void wlan_phy_sim_set_grant_refusals(uint32_t refusals);
void wlan_phy_sim_set_txpause_result(uint8_t result);
void wlan_phy_sim_set_power_status(uint32_t on);

/* The PHY state every adapter answers with, and the Bluetooth support answer (1 at reset). */
struct dm_struct;
void wlan_phy_sim_set_phy_state(struct dm_struct* dm);
void wlan_phy_sim_set_bt_supported(uint8_t on);

size_t wlan_phy_sim_log_size(void);
wlan_phy_sim_entry wlan_phy_sim_log_at(size_t i);
void wlan_phy_sim_log_clear(void);

#ifdef __cplusplus
}
#endif

#endif
