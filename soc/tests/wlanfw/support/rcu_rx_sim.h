// The RCU test program's view of the MAC's receive side: the model's wake-on-WLAN receive FIFO
// (wlan_mac_sim_wow_rx, wlan_mac_sim.h) with the drop pointers the firmware gave kept in order,
// and the RF's state machine: a write of 0x11 to 0x400806B7 (RF off) brings bits 0-3 of
// 0x400806B4 to 0, as the firmware's close waits for.
#ifndef SOC_TESTS_WLANFW_RCU_RX_SIM_H
#define SOC_TESTS_WLANFW_RCU_RX_SIM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Empties the FIFO: its boundary and the position of the next packet; takes the model's write
// hook (the fixture calls it for every case).
void rcu_rx_reset(uint16_t boundary, uint16_t start = 0);
// Receives one frame (the model appends the FCS); returns the position of the packet after it.
uint16_t rcu_rx_inject(const std::vector<uint8_t>& frame, uint8_t drvinfo_units = 0,
                       uint8_t shift = 0);
// The drop pointers the firmware gave, in order.
const std::vector<uint16_t>& rcu_rx_drops();
// The packets not dropped yet.
size_t rcu_rx_pending();

#endif
